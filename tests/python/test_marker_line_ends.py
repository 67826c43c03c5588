"""Marker lines of the syslog, web log and Xcode plugins in files whose lines end in LF, CRLF and lone CR, mixed:
every marker comes back as its line, byte for byte, with the line's own end."""

import json
import unittest

import mossglint
from fixture_files import read


def text_of(output_json):
    return "".join(t["Text"] for t in json.loads(output_json)["tokens"] if "Text" in t)


# Line ends given to the lines in turn. A lone CR before a later LF stays inside that line for the reader; after
# the last LF it ends lines: both are covered.
END_PATTERNS = {
    "lone cr": ["\r"],
    "crlf": ["\r\n"],
    "mixed": ["\n", "\r\n", "\r"],
    "mixed, lone cr pairs": ["\r", "\r", "\n", "\r\n"],
}


def with_ends(lines, ends, tail_cr=False):
    if tail_cr:  # LF first, lone CR from the middle on
        return "".join(line + ("\n" if i < len(lines) // 2 else "\r") for i, line in enumerate(lines))
    return "".join(line + ends[i % len(ends)] for i, line in enumerate(lines))


class MarkerLinesKeepTheirEnds(unittest.TestCase):
    CASES = {
        # name: (lines, the plugin's marker)
        "syslog": (read("syslog", "rsyslog_messages.log").splitlines(), "$SYS|"),
        "nginx access lines": (read("web_log", "nginx_access.log").splitlines()[40:46], "$W|A|"),
        "xcode build steps": (read("xcode_log", "build_steps.log").splitlines(), "$XC|C|"),
    }

    def test_round_trip_byte_for_byte(self):
        for name, (lines, marker) in self.CASES.items():
            variants = {pattern: with_ends(lines, ends) for pattern, ends in END_PATTERNS.items()}
            variants["lf, then lone cr"] = with_ends(lines, None, tail_cr=True)
            for pattern, text in variants.items():
                with self.subTest(name=name, ends=pattern):
                    out = mossglint.compress(text)
                    compact = text_of(out)
                    self.assertIn(marker, compact)
                    # One marker per line: a lone CR ends a marker line as LF does.
                    self.assertEqual(compact.count(marker), len(lines))
                    # Mend: markers after a lone CR stayed in the decompressed text.
                    self.assertEqual(mossglint.decompress(out), text)


if __name__ == "__main__":
    unittest.main()
