"""What a user prints comes back as written, whichever tool wrote it: a saved build log, a test report or a
server's log read with cat, tail or Get-Content is no summariser's. Bare, the same capture is its tool's summary,
and a line of other text in that summary's slice stays as written. Real captures from tests/fixtures."""

import re
import unittest

import mossglint
from fixture_files import read

# A capture of each summarising plugin's tool (the folder names the plugin; junit is the test-report reader's).
TOOL_OUTPUTS = [
    ("gcc_log", "cmake_make_build.txt"),
    ("java_stack", "caught_after_uncaught.txt"),
    ("python_traceback", "group.txt"),
    ("pytest", "quiet_tb_line.txt"),
    ("ansible", "failed_task.txt"),
    ("ci_log", "jenkins.txt"),
    ("cloud_log", "gcp_run.jsonl"),
    ("db_log", "postgresql.log"),
    ("db_log", "mongod.jsonl"),
    ("web_log", "apache_access_us.log"),
    ("android_gradle", "unit_test_failure.txt"),
    ("xcode_log", "build.log"),
    ("junit", "ctest.xml"),
    ("junit", "pytest_tb_short.xml"),
]


def back(text):
    return mossglint.decompress(mossglint.compress(text))


def lines_of(text):
    """The lines of a text, blanks at their ends aside (README: spaces at line ends may go)."""
    return [line.rstrip() for line in text.split("\n")]


PROMPT = re.compile(r"(?:\$ |[\w.-]+@[\w.-]+:\S*[$#] )")


def capture(folder, name):
    """The capture without the prompt line some fixtures open with: a "$ " line would end the print."""
    text = read(folder, name)
    return text.split("\n", 1)[1] if PROMPT.match(text) else text


def numbered(text):
    return "".join("%6d\t%s" % (i + 1, line) for i, line in enumerate(text.splitlines(keepends=True)))


def prints(name, text):
    """(command, terminal text) for the ways a user reads a saved capture."""
    lines = text.splitlines(keepends=True)
    yield "cat", "$ cat %s\n%s" % (name, text)
    yield "cat -n", "$ cat -n %s\n%s" % (name, numbered(text))
    yield "tail", "$ tail -n 30 %s\n%s" % (name, "".join(lines[-30:]))
    yield "less", "dev@box:~/logs$ less %s\n%s" % (name, text)
    yield "git show", "# git show HEAD:%s\n%s" % (name, text)
    yield "Get-Content", "PS C:\\logs> Get-Content %s\n%s" % (name, text)


class PrintedToolOutputTest(unittest.TestCase):
    def test_a_printed_capture_comes_back_as_written(self):
        for folder, name in TOOL_OUTPUTS:
            text = capture(folder, name)
            with self.subTest(capture=name, command="bare"):
                self.assertNotEqual(back(text), text, "bare, the capture is its tool's summary")
            for command, shown in prints(name, text):
                with self.subTest(capture=name, command=command):
                    self.assertEqual(lines_of(back(shown)), lines_of(shown))

    def test_the_next_prompt_ends_the_print_and_the_run_after_it_is_summarised(self):
        log = capture("gcc_log", "cmake_make_build.txt")
        session = "$ cat build.log\n%s$ make\n%s" % (log, log)
        out = lines_of(back(session))
        printed = lines_of("$ cat build.log\n" + log)[:-1]
        self.assertEqual(out[:len(printed)], printed)
        self.assertTrue(any(line.startswith("$GCC ") for line in out[len(printed):]), out[len(printed):])

    def test_a_printed_patch_keeps_its_blank_context_lines_and_still_applies(self):
        # Every tail of a real `git format-patch`: the hunk after two blank context lines (" ") keeps both and
        # their blank, and the signature keeps its "-- ".
        patch = read("printed_files", "shapes_negative_lengths.patch")
        lines = patch.splitlines(keepends=True)
        self.assertIn(" \n \n def triangle", patch)
        for n in range(1, len(lines) + 1):
            for prompt in ("$ ", "# "):
                shown = "%stail -n %d shapes.patch\n%s" % (prompt, n, "".join(lines[-n:]))
                with self.subTest(lines=n, prompt=prompt):
                    self.assertEqual(back(shown), shown)


class BareSummaryLinesTest(unittest.TestCase):
    def test_a_line_of_other_text_in_a_summarised_slice_stays_as_written(self):
        # Each capture with a line of other text at the top of its slice (the summary's first line) or among its
        # lines: the line comes back with its indentation and blanks; the capture is still summarised.
        cases = [
            ("ci_log", "jenkins.txt", "       --pathspec-file-nul", 0),  # a man page's option over a Jenkins log
            ("protobuf", "ci_protoc_runs.txt", "       *  the state in initial conditions, rather than partial", 0),
            ("protobuf", "ci_protoc_runs.txt",
             "       *  Otherwise the reset failed and codecvt_base::error is returned.", 2),
            ("bazel", "build_error.txt", "        and comparing bytes/bytearray with str. (-bb: issue errors)", 2),
            ("android_gradle", "unit_test_failure.txt", "\tpadding: 8px;", 1),
        ]
        for folder, name, line, at in cases:
            text = capture(folder, name).split("\n")
            text.insert(at, line)
            shown = "\n".join(text)
            with self.subTest(capture=name):
                out = back(shown)
                self.assertNotEqual(lines_of(out), lines_of(shown), "the capture is summarised")
                self.assertIn(line, lines_of(out))


if __name__ == "__main__":
    unittest.main()
