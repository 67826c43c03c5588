"""Web access logs end to end, on an nginx access log recorded from scripted traffic (404 scans, a failing upstream)."""

import collections
import json
import pathlib
import re
import unittest

import mossglint

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "web_log"


def read(name):
    return (FIXTURES / name).read_text(encoding="utf-8")


def text_of(output_json):
    return "".join(t["Text"] for t in json.loads(output_json)["tokens"] if "Text" in t)


class NginxAccessLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = read("nginx_access.log")
        cls.statuses = collections.Counter(line.split('"')[2].split()[0] for line in cls.log.splitlines())

    def test_summary_counts_every_server_error(self):
        out = mossglint.compress(self.log)
        summary = mossglint.decompress(out)
        self.assertLess(len(summary), len(self.log) // 4)
        head = summary.splitlines()[0]
        self.assertTrue(head.startswith(f"$W|SUMMARY|records={sum(self.statuses.values())}|"), head)
        server_errors = {s: n for s, n in self.statuses.items() if s.startswith("5")}
        self.assertGreaterEqual(len(server_errors), 3)
        self.assertIn(f"|5xx={sum(server_errors.values())}|", head)
        listed = dict(item.split(":") for item in re.search(r"\|st=([^|]*)", head).group(1).split(","))
        for status, count in server_errors.items():
            self.assertEqual(listed.get(status), str(count), status)
        self.assertIn("!$W|BURST|502 Bad Gateway|GET /billing/invoice/2024-11|", summary)

    def test_scan_alarm_names_a_defined_address(self):
        summary = mossglint.decompress(mossglint.compress(self.log))
        scans = [line for line in summary.splitlines() if line.startswith("!$W|SCAN|")]
        self.assertEqual(len(scans), 1)
        self.assertIn("source=$IP_ATK|", scans[0])
        self.assertRegex(summary, r"\$W\|DICT_IP\|.*\$IP_ATK=203\.0\.113\.66\(")

    def test_a_short_slice_round_trips_through_its_per_line_form(self):
        lines = self.log.splitlines(keepends=True)
        for start, count in [(10, 2), (40, 5), (100, 6)]:
            piece = "".join(lines[start:start + count])
            with self.subTest(start=start):
                out = mossglint.compress(piece)
                self.assertIn("$W|A|", text_of(out))
                self.assertLess(len(text_of(out)), len(piece))
                self.assertEqual(mossglint.decompress(out), piece)
                crlf = piece.replace("\n", "\r\n")
                self.assertEqual(mossglint.decompress(mossglint.compress(crlf)), crlf)

    def test_error_log_comes_back_whole(self):
        errors = read("nginx_error.log")
        self.assertEqual(mossglint.decompress(mossglint.compress(errors)), errors)


if __name__ == "__main__":
    unittest.main()
