/*
 * Tests the one-line acknowledgement rewriter compact_common_vcs_ack_line and the text pass
 * compact_vcs_text_with_paths that applies it. Rows of input and expected line, grouped by tool
 * family, run through expect_rewrites. They pin down the guard that leaves echoed commands alone,
 * the rule that the first matching rule decides even when its result is not shorter, and the cases
 * where a rule declines so later rules can try. Other tests check that very long lines never grow,
 * that the text pass leaves diff hunk bodies alone and turns CRLF into LF, and that a line
 * carrying an error signal is never emptied.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "plugins/vcs_plugin/ack_rules.h"
#include "plugins/vcs_plugin/compact_text.h"
#include "test_engines.h"

namespace vp = mossglint::plugins::vcs_plugin;

namespace {

// One input line and the exact line the rewriter must return for it.
struct Case {
  std::string in, out;
};

// Walks the half-open range [begin, end), and each failure message shows the input that broke.
void expect_rewrites(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(vp::compact_common_vcs_ack_line(c->in), c->out) << c->in;
}

// Deduces N from the array, so callers pass the whole table and cannot miscount its rows.
template <size_t N>
void expect_rewrites(const Case (&cases)[N]) {
  expect_rewrites(cases, cases + N);
}

}  // namespace

// The second argument wins only when it is strictly shorter. On a tie the first is kept, and an
// empty second beats any non-empty first.
TEST(VcsCompactAck, PreferShorterLine) {
  EXPECT_EQ(vp::prefer_shorter_line("abcd", "abc"), "abc");
  EXPECT_EQ(vp::prefer_shorter_line("abc", "xyz"), "abc");  // equal length keeps the line
  EXPECT_EQ(vp::prefer_shorter_line("ab", "abc"), "ab");
  EXPECT_EQ(vp::prefer_shorter_line("a", ""), "");
}

// The chain as a whole: the echoed-command guard, first match decides, unmatched lines untouched.
TEST(VcsCompactAck, GuardAndChain) {
  // The rows follow the chain: echoed-command guard, first match, then fall-through. "  key:
  // value" and " - item" show that indentation and bullets alone are left as they are when no rule
  // matches, while "  Sending x" loses its indentation.
  const Case cases[] = {
      {"", ""},
      {"nothing to see here", "nothing to see here"},
      {"  key: value", "  key: value"},
      {" - item", " - item"},
      // An echoed command stays as written, even where a rule would shorten it.
      {"git push origin main", "git push origin main"},
      {"/usr/bin/git config a = b", "/usr/bin/git config a = b"},
      {"git grep foo", "git grep foo"},
      {"p4 move a b", "p4 move a b"},
      {"svn propset svn:keywords \"Id\" a.c", "svn propset svn:keywords \"Id\" a.c"},
      {"\xEF\xBB\xBFhg pull = x", "\xEF\xBB\xBFhg pull = x"},
      // A second word ending in ":" is a message of the tool, not a command.
      {"cvs checkout: Updating src", "updating src"},
      {"cvs checkout: cannot find module", "checkout: cannot find module"},
      // A first word glued to ":" names no tool.
      {"git: 'foo' is not a git command", "git: 'foo' is not a git command"},
      {"hg: a = b", "hg: a=b"},
      // An unclosed quote makes it no command: the tool's own rules apply.
      {"git grep \"TODO src", "git g \"TODO src"},
      {"git grep 'x' 'y", "git g 'x' 'y"},
      // A rule that matches ends the chain even when its result is not shorter.
      {"Total 3 files", "Total 3 files"},
      {"Total a = b", "Total a = b"},
      {"Resolved: a.c", "Resolved: a.c"},
      // Order: the key-value rule comes before the Mercurial "added"/"pushed" lines.
      {"added a = b", "added a=b"},
      {"pushed x = y", "pushed x=y"},
      // A rule that does not apply lets the later ones try.
      {"  Sending x", "Sending x"},
      {"copying files", "copying files"},
      {"Tag v1.0 created", "Tag v1.0 created"},
  };
  expect_rewrites(cases);
}

TEST(VcsCompactAck, HostingClientsFieldsReflogAndMarks) {
  // Hosting-client commands have their long options mapped to short ones, and a repeated option is
  // mapped each time it appears. Field lines lower their key and drop the blank after the colon.
  // "Public:" maps true or false to y or n only when the value is exactly that, so a trailing
  // blank leaves the line alone. Reflog checkout entries shrink only when both branches are
  // present, and reset entries stay. A marked line with an unknown action stays, as does the same
  // text without its marker.
  const Case cases[] = {
      {"darcs amend -m 'fix", "amend -m 'fix"},
      {"Amending patch for: fix typo", "amend: fix typo"},
      {"Old message: a", "old: a"},
      {"New message: b", "new: b"},
      {"Modified files: a.c b.c", "M a.c b.c"},
      {"gh pr create --title x --body y", "gh pr create -t x -b y"},
      {"gh issue create --title bug --body text --body more", "gh issue create -t bug -b text -b more"},
      {"glab mr create --title t --description d --target-branch main", "glab mr create -t t -d d -b main"},
      {"glab issue create --title t --description d", "glab issue create -t t -d d"},
      {"bitbucket pr create --title t --description d", "bitbucket pr create -t t -d d"},
      {"az repos create --name r --project p --source-control git", "az repos create -n r -p p -s git"},
      {"az repos delete --id 1 --project p --yes", "az repos del --id 1 -p p -y"},
      {"issue #12 opened", "i#12 opened"},
      {"Labels: bug, ui", "labels:bug, ui"},
      {"Labels: ", "labels:"},
      {"Assignees: bob", "asg:bob"},
      {"Author: bob", "au:bob"},
      {"State: open", "st:open"},
      {"Description: x", "desc:x"},
      {"Files: 3", "files:3"},
      {"Public: true", "public:y"},
      {"Public: false", "public:n"},
      {"Public: true ", "Public: true "},
      {"Created: 2024-01-02", "created:2024-01-02"},
      {"URL: https://h/x", "url https://h/x"},
      {"Source: main", "src main"},
      {"HEAD@{2}: checkout: moving from main to dev", "HEAD@{2}: co main->dev"},
      {"HEAD@{1}: commit (merge): Merge branch 'feat' into main", "HEAD@{1}: merge feat->main"},
      {"HEAD@{0}: commit: fix", "HEAD@{0}: c fix"},
      {"HEAD@{4}: checkout: moving from main", "HEAD@{4}: checkout: moving from main"},
      {"HEAD@{3}: reset: moving to HEAD~1", "HEAD@{3}: reset: moving to HEAD~1"},
      {"\xE2\x9C\x93 Created pull request #12", "pr+ #12"},
      {"Created pull request #12", "Created pull request #12"},
      {"- Labeled as bug", "label bug"},
      {"* Merged pull request #3", "merged #3"},
      {"\xE2\x9C\x93 Deleted branch feat", "del-branch feat"},
      {"! Created issue #4", "issue+ #4"},
      {"\xE2\x9C\x93 Created merge request !5", "mr+ !5"},
      {"\xE2\x9C\x93 Repository created: org/r", "repo+ org/r"},
      {"\xE2\x9C\x93 Repository deleted: org/r", "repo- org/r"},
      {"\xE2\x9C\x93 Created PR #7", "pr+ #7"},
      {"\xE2\x9C\x93 Something else", "\xE2\x9C\x93 Something else"},
      {"repo status", "repo st"},
  };
  expect_rewrites(cases);
}

TEST(VcsCompactAck, ChangeListPerforceAndCvs) {
  // Project lines map (clean) to "c" and (dirty) to "d", and any other state leaves the line.
  // "resolved using" needs the quoted strategy. A command with an unclosed quote loses only its
  // tool word, and "cvs tag: Tagging `" with an empty path stays as written.
  const Case cases[] = {
      {" - Modified: a.c", "M a.c"},
      {" - Added: b.c", "A b.c"},
      {"project src/app/ branch main (clean)", "p src/app@main c"},
      {"project lib branch dev (x) (dirty))", "p lib@dev (x) d"},
      {"project src/app/ branch main (modified)", "project src/app/ branch main (modified)"},
      // A dated description line loses its seconds; any other word count is left alone.
      {"1 2024/01/02 10:30:45 bob 'fix the bug'", "1 2024/01/02 10:30 bob 'fix the bug'"},
      {"1 2024/01/02 10:30:45 bob 'fix'''", "1 2024/01/02 10:30 bob 'fix'"},
      {"1 2024/01/02 10:30:45 by bob 'fix'", "1 2024/01/02 10:30:45 by bob 'fix'"},
      {"Sync completed.", "sync done"},
      {"//depot/a.c#2 - updated", "U //depot/a.c#2"},
      {"//depot/b.c#1 - added", "A //depot/b.c#1"},
      {"a.c - resolved using 'theirs'", "resolved(theirs) a.c"},
      {"a.c - resolved using theirs", "a.c - resolved using theirs"},
      {"a.c - reverted", "R a.c"},
      {"//depot/a.c#3 - opened for edit", "E //depot/a.c#3"},
      {"//depot/a.c#1 - added for add", "A //depot/a.c#1"},
      {"//depot/c.c#4 - deleted for delete", "D //depot/c.c#4"},
      {"a.c - skipped (locked)", "skip(locked) a.c"},
      {"p4 branches -e 'x", "branches -e 'x"},
      {"p4 move a 'b", "mv a 'b"},
      {"p4 integrate a 'b", "integrate a 'b"},
      {"p4 filelog 'a", "filelog 'a"},
      {"//depot/new.c#1 - moved from //depot/old.c#2", "mv //depot/old.c#2 -> //depot/new.c#1"},
      {"p4 tag -l v1 'x", "tag -l v1 'x"},
      {"Tag v1.0 marked on 12 files", "tag v1.0 on 12 files"},
      {"p4 passwd 'x", "passwd 'x"},
      {"Password updated.", "passwd updated"},
      {"cvs checkout -r 'x mod", "checkout -r 'x mod"},
      {"cvs tag 'v1 a.c", "tag 'v1 a.c"},
      {"cvs tag: Tagging `src/a.c'", "tagging src/a.c"},
      {"cvs tag: Tagging `", "cvs tag: Tagging `"},
      {"cvs edit 'a.c", "edit 'a.c"},
      {"cvs edit: `a.c' is already marked as being edited by bob", "a.c edited by bob"},
      {"cvs unedit 'a.c", "unedit 'a.c"},
      {"You have no outstanding edits to a.c", "no edits: a.c"},
      {"cvs history -c 'x", "history -c 'x"},
      // A history record loses its blank runs, never its time of day.
      {"M 2024-01-02 10:30 +0000 bob 1.4 a.c src == <remote>", "M 2024-01-02 10:30 +0000 bob 1.4 a.c src == <remote>"},
      {"M  2024-01-02\t10:30  +0000  bob", "M 2024-01-02 10:30 +0000 bob"},
      {"M 2024-01-02 10:30 +0000", "M 2024-01-02 10:30 +0000"},
      {"Checking in a.c;", "checkin a.c;"},
  };
  expect_rewrites(cases);
}

TEST(VcsCompactAck, BazaarFossilMercurialAndGenericShapes) {
  // "Committed revision ." gives "r", so the number is copied as found, even when empty. The
  // two-part files-updated line shrinks but the three-part one stays. A Push line shortens both
  // counts, a Pull line only its commits. draft, public and inactive become one letter, while
  // secret stays. In "a = b = c" only the first "=" loses its blanks, and a deleted property line
  // is left alone.
  const Case cases[] = {
      {"initial version", "init"},
      {"bzr merge: nothing to do.", "merge: nothing to do."},
      {"Merging from: lp:proj", "from: lp:proj"},
      {"All changes applied successfully.", "merged ok"},
      {"bzr branch 'lp:x", "branch 'lp:x"},
      {"Branched 12 revisions.", "branched 12 revs"},
      {"bzr revert 'a", "revert 'a"},
      {" reverted a.c", "R a.c"},
      {"bzr commit -m 'x", "commit -m 'x"},
      {"Committing to: /src/proj/", "to: /src/proj/"},
      {"modified a.c", "M a.c"},
      {"Committed revision 42.", "r42"},
      {"Committed revision .", "r"},
      {"Pulled 3 revisions.", "pulled 3 revs"},
      {"Total 5 revisions in branch", "total 5 revs"},
      {"bzr missing 'x", "missing 'x"},
      {"Stash changes:", "stash:"},
      {"These commits are missing from trunk", "missing from trunk"},
      {"Undo successful: 3 files", "undo: 3 files"},
      {"fossil merge 'x", "merge 'x"},
      {"Pulling from https://h/x...", "pull https://h/x"},
      {"Merging differences between repository URLs", "repo-merge"},
      {"Merging r10 through r12 into '.':", "merge r10..r12 into '.':"},
      {"Merging feature", "merge feature"},
      {"3 files updated, 2 files merged", "3 updated,2 merged"},
      {"3 files updated, 0 files merged, 0 files removed", "3 files updated, 0 files merged, 0 files removed"},
      {"fossil sync: done", "sync: done"},
      {"Sync with https://h/x.", "sync https://h/x"},
      {"Pull: 3 commits, 1 file", "Pull: 3c,1 file"},
      {"Push: 3 commits, 1 file", "Push: 3c,1f"},
      {"Push: 2 commits, 4 files", "Push: 2c,4f"},
      {"... #3 change 123 edit on 2024/01/02 by bob@ws (text) 'fix'", "#3 ch123 edit on 2024/01/02 bob@ws (text) 'fix'"},
      {"... #3 edit", "... #3 edit"},
      {"Done.", "done"},
      {"hg transplant 'abc", "transplant 'abc"},
      {"timeout = 30", "timeout=30"},
      {"a = b = c", "a=b = c"},
      {"removed: a.c", "rm a.c"},
      {"copying a.c to b.c", "cp a.c -> b.c"},
      {"moving a to b", "mv a -> b"},
      {"archive created: x.tgz", "archive: x.tgz"},
      {"verified 12 changesets", "verified 12 csets"},
      {"checking changesets", "check changesets"},
      {"crosschecking files in changesets and manifests", "crosscheck files in changesets and manifests"},
      {"abc123 (draft)", "abc123 d"},
      {"feat (inactive)", "feat i"},
      {"abc123 (public)", "abc123 p"},
      {"abc123 (secret)", "abc123 (secret)"},
      {"Components: 3 revisions, 2 files", "Components:3 revs,2 files"},
      {"transplanting abc123", "xplant abc123"},
      {"transplanted 3 revisions", "transplanted 3 revs"},
      {"svn propset svn:keywords \"Id\" 'a.c", "propset svn:keywords Id 'a.c"},
      {"property 'svn:eol-style' set on 'a.c'", "prop svn:eol-style set a.c"},
      {"property 'svn:eol-style' deleted", "property 'svn:eol-style' deleted"},
      {"cloning from https://h/x", "clone: https://h/x"},
      {"requesting all changes", "requesting changes"},
      {"adding changesets", "adding csets"},
      {"destination directory: repo", "dest: repo"},
      {"pulling from https://h/x", "pull: https://h/x"},
      {"no changes found", "no changes"},
      {"searching for changes", "searching changes"},
      {"added 3 changesets with 5 changes to 2 files", "added 3 changesets with 5 changes to 2 files"},
      {"pushing to https://h/x", "push: https://h/x"},
      {"updating to changeset 5", "update: 5"},
      {"working directory now at abc", "wd: abc"},
      {"committing files:", "commit files:"},
      {"committed changeset 3:abc", "committed: 3:abc"},
      {"merging with 4:def", "merge 4:def"},
      {"rollback completed", "rollback done"},
      {"backing out changeset 2", "backout: 2"},
      {"Merge completed", "merge"},
      {"backed out changeset 2", "backed-out: 2"},
      {"shelved as default", "shelved:default"},
  };
  expect_rewrites(cases);
}

TEST(VcsCompactAck, SubversionGitAndLocks) {
  // A tag name is trimmed and blank runs after it collapse, but an empty name leaves the line.
  // "This reverts commit" is emptied at the start or after a tab, while a four-space indent is
  // only trimmed. An unquoted "Reverted a.c" stays, and so does a branch switch whose quote is
  // unclosed.
  const Case cases[] = {
      {"tag 'v1' release", "tag:v1 release"},
      {"tag ' v1 '  first cut ", "tag:v1 first cut"},
      {"tag 'v1'", "tag:v1"},
      {"tag ''", "tag ''"},
      {"Export complete.", "export done"},
      {"Cleanup completed.", "cleanup done"},
      // The update's target is no acknowledgement: an emptied line would split the notices.
      {"Updating '.':", "Updating '.':"},
      {"Updating \".\":", "Updating \".\":"},
      {"Switched to new URL: x", "switched"},
      {"Relocated 'http://a' to new URL 'http://b'.", "relocated: http://a"},
      {"-- Non-conflicting: a.c", "ok: a.c"},
      {"Importing into repo", "import: repo"},
      {"Importing a.c", "I a.c"},
      {"Sending        src/main.c", "M src/main.c"},
      {"Adding         b.c", "A b.c"},
      {"Deleting       c.c  ", "D c.c"},
      {"Transmitting file data ...", ""},
      {"Merge made by the 'ort' strategy.", "merge: ort"},
      {"Auto-merging src/a.c", "auto:src/a.c"},
      {"* main @ abc123", "*main@abc123"},
      {"  indented note", "indented note"},
      // A conflict and a failed merge keep their words.
      {"CONFLICT (content): Merge conflict in a.c", "CONFLICT (content): Merge conflict in a.c"},
      {"Automatic merge failed; fix conflicts and then commit the result.",
       "Automatic merge failed; fix conflicts and then commit the result."},
      {"Switched to branch 'dev'", "branch: dev"},
      {"Switched to branch \"dev\"", "branch: dev"},
      {"Switched to branch 'dev' in /tmp/wt", "branch: dev @ /tmp/wt"},
      {"Switched to branch '", "Switched to branch '"},
      {"Switched to a new branch 'feat'", "new-branch: feat"},
      {"Previous HEAD position was abc123 msg", "prev-head: abc123 msg"},
      {"git bisect bad 'x", "bisect bad 'x"},
      {"git bisect good 'x", "bisect good 'x"},
      {"Bisecting: 3 revisions left to test after this (roughly 2 steps)", "bisecting: 3 revs left (~2 steps)"},
      {"Current branch main is up to date.", "up-to-date: main"},
      {"Your branch is up to date with 'origin/main'.", "up-to-date: origin/main"},
      {"Reverting commit abc123:", "revert: abc123"},
      {"This reverts commit abc123.", ""},
      {"\tThis reverts commit abc123.", ""},
      {"    This reverts commit abc123.", "This reverts commit abc123."},
      {"which was originally committed on main", ""},
      {"Automatic revert of commit abc123 completed successfully.", "revert ok: abc123"},
      {"Changes made:", ""},
      {"Commit 'abc123' reset to HEAD.", "reset: abc123 -> HEAD"},
      {"Restored path: a.c", "restored: a.c"},
      {"Discarded changes in a.c", "discarded: a.c"},
      {"Updated to revision 42.", "rev: 42"},
      {"Updated 3 files.", "files: +3"},
      // Not "R", Subversion's letter for a replaced item.
      {"Reverted 'a.c'", "reverted: a.c"},
      {"Reverted a.c", "Reverted a.c"},
      {"Submodule path 'lib': checked out 'abc123'", "submodule: lib @ abc123"},
      {"Submodule 'lib' (https://h/lib.git)", "submodule: lib <https://h/lib.git>"},
      // Not shorter: the line stays.
      {"Submodule 'lib' (https://h/lib.git) registered for path 'lib'",
       "Submodule 'lib' (https://h/lib.git) registered for path 'lib'"},
      {"Resolved conflict at a.c", "resolved: a.c"},
      {"'a.txt' unlocked.", "unlock a.txt"},
      {"'a.txt' locked by user 'bob'.", "lock a.txt by bob"},
      {"'a.txt' is locked.", "'a.txt' is locked."},
  };
  expect_rewrites(cases);
}

// Every test is a prefix, suffix or first-occurrence search: a long line costs one pass per rule.
TEST(VcsCompactAck, LongLinesStayLinear) {
  // pad is 1 << 20 = 1048576 x's, and spaced repeats " ab" 1 << 18 = 262144 times, making 786432
  // characters. Each line below opens like some rule's input and then runs long, so that rule
  // scans all of it.
  const std::string pad(1 << 20, 'x');
  const std::string spaced = [] {
    std::string s;
    for (int i = 0; i < (1 << 18); ++i) s += " ab";
    return s;
  }();
  const std::string lines[] = {pad,
                               "tag '" + pad,
                               "* " + pad + " @",
                               "M 2024-01-02 10:30" + spaced,
                               "1 2024/01/02 10:30:45 bob '" + pad,
                               spaced + " (draft)",
                               "Push: " + spaced,
                               "gh pr create" + spaced};
  // Asserts only that no rewrite is longer than its input. A rule that grows slower than linearly
  // with line length would show up as a slow run, not as a failure.
  for (const std::string& line : lines) EXPECT_LE(vp::compact_common_vcs_ack_line(line).size(), line.size());
}

namespace {

// The engines are built once in a function-local static and reused by every call. Path
// dictionaryizing is off, so expected outputs show paths exactly as written.
std::string text_pass(std::string_view text) {
  static test_engines::Engines engines;
  vp::VcsPluginSettings settings;
  settings.dictionaryize_paths = false;
  return vp::compact_vcs_text_with_paths(settings, text, engines.dictionary, false);
}

}  // namespace

// The line pass rewrites acknowledgement lines by default, outside diff hunk bodies only.
TEST(VcsCompactAck, TextPassUsesTheRules) {
  // "+ a = b" on its own is rewritten, but after a diff header it counts as a hunk body and stays.
  // The trailing newline is dropped, and CRLF endings come out as LF. An emptied "Transmitting"
  // line disappears in one row, while "Changes made:" leaves a blank line in another.
  const Case cases[] = {
      {"+ a = b\n", "+ a=b"},
      {"diff --git a/x b/x\n+ a = b\n", "diff --git a/x b/x\n+ a = b"},
      {"Sending        a.c\nTransmitting file data .\nCommitted revision 42.\n", "M a.c\nr42"},
      {"Updating '.':\nU a.c\nUpdated to revision 7.\n", "Updating '.':\nU a.c\nrev: 7"},
      // An emptied line is a blank line, subject to blank collapsing.
      {"x\nChanges made:\ny\n", "x\n\ny"},
      {"git push origin main\nTo https://h/r.git\n", "git push origin main\nTo https://h/r.git"},
      {"Switched to branch 'dev'\r\nYour branch is up to date with 'origin/dev'.\r\n",
       "branch: dev\nup-to-date: origin/dev"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_pass(c.in), c.out) << c.in;
}

// Before: "Transmitting file data .svn: E155011: Commit failed (details follow):" was emptied by its rule and
// then dropped by the pass. A rule that would empty a line carrying an error signal leaves the line.
TEST(VcsCompactAck, ErrorLinesAreNeverEmptied) {
  // A line with an error or warning signal (an svn error code, "warning:", "fatal:") is kept
  // whole, leading blanks included. The same acknowledgements without such a signal are still
  // emptied.
  const Case rules[] = {
      {"Transmitting file data .svn: E155011: Commit failed (details follow):",
       "Transmitting file data .svn: E155011: Commit failed (details follow):"},
      {"Transmitting file data .svn: E195022: Commit failed (details follow):",
       "Transmitting file data .svn: E195022: Commit failed (details follow):"},
      {"Transmitting file data ...svn: warning: W200000: x", "Transmitting file data ...svn: warning: W200000: x"},
      {"  This reverts commit abc1234 (fatal: bad tree).", "  This reverts commit abc1234 (fatal: bad tree)."},
      // Acknowledgements without a failure are still emptied.
      {"Transmitting file data .done", ""},
      {"This reverts commit abc1234.", ""},
  };
  expect_rewrites(rules);
  // Through the pass, the failed commit keeps its transmit line and both error lines, while the
  // successful commit still collapses to "M a.c" and "r42".
  const Case pass[] = {
      {"Sending        a.c\nTransmitting file data .svn: E155011: Commit failed (details follow):\n"
       "svn: E155011: File '/wc/a.c' is out of date\n",
       "M a.c\nTransmitting file data .svn: E155011: Commit failed (details follow):\n"
       "svn: E155011: File '/wc/a.c' is out of date"},
      {"Sending        a.c\nTransmitting file data .\nCommitted revision 42.\n", "M a.c\nr42"},
  };
  for (const Case& c : pass) EXPECT_EQ(text_pass(c.in), c.out) << c.in;
}
