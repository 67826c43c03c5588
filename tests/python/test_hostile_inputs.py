"""Inputs a hostile or unlucky user gives compress/decompress: nothing may be lost, no error line dropped."""

import json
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


if __name__ == "__main__":
    unittest.main()
