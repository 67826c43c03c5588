/*
 * Compacts bzr output by sub-command. compact_bzr routes on the caller's Family and the echoed
 * sub-command, either to a dedicated parser or to compact_bzr_dispatch. The dispatch filters walk
 * the lines through vcs_kit::each_line, dropping a line when the callback returns nullopt and
 * otherwise writing its string. Status lines in long form, short columns or trimmed flags all
 * become "ST:<letter> <path>". finish then adds "ST:[CLEAN]" to a status result holding only the
 * anchor, or guards the anchor otherwise. prefer_non_expanding, applied again by compact_bzr,
 * keeps the input whenever the result would grow.
 */
#include <array>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_bzr_plugin/types.h"
#include "plugins/vcs_kit/status_columns.h"

namespace mossglint::plugins::vcs_bzr_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

// compact_bzr_dispatch returns texts shorter than 30 characters unchanged.
constexpr size_t SHORTEST_DISPATCHED = 30;

bool is_dash_rule(std::string_view t) { return vcs_kit::is_rule_of(t, '-', 3); }
bool only_dashes(std::string_view t) { return !t.empty() && t.find_first_not_of('-') == std::string_view::npos; }

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// A short-status line as written (" M  Makefile", "+N  src/new.c", " D  a b.txt"): three flag columns, each
// letter in its own (" D" and "-D" differ: the first is gone from disk, the second removed from the branch),
// a blank column written "."; an added file keeps its "A".
std::optional<std::string> short_status_columns(std::string_view line) {
  auto columns = vcs_kit::read_status_columns(vcs_kit::ColumnLayout::BzrShort, line);
  if (!columns) return std::nullopt;
  // The "+N" flag pair of an added file is written as "A".
  std::string code = columns->code == "+N" ? std::string("A") : std::move(columns->code);
  return "ST:" + code + " " + std::string(u::trim(columns->rest));
}

// "M  Makefile", "+N  src/new.c" once trimmed: the flag columns are the first word (a status, then capitals);
// the path is what follows, whatever its case.
std::optional<std::string> short_status(std::string_view t) {
  // Three characters are the least that can hold a flag, a blank and a path.
  if (t.size() <= 2) return std::nullopt;
  std::string status;
  switch (t[0]) {
    case '?': case 'D': case 'M': case 'R': status = std::string(1, t[0]); break;
    case '+': case 'A': status = "A"; break;
    default: return std::nullopt;
  }
  if (t[1] != ' ' && !is_capital(t[1])) return std::nullopt;
  size_t i = 1;
  while (i < t.size() && i < 3 && is_capital(t[i])) ++i;
  // "Makefile" already failed the test above; "MAKE x" stops here after three capitals.
  if (i < t.size() && t[i] != ' ' && t[i] != '\t') return std::nullopt;  // a word, not flag columns
  std::string_view path = u::trim(t.substr(i));
  if (path.empty()) return std::nullopt;
  return "ST:" + status + " " + std::string(path);
}

std::string command_and_rest(std::string_view text, std::string_view command) {
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    // Every line starting with the command is kept, repeats included; noise goes and the rest
    // stays.
    if (t.starts_with(command)) return std::string(t);
    if (is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

}  // namespace

bool is_bzr_noise(std::string_view line) {
  // Lowercased once, so every phrase matches in any case. The first group may sit anywhere in the
  // line, the second only at its start.
  const std::string l = u::to_ascii_lower(line);
  if (u::contains_any(l, {"committing to:", "all changes applied", "revisions in branch", "resolved conflicts"}))
    return true;
  for (std::string_view p : {"committed revision", "bzr push", "to push to a branch", "pulled ", "branched ",
                             "these commits are missing", "you are missing"})
    if (l.starts_with(p)) return true;
  return false;
}

std::optional<std::string> map_bzr_long_status(std::string_view line) {
  // Scanned in order, and the first prefix wins. Both colon and blank forms are listed except for
  // "unknown", and "reverted" shares 'R' with "renamed". "Modified: a.c" gives "ST:M a.c".
  static constexpr std::array<std::pair<std::string_view, char>, 13> WORDS = {{
      {"modified:", 'M'}, {"modified ", 'M'}, {"added:", 'A'},     {"added ", 'A'},    {"removed:", 'D'},
      {"removed ", 'D'},  {"deleted:", 'D'},  {"deleted ", 'D'},   {"renamed:", 'R'},  {"renamed ", 'R'},
      {"unknown:", '?'},  {"reverted:", 'R'}, {"reverted ", 'R'}}};
  const std::string l = u::to_ascii_lower(line);
  for (auto [word, letter] : WORDS)
    if (l.starts_with(word)) return "ST:" + std::string(1, letter) + " " + std::string(u::trim(line.substr(word.size())));
  return std::nullopt;
}

std::optional<uint64_t> parse_bzr_revision_count_line(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::vector<std::string_view> w = u::split_white_space(line.substr(prefix.size()));
  if (w.empty()) return std::nullopt;
  std::string_view n = w[0];
  // A leading '+' is dropped, so "Total +12 revisions" with prefix "Total " yields 12. Only the
  // first word after the prefix is read.
  if (n.starts_with('+')) n.remove_prefix(1);
  return u::parse_u64(n);
}

std::optional<uint64_t> parse_bzr_total_revisions_line(std::string_view line) {
  return parse_bzr_revision_count_line(line, "Total ");
}

std::optional<std::string> compact_bzr_log_structured(std::string_view text) {
  struct Commit {
    std::string revno;
    std::optional<std::string> committer, timestamp;
    std::string message;
  };
  std::vector<std::string_view> lines = u::lines_crlf(text);
  std::vector<Commit> commits;
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view t = u::trim(lines[i]);
    // Lines before the first "revno:" and between commits are skipped.
    if (!t.starts_with("revno:")) {
      ++i;
      continue;
    }
    Commit c;
    c.revno = std::string(u::trim(t.substr(6)));
    ++i;
    auto append = [&c](std::string_view piece) {
      if (!c.message.empty()) c.message += ' ';
      c.message += piece;
    };
    for (; i < lines.size(); ++i) {
      std::string_view raw = lines[i];
      std::string_view l = u::trim(raw);
      // A blank line or a run of three or more dashes ends the commit and is consumed. A following
      // "revno:" ends it without being consumed, so the outer loop starts the next commit there.
      if (l.empty() || (l.size() > 2 && only_dashes(l))) {
        ++i;
        break;
      }
      if (l.starts_with("revno:")) break;
      if (l.starts_with("committer:")) c.committer = std::string(u::trim(l.substr(10)));
      else if (l.starts_with("timestamp:")) c.timestamp = std::string(u::trim(l.substr(10)));
      else if (l.starts_with("branch nick:") || l.starts_with("revision-id:") || u::eq_ignore_ascii_case(l, "message:")) {
      } else if (raw.starts_with("  ") || raw.starts_with('\t')) append(l);
      else if (l.find(':') != std::string_view::npos) {
      } else if (!c.message.empty()) append(l);
    }
    commits.push_back(std::move(c));
  }
  if (commits.empty()) return std::nullopt;
  // The output starts with the input's first trimmed line.
  std::string out(vcs_kit::first_line_trimmed(text));
  for (const Commit& c : commits) {
    std::string line = "r" + c.revno;
    if (c.timestamp) line += " " + *c.timestamp;
    // Only the committer text before '<' is kept, so "Name <mail>" gives "OW:@Name". A line reads
    // "r12 <timestamp> OW:@Name CM:<message>".
    if (c.committer) line += " OW:@" + std::string(u::trim(std::string_view(*c.committer).substr(0, c.committer->find('<'))));
    if (!c.message.empty()) line += " CM:" + c.message;
    out += '\n';
    out += line;
  }
  return out;
}

std::string compact_bzr_log_cmd(std::string_view text) {
  // Without any "revno:" block, a line filter keeps the first "bzr " line and drops dash rules and
  // noise.
  if (auto structured = compact_bzr_log_structured(text)) return *structured;
  bool have_command = false;
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    if (!have_command && t.starts_with("bzr ")) {
      have_command = true;
      return std::string(t);
    }
    if (is_dash_rule(t) || is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_bzr_pull(std::string_view text) { return command_and_rest(text, "bzr pull"); }
std::string compact_bzr_merge(std::string_view text) { return command_and_rest(text, "bzr merge"); }

std::string compact_bzr_push(std::string_view text) {
  bool have_command = false;
  return vcs_kit::each_line(text, [&](std::string_view t) -> std::optional<std::string> {
    // A later "bzr push" line is dropped, since is_bzr_noise treats that prefix as noise.
    if (!have_command && t.starts_with("bzr push")) {
      have_command = true;
      return std::string(t);
    }
    if (is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_bzr_commit(std::string_view text) {
  return vcs_kit::each_line(text, [](std::string_view t) -> std::optional<std::string> {
    // Command lines are kept before the noise test; long status lines become "ST:" lines.
    if (t.starts_with("bzr commit")) return std::string(t);
    if (is_bzr_noise(t)) return std::nullopt;
    if (auto st = map_bzr_long_status(t)) return st;
    return std::string(t);
  });
}

std::string compact_bzr_revert(std::string_view text) {
  return vcs_kit::each_line(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("bzr revert")) return std::string(t);
    // "reverted" is eight characters, so "reverted  a.c" gives "ST:R a.c". This test runs before
    // the noise test.
    if (t.starts_with("reverted")) return "ST:R " + std::string(u::trim(t.substr(8)));
    if (is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_bzr_status_cmd(std::string_view text) {
  bool have_command = false;
  // The raw line is needed beside the trimmed one because a leading blank is itself a flag column.
  // Only the first "bzr " line survives.
  return vcs_kit::each_line(text, [&](std::string_view t, std::string_view line) -> std::optional<std::string> {
    if (t.starts_with("bzr ")) {
      if (have_command) return std::nullopt;
      have_command = true;
      return std::string(t);
    }
    if (is_bzr_noise(t)) return std::nullopt;
    if (auto st = map_bzr_long_status(t)) return st;
    // A column that holds no letter bzr writes leaves its line as written.
    if (vcs_kit::foreign_status_columns(vcs_kit::ColumnLayout::BzrShort, line)) return std::string(line);
    if (auto st = short_status_columns(line)) return st;
    if (auto st = short_status(t)) return st;
    return std::string(t);
  });
}

std::string compact_bzr_dispatch(std::string_view text) {
  if (text.size() < SHORTEST_DISPATCHED) return std::string(text);
  const vcs_kit::CommandWords words = core::plugin_config_loader::parse_vcs_command_words_from_text(text);
  // Sub-commands outside this list, "st" and "branch" among them, fall to the generic chain below.
  if (auto sub = vcs_kit::tool_subcommand("bzr", words)) {
    if (*sub == "log") return compact_bzr_log_cmd(text);
    if (*sub == "push") return compact_bzr_push(text);
    if (*sub == "pull") return compact_bzr_pull(text);
    if (*sub == "merge") return compact_bzr_merge(text);
    if (*sub == "status" || *sub == "resolve") return compact_bzr_status_cmd(text);
    if (*sub == "revert") return compact_bzr_revert(text);
    if (*sub == "commit") return compact_bzr_commit(text);
  }
  auto chain = [](std::string_view t, std::string_view line) -> std::optional<std::string> {
    if (is_bzr_noise(t)) return std::nullopt;
    if (auto st = map_bzr_long_status(t)) return st;
    // A column that holds no letter bzr writes leaves its line as written.
    if (vcs_kit::foreign_status_columns(vcs_kit::ColumnLayout::BzrShort, line)) return std::string(line);
    if (auto st = short_status_columns(line)) return st;
    if (vcs_kit::has_error_word(t)) return vcs_kit::mark_error(t);
    return std::string(t);
  };
  return vcs_kit::line_filter(text, "bzr ", vcs_kit::VcsTool::Bzr, chain);
}

// True for "st", "status" and "resolve", the only sub-commands that earn "ST:[CLEAN]".
bool should_append_bzr_clean_marker(std::string_view text) {
  const vcs_kit::CommandWords words = core::plugin_config_loader::parse_vcs_command_words_from_text(text);
  auto sub = vcs_kit::tool_subcommand("bzr", words);
  return sub && (*sub == "st" || *sub == "status" || *sub == "resolve");
}

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Bzr);
}

namespace {
// Guard, clean marker and size rule around one inner result.
std::string finish(std::string_view text, std::string result) {
  std::string_view anchor = vcs_kit::first_line_trimmed(text);
  // A status result that is the anchor and nothing else becomes the anchor plus "ST:[CLEAN]". Any
  // result not starting with the anchor goes through anchor_guard.
  if (std::string_view(result).starts_with(anchor)) {
    if (u::trim(std::string_view(result).substr(anchor.size())).empty() && should_append_bzr_clean_marker(text))
      result = std::string(anchor) + "\nST:[CLEAN]";
  } else {
    result = vcs_kit::anchor_guard(text, std::move(result));
  }
  return u::roi::prefer_non_expanding(text, std::move(result));
}
}  // namespace

std::string compact_bzr_log_for_ai(std::string_view text) { return finish(text, compact_bzr_dispatch(text)); }
// Both aliases take the same path, which picks its filter from the echoed sub-command.
std::string compact_bzr_log_family_for_ai(std::string_view text) { return compact_bzr_log_for_ai(text); }
std::string compact_bzr_status_for_ai(std::string_view text) { return compact_bzr_log_for_ai(text); }
std::string compact_bzr_diff_for_ai(std::string_view text) {
  // Built once on first call and shared by later calls.
  static const BzrDiffParser DIFF;
  return finish(text, process_parser(DIFF, text));
}
std::string compact_bzr_other_for_ai(std::string_view text) {
  // Unlike the others, this skips finish: no anchor guard and no clean marker.
  return u::roi::prefer_non_expanding(text, compact_bzr_dispatch(text));
}

namespace {
std::string route(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  static const BzrResolveParser RESOLVE;
  static const BzrPullParser PULL;
  static const BzrPushParser PUSH;
  static const BzrMergeParser MERGE;
  static const BzrBranchParser BRANCH;
  std::optional<std::string_view> sub = vcs_kit::tool_subcommand("bzr", words);
  auto is = [&](std::string_view name) { return sub && *sub == name; };
  switch (family) {
    case Family::Status:
      // "resolve" goes straight to its parser without finish; other status commands go through the
      // dispatch.
      if (is("resolve")) return process_parser(RESOLVE, raw);
      return compact_bzr_status_for_ai(raw);
    case Family::Diff: return compact_bzr_diff_for_ai(raw);
    case Family::Log: {
      static const std::pair<std::string_view, const VcsParser*> ROWS[] = {
          {"pull", &PULL}, {"push", &PUSH}, {"merge", &MERGE}, {"branch", &BRANCH}};
      // The first row naming the sub-command picks the parser. Any other log command, "log" and
      // "commit" included, takes the dispatch path.
      for (auto [name, parser] : ROWS)
        if (is(name)) return process_parser(*parser, raw);
      return compact_bzr_log_family_for_ai(raw);
    }
    case Family::Other: return compact_bzr_other_for_ai(raw);
    case Family::CvsHistory:
    // These families get an empty string.
    case Family::Generic: return {};
  }
  // Reached only for a Family value outside the listed cases.
  return {};
}

}  // namespace

std::string compact_bzr(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // An entry never gives back more than it was given (the parsers of pull, push, merge and branch can).
  return u::roi::prefer_non_expanding(raw, route(raw, words, family));
}

}  // namespace mossglint::plugins::vcs_bzr_plugin
