"""End-to-end checks of shell-session splitting and test-report summaries through the Python entry points."""

import json
import unittest

import mossglint

SECRETS = ("hunter2", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY")

# Command outputs separated by blank lines, as most shells print them. The environment listing holds no path, so
# nothing that ranks above the shell-session plugin claims its paragraph.
TRANSCRIPT = """dev@buildhost:~/project$ ls -la
total 24
drwxr-xr-x  4 dev  dev  4096 Jan  1 10:00 .
drwxr-xr-x 12 dev  dev  4096 Jan  1 09:00 ..
-rw-r--r--  1 dev  dev   220 Jan  1 10:00 README.md
-rw-r--r--  1 dev  dev  1024 Jan  1 10:00 main.py

dev@buildhost:~$ env
LANG=C.UTF-8
SHELL=bash
DB_PASSWORD=hunter2
GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123456789
AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY

dev@buildhost:~/project$ git diff
diff --git a/main.py b/main.py
index 1234567..89abcde 100644
--- a/main.py
+++ b/main.py
@@ -1,3 +1,3 @@
 import os
-print("hello")
+print("hello, world")
 exit(0)
dev@buildhost:~/project$
"""

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites>
  <testsuite name="unit" tests="40" failures="1" errors="0" skipped="0" time="2.5">
""" + "".join(
    f'    <testcase classname="tests.test_module" name="test_case_{i}" time="0.05"/>\n' for i in range(39)
) + """    <testcase classname="tests.test_module" name="test_broken" time="0.25">
      <failure message="assert 1 == 2">Traceback: x &lt; y</failure>
    </testcase>
  </testsuite>
</testsuites>
"""


def _assert_pipeline_runs():
    # A pass-through placeholder reports no slices; the real sequential road reports at least one.
    out = json.loads(mossglint.compress("hello\n"))
    if out["metadata"]["slice_count"] < 1:
        raise AssertionError("the compression pipeline reports no slices: " + json.dumps(out["metadata"]))


class ShellAndReportsEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _assert_pipeline_runs()

    def test_transcript_hides_secret_values(self):
        compressed = mossglint.compress(TRANSCRIPT)
        for secret in SECRETS:
            self.assertNotIn(secret, compressed)
        rebuilt = mossglint.decompress(compressed)
        for secret in SECRETS:
            self.assertNotIn(secret, rebuilt)
        self.assertIn("DB_PASSWORD=[REDACTED]", rebuilt)
        self.assertIn("GITHUB_TOKEN=ghp_[REDACTED]", rebuilt)
        self.assertIn("LANG=C.UTF-8", rebuilt)
        self.assertIn("dev@buildhost:~$ env", rebuilt)
        self.assertIn('+print("hello, world")', rebuilt)

    def test_junit_report_becomes_summary_lines(self):
        rebuilt = mossglint.decompress(mossglint.compress(JUNIT))
        self.assertIn("JUNIT|SUMMARY|suites=1 tests=40 failures=1 errors=0 skipped=0 time=2.500s", rebuilt)
        self.assertIn(
            "!JUNIT|FAIL|suite=unit test=tests.test_module::test_broken time=0.250s msg=assert 1 == 2 Traceback: x < y",
            rebuilt)
        self.assertNotIn("test_case_7", rebuilt)


if __name__ == "__main__":
    unittest.main()
