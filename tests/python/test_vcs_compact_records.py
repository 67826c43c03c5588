"""Real git, svn, hg, bzr, cvs, darcs and fossil runs (the echoed command line on top) through compress inside
vcs_compact_mode with the profile that matches the command: the records keep what the output means. The
engine cuts its input at blank lines; a block that names no tool stays as written."""

import json
import unittest

import mossglint
from fixture_files import read


def fixture(name):
    return read("vcs_" + name.split("_", 1)[0], name)


def tokens_text(result):
    """The text a reader sees: Text tokens and the lines carried as written in Marker tokens."""
    tokens = json.loads(result)["tokens"]
    return "".join(t["Text"] if "Text" in t else t["Marker"]["value"] for t in tokens
                   if "Text" in t or "Marker" in t)


# Refused pushes and pulls, merges and rebases stopped on conflicts, as git writes them in German, French and
# Chinese, and a pre-receive hook's reason (English, Japanese, German).
FAILURES = [f"git_{what}_{lang}.txt" for what in ("push_non_ff", "pull_conflict", "merge_conflict", "rebase_conflict")
            for lang in ("de", "fr", "zh_CN")] + [
    "git_push_non_ff_ja.txt", "git_push_hook_declined.txt", "git_push_hook_declined_ja.txt",
    "git_push_hook_declined_de.txt", "git_push_hook_percent.txt"]
ADVICE = ("hint:", "Hinweis:", "astuce:", "提示：")


def said_lines(text):
    """Below the echoed command, each line as the terminal shows it (a redrawn line's last frame), trimmed; git's
    advice aside."""
    lines = (line.split("\r")[-1].strip() for line in text.split("\n")[1:])
    return [line for line in lines if line and not line.startswith(ADVICE)]


def compact(name, profile):
    text = fixture(name)
    with mossglint.vcs_compact_mode(profile):
        out = mossglint.compress(text)
    return text, tokens_text(out)


class CompactRecordsTest(unittest.TestCase):
    def check(self, cases):
        """Each row: a fixture, its profiles (blank-separated) and the exact text of the result's tokens."""
        for name, profiles, want in cases:
            for profile in profiles.split():
                with self.subTest(name=name, profile=profile):
                    text, tokens = compact(name, profile)
                    self.assertEqual(tokens, want)
                    self.assertLessEqual(len(tokens), len(text))

    def test_status_letters_keep_their_columns(self):
        # Staged "M" and unstaged ".M" (git), a property change ".M" and a lock token ".....K" (Subversion), an
        # updated property ".U", a file gone from disk ".D" and an execute bit "..*" (Bazaar).
        self.check([
            ("git_status_short_columns.txt", "status",
             'git status --short\n'
             'M README.md\n'
             'AM docs/guide.md\n'
             'RM "docs/release notes.txt" -> docs/notes.txt\n'
             '.M src/main.c\n'
             '? notes.txt\n'),
            ("svn_status_props.txt", "status",
             'svn status\n'
             '.M .\n'
             '.M README.md\n'
             '? notes.txt\n'
             '.....K src/main.c\n'),
            ("svn_status_columns.txt", "status",
             'svn status\n'
             '.M .\n'
             'MM README.md\n'
             'M docs/release notes.txt\n'
             '? notes.txt\n'
             '.....K src/main.c\n'),
            ("svn_update_props.txt", "status",
             'svn update --accept postpone\n'
             'C README.md\n'
             'U    docs/release notes.txt\n'
             '.U .\n'
             'Updated to revision 4.\n'
             'Summary of conflicts:\n'
             'Text conflicts: 1\n'),
            ("bzr_status_short_columns.txt", "other",
             'bzr status -S\n'
             '-D  README.md\n'
             '?   README.md\n'
             '+N  docs/new.c\n'
             '.D docs/release notes.txt\n'
             '?   notes.txt\n'
             '..* src/main.c\n'),
        ])

    def test_a_status_beside_a_diff_keeps_its_columns(self):
        # Real "svn status && svn diff": the status lines keep their columns as "svn status" alone gives them
        # (" M" a property change, "MM" both), under every profile that reads the block.
        for profile in ("auto", "status", "diff", "other"):
            with self.subTest(profile=profile):
                text, tokens = compact("svn_status_and_diff_props.txt", profile)
                lines = tokens.splitlines()
                for line in (".M .", "MM example.c", ".M linenoise.h", "? notes.txt", "A util.h"):
                    self.assertIn(line, lines)
                self.assertNotIn("M linenoise.h", lines)
                self.assertLessEqual(len(tokens), len(text))

    def test_annotate_keeps_the_files_text(self):
        # Only the annotation is compacted (git blame's parser: a repeated commit and author as "^"); the file's
        # text after it, its indentation and " = " included, and the time zone stay.
        self.check([
            ("git_blame_indented.txt", "other",
             'git blame src/main.c\n'
             '^abc7efb @Alice Dev 20261213 20:18 +0000 1 #include <stdio.h>\n'
             '^ 2 <BLANK>\n'
             '^ 3 static int verbose = 0;\n'
             '^ 4 <BLANK>\n'
             '^ 5 int main(void) {\n'
             '8d3b2e6c @Alice Dev 20261213 13:20 -0700 6     int count = 3;\n'
             '^abc7efb @Alice Dev 20261213 20:18 +0000 7     if (verbose) {\n'
             '^ 8         printf("count=%d\\n", count);\n'
             '^ 9     }\n'
             '^ 10     return 0;\n'
             '^ 11 }\n'),
            ("svn_blame_indented.txt", "other",
             'svn blame src/main.c\n'
             '2 alice #include <stdio.h>\n'
             '2 alice \n'
             '2 alice static int verbose = 0;\n'
             '2 alice \n'
             '2 alice int main(void) {\n'
             '3 bob     int count = 3;\n'
             '2 alice     if (verbose) {\n'
             '2 alice         printf("count=%d\\n", count);\n'
             '2 alice     }\n'
             '2 alice     return 0;\n'
             '2 alice }\n'),
            ("svn_blame_verbose.txt", "other",
             'svn blame -v src/main.c\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026) #include <stdio.h>\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026) \n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026) static int verbose = 0;\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026) \n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026) int main(void) {\n'
             '3 bob 20261213 21:34 +0000 (Sun, 13 Dec 2026)     int count = 3;\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026)     if (verbose) {\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026)         printf("count=%d\\n", count);\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026)     }\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026)     return 0;\n'
             '2 alice 20261213 21:34 +0000 (Sun, 13 Dec 2026) }\n'),
            ("hg_annotate_user.txt", "other",
             'hg annotate -u -n src/main.c\n'
             'alice 0: #include <stdio.h>\n'
             'alice 0: \n'
             'alice 0: static int verbose = 0;\n'
             'alice 0: \n'
             'alice 0: int main(void) {\n'
             'bob 1:     int count = 3;\n'
             'alice 0:     if (verbose) {\n'
             'alice 0:         printf("count=%d\\n", count);\n'
             'alice 0:     }\n'
             'alice 0:     return 0;\n'
             'alice 0: }\n'),
            ("bzr_annotate.txt", "other",
             'bzr annotate src/main.c\n'
             '1 alice@e | #include <stdio.h>\n'
             '| \n'
             '| static int verbose = 0;\n'
             '| \n'
             '| int main(void) {\n'
             '2 bob@exa |     int count = 3;\n'
             '1 alice@e |     if (verbose) {\n'
             '|         printf("count=%d\\n", count);\n'
             '|     }\n'
             '|     return 0;\n'
             '| }\n'),
            ("fossil_blame.txt", "other",
             'fossil blame src/main.c\n'
             '5729fd844b 2026-12-13 alice: #include <stdio.h>\n'
             '5729fd844b 2026-12-13 alice: \n'
             '5729fd844b 2026-12-13 alice: static int verbose = 0;\n'
             '5729fd844b 2026-12-13 alice: \n'
             '5729fd844b 2026-12-13 alice: int main(void) {\n'
             '1e826550be 2026-12-13 bob:     int count = 3;\n'
             '5729fd844b 2026-12-13 alice:     if (verbose) {\n'
             '5729fd844b 2026-12-13 alice:         printf("count=%d\\n", count);\n'
             '5729fd844b 2026-12-13 alice:     }\n'
             '5729fd844b 2026-12-13 alice:     return 0;\n'
             '5729fd844b 2026-12-13 alice: }\n'),
            ("fossil_annotate.txt", "other",
             'fossil annotate src/main.c\n'
             '5729fd844b 2026-12-13 1: #include <stdio.h>\n'
             '5729fd844b 2026-12-13 2: \n'
             '5729fd844b 2026-12-13 3: static int verbose = 0;\n'
             '5729fd844b 2026-12-13 4: \n'
             '5729fd844b 2026-12-13 5: int main(void) {\n'
             '1e826550be 2026-12-13 6:     int count = 3;\n'
             '5729fd844b 2026-12-13 7:     if (verbose) {\n'
             '5729fd844b 2026-12-13 8:         printf("count=%d\\n", count);\n'
             '5729fd844b 2026-12-13 9:     }\n'
             '5729fd844b 2026-12-13 10:     return 0;\n'
             '5729fd844b 2026-12-13 11: }\n'),
        ])

    def test_log_messages_and_times(self):
        # A message block after a blank line stays as written (indentation, both "fatal:" lines); a time keeps
        # its zone.
        self.check([
            ("git_log_zones.txt", "auto log other",
             'git log\n'
             '8d3b2e6c60 @alice 20261213 13:20 -0700\n'
             '\n'
             '    Count three\n'
             '    \n'
             '    fatal: not a git repository\n'
             '    fatal: not a git repository\n'
             '        indented line of the message\n'
             '\n'
             'commit abc7efb38cef6607e6563beb9e8ae5ad3b033fee\n'
             'Author: Alice Dev <alice@example.org>\n'
             'Date:   Sun Dec 13 20:18:37 2026 +0000\n'
             '\n'
             '    Initial import\n'),
            ("hg_log_zones.txt", "log",
             'hg log\n'
             'CH:1:9ea12cf83557 tag:tip OW:@bob DT:20261213 13:20 -0700 CM:Count three\n'
             '\n'
             'changeset:   0:ec8362416db7\n'
             'user:        Alice Dev <alice@example.org>\n'
             'date:        Sun Dec 13 20:18:37 2026 +0000\n'
             'summary:     Initial import\n'
             '\n'),
            ("hg_log_verbose.txt", "log",
             'hg log -v -r 1\n'
             'CH:1:9ea12cf83557 tag:tip OW:@bob DT:20261213 13:20 -0700\n'
             'files:       src/main.c\n'
             'description:\n'
             'Count three\n'
             '\n'
             'fatal: not a repository\n'
             'fatal: not a repository\n'
             '    indented line\n'
             '\n'
             '\n'),
            ("svn_log_zone.txt", "log",
             'svn log -l 2\n'
             'r4 | bob | 20261213 21:34 +0000\n'
             '\n'
             'Trunk usage\n'
             '------------------------------------------------------------------------\n'
             'r3 | bob | 2026-12-13 21:34:23 +0000 (Sun, 13 Dec 2026) | 1 line\n'
             '\n'
             'Count three\n'
             '------------------------------------------------------------------------\n'),
            ("svn_info_zone.txt", "other",
             'svn info README.md\n'
             '[Path] README.md\n'
             '[WCRoot] /tmp/vcsrec/svn-a\n'
             'RelURL: ^/trunk/README.md | Repo: file:///tmp/vcsrec/svn-repo\n'
             'Rev: 4 | Author: bob | LastRev: 4 | Date: 20261213 21:34 +0000\n'
             'Name: README.md | Text Last Updated: 20261213 21:42 +0000 (Sun, 13 Dec 2026) | Checksum: e1b1598201445adfda5050487e2d2b11cceb82b3\n'
             '\n'),
        ])

    def test_lines_keep_their_sense(self):
        # The upstream and how far apart it is; a conflict's words; a revert is no replaced item ("R"); the
        # update's target; a CVS history record's time of day.
        self.check([
            ("git_status_diverged.txt", "status",
             'git status\n'
             'BR:main...origin/main [ahead 1, behind 1]\n'
             '\n'
             'nothing to commit, working tree clean\n'),
            ("git_status_behind.txt", "status",
             'git status\n'
             'BR:old...origin/main [behind 1]\n'
             '\n'
             'nothing to commit, working tree clean\n'),
            # Short forms whose record is no shorter than the line ("BR:" for "## "): the run as written.
            ("git_status_ahead_sb.txt", "status",
             'git status -sb\n'
             '## main...origin/main [ahead 1]\n'),
            ("git_status_conflict_sb.txt", "status",
             'git status -sb\n'
             '## main...origin/main [ahead 2, behind 2]\n'
             'UU README.md\n'
             'DU "docs/release notes.txt"\n'),
            ("git_status_porcelain_v2.txt", "status",
             'git status --porcelain=v2 --branch\n'
             'CH:8d3b2e6c60\n'
             'BR:main...origin/main [ahead 1]\n'
             '1 M. N... 100644 100644 100644 017e987f736e9a9e9103de6318631f671db8db59 3da15e12bb92c70dba269965d1241b927631082c README.md\n'
             '1 AM N... 000000 100644 100644 0000000000000000000000000000000000000000 7e2b6439aebf0bb975796f691b3b227d0af43bb5 docs/guide.md\n'
             '2 RM N... 100644 100644 100644 aa93d5bc06369541d7d1a7a6ad0a3975d17fb571 aa93d5bc06369541d7d1a7a6ad0a3975d17fb571 R100 docs/notes.txt\tdocs/release notes.txt\n'
             '1 .M N... 100644 100644 100644 9fa9d841b95bab2de4f9b751425646605c400c39 9fa9d841b95bab2de4f9b751425646605c400c39 src/main.c\n'
             '? notes.txt\n'),
            # The merge's own parser under every profile: the auto-merge note stays beside the conflicts.
            ("git_merge_modify_delete.txt", "log other",
             'git merge origin/main\n'
             'auto:README.md\n'
             '!CONFLICT:(content): Merge conflict in README.md\n'
             '!CONFLICT:(modify/delete): docs/release notes.txt deleted in HEAD and modified in origin/main.  Version origin/main of docs/release notes.txt left in tree.\n'
             'Automatic merge failed; fix conflicts and then commit the result.\n'),
            ("svn_revert.txt", "other",
             "svn revert README.md 'docs/release notes.txt'\n"
             'reverted: README.md\n'
             'reverted: docs/release notes.txt\n'),
            ("svn_update_props.txt", "other",
             'svn update --accept postpone\n'
             "Updating '.':\n"
             'C    README.md\n'
             'U    docs/release notes.txt\n'
             '.U .\n'
             'rev: 4\n'
             'Summary of conflicts:\n'
             '  Text conflicts: 1\n'),
            ("cvs_history.txt", "log",
             'cvs history -e -a\n'
             'M 20261213 21:35 +0000 root 1.2 main.c proj/src == /tmp/vcsrec/cvs-a\n'),
        ])

    def test_every_profile_keeps_each_annotated_line(self):
        # Whatever family a profile chooses, every line of the file comes out as written, after its annotation.
        content = ["#include <stdio.h>", "static int verbose = 0;", "int main(void) {", "    int count = 3;",
                   "    if (verbose) {", '        printf("count=%d\\n", count);', "    }", "    return 0;", "}"]
        for name in ("git_blame_indented.txt", "svn_blame_indented.txt", "svn_blame_verbose.txt",
                     "hg_annotate_user.txt", "bzr_annotate.txt", "cvs_annotate.txt", "darcs_annotate.txt",
                     "fossil_blame.txt", "fossil_annotate.txt"):
            for profile in ("auto", "status", "log", "diff", "other"):
                with self.subTest(name=name, profile=profile):
                    text, tokens = compact(name, profile)
                    lines = tokens.split("\n")
                    for line in content:
                        self.assertTrue(any(l.endswith(line) or l.endswith(line + " ") for l in lines), line)
                    self.assertLessEqual(len(tokens), len(text))


    def test_entries_keep_what_the_record_does_not_hold(self):
        # A one-line commit keeps its stat line beside it and a format's second line (the subject) as written;
        # a Subversion revision keeps its changed paths (a copy's source, "Merged via:"); a Fossil status names
        # the checked-out version, its tags and comment before the parent.
        self.check([
            ("git_log_shortstat_oneline.txt", "log",
             'git log --shortstat --oneline\n'
             '4281359 Verbose by default\n'
             '2 files, 2 ins, 1 del\n'
             '8323087 Empty marker\n'
             'c058d80 Return verbose\n'
             '2 files, 2 ins, 1 del\n'
             'd54af61 Initial import\n'
             '1 file, 6 ins\n'),
            ("git_log_format_subject.txt", "log",
             "git log --format='%H %an <%ae> %ad%n    %s'\n"
             '4281359a7a Alice Dev <alice@example.org> Mon Dec 14 03:53:45 2026 +0000\n'
             '    Verbose by default\n'
             '832308751c Bob Ops <bob@example.org> Mon Dec 14 03:53:44 2026 +0000\n'
             '    Empty marker\n'
             'c058d80b0d Alice Dev <alice@example.org> Mon Dec 14 03:53:44 2026 +0000\n'
             '    Return verbose\n'
             'd54af61e37 Alice Dev <alice@example.org> Mon Dec 14 03:53:43 2026 +0000\n'
             '    Initial import\n'),
            ("svn_log_v_copy.txt", "log",
             'svn log -v -l 2\n'
             'r8 | alice | 20261214 04:02 +0000\n'
             'M /trunk\n'
             'A /trunk/NOTES (from /branches/b/NOTES:7)\n'
             '\n'
             'Merge branch b\n'
             '------------------------------------------------------------------------\n'
             'r6 | alice | 2026-12-14 04:02:17 +0000 (Mon, 14 Dec 2026) | 1 line\n'
             'Changed paths:\n'
             '   A /trunk/src/new.c (from /trunk/src/old.c:5)\n'
             '   D /trunk/src/old.c\n'
             '\n'
             'Rename old.c to new.c\n'
             '------------------------------------------------------------------------\n'),
            ("svn_log_g_v.txt", "log",
             'svn log -g -v -l 1\n'
             'r8 | alice | 20261214 04:02 +0000\n'
             'M /trunk\n'
             'A /trunk/NOTES (from /branches/b/NOTES:7)\n'
             '\n'
             'Merge branch b\n'
             '------------------------------------------------------------------------\n'
             'r7 | bob | 2026-12-14 04:02:23 +0000 (Mon, 14 Dec 2026) | 1 line\n'
             'Changed paths:\n'
             '   A /branches/b/NOTES\n'
             'Merged via: r8\n'
             '\n'
             'Add branch notes\n'
             '------------------------------------------------------------------------\n'
             'r5 | alice | 2026-12-14 04:02:16 +0000 (Mon, 14 Dec 2026) | 1 line\n'
             'Changed paths:\n'
             '   A /branches/b (from /trunk:4)\n'
             'Merged via: r8\n'
             '\n'
             'Branch b\n'
             '------------------------------------------------------------------------\n'),
            ("fossil_status_checkout.txt", "status",
             'fossil status\n'
             'config-db:    /root/.config/fossil.db\n'
             'checkout:     6b832d533b9c5d9fc37f22f61523e3bf8eb21a0f 20261214 04:02 UTC\n'
             'parent:       4abf9f4608258bce5a2c0eef0e217b458a54f030 20261214 04:02 UTC\n'
             'tags:         trunk\n'
             'comment:      Second change (user: alice)\n'
             'ST:A README.md\n'
             'ST:M src/main.c\n'),
        ])

    def test_status_column_outside_ascii_leaves_its_line(self):
        # A real short status (UTF-8 paths) with lines whose columns hold letters git never writes: those lines
        # come back as written, the others as records.
        text = fixture("git_status_short_utf8.txt")
        records = 'git status -s\nA docs/Äpfel.md\nUU src/main.c\n? café.c\n'
        for extra in (" é src/a.c\n", "Ä  docs/x.md\n", "é  src/a.c\n", "Mé src/a.c\n", " € src/b.c\n"):
            with self.subTest(line=extra):
                with mossglint.vcs_compact_mode("status"):
                    out = mossglint.compress(text + extra)
                self.assertEqual(tokens_text(out), records + extra)

    def test_letters_outside_ascii_in_every_column(self):
        # Each compact writer, a letter of two, three and four bytes in each status and annotate column, under
        # every profile: nothing raises (no character is cut) and the result is never larger. Under the
        # writer's own profile the letter stays, a status line comes back as written and an annotate line keeps
        # the file's text.
        def columns(count, at, letter, rest=" src/a.c"):
            return "".join(letter if i == at else " " for i in range(count)) + rest

        status_rows, annotate_rows = [], []
        for n, head in ((2, "git status -s\nM  README.md\n"), (7, "svn status\nM       README.md\n"),
                        (4, "svn update\nUpdating '.':\nU    README.md\n"), (3, "bzr status -S\n M  README.md\n")):
            for at in range(n):
                status_rows.append((head, lambda c, n=n, at=at: columns(n, at, c)))
        status_rows += [
            ("git status -s\nM  README.md\n", lambda c: "M" + c + " src/a.c"),
            ("hg status\nM README.md\n", lambda c: c + " src/a.c"),
            ("cvs update\nM README.md\n", lambda c: c + " src/a.c"),
            ("fossil changes\nEDITED     README.md\n", lambda c: "EDIT" + c + "D     src/a.c"),
            ("darcs whatsnew -s\nM ./README.md -1 +1\n", lambda c: c + " ./src/a.c -1 +1"),
        ]
        # The annotation's columns in turn: revision, author, line number; the file's text follows "int b;".
        annotate_rows = [
            ("git blame src/a.c\n^abc7efb (Alice Dev 2026-12-13 20:18:37 +0000 1) int a;\n",
             lambda c: "8d3b2e6c (Zo" + c + " Dev 2026-12-13 13:20:00 -0700 2)     int b;"),
            ("git blame src/a.c\n^abc7efb (Alice Dev 2026-12-13 20:18:37 +0000 1) int a;\n",
             lambda c: "8d3b2e6" + c + " (Bob Dev 2026-12-13 13:20:00 -0700 2)     int b;"),
            ("git blame src/a.c\n^abc7efb (Alice Dev 2026-12-13 20:18:37 +0000 1) int a;\n",
             lambda c: "8d3b2e6c (Bob Dev 2026-12-13 13:20:00 -0700 " + c + ")     int b;"),
            ("svn blame src/a.c\n     2      alice int a;\n", lambda c: "     3      zo" + c + "ab     int b;"),
            ("svn blame src/a.c\n     2      alice int a;\n", lambda c: "     " + c + "        bob     int b;"),
            ("hg annotate -u -n src/a.c\nalice 0: int a;\n", lambda c: "zo" + c + " 1:     int b;"),
            ("hg annotate -u -n src/a.c\nalice 0: int a;\n", lambda c: "bob " + c + ":     int b;"),
            ("bzr annotate src/a.c\n1   alice@e | int a;\n", lambda c: "2   zo" + c + "@exa |     int b;"),
            ("bzr annotate src/a.c\n1   alice@e | int a;\n", lambda c: c + "   bob@exa |     int b;"),
            ("cvs annotate src/a.c\n1.1          (alice    13-Dec-26): int a;\n",
             lambda c: "1.2          (zo" + c + "      13-Dec-26):     int b;"),
            ("cvs annotate src/a.c\n1.1          (alice    13-Dec-26): int a;\n",
             lambda c: "1." + c + "          (bob      13-Dec-26):     int b;"),
            ("darcs annotate src/a.c\n 1:    alice@example.org   #1 | int a;\n",
             lambda c: " 2:    zo" + c + "@example.org   #2 |     int b;"),
            ("fossil blame src/a.c\n5729fd844b 2026-12-13      alice: int a;\n",
             lambda c: "1e826550be 2026-12-13      zo" + c + ":     int b;"),
            ("fossil annotate src/a.c\n5729fd844b 2026-12-13     1: int a;\n",
             lambda c: "1e826550b" + c + " 2026-12-13     2:     int b;"),
        ]
        for letter in ("é", "Ä", "€", "𝔸"):
            for rows, own in ((status_rows, "status"), (annotate_rows, "other")):
                for head, make in rows:
                    line = make(letter)
                    text = head + line + "\n"
                    for profile in ("auto", "status", "log", "diff", "other"):
                        with self.subTest(line=line, profile=profile):
                            with mossglint.vcs_compact_mode(profile):
                                out = tokens_text(mossglint.compress(text))
                            self.assertLessEqual(len(out), len(text))
                            if profile != own:
                                continue
                            self.assertEqual(out.count(letter), text.count(letter))
                            self.assertIn("\n" + line + "\n" if own == "status" else "int b;\n", out)


    def test_file_text_stays_as_written(self):
        # A blame of more than twenty lines keeps each line (before: "[ANNOTATE] 24 lines (2 contributors:
        # alice, bob)" and "r2 @alice (23 lines)"); grep hits and a range-diff's patches are file text under
        # every profile (before: "int total=add(2, 3);", "msg=\"a = b\"", the nested patch without its indent).
        self.check([
            ("svn_blame_long.txt", "diff other",
             'svn blame src/main.c\n'
             '1 alice #include <stdio.h>\n'
             '1 alice #include <stdlib.h>\n'
             '1 alice \n'
             '1 alice static int add(int a, int b) {\n'
             '1 alice     return a + b;\n'
             '1 alice }\n'
             '1 alice \n'
             '1 alice static int verbose = 0;\n'
             '1 alice static const char *msg = "a = b";\n'
             '1 alice \n'
             '1 alice int main(int argc, char **argv) {\n'
             '1 alice     int total = add(2, 3);\n'
             '1 alice     if (argc > 1) {\n'
             '1 alice         verbose = atoi(argv[1]);\n'
             '1 alice     }\n'
             '1 alice     if (verbose) {\n'
             '1 alice         printf("total=%d\\n", total);\n'
             '1 alice         printf("msg: %s\\n", msg);\n'
             '1 alice     }\n'
             '1 alice     for (int i = 0; i < total; i++) {\n'
             "1 alice         putchar('.');\n"
             '1 alice     }\n'
             '2 bob     return total > 0 ? 0 : 1;\n'
             '1 alice }\n'),
        ])
        for name, profiles in (("git_grep_p_n.txt", "auto status log diff other"),
                               ("hg_grep_diff.txt", "auto status log diff other"),
                               ("git_range_diff.txt", "auto diff other")):
            self.check([(name, profiles, fixture(name))])
        # In colour the patch comes out as it does without colour.
        plain = fixture("git_range_diff.txt")
        self.check([("git_range_diff_colour.txt", "auto diff",
                     "git -c color.ui=always range-diff main topic topic2\n" + plain.split("\n", 1)[1])])

    def test_property_names_as_written(self):
        # "svn:eol-style" stays (before: "svn=eol-style"); a value follows its name one level deeper, so names
        # without values (proplist without -v) are each a property. A value ending in a line break leaves a
        # line of blanks, where the engine cuts the block: the rest stays as written.
        self.check([
            ("svn_proplist_v_src.txt", "other",
             'svn proplist -v -R src\n'
             'PROPS:src/main.c | svn:eol-style=native; svn:keywords=Id Rev\n'),
            ("svn_proplist_r.txt", "other",
             'svn proplist -R\n'
             'PROPS:. | svn:ignore\n'
             'PROPS:a.txt | owner\n'
             'PROPS:src/main.c | svn:eol-style; svn:keywords\n'),
            ("svn_proplist_v_r.txt", "auto other",
             'svn proplist -v -R\n'
             'PROPS:. | svn:ignore=*.o build\n'
             '    \n'
             "Properties on 'a.txt':\n"
             '  owner\n'
             '    alice\n'
             "Properties on 'src/main.c':\n"
             '  svn:eol-style\n'
             '    native\n'
             '  svn:keywords\n'
             '    Id Rev\n'),
        ])

    def test_echoed_command_and_line_ends_as_written(self):
        # The date typed in the command stays (before: "-d '20240306 10:00 +0100'"); a hunk of a CRLF file
        # keeps each line's "\r" (before: only the last line kept it).
        self.check([
            ("hg_backout.txt", "auto other", fixture("hg_backout.txt")),
            ("git_diff_crlf.txt", "diff",
             'git diff notes.txt\n'
             'DIFF://notes.txt\n'
             '@@ -1,3 +1,3 @@\n'
             ' line one\r\n'
             '-line two\r\n'
             '+line 2\r\n'
             ' line three\r\n'),
        ])

    def test_coloured_combined_diff_keeps_its_hunk(self):
        # A real coloured diff of a merge conflict comes out as the same diff without colour does: the combined
        # hunk's two-column prefixes, indentation and code as written.
        self.check([
            ("git_diff_conflict_colour.txt", "diff",
             'git -c color.ui=always diff\n'
             'diff --cc src/main.c\n'
             '@@@ -1,6 -1,6 +1,10 @@@\n'
             '  #include <stdio.h>\n'
             '  \n'
             '  int main(int argc, char **argv) {\n'
             '++<<<<<<< HEAD\n'
             ' +    int verbose = 1;\n'
             '++=======\n'
             '+     int verbose = parse_args(argc, argv);\n'
             '++>>>>>>> side\n'
             '      return verbose;\n'
             '  }\n'),
        ])


    def test_one_line_stats_keep_every_path(self):
        # A path of a --stat line under --oneline is no commit: it was cut to a hash's ten bytes ("src/helpe").
        self.check([
            ("git_log_pickaxe_oneline_stat.txt", "log",
             'git log -Sadd --oneline --stat\n'
             '7bd53de Describe the tool\n'
             'README.md | 2 +-\n'
             '1 file, 1 ins, 1 del\n'
             '1d6409e Initial import\n'
             'src/helpers.c |  4 ++++\n'
             'src/helpers.h |  4 ++++\n'
             'src/main.c    | 33 +++++++++++++++++++++++++++++++++\n'
             '3 files, 41 ins\n'),
            ("git_show_stat_oneline.txt", "log",
             'git show --stat --oneline bb017be\n'
             'bb017be Add sub and design notes\n'
             'docs/very/long/name/x.md | 1 +\n'
             'src/helpers.c            | 4 ++++\n'
             'src/helpers.h            | 1 +\n'
             '3 files, 6 ins\n'),
        ])
        # Every one-line form that lists files (stat, numstat, name-only, name-status, compact summary, summary,
        # a narrowed stat), with a path holding blanks and a binary file, under every profile: each path and
        # each commit as often as git wrote it.
        text = fixture("git_log_oneline_stat_forms.txt")
        words = ["docs/release notes/v1 draft.md", "docs/very/long/name/x.md", "src/logo.bin", "src/main.c",
                 ".../v1 draft.md", "1472b5c Release notes draft", "599ed4c Exit 3 on -h"]
        for profile in ("auto", "status", "log", "diff", "other"):
            with self.subTest(profile=profile):
                with mossglint.vcs_compact_mode(profile):
                    out = mossglint.compress(text)
                back = mossglint.decompress(out)
                for word in words:
                    self.assertEqual(back.count(word), text.count(word), word)
                self.assertLessEqual(len(tokens_text(out)), len(text))

    def test_an_operation_in_progress_stays(self):
        # Real status during each operation: the note that names it stays (it read as a branch at rest), and so
        # do a rebase's done and to-do lists; the hints that only say what to type next go.
        unmerged = ('\nUnmerged paths:\n'
                    '  (use "git restore --staged <file>..." to unstage)\n'
                    '  (use "git add <file>..." to mark resolution)\n'
                    '\tboth modified:   src/main.c\n'
                    '\n'
                    'no changes added to commit (use "git add" and/or "git commit -a")\n')
        self.check([
            ("git_status_am.txt", "status auto",
             'git status\n'
             'BR:main\n'
             'You are in the middle of an am session.\n'
             '\n'
             'nothing to commit, working tree clean\n'),
            ("git_status_rebase.txt", "status",
             'git status\n'
             'interactive rebase in progress; onto 599ed4c\n'
             'Last command done (1 command done):\n'
             'pick c08a8f8 Exit 2 on -h\n'
             'No commands remaining.\n'
             "You are currently rebasing branch 'feature' on '599ed4c'.\n" + unmerged),
            ("git_status_rebase_edit.txt", "status",
             'git status\n'
             'interactive rebase in progress; onto 4f1db12\n'
             'Last command done (1 command done):\n'
             'edit 7d4043b Accept -h\n'
             'Next command to do (1 remaining command):\n'
             'edit c08a8f8 Exit 2 on -h\n'
             "You are currently editing a commit while rebasing branch 'feature' on '4f1db12'.\n"
             '\n'
             'nothing to commit, working tree clean\n'),
            ("git_status_cherry_pick.txt", "status",
             'git status\n'
             'BR:topic\n'
             'You are currently cherry-picking commit c08a8f8.\n'
             '\n'
             'Unmerged paths:\n'
             '  (use "git add <file>..." to mark resolution)\n'
             '\tboth modified:   src/main.c\n'
             '\n'
             'no changes added to commit (use "git add" and/or "git commit -a")\n'),
            ("git_status_revert.txt", "status",
             'git status\n'
             'BR:topic\n'
             'You are currently reverting commit 7d4043b.\n' + unmerged),
            ("git_status_bisect.txt", "status",
             'git status\n'
             'HEAD detached at e81d11c\n'
             "You are currently bisecting, started from branch 'main'.\n"
             '\n'
             'nothing to commit, working tree clean\n'),
        ])
        # Every note git status writes for an operation or the work tree's state, under a long status with a
        # change, in the status family and by the output's own choice.
        notes = [
            "You are in the middle of an am session.", "The current patch is empty.",
            "rebase in progress; onto 599ed4c", "interactive rebase in progress; onto 599ed4c",
            "You are currently rebasing branch 'feature' on '599ed4c'.", "You are currently rebasing.",
            "You are currently editing a commit while rebasing branch 'feature' on '599ed4c'.",
            "You are currently editing a commit during a rebase.",
            "You are currently splitting a commit while rebasing branch 'feature' on '599ed4c'.",
            "You are currently splitting a commit during a rebase.",
            "You have unmerged paths.", "All conflicts fixed but you are still merging.",
            "You are currently cherry-picking commit c08a8f8.", "Cherry-pick currently in progress.",
            "You are currently reverting commit 7d4043b.", "Revert currently in progress.",
            "You are currently bisecting, started from branch 'main'.", "You are currently bisecting.",
            "You are in a sparse checkout with 50% of tracked files present.",
        ]
        for note in notes:
            text = ("git status\nOn branch main\n" + note + "\n  (use \"git add <file>...\" to update)\n"
                    "Changes not staged for commit:\n\tmodified:   src/main.c\n")
            for profile in ("status", "auto"):
                with self.subTest(note=note, profile=profile):
                    with mossglint.vcs_compact_mode(profile):
                        out = tokens_text(mossglint.compress(text))
                    self.assertEqual(out, "git status\nBR:main\n" + note + "\n.M src/main.c\n")

    def test_a_switch_keeps_its_branch_and_carried_changes(self):
        # Local edits carried across a switch or checkout: the branch and every changed file stay (only the
        # upstream note did), as git wrote them. A log's name-status lines are no carried changes: its commits
        # stay.
        self.check([
            ("git_switch_local_changes.txt", "auto other",
             'git switch main\n'
             'BR:main\n'
             'M\tREADME.md\n'
             'M\tsrc/main.c\n'
             "Your branch is up to date with 'origin/main'.\n"),
            ("git_checkout_local_changes.txt", "auto other",
             'git checkout topic\n'
             'BR:topic\n'
             'M\tREADME.md\n'
             'M\tsrc/main.c\n'),
        ])
        text = fixture("git_log_oneline_stat_forms.txt")
        block = text[text.index("git log --oneline --name-status"):text.index("git log --oneline --compact")]
        for profile in ("auto", "status", "log"):
            with self.subTest(profile=profile):
                with mossglint.vcs_compact_mode(profile):
                    out = tokens_text(mossglint.compress(block))
                self.assertIn("1472b5c Release notes draft\n", out)
                self.assertIn("599ed4c Exit 3 on -h\n", out)

    def test_a_one_line_graph_keeps_its_topology(self):
        # The columns before each commit and the fork and join lines: side-branch commits read as a straight
        # line without them.
        self.check([
            ("git_log_graph_all_decorate.txt", "log",
             'git log --graph --all --decorate --oneline\n'
             "*   4f1db12 (HEAD -> main) Merge branch 'side'\n"
             '|\\\n'
             '| * e81d11c (side) More design notes\n'
             '| * 315251d Comment add\n'
             '* | 7bd53de Describe the tool\n'
             '|/\n'
             '* bb017be Add sub and design notes\n'
             '* 1d6409e Initial import\n'),
        ])

    def test_failures_keep_every_error_line_in_any_language(self):
        # Under auto and every profile, bare and behind a prompt: each error, conflict and ref line and each path
        # comes back (git's English "error: " may read "!error:").
        for name in FAILURES:
            text = fixture(name)
            for prompt in ("", "$ "):
                for profile in ("auto", "status", "log", "diff", "other"):
                    with self.subTest(name=name, prompt=prompt, profile=profile):
                        with mossglint.vcs_compact_mode(profile):
                            out = mossglint.compress(prompt + text)
                        back = {line.strip() for line in mossglint.decompress(out).splitlines()}
                        for line in said_lines(text):
                            forms = {line, "!" + line.replace(": ", ":", 1)}
                            self.assertTrue(forms & back, f"{line!r} in {back}")
                        self.assertLessEqual(len(tokens_text(out)), len(prompt + text))

    def test_a_refused_push_keeps_its_reasons_by_their_place(self):
        # What the remote said (a hook's reason) before the ref table, and the line after it, whatever its
        # language; the advice under its own prefix goes.
        self.check([
            ("git_push_hook_declined_de.txt", "log other",
             'git push origin main\n'
             'remote: Rejected: commits to main need a reviewed merge request\n'
             "remote: Rejected: see CONTRIBUTING.md, section 'Review'\n"
             'To ../remote.git\n'
             '! [remote rejected] main -> main (pre-receive hook declined)\n'
             "Fehler: Fehler beim Versenden einiger Referenzen nach '../remote.git'\n"),
            ("git_push_hook_declined_ja.txt", "log",
             'git push origin main\n'
             'remote: 拒否: main への直接のプッシュはできません\n'
             'remote: 拒否: レビュー済みのマージリクエストを使ってください\n'
             'To ../remote.git\n'
             '! [remote rejected] main -> main (pre-receive hook declined)\n'
             "!error:failed to push some refs to '../remote.git'\n"),
            ("git_push_non_ff_zh_CN.txt", "log other",
             'git push origin main\n'
             'To ../remote.git\n'
             '! [rejected]        main -> main (non-fast-forward)\n'
             "错误：无法推送一些引用到 '../remote.git'\n"),
        ])

    def test_a_hooks_reasons_that_hold_a_percentage_stay(self):
        # A pre-receive hook's reasons holding a percentage and counts are the remote's words, no meter of git's
        # (before: both dropped under status, log, diff and other). Through a terminal: git's meters down to their
        # last frames, colour gone, CRLF kept. As git printed them, bare and behind a prompt: FAILURES.
        self.check([
            ("git_push_hook_percent_tty.txt", "status log diff other",
             'git push origin main\r\n'
             'Enumerating objects: 10, done.\r\n'
             'Counting objects: 100% (10/10), done.\r\n'
             'Compressing objects: 100% (10/10), done.\r\n'
             'Writing objects: 100% (10/10), 3.74 KiB | 78.00 KiB/s, done.\r\n'
             'Total 10 (delta 7), reused 0 (delta 0), pack-reused 0\r\n'
             'remote: Repository storage quota 101% (10.1/10 GB) exceeded\r\n'
             'remote: Coverage 85% (170/200 lines) is below the required 90%\r\n'
             'To ../remote.git\r\n'
             '! [remote rejected] main -> main (pre-receive hook declined)\r\n'
             "!error:failed to push some refs to '../remote.git'\r\n"),
        ])

    def test_a_diff_under_its_command_keeps_its_hunks(self):
        # A hunk header's section heading no longer hands the diff to the unified-diff plugin (heading dropped,
        # context folded): the diff family's record keeps the header and every hunk line as written.
        self.check([
            ("git_diff_section_heading.txt", "auto diff",
             'git diff src/main.c\n'
             'DIFF://src/main.c\n'
             '@@ -17,6 +17,8 @@ static int parse_args(int argc, char **argv)\n'
             '             continue;\n'
             "         if (argv[i][1] == 'v')\n"
             '             verbose = 1;\n'
             "+        else if (argv[i][1] == 'h')\n"
             '+            return 1;\n'
             '         else\n'
             '             usage();\n'
             '     }\n'),
        ])


if __name__ == "__main__":
    unittest.main()
