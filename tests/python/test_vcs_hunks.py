"""Diff hunks of real git, Subversion, Mercurial, Darcs, Bazaar, CVS and Fossil runs (echoed command line on top):
a hunk is a hunk up to the line counts its header announces, blank context lines included, on both roads of
compress and in compact mode, where every back end gives its lines back as written."""

import json
import threading
import unittest

import mossglint
from fixture_files import read

SELECT = " SELECT id, name FROM users WHERE email = 'carol@example.com' AND created_at > '2024-01-01';"

# The hunks of the three files every capture diffs, as the tools write them (blank context lines included).
APP_CONF = " [session]\n-name = demo\n+name = demo2\n \n expires = 2024-05-01 00:00:00\n timeout = 30\n"
DEPLOY = " deploy:\n-  replicas: 2\n+  replicas: 3\n \n   template:\n     name: web\n"
SEED = (" -- seed data\n-INSERT INTO users (id, name) VALUES (2, 'bob');\n"
        "+INSERT INTO users (id, name) VALUES (2, 'robert');\n \n" + SELECT + "\n"
        "-UPDATE users SET plan = 'pro' WHERE id IN (4, 5, 6);\n"
        "+UPDATE users SET plan = 'team' WHERE id IN (4, 5, 6);\n \n")


def token_text(result):
    return "".join(t["Text"] for t in json.loads(result)["tokens"] if "Text" in t)


def compact(text, profile):
    with mossglint.vcs_compact_mode(profile):
        return mossglint.compress(text)


def default_road(text):
    """compress on a thread that never touched the compact switch."""
    box = []
    t = threading.Thread(target=lambda: box.append(mossglint.compress(text)))
    t.start()
    t.join()
    return box[0]


class DefaultRoadTest(unittest.TestCase):
    def test_blank_context_lines_keep_the_hunk_whole(self):
        # The slicer used to close a paragraph at a hunk's blank context line; the tail, headers gone, went to
        # whatever claimed it: the SQL plugin masked its literals, the YAML plugin rewrote its indentation.
        for folder, name in [("vcs_git", "git_diff_cached_blank.txt"), ("vcs_git", "git_diff_suppress_blank.txt"),
                             ("vcs_svn", "svn_diff_blank_context.txt"), ("vcs_hg", "hg_diff_blank_context.txt"),
                             ("vcs_bzr", "bzr_diff_blank_context.txt"), ("vcs_fossil", "fossil_diff_added.txt"),
                             ("vcs_cvs", "cvs_diff_u.txt")]:
            with self.subTest(name):
                text = read(folder, name)
                back = mossglint.decompress(default_road(text))
                self.assertEqual(back, text)

    def test_the_parallel_road_keeps_hunks_whole(self):
        # Over 1 MiB of diffs, each with literals of its own: the chunk cut, the repeated-line references and
        # the slicer of every chunk leave each hunk in one piece, its blank context lines included.
        diff = read("vcs_git", "git_diff_cached_blank.txt")
        copies = []
        while sum(map(len, copies)) < 1_300_000:
            n = len(copies)
            copies.append(diff.replace("carol@", "carol%d@" % n).replace("(4, 5, 6)", "(4, 5, %d)" % n))
        text = "".join(copies)
        selects = [SELECT.replace("carol@", "carol%d@" % n) for n in range(len(copies))]
        back = mossglint.decompress(default_road(text))
        self.assertNotIn("'?'", back)
        self.assertEqual(sum(1 for s in selects if s in back), len(copies))
        back = mossglint.decompress(compact(text, "diff"))
        self.assertEqual(sum(1 for s in selects if "\n \n" + s + "\n-UPDATE" in back), len(copies))


AS_WRITTEN = object()


class CompactHunkBodiesTest(unittest.TestCase):
    """Each capture with its matching profile: the exact compact text."""

    CASES = [
        # The last context line is blank: the record driver's trim took it.
        ("vcs_git", "git_diff_cached_blank.txt", "diff",
         "git diff --cached\nDIFF://app.conf\n@@ -1,5 +1,5 @@\n" + APP_CONF + "DIFF://deploy.yaml\n@@ -1,5 +1,5 @@\n"
         + DEPLOY + "DIFF://seed.sql\n@@ -1,6 +1,6 @@\n" + SEED),
        ("vcs_git", "git_diff_suppress_blank.txt", "diff",
         "git -c diff.suppressBlankEmpty=true diff --cached seed.sql\nDIFF://seed.sql\n@@ -1,6 +1,6 @@\n"
         + SEED.replace("\n \n", "\n\n")[:-1]),
        # A combined diff's lines have a column per parent: " +The demo" is the line of HEAD.
        ("vcs_git", "git_diff_conflict.txt", "diff",
         "git diff\ndiff --cc README.md\n@@@ -1,5 -1,5 +1,9 @@@\n  # Demo\n  \n++<<<<<<< HEAD\n"
         " +The demo shows the main tool.\n++=======\n+ The demo shows the side tool.\n++>>>>>>> side\n  \n"
         "  A tiny demo project.\n"),
        ("vcs_svn", "svn_diff_blank_context.txt", "diff",
         "svn diff app.conf deploy.yaml seed.sql\nold-rev: 1\nnew-rev: working-copy\nDIFF:app.conf\n@@ -1,5 +1,5 @@\n"
         + APP_CONF + "DIFF:deploy.yaml\n@@ -1,5 +1,5 @@\n" + DEPLOY + "DIFF:seed.sql\n@@ -1,6 +1,6 @@\n" + SEED),
        # " A tiny demo project." is a context line, not a status record.
        ("vcs_svn", "svn_diff_conflict.txt", "diff",
         "svn diff README.md\nold-rev: 2\nnew-rev: working-copy\nDIFF:README.md\n@@ -1,5 +1,11 @@\n # Demo\n \n"
         "+<<<<<<< .mine\n+The demo shows the local tool.\n+||||||| .r1\n+The demo shows the tool.\n+=======\n"
         " The demo shows the other tool.\n+>>>>>>> .r2\n \n A tiny demo project.\n"),
        ("vcs_hg", "hg_diff_blank_context.txt", "diff",
         "hg diff\nDIFF://app.conf (f3dd5a3c6c6d)\n--- a/app.conf\n+++ b/app.conf\n@@ -1,5 +1,5 @@\n" + APP_CONF
         + "DIFF://deploy.yaml (f3dd5a3c6c6d)\n--- a/deploy.yaml\n+++ b/deploy.yaml\n@@ -1,5 +1,5 @@\n" + DEPLOY
         + "DIFF://seed.sql (f3dd5a3c6c6d)\n--- a/seed.sql\n+++ b/seed.sql\n@@ -1,6 +1,6 @@\n" + SEED),
        # Bazaar and Fossil end each file's diff with an empty line: what follows it is a block of its own that
        # names no tool, and stays as written (AS_WRITTEN: the input from that empty line on).
        ("vcs_bzr", "bzr_diff_blank_context.txt", "diff",
         ("bzr diff\nDIFF://app.conf\n--- old/app.conf\t20261213 22:23 +0000\n+++ new/app.conf\t20261213 22:23 +0000\n"
          "@@ -1,5 +1,5 @@\n" + APP_CONF, AS_WRITTEN)),
        ("vcs_fossil", "fossil_diff_added.txt", "diff",
         ("fossil diff\nDIFF://app.conf\n--- app.conf\n+++ app.conf\n@@ -1,5 +1,5 @@\n" + APP_CONF, AS_WRITTEN)),
        ("vcs_cvs", "cvs_diff_u.txt", "diff",
         "cvs diff -u src/conf/app.conf\nrev: 1.1.1.1\nIndex: src/conf/app.conf\n"
         "RCS file: /tmp/hkf/cvsroot/proj/src/conf/app.conf,v\nretrieving revision 1.1.1.1\n"
         "diff -u -r1.1.1.1 app.conf\n+++ src/conf/app.conf\t13 Dec 2026 22:23:05 -0000\n@@ -1,5 +1,5 @@\n" + APP_CONF),
        # CVS's own diff form: "2c2", the old lines, "---", the new lines.
        ("vcs_cvs", "cvs_diff_normal.txt", "diff",
         "cvs diff src/conf/app.conf\nrev: 1.1.1.1\nIndex: src/conf/app.conf\n"
         "RCS file: /tmp/hkf/cvsroot/proj/src/conf/app.conf,v\nretrieving revision 1.1.1.1\n"
         "diff -r1.1.1.1 app.conf\n2c2\n< name = demo\n---\n> name = demo2\n"),
        # Darcs: the header keeps its line number, the lines their indentation and spacing.
        ("vcs_darcs", "darcs_whatsnew_hunks.txt", "status", None),
    ]

    def test_hunks_come_back_as_written(self):
        for folder, name, profile, want in self.CASES:
            with self.subTest(name):
                text = read(folder, name)
                out = token_text(compact(text, profile))
                if isinstance(want, tuple):
                    want = want[0] + text[text.index("\n\n") + 1:]
                self.assertEqual(out, text if want is None else want)

    def test_darcs_verbose_log_keeps_its_hunks(self):
        text = read("vcs_darcs", "darcs_log_v.txt")
        hunks = text[text.index("    hunk ./app.conf 2"):]
        self.assertTrue(token_text(compact(text, "log")).endswith(hunks))

    def test_every_profile_keeps_the_hunks(self):
        # A diff stays a diff whichever profile named its family (status aside: the status records are read
        # line by line by each tool's status parser).
        text = read("vcs_git", "git_diff_cached_blank.txt")
        for profile in ("auto", "log", "other"):
            with self.subTest(profile):
                out = mossglint.decompress(compact(text, profile))
                for hunk in (APP_CONF, DEPLOY, SEED):
                    self.assertIn(hunk, out)


class PathLegendTest(unittest.TestCase):
    def test_no_legend_that_decompress_would_make_longer(self):
        # Decompress writes every path out, the legend's own too ("[paths] old-darcsproj=old-darcsproj"): a legend
        # is written only where the text given back is still no longer than the input.
        for folder, name, profile in [("vcs_darcs", "darcs_diff_last2.txt", "diff"),
                                      ("vcs_cvs", "cvs_commit_paths.txt", "log")]:
            with self.subTest(name):
                text = read(folder, name)
                result = compact(text, profile)
                self.assertNotIn("[paths]", token_text(result))
                self.assertLessEqual(len(mossglint.decompress(result)), len(text))

    def test_a_legend_that_pays_follows_the_command_line(self):
        text = read("vcs_git", "git_status_widgets.txt")
        result = compact(text, "status")
        out = token_text(result)
        self.assertTrue(out.startswith("git status\n[paths] $P1=src/components/widgets\n"))
        self.assertIn("$P1/button.tsx", out)
        self.assertLess(len(out), len(text))
        self.assertLessEqual(len(mossglint.decompress(result)), len(text))


if __name__ == "__main__":
    unittest.main()
