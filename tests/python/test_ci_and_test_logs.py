"""CI job logs and test-runner output through the Python entry points."""

import json
import os
import re
import unittest
import xml.etree.ElementTree as ET

import mossglint
from fixture_files import FIXTURES, read


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


ERROR_SIGNAL = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.I)


def alnum(text):
    return "".join(ch for ch in text if ch.isalnum())


def lost_error_lines(text):
    """Lines with an error signal whose letters and digits do not survive a round trip in order."""
    kept = alnum(mossglint.decompress(mossglint.compress(text)))
    return [line for line in text.splitlines() if ERROR_SIGNAL.search(line) and alnum(line) not in kept]


class CiJobLogs(unittest.TestCase):
    def test_actions_log_with_failing_step_keeps_first_error(self):
        log = read("ci_log", "github_actions_raw.txt")
        result = mossglint.compress(log)
        out = output_text(result)
        self.assertIn("CI|STEP|n=Run npm test st=failed", out)
        self.assertIn('!CI|ERROR|s=Run npm test msg=expected parse("") to throw', out)
        # The runner's timestamps are gone but on the error lines, which follow the summary as written; the log is
        # much shorter, and decompress gives the summary back.
        self.assertIn("CI|SUMMARY|provider=github_actions status=failed", out)
        stamped = [line for line in out.splitlines() if line.startswith("2024-01-15T10:30:4")]
        self.assertEqual(stamped, [line for line in log.splitlines() if ERROR_SIGNAL.search(line)])
        self.assertLess(len(out), len(log) // 2)
        self.assertIn('msg=expected parse("") to throw', mossglint.decompress(result))

    def test_jenkins_log_is_recognised_after_unwrap(self):
        out = output_text(mossglint.compress(read("ci_log", "jenkins.txt")))
        self.assertIn("CI|SUMMARY|provider=jenkins status=failed", out)
        self.assertIn("CI|STEP|n=Build st=failed", out)
        self.assertIn("msg=src/parse.c:17:5: error: 'tokn' undeclared", out)

    def test_every_error_line_of_a_job_log_survives(self):
        for name in sorted(os.listdir(os.path.join(FIXTURES, "ci_log"))):
            with self.subTest(name):
                self.assertEqual(lost_error_lines(read("ci_log", name)), [])

    def test_exception_in_a_job_that_succeeds_is_counted_and_kept(self):
        # A GitLab job whose script logs an unhandled exception and still exits 0.
        log = read("ci_log", "gitlab_exception.txt")
        out = mossglint.decompress(mossglint.compress(log))
        # Git's "fatal:" and the exception are both errors; the first is detailed, both stay as written.
        self.assertIn("CI|SUMMARY|provider=gitlab_ci status=success steps=2 errors=2 ", out)
        self.assertIn("!CI|ERROR|s=step_script msg=fatal: unable to access", out)
        self.assertIn("\nUnhandled exception in worker: could not connect to server\n", out)
        self.assertIn("\nfatal: unable to access 'https://git.example.com/acme/fixtures.git/': Could not resolve host", out)

    def test_status_follows_the_verdict_the_log_writes(self):
        # Logs in each runner's own line forms (modelled on them: no runner here) whose verdict other lines
        # contradict; a log cut at its blank lines gives a summary a part that holds a CI marker. Mend: a GitHub step
        # failed and a later upload "successfully finalized" read as a success; a TeamCity part whose launch line
        # names "recentlyFailedTests" read as failed.
        cases = (
            ("github_actions_lint_failed.txt", ["failed"]),
            ("jenkins_maven_unstable.txt", ["unstable"]),
            # The runner writes blank lines around a service's health check: the part ending the job says success.
            ("gitlab_service_health_check.txt", ["unknown", "success"]),
            # TeamCity writes a blank line after a build log's header, which comes back as written; the part after
            # it states no result of its own.
            ("teamcity_build_log_normal.txt", ["unknown"]),
        )
        for name, statuses in cases:
            with self.subTest(name):
                log = read("ci_log", name)
                back = mossglint.decompress(mossglint.compress(log))
                self.assertEqual(re.findall(r"^CI\|SUMMARY\|provider=\w+ status=(\w+) ", back, re.M), statuses)
                self.assertEqual(lost_error_lines(log), [])
        log = read("ci_log", "teamcity_build_log_normal.txt")
        self.assertIn(log.split("\n\n")[0] + "\n", mossglint.decompress(mossglint.compress(log)))

    def test_verdict_status_alone_beside_neighbours_and_behind_prompts(self):
        # The same summary alone, between other paragraphs and behind the command that printed the log, whatever
        # the prompt; the GitHub log also on the parallel road (from 1 MiB). There a line the text repeats becomes a
        # reference before any plugin reads it, so a log with repeated lines (the Jenkins one) reads otherwise.
        neighbour = "deploy window opens at 14:00 UTC\nnotify #releases when done\n"
        access = "".join('10.0.%d.%d - - [14/Dec/2026:10:%02d:%02d +0000] "GET /api/items/%d HTTP/1.1" 200 %d\n'
                         % (i % 251, i % 241, i // 60 % 60, i % 60, i * 7919 % 9999, 100 + i * 31 % 8900)
                         for i in range(13000))
        for name, command, summary in (
                ("github_actions_lint_failed.txt",
                 "curl -sL -H @auth.txt https://api.github.com/repos/acme/widget/actions/jobs/22950/logs",
                 "CI|SUMMARY|provider=github_actions status=failed steps=6 errors=1 "),
                ("jenkins_maven_unstable.txt", "curl -s https://ci.example.com/job/widget/lastBuild/consoleText",
                 "CI|SUMMARY|provider=jenkins status=unstable steps=4 errors=7 ")):
            log = read("ci_log", name)
            forms = [("alone", log), ("between paragraphs", neighbour + "\n" + log + "\n" + neighbour)]
            forms += [("behind " + prompt, prompt + command + "\n" + log + prompt + "\n")
                      for prompt in ("$ ", "dev@box:~/proj$ ", "[dev@box proj]$ ", "(venv) \u276f ", "PS C:\\ci> ")]
            if name.startswith("github"):
                forms.append(("parallel road", log + "\n" + access))
            for form, text in forms:
                with self.subTest(name, form=form):
                    if form == "parallel road":
                        self.assertGreater(len(text), 1 << 20)
                    back = mossglint.decompress(mossglint.compress(text))
                    self.assertEqual([l[:len(summary)] for l in back.splitlines() if l.startswith("CI|SUMMARY|")],
                                     [summary])

    def test_job_verdict_decides_past_the_commands_the_job_runs(self):
        # A GitLab job log as the job page shows it (no section markers; modelled on the runner's lines: no runner
        # here): a service's failed health check in its set-up, then the job's own `$ docker build` and `$ docker
        # push`. Mend: the commands split the log and the set-up, judged without the verdict, read as failed.
        log = read("ci_log", "gitlab_docker_build_health_check.txt")
        neighbour = "deploy window opens at 14:00 UTC\nnotify #releases when done\n"
        access = "".join('10.0.%d.%d - - [14/Dec/2026:10:%02d:%02d +0000] "GET /api/items/%d HTTP/1.1" 200 %d\n'
                         % (i % 251, i % 241, i // 60 % 60, i % 60, i * 7919 % 9999, 100 + i * 31 % 8900)
                         for i in range(13000))
        command = "curl -s -H @auth.txt https://gitlab.example.com/api/v4/projects/118/jobs/4711/trace"
        for verdict, status in (("Job succeeded", "success"), ("ERROR: Job failed: exit code 1", "failed")):
            text = log.replace("Job succeeded", verdict)
            forms = [("alone", text), ("between paragraphs", neighbour + "\n" + text + "\n" + neighbour),
                     ("parallel road", access + "\n" + text)]
            forms += [("behind " + prompt, prompt + command + "\n" + text + prompt + "make\nok\n")
                      for prompt in ("$ ", "dev@box:~/proj$ ", "(venv) \u276f ")]
            for form, whole in forms:
                with self.subTest(verdict, form=form):
                    back = mossglint.decompress(mossglint.compress(whole))
                    self.assertEqual(re.findall(r"^CI\|SUMMARY\|provider=gitlab_ci status=(\w+) ", back, re.M), [status])
                    self.assertIn("\nHealth check error:\n", back)
                    self.assertEqual(lost_error_lines(whole), [])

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


class JunitReports(unittest.TestCase):
    """JUnit XML of several runners, as they wrote it: PHPUnit nests its file suites in a directory suite, and its
    and pytest's failure texts hold blank lines, which end the slicer's paragraphs inside the report."""

    REPORTS = ["phpunit.xml", "phpunit_passing.xml", "pytest_tb_long.xml", "ctest.xml", "pytest_tb_short.xml"]

    @staticmethod
    def totals(root):
        """The report's totals: of its outermost suites (a nested suite is in its parent's)."""
        outer = [root] if root.tag == "testsuite" else root.findall("testsuite")
        return {k: sum(int(s.get(k, 0)) for s in outer) for k in ("tests", "failures", "errors", "skipped")}

    def test_every_failure_keeps_its_type_and_test_name(self):
        for name in self.REPORTS:
            text = read("junit", name)
            back = mossglint.decompress(mossglint.compress(text))
            root = ET.fromstring(text.encode())
            with self.subTest(name):
                failing = [(case, outcome) for case in root.iter("testcase") for outcome in case
                           if outcome.tag in ("failure", "error")]
                self.assertEqual(bool(failing), "passing" not in name)
                for case, outcome in failing:
                    test = case.get("name")
                    kind = outcome.get("type")
                    # Mend: the first failure of each PHPUnit suite came back as its text alone.
                    lines = [line for line in back.splitlines() if test in line]
                    self.assertTrue(lines, test)
                    if kind:
                        self.assertTrue(any(kind in line for line in lines), (test, kind, back))

    def test_summary_lines_state_the_reports_totals(self):
        for name in self.REPORTS:
            text = read("junit", name)
            back = mossglint.decompress(mossglint.compress(text))
            want = self.totals(ET.fromstring(text.encode()))
            with self.subTest(name):
                for line in back.splitlines():
                    if not line.startswith("JUNIT|SUMMARY|"):
                        continue
                    got = dict(item.split("=") for item in line[len("JUNIT|SUMMARY|"):].split())
                    # Mend: PHPUnit's totals were counted twice (tests=10 for 5), and a cut report's first
                    # paragraph gave totals of its own.
                    self.assertEqual({k: int(got[k]) for k in want}, want, line)

    def test_a_report_cut_by_blank_lines_keeps_its_lines_whole(self):
        text = read("junit", "phpunit.xml")
        back = mossglint.decompress(mossglint.compress(text))
        written = {line.strip() for line in text.splitlines()}
        for line in back.splitlines():
            if line.strip() and not line.startswith(("JUNIT|", "!JUNIT|")):
                self.assertIn(line.strip(), written, back)
        for suite in ET.fromstring(text.encode()).iter("testsuite"):
            self.assertIn(f'file="{suite.get("file")}"' if suite.get("file") else suite.get("name"), back)


if __name__ == "__main__":
    unittest.main()
