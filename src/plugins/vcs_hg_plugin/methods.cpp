/*
 * Picks a Mercurial parser for a block of output, runs it, and weighs the result against the input
 * with prefer_non_expanding. compact_hg chooses first by the caller's family and then by the
 * echoed sub-command, using a per-family table. Texts that match no sub-command in the Log family
 * fall to compact_hg_log_family_for_ai, which tries ordered marker tests and ends at the log
 * parser. Parsers are shared constants, and each table stores their addresses.
 */
#include <array>
#include <utility>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_hg_plugin/types.h"

namespace mossglint::plugins::vcs_hg_plugin {

namespace u = core::utils;
using vcs_kit::Family;

namespace {

using vcs_kit::contains;

// Built once at namespace scope and shared by every call; the routing tables below point at these
// objects.
const HgLogParser LOG;
const HgHeadsParser HEADS;
const HgParentsParser PARENTS;
const HgIncomingParser INCOMING;
const HgOutgoingParser OUTGOING;
const HgTagParser TAG;
const HgPullParser PULL;
const HgPushParser PUSH;
const HgCloneParser CLONE;
const HgMergeParser MERGE;
const HgPhaseParser PHASE;
const HgCommitParser COMMIT;
const HgShelveParser SHELVE;
const HgBackoutParser BACKOUT;
const HgBranchesParser BRANCHES;
const HgRollbackParser ROLLBACK;
const HgBookmarksParser BOOKMARKS;
const HgStatusParser STATUS;
const HgUpdateParser UPDATE;
const HgDiffParser DIFF;

using Row = std::pair<std::string_view, const VcsParser*>;

// Function-local statics build these ten parsers on first use, and the returned reference stays
// valid afterwards. Rows are tried in order, and the first sub-command match wins.
const std::array<Row, 10>& other_rows() {
  static const HgCopyParser copy;
  static const HgMoveParser move;
  static const HgPurgeParser purge;
  static const HgPathsParser paths;
  static const HgVerifyParser verify;
  static const HgConfigParser config;
  static const HgArchiveParser archive;
  static const HgIdentifyParser identify;
  static const HgSummarizeParser summarize;
  static const HgTransplantParser transplant;
  // The declared size 10 must equal the rows listed; any extra slot would hold an empty word and a
  // null parser.
  static const std::array<Row, 10> rows = {{{"copy", &copy},
                                            {"move", &move},
                                            {"purge", &purge},
                                            {"paths", &paths},
                                            {"verify", &verify},
                                            {"config", &config},
                                            {"archive", &archive},
                                            {"identify", &identify},
                                            {"summarize", &summarize},
                                            {"transplant", &transplant}}};
  return rows;
}

// A nullptr result means no row matched, and callers use it both as a yes/no test and to choose a
// fallback.
const VcsParser* other_parser(const CommandWords& words) {
  for (const Row& r : other_rows())
    if (hg_subcommand_is(words, r.first)) return r.second;
  return nullptr;
}

// The marker tests over text already lowered.
bool tag_like(std::string_view l) { return u::contains_any(l, {"tag '"}); }
bool merge_like(std::string_view l) {
  return u::contains_any(l, {"merging with ", "auto-merging ", "merge completed"});
}
// The text is lowered first, so "(Public)" and "(Draft)" match as well.
bool phase_like(std::string_view l) { return u::contains_any(l, {" (public)", " (draft)"}); }
bool shelve_like(std::string_view l) { return u::contains_any(l, {"shelved as "}); }
bool backout_like(std::string_view l) {
  return u::contains_any(l, {"backing out changeset ", "backed out changeset "});
}
bool rollback_like(std::string_view l) { return u::contains_any(l, {"rollback completed", "rolling back to "}); }

CommandWords words_of(std::string_view text) { return core::plugin_config_loader::parse_vcs_command_words_from_text(text); }

// A parser's records as an entry's result, never more than it was given.
std::string entry(const VcsParser& parser, std::string_view text) {
  return u::roi::prefer_non_expanding(text, process_parser(parser, text));
}

}  // namespace

// Fixes the record style to Hg for every parser in this back end.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::Hg);
}

// Each one-argument test lowers the whole text again on every call.
bool is_hg_tag_like_block(std::string_view text) { return tag_like(u::to_ascii_lower(text)); }
bool is_hg_merge_like_block(std::string_view text) { return merge_like(u::to_ascii_lower(text)); }
bool is_hg_phase_like_block(std::string_view text) { return phase_like(u::to_ascii_lower(text)); }
bool is_hg_shelve_like_block(std::string_view text) { return shelve_like(u::to_ascii_lower(text)); }
bool is_hg_backout_like_block(std::string_view text) { return backout_like(u::to_ascii_lower(text)); }
bool is_hg_rollback_like_block(std::string_view text) { return rollback_like(u::to_ascii_lower(text)); }

// Blank lines are skipped, and so is a line equal to "hg bookmarks" in any case, but "hg bookmarks
// -v" is tested like any other line. A trimmed line counts when it starts with '*' or contains " @
// ". Example: "  * feature  3:abc" trims to "* feature  3:abc" and counts. On the first counting
// line the callback returns false with found set to true.
bool is_hg_bookmarks_like_block(std::string_view text) {
  bool found = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty() || u::eq_ignore_ascii_case(t, "hg bookmarks")) return true;
    found = t.starts_with('*') || contains(t, " @ ");
    return !found;
  });
  return found;
}

bool is_hg_other_like_block(std::string_view text) { return other_parser(words_of(text)) != nullptr; }

std::string compact_hg_log_for_ai(std::string_view text) { return entry(LOG, text); }
std::string compact_hg_diff_for_ai(std::string_view text) { return entry(DIFF, text); }
std::string compact_hg_status_for_ai(std::string_view text) { return entry(STATUS, text); }
std::string compact_hg_heads_for_ai(std::string_view text) { return entry(HEADS, text); }
std::string compact_hg_parents_for_ai(std::string_view text) { return entry(PARENTS, text); }
std::string compact_hg_incoming_for_ai(std::string_view text) { return entry(INCOMING, text); }
std::string compact_hg_outgoing_for_ai(std::string_view text) { return entry(OUTGOING, text); }

// When no sub-command row matches, the raw text comes back unchanged.
std::string compact_hg_other_for_ai(std::string_view text) {
  const VcsParser* parser = other_parser(words_of(text));
  return parser ? entry(*parser, text) : std::string(text);
}

std::string compact_hg_log_family_for_ai(std::string_view text) {
  // Lowered once and the command read once; the order decides where markers overlap.
  const std::string lowered = u::to_ascii_lower(text);
  const CommandWords words = words_of(text);
  // Heads is tested before parents and both use the same marker, so a text starting with
  // "changeset:" and carrying neither sub-command goes to heads, never to parents.
  if (is_hg_heads_block(lowered, words)) return compact_hg_heads_for_ai(text);
  if (is_hg_outgoing_block(lowered, words)) return compact_hg_outgoing_for_ai(text);
  if (is_hg_incoming_block(lowered, words)) return compact_hg_incoming_for_ai(text);
  if (is_hg_parents_block(lowered, words)) return compact_hg_parents_for_ai(text);
  if (merge_like(lowered)) return entry(MERGE, text);
  if (rollback_like(lowered)) return entry(ROLLBACK, text);
  if (backout_like(lowered)) return entry(BACKOUT, text);
  if (shelve_like(lowered)) return entry(SHELVE, text);
  if (phase_like(lowered)) return entry(PHASE, text);
  // Given the raw text, because the test trims each line and compares the echo without regard to
  // case.
  if (is_hg_bookmarks_like_block(text)) return entry(BOOKMARKS, text);
  if (tag_like(lowered)) return entry(TAG, text);
  // compact_hg_other_for_ai parses the words from the same text again, so it finds the same row.
  if (other_parser(words)) return compact_hg_other_for_ai(text);
  // The fallback for anything no earlier test claimed.
  return compact_hg_log_for_ai(text);
}

namespace {
// Table hits call process_parser directly rather than entry; compact_hg applies
// prefer_non_expanding once to whatever route returns.
std::string route(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  switch (family) {
    case Family::Log: {
      static const std::array<Row, 12> ROWS = {{{"clone", &CLONE},
                                                {"pull", &PULL},
                                                {"push", &PUSH},
                                                {"commit", &COMMIT},
                                                {"merge", &MERGE},
                                                {"rollback", &ROLLBACK},
                                                {"backout", &BACKOUT},
                                                {"shelve", &SHELVE},
                                                {"phase", &PHASE},
                                                {"bookmarks", &BOOKMARKS},
                                                {"tag", &TAG},
                                                {"branches", &BRANCHES}}};
      for (const Row& r : ROWS)
        if (hg_subcommand_is(words, r.first)) return process_parser(*r.second, raw);
      return compact_hg_log_family_for_ai(raw);
    }
    case Family::Diff: return compact_hg_diff_for_ai(raw);
    case Family::Other:
      // If the caller's words match no row, the words read from raw itself get one more try; with
      // no match there either, raw comes back unchanged.
      if (const VcsParser* parser = other_parser(words)) return process_parser(*parser, raw);
      return compact_hg_other_for_ai(raw);
    case Family::Status: {
      // The status family has its own table: "clone" and "update" are here, while "pull", "push",
      // "commit" and "branches" are not.
      static const std::array<Row, 9> ROWS = {{{"clone", &CLONE},
                                               {"update", &UPDATE},
                                               {"merge", &MERGE},
                                               {"rollback", &ROLLBACK},
                                               {"backout", &BACKOUT},
                                               {"shelve", &SHELVE},
                                               {"phase", &PHASE},
                                               {"bookmarks", &BOOKMARKS},
                                               {"tag", &TAG}}};
      for (const Row& r : ROWS)
        if (hg_subcommand_is(words, r.first)) return process_parser(*r.second, raw);
      return compact_hg_status_for_ai(raw);
    }
    // These families produce an empty result from this back end.
    case Family::CvsHistory:
    case Family::Generic: return std::string();
  }
  // Reached only for a family value outside the enumerators handled above.
  return std::string();
}

}  // namespace

std::string compact_hg(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  return u::roi::prefer_non_expanding(raw, route(raw, words, family));
}

}  // namespace mossglint::plugins::vcs_hg_plugin
