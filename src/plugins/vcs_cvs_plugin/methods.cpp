/*
 * Compacts cvs command output. compact_cvs picks, by command family, a record parser, a
 * per-command compactor or a pass-through, and hands the result with the raw text to
 * prefer_non_expanding. Most compactors share one shape: trimmed non-empty lines, the first echoed
 * "cvs " line kept and later ones only when is_cvs_failure flags them, then per-line tests from
 * is_cvs_noise, map_cvs_status and is_cvs_log_boilerplate. CvsLogText must see lines in order so
 * commit messages pass untouched, and compact_cvs_commit likewise carries a pending file and
 * revision between lines.
 */
#include <array>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_cvs_plugin/types.h"

namespace mossglint::plugins::vcs_cvs_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

// Texts shorter than this many bytes leave compact_cvs_dispatch unchanged, without parsing command
// words.
constexpr size_t SHORTEST_DISPATCHED = 30;

// The frame of the per-command compactors: trimmed non-empty lines, the first "cvs " line kept and later ones
// dropped unless they report a failure. `step` gives the kept text or none.
template <typename Step>
std::string each_line(std::string_view text, bool drop_later_commands, Step&& step) {
  std::string out;
  bool have_command = false;
  auto keep = [&](std::string_view line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    // With drop_later_commands false, later "cvs " lines reach step like any other line.
    if (t.size() >= 4 && t.starts_with("cvs ")) {
      if (!have_command) {
        have_command = true;
        return keep(t);
      }
      if (drop_later_commands && !is_cvs_failure(t)) return;
    }
    if (std::optional<std::string> kept = step(t)) keep(*kept);
  });
  return out;
}

}  // namespace

// The tests run on the lower-cased line, so "cvs tag: Tagging src" and "Checking in a.c;" both
// count as noise. "updating " may appear anywhere, while "done" must be the whole line.
bool is_cvs_noise(std::string_view line) {
  const std::string l = u::to_ascii_lower(line);
  if (l.find("updating ") != std::string::npos || l == "done" || l.ends_with("files updated")) return true;
  for (std::string_view p : {"checking in", "cvs tag: tagging", "new directory", "annotations for",
                             "you have no outstanding edits"})
    if (l.starts_with(p)) return true;
  return false;
}

bool is_cvs_log_boilerplate(std::string_view line) {
  const std::string l = u::to_ascii_lower(line);
  for (std::string_view p : {"head:", "branch:", "locks:", "access list:", "description:", "symbolic names:",
                             "keyword substitution:", "total revisions:", "working file:"})
    if (l.starts_with(p)) return true;
  return false;
}

bool is_cvs_failure(std::string_view line) {
  if (vcs_kit::has_failure_word(line)) return true;
  // CVS words most refusals its own way: an unknown file, a file in the way, a tag that stays where it was.
  static constexpr std::array<std::string_view, 7> CVS_WORDING = {
      "nothing known about", "know nothing about", "is in the way", "not moving tag",
      "already exists",      "still in working directory", "no cvsroot specified"};
  return u::contains_any(u::to_ascii_lower(line), CVS_WORDING);
}

// State persists between calls, so one CvsLogText must see every non-blank line of a text in
// order. A "date: ... author:" line leads to AfterDate and "description:" leads straight to Text;
// neither heading is text. After a date the next line is message unless it is "branches:" or a
// rule, and in Text every line is message until a dash or equals rule returns to Header.
bool CvsLogText::is_text(std::string_view t) {
  const bool rule = vcs_kit::is_rule_of(t, '-', 8) || vcs_kit::is_rule_of(t, '=', 8);
  switch (state_) {
    case State::Header:
      if (u::starts_with_ignore_ascii_case(t, "description:")) state_ = State::Text;
      else if (t.starts_with("date:") && t.find("author:") != std::string_view::npos) state_ = State::AfterDate;
      return false;
    case State::AfterDate:
      state_ = State::Text;
      // A branches line is not text yet still moves the state to Text, so the message after it is
      // kept.
      if (t.starts_with("branches:") || rule) {
        if (rule) state_ = State::Header;
        return false;
      }
      return true;
    case State::Text:
      if (rule) {
        state_ = State::Header;
        return false;
      }
      return true;
  }
  return false;
}

// "M  src/a.c" gives "ST:M src/a.c"; "U" alone, "T a.c" or "Mx a.c" give none.
std::optional<std::string> map_cvs_status(std::string_view line) {
  std::string_view t = u::trim(line);
  if (t.size() < 2 || std::string_view("?ACMPRU").find(t[0]) == std::string_view::npos || t[1] != ' ')
    return std::nullopt;
  std::string_view rest = u::trim(t.substr(2));
  if (rest.empty()) return std::nullopt;
  return "ST:" + std::string(1, t[0]) + " " + std::string(rest);
}

std::string compact_cvs_log_cmd(std::string_view text) {
  static constexpr std::array<std::string_view, 8> COLLAPSED = {"RCS file:", "commit ", "revision ", "date:",
                                                                "author:",   "state:",  "lines:",    "branches:"};
  CvsLogText messages;
  bool have_command = false;
  std::string out;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    std::optional<std::string> kept;
    // Called first on every line so its state advances and a message starting with "cvs " or a
    // noise word is still kept.
    if (messages.is_text(t)) {
      // Commit messages and file descriptions are the author's words: no noise, status or command test.
      kept = std::string(t);
    } else if (t.size() >= 4 && t.starts_with("cvs ")) {
      if (!have_command || is_cvs_failure(t)) kept = std::string(t);
      have_command = true;
    } else if (vcs_kit::is_rule_of(t, '-', 8) || is_cvs_noise(t)) {
      // separators and chatter
    } else {
      // Lines with a COLLAPSED prefix keep their content with white space collapsed; other
      // boilerplate is dropped and the rest kept as is.
      for (std::string_view p : COLLAPSED)
        if (!kept && t.starts_with(p)) kept = vcs_kit::collapse_ws(t);
      if (!kept && !is_cvs_log_boilerplate(t)) kept = std::string(t);
    }
    if (!kept) return;
    if (!out.empty()) out += '\n';
    out += *kept;
  });
  return out;
}

std::string compact_cvs_status(std::string_view text) {
  return each_line(text, true, [](std::string_view t) -> std::optional<std::string> {
    if (vcs_kit::is_rule_of(t, '=', 8) || is_cvs_noise(t)) return std::nullopt;
    if (auto st = map_cvs_status(t)) return st;
    if (t.find(':') != std::string_view::npos) {
      std::string s = vcs_kit::collapse_ws(t);
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> SHORT = {{
          {"Working revision:", "WR:"}, {"Repository revision:", "RR:"}, {"Sticky Tag:", "Tag:"},
          {"Sticky Date:", "Date:"}, {"Sticky Options:", "Opts:"}, {"Locally Modified", "M"},
          {"Up-to-date", "OK"}, {"Needs Patch", "NP"}}};
      // Replacements act anywhere in the line, so "Status: Up-to-date" becomes "Status: OK" and
      // "Working revision:" becomes "WR:".
      for (auto [from, to] : SHORT) s = vcs_kit::replace_all(s, from, to);
      return s;
    }
    if (t.starts_with('v') || t.starts_with("HEAD") || t.starts_with("release")) return vcs_kit::collapse_ws(t);
    return std::string(t);
  });
}

std::string compact_cvs_tag(std::string_view text) {
  return each_line(text, true, [](std::string_view t) -> std::optional<std::string> {
    if (is_cvs_noise(t)) return std::nullopt;
    // 'T' is not among map_cvs_status's letters, so tagged files get their own "ST:T" form; every
    // other unflagged line is dropped.
    if (t.starts_with("T ")) return "ST:T " + std::string(u::trim(t.substr(2)));
    if (auto st = map_cvs_status(t)) return st;
    if (is_cvs_failure(t)) return std::string(t);  // a refused tag must not read as a clean one
    return std::nullopt;
  });
}

// "/repo/a.c,v  <--  a.c" gives "a.c". The part before the 7-character arrow must end in ",v", and
// the name must not be blank.
std::optional<std::string> cvs_rcs_line_file(std::string_view line) {
  size_t arrow = line.find("  <--  ");
  if (arrow == std::string_view::npos || !u::trim(line.substr(0, arrow)).ends_with(",v")) return std::nullopt;
  std::string_view file = u::trim(line.substr(arrow + 7));
  if (file.empty()) return std::nullopt;
  return std::string(file);
}

// "new revision: 1.5; previous revision: 1.4" gives "1.5"; without a ';' the whole rest is taken.
std::optional<std::string> cvs_committed_revision(std::string_view line) {
  for (std::string_view p : {"new revision: ", "initial revision: "}) {
    if (!line.starts_with(p)) continue;
    std::string_view rev = line.substr(p.size());
    rev = rev.substr(0, rev.find(';'));
    rev = u::trim(rev);
    if (!rev.empty()) return std::string(rev);
  }
  return std::nullopt;
}

std::string compact_cvs_commit(std::string_view text) {
  std::optional<std::string> file, revision;
  // Builds "CM:file@rev message", with "?" for a missing revision, and clears both values; it is
  // only called while a file is pending.
  auto record = [&](std::string_view message) {
    std::string out = "CM:" + *file + "@" + revision.value_or("?");
    if (!message.empty()) out += " " + std::string(message);
    file.reset();
    revision.reset();
    return out;
  };
  std::string out = each_line(text, true, [&](std::string_view t) -> std::optional<std::string> {
    // Tested before is_cvs_noise, which would drop "Checking in" lines; trailing semicolons are
    // stripped from the name.
    if (t.size() >= 12 && t.starts_with("Checking in ")) {
      std::string_view f = t.substr(12);
      while (f.ends_with(';')) f.remove_suffix(1);
      file = std::string(u::trim(f));
      return std::nullopt;
    }
    // "/repo/a.c,v  <--  a.c": the file of a commit without a "Checking in" line (CVS 1.12).
    if (auto f = cvs_rcs_line_file(t)) {
      if (!file) file = std::move(*f);
      return std::nullopt;
    }
    if (auto rev = cvs_committed_revision(t)) {
      if (!file) return std::string(t);
      revision = std::move(*rev);
      return record("");
    }
    if (is_cvs_noise(t)) return std::nullopt;
    // A bare number of three or more digits and dots, such as "1.3", becomes the pending revision.
    if (t.size() > 2 && t.find_first_not_of("0123456789.") == std::string_view::npos) {
      revision = std::string(t);
      return std::nullopt;
    }
    // With no pending file only failures are kept; with one, the line becomes the record's message
    // and closes it.
    if (!file) {
      if (is_cvs_failure(t)) return std::string(t);  // a failed commit names no file
      return std::nullopt;
    }
    return record(t);
  });
  // A file checked in without a revision line after it is still a committed file.
  if (file) out += (out.empty() ? "" : "\n") + record("");
  return out;
}

std::string compact_cvs_unedit(std::string_view text) {
  constexpr std::string_view NO_EDITS = "You have no outstanding edits to ";
  return each_line(text, false, [&](std::string_view t) -> std::optional<std::string> {
    // Later "cvs " lines are kept here, as drop_later_commands is false. The 33-character prefix
    // match is case-sensitive: "You have no outstanding edits to a.c" becomes "No edits: a.c", and
    // other noise is dropped.
    if (is_cvs_noise(t)) {
      if (t.size() > 32 && t.starts_with(NO_EDITS)) return "No edits: " + std::string(u::trim(t.substr(33)));
      return std::nullopt;
    }
    return std::string(t);
  });
}

std::string compact_cvs_update_filter(std::string_view text) {
  bool have_command = false;
  std::string out;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    std::string kept;
    if (t.starts_with("cvs ")) {
      if (have_command && !is_cvs_failure(t)) return;  // "cvs update: conflicts found in a.c" stays
      have_command = true;
      kept = t;
    } else if (is_cvs_noise(t)) {
      return;
    } else {
      kept = map_cvs_status(t).value_or(std::string(t));
    }
    if (!out.empty()) out += '\n';
    out += kept;
  });
  return out;
}

std::string compact_cvs_history_lines(std::string_view text) { return std::string(text); }

std::string compact_cvs_dispatch(std::string_view text) {
  if (text.size() < SHORTEST_DISPATCHED) return std::string(text);
  const vcs_kit::CommandWords words = core::plugin_config_loader::parse_vcs_command_words_from_text(text);
  // Known sub-commands go to their compactor, with "checkout" sharing the update filter; anything
  // else falls to the line filter below.
  if (auto sub = vcs_kit::tool_subcommand("cvs", words)) {
    if (*sub == "log") return compact_cvs_log_cmd(text);
    if (*sub == "tag") return compact_cvs_tag(text);
    if (*sub == "status" || *sub == "edit") return compact_cvs_status(text);
    if (*sub == "commit") return compact_cvs_commit(text);
    if (*sub == "unedit") return compact_cvs_unedit(text);
    if (*sub == "update" || *sub == "checkout") return compact_cvs_update_filter(text);
  }
  // One CvsLogText serves every line the filter lambda sees. Message text is tested first so it
  // escapes the noise and boilerplate tests.
  CvsLogText messages;
  return vcs_kit::line_filter(text, "cvs ", vcs_kit::VcsTool::Cvs,
                              [&messages](std::string_view t) -> std::optional<std::string> {
    if (messages.is_text(t)) return std::string(t);
    if (is_cvs_noise(t) || vcs_kit::is_rule_of(t, '=', 8)) return std::nullopt;
    if (auto st = map_cvs_status(t)) return st;
    if (is_cvs_log_boilerplate(t)) return std::nullopt;
    if (vcs_kit::has_error_word(t)) return vcs_kit::mark_error(t);
    return vcs_kit::collapse_ws(t);
  });
}

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Plain);
}

// Log, log-family and status output go through dispatch and anchor_guard; the other family skips
// anchor_guard.
std::string compact_cvs_log_for_ai(std::string_view text) {
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, compact_cvs_dispatch(text)));
}
std::string compact_cvs_log_family_for_ai(std::string_view text) { return compact_cvs_log_for_ai(text); }
std::string compact_cvs_status_for_ai(std::string_view text) { return compact_cvs_log_for_ai(text); }
std::string compact_cvs_other_for_ai(std::string_view text) {
  return u::roi::prefer_non_expanding(text, compact_cvs_dispatch(text));
}

std::string compact_cvs_diff_for_ai(std::string_view text) {
  bool have_command = false, header = false;
  std::string out;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    // Emptiness is tested on the raw line, so whitespace-only lines survive as short lines kept by
    // the next test.
    if (line.empty()) return;
    bool keep = true;
    if (t.size() < 4) {
      keep = true;
    } else if (t.starts_with("cvs ")) {
      keep = !have_command || is_cvs_failure(t);
      have_command = true;
    } else if (vcs_kit::is_rule_of(t, '=', 8)) {
      keep = false;
    } else if (t.starts_with("Index: ")) {
      header = true;
    } else if (header && (t.starts_with("--- ") || t.starts_with("+++ "))) {
      header = false;
      keep = false;
    }
    if (!keep) return;
    if (!out.empty()) out += '\n';
    // Body lines stay raw: a context line keeps its leading blank.
    out += line;
  });
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, std::move(out)));
}

namespace {
// The parsers are built once and shared by all calls, and is() is false when the words name no cvs
// sub-command. CvsHistory returns the raw text and Generic an empty string.
std::string route(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  static const CvsUpdateParser UPDATE;
  static const CvsEditParser EDIT;
  static const CvsCommitParser COMMIT;
  static const CvsTagParser TAG;
  std::optional<std::string_view> sub = vcs_kit::tool_subcommand("cvs", words);
  auto is = [&](std::string_view name) { return sub && *sub == name; };
  switch (family) {
    case Family::Status:
      if (is("update")) return process_parser(UPDATE, raw);
      if (is("edit")) return process_parser(EDIT, raw);
      return compact_cvs_status_for_ai(raw);
    case Family::Diff: return compact_cvs_diff_for_ai(raw);
    case Family::Log:
      if (is("commit")) return process_parser(COMMIT, raw);
      if (is("tag")) return process_parser(TAG, raw);
      return compact_cvs_log_family_for_ai(raw);
    case Family::Other: return compact_cvs_other_for_ai(raw);
    case Family::CvsHistory: return compact_cvs_history_lines(raw);
    case Family::Generic: return {};
  }
  return {};
}

}  // namespace

std::string compact_cvs(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // An entry never gives back more than it was given.
  return u::roi::prefer_non_expanding(raw, route(raw, words, family));
}

}  // namespace mossglint::plugins::vcs_cvs_plugin
