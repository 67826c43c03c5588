"""Failed test runs, builds and tracebacks made by real tools (pytest, python3, cargo, go, CMake + Ninja + CTest)
through compress and decompress: the lines that say what failed and why survive, and the summary lines say what
the input holds."""

import json
import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read

SIGNAL = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.I)
COLOUR = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")  # removed before any rule reads the text


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


def alnum(text):
    return "".join(ch for ch in text if ch.isalnum())


def run(*parts):
    """The compressed text and the decompressed text of a fixture."""
    result = mossglint.compress(read(*parts))
    return output_text(result), mossglint.decompress(result)


class ErrorLinesSurvive(unittest.TestCase):
    def test_every_error_line_survives_with_its_letters_and_digits_in_order(self):
        seen = 0
        for folder in ("pytest", "python_traceback", "rust_go", "gcc_log"):
            for name in sorted(os.listdir(os.path.join(FIXTURES, folder))):
                with self.subTest(f"{folder}/{name}"):
                    text = read(folder, name)
                    back = alnum(mossglint.decompress(mossglint.compress(text)))
                    for line in COLOUR.sub("", text).splitlines():
                        if SIGNAL.search(line) and alnum(line):
                            seen += 1
                            self.assertIn(alnum(line), back, line)
        self.assertGreater(seen, 150)


class PytestReports(unittest.TestCase):
    # The pipeline hands the result lines and the tail with the short summary to the pytest plugin as separate
    # slices: the first gives the one "PYTEST: " tally, the second keeps the run's summary line as written.
    def test_verbose_runs_say_each_count_once(self):
        cases = (
            ("verbose.txt", "3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.05s",
             ["tests/test_calc.py::test_add_wrong FAILED [ 30%]", "tests/test_calc.py::test_uses_db ERROR [ 70%]"]),
            ("verbose_inventory.txt", "3 failed, 12 passed in 0.04s",
             ["tests/test_inventory.py::test_pear_in_stock FAILED [ 86%]",
              "tests/test_inventory.py::test_total FAILED [100%]"]),
        )
        for name, summary, progress in cases:
            with self.subTest(name):
                out, back = run("pytest", name)
                self.assertEqual(out.count("PYTEST: "), 1, out)
                self.assertEqual(back.count(summary), 1, back)
                for line in progress:
                    self.assertIn("\n" + line + "\n", back)
                # The tail opens with the last failure's location; the report does not write it twice.
                last = re.findall(r"^tests/\S+:\d+: \w+$", read("pytest", name), re.M)[-1]
                self.assertEqual(back.count(last), 1, back)

    def test_quiet_run_keeps_its_summary_as_written(self):
        out, _ = run("pytest", "quiet.txt")
        self.assertIn("\n3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.04s\n", out)
        self.assertNotIn("PYTEST: ", out)

    def test_line_tracebacks_keep_their_section_banner(self):
        # pytest -q --tb=line: one "path:line: Error" line per failure under the FAILURES banner. Mend: the banner
        # was counted as stood for by the report, which holds none of its section's lines.
        text = read("pytest", "quiet_tb_line.txt")
        _, back = run("pytest", "quiet_tb_line.txt")
        section = text[text.index("=" * 35 + " FAILURES"):text.index("=" * 27 + " short test summary")]
        self.assertEqual(len(section.splitlines()), 4)
        self.assertIn(section, back)
        self.assertIn("\n3 failed, 4 passed in 0.03s\n", back)


class ToxRuns(unittest.TestCase):
    def test_a_failing_command_keeps_what_it_printed(self):
        # tox 3 running a lint environment whose tool is not installed. Mend: only the InvocationError line came
        # back, not the command nor the line that says why it failed.
        text = read("pytest", "tox_lint.txt")
        out, back = run("pytest", "tox_lint.txt")
        self.assertLess(len(out), len(text))
        cause = ["lint run-test: commands[0] | python -m pyflakes inventory",
                 "/home/dev/src/pyproj/.tox/lint/bin/python: No module named pyflakes",
                 "ERROR: InvocationError for command /home/dev/src/pyproj/.tox/lint/bin/python -m pyflakes inventory "
                 "(exited with code 1)"]
        self.assertIn("\n".join(cause) + "\n", back)
        self.assertIn("ERROR:   lint: commands failed", back)
        # The environment that passed gives its output up to the summary.
        self.assertNotIn("py311 run-test: commands[0]", back)


class PythonTracebacks(unittest.TestCase):
    def test_deep_stack_note_counts_the_whole_traceback(self):
        # 20 frames, and another worker's line printed after the 17th.
        out, back = run("python_traceback", "deep_interleaved.txt")
        self.assertIn("$PY|TB", out)
        self.assertIn("\n[STACK] 20 frames (first 15 shown, 5 omitted)\n"
                      "2024-05-01 10:00:03,201 ERROR worker-2: database connection lost\nKeyError: 18\n", back)
        # The omitted frames' source lines go with them.
        for code in ("return step_3(n + 1)", "return step_0(n + 1)", "return STAGES[n]"):
            self.assertNotIn(code, back)

    def test_repeated_traceback_keeps_the_lines_that_are_not_its_own(self):
        cases = (
            # Two workers: the second's error landed between a repeated traceback's header and exception line.
            ("workers_interleaved.txt",
             "2024-05-01 10:00:02,456 ERROR [ForkPoolWorker-2] job 10 failed: upstream timeout after 30s\n"
             "[DUPLICATE] Similar ValueError #2: "),
            # A logged exception group repeated: the group's own exception line.
            ("group_logged.txt", "  | ExceptionGroup: invalid item 'pear' (1 sub-exception)\n[DUPLICATE] "),
        )
        for name, kept in cases:
            with self.subTest(name):
                out, back = run("python_traceback", name)
                self.assertIn("[DUPLICATE]", out)
                self.assertIn(kept, back)


class CargoAndGoTests(unittest.TestCase):
    # The dispatcher hands these runs to other plugins: the pipeline cuts cargo's output at its blank lines, and
    # the Rust and Go plugin does not recognise a go test run without a panic, so their test folds (tested on the
    # plugin itself) are not used here; the reasons survive either way.
    def test_failed_tests_keep_their_reasons(self):
        cases = (
            ("cargo_test_panics.txt", "[TEST]",
             ["test tests::adds_wrong ... FAILED", "assertion `left == right` failed: math is broken", "  left: 4",
              " right: 5", "port must be a number: ParseIntError { kind: InvalidDigit }",
              "test result: FAILED. 2 passed; 2 failed; 1 ignored"]),
            ("go_test_verbose.txt", "[GO TEST]",
             ["    b_test.go:7: got 3 want 2\n--- FAIL: TestAdd", "    b_test.go:13: Add(0, 0) = 1, want 0"]),
        )
        for name, fold, reasons in cases:
            with self.subTest(name):
                out, back = run("rust_go", name)
                self.assertNotIn(fold, out)
                for reason in reasons:
                    self.assertIn(reason, back)


class CTestFailures(unittest.TestCase):
    def test_failed_test_lines_survive_the_build_log_rewrite(self):
        # cmake -G Ninja, ninja and ctest on a project whose first test fails: the build-log plugin takes the
        # Ninja and CTest lines.
        out, back = run("gcc_log", "cmake_ninja_ctest.txt")
        for tagged in ("$NINJA 1/10 CXX ", "$CTEST start Start_1:_polygon", "$CTEST pass #2 area"):
            self.assertIn(tagged, out)
        self.assertIn("\n1/4 Test #1: polygon ***Failed 0.09 sec\n", out)
        for line in ("The following tests FAILED:", "1 - polygon (Failed)", "Errors while running CTest"):
            self.assertIn(line, back)

    def test_failed_test_list_survives(self):
        # ctest --output-on-failure: the list closing the run survives (as written where the compacted form of so
        # short a log would cost more than the log).
        _, back = run("gcc_log", "ctest_output_on_failure.txt")
        self.assertRegex(back, r"\nThe following tests FAILED:\n\s*1 - polygon \(Failed\)\nErrors while running CTest\n")
        self.assertIn("1/4 Test #1: polygon ..........................***Failed    0.03 sec", back)


if __name__ == "__main__":
    unittest.main()
