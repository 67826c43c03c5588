"""JSON documents and NDJSON streams through the Python entry points, on outputs of real tools."""

import json
import unittest

import mossglint
from fixture_files import read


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


    def test_only_names_written_twice_become_tokens(self):
        # The lock file of `npm install is-odd`: "dependencies" stands in two packages and gets a token; the
        # package paths ("node_modules/is-odd") stand once each and stay in clear, as a token would only lengthen
        # the result. A document of distinct names is no longer than its input and adds no entry.
        text = read("json", "package-lock.json")
        result = json.loads(mossglint.compress(text))
        self.assertEqual(sorted(result["dictionary"]["macros"].values()), ["dependencies"])
        out = "".join(token["Text"] for token in result["tokens"] if "Text" in token)
        self.assertIn('"node_modules/is-odd":{', out)
        distinct = json.dumps({f"service_name_{i:05d}": i for i in range(2000)}, indent=1)
        result = json.loads(mossglint.compress(distinct))
        self.assertEqual(result["dictionary"]["macros"], {})
        self.assertLessEqual(result["metadata"]["compressed_size"], len(distinct))
        self.assertEqual(json.loads(mossglint.decompress(json.dumps(result))), json.loads(distinct))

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
        # Why the test and the package failed.
        self.assertIn("\u2717 TestTotalSums (0.00s)\n    cart_test.go:14: Total = 9, want 12\n", restored)
        self.assertIn("| FAIL\n    setup: ledger database unreachable\n", restored)

    def test_build_error_and_failed_test_keep_their_reasons(self):
        # `go test -json ./... 2>&1` with go 1.19: a failing test and a test file that does not compile.
        stream = read("ndjson", "go_test_build_error.ndjson")
        restored = mossglint.decompress(mossglint.compress(stream))
        self.assertIn("    calc_test.go:10: Add(2, 2) = 5, want 4\n", restored)
        self.assertIn("srv/srv_test.go:6:7: undefined: newTestServer\n", restored)
        self.assertNotIn("PKG: unknown", restored)

    def test_build_output_events_stay_with_their_package(self):
        # go 1.24 and later report the build on the stream, as events naming the package by import path.
        path = "example.com/shop/srv [example.com/shop/srv.test]"
        events = [
            {"ImportPath": path, "Action": "build-output", "Output": "# " + path + "\n"},
            {"ImportPath": path, "Action": "build-output", "Output": "srv/srv_test.go:6:7: undefined: newTestServer\n"},
            {"ImportPath": path, "Action": "build-fail"},
            {"Time": "2026-12-13T14:11:37.26Z", "Action": "start", "Package": "example.com/shop/calc"},
            {"Time": "2026-12-13T14:11:37.27Z", "Action": "run", "Package": "example.com/shop/calc", "Test": "TestMul"},
            {"Time": "2026-12-13T14:11:37.28Z", "Action": "pass", "Package": "example.com/shop/calc", "Test": "TestMul",
             "Elapsed": 0},
            {"Time": "2026-12-13T14:11:37.29Z", "Action": "pass", "Package": "example.com/shop/calc", "Elapsed": 0.01},
            {"Time": "2026-12-13T14:11:37.30Z", "Action": "start", "Package": "example.com/shop/srv"},
            {"Time": "2026-12-13T14:11:37.31Z", "Action": "output", "Package": "example.com/shop/srv",
             "Output": "FAIL\texample.com/shop/srv [build failed]\n"},
            {"Time": "2026-12-13T14:11:37.32Z", "Action": "fail", "Package": "example.com/shop/srv", "Elapsed": 0,
             "FailedBuild": path},
        ]
        stream = "".join(json.dumps(e, separators=(",", ":")) + "\n" for e in events)
        restored = mossglint.decompress(mossglint.compress(stream))
        self.assertIn("PKG: example.com/shop/srv | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n"
                      "    # example.com/shop/srv [example.com/shop/srv.test]\n"
                      "    srv/srv_test.go:6:7: undefined: newTestServer\n", restored)
        self.assertNotIn("PKG: unknown", restored)

    def test_panic_of_a_test_stays(self):
        # The event shapes of go 1.19 for a test that indexes past the end of a slice.
        pkg, test = "example.com/shop/store", "TestIndex"
        lines = ["=== RUN   TestIndex\n", "--- FAIL: TestIndex (0.00s)\n",
                 "panic: runtime error: index out of range [3] with length 3 [recovered]\n",
                 "\tpanic: runtime error: index out of range [3] with length 3\n", "\n", "goroutine 20 [running]:\n"]
        lines += ["testing.tRunner.func1.2({0x518a00, 0xc0000e2018})\n",
                  "\t/usr/lib/go-1.19/src/testing/testing.go:1396 +0x24e\n"] * 8
        lines += ["example.com/shop/store.TestIndex(0x0?)\n", "\t/work/store/store_test.go:12 +0x53\n"]
        events = [{"Action": "run", "Package": pkg, "Test": test}]
        events += [{"Action": "output", "Package": pkg, "Test": test, "Output": line} for line in lines]
        events += [{"Action": "fail", "Package": pkg, "Test": test, "Elapsed": 0},
                   {"Action": "output", "Package": pkg, "Output": "FAIL\texample.com/shop/store\t0.015s\n"},
                   {"Action": "fail", "Package": pkg, "Elapsed": 0.016}]
        stream = "".join(json.dumps(e, separators=(",", ":")) + "\n" for e in events)
        result = mossglint.compress(stream)
        restored = mossglint.decompress(result)
        self.assertLess(len(output_text(result)), len(stream) // 4)
        self.assertIn("  \u2717 TestIndex (0.00s)\n    panic: runtime error: index out of range [3] with length 3 "
                      "[recovered]\n    panic: runtime error: index out of range [3] with length 3\n", restored)
        self.assertIn("more lines truncated", restored)


class NdjsonRecordStreams(unittest.TestCase):
    def test_every_distinct_error_record_stays(self):
        # A structlog-style JSON log: each distinct error record between the first and last lines stays.
        records = []
        for i in range(200):
            record = {"timestamp": "2026-12-13T10:%02d:%02dZ" % (i // 60, i % 60), "level": "info",
                      "event": "request served", "item": i}
            if i in (40, 120):
                record.update(level="error", event="upstream timed out", item=0)
            if i == 77:
                record = {"level": 60, "event": "worker exited", "pid": 4242}
            records.append(json.dumps(record))
        records.insert(41, records[40])  # a repeat of the same record
        stream = "\n".join(records) + "\n"
        result = mossglint.compress(stream)
        back = mossglint.decompress(result)
        self.assertLess(len(output_text(result)), len(stream) // 10)
        for i in (0, 4, 196, 200):
            self.assertIn(records[i], back)
        for record in set(r for r in records if '"error"' in r or '"level": 60' in r):
            self.assertEqual(back.count(record), 1, record)

    def test_records_are_cut_bare_and_after_a_command_and_printed_whole(self):
        # pandas' to_json(orient="records", lines=True) of a 150-row frame.
        rows = "".join('{"sku":"SKU-%04d","qty":%d,"price":%d.25}\n' % (i, i % 9, 10 + i) for i in range(150))
        lines = rows.splitlines()
        cut = lines[:5] + ["... 140 lines truncated ..."] + lines[-5:]
        self.assertEqual(mossglint.decompress(mossglint.compress(rows)).splitlines(), cut)
        printed = "$ cat rows.ndjson\n" + rows
        self.assertEqual(mossglint.decompress(mossglint.compress(printed)), printed)
        # jq prints a file's values: whole, however many records.
        printed = "$ jq -c '.[]' rows.json\n" + rows
        self.assertEqual(mossglint.decompress(mossglint.compress(printed)), printed)
        # Another command's output: its command line is the first of the five.
        command = "$ kubectl logs api"
        self.assertEqual(mossglint.decompress(mossglint.compress(command + "\n" + rows)).splitlines(),
                         [command] + lines[:4] + ["... 141 lines truncated ..."] + lines[-5:])


if __name__ == "__main__":
    unittest.main()
