#include <string>

#include "core/plugin_config_loader/command_words.h"
#include "core/tree_restructure/methods.h"
#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/types.h"

namespace mossglint::plugins::vcs_git_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

// Built once on first use and shared by the status path and the name-list diff path, so both
// produce trees of the same shape.
const core::tree_restructure::TreeRestructureConfig& tree_settings() {
  static const core::tree_restructure::TreeRestructureConfig settings{
      R"(([a-zA-Z0-9_./\\-]+))", 4, 1, true, true, core::tree_restructure::TreeStyle::Unicode};
  return settings;
}

// Every line for which `keep` holds, each followed by "\n"; the input when none is kept.
template <typename F>
std::string keep_lines(std::string_view text, F&& keep) {
  // Lines come from `for_each_line_crlf`, so a CRLF input is written back with plain "\n" endings.
  std::string out;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    if (!keep(line)) return;
    out += line;
    out += '\n';
  });
  return out.empty() ? std::string(text) : out;
}

std::string trim_trailing_line_feeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One instance of each parser serves every call. The routing tables below hold their addresses, so
// these objects must live as long as the program.
const GitRmParser RM;
const GitTagParser TAG;
const GitPushParser PUSH;
const GitPullParser PULL;
const GitFetchParser FETCH;
const GitStashParser STASH;
const GitRevertParser REVERT;
const GitBranchParser BRANCH;
const GitRemoteParser REMOTE;
const GitBisectParser BISECT;
const GitRebaseParser REBASE;
const GitSubmoduleParser SUBMODULE;
const GitCherryPickParser CHERRY_PICK;
const GitResetParser RESET;
const GitMergeParser MERGE;
const GitCleanParser CLEAN;
const GitRestoreParser RESTORE;
const GitSwitchParser SWITCH;

// True only for a "git" command whose first word after "git" equals `sub`: for "git stash list",
// `sub_is(words, "stash")` holds.
bool sub_is(const vcs_kit::CommandWords& words, std::string_view sub) {
  return words && words->first == "git" && !words->second.empty() && words->second[0] == sub;
}

// Also needs the second word to equal `arg`: "git rebase -i" gives true for ("rebase", "-i") but
// false for ("rebase", "--interactive").
bool first_arg_is(const vcs_kit::CommandWords& words, std::string_view sub, std::string_view arg) {
  return sub_is(words, sub) && words->second.size() > 1 && words->second[1] == arg;
}

}  // namespace

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Git);
}

// Keeps at most one blank line in a row and drops trailing white space and the final line feeds.
std::string compact_git_help_for_ai(std::string_view text) {
  std::string out;
  bool previous_blank = false, first = true;
  u::for_each_line_crlf(text, [&](std::string_view raw) {
    std::string_view line = u::trim_end(raw);
    bool blank = line.empty();
    if (blank && previous_blank) return;
    if (!first) out += '\n';
    first = false;
    previous_blank = blank;
    // Only lines indented by three or more spaces, other than those opening with six spaces and
    // "[", are squeezed. Each run of two or more spaces becomes two, so "   -v,    --verbose"
    // becomes "  -v,  --verbose".
    if (!blank && line.starts_with("   ") && !line.starts_with("      [")) {
      for (size_t i = 0; i < line.size();) {
        if (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ') {
          while (i < line.size() && line[i] == ' ') ++i;
          out += "  ";
        } else {
          out += line[i++];
        }
      }
    } else {
      out += line;
    }
  });
  return trim_trailing_line_feeds(std::move(out));
}

std::string compact_git_grep_for_ai(std::string_view text) {
  std::string_view header = u::trim(first_non_empty_line(text));
  std::string out;
  if (!header.empty()) {
    out += header;
    out += '\n';
  }
  bool header_skipped = false, wrote = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    // Only the first repeat of the header is skipped, since the header is already written on top.
    // A later identical line is kept.
    if (!header_skipped && t == header) {
      header_skipped = true;
      return;
    }
    out += line;
    out += '\n';
    wrote = true;
  });
  // No non-empty line at all means there is nothing to rebuild, so the input returns as it was.
  if (!wrote && header.empty()) return std::string(text);
  return trim_trailing_line_feeds(std::move(out));
}

std::string compact_git_worktree_for_ai(std::string_view text) {
  // The command line always opens the result, and any echoed "git worktree list" line, in any
  // case, is dropped so it appears once.
  std::string out = "git worktree list";
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty() || u::eq_ignore_ascii_case(t, "git worktree list")) return;
    out += '\n';
    out += line;
  });
  return trim_trailing_line_feeds(std::move(out));
}

std::string compact_git_rebase_todo_for_ai(std::string_view text) {
  return keep_lines(text, [](std::string_view line) { return !u::trim(line).starts_with('#'); });
}

std::string compact_redundant_git_tag_commands_for_ai(std::string_view text) {
  return keep_lines(text, [](std::string_view line) { return !u::eq_ignore_ascii_case(u::trim(line), "git tag"); });
}

std::string compact_git_log_for_ai(std::string_view text) {
  std::string r = process_parser(GitLogParser{}, text);
  // When the log parser changed nothing, the post-filters are skipped and the input is returned
  // untrimmed.
  if (r == text) return r;
  r = compact_redundant_git_tag_commands_for_ai(compact_git_rebase_todo_for_ai(r));
  return std::string(u::trim(r));
}

std::string compact_git_diff_for_ai(std::string_view text) {
  std::string r = process_parser(GitDiffParser{}, text);
  // Only the first raw line, the echoed command, is checked for --name-only or --name-status, in
  // any case.
  std::string first = u::to_ascii_lower(u::trim(text.substr(0, text.find('\n'))));
  if (first.find("--name-only") != std::string::npos || first.find("--name-status") != std::string::npos)
    return core::tree_restructure::restructure_as_tree(r, tree_settings());
  return r;
}

std::string compact_git_status_for_ai(std::string_view text) {
  return core::tree_restructure::restructure_as_tree(process_parser(GitStatusParser{}, text), tree_settings());
}

std::string compact_git_show_for_ai(std::string_view text) { return process_parser(GitShowParser{}, text); }
std::string compact_git_checkout_for_ai(std::string_view text) { return process_parser(GitCheckoutParser{}, text); }
std::string compact_git_blame_for_ai(std::string_view text) { return process_parser(GitBlameParser{}, text); }

std::string route_git_other(std::string_view text, const vcs_kit::CommandWords& words) {
  std::string_view line = u::trim(first_non_empty_line(text));
  std::string lower = u::to_ascii_lower(line);
  // Help is recognised from the echoed first line before the words are looked at, so a bare "git"
  // with no words still reaches the help compactor.
  if (lower == "git" || lower == "git -h" || lower == "git --help" || lower.starts_with("git help"))
    return compact_git_help_for_ai(text);
  if (!words || words->first != "git" || words->second.empty()) return std::string(text);
  const std::string& sub = words->second[0];
  if (sub == "-h" || sub == "--help") return compact_git_help_for_ai(text);
  if (sub == "grep") return compact_git_grep_for_ai(text);
  if (sub == "worktree") return compact_git_worktree_for_ai(text);
  // A null parser marks blame, which has its own compactor. Every other row runs its parser
  // through `process_parser`.
  static const std::pair<std::string_view, const VcsParser*> WRAPPERS[] = {
      {"rm", &RM},         {"tag", &TAG},         {"push", &PUSH},           {"pull", &PULL},
      {"blame", nullptr},  {"stash", &STASH},     {"fetch", &FETCH},         {"revert", &REVERT},
      {"branch", &BRANCH}, {"remote", &REMOTE},   {"bisect", &BISECT},       {"rebase", &REBASE},
      {"submodule", &SUBMODULE}, {"cherry-pick", &CHERRY_PICK}};
  for (auto [name, parser] : WRAPPERS)
    if (sub == name) return parser ? process_parser(*parser, text) : compact_git_blame_for_ai(text);
  return std::string(text);
}

std::string compact_git_other_for_ai(std::string_view text) {
  const std::string_view line = u::trim(first_non_empty_line(text));
  vcs_kit::CommandWords words = core::plugin_config_loader::parse_vcs_command_words_from_line(line);
  // The echoed form is tried only when the configured word parser finds nothing.
  if (!words) words = vcs_kit::echoed_command_words(line);
  return route_git_other(text, words);
}

std::string compact_git(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  switch (family) {
    case Family::Status:
      // Checkout from the "repo" and "gerrit" tools goes to the git checkout compactor as well.
      if (sub_is(words, "checkout") || (words && (words->first == "repo" || words->first == "gerrit") &&
                                        !words->second.empty() && words->second[0] == "checkout"))
        return compact_git_checkout_for_ai(raw);
      if (sub_is(words, "restore")) return process_parser(RESTORE, raw);
      if (sub_is(words, "switch")) return process_parser(SWITCH, raw);
      if (sub_is(words, "clean")) return process_parser(CLEAN, raw);
      return compact_git_status_for_ai(raw);
    case Family::Diff: return compact_git_diff_for_ai(raw);
    case Family::Log: {
      // Show output is told by its content and compacted before the family's dispatch.
      static const std::pair<std::string_view, const VcsParser*> ROWS[] = {
          {"revert", &REVERT}, {"reset", &RESET},   {"bisect", &BISECT},    {"merge", &MERGE},
          {"pull", &PULL},     {"push", &PUSH},     {"submodule", &SUBMODULE}, {"cherry-pick", &CHERRY_PICK}};
      for (auto [name, parser] : ROWS)
        if (sub_is(words, name)) return process_parser(*parser, raw);
      // Stash output is handled here only for "stash list". Other stash commands fall through to
      // the log compactor.
      if (first_arg_is(words, "stash", "list")) return process_parser(STASH, raw);
      if (sub_is(words, "rebase") && !first_arg_is(words, "rebase", "-i") &&
          !first_arg_is(words, "rebase", "--interactive"))
        return process_parser(REBASE, raw);
      return compact_git_log_for_ai(raw);
    }
    case Family::Other:
      if (sub_is(words, "blame")) return compact_git_blame_for_ai(raw);
      return route_git_other(raw, words);
    case Family::CvsHistory:
    // These families have no git handling here and give an empty string.
    case Family::Generic: return std::string();
  }
  return std::string();
}

}  // namespace mossglint::plugins::vcs_git_plugin
