"""JVM and native build logs (Maven, cargo, go, Gradle) through compress and decompress: every error line and
every failing test name a reader needs is still there afterwards."""

import json
import unittest

import mossglint
from fixture_files import read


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


    def test_compile_warnings_then_tests_keep_the_test_counts(self):
        # mvn 3.8.7 test, offline on Debian's plugins: javac warnings, then 4 tests with 1 skipped.
        back = round_trip(read("maven", "warnings_then_tests.txt"))
        self.assertIn("legacy() in com.acme.Stock has been deprecated", back)
        self.assertIn("Tests run: 4, Failures: 0, Errors: 0, Skipped: 1", back)
        self.assertIn("BUILD SUCCESS", back)


class RustGoLogsTest(unittest.TestCase):
    def assert_kept(self, name, needles):
        text = read("rust_go", name)
        back = round_trip(text)
        for line in text.splitlines():
            if line.startswith("error") or line.startswith("./") or line.startswith("panic:"):
                self.assertIn(line.strip(), back, name)
        for needle in needles:
            self.assertIn(needle, back, name)

    def test_cargo_build_errors(self):
        self.assert_kept("cargo_build_errors.txt", ["error[E0425]: cannot find value `undefined_value`"])

    def test_cargo_test_failure(self):
        self.assert_kept("cargo_test_failure.txt", ["tests::adds_wrong", "error: test failed"])

    def test_go_build_errors(self):
        self.assert_kept("go_build_errors.txt", ["undefined: c"])

    def test_go_test_failures(self):
        self.assert_kept("go_test_failure.txt", ["TestAddWrong", "TestPanics", "FAIL\texample.com/calc"])


class GradleLogsTest(unittest.TestCase):
    def test_failed_build_is_folded_with_its_failed_task(self):
        text = read("android_gradle", "unit_test_failure.txt")
        result = mossglint.compress(text)
        back = mossglint.decompress(result)
        self.assertLess(len(output_text(result)), len(text))
        self.assertIn("[GRADLE] tasks=17 executed=3 up_to_date=12 no_source=1 failed=1", back)
        for kept in ("> Task :app:testDebugUnitTest FAILED", "CalculatorTest > addsNumbers FAILED",
                     "12 tests completed, 1 failed", "BUILD FAILED in 21s"):
            self.assertIn(kept, back)
        self.assertNotIn("> Task :app:mergeDebugResources", back)

    def test_compile_error_survives(self):
        back = round_trip(read("android_gradle", "build_failure.txt"))
        self.assertIn("A.java:10: error: cannot find symbol", back)
        self.assertIn("> Task :app:compileDebugJavaWithJavac FAILED", back)


class SpringBootLogsTest(unittest.TestCase):
    def test_startup_log_keeps_warnings_and_errors(self):
        text = read("spring_boot", "startup.txt")
        back = round_trip(text)
        for line in text.splitlines():
            if " WARN " in line or " ERROR " in line:
                self.assertIn(line, back)
        self.assertIn("Tomcat started on port 8080 (http) with context path ''", back)


if __name__ == "__main__":
    unittest.main()
