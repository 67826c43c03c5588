"""Real JavaScript tool output (npm, tsc, ESLint, Jest, node, Vite, webpack) through compress and decompress:
every error line and every failing test's name survive, and node's stack frames come back from their markers."""

import json
import re
import unittest

import mossglint
from fixture_files import read

ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")
ERROR_LINE = re.compile(r"error|ERROR|\u2716|Error:")
FAILED_TEST = re.compile(r"^\s*\u25cf ")
FRAME = re.compile(r"^\s*at \S+ \([^:]+(:\d+:\d+)?\)$")


def roundtrip(text):
    out = mossglint.compress(text)
    return json.loads(out), out, mossglint.decompress(out)


class JavaScriptToolOutput(unittest.TestCase):
    def check_survivors(self, folder, name, pattern):
        text = read(folder, name)
        doc, out, back = roundtrip(text)
        plain_back = ESCAPES.sub("", back)
        wanted = [ESCAPES.sub("", l).strip() for l in text.splitlines() if pattern.search(ESCAPES.sub("", l))]
        self.assertTrue(wanted, name)
        for line in wanted:
            self.assertIn(line, plain_back, f"{name}: {line}")
        self.assertLessEqual(doc["metadata"]["compressed_size"], doc["metadata"]["original_size"])
        return text, out, back

    def test_error_lines_survive(self):
        cases = [
            ("npm_peer_conflict.txt", ERROR_LINE),
            ("tsc_plain.txt", ERROR_LINE),
            ("tsc_pretty.txt", ERROR_LINE),
            ("tsc_pretty_nocolor.txt", ERROR_LINE),
            ("eslint.txt", ERROR_LINE),
            ("jest.txt", ERROR_LINE),
        ]
        for name, pattern in cases:
            with self.subTest(name):
                self.check_survivors("nodejs", name, pattern)

    def test_every_failing_test_name_survives(self):
        text, _, back = self.check_survivors("nodejs", "jest.txt", FAILED_TEST)
        for suite in ("FAIL tests/user.test.js", "FAIL tests/math.test.js"):
            self.assertIn(suite, text)
            self.assertIn(suite.split()[1], back)

    def test_build_errors_survive(self):
        for name in ("webpack_missing_module.txt", "vite_build.txt", "webpack_ok.txt"):
            with self.subTest(name):
                text = read("webpack_vite", name)
                _, _, back = roundtrip(text)
                for line in text.splitlines():
                    if "ERROR in" in line or "Module not found" in line:
                        self.assertIn(line.strip(), back)


class NodeRuntimeErrors(unittest.TestCase):
    def test_traces_keep_headers_and_frames(self):
        for name in ("nested_causes.txt", "async_cause.txt"):
            with self.subTest(name):
                text = read("node_error", name)
                _, _, back = roundtrip(text)
                self.assertEqual(back, text)

    def test_frame_markers_round_trip(self):
        # The frames of a real trace, as a logger prints them without the header: the frames become markers.
        for name in ("nested_causes.txt", "async_cause.txt"):
            with self.subTest(name):
                frames = [l for l in read("node_error", name).splitlines() if l.startswith("    at ") and FRAME.match(l)]
                self.assertGreaterEqual(len(frames), 2)
                text = "\n".join(frames) + "\n"
                _, out, back = roundtrip(text)
                self.assertIn("$ND|FL|4|", out)
                self.assertEqual(back, text)
                # CRLF lines come back with their own ends.
                crlf = text.replace("\n", "\r\n")
                self.assertEqual(roundtrip(crlf)[2], crlf)


if __name__ == "__main__":
    unittest.main()
