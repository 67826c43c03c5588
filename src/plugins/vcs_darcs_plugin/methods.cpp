/*
 * Compacts darcs output by sub-command. compact_darcs_dispatch reads the echoed command and passes
 * the text to a per-command line compactor, or to a generic line filter that drops noise and marks
 * error lines. The log compactor folds each patch block into one line of CR:, OW:, @ and CM:
 * pieces, with the block's file lines indented beneath it. route chooses by family and sub-command
 * between the record parsers and these compactors, and compact_darcs and the *_for_ai entries pass
 * every result through prefer_non_expanding. is_darcs_noise and is_darcs_failure are the line
 * tests the compactors share.
 */
#include <array>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_darcs_plugin/types.h"

namespace mossglint::plugins::vcs_darcs_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

// The dispatcher returns any text shorter than 50 bytes unchanged.
constexpr size_t SHORTEST_DISPATCHED = 50;

// "patch" followed by a space or a tab opens a patch block.
bool opens_patch_line(std::string_view t) { return t.starts_with("patch ") || t.starts_with("patch\t"); }
// A one-letter change code (M, A, R or D) followed by a space.
bool is_file_line(std::string_view t) {
  return t.starts_with("M ") || t.starts_with("A ") || t.starts_with("R ") || t.starts_with("D ");
}
// With no ':' in the line, find returns npos and npos + 1 wraps to 0, so the whole line comes back
// trimmed.
std::string after_colon(std::string_view t) { return std::string(u::trim(t.substr(t.find(':') + 1))); }

}  // namespace

// Compares against a lowered copy: prompts and progress phrases match anywhere in the line, the
// bare answers match only the whole line, and the recording, amending and "deleted " forms match
// only as prefixes.
bool is_darcs_noise(std::string_view line) {
  const std::string l = u::to_ascii_lower(line);
  if (u::contains_any(l, {"about to delete", "really delete", "(yes/no)", "patch applied", "rebase in progress",
                          "rebasing in progress"}))
    return true;
  if (l == "yes" || l == "no patches selected." || l == "no changes!") return true;
  for (std::string_view p : {"recording patch", "recording changes", "amending patch", "deleted "})
    if (l.starts_with(p)) return true;
  return false;
}

// Case is ignored for the darcs phrases, so "darcs failed:  Not a repository: /x" matches on "not
// a repository".
bool is_darcs_failure(std::string_view line) {
  if (vcs_kit::has_failure_word(line)) return true;
  // Darcs words its refusals its own way: "darcs failed:  Not a repository: /x", "Missing _darcs directory".
  static constexpr std::array<std::string_view, 5> DARCS_WORDING = {
      "not a repository", "missing _darcs", "need to be in a repository", "does not exist", "no files were added"};
  return u::contains_any(u::to_ascii_lower(line), DARCS_WORDING);
}

// Collects the trimmed non-empty lines and reads two block shapes: a block opened by "patch ..."
// and a block opened by "Author:". Lines outside any block are skipped, and none is returned when
// no block is found. The output starts with the text's first trimmed line as an anchor, followed
// by one folded line per patch.
std::optional<std::string> compact_darcs_log_structured(std::string_view text) {
  struct Patch {
    std::optional<std::string> hash, author, date;
    std::string message;
    std::vector<std::string> files;
  };
  std::string_view anchor = vcs_kit::first_line_trimmed(text);
  if (anchor.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (!t.empty()) lines.push_back(t);
  });
  std::vector<Patch> patches;
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view t = lines[i];
    Patch p;
    auto append = [&p](std::string_view piece) {
      if (!p.message.empty()) p.message += ' ';
      p.message += piece;
    };
    // "patch 1a2b", "Author: ann", "* Fix bug", "M ./a.c" folds to "OW:@ann @1a2b CM:Fix bug" with
    // "  M ./a.c" on the next line. The pieces are always written in the order date, author, hash,
    // message.
    if (opens_patch_line(t)) {
      std::string_view rest = u::trim(t.substr(5));
      // A rest that starts with "20" and has at least 19 bytes is taken as a timestamp and cut to
      // 19 bytes. Any other rest gives its first word as the hash, which is empty when the rest is
      // empty.
      if (rest.starts_with("20") && rest.size() >= 19) p.date = std::string(u::truncate_utf8(rest, 19));
      else p.hash = std::string(u::split_white_space(rest).empty() ? std::string_view() : u::split_white_space(rest)[0]);
      // The block runs until the next line that opens a patch. Both "date:" and "timestamp:" set
      // the date, and the last such line wins.
      for (++i; i < lines.size() && !opens_patch_line(lines[i]); ++i) {
        std::string_view l = lines[i];
        const std::string lower = u::to_ascii_lower(l);
        if (lower.starts_with("author:")) p.author = after_colon(l);
        else if (lower.starts_with("date:") || lower.starts_with("timestamp:")) p.date = after_colon(l);
        else if (l.starts_with("* ")) append(u::trim(l.substr(l.find_first_not_of('*'))));
        else if (is_file_line(l)) p.files.emplace_back(l);
        else append(l);
      }
    } else if (u::starts_with_ignore_ascii_case(t, "author:")) {
      p.author = after_colon(t);
      // The block stops only at a line starting exactly "Author:" or "patch " with a space, which
      // is narrower than opens_patch_line.
      for (++i; i < lines.size() && !lines[i].starts_with("Author:") && !lines[i].starts_with("patch "); ++i) {
        std::string_view l = lines[i];
        if (u::starts_with_ignore_ascii_case(l, "date:")) p.date = after_colon(l);
        else if (is_file_line(l)) p.files.emplace_back(l);
        else append(l);
      }
    } else {
      ++i;
      continue;
    }
    patches.push_back(std::move(p));
  }
  if (patches.empty()) return std::nullopt;
  std::string out(anchor);
  for (const Patch& p : patches) {
    std::string line;
    auto part = [&line](std::string piece) {
      if (!line.empty()) line += ' ';
      line += piece;
    };
    if (p.date) part("CR:" + *p.date);
    if (p.author) part("OW:@" + *p.author);
    if (p.hash) part("@" + *p.hash);
    if (!p.message.empty()) part("CM:" + p.message);
    out += '\n';
    out += line;
    for (const std::string& f : p.files) out += "\n  " + f;
  }
  return out;
}

// Keeps the echoed "darcs log" or "darcs changes" lines, the failure lines seen before the first
// block line, and the folded patch lines. The text comes back unchanged when nothing was kept or
// the result is not shorter than the input.
std::string compact_darcs_log_cmd(std::string_view text) {
  std::vector<std::string> kept;
  bool in_blocks = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    // Once set, in_blocks stays true for the rest of the text, so failure lines after the first
    // block are not kept by this pass.
    if (opens_patch_line(t) || u::starts_with_ignore_ascii_case(t, "author:")) in_blocks = true;
    if (t.starts_with("darcs log") || t.starts_with("darcs changes")) kept.emplace_back(t);
    // A failed run has no patch blocks; its error lines are what the reader needs.
    else if (!in_blocks && is_darcs_failure(t)) kept.emplace_back(t);
  });
  if (auto structured = compact_darcs_log_structured(text)) {
    std::string_view rest = *structured;
    size_t nl = rest.find('\n');
    // Drops the structured result's anchor line, since the echoed command lines were already kept
    // above.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    for (std::string_view l : u::lines(rest)) kept.emplace_back(l);
  }
  std::string out;
  for (const std::string& l : kept) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  // Nothing kept: the input is all there is to show.
  if (out.empty() || out.size() >= text.size()) return std::string(text);
  return out;
}

// Keeps the echo and every other line that is not noise. The "Old message:" and "New message:"
// lines (12 characters each) are taken out and joined as "AMEND:old->new", which is added only
// when both were seen, so a lone one is lost.
std::string compact_darcs_amend_cmd(std::string_view text) {
  std::optional<std::string> old_message, new_message;
  std::string out = vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("darcs amend")) return std::string(t);
    if (is_darcs_noise(t)) return std::nullopt;
    if (t.starts_with("Old message:")) {
      old_message = std::string(u::trim(t.substr(12)));
      return std::nullopt;
    }
    if (t.starts_with("New message:")) {
      new_message = std::string(u::trim(t.substr(12)));
      return std::nullopt;
    }
    return std::string(t);
  });
  if (old_message && new_message) out += (out.empty() ? "" : "\n") + ("AMEND:" + *old_message + "->" + *new_message);
  return out;
}

// Works like the amend compactor: "Rebasing from:" (14 characters) and "Rebasing to:" (12) are
// read before the noise test and become a single "REBASE:from->to" line only when both are
// present.
std::string compact_darcs_rebase_cmd(std::string_view text) {
  std::optional<std::string> from, to;
  std::string out = vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("darcs rebase")) return std::string(t);
    if (t.starts_with("Rebasing from:")) {
      from = std::string(u::trim(t.substr(14)));
      return std::nullopt;
    }
    if (t.starts_with("Rebasing to:")) {
      to = std::string(u::trim(t.substr(12)));
      return std::nullopt;
    }
    if (is_darcs_noise(t)) return std::nullopt;
    return std::string(t);
  });
  if (from && to) out += (out.empty() ? "" : "\n") + ("REBASE:" + *from + "->" + *to);
  return out;
}

std::string compact_darcs_record_cmd(std::string_view text) {
  return vcs_kit::each_line(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("darcs record")) return std::string(t);
    if (is_darcs_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

// Keeps only the first echoed status or whatsnew command. A change line becomes a code and a path,
// "M ./a.c" giving "M:./a.c". Other lines stay as they are.
std::string compact_darcs_status_cmd(std::string_view text) {
  bool have_command = false;
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (!have_command && (t.starts_with("darcs status") || t.starts_with("darcs whatsnew"))) {
      have_command = true;
      return std::string(t);
    }
    // "darcs failed:  Not a repository" is the run's result, not a second command line.
    if (t.starts_with("darcs ") && !is_darcs_failure(t)) return std::nullopt;
    if (is_file_line(t)) return std::string(1, t[0]) + ":" + std::string(u::trim(t.substr(2)));
    return std::string(t);
  });
}

// A line with ": " whose first ':' falls within the first 12 bytes, and whose label before that
// ':' holds only ASCII letters, ASCII digits or non-ASCII code points, gets a "D:" prefix: "hash:
// 1a2b" becomes "D:hash: 1a2b". A label containing a blank or '-' leaves the line unchanged.
std::string compact_darcs_obliterate_cmd(std::string_view text) {
  return vcs_kit::each_line(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("darcs obliterate")) return std::string(t);
    if (is_darcs_noise(t)) return std::nullopt;
    size_t colon = t.find(':');
    if (t.find(": ") != std::string_view::npos && colon <= 12) {
      bool label = true;
      for (size_t k = 0; k < colon;) {
        size_t len = 1;
        char32_t cp = u::decode_utf8(t, k, &len);
        label = label && (cp >= 0x80 || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
        // A zero length from decode_utf8 still advances one byte, so the loop always ends.
        k += len ? len : 1;
      }
      if (label) return "D:" + std::string(t);
    }
    return std::string(t);
  });
}

// "log" and "changes" share the log compactor. An unknown or missing darcs sub-command falls
// through to the line filter, which drops noise and marks lines with error words through
// mark_error.
std::string compact_darcs_dispatch(std::string_view text) {
  if (text.size() < SHORTEST_DISPATCHED) return std::string(text);
  const vcs_kit::CommandWords words = core::plugin_config_loader::parse_vcs_command_words_from_text(text);
  if (auto sub = vcs_kit::tool_subcommand("darcs", words)) {
    if (*sub == "log" || *sub == "changes") return compact_darcs_log_cmd(text);
    if (*sub == "amend") return compact_darcs_amend_cmd(text);
    if (*sub == "status" || *sub == "whatsnew") return compact_darcs_status_cmd(text);
    if (*sub == "rebase") return compact_darcs_rebase_cmd(text);
    if (*sub == "record") return compact_darcs_record_cmd(text);
    if (*sub == "obliterate") return compact_darcs_obliterate_cmd(text);
  }
  return vcs_kit::line_filter(text, "darcs ", vcs_kit::VcsTool::Darcs,
                              [](std::string_view t) -> std::optional<std::string> {
    if (is_darcs_noise(t)) return std::nullopt;
    if (vcs_kit::has_error_word(t)) return vcs_kit::mark_error(t);
    return std::string(t);
  });
}

// Darcs records use the darcs record style of the shared driver.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Darcs);
}

// The dispatcher's result is passed through anchor_guard and then prefer_non_expanding, so the
// input is the most that comes back.
std::string compact_darcs_log_for_ai(std::string_view text) {
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, compact_darcs_dispatch(text)));
}
std::string compact_darcs_log_family_for_ai(std::string_view text) { return compact_darcs_log_for_ai(text); }
std::string compact_darcs_status_for_ai(std::string_view text) {
  // Function-local statics are built once, on first use, and then shared by every call.
  static const DarcsStatusParser STATUS;
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, process_parser(STATUS, text)));
}
std::string compact_darcs_diff_for_ai(std::string_view text) {
  static const DarcsDiffParser DIFF;
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, process_parser(DIFF, text)));
}
std::string compact_darcs_other_for_ai(std::string_view text) {
  return u::roi::prefer_non_expanding(text, compact_darcs_dispatch(text));
}

namespace {
// Status sends whatsnew to its own parser and everything else to the status entry. Log matches
// record, amend, obliterate and whatsnew against the table and sends the rest, log and changes
// included, to the log entry. CvsHistory and Generic give an empty string.
std::string route(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  static const DarcsWhatsnewParser WHATSNEW;
  static const DarcsRecordParser RECORD;
  static const DarcsAmendParser AMEND;
  static const DarcsObliterateParser OBLITERATE;
  std::optional<std::string_view> sub = vcs_kit::tool_subcommand("darcs", words);
  auto is = [&](std::string_view name) { return sub && *sub == name; };
  switch (family) {
    case Family::Status:
      if (is("whatsnew")) return process_parser(WHATSNEW, raw);
      return compact_darcs_status_for_ai(raw);
    case Family::Diff: return compact_darcs_diff_for_ai(raw);
    case Family::Log: {
      static const std::pair<std::string_view, const VcsParser*> ROWS[] = {
          {"record", &RECORD}, {"amend", &AMEND}, {"obliterate", &OBLITERATE}, {"whatsnew", &WHATSNEW}};
      for (auto [name, parser] : ROWS)
        if (is(name)) return process_parser(*parser, raw);
      return compact_darcs_log_family_for_ai(raw);
    }
    case Family::Other: return compact_darcs_other_for_ai(raw);
    case Family::CvsHistory:
    case Family::Generic: return {};
  }
  return {};
}

}  // namespace

std::string compact_darcs(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // prefer_non_expanding is applied to every route's result, including the direct parser calls
  // that skip the *_for_ai wrappers.
  return u::roi::prefer_non_expanding(raw, route(raw, words, family));
}

}  // namespace mossglint::plugins::vcs_darcs_plugin
