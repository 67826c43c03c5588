"""CI job logs and test-runner output through the Python entry points."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def read(*parts):
    with open(os.path.join(FIXTURES, *parts), encoding="utf-8", newline="") as f:
        return f.read()


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


class CiJobLogs(unittest.TestCase):
    def test_actions_log_with_failing_step_keeps_first_error(self):
        log = read("ci_log", "github_actions_raw.txt")
        result = mossglint.compress(log)
        out = output_text(result)
        self.assertIn("CI|STEP|n=Run npm test st=failed", out)
        self.assertIn('!CI|ERROR|s=Run npm test msg=expected parse("") to throw', out)
        # The runner's timestamps are gone, the log is much shorter, and decompress gives the summary back.
        self.assertNotIn("2024-01-15T10:30:4", out)
        self.assertLess(len(out), len(log) // 2)
        self.assertIn('msg=expected parse("") to throw', mossglint.decompress(result))

    def test_jenkins_log_is_recognised_after_unwrap(self):
        out = output_text(mossglint.compress(read("ci_log", "jenkins.txt")))
        self.assertIn("CI|SUMMARY|provider=jenkins status=failed", out)
        self.assertIn("CI|STEP|n=Build st=failed", out)
        self.assertIn("msg=src/parse.c:17:5: error: 'tokn' undeclared", out)

    def test_lines_of_other_tools_pass_unwrap_unchanged(self):
        # An application log stamped like a runner, and a compose log whose services stopped cleanly.
        texts = [
            "".join(f"2024-01-15T10:30:4{i}.1234567Z worker {i} started and is listening\n" for i in range(8)),
            "".join(f"web-{i} exited with code 0\n" for i in range(8)),
        ]
        for text in texts:
            with self.subTest(text[:30]):
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)


class PytestRuns(unittest.TestCase):
    def test_three_failures_keep_names_and_assertions(self):
        # `pytest -q` and `pytest -v` on a small suite with 3 failing tests.
        for name, summary in (("quiet.txt", "3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.04s"),
                              ("verbose.txt", "3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.05s")):
            with self.subTest(name):
                out = output_text(mossglint.compress(read("pytest", name)))
                for line in (
                    "FAILED tests/test_calc.py::test_add_wrong - assert 4 == 5",
                    "FAILED tests/test_calc.py::test_strings - AssertionError: assert 'MOSSGLINT' ...",
                    "FAILED tests/test_calc.py::test_lists - assert [1, 2, 3] == [1, 2, 4]",
                ):
                    self.assertIn(line, out)
                # The run's own summary line, as written, is the report's count line.
                self.assertIn("\n" + summary + "\n", out)


if __name__ == "__main__":
    unittest.main()
