"""Error output of PHP and Ruby scripts, .NET builds and runs, Xcode builds and game-engine logs through
compress and decompress: every error line comes back, and Xcode marker lines round trip."""

import json
import unittest

import mossglint
from fixture_files import read


def roundtrip(text):
    out = mossglint.compress(text)
    return json.loads(out), out, mossglint.decompress(out)


def error_lines(text, words=("error", "fatal", "exception", "thrown", "undefined")):
    return [l.strip() for l in text.splitlines() if any(w in l.lower() for w in words)]


class PhpAndRubyErrors(unittest.TestCase):
    def test_error_lines_survive(self):
        for name in ("php_fatal_trace.txt", "php_uncaught_exception.txt", "ruby_uncaught_exception.txt",
                     "ruby_no_method.txt"):
            with self.subTest(name):
                text = read("php_ruby", name)
                _, _, back = roundtrip(text)
                back_lines = [l.strip() for l in back.splitlines()]
                for line in error_lines(text):
                    self.assertIn(line, back_lines)

    def test_framework_page_loses_its_markup(self):
        page = ("<html><head><title>Whoops! There was an error.</title></head>\n<body>\n"
                + "".join("<div class=\"frame\"><span>#%d</span> /srv/app/Http/Kernel.php:%d</div>\n" % (i, i)
                          for i in range(30))
                + "<div class=\"exception_message\">RuntimeException: token mismatch</div></body></html>\n")
        _, _, back = roundtrip(page)
        self.assertIn("RuntimeException: token mismatch", back)
        self.assertNotIn("<div", back)


class DotNetOutput(unittest.TestCase):
    def test_compiler_errors_survive_with_one_spacing(self):
        text = read("dotnet", "build_errors.txt")
        _, _, back = roundtrip(text)
        self.assertIn("Build FAILED.", back)
        self.assertIn("OrdersController.cs(42,17): error CS0103: The name 'orderServce' does not exist", back)
        self.assertIn("Order.cs(18,9): error CS1002: ; expected", back)
        self.assertIn("2 Error(s)", back)

    def test_exception_keeps_every_frame_and_location(self):
        text = read("dotnet", "runtime_exception.txt")
        _, _, back = roundtrip(text)
        self.assertIn("System.InvalidOperationException: Sequence contains no elements", back)
        self.assertIn("System.IO.FileNotFoundException", back)
        self.assertIn(r"OrderService.cs:line 58", back)
        self.assertIn(r"Program.cs:line 12", back)
        frames = [l for l in text.splitlines() if l.strip().startswith("at ")]
        self.assertEqual(len([l for l in back.splitlines() if l.strip().startswith("at ")]), len(frames))


class GameEngineLogs(unittest.TestCase):
    def test_error_lines_survive(self):
        for name in ("unreal_editor.log", "unity_build.log"):
            with self.subTest(name):
                text = read("unity_unreal", name)
                _, _, back = roundtrip(text)
                for line in text.splitlines():
                    if "error" in line.lower():
                        self.assertIn(line.split(": ", 1)[-1][:40], back, line)


class XcodeBuildLogs(unittest.TestCase):
    def test_marker_lines_round_trip(self):
        text = read("xcode_log", "build_steps.log")
        _, out, back = roundtrip(text)
        self.assertIn("$XC|C|", out)
        self.assertEqual(back, text)

    def test_paths_holding_a_bar_come_back(self):
        text = read("xcode_log", "build_steps.log")
        derived = "/Users/dev/Library/Developer/Xcode/DerivedData/Shop-abcdefghijklmnop/Build"
        self.assertIn(derived, text)
        # Paths long enough for the step markers to pay for themselves.
        for build_dir in ("/Users/dev/Library/Developer/Xcode/DerivedData/Shop|v2-abcdefghijklmnop/Build",
                          "/Users/dev/Library/Developer/a|b|c/DerivedData/Shop-abcdefghijklmnop/Build"):
            with self.subTest(build_dir):
                barred = text.replace(derived, build_dir) + "Touch /Users/dev/src/Shop/build/Shop.stamp (in target 'Shop' from project 'Shop')\n"
                _, out, back = roundtrip(barred)
                self.assertIn("$XC|C|Touch|", out)
                # Mend: "Ld /Users/dev/Build|v2/... normal (in target" came back as "Ld /Users/dev/Build v2/... normal|(in target".
                self.assertEqual(back, barred)

    def test_error_lines_survive_and_only_probes_fold(self):
        text = read("xcode_log", "build.log")
        _, _, back = roundtrip(text)
        back_lines = back.splitlines()
        for line in error_lines(text):
            self.assertIn(line, [b.strip() for b in back_lines])
        kept = [l for l in text.splitlines() if "/dev/null" not in l]
        self.assertEqual([l for l in back_lines if not l.startswith("$XC|PROBE|")], kept)
