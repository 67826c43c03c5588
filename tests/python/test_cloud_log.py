"""Cloud log exports end to end (a JSON-lines export of a container service, a CSV export of a log query, a log
tail of access lines with a crash between them), and an ordinary application log that must pass untouched."""

import json
import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


ERROR_SIGNAL = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.I)


def alnum(text):
    return "".join(ch for ch in text if ch.isalnum())


def lost_error_lines(text):
    """Lines with an error signal whose letters and digits do not survive a round trip in order."""
    kept = alnum(round_trip(text))
    return [line for line in text.splitlines() if ERROR_SIGNAL.search(line) and alnum(line) not in kept]


class ExportTest(unittest.TestCase):
    def test_json_lines_export_keeps_messages_and_error_levels_in_order(self):
        log = read("cloud_log", "gcp_run.jsonl")
        entries = [json.loads(line) for line in log.splitlines()]
        out = round_trip(log)
        self.assertLess(len(out), len(log) // 8)
        # Entries with an error signal stay as written, their times included.
        lines = log.splitlines()
        expected = [lines[i] if e["severity"] == "ERROR" else e["textPayload"] for i, e in enumerate(entries)]
        self.assertEqual(out.splitlines(), expected)

    def test_csv_export_keeps_every_error_message(self):
        log = read("cloud_log", "cloudwatch_insights.csv")
        out = round_trip(log)
        self.assertLess(len(out), len(log) * 3 // 5)
        self.assertNotIn("@timestamp", out)
        # Error rows stay as written (time and stream included); the others become their messages.
        errors = [line for line in out.splitlines() if "[ERROR]" in line]
        self.assertEqual(errors, [line for line in log.splitlines() if "[ERROR]" in line])
        self.assertNotIn("$LATEST", "".join(line for line in out.splitlines() if "[ERROR]" not in line))

    def test_mixed_export_keeps_its_error_lines(self):
        log = read("cloud_log", "ecs_tail.log")
        out = round_trip(log)
        self.assertLess(len(out), len(log))
        self.assertIn("sqlalchemy.exc.OperationalError: (psycopg2.OperationalError) could not connect to server", out)
        self.assertTrue(any(line.startswith("!") and "502" in line for line in out.splitlines()), out)

    def test_export_after_other_output_is_summarised_in_its_slice(self):
        build = "".join(f"[{i}/20] Building CXX object src/mod{i}.cpp.o\n" for i in range(16))
        entries = "".join(
            json.dumps({"logName": "projects/p/logs/app", "severity": "ERROR" if i % 9 == 4 else "INFO",
                        "textPayload": "db connection lost" if i % 9 == 4 else f"worker {i % 3} heartbeat",
                        "timestamp": f"2024-05-01T10:00:{i:02d}.5Z"}) + "\n" for i in range(30))
        text = build + "$ gcloud logging read 'resource.type=cloud_run_revision' --limit 30\n" + entries
        out = round_trip(text)
        self.assertLess(len(out), len(text) * 3 // 4)
        self.assertIn("$CL|META|providers=gcp|sources=projects/p/app|records=30\n", out)
        # The failing entries stay as written, in their places among the record lines.
        failures = [line for line in entries.splitlines() if '"ERROR"' in line]
        self.assertEqual(len(failures), 3)
        for line in failures:
            self.assertIn("\n" + line + "\n", out)
        self.assertIn("$CL|REC|t=2024-05-01 10:00:05|lvl=INFO|src=projects/p/app|msg=worker 2 heartbeat\n", out)
        for line in build.splitlines():
            self.assertIn(line + "\n", out)


    def test_every_error_line_of_an_export_survives(self):
        for name in sorted(os.listdir(os.path.join(FIXTURES, "cloud_log"))):
            with self.subTest(name):
                self.assertEqual(lost_error_lines(read("cloud_log", name)), [])

    def test_table_export_keeps_rows_that_mention_column_names(self):
        # A Log Analytics result pasted as a table: rows saying "message" are rows, not header noise.
        log = read("cloud_log", "log_analytics.md")
        out = round_trip(log)
        self.assertLess(len(out), len(log) // 2)
        error = next(line for line in log.splitlines() if "| ERROR " in line)
        self.assertIn(error + "\n", out)
        self.assertIn("message redelivered 3 times, moving to dead-letter queue", out)
        self.assertIn("message acked", out)

    def test_csv_export_with_traceback_cells_keeps_each_row_whole(self):
        # A quoted cell that spans lines is one cell: frames keep their file and line, the row its time and stream.
        log = read("cloud_log", "cloudwatch_traceback.csv")
        out = round_trip(log)
        self.assertLess(len(out), len(log))
        self.assertEqual(out.count('  File ""/app/worker.py"", line 88, in run\n'), 2)
        self.assertIn("2024-05-01 11:00:05.007,\"Traceback (most recent call last):\n", out)
        self.assertIn('TimeoutError: upstream took longer than 30s",app/worker/9f8e7d6c5b4a\n', out)
        self.assertNotIn("\nline 88\n", out)
        self.assertIn("worker 2 finished job 20 in 818ms\n", out)


class PlainLogTest(unittest.TestCase):
    def test_application_log_with_iso_times_keeps_errors_levels_and_order(self):
        log = read("cloud_log", "app_plain.log")
        for text in (log, log.replace("\n", "\r\n")):
            with self.subTest(crlf="\r\n" in text):
                out = round_trip(text)
                wanted = [line for line in log.splitlines() if "ERROR" in line or "Traceback" in line]
                got = [line for line in out.splitlines() if "ERROR" in line or "Traceback" in line]
                self.assertEqual(got, wanted)
                self.assertIn("billing.errors.CardDeclined: card declined", out)

    def test_incidental_cloud_words_do_not_unwrap_an_ordinary_log(self):
        # A mirror address naming a cloud in the first lines: times, sources and levels all stay.
        log = read("cloud_log", "app_mirror.log")
        out = round_trip(log)
        for line in log.splitlines():
            if " WARN " in line or " ERROR " in line or " DEBUG " in line:
                self.assertIn(line + "\n", out)
        self.assertEqual(lost_error_lines(log), [])

    def test_tables_and_csv_of_other_tools_come_back_whole(self):
        # Query results of a database shell: a CSV of times and messages, Markdown tables of host metrics, of
        # latencies and of jobs (times and messages among other columns), a drawn table of jobs. They name no
        # provider's column, so neither the envelope pass nor the cloud plugin reads them as records, alone or below
        # other lines (a metrics row once became "$CL|REC|msg=0").
        for name in ("sqlite_events.csv", "sqlite_metrics.md", "sqlite_latency.md", "sqlite_jobs.md",
                     "sqlite_jobs_table.txt"):
            table = read("cloud_log", name)
            for text in (table, "Report\n\n" + table, table.replace("\n", "\r\n")):
                with self.subTest(name, text=text[:20]):
                    self.assertEqual(round_trip(text), text)

    def test_markdown_table_with_a_timestamp_column_is_no_export(self):
        log = read("cloud_log", "latency_report.md")
        out = round_trip(log)
        kept = alnum(out)
        self.assertEqual([line for line in log.splitlines() if alnum(line) not in kept], [])


if __name__ == "__main__":
    unittest.main()
