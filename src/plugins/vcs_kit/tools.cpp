/*
 * Holds one static table with a row per tool, each row giving the tool's sub-command whitelist and
 * its signature phrases. lists_of projects one column of that table into a map keyed by tool. Each
 * public accessor builds its map on its first call, in a function-local static, and hands out the
 * same shared pointer every time after that. as_str and from_key convert between tools and their
 * names.
 */
#include "plugins/vcs_kit/tools.h"

#include "core/utils/text.h"

namespace mossglint::plugins::vcs_kit {
namespace {

using Words = std::vector<std::string_view>;

// One row per tool, with views of string literals; lists_of copies them into owned strings.
struct ToolRow {
  VcsTool tool;
  Words whitelist;
  Words signatures;
};

// Built on first call and returned by reference, so every caller reads the same table.
const std::array<ToolRow, 8>& TOOL_TABLE() {
  static const std::array<ToolRow, 8> table = {{
      {VcsTool::Git,
       {"status", "diff", "log", "show", "branch", "checkout", "switch", "merge", "rebase", "reset", "stash", "fetch",
        "pull", "push", "remote", "tag", "cherry-pick", "revert", "blame", "bisect", "restore", "clean", "submodule"},
       {"on branch", "not a git repository", "diff --git"}},
      {VcsTool::Svn,
       {"status", "diff", "log", "info", "add", "delete", "move", "copy", "commit", "update", "checkout", "revert",
        "merge", "switch", "resolve", "cleanup", "blame", "propget", "proplist", "list", "cat", "mkdir", "export",
        "import", "lock", "unlock", "relocate", "propset"},
       {"svn:", "checked out revision", "subversion"}},
      {VcsTool::Hg,
       {"status",   "diff",     "log",      "summary",  "add",       "remove",   "rename",    "commit",  "update",
        "branch",   "pull",     "push",     "annotate", "graft",     "rebase",   "shelve",    "unshelve", "revert",
        "cat",      "heads",    "outgoing", "incoming", "backout",   "uncommit", "forget",    "parents", "tip",
        "tags",     "clone",    "branches", "merge",    "rollback",  "phase",    "bookmarks", "copy",    "move",
        "purge",    "archive",  "verify",   "identify", "paths",     "config",   "summarize", "transplant"},
       {"mercurial", "changeset:", "abort: no repository found"}},
      {VcsTool::P4,
       {"opened", "changes", "describe", "diff",  "submit",  "sync",     "edit",   "add",      "delete",
        "revert", "integrate", "resolve", "reconcile", "shelve", "unshelve", "files", "client", "fstat",
        "print",  "where",   "info",     "have",  "label",   "labels",   "dirs",   "users",    "move",
        "copy",   "branches", "tag",     "passwd", "protect", "triggers", "depot", "diff2"},
       {"perforce", "client error:", "... //"}},
      {VcsTool::Cvs,
       {"status", "diff", "log", "add", "remove", "commit", "update", "checkout", "tag", "annotate", "edit", "unedit",
        "release", "history"},
       {"cvs [", "cvs checkout", "cvs update"}},
      {VcsTool::Bzr,
       {"status", "diff", "log", "add", "remove", "commit", "update", "branch", "pull", "push", "merge", "resolve",
        "missing", "revert"},
       {"bzr:", "bazaar", "no working tree"}},
      {VcsTool::Fossil,
       {"status", "diff", "timeline", "changes", "add", "rm", "commit", "update", "sync", "checkout", "merge",
        "stash", "undo", "tag"},
       {"fossil", "project-name:", "checkout:"}},
      {VcsTool::Darcs,
       {"whatsnew", "status", "diff", "log", "changes", "record", "pull", "push", "rebase", "add", "remove", "revert",
        "tag", "amend", "amend-record", "obliterate"},
       {"darcs", "no repository present", "whatsnew"}},
  }};
  return table;
}

// `member` picks the column, &ToolRow::whitelist or &ToolRow::signatures. `out[row.tool]` creates
// the entry first, so each of the eight tools gets a key even when its list is empty.
ToolLists lists_of(Words ToolRow::*member) {
  ToolLists out;
  for (const ToolRow& row : TOOL_TABLE()) {
    std::vector<std::string>& list = out[row.tool];
    for (std::string_view w : row.*member) list.emplace_back(w);
  }
  return out;
}

}  // namespace

std::string_view as_str(VcsTool tool) {
  switch (tool) {
    case VcsTool::Git: return "git";
    case VcsTool::Svn: return "svn";
    case VcsTool::Hg: return "hg";
    case VcsTool::P4: return "p4";
    case VcsTool::Cvs: return "cvs";
    case VcsTool::Bzr: return "bzr";
    case VcsTool::Fossil: return "fossil";
    case VcsTool::Darcs: return "darcs";
  }
  // Reached only for a value that matches no enumerator, such as a code cast from NO_TOOL_CODE.
  return "";
}

std::optional<VcsTool> from_key(std::string_view key) {
  std::string_view trimmed = core::utils::trim(key);
  // The longest key, "subversion", is 10 bytes, so the length cap only skips comparisons that
  // could never match. Example: " Mercurial " trims to "Mercurial", which matches "mercurial"
  // ignoring ASCII case and gives Hg.
  if (trimmed.empty() || trimmed.size() > 10) return std::nullopt;
  for (const ToolKey& k : TOOL_KEYS)
    if (core::utils::eq_ignore_ascii_case(trimmed, k.key)) return k.tool;
  return std::nullopt;
}

const std::shared_ptr<const ToolLists>& default_command_whitelists() {
  // Initialised once, on first call; callers that copy the pointer share this one map rather than
  // a copy of it.
  static const std::shared_ptr<const ToolLists> lists = std::make_shared<const ToolLists>(lists_of(&ToolRow::whitelist));
  return lists;
}

const std::shared_ptr<const ToolLists>& default_signatures() {
  static const std::shared_ptr<const ToolLists> lists =
      std::make_shared<const ToolLists>(lists_of(&ToolRow::signatures));
  return lists;
}

}  // namespace mossglint::plugins::vcs_kit
