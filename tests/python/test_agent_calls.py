"""Real calls of a coding agent as its transcript shows them (`$ command`, then what the command printed): go test
-json over a small module (passing, failing, a package that does not build, `| tail -60`), gcc -Wall then git status
on one command line, pytest --tb=short -q with failures and collection errors. Each summary stands under its own
command and inside its own command's part, and each call comes back the same alone, beside other outputs (before and
after, no blank line between), with the parallel road's chunk cut aimed at every tenth of it, and on both roads."""

import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read
from road_cuts import MIB, cut_at, printed_log, processors

CALLS = sorted(os.listdir(os.path.join(FIXTURES, "agent_calls")))
# A compressible last output, so the result is never the input as a whole (the output-size rule) on one side only.
LAST = "$ ./gradlew test\n" + read("java_stack", "deep.txt")
NEIGHBOURS = ["rust_go/go_test_failure.txt", "vcs_git/git_status_staged_untracked.txt", "shell/env_listings.txt",
              "pytest/verbose.txt", "gcc_log/clang_plain.txt"]


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def call(name):
    text = read("agent_calls", name)
    return text if text.endswith("\n") else text + "\n"


def neighbour(k, name):
    body = read(*name.split("/"))
    return "$ ./neighbour-%d\n%s" % (k, body if body.endswith("\n") else body + "\n")


def own_part(out, command):
    """The lines of `out` from the call's command line up to the next command a neighbour, padding or LAST opens."""
    lines = out.split("\n")
    start = lines.index(command)
    end = start + 1
    while end < len(lines) and not lines[end].startswith(("$ ./neighbour-", "$ ./gradlew test")):
        end += 1
    while end > start and not lines[end - 1].strip():
        end -= 1
    return lines[start:end]


# The parallel road reads a line the input repeats as a reference to its first, which cuts the paragraph it stands in:
# these runs' two collection errors go through the same importlib frames, so a report comes in two pieces there, its
# count line after the second's first line (one reading on both roads is another change's). For them, on that road,
# the summary, counts and error lines are compared, not where they stand.
REPEATS_ITS_OWN_LINES = {"pytest_q_collection_errors_then_git_status.txt", "pytest_q_interrupted_then_git_status.txt"}
SAYS_WHAT_FAILED = re.compile(r"error|fail|fatal|exception|panic|traceback|^SUMMARY: |^PKG: | in \d+\.\d+s$", re.I)


def said(lines):
    return sorted(" ".join(line.split()) for line in lines if SAYS_WHAT_FAILED.search(line))


class OneReading(unittest.TestCase):
    def test_each_call_alone_beside_others_cut_and_on_both_roads(self):
        # Mend: a chunk cut inside the 107 KB go test stream gave "PKG: ... | 9 tests, 5 passed, 4 failed" (and 37)
        # without the "| FAIL" verdict, the rest of the stream as raw JSON, and lost the "Equal = false, want true"
        # messages and their "reason:" lines of the tests whose verdict fell after the cut.
        found = {}
        with processors(2):
            for name in CALLS:
                text = call(name)
                command = text.split("\n", 1)[0]
                alone = own_part(round_trip(text + LAST), command)
                forms = {"parallel road": text + LAST + "$ ./neighbour-log2\n" + printed_log(MIB, 3)}
                for k, other in enumerate(NEIGHBOURS):
                    forms["after " + other] = neighbour(k, other) + text
                    forms["before " + other] = text + neighbour(k, other)
                for tenth in range(1, 10):
                    forms["cut at %d/10" % tenth] = cut_at(text, tenth / 10)
                for form, shaped in forms.items():
                    parallel = form.startswith("cut") or form == "parallel road"
                    self.assertEqual(len(shaped.encode()) >= MIB, parallel)
                    got = own_part(round_trip(shaped + LAST), command)
                    if parallel and name in REPEATS_ITS_OWN_LINES:
                        if said(got) != said(alone):
                            found[(name, form)] = (said(alone), said(got))
                    elif got != alone:
                        lost = [line for line in alone if line not in got][:3]
                        added = [line for line in got if line not in alone][:3]
                        found[(name, form)] = (lost, added)
        self.assertEqual(found, {})


class GoTestStreams(unittest.TestCase):
    def test_the_summary_stands_under_its_command(self):
        # Mend: the package lines and failing tests' entries came first, then the "$ go test" line, then "SUMMARY:";
        # after another command's output they read as that command's.
        for name in [n for n in CALLS if n.startswith("go_test_json")]:
            with self.subTest(name):
                text = call(name)
                command, rest = text.split("\n", 1)
                back = round_trip(text)
                self.assertTrue(back.startswith(command + "\n"), back[:200])
                printed_first = rest[:rest.index("{")]  # the lines printed before the first event, as written
                self.assertTrue(back.startswith(command + "\n" + printed_first + "go test -json\nPKG: "), back[:400])
                self.assertEqual(back.count("\nSUMMARY: "), 1)
                self.assertNotIn('{"Time"', back)

    def test_failing_tests_keep_their_messages(self):
        back = round_trip(call("go_test_json_fail.txt"))
        self.assertIn("PKG: example.com/ledgerkit/money | 170 tests, 163 passed, 7 failed, 0 skipped | FAIL\n", back)
        self.assertIn("  \u2717 TestParseTable/1.5 (0.00s)\n    parse_table_test.go:25: Equal = false, want true\n"
                      "    parse_table_test.go:26: reason: Parse(\"1.5\") = 105 cents, want 150\n", back)
        self.assertIn("  \u2717 TestSplitKeepsTotal (0.00s)\n    money_test.go:33: Equal = false, want true\n"
                      "    money_test.go:34: reason: parts [3.33 3.33 3.33] sum to 9.99\n", back)
        self.assertIn("SUMMARY: 1 packages, 170 tests, 163 passed, 7 failed, 0 skipped, 1 packages failed", back)

    def test_a_package_that_does_not_build_counts_as_failed(self):
        # go 1.19 says so in a plain "FAIL\tpkg [build failed]" line, before the stream (stderr first) or inside what
        # tail kept. Mend: "SUMMARY: ... 0 failed" with no failed package beside that line.
        cases = (("go_test_json_build_failed.txt",
                  "SUMMARY: 3 packages, 5 tests, 4 passed, 0 failed, 1 skipped, 1 packages failed"),
                 ("go_test_json_tail.txt",
                  "SUMMARY: 4 packages, 20 tests, 17 passed, 2 failed, 1 skipped, 2 packages failed"))
        for name, summary in cases:
            with self.subTest(name):
                back = round_trip(call(name))
                self.assertIn("PKG: example.com/ledgerkit/report | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n",
                              back)
                self.assertIn("FAIL\texample.com/ledgerkit/report [build failed]\n", back)
                self.assertIn(summary, back)
        back = round_trip(call("go_test_json_build_failed.txt"))
        self.assertIn("\nreport/report_test.go:14:26: undefined: Total\n", back)
        self.assertNotIn("failed, 0 skipped\n", back.split("SUMMARY")[1])
        clean = round_trip(call("go_test_json_pass.txt"))
        self.assertIn("SUMMARY: 2 packages, 5 tests, 4 passed, 0 failed, 1 skipped", clean)
        self.assertNotIn("FAIL", clean)

    def test_a_stream_past_the_paragraph_cut_is_summarised_once(self):
        # 215 KB and 1,385 lines: the slicer's 128 KiB cut falls inside it on the sequential road too.
        command, events = call("go_test_json_fail.txt").split("\n", 1)
        text = command + "\n" + events + events.replace("ledgerkit/money", "ledgerkit/money2")
        self.assertGreater(len(text), 128 * 1024)
        for form in (text, "$ ./neighbour-1\n" + read("rust_go", "go_test_failure.txt") + text + LAST):
            back = round_trip(form)
            self.assertEqual(back.count("SUMMARY: "), 1)
            self.assertIn("SUMMARY: 2 packages, 340 tests, 326 passed, 14 failed, 0 skipped, 2 packages failed", back)
            self.assertEqual(back.count("Equal = false, want true"), 8)
            self.assertNotIn('{"Time"', back)

    def test_a_longer_stream_loses_no_message(self):
        # Past 1 MiB a stream is not read whole: its first piece is summarised, the output of the tests whose verdict
        # it does not hold shown in full (one message was lost there), and the rest comes back as written.
        command, events = call("go_test_json_fail.txt").split("\n", 1)
        text = command + "\n" + "".join(events.replace("ledgerkit/money", "ledgerkit/m%d" % k) for k in range(11))
        self.assertGreater(len(text), MIB)
        back = round_trip(text)
        self.assertEqual(back.count("SUMMARY: "), 1)
        self.assertEqual(back.count("Equal = false, want true"), 44)


class SummariesInTheirOwnPart(unittest.TestCase):
    def test_gcc_summary_stands_above_git_status(self):
        # gcc -Wall fehler.c; git status. Mend: "[SUMMARY] 3 warnings" stood inside git status's output, after its
        # "modified:" line.
        text = call("gcc_wall_then_git_status.txt")
        back = round_trip(text)
        status = text[text.index("On branch main"):]
        self.assertIn("[SUMMARY] 3 warnings\n" + status, back)
        self.assertTrue(back.endswith(status), back)

    def test_pytest_lines_stay_above_git_status(self):
        # pytest --tb=short -q (its collection errors interrupting the run, or not); git status. Mend: the "ERROR
        # collecting" headings, "ImportError while importing test module" and "Interrupted" lines stood inside git
        # status's output.
        for name in ("pytest_q_collection_errors_then_git_status.txt", "pytest_q_interrupted_then_git_status.txt"):
            with self.subTest(name):
                text = call(name)
                back = round_trip(text)
                status = text[text.index("On branch main"):]
                self.assertTrue(back.endswith(status), back)
                report = back[:-len(status)]
                for line in text[:-len(status)].split("\n"):
                    if re.search(r"error|failed|failure|traceback", line, re.I) and not line.startswith("$ "):
                        self.assertIn(" ".join(line.split()), report)

    def test_a_run_after_another_command_reads_as_alone(self):
        # git status -sb && pytest -q --tb=line, and two pytest runs on one command line. Mend: the run's progress line
        # stayed and its "short test summary info" heading went, its count line under the progress line: neither as
        # alone nor as written. Each part comes back as it does alone behind its own command, on both roads.
        def part(folder, name):
            command, body = read(folder, name).split("\n", 1)
            return command.split("$ ", 1)[-1], body if body.endswith("\n") else body + "\n"

        def below(text, command_line):
            lines = text.split("\n")
            start = lines.index(command_line) + 1
            return lines[start:lines.index("$ ./gradlew test", start)]

        status = part("project_commands", "status_sb.txt")
        collect = part("project_commands", "pytest_collect_error.txt")
        quiet = part("pytest", "quiet_tb_line.txt")
        for parts in ([status, quiet], [collect, quiet], [status, collect]):
            alone = []
            for command, body in parts:
                alone += below(round_trip("$ " + command + "\n" + body + LAST), "$ " + command)
            command_line = "$ " + " && ".join(command for command, _ in parts)
            text = command_line + "\n" + "".join(body for _, body in parts) + LAST
            for road, padding in (("sequential", ""), ("parallel", "$ ./batches\n" + printed_log(MIB + 1000, 5))):
                with self.subTest(command_line, road=road):
                    self.assertEqual(below(round_trip(padding + text), command_line), alone)

    def test_quiet_run_keeps_its_failures_heading(self):
        # pytest --tb=short -q with 6 failures. Mend: "=== FAILURES ===" was dropped, as it is not without -q.
        text = call("pytest_q_tb_short_failures.txt")
        banner = next(line for line in text.split("\n") if " FAILURES " in line)
        back = round_trip(text)
        self.assertIn("\n" + banner + "\n", back)
        self.assertIn("\n6 failed, 5 passed in 0.03s\n", back)
        self.assertEqual(back.count("\nFAILED tests/test_stock.py::"), 6)


if __name__ == "__main__":
    unittest.main()
