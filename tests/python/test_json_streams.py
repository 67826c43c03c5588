"""JSON documents and NDJSON streams through the Python entry points, on outputs of real tools."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def read(*parts):
    with open(os.path.join(FIXTURES, *parts), encoding="utf-8", newline="") as f:
        return f.read()


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


class JsonDocuments(unittest.TestCase):
    def assert_round_trip(self, text):
        result = mossglint.compress(text)
        self.assertIn("$JSON|", output_text(result))
        self.assertEqual(json.loads(mossglint.decompress(result)), json.loads(text))

    def test_tool_reports_round_trip(self):
        # `npm view left-pad --json`, the lock file of `npm install is-odd`, a GoogleTest JSON report.
        for name in ("npm_view_left_pad.json", "package-lock.json", "gtest_report.json"):
            with self.subTest(name):
                self.assert_round_trip(read("json", name))

    def test_long_texts_that_need_escaping_round_trip(self):
        doc = {
            "a_rather_long_member_name": "plain " * 30,
            'member "quoted" name': 'he said "stop"\nthen left ' * 10,
            "path": "/srv/builds/" + "nested/" * 20 + "app.log",
            "back\\slash key name": "C:\\Users\\build\\" * 12,
            "items": [{"description_of_item": "x" * 150, "n": i} for i in range(5)],
        }
        self.assert_round_trip(json.dumps(doc, indent=2) + "\n")


    def test_numbers_come_back_as_written(self):
        # A hand-written package manifest: versions, a 21-digit id and exponents keep their text ("3.10" is
        # not "3.1", the id not a float).
        text = ('{\n  "name": "billing",\n  "version": 3.10,\n  "python": [3.8, 3.9, 3.10],\n'
                '  "ledger_id": 123456789012345678901,\n  "ratio": 1.50,\n  "limit": 1e2,\n'
                '  "offset": -0,\n  "retries": 3\n}\n')
        result = mossglint.compress(text)
        out = output_text(result)
        self.assertTrue(out.startswith("$JSON|"), out)
        restored = mossglint.decompress(result)
        for piece in ('"version":3.10', '[3.8,3.9,3.10]', '123456789012345678901', '"ratio":1.50', '"limit":1e2',
                      '"offset":-0', '"retries":3'):
            self.assertIn(piece, restored)


class GoTestStreams(unittest.TestCase):
    def test_failing_run_keeps_failed_test_and_packages(self):
        # `go test -json ./...` over a module with a failing test, a failing TestMain and a passing package.
        stream = read("ndjson", "go_test.ndjson")
        result = mossglint.compress(stream)
        self.assertLess(len(output_text(result)), len(stream) // 2)
        restored = mossglint.decompress(result)
        self.assertIn("\u2717 TestTotalSums", restored)
        self.assertIn("PKG: example.com/shop/cart | 3 tests, 1 passed, 1 failed, 1 skipped | FAIL", restored)
        self.assertIn("PKG: example.com/shop/ledger | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL", restored)
        self.assertIn("SUMMARY: 3 packages, 4 tests, 2 passed, 1 failed, 1 skipped, 2 packages failed", restored)


if __name__ == "__main__":
    unittest.main()
