"""What every real fixture of the project must keep through compress and decompress, whichever plugin takes it."""

import html
import json
import os
import re
import unittest
import xml.etree.ElementTree as ElementTree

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


# A JUnit XML report is summarised as a report: what it says is in its messages and texts, not in its markup lines.
# The summary lists the first 10 failing or erroring cases (the rest are counted), each with the first line of its
# message whole and every error line of its message and text (CDATA included), XML references decoded or as written;
# a suite that states failures or errors keeps its start tag.
JUNIT_LISTED_CASES = 10
FAILING_SUITE_TAG = re.compile(r'<testsuite\s[^>]*\b(?:failures|errors)="0*[1-9][0-9]*"[^>]*>')


def junit_error_lines(text):
    """The lines of a JUnit XML report that must survive, or None when the text is not one."""
    if "<testsuite" not in text or "<testcase" not in text:
        return None
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError:
        return None
    lines, listed = [" ".join(tag.split()) for tag in FAILING_SUITE_TAG.findall(text)], 0
    for case in root.iter("testcase"):
        outcome = next((child for child in case if child.tag in ("failure", "error")), None)
        pieces = [child.text or "" for child in case if child.tag in ("system-out", "system-err")]
        if outcome is not None:
            listed += 1
            if listed > JUNIT_LISTED_CASES:
                continue
            message = outcome.get("message") or outcome.get("type") or ""
            if message.strip():
                lines.append(message.strip().splitlines()[0])
            pieces += [message, outcome.text or ""]
        for piece in pieces:
            lines += [line for line in piece.splitlines() if ERROR_SIGNAL.search(line)]
    return lines


def lines_that_must_survive(text):
    report = junit_error_lines(text)
    return report if report is not None else [line for line in text.splitlines() if ERROR_SIGNAL.search(line)]


class FixtureGuarantees(unittest.TestCase):
    def test_every_error_line_survives_the_round_trip(self):
        # Each line that carries an error signal comes back with its letters and digits in order (white space,
        # dot leaders and other punctuation may be compacted; nothing the line says may be lost); for a JUnit XML
        # report, the lines of its messages and texts, as junit_error_lines says.
        for name, text in fixture_texts():
            with self.subTest(name):
                back = mossglint.decompress(mossglint.compress(text))
                if junit_error_lines(text) is None:
                    back = letters_and_digits(back)
                    lost = [line for line in lines_that_must_survive(text) if letters_and_digits(line) not in back]
                else:
                    # A report that comes back as written (cut short) holds its texts escaped, as the XML wrote them;
                    # a CDATA section may hold references as text (ESLint escapes inside its sections).
                    backs = {letters_and_digits(back), letters_and_digits(html.unescape(back))}
                    lost = [line for line in lines_that_must_survive(text)
                            if not any(letters_and_digits(form) in b for form in (line, html.unescape(line))
                                       for b in backs)]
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
