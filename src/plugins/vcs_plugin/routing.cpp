/*
 * Sorts one command's output into a family and maps each tool to its compact back end.
 * choose_family first names the tool through classify_tool, then lets an explicit intent decide by
 * itself; without one it asks the per-tool tests in the fixed order status, diff, log, other, and
 * only then falls back to the thread's profile. Each test is a switch over VcsTool that hands the
 * text, the lowered text or the command's words to that tool's detectors. compact_mode_name and
 * compact_back_end are plain lookups with no state.
 */
#include "plugins/vcs_plugin/routing.h"

#include <array>

#include "plugins/vcs_bzr_plugin/detect.h"
#include "plugins/vcs_bzr_plugin/types.h"
#include "plugins/vcs_cvs_plugin/detect.h"
#include "plugins/vcs_cvs_plugin/types.h"
#include "plugins/vcs_darcs_plugin/detect.h"
#include "plugins/vcs_darcs_plugin/types.h"
#include "plugins/vcs_fossil_plugin/detect.h"
#include "plugins/vcs_fossil_plugin/types.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_hg_plugin/detect.h"
#include "plugins/vcs_hg_plugin/types.h"
#include "plugins/vcs_p4_plugin/detect.h"
#include "plugins/vcs_p4_plugin/types.h"
#include "plugins/vcs_plugin/detectors.h"
#include "plugins/vcs_plugin/score.h"
#include "plugins/vcs_svn_plugin/detect.h"
#include "plugins/vcs_svn_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace svn = vcs_svn_plugin;
namespace hg = vcs_hg_plugin;
namespace p4 = vcs_p4_plugin;

// True when the echoed command is `tool` followed by any of `subs`, scanned in order. An empty
// array gives false.
template <size_t N>
bool command_is_any(const VcsText& in, std::string_view tool, const std::array<std::string_view, N>& subs) {
  for (std::string_view s : subs)
    if (in.command_is(tool, s)) return true;
  return false;
}

// "shortlog" sums history up as "log" lists it.
constexpr std::array<std::string_view, 14> GIT_LOG_COMMANDS = {
    "rebase", "pull", "push",  "fetch", "submodule", "bisect", "tag", "cherry-pick",
    "revert", "reset", "merge", "stash", "log",      "shortlog"};
constexpr std::array<std::string_view, 2> GIT_OTHER_COMMANDS = {"worktree", "grep"};
constexpr std::array<std::string_view, 5> HG_LOG_COMMANDS = {"clone", "pull", "push", "commit", "branches"};
constexpr std::array<std::string_view, 3> P4_DIFF_COMMANDS = {"diff", "describe", "diff2"};

// For git, "git clean" counts as status before any block test. "git rebase" and "git bisect" are
// refused here and so reach log_test, where GIT_LOG_COMMANDS lists both.
bool status_test(const VcsText& in, VcsTool tool) {
  // The command's words are parsed only for the tools whose tests read them.
  auto w = [&in]() -> const CommandWords& { return in.words(); };
  switch (tool) {
    case VcsTool::Git:
      if (in.command_is("git", "clean")) return true;
      if (in.command_is("git", "rebase") || in.command_is("git", "bisect")) return false;
      return is_git_status_block(in) || is_git_status_fragment(in);
    case VcsTool::Svn: return svn::is_svn_status_block(in.text(), w());
    case VcsTool::Hg: return hg::is_hg_status_block(in.lowered(), w());
    case VcsTool::P4:
      if (in.command_is("p4", "sync")) return true;
      // p4's diff, describe and diff2 are kept out of status even when their lines pass the
      // opened-block test, so their output reaches diff_test.
      return !command_is_any(in, "p4", P4_DIFF_COMMANDS) && p4::is_p4_opened_block(in.text(), w());
    case VcsTool::Cvs: return vcs_cvs_plugin::is_cvs_status_block(w());
    case VcsTool::Bzr: return vcs_bzr_plugin::is_bzr_status_block(w());
    case VcsTool::Fossil: return vcs_fossil_plugin::is_fossil_status_block(w());
    case VcsTool::Darcs: return vcs_darcs_plugin::is_darcs_status_block(w());
  }
  return false;
}

bool diff_test(const VcsText& in, VcsTool tool, bool show) {
  switch (tool) {
    // A git show block is never a diff here. In log_test, `show` alone makes it a log.
    case VcsTool::Git: return is_git_diff_block(in) && !show;
    case VcsTool::Svn: return is_svn_diff_block(in);
    case VcsTool::Hg: return is_hg_diff_block(in);
    case VcsTool::P4: return is_p4_describe_block(in);
    case VcsTool::Cvs: return is_cvs_diff_block(in);
    case VcsTool::Bzr: return is_bzr_diff_block(in);
    case VcsTool::Fossil: return is_fossil_diff_block(in);
    case VcsTool::Darcs: return is_darcs_diff_block(in);
  }
  return false;
}

// The definite log tests, then the weak one.
bool log_test(const VcsText& in, VcsTool tool, bool show) {
  // The command's words are parsed only for the tools whose tests read them.
  auto w = [&in]() -> const CommandWords& { return in.words(); };
  switch (tool) {
    // `show` is only ever true for git, because choose_family sets it only when the tool is Git.
    case VcsTool::Git: return command_is_any(in, "git", GIT_LOG_COMMANDS) || is_git_log_block(in) || show;
    case VcsTool::Svn: return svn::is_svn_log_block(in.text(), w());
    case VcsTool::Hg:
      return command_is_any(in, "hg", HG_LOG_COMMANDS) || hg::is_hg_log_block(in.lowered(), w()) ||
             hg::is_hg_heads_block(in.lowered(), w()) || hg::is_hg_outgoing_block(in.lowered(), w()) ||
             hg::is_hg_incoming_block(in.lowered(), w()) || hg::is_hg_parents_block(in.lowered(), w());
    case VcsTool::P4: return p4::is_p4_changes_block(in.text(), w()) || p4::is_p4_labels_block(in.text(), w());
    case VcsTool::Cvs: return vcs_cvs_plugin::is_cvs_log_block(w());
    case VcsTool::Bzr: return vcs_bzr_plugin::is_bzr_log_block(w());
    case VcsTool::Fossil: return vcs_fossil_plugin::is_fossil_log_block(w());
    case VcsTool::Darcs: return vcs_darcs_plugin::is_darcs_log_block(w());
  }
  return false;
}

// The definite other tests, then the weak one.
bool other_test(const VcsText& in, VcsTool tool) {
  // The command's words are parsed only for the tools whose tests read them.
  auto w = [&in]() -> const CommandWords& { return in.words(); };
  switch (tool) {
    case VcsTool::Git: return command_is_any(in, "git", GIT_OTHER_COMMANDS) || in.command_is("git", "blame");
    case VcsTool::Svn:
      return svn::is_svn_blame_block(in.text(), w()) || svn::is_svn_list_block(in.text(), w()) ||
             svn::is_svn_prop_block(in.text(), w()) || svn::is_svn_info_block(in.text(), w());
    case VcsTool::P4:
      return p4::is_p4_fstat_block(in.text(), w()) || p4::p4_subcommand_is(w(), "where") ||
             p4::is_p4_info_block(in.text(), w()) || p4::p4_subcommand_is(w(), "dirs");
    // Hg, CVS, Bazaar, Fossil and Darcs have no other-family test. They reach Other only through
    // an explicit intent or profile 4.
    default: return false;
  }
}

}  // namespace

std::string_view compact_mode_name(Family family) {
  switch (family) {
    case Family::Status: return "ai-compact";
    case Family::Diff: return "ai-compact-diff";
    case Family::Log: return "ai-compact-log";
    case Family::Other: return "ai-compact-other";
    case Family::CvsHistory: return "ai-compact-log-cvs-history";
    case Family::Generic: return "ai-compact-generic";
  }
  // Reached only for a Family value outside the six cases. It falls back to the generic mode name.
  return "ai-compact-generic";
}

FamilyChoice choose_family(const VcsText& in, const ToolLists& signatures, const ToolLists& whitelists,
                           uint8_t profile) {
  FamilyChoice choice;
  choice.tool = classify_tool(in, signatures, whitelists);
  const std::optional<VcsTool> t = choice.tool;
  const CommandIntent intent = in.explicit_intent();
  auto decide = [&](Family f) {
    choice.family = f;
    return choice;
  };

  // An echoed "cvs history" wins over every other step, including an explicit intent.
  if (t == VcsTool::Cvs && in.command_is("cvs", "history")) return decide(Family::CvsHistory);

  const bool s = t && status_test(in, *t);
  // With git under profile 3, a name-only or status-looking block does not count as status. For
  // example, an explicit Status intent on such a block yields Generic, and with no intent the
  // status test is skipped.
  const bool w = (t == VcsTool::Git && profile == 3) ? !is_git_name_only_or_status_block(in.text()) : true;

  if (intent == CommandIntent::Status) return decide(w ? Family::Status : Family::Generic);
  const bool unspecified = intent == CommandIntent::Unspecified;
  // `s` is computed even under an explicit intent but is only read here. With no tool it stays
  // false, without running any test.
  if (unspecified && w && s) return decide(Family::Status);

  const bool show = t == VcsTool::Git && is_git_show_block(in);
  const bool d = t && diff_test(in, *t, show);
  // An explicit Diff intent gives Diff even when no tool was named. It is checked after the status
  // step, so a `w`-passing status intent has already returned.
  if (intent == CommandIntent::Diff) return decide(Family::Diff);
  if (unspecified && d) return decide(Family::Diff);

  // With no tool, no log or other test can run. An explicit Log or Other intent is still honoured,
  // and the profile is never consulted, so a no-intent output goes Generic.
  if (!t) {
    if (intent == CommandIntent::Log) return decide(Family::Log);
    if (intent == CommandIntent::Other) return decide(Family::Other);
    return decide(Family::Generic);
  }

  if (intent == CommandIntent::Log) return decide(Family::Log);
  if (unspecified && log_test(in, *t, show)) return decide(Family::Log);
  if (intent == CommandIntent::Other) return decide(Family::Other);
  if (unspecified && other_test(in, *t)) return decide(Family::Other);

  // The profile leans only where the output's own lines (and its echoed command) say nothing: a diff, a log or
  // a status block is read as that whatever the profile.
  if (unspecified) {
    if (profile == 1) return decide(Family::Status);
    if (profile == 3) return decide(Family::Diff);  // a git show block took the log test above
    // A ref listing is no history: no log record holds its refs.
    if (profile == 2) return decide(t == VcsTool::Git && is_git_ref_listing(in) ? Family::Other : Family::Log);
    if (profile == 4) return decide(Family::Other);
  }
  // Also reached with no intent when the profile is 0 or above 4.
  return decide(Family::Generic);
}

CompactBackEnd compact_back_end(VcsTool tool) {
  switch (tool) {
    // Each entry is the tool library's compact function. Its address is returned as the
    // CompactBackEnd callable.
    case VcsTool::Git: return &vcs_git_plugin::compact_git;
    case VcsTool::Svn: return &vcs_svn_plugin::compact_svn;
    case VcsTool::Cvs: return &vcs_cvs_plugin::compact_cvs;
    case VcsTool::Fossil: return &vcs_fossil_plugin::compact_fossil;
    case VcsTool::Bzr: return &vcs_bzr_plugin::compact_bzr;
    case VcsTool::Darcs: return &vcs_darcs_plugin::compact_darcs;
    case VcsTool::P4: return &vcs_p4_plugin::compact_p4;
    case VcsTool::Hg: return &vcs_hg_plugin::compact_hg;
    // nullptr for any value outside the eight listed tools.
    default: return nullptr;
  }
}

}  // namespace mossglint::plugins::vcs_plugin
