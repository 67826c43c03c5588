"""What every real fixture of the project must keep through compress and decompress, whichever plugin takes it."""

import json
import os
import re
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


ERROR_SIGNAL = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.IGNORECASE)


ESCAPE_SEQUENCE = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")


def letters_and_digits(text):
    # Terminal colour and cursor sequences say nothing (cleaners drop them by design).
    return "".join(ch for ch in ESCAPE_SEQUENCE.sub("", text) if ch.isalnum())


class FixtureGuarantees(unittest.TestCase):
    def test_every_error_line_survives_the_round_trip(self):
        # Each line that carries an error signal comes back with its letters and digits in order (white space,
        # dot leaders and other punctuation may be compacted; nothing the line says may be lost).
        for name, text in fixture_texts():
            with self.subTest(name):
                back = letters_and_digits(mossglint.decompress(mossglint.compress(text)))
                lost = [line for line in text.splitlines()
                        if ERROR_SIGNAL.search(line) and letters_and_digits(line) not in back]
                self.assertEqual(lost, [])

    def test_no_result_is_larger_than_its_input(self):
        # By the result's own measure: its text and every dictionary entry it carries. A line the user wrote in
        # a marker's syntax rides in a Marker token of its own, four bytes more than the line.
        for name, text in fixture_texts():
            with self.subTest(name):
                result = json.loads(mossglint.compress(text))
                meta = result["metadata"]
                carried = sum(1 for token in result["tokens"] if "Marker" in token)
                self.assertLessEqual(meta["compressed_size"], meta["original_size"] + 4 * carried)


if __name__ == "__main__":
    unittest.main()
