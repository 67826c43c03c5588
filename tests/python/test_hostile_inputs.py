"""Inputs a hostile or unlucky user gives compress/decompress: nothing may be lost, no error line dropped."""

import json
import time
import unittest

import mossglint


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
                start = time.monotonic()
                with self.assertRaises(RuntimeError):
                    mossglint.decompress(result)
                self.assertLess(time.monotonic() - start, 1.0)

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


if __name__ == "__main__":
    unittest.main()
