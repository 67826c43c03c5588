"""Web access logs end to end, on an nginx access log recorded from scripted traffic (404 scans, a failing upstream)."""

import collections
import json
import re
import unittest

import mossglint
from fixture_files import read


def text_of(output_json):
    return "".join(t["Text"] for t in json.loads(output_json)["tokens"] if "Text" in t)


class NginxAccessLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = read("web_log", "nginx_access.log")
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
        errors = read("web_log", "nginx_error.log")
        self.assertEqual(mossglint.decompress(mossglint.compress(errors)), errors)


class DurationUnitTest(unittest.TestCase):
    """Durations are read in the unit the log's own fields give, and only from decimal numbers."""

    @staticmethod
    def slow_ms(summary):
        return sorted(int(m) for m in re.findall(r"^!\$W\|SLOW\|[^\n]*\|ms=(\d+)\|", summary, re.M))

    def test_iis_time_taken_is_milliseconds(self):
        log = read("web_log", "iis_w3c.log")
        lines = log.splitlines()
        fields = next(line for line in lines if line.startswith("#Fields:")).split()[1:]
        taken = [int(line.split()[fields.index("time-taken")]) for line in lines if not line.startswith("#")]
        slow = sorted(t for t in taken if t >= 1000)
        self.assertGreaterEqual(len(slow), 2)
        self.assertLess(len(slow), len(taken) // 4)
        # IIS's default fields have no s-sitename; with one the log reads the same.
        def with_site(line):
            if line.startswith("#"):
                return line.replace("#Fields: date time ", "#Fields: date time s-sitename ")
            date, clock, rest = line.split(" ", 2)
            return f"{date} {clock} W3SVC1 {rest}"

        named = "".join(with_site(line) + "\n" for line in lines)
        self.assertIn(" W3SVC1 10.0.0.5 ", named)
        for name, text in (("default fields", log), ("with s-sitename", named)):
            with self.subTest(name):
                summary = mossglint.decompress(mossglint.compress(text))
                # Mend: without s-sitename 2300 ms read as 2300 s, and every request was slow.
                self.assertEqual(self.slow_ms(summary), slow[-5:], summary)
                self.assertIn(f"|src=IIS_W3C:{len(taken)}", summary)

    def test_durations_are_decimal_numbers(self):
        times = ["0.012", "0.034", "2.500", "inf", "0.008", "nan", "0.120", "Infinity", "0.056", "-", "0.019", "0.044"]
        log = "".join(
            json.dumps({"time_local": f"2026-12-12T21:56:{i:02d}+00:00", "remote_addr": f"10.0.0.{i % 3 + 1}",
                        "request_method": "GET", "request_uri": f"/api/items/{i}", "status": 200,
                        "body_bytes_sent": 512, "http_user_agent": "python-requests/2.31.0", "request_time": t}) + "\n"
            for i, t in enumerate(times))
        summary = mossglint.decompress(mossglint.compress(log))
        self.assertIn(f"$W|SUMMARY|records={len(times)}|", summary)
        # Mend: "inf" came out as ms=18446744073709551615.
        self.assertEqual(self.slow_ms(summary), [2500], summary)

    def test_a_bare_integer_after_the_user_agent_is_no_duration(self):
        # Apache with %D last (microseconds), recorded from a local server: 52 requests, CGI reports of 0.3 to 1.7 s.
        log = read("web_log", "apache_access_us.log")
        self.assertGreater(max(int(line.rsplit(" ", 1)[1]) for line in log.splitlines()), 1_000_000)
        for name, text in (("sequential", log), ("parallel", log * (1_100_000 // len(log) + 1))):
            with self.subTest(name):
                summary = mossglint.decompress(mossglint.compress(text))
                self.assertIn("$W|SUMMARY|records=", summary)
                # Mend: 1.65 s was ms=1654884000, and a static file's avg_ms=3103833.
                self.assertEqual(self.slow_ms(summary), [], summary)
                self.assertEqual(set(re.findall(r"\|avg_ms=([^|\n]*)", summary)), {"-"}, summary)

    def test_request_time_in_seconds_is_read(self):
        # nginx with $request_time last, in front of the same server: the same requests, timed in seconds.
        log = read("web_log", "nginx_request_time.log")
        ms = [round(float(line.rsplit(" ", 1)[1]) * 1000) for line in log.splitlines()]
        summary = mossglint.decompress(mossglint.compress(log))
        self.assertEqual(self.slow_ms(summary), sorted(m for m in ms if m >= 1000)[-5:], summary)
        self.assertTrue(self.slow_ms(summary))
        reports = [m for line, m in zip(log.splitlines(), ms) if "/cgi-bin/report.py" in line and '" 200 ' in line]
        self.assertIn(f"|GET /cgi-bin/report.py|count={len(reports)}|", summary)
        self.assertRegex(summary, rf"\|GET /cgi-bin/report.py\|[^\n]*\|avg_ms={sum(reports) // len(reports)}\n")

    def test_a_number_in_another_unit_is_no_duration(self):
        # The same nginx log with the tail after the user agent written in other units: none of them is seconds.
        log = read("web_log", "nginx_request_time.log")
        seconds = [float(line.rsplit(" ", 1)[1]) for line in log.splitlines()]
        self.assertTrue(any(s >= 1.0 for s in seconds))
        tails = {
            "ms": lambda s: f"{s * 1000:.1f} ms",
            "msec": lambda s: f"{s * 1000:.1f} msec",
            "took ms": lambda s: f"took {s * 1000:.1f} ms",
            "micro sign": lambda s: f"{s * 1e6:.1f} \u00b5s",
            "kilobytes": lambda s: f"{s * 10:.1f} KB",
        }
        for name, tail in tails.items():
            text = "".join(line.rsplit(" ", 1)[0] + " " + tail(s) + "\n" for line, s in zip(log.splitlines(), seconds))
            with self.subTest(name):
                summary = mossglint.decompress(mossglint.compress(text))
                self.assertIn(f"$W|SUMMARY|records={len(seconds)}|", summary)
                # Mend: "42.5 ms" read as 42.5 s (avg_ms=42500) and the slow requests were made up.
                self.assertEqual(self.slow_ms(summary), [], summary)
                self.assertEqual(set(re.findall(r"\|avg_ms=([^|\n]*)", summary)), {"-"}, summary)
        # A unit that says seconds keeps the duration.
        text = "".join(line.rsplit(" ", 1)[0] + f" {s:.3f} sec\n" for line, s in zip(log.splitlines(), seconds))
        summary = mossglint.decompress(mossglint.compress(text))
        self.assertEqual(self.slow_ms(summary), sorted(round(s * 1000) for s in seconds if s >= 1.0)[-5:], summary)


if __name__ == "__main__":
    unittest.main()
