"""Inputs a hostile or unlucky user gives compress/decompress: nothing may be lost, no error line dropped."""

import json
import unittest

import mossglint
import peak_memory


def roundtrip(text):
    return mossglint.decompress(mossglint.compress(text))


# Characters after which a token would read on: letter-like marks and symbols, digits of other scripts.
FOLLOWERS = ["\u093f", "\u0947", "\u24b6", "\u2160", "\u00b2", "\u0663", "\u0969", "\u00e9", "\u4e16", "\u0301"]


class TokenBoundaryTest(unittest.TestCase):
    def test_tokens_never_run_into_the_next_character(self):
        shapes = [
            "x /abcdefghijk{} y\n",
            "x /abcdefghijk/{} y\n",
            "digest 0123456789abcdef0123456789abcdef{} end\n",
            "const configuration_value{} = 1;\n",
        ]
        for shape in shapes:
            for f in FOLLOWERS:
                text = shape.format(f)
                with self.subTest(text=text):
                    self.assertEqual(roundtrip(text), text)

    def test_space_markers_before_digits_of_other_scripts(self):
        for digit in ["\u0663", "\u0969", "\uff13", "\u00b2", "3"]:
            text = "const configuration_value =    %s;\n" % digit
            with self.subTest(digit=digit):
                self.assertEqual(roundtrip(text), text)


class DecompressBombTest(unittest.TestCase):
    def _result(self, text, paths=None, packages=None):
        out = json.loads(mossglint.compress("seed\n"))
        out["tokens"] = [{"Text": text}]
        out["dictionary"]["paths"] = paths or {}
        out["dictionary"]["packages"] = packages or {}
        return json.dumps(out)

    def test_references_inside_text_are_refused_quickly(self):
        long_path = "/" + "a" * 4096
        cases = {
            "path tokens": self._result("$P1 " * 1_000_000, paths={"$P1": long_path}),
            "package tokens": self._result("$PK1 " * 1_000_000, packages={"$PK1": "b" * 4096}),
        }
        for name, result in cases.items():
            with self.subTest(name):
                peak_memory.assert_refused_cheaply(self, lambda: mossglint.decompress(result), RuntimeError)

    def test_ordinary_references_inside_text_still_expand(self):
        result = self._result("$P1 and $P1\n" * 100, paths={"$P1": "/srv/app/main.py"})
        self.assertEqual(mossglint.decompress(result), "/srv/app/main.py and /srv/app/main.py\n" * 100)


class LineEndTest(unittest.TestCase):
    def test_each_line_keeps_its_own_end(self):
        cases = {
            "no final line feed": "import collections_abc_module",
            "crlf, none at the end": "import collections_abc_module\r\nconst abcdefghijkl = 1",
            "mixed lf and crlf": "import collections_abc_module\r\nconst abcdefghijkl = 1\nimport x\r\n",
            "lone carriage return": "import collections_abc_module\rconst abcdefghijkl = 1",
            "path paragraph, mixed": "see /srv/app/main.py\nand /srv/app/util.py\r\nthen /srv/app/x.py",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertEqual(roundtrip(text), text)

    def test_parallel_road_keeps_line_ends(self):
        parts = []
        size = 0
        i = 0
        while size < 1_200_000:
            line = "import collections_abc_module_%d%s" % (i, "\r\n" if (i // 3) % 2 else "\n")
            parts.append(line)
            size += len(line)
            i += 1
        text = "".join(parts) + "const abcdefghijkl = 1"
        self.assertEqual(roundtrip(text), text)


REPORT = (
    '<?xml version="1.0"?>\n<testsuite name="s" tests="3" failures="1" errors="0" skipped="0" time="1.5">\n'
    '<testcase classname="a.B" name="t1" time="0.5"/>\n'
    '<testcase classname="a.B" name="t2" time="0.5"><failure message="boom">trace</failure></testcase>\n'
    '<testcase classname="a.B" name="t3" time="0.5"/>\n</testsuite>'
)


class ReportNeighboursTest(unittest.TestCase):
    def test_error_lines_around_a_report_survive(self):
        truncated = REPORT[: REPORT.index("trace")] + "partial\n"
        cases = {
            "before the report": ("make: *** [test] Error 2\nerror: linker failed\n" + REPORT + "\n",
                                  ["error: linker failed", "make: *** [test] Error 2"]),
            "after a truncated report": (truncated + "FATAL: runner killed\nerror: disk full\n",
                                         ["FATAL: runner killed", "error: disk full"]),
            "after a whole report": (REPORT + "\nerror: upload of report failed\n",
                                     ["error: upload of report failed"]),
        }
        for name, (text, kept) in cases.items():
            with self.subTest(name):
                back = roundtrip(text)
                for line in kept:
                    self.assertIn(line, back)

    def test_a_report_alone_is_still_summarised(self):
        back = roundtrip(REPORT + "\n")
        self.assertIn("JUNIT|SUMMARY|suites=1 tests=3 failures=1", back)
        self.assertIn("!JUNIT|FAIL|", back)


class NoiseTest(unittest.TestCase):
    def test_coloured_output_under_tmux_is_not_binary(self):
        line = "\x1b[1m\x1b[31merror:\x1b(B\x0f\x1b[m undefined reference to `main'\n"
        text = "cc -o app main.o\n" + line + "collect2: ld returned 1 exit status\n"
        back = roundtrip(text)
        self.assertNotIn("BINARY_DATA", back)
        self.assertIn("undefined reference to `main'", back)
        self.assertIn("collect2: ld returned 1 exit status", back)

    def test_binary_paragraph_keeps_its_error_lines(self):
        # Long enough for the summary line to be shorter than the bytes it stands for.
        for junk in ["\x00" * 64, "\x01\x02\x03" * 32]:
            text = "cc -c a.c\nobj" + junk + "data\na.c:3: error: expected ';'\nmake: *** [all] Error 1\n"
            with self.subTest(junk=junk):
                back = roundtrip(text)
                self.assertIn("BINARY_DATA", back)
                self.assertIn("a.c:3: error: expected ';'", back)
                self.assertIn("make: *** [all] Error 1", back)

    def test_folding_and_redraws_keep_error_lines(self):
        cases = {
            "copy run": ("".join("Copying file%d\n" % i for i in range(4)) + "Copying c: error: No space left on device\n"
                         + "".join("Copying more%d\n" % i for i in range(4)), "Copying c: error: No space left on device"),
            "generate run": ("".join("Generating part%d\n" % i for i in range(8)) + "Generating docs failed\n",
                             "Generating docs failed"),
            "redraw": ("fetch 10%\rerror: connection reset by peer\rfetch 100%\n", "error: connection reset by peer"),
        }
        for name, (text, line) in cases.items():
            with self.subTest(name):
                self.assertIn(line, roundtrip(text))


if __name__ == "__main__":
    unittest.main()
