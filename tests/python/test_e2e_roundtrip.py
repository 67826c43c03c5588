"""End-to-end round trips of developer-tool output through compress and decompress, as callers use them."""

import json
import os
import re
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "e2e")
KEYWORDS = ("error", "Error", "FAILED", "Traceback", "warning")


def roundtrip(text):
    out = mossglint.compress(text)
    doc = json.loads(out)
    assert set(doc) == {"tokens", "dictionary", "metadata"}, doc.keys()
    back = mossglint.decompress(out)
    assert isinstance(back, str)
    return back, doc


class UserTextSurvivesTest(unittest.TestCase):
    """Texts whose round trip once lost or changed the user's own bytes."""

    def test_round_trip_is_exact(self):
        make_lines = "".join(
            "cc -DPLATFORM=$PLATFORM -I$PLUGIN_DIR/include -o out/obj%d.o src/file%d.c\n" % (i, i) for i in range(40))
        cases = [
            # "$PL" tags are the timestamp converter's; names that merely start with them are the user's.
            ("shell variables", "echo $PLATFORM $PLUGIN_DIR ${PLATFORM} $PL_HOME $PL9\n"),
            ("makefile log", make_lines),
            ("perl one-liner", "perl -e '$PLACE = 1; print $PLACE'\n"),
            ("quoted tag", 'git log: Decompress keeps "$PL" (the tag), $PL.\n'),
            # The path after the user's "$P1" becomes a token, which must not leave "$P1" as a token of its own.
            ("token-like text glued to a path",
             "$P1C:\\Users\\dev\\proj\\mod0\\f.cs error\nx $M1/home/dev/project/src/a.c\n"),
            # An indented "# comment" reads like a root prompt; the error line must not make the block a build log.
            ("python source with a comment and a raise",
             "    def usage(self, groups):\n        # find group indices\n        inserts = {}\n"
             "        for group in groups:\n            if not group:\n"
             "                raise ValueError(f'empty group {group}')\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertEqual(roundtrip(text)[0], text)


class ToolOutputTest(unittest.TestCase):
    """Small real outputs: valid JSON, every error and warning line kept, paths back after decompress."""

    def test_fixtures(self):
        cases = [
            # name, whether nothing in it may be lost, whether it must get shorter
            ("gcc_errors.txt", True, True),
            ("ninja_verbose.txt", True, True),
            ("python_traceback.txt", True, False),
        ]
        for name, exact, shorter in cases:
            with self.subTest(name):
                with open(os.path.join(FIXTURES, name), encoding="utf-8", newline="") as f:
                    text = f.read()
                back, doc = roundtrip(text)
                back_lines = set(re.split(r"\r?\n", back))
                for line in re.split(r"\r?\n", text):
                    if any(k in line for k in KEYWORDS):
                        self.assertIn(line, back_lines)
                if exact:
                    # The one text a plugin may add is a census line ("[SUMMARY] 2 exceptions: ...").
                    kept = "".join(l for l in back.splitlines(True)
                                   if not (l.startswith("[SUMMARY] ") and l not in text))
                    self.assertEqual(kept, text)
                if shorter:
                    self.assertGreater(doc["metadata"]["token_savings"], 0)


if __name__ == "__main__":
    unittest.main()
