/*
 * Compacts fossil output by sub-command. compact_fossil_dispatch reads the echoed command and
 * passes the text to a timeline, undo, sync, stash, merge or status compactor, or to a generic
 * line filter that maps status words and marks error lines. Status words ("EDITED a.c") are read
 * once in fossil_status_word and reused as "ST:" lines and records. route picks record parsers or
 * these compactors by family and sub-command, and compact_fossil wraps the result in
 * prefer_non_expanding.
 */
#include <array>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_fossil_plugin/types.h"

namespace mossglint::plugins::vcs_fossil_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

// The dispatcher returns any text shorter than 50 bytes unchanged.
constexpr size_t SHORTEST_DISPATCHED = 50;

// "[hash] date time [user] comment"; none when the rest has fewer than two pieces.
std::optional<std::string> bracket_timeline_line(std::string_view t) {
  // "[ab12] D T [ann] fix" gives "@ab12 D T OW:@ann fix": the hash, the first two pieces of the
  // rest, the user and the comment. Without a second blank the whole rest is kept. Without a
  // closing user bracket, only "@hash" and those two pieces remain.
  if (!t.starts_with('[')) return std::nullopt;
  size_t close = t.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view hash = t.substr(1, close - 1);
  std::string_view rest = u::trim(t.substr(close + 1));
  size_t s1 = rest.find(' ');
  if (s1 == std::string_view::npos) return std::nullopt;
  size_t s2 = rest.find(' ', s1 + 1);
  std::string out = "@" + std::string(hash) + " " + std::string(rest.substr(0, s2));
  size_t open = rest.find('[');
  size_t end = open == std::string_view::npos ? std::string_view::npos : rest.find(']', open + 1);
  if (end != std::string_view::npos) {
    std::string_view user = rest.substr(open + 1, end - open - 1);
    if (!user.empty()) out += " OW:@" + std::string(user);
    // The comment is all that follows the user's bracket: a format without the blank ("[dev]été") keeps its
    // first character whole.
    std::string_view comment = u::trim(rest.substr(end + 1));
    if (!comment.empty()) out += " " + std::string(comment);
  }
  return out;
}

}  // namespace

bool is_fossil_narrative(std::string_view line) {
  const std::string l = u::to_ascii_lower(line);
  // Only the whole line "done." matches; the other phrases match as prefixes, case ignored.
  if (l == "done.") return true;
  for (std::string_view p : {"undo successful", "sync with", "pulling from", "stash changes:"})
    if (l.starts_with(p)) return true;
  return false;
}

bool is_fossil_meta_noise(std::string_view line) {
  const std::string l = u::to_ascii_lower(line);
  // Where the repository and the checkout live; the version a checkout holds, its tags and its comment are
  // what a status names first.
  for (std::string_view p : {"repository:", "local-root:"})
    if (l.starts_with(p)) return true;
  return false;
}

// The word must be followed by exactly one space, so "ADDED_BY_MERGE x" never matches "ADDED".
// Returns the code and the trimmed path: "MODIFIED a.c" gives ("M", "a.c"). The returned views
// point into the table and into `line`, so the line must outlive the result.
std::optional<std::pair<std::string_view, std::string_view>> fossil_status_word(std::string_view line) {
  // Whole words, each with its own code: a missing file never reads as a modified one. Words without a common
  // one-letter code keep their own name.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> WORDS = {{
      {"EDITED", "M"},
      {"MODIFIED", "M"},
      {"ADDED", "A"},
      {"DELETED", "D"},
      {"RENAMED", "R"},
      {"CONFLICT", "!"},
      {"MISSING", "MISSING"},
      {"NOT_A_FILE", "NOT_A_FILE"},
      {"UPDATED_BY_MERGE", "UPDATED_BY_MERGE"},
      {"ADDED_BY_MERGE", "ADDED_BY_MERGE"},
      {"UPDATED_BY_INTEGRATE", "UPDATED_BY_INTEGRATE"},
      {"ADDED_BY_INTEGRATE", "ADDED_BY_INTEGRATE"},
      {"EXECUTABLE", "EXECUTABLE"},
      {"UNEXEC", "UNEXEC"},
      {"SYMLINK", "SYMLINK"},
      {"UNLINK", "UNLINK"},
      {"EXTRA", "EXTRA"},
  }};
  for (auto [word, code] : WORDS)
    if (line.size() > word.size() && line.starts_with(word) && line[word.size()] == ' ')
      return std::make_pair(code, u::trim(line.substr(word.size() + 1)));
  return std::nullopt;
}

// "EDITED a.c" -> "ST:M a.c".
std::optional<std::string> map_fossil_status(std::string_view line) {
  auto st = fossil_status_word(line);
  if (!st) return std::nullopt;
  return "ST:" + std::string(st->first) + " " + std::string(st->second);
}

std::optional<VcsRecord> fossil_status_record(std::string_view line) {
  auto st = map_fossil_status(line);
  if (!st) return std::nullopt;
  return VcsRecord::line(std::move(*st));
}

// Keeps the first echoed timeline or log command and drops later fossil command lines and "user:"
// lines. Besides the bracket form, a line whose first word is 10 characters with '-' at index 4 is
// read as date, user, hash, comment and rewritten as "@hash date OW:@user comment", with its words
// joined by single spaces.
std::string compact_fossil_timeline(std::string_view text) {
  bool have_command = false;
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (!have_command && (t.starts_with("fossil timeline") || t.starts_with("fossil log"))) {
      have_command = true;
      return std::string(t);
    }
    if (t.starts_with("fossil ")) return std::nullopt;
    if (u::starts_with_ignore_ascii_case(t, "user:")) return std::nullopt;
    if (auto b = bracket_timeline_line(t)) return b;
    std::vector<std::string_view> w = u::split_white_space(t);
    if (w.size() >= 4 && w[0].size() == 10 && w[0][4] == '-') {
      std::string out = "@" + std::string(w[2]) + " " + std::string(w[0]) + " OW:@" + std::string(w[1]);
      for (size_t i = 3; i < w.size(); ++i) out += " " + std::string(w[i]);
      return out;
    }
    return std::string(t);
  });
}

// Keeps the echo, any line with a failure word, and the "Pull:" and "Push:" counts; everything
// else is dropped.
std::string compact_fossil_sync(std::string_view text) {
  return vcs_kit::each_line(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("fossil sync")) return std::string(t);
    if (vcs_kit::has_failure_word(t)) return std::string(t);  // a failed sync must not read as a clean one
    if (t.size() < 5 || is_fossil_narrative(t)) return std::nullopt;
    if (t.starts_with("Pull:") || t.starts_with("Push:")) return std::string(t);
    return std::nullopt;
  });
}

std::string compact_fossil_undo(std::string_view text) {
  return vcs_kit::each_line(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("fossil undo")) return std::string(t);
    // The last "version " in the line names the revision, and "version " is 8 characters. This
    // test runs before the failure test.
    size_t v = t.rfind("version ");
    if (v != std::string_view::npos) return "REVERT:@" + std::string(u::trim(t.substr(v + 8)));
    if (vcs_kit::has_failure_word(t)) return std::string(t);
    return std::nullopt;
  });
}

namespace {
// Keeps the command line and every line that is not narrative.
std::string command_and_rest(std::string_view text, std::string_view command) {
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with(command)) return std::string(t);
    if (is_fossil_narrative(t)) return std::nullopt;
    return std::string(t);
  });
}
}  // namespace

std::string compact_fossil_merge(std::string_view text) { return command_and_rest(text, "fossil merge"); }
std::string compact_fossil_stash(std::string_view text) { return command_and_rest(text, "fossil stash"); }

// Keeps the first echoed status or changes command. Later fossil lines and the repository and
// local-root lines are dropped, and status words become "ST:" lines.
std::string compact_fossil_status_cmd(std::string_view text) {
  bool have_command = false;
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (!have_command && (t.starts_with("fossil status") || t.starts_with("fossil changes"))) {
      have_command = true;
      return std::string(t);
    }
    if (t.starts_with("fossil ") || is_fossil_meta_noise(t)) return std::nullopt;
    if (auto st = map_fossil_status(t)) return st;
    // Only a one-letter status and a path ("M src/a.c"); a line that merely starts with the letter stays.
    if (t.size() > 2 && std::string_view("ADMR").find(t[0]) != std::string_view::npos &&
        u::is_white_space(static_cast<unsigned char>(t[1]))) {
      std::string_view path = u::trim(t.substr(1));
      if (vcs_kit::looks_like_vcs_path(path)) return std::string(1, t[0]) + ":" + std::string(path);
    }
    return std::string(t);
  });
}

// "log" and "timeline" share a compactor. Unknown sub-commands reach the line filter, which drops
// narrative and meta lines, marks error lines and maps status words.
std::string compact_fossil_dispatch(std::string_view text) {
  if (text.size() < SHORTEST_DISPATCHED) return std::string(text);
  const vcs_kit::CommandWords words = core::plugin_config_loader::parse_vcs_command_words_from_text(text);
  if (auto sub = vcs_kit::tool_subcommand("fossil", words)) {
    if (*sub == "log" || *sub == "timeline") return compact_fossil_timeline(text);
    if (*sub == "undo") return compact_fossil_undo(text);
    if (*sub == "sync") return compact_fossil_sync(text);
    if (*sub == "stash") return compact_fossil_stash(text);
    if (*sub == "merge") return compact_fossil_merge(text);
    if (*sub == "status" || *sub == "changes") return compact_fossil_status_cmd(text);
  }
  return vcs_kit::line_filter(text, "fossil ", vcs_kit::VcsTool::Fossil,
                              [](std::string_view t) -> std::optional<std::string> {
    if (is_fossil_narrative(t) || is_fossil_meta_noise(t)) return std::nullopt;
    if (vcs_kit::has_error_word(t)) return vcs_kit::mark_error(t);
    if (auto st = map_fossil_status(t)) return st;
    return std::string(t);
  });
}

// Fossil records use the plain record style of the shared driver.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Plain);
}

std::string compact_fossil_log_for_ai(std::string_view text) {
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, compact_fossil_dispatch(text)));
}
std::string compact_fossil_log_family_for_ai(std::string_view text) { return compact_fossil_log_for_ai(text); }
// Status shares the log entry: the dispatcher picks the status compactor from the sub-command
// itself.
std::string compact_fossil_status_for_ai(std::string_view text) { return compact_fossil_log_for_ai(text); }
std::string compact_fossil_other_for_ai(std::string_view text) {
  return u::roi::prefer_non_expanding(text, compact_fossil_dispatch(text));
}

std::string compact_fossil_diff_for_ai(std::string_view text) {
  // A diff stays a diff: the status lines fossil prints for added, deleted and missing files are read by the
  // diff parser itself, and the body lines are never read as status lines.
  static const FossilDiffParser DIFF;
  return u::roi::prefer_non_expanding(text, vcs_kit::anchor_guard(text, process_parser(DIFF, text)));
}

namespace {
// Status sends changes to its parser and everything else to the status entry. Log matches
// timeline, undo, stash, merge and sync against the table, so "log" goes to the log entry.
// CvsHistory and Generic give an empty string.
std::string route(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  static const FossilChangesParser CHANGES;
  static const FossilTimelineParser TIMELINE;
  static const FossilUndoParser UNDO;
  static const FossilStashParser STASH;
  static const FossilMergeParser MERGE;
  static const FossilSyncParser SYNC;
  std::optional<std::string_view> sub = vcs_kit::tool_subcommand("fossil", words);
  auto is = [&](std::string_view name) { return sub && *sub == name; };
  switch (family) {
    case Family::Status:
      if (is("changes")) return process_parser(CHANGES, raw);
      return compact_fossil_status_for_ai(raw);
    case Family::Diff: return compact_fossil_diff_for_ai(raw);
    case Family::Log: {
      static const std::pair<std::string_view, const VcsParser*> ROWS[] = {
          {"timeline", &TIMELINE}, {"undo", &UNDO}, {"stash", &STASH}, {"merge", &MERGE}, {"sync", &SYNC}};
      for (auto [name, parser] : ROWS)
        if (is(name)) return process_parser(*parser, raw);
      return compact_fossil_log_family_for_ai(raw);
    }
    case Family::Other: return compact_fossil_other_for_ai(raw);
    case Family::CvsHistory:
    case Family::Generic: return {};
  }
  return {};
}

}  // namespace

std::string compact_fossil(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // prefer_non_expanding is applied to every route's result, including the direct parser calls
  // that skip the *_for_ai wrappers.
  return u::roi::prefer_non_expanding(raw, route(raw, words, family));
}

}  // namespace mossglint::plugins::vcs_fossil_plugin
