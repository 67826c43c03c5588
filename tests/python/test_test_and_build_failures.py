"""Failed test runs, builds and tracebacks made by real tools (pytest, python3, cargo, go, CMake + Ninja + CTest)
through compress and decompress: the lines that say what failed and why survive, and the summary lines say what
the input holds."""

import gzip
import json
import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read
from road_cuts import printed_log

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
    # slices: the second keeps the run's summary line as written. Mend: the first, a piece of the run, gave a
    # "PYTEST: " tally of its own beside it.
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
                self.assertEqual(out.count("PYTEST: "), 0, out)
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


def compact(line):
    return " ".join(line.split())


LOCATION = re.compile(r"^\S+\.py:\d+: \S.*$")


def renamed_failures(text, copies):
    """A --tb=short run with its failures written `copies` times over (test_x, test_x_1, ...), as a larger suite of
    the same shape prints them: the FAILURES section and the short summary repeated, the count line kept."""
    head, rest = text.split("=" * 35 + " FAILURES", 1)
    section, tail = rest.split("\n" + "=" * 27 + " short test summary info", 1)
    banner, blocks = section.split("\n", 1)
    summary, count = tail.rsplit("\n=", 1)
    summary_head, summary_lines = summary.split("\n", 1)
    names = re.findall(r"^_+ (test_\w+) _+$", blocks, re.M)
    out_blocks, out_summary = [], []
    for k in range(copies):
        b, s = blocks, summary_lines
        for name in names if k else ():
            b = re.sub(r"\b%s\b" % name, "%s_%d" % (name, k), b)
            s = re.sub(r"\b%s\b" % name, "%s_%d" % (name, k), s)
        out_blocks.append(b.rstrip("\n"))
        out_summary.append(s.rstrip("\n"))
    count = count.replace(" %d failed" % len(names), " %d failed" % (len(names) * copies), 1)
    return (head + "=" * 35 + " FAILURES" + banner + "\n" + "\n".join(out_blocks) + "\n" + "=" * 27
            + " short test summary info" + summary_head + "\n" + "\n".join(out_summary) + "\n=" + count)


class PytestFailureLines(unittest.TestCase):
    # pytest --tb=short with six failures. Mend: only the first failures' "E   " lines came back, the others were
    # dropped uncounted, and so were the failures' "tests/x.py:NN: in test_y" lines.
    def test_each_failure_keeps_its_error_and_location_lines(self):
        text = read("pytest", "tb_short_six_failed.txt")
        out, back = run("pytest", "tb_short_six_failed.txt")
        self.assertLess(len(out), len(text))
        details = [compact(l) for l in text.splitlines() if l.startswith("E   ") or LOCATION.match(l)]
        self.assertEqual(len(details), 24)
        for line in details:
            self.assertIn("\n" + line + "\n", out)
        self.assertIn("\n6 failed, 2 passed in 0.24s\n", out)
        self.assertNotIn("more failure lines", out)

    def test_past_twelve_failures_a_note_counts_what_is_left_out(self):
        text = renamed_failures(read("pytest", "tb_short_six_failed.txt"), 3)
        result = mossglint.compress(text)
        out = output_text(result)
        blocks = re.split(r"^_+ test_\w+ _+$", text.split("short test summary info")[0], flags=re.M)[1:]
        self.assertEqual(len(blocks), 18)
        for k, block in enumerate(blocks):
            details = [compact(l) for l in block.splitlines() if l.startswith("E   ") or LOCATION.match(l)]
            for line in details:
                if k < 12:
                    self.assertIn("\n" + line + "\n", out)
                elif " in test_" in line:  # the copies' error lines read alike; their locations name the copy
                    self.assertNotIn("\n" + line + "\n", out)
        left_out = sum(1 for b in blocks[12:] for l in b.splitlines() if l.startswith("E   ") or LOCATION.match(l))
        # Six short-summary lines past the twelfth and the last six failures' details.
        self.assertIn("\n(%d more failure lines)\n" % (left_out + 6), out)
        self.assertIn("\n18 failed, 2 passed in 0.24s\n", out)


class PytestCounts(unittest.TestCase):
    # Mend: a verbose result line whose id holds blanks ("[with space]", "[three[odd id]]") was not counted, and a
    # worker's XFAIL and XPASS lines were not either.
    CASES = (
        ("verbose_spaced_ids.txt", "2 failed, 11 passed, 1 deselected in 0.35s",
         "PYTEST: passed=11 failed=2 skipped=0 errors=0 xfail=0 xpass=0"),
        ("xdist_verbose_xfail.txt", "3 failed, 21 passed, 1 skipped, 1 xfailed, 1 xpassed in 13.87s",
         "PYTEST: passed=21 failed=3 skipped=1 errors=0 xfail=1 xpass=1"),
    )

    def test_a_run_states_the_counts_pytest_wrote(self):
        for name, count, _ in self.CASES:
            with self.subTest(name):
                text = read("pytest", name)
                for form in (text, "$ python3 -m pytest -v\n" + text):
                    out = output_text(mossglint.compress(form))
                    self.assertEqual(out.count(count), 1, out)
                    self.assertNotIn("PYTEST: ", out)

    def test_result_lines_without_a_count_line_are_tallied(self):
        # The run from its header to its last result line as one paragraph (its count line not reached).
        for name, _, tally in self.CASES:
            with self.subTest(name):
                text = read("pytest", name)
                lines = [l for l in text.split("\n=")[0].splitlines() if l.strip()]
                out = output_text(mossglint.compress("\n".join(lines) + "\n"))
                self.assertIn("\n" + tally + "\n", out)


def long_run():
    with gzip.open(os.path.join(FIXTURES, "pytest_long", "xdist_verbose_long.txt.gz"), "rt", encoding="utf-8") as f:
        return f.read()


class PytestRunAcrossCuts(unittest.TestCase):
    # pytest -n 4 -v, 900 tests, 155 KB. Mend: each piece of the run the slicer's 128 KiB cut or the parallel road's
    # chunk cut made gave its own "PYTEST: " tally of the result lines it held (passed=434 failed=8, ...) beside or
    # instead of the run's own count line.
    COUNT = "18 failed, 882 passed in 20.90s"

    def check(self, text):
        result = mossglint.compress(text)
        out = output_text(result)
        self.assertEqual(out.count(self.COUNT), 1)
        self.assertNotIn("PYTEST: ", out)
        self.assertEqual(mossglint.decompress(result).count(self.COUNT), 1)

    def test_the_run_alone(self):
        run_text = long_run()
        self.assertGreater(len(run_text), 128 * 1024)
        for form in (run_text, "$ python3 -m pytest -n 4 -v tests/test_long.py\n" + run_text):
            with self.subTest(form[:20]):
                self.check(form)

    def test_chunk_cuts_inside_the_run(self):
        run_text = "$ python3 -m pytest -n 4 -v tests/test_long.py\n" + long_run()
        for before in (900000, 960000, 1000000, 1040000):
            with self.subTest(before=before):
                text = ("$ cat worker.log\n" + printed_log(before, before) + run_text + "$ cat worker2.log\n"
                        + printed_log(150000, 7))
                self.assertGreater(len(text), 1 << 20)
                self.check(text)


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


def traceback_blocks(lines):
    """(first, end, key) of each traceback among lines: header to exception line, key the type and frames."""
    out, start, frames = [], None, []
    for i, line in enumerate(lines):
        if line.endswith("Traceback (most recent call last):"):
            start, frames = i, []
        elif start is not None and '  File "' in line:
            frames.append(line[line.index('  File "'):])
        elif start is not None and re.search(r"(^|: )\w+Error: ", line):
            out.append((start, i + 1, (re.search(r"(\w+Error): ", line).group(1), tuple(frames))))
            start = None
    return out


class FlaskAppTracebacks(unittest.TestCase):
    # A Flask app's log (python3 app2.py, werkzeug's development server): ZeroDivisionErrors from three routes and
    # ValueErrors from two, two routes failing twice through the same frames. Mend: every traceback after the first
    # of its type became a [DUPLICATE] note, losing its own frames ("app2.py", line 15, in share).
    FORMS = (
        ("bare", "", lambda i, line: line),
        ("python3", "$ python3 app2.py\n", lambda i, line: line),
        ("flask run", "$ flask --app app2 run --port 5093\n", lambda i, line: line),
        ("docker logs", "$ docker logs shop-web\n", lambda i, line: line),
        ("docker logs -t", "$ docker logs -t shop-web\n",
         lambda i, line: "2026-12-15T16:08:%02d.%06d123Z %s" % (20 + i // 40, i * 997 % 1000000, line)),
        ("journalctl", "$ journalctl -u shop-web --no-pager\n",
         lambda i, line: "Dec 15 16:08:%02d box python3[4242]: %s" % (20 + i // 40, line)),
    )

    def test_each_distinct_traceback_stays_whole(self):
        plain = read("python_traceback", "flask_app2.log").splitlines()
        blocks = traceback_blocks(plain)
        self.assertEqual(len(blocks), 8)
        self.assertEqual(len({key for _, _, key in blocks}), 5)
        for form, command, prefix in self.FORMS:
            with self.subTest(form):
                lines = [prefix(i, line) for i, line in enumerate(plain)]
                text = command + "\n".join(lines) + "\n"
                result = mossglint.compress(text)
                out, back = output_text(result), mossglint.decompress(result)
                if form in ("bare", "python3"):
                    self.assertLess(len(out), len(text))
                seen = set()
                for first, end, key in blocks:
                    if key in seen:
                        continue
                    seen.add(key)
                    self.assertIn("\n".join(lines[first:end]) + "\n", back)
                if form == "bare":
                    # The second failures of /avg and /ratio repeat their first's frames: they fold.
                    self.assertIn("\n[DUPLICATE] Similar ZeroDivisionError #4: ZeroDivisionError: division by zero\n",
                                  back)
                    self.assertIn("\n[DUPLICATE] Similar ZeroDivisionError #5: ", back)
                    self.assertIn("\n[DUPLICATE] Similar ValueError #3: ValueError: invalid literal for int() "
                                  "with base 10: ''\n", back)
                    self.assertEqual(back.count("[DUPLICATE]"), 3)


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
