/*
 * Compacts svn output for one command family. route_svn picks a parser by the echoed sub-command,
 * and process_parser renders its records in Svn style. The wrappers put the echoed first line back
 * in front (anchor_guard_join) and fall back to the input whenever the result would be longer
 * (no_longer). Commit output is rewritten line by line instead of parsed, and blame passes through
 * unchanged.
 */
#include <string>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_svn_plugin/types.h"

namespace mossglint::plugins::vcs_svn_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

// One shared, immutable instance of each parser. The routing tables and wrappers use them by
// reference or pointer.
const SvnLogParser LOG;
const SvnInfoParser INFO;
const SvnDiffParser DIFF;
const SvnListParser LIST;
const SvnPropParser PROP;
const SvnLockParser LOCK;
const SvnUnlockParser UNLOCK;
const SvnRevertParser REVERT;
const SvnResolveParser RESOLVE;
const SvnCleanupParser CLEANUP;
const SvnExportParser EXPORT;
const SvnStatusParser STATUS;
const SvnUpdateParser UPDATE;
const SvnSwitchParser SWITCH;
const SvnRelocateParser RELOCATE;
const SvnMergeParser MERGE;

// The result, or the input when the result has more bytes.
std::string no_longer(std::string_view text, std::string result) {
  // A 10-byte input and a 12-byte result give the input back. On a tie the result is kept.
  return result.size() > text.size() ? std::string(text) : std::move(result);
}

std::string guarded(std::string_view text, const VcsParser& parser) {
  // Passes the text as both the raw input and the body to anchor_guard, with the parser run on the
  // body, then caps the length.
  return no_longer(
      text, anchor_guard(text, text, [&](std::string_view body) { return process_parser(parser, body); }));
}

std::string route_other(std::string_view text, const CommandWords& words) {
  // The order settles overlaps between the content tests: a digit-led line of five words passes
  // both the blame and the list test, and blame is asked first. Its text then comes back
  // unchanged.
  if (is_svn_blame_block(text, words)) return compact_svn_blame_for_ai(text);
  if (is_svn_list_block(text, words)) return compact_svn_list_for_ai(text);
  if (is_svn_prop_block(text, words)) return compact_svn_prop_for_ai(text);
  if (is_svn_info_block(text, words)) return compact_svn_info_for_ai(text);
  return std::string(text);
}

}  // namespace

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Svn);
}

// An empty anchor or empty result returns the result as is. With "svn log" as the first line and
// "r1 ..." as the result, the output is "svn log\nr1 ...".
std::string anchor_guard_join(std::string_view raw, std::string result) {
  std::string_view anchor = vcs_kit::first_line_trimmed(raw);
  if (result.empty() || anchor.empty() || std::string_view(result).starts_with(anchor)) return result;
  std::string out(anchor);
  out += '\n';
  out += u::trim_start(result);
  return out;
}

std::string rewrite_svn_commit_lines(std::string_view text) {
  std::string out;
  auto keep = [&](std::string_view a, std::string_view b) {
    if (!out.empty()) out += '\n';
    out += a;
    out += b;
  };
  bool failed = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    // Only a bare "svn commit", in any case, is dropped as the echoed command; an echoed line with
    // arguments is kept by the tests below.
    if (t.empty() || u::eq_ignore_ascii_case(t, "svn commit")) return;
    // Failures first: a refused commit must not read as a finished one, and what follows the failure (a
    // hook's own message) says why.
    if (failed || vcs_kit::is_svn_diagnostic(t) || u::contains_ignore_ascii_case(t, "conflict")) {
      // Only a diagnostic line switches failed on; from then on every line is kept whole. A
      // "conflict" line is kept but does not switch it.
      failed = failed || vcs_kit::is_svn_diagnostic(t);
      keep(t, {});
      return;
    }
    // Lines under eight bytes are dropped, and so is any line that is neither a file action nor
    // the revision line.
    if (t.size() < 8) return;
    if (t.starts_with("Sending ")) return keep("M ", u::trim(t.substr(8)));
    if (t.starts_with("Adding ")) return keep("A ", u::trim(t.substr(7)));
    if (t.starts_with("Deleting ")) return keep("D ", u::trim(t.substr(9)));
    constexpr std::string_view committed = "Committed revision ";
    // "Committed revision 42." gives "r42". The trailing "." is required, and an empty number
    // gives nothing.
    if (t.starts_with(committed) && t.size() > committed.size() && t.ends_with('.')) {
      std::string_view rev = u::trim(t.substr(committed.size(), t.size() - committed.size() - 1));
      if (!rev.empty()) keep("r", rev);
    }
  });
  // When no line was kept, the input comes back as it was.
  return out.empty() ? std::string(text) : out;
}

// Every entry gives back no more than it was given.
std::string compact_svn_log_for_ai(std::string_view text) {
  // The log parser's output gets the echoed line back in front, then the length cap.
  return no_longer(text, anchor_guard_join(text, process_parser(LOG, text)));
}
std::string compact_svn_diff_for_ai(std::string_view text) { return guarded(text, DIFF); }
std::string compact_svn_info_for_ai(std::string_view text) { return guarded(text, INFO); }
std::string compact_svn_list_for_ai(std::string_view text) { return guarded(text, LIST); }
std::string compact_svn_prop_for_ai(std::string_view text) { return guarded(text, PROP); }
std::string compact_svn_commit_for_ai(std::string_view text) {
  return no_longer(text, anchor_guard_join(text, rewrite_svn_commit_lines(text)));
}
// The compact line pass shortens each annotation and keeps the file's text after it; nothing is summed up here.
std::string compact_svn_blame_for_ai(std::string_view text) { return std::string(text); }

std::string compact_svn_other_for_ai(std::string_view text) {
  // Reads the command words itself, from the first non-empty line only, then routes by content as
  // route_other does.
  return route_other(text, core::plugin_config_loader::parse_vcs_command_words_from_line(
                               u::trim(core::utils::first_non_empty_line(text))));
}

std::string compact_svn(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // Empty results from route_svn are shorter than any input, so CvsHistory and Generic come back
  // empty here too.
  return no_longer(raw, route_svn(raw, words, family));
}

std::string route_svn(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // Sub-commands are compared exactly as written: "ST" or an abbreviation other than those listed
  // falls to the family's default parser.
  std::optional<std::string_view> sub = svn_subcommand(words);
  auto is = [&](std::string_view name) { return sub && *sub == name; };
  switch (family) {
    case Family::Status: {
      static const std::pair<std::string_view, const VcsParser*> ROWS[] = {
          {"update", &UPDATE}, {"switch", &SWITCH},   {"relocate", &RELOCATE}, {"lock", &LOCK},
          {"unlock", &UNLOCK}, {"revert", &REVERT},   {"cleanup", &CLEANUP},   {"resolve", &RESOLVE},
          {"export", &EXPORT}};
      // The first matching row wins. A status family with no listed sub-command, or none at all,
      // uses the plain status parser.
      for (auto [name, parser] : ROWS)
        if (is(name)) return process_parser(*parser, raw);
      return process_parser(STATUS, raw);
    }
    case Family::Diff: return compact_svn_diff_for_ai(raw);
    case Family::Log:
      if (is("commit")) return compact_svn_commit_for_ai(raw);
      if (is("switch")) return process_parser(SWITCH, raw);
      if (is("relocate")) return process_parser(RELOCATE, raw);
      if (is("merge")) return process_parser(MERGE, raw);
      return compact_svn_log_for_ai(raw);
    case Family::Other:
      if (is("blame")) return compact_svn_blame_for_ai(raw);
      if (is("list")) return compact_svn_list_for_ai(raw);
      if (is("propget") || is("proplist")) return compact_svn_prop_for_ai(raw);
      if (is("info")) return compact_svn_info_for_ai(raw);
      return route_other(raw, words);
    case Family::CvsHistory:
    // These two families are not compacted here and yield an empty string.
    case Family::Generic: return std::string();
  }
  // Reached only for a family value outside the listed cases.
  return std::string();
}

}  // namespace mossglint::plugins::vcs_svn_plugin
