"""Version-control output through compress and decompress: real git and svn runs (echoed command line on top)."""

import json
import re
import threading
import unittest

import mossglint
from fixture_files import read


def fixture(name):
    return read("vcs", name)


def git_fixture(name):
    return read("vcs_git", name)


def token_text(doc):
    return "".join(t["Text"] for t in doc["tokens"] if "Text" in t)


class VcsRoundTripTest(unittest.TestCase):
    def test_lossless_families_come_back_exactly(self):
        for name in ("git_status.txt", "git_log.txt", "git_diff.txt", "svn_log.txt", "svn_diff.txt"):
            with self.subTest(name):
                text = fixture(name)
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_crlf_and_a_last_carriage_return_survive(self):
        text = fixture("git_status.txt").replace("\n", "\r\n") + "\r"
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_unknown_sub_commands_never_grow(self):
        # Neither output is a status, diff, log or other block: the generic family, which keeps them as written
        # too.
        for name in ("git_count_objects.txt", "git_shortlog.txt", "svn_status.txt"):
            with self.subTest(name):
                text = fixture(name)
                out = mossglint.compress(text)
                self.assertLessEqual(len(token_text(json.loads(out))), len(text))
                self.assertEqual(mossglint.decompress(out), text)

    def test_other_text_is_not_taken_for_vcs_output(self):
        for name in ("prose.txt", "gcc_build.txt"):
            with self.subTest(name):
                self.assertNotIn("$VCS", token_text(json.loads(mossglint.compress(fixture(name)))))
        text = fixture("prose.txt")
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)


def in_new_thread(call):
    """call() on a thread that never touched the compact switch."""
    box = []
    t = threading.Thread(target=lambda: box.append(call()))
    t.start()
    t.join()
    return box[0]


def default_road(text):
    return in_new_thread(lambda: mossglint.compress(text))


def same_result(a, b):
    """Two results equal apart from the call's processing time."""
    a, b = json.loads(a), json.loads(b)
    a["metadata"]["processing_time_ms"] = b["metadata"]["processing_time_ms"] = 0
    return a == b


class VcsCompactSwitchTest(unittest.TestCase):
    """The compact switch and profile of the calling thread, from Python."""

    def tearDown(self):
        mossglint.set_vcs_compact(False)

    def test_off_by_default_and_read_back(self):
        self.assertEqual(mossglint.set_vcs_compact.__text_signature__, "(enabled, profile='auto')")
        self.assertEqual(mossglint.vcs_compact.__text_signature__, "()")
        self.assertEqual(mossglint.vcs_compact_mode.__text_signature__, "(profile='auto')")
        self.assertEqual(in_new_thread(mossglint.vcs_compact), (False, "auto"))
        self.assertEqual(mossglint.vcs_compact(), (False, "auto"))
        for profile in ("auto", "status", "log", "diff", "other"):
            mossglint.set_vcs_compact(True, profile)
            self.assertEqual(mossglint.vcs_compact(), (True, profile))
        mossglint.set_vcs_compact(enabled=True, profile="diff")
        self.assertEqual(mossglint.vcs_compact(), (True, "diff"))
        mossglint.set_vcs_compact(False)
        self.assertEqual(mossglint.vcs_compact(), (False, "auto"))

    def test_bad_arguments(self):
        for args, kwargs, error in [
            ((1,), {}, TypeError), (("yes",), {}, TypeError), ((None,), {}, TypeError), ((), {}, TypeError),
            ((True, 3), {}, TypeError), ((True, b"log"), {}, TypeError), ((True,), {"mode": "log"}, TypeError),
            ((True, "fast"), {}, ValueError), ((True, ""), {}, ValueError), ((True, "Log"), {}, ValueError),
            ((False, "log"), {}, ValueError),
        ]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(error):
                    mossglint.set_vcs_compact(*args, **kwargs)
                self.assertEqual(mossglint.vcs_compact(), (False, "auto"))
        with self.assertRaises(ValueError) as cm:
            mossglint.vcs_compact_mode("fast")
        self.assertIn("'auto', 'status', 'log', 'diff', 'other'", str(cm.exception))
        with self.assertRaises(TypeError):
            mossglint.vcs_compact_mode(2)

    def test_context_restores_the_previous_setting(self):
        mossglint.set_vcs_compact(True, "other")
        with mossglint.vcs_compact_mode():
            self.assertEqual(mossglint.vcs_compact(), (True, "auto"))
            with mossglint.vcs_compact_mode(profile="log"):
                self.assertEqual(mossglint.vcs_compact(), (True, "log"))
            self.assertEqual(mossglint.vcs_compact(), (True, "auto"))
        self.assertEqual(mossglint.vcs_compact(), (True, "other"))
        mossglint.set_vcs_compact(False)
        mode = mossglint.vcs_compact_mode("status")
        with self.assertRaises(KeyError):
            with mode:
                with self.assertRaises(RuntimeError):
                    mode.__enter__()  # one object, entered once at a time
                raise KeyError("boom")
        self.assertEqual(mossglint.vcs_compact(), (False, "auto"))
        with mode:  # and again once left
            self.assertEqual(mossglint.vcs_compact(), (True, "status"))
        self.assertEqual(mossglint.vcs_compact(), (False, "auto"))

    def test_each_thread_has_its_own(self):
        text = git_fixture("git_status_mixed.txt")
        baseline = default_road(text)
        with mossglint.vcs_compact_mode("log"):
            self.assertEqual(in_new_thread(mossglint.vcs_compact), (False, "auto"))
            self.assertTrue(same_result(default_road(text), baseline))

        def set_own():
            mossglint.set_vcs_compact(True, "diff")
            return mossglint.vcs_compact()

        self.assertEqual(in_new_thread(set_own), (True, "diff"))
        self.assertEqual(mossglint.vcs_compact(), (False, "auto"))


class VcsCompactRealGitTest(unittest.TestCase):
    """Real git output through compress inside the compact context. The engine cuts its input at blank lines and
    each block goes its own way: a block under the echoed command is read by the command's back end, and with a
    profile other than "auto" every block is read as that family."""

    FILES = ["git_status_mixed.txt", "git_log_merge.txt", "git_log_graph_merge.txt",
             "git_log_graph_oneline_merge.txt", "git_diff_separators.txt", "git_show_separators.txt",
             "git_stash_pop_blocked.txt", "git_push_rejected.txt"]
    ERROR = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.I)

    def compact(self, name, profile="auto"):
        text = git_fixture(name)
        with mossglint.vcs_compact_mode(profile):
            out = mossglint.compress(text)
        doc = json.loads(out)
        return text, token_text(doc), mossglint.decompress(out)

    def test_records(self):
        cases = [
            ("git_status_mixed.txt", "auto", "git status\nBR:main\nA docs/guide.md\n"),
            ("git_log_merge.txt", "auto", "git log -5\n05e7801d3a @ann 20240109 10:00 +0100\n"),
            ("git_log_graph_merge.txt", "log",
             "git log --graph\n05e7801d3a @ann 20240109 10:00 +0100 Tune values\n"
             "bc6d32f6b9 @ann 20240108 10:00 +0100 merge=f0090a8+a3fce53 Merge branch side\n"
             "a3fce53528 @ann 20240106 10:00 +0100 Side work\nf0090a828f @ann 20240107 10:00 +0100 Other work\n"
             "b8e8f6317c @ann 20240105 10:00 +0100\n"),
            ("git_log_graph_oneline_merge.txt", "log",
             "git log --graph --oneline\n* 05e7801 Tune values\n*   bc6d32f Merge branch side\n|\\\n"
             "| * a3fce53 Side work\n* | f0090a8 Other work\n|/\n* b8e8f63 Base\n"),
            ("git_diff_separators.txt", "diff", "git diff\nDIFF://README.md\n@@ -6,3 +6,6 @@ Title\n"),
            ("git_stash_pop_blocked.txt", "auto",
             "git stash pop\n!error:Your local changes to the following files would be overwritten by merge:\n"
             "\tsrc/main.c\nAborting\nBR:main\n.M src/main.c\n"),
        ]
        for name, profile, records in cases:
            with self.subTest(name):
                text, tokens, _ = self.compact(name, profile)
                self.assertIn(records, tokens)
                self.assertLess(len(tokens), len(text))

    def test_nothing_a_reader_needs_is_lost(self):
        for name in self.FILES:
            with self.subTest(name):
                text, tokens, back = self.compact(name)
                # Every line that carries an error signal keeps its words (a "!error:" record included).
                letters = re.sub(r"\W", "", back)
                for line in text.splitlines():
                    if self.ERROR.search(line):
                        self.assertIn(re.sub(r"\W", "", line), letters, line)
                # Diffs come out unchanged, line for line and in order.
                hunk, at = False, 0
                for line in text.splitlines():
                    if line.startswith("@@ "):
                        hunk = True
                    elif hunk and line[:1] in (" ", "+", "-"):
                        at = back.find("\n" + line + "\n", at)
                        self.assertGreaterEqual(at, 0, line)
                        at += 1
                    else:
                        hunk = False
        _, tokens, _ = self.compact("git_diff_separators.txt", "diff")
        self.assertIn("\n ----------\n End\n+\n+Usage\n+==========\nDIFF://src/main.c\n", tokens)
        self.assertIn("\n-    int x = 2;\n+    int x = 3;\n     int y = x + 1;\n+    /* ========== */\n", tokens)

    def test_outside_the_context_the_default_road(self):
        for name in self.FILES:
            with self.subTest(name):
                text = git_fixture(name)
                baseline = default_road(text)
                with mossglint.vcs_compact_mode("log"):
                    mossglint.compress(text)
                self.assertTrue(same_result(mossglint.compress(text), baseline))

    def test_parallel_road_takes_the_callers_mode(self):
        # Status blocks without a repeated line, past the size of the parallel road; a chunk cut never falls
        # inside a block (never before an indented line), so every block starts with its command.
        blocks, size = [], 0
        while size < 1_200_000:
            blocks.append(f"git status -- src/m{len(blocks)}.rs\n\tmodified:   src/m{len(blocks)}.rs\n\n")
            size += len(blocks[-1])
        text = "".join(blocks)
        with mossglint.vcs_compact_mode():
            tokens = token_text(json.loads(mossglint.compress(text)))
        self.assertEqual(tokens.count("\nM src/m"), len(blocks))
        out = mossglint.compress(text)
        self.assertEqual(token_text(json.loads(out)).count("\tmodified:"), len(blocks))
        self.assertEqual(mossglint.decompress(out), text)


class VcsDefaultRoadTextTest(unittest.TestCase):
    """Real version-control output on the default road keeps its text, whatever its hunk headers or columns."""

    def test_a_diff_under_its_command_comes_back_as_written(self):
        # With a section heading after the hunk header the diff went to the unified-diff plugin (heading
        # dropped, context folded); without one it stayed as written. Both stay now.
        text = git_fixture("git_diff_section_heading.txt")
        bare_heading = text.replace(" static int parse_args(int argc, char **argv)", "")
        self.assertNotEqual(bare_heading, text)
        for name, source in (("heading", text), ("no heading", bare_heading),
                             ("separators", git_fixture("git_diff_separators.txt"))):
            with self.subTest(name):
                out = mossglint.compress(source)
                self.assertEqual(token_text(json.loads(out)), source)
                self.assertEqual(mossglint.decompress(out), source)

    def test_a_diff_after_a_blank_line_under_its_command_comes_back_as_written(self):
        # The diff of "git log -p" or "git am --show-current-patch" follows a blank line, so it is a paragraph of
        # its own without the command; the unified-diff plugin folded it when its hunk header carried a heading.
        for name in ("git_log_G_patch.txt", "git_am_show_current_patch.txt"):
            text = git_fixture(name)
            heading = next(line for line in text.splitlines() if line.startswith("@@ "))
            self.assertRegex(heading, r"^@@ [^@]+ @@ \S", name)
            with self.subTest(name):
                out = mossglint.compress(text)
                self.assertEqual(token_text(json.loads(out)), text)
                self.assertEqual(mossglint.decompress(out), text)
                with mossglint.vcs_compact_mode():
                    compact = token_text(json.loads(mossglint.compress(text)))
                for line in text.splitlines():
                    if line[:1] in ("+", "-", " ") or line.startswith("@@ "):
                        self.assertIn(line + "\n", compact + "\n")

    def test_mercurial_history_keeps_its_columns(self):
        # Each entry after the first is a block of its own: it was rewritten as YAML ("changeset: 3:8f8a5c75aec5").
        for name in ("hg_log_tags.txt", "hg_log.txt"):
            text = read("vcs_hg", name)
            with self.subTest(name):
                out = mossglint.compress(text)
                self.assertEqual(token_text(json.loads(out)), text)
                self.assertEqual(mossglint.decompress(out), text)
        # Compact mode rewrites the block under the echoed command; the later entries stay as written.
        text = read("vcs_hg", "hg_log_tags.txt")
        with mossglint.vcs_compact_mode():
            out = token_text(json.loads(mossglint.compress(text)))
        self.assertTrue(out.startswith("hg log\nCH:3:8f8a5c75aec5 tag:tip OW:@alice DT:20261213 13:00 +0000 "), out)
        self.assertIn("\n\nchangeset:   2:ec5c0e004662\ntag:         v1.0\nuser:        Bob Ops <bob@example.org>\n",
                      out)


class VcsConfigurationPerCallTest(unittest.TestCase):
    """Plugins are built once per process; the configuration files are still read as each call finds them."""

    SCRIPT = r"""
import os, sys
import mossglint
bad = os.path.join(os.getcwd(), "bad.json")
good = os.path.join(os.getcwd(), "good.json")
with open(bad, "w") as f:
    f.write("{")
with open(good, "w") as f:
    f.write('{"max_blank_lines": 0}')
mossglint.compress("")
os.environ["MOSSGLINT_VCS_CONFIG"] = bad
for _ in range(2):
    mossglint.compress("")
    sys.stderr.write("--call--\n")
os.environ["MOSSGLINT_VCS_CONFIG"] = good
mossglint.compress("")
sys.stderr.write("--good--\n")
os.environ["MOSSGLINT_VCS_CONFIG"] = bad
mossglint.compress("")
"""

    def test_each_call_reads_the_state_it_finds(self):
        import os
        import subprocess
        import sys
        import tempfile

        with tempfile.TemporaryDirectory() as tmp:
            env = {k: v for k, v in os.environ.items() if k != "MOSSGLINT_VCS_CONFIG"}
            env["AI_CONTROL_PLANE_LOCALE"] = "en"
            p = subprocess.run([sys.executable, "-c", self.SCRIPT], cwd=tmp, env=env, capture_output=True, text=True,
                               timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        # The broken file is reported by each call that finds it, whether or not its plugins were built for it.
        report = "[mossglint:vcs] invalid MOSSGLINT_VCS_CONFIG: "
        lines = ["report" if line.startswith(report) else line for line in p.stderr.splitlines()]
        self.assertEqual(lines, ["report", "--call--", "report", "--call--", "--good--", "report"], p.stderr)


if __name__ == "__main__":
    unittest.main()
