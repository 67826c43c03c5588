"""Terminal sessions where a tool's output sits beside other commands (real captures of git diff, jq, python3 and
pytest): a prompt with a command ends the tool's output, so the summary covers only its own run and the commands
and outputs beside it come back as written."""

import re
import unittest

import mossglint
from fixture_files import read

COLOUR = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def runs(text):
    """The session cut at its prompt lines ("$ " first): [(command line, output lines), ...]."""
    out = []
    for line in text.splitlines():
        if line.startswith("$ ") or line.startswith("dev@box:"):
            out.append((line, []))
        elif out:
            out[-1][1].append(line)
    return out


class DiffBesideOtherCommands(unittest.TestCase):
    """A hunk body is the lines its header announces: what follows it is no context to fold."""

    def setUp(self):
        self.session = read("shell", "diff_session.txt")

    def assert_runs_after_the_diff_come_back(self, text, back):
        for command, output in runs(text)[1:]:
            with self.subTest(command):
                block = "\n".join([command] + output) + "\n"
                self.assertIn(block, back)

    def test_json_and_traceback_after_a_diff_come_back_as_written(self):
        # Mend: the JSON's indented lines and the traceback's frames after "$ git diff" were read as the hunk's
        # context and folded into "... N context lines suppressed ...".
        for name, text in (("echoed", self.session),
                           ("bare diff", self.session.split("\n", 1)[1]),
                           ("CRLF", self.session.replace("\n", "\r\n"))):
            with self.subTest(name):
                back = round_trip(text)
                self.assertNotIn("context lines suppressed", back)
                self.assert_runs_after_the_diff_come_back(text.replace("\r\n", "\n"), back.replace("\r\n", "\n"))
                self.assertIn('+    print(cfg["service"]["name"])', back)

    def test_a_diff_cut_short_ends_at_the_first_line_that_is_no_hunk_text(self):
        diff = self.session.split("$ jq", 1)[0]
        cut = "\n".join(diff.splitlines()[:-2]) + "\n"  # `git diff | head`: the hunk announces two more lines
        after = ("\n$ kubectl describe pod web-1\nName:         web-1\n    Image:          registry/web:1.4\n"
                 "    State:          Waiting\n      Reason:       CrashLoopBackOff\n    Last State:     Terminated\n"
                 "      Reason:       OOMKilled\n      Exit Code:    137\n")
        back = round_trip(cut + after)
        self.assertTrue(back.endswith(after), back)

    def test_a_long_hunk_still_folds_its_own_context(self):
        lines = [f" line {i}" for i in range(40)]
        lines[20] = "+added"
        diff = ("diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,39 +1,40 @@\n" + "\n".join(lines) +
                "\n  indented text of the next paragraph\n  stays as written\n")
        back = round_trip(diff)
        self.assertIn("  ... 19 context lines suppressed ...\n  line 19\n+added\n  line 21\n  ... 17 context lines suppressed ...\n", back)
        self.assertTrue(back.endswith("  indented text of the next paragraph\n  stays as written\n"), back)


class PytestBesideOtherCommands(unittest.TestCase):
    def test_each_run_keeps_its_count_line_under_its_own_command(self):
        # pytest -v, then pytest -q --tb=line, in one session. Mend: the first run's count line was lost and its
        # last failure section moved under the second command.
        session = read("pytest", "session_twice.txt")
        back = round_trip(session)
        first, second = session.split("dev@box:~/calc$ pytest -q --tb=line\n")
        count_lines = [line for line in session.splitlines() if re.search(r"\d+ failed, \d+ passed in", line)]
        self.assertEqual(len(count_lines), 2)
        head, tail = back.split("dev@box:~/calc$ pytest -q --tb=line\n")
        self.assertIn(count_lines[0].strip("= "), head)
        self.assertNotIn(count_lines[0].strip("= "), tail.replace(count_lines[1].strip("= "), ""))
        self.assertIn(count_lines[1].strip("= "), tail)
        for failed in ("test_div_zero", "test_mean_empty", "test_add_str"):
            self.assertIn(failed, head)
            self.assertIn(failed, tail)

    def test_commands_beside_a_pytest_run_come_back_as_written(self):
        prompts = ["$ ", "dev@box:~/calc$ ", "root@box:/srv/calc# ", "(.venv) dev@box:~/calc$ ", "dev@box calc % ",
                   "[dev@box calc]$ ", "bash-5.2$ ", "~/calc$ ", "PS C:\\calc> "]
        for prompt in prompts:
            pytest = f"{prompt}python3 -m pytest -q tests\n3 passed in 0.01s\n"
            others = f"{prompt}echo done\ndone\n{prompt}ls\ncalc\ntests\n"
            for order, text in (("after", pytest + others), ("before", others + pytest)):
                for form, shaped in (("LF", text), ("CRLF", text.replace("\n", "\r\n")),
                                     ("colour", text.replace(prompt, f"\x1b[01;32m{prompt}\x1b[00m"))):
                    with self.subTest(prompt=prompt, order=order, form=form):
                        # Mend: the commands after the run were dropped, and those before it took its command along.
                        self.assertEqual(COLOUR.sub("", round_trip(shaped)), COLOUR.sub("", shaped))


# Over 1 MiB of paragraphs no plugin takes, so that what follows goes through the parallel road.
PARALLEL_PADDING = "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13) for i in range(30000))


class PytestStopsAtItsCountLine(unittest.TestCase):
    """pytest's output ends at its count line ("1 failed, 1 passed in 0.18s"): what follows on the same prompt line
    (`pytest -q; ls --help`), a recipe line make echoes, or a second run's output is no line of that run."""

    HELPS = [("ls --help", read("printed_material", "help_ls.txt")),
             ("make --help", read("printed_material", "help_make.txt")),
             ("git diff -h", read("vcs_git", "git_diff_h.txt"))]
    # One quiet run, one verbose run (its count line fenced), and two runs in a row.
    RUNS = [[read("pytest", "quiet_one_failed.txt")], [read("pytest", "verbose.txt")],
            [read("pytest", "quiet.txt"), read("pytest", "verbose.txt")]]

    @staticmethod
    def count_lines(text):
        counts = re.compile(r"=* ?\d+ failed, .* in [\d.]+s ?=*")
        return [line.strip("= ") for line in text.splitlines() if counts.fullmatch(line)]

    def check(self, text, after):
        self.assertGreaterEqual(len(PARALLEL_PADDING), 1 << 20)
        for road, shaped in (("sequential", text), ("parallel", PARALLEL_PADDING + text)):
            with self.subTest(road=road):
                back = round_trip(shaped)
                self.assertIn(after, back)
                for count in self.count_lines(text):
                    self.assertIn(count, back)

    def test_a_help_text_after_the_count_line_comes_back_as_written(self):
        # Mend: every line after the count line up to the next blank line was dropped (the help's usage and
        # option lines; after two runs the whole of make's help).
        for command, help_text in self.HELPS:
            for prompt in ("$ ", "\u276f "):
                for runs in self.RUNS:
                    line = prompt + "; ".join(["pytest -q"] * len(runs) + [command]) + "\n"
                    for between in ("", "\n", command + "\n"):  # nothing, a blank line, the command echoed
                        with self.subTest(command=command, prompt=prompt, runs=len(runs), between=between):
                            self.check(line + "".join(runs) + between + help_text, between + help_text)

    def test_a_recipe_after_pytest_comes_back_as_written(self):
        # make runs pytest, notes its failure, echoes the next recipe line and runs it.
        text = "$ make check\n" + read("pytest", "make_check_then_ls_help.txt")
        self.check(text, text[text.index("make: [Makefile:2: check] Error 1 (ignored)"):])


if __name__ == "__main__":
    unittest.main()
