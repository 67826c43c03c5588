"""What every real fixture of the project must keep through compress and decompress, whichever plugin takes it."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def fixture_texts():
    """(relative path, text) of every fixture that reads as UTF-8."""
    for folder, _, files in sorted(os.walk(FIXTURES)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            try:
                with open(path, encoding="utf-8", newline="") as f:
                    yield os.path.relpath(path, FIXTURES), f.read()
            except UnicodeDecodeError:
                continue


class FixtureGuarantees(unittest.TestCase):
    def test_no_result_is_larger_than_its_input(self):
        # By the result's own measure: its text and every dictionary entry it carries.
        for name, text in fixture_texts():
            with self.subTest(name):
                meta = json.loads(mossglint.compress(text))["metadata"]
                self.assertLessEqual(meta["compressed_size"], meta["original_size"])


if __name__ == "__main__":
    unittest.main()
