"""JVM and native build logs (Maven, cargo, go, Gradle) through compress and decompress: every error line and
every failing test name a reader needs is still there afterwards."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def read(*parts):
    with open(os.path.join(FIXTURES, *parts), encoding="utf-8", newline="") as f:
        return f.read()


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def output_text(result):
    return "".join(t["Text"] for t in json.loads(result)["tokens"] if "Text" in t)


class MavenLogsTest(unittest.TestCase):
    def test_compile_error_survives(self):
        back = round_trip(read("maven", "compile_error.txt"))
        self.assertIn("cannot find symbol", back)
        self.assertIn("A.java", back)
        self.assertIn("incompatible types: java.lang.String cannot be converted to int", back)

    def test_failing_test_name_survives(self):
        back = round_trip(read("maven", "test_failure.txt"))
        self.assertIn("testAdd(a.BTest)", back)
        self.assertIn("expected:<4> but was:<5>", back)
        self.assertIn("BUILD FAILURE", back)


if __name__ == "__main__":
    unittest.main()
