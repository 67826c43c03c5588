"""A summariser takes a part of the input only when it is its tool's output, read from the tool's own line shapes.
Real captures of other commands that merely name a tool (a diff of requirements pinning pytest, rsync's itemized
changes under _pytest/, a sorted man page saying "collected", a git status of aws-sdk's cloudformation files, a
hex dump whose text column reads "--protoc", search hits naming gcc) come back as written; the tools' own output
is still summarised, and the summaries keep what a developer needs (pytest's captured output and durations,
each Java exception's own frames, a Jenkins log however its block lines read)."""

import json
import unittest

import mossglint
from fixture_files import read


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def lines_of(text):
    return [line.rstrip() for line in text.split("\n")]


# Outputs of commands other than the tool the words name; each used to lose or change lines.
NAMING_A_TOOL = [
    ("pytest", "diff_requirements.txt"),  # came back as its ">" lines
    ("pytest", "rsync_dry_run.txt"),  # 71 lines to 17: every "*deleting" line gone
    ("pytest", "sort_man_page.txt"),  # only the lines with error words stayed
    ("cloudformation", "git_status_sdk_paths.txt"),  # tabs and blank runs lost
    ("protobuf", "xxd_binary.txt"),  # 129 lines to 4
    ("gcc_log", "rg_hits_naming_gcc.txt"),  # taken as a build log
]


class OtherToolsOutput(unittest.TestCase):
    def test_output_that_names_a_tool_comes_back_as_written(self):
        for folder, name in NAMING_A_TOOL:
            with self.subTest(f"{folder}/{name}"):
                text = read(folder, name)
                self.assertEqual(lines_of(round_trip(text)), lines_of(text))

    def test_on_the_parallel_road_too(self):
        # A dump past 1 MiB is cut into chunks; none is taken on a word.
        part = read("protobuf", "xxd_binary.txt")
        body = part[part.index("\n") + 1:]
        text = part + body * (1100000 // len(body))
        self.assertGreater(len(text), 1 << 20)
        self.assertEqual(lines_of(round_trip(text)), lines_of(text))


class PytestReports(unittest.TestCase):
    # pytest --tb=short --durations=5 on a suite whose failing tests print, write to stderr and log.
    TEXT = read("pytest", "tb_short_captured.txt")

    def test_captured_output_and_durations_stay(self):
        back = round_trip(self.TEXT)
        for kept in ("___ test_sync_all ___\n", "--- Captured stdout call ---\nsyncing 5 items from replica-2\n",
                     "--- Captured log call ---\n"
                     "WARNING  app.sync:test_logs.py:11 item 3 has stale checksum, retrying with timeout=30\n",
                     "--- Captured stderr call ---\nconnection reset by peer (attempt 2 of 3)\n",
                     "row 11: value=121\n(18 more lines)\n",
                     "=== slowest 5 durations ===\n0.07s call     tests/test_logs.py::test_slow\n",
                     "FAILED tests/test_logs.py::test_many_lines - assert 29 == 0"):
            self.assertIn(kept, back)
        self.assertNotIn("row 12:", back)
        self.assertLess(len(output_text(mossglint.compress(self.TEXT))), len(self.TEXT))


class JavaTraces(unittest.TestCase):
    def test_each_exception_keeps_its_own_frames_and_count(self):
        # java 17: an uncaught worker exception, then three caught ones printed with printStackTrace.
        back = round_trip(read("java_stack", "caught_after_uncaught.txt"))
        self.assertIn("\tat Handlers.depth(Handlers.java:6)\n[STACK] 27 frames (first 20 shown, 7 omitted)\n"
                      "java.lang.NullPointerException: ", back)
        for frame in ("Handlers.name(Handlers.java:9)", "Handlers.main(Handlers.java:24)",
                      "ImmutableCollections.uoe(ImmutableCollections.java:142)", "Handlers.add(Handlers.java:12)",
                      "Handlers.main(Handlers.java:29)"):
            self.assertIn(frame, back)


class JenkinsLog(unittest.TestCase):
    # A declarative pipeline whose test output holds blank lines: its end is a run of block lines.
    TEXT = read("ci_log", "jenkins_tail_blocks.txt")

    def test_the_end_of_the_log_is_summarised_and_no_part_reads_as_a_success(self):
        out = output_text(mossglint.compress(self.TEXT))
        self.assertIn("CI|SUMMARY|provider=jenkins status=failed steps=3 errors=3 ", out)
        self.assertNotIn("status=success", out)  # the part before the result states none
        back = round_trip(self.TEXT)
        for line in ("PaymentWebhookIT > retriesOn503() FAILED", "ERROR: script returned exit code 1",
                     "Finished: FAILURE"):
            self.assertIn("\n" + line + "\n", back + "\n")


if __name__ == "__main__":
    unittest.main()
