"""Cloud log exports end to end (a JSON-lines export of a container service, a CSV export of a log query, a log
tail of access lines with a crash between them), and an ordinary application log that must pass untouched."""

import json
import pathlib
import unittest

import mossglint

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "cloud_log"


def read(name):
    return (FIXTURES / name).read_text(encoding="utf-8")


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


class ExportTest(unittest.TestCase):
    def test_json_lines_export_keeps_messages_and_error_levels_in_order(self):
        log = read("gcp_run.jsonl")
        entries = [json.loads(line) for line in log.splitlines()]
        out = round_trip(log)
        self.assertLess(len(out), len(log) // 8)
        self.assertNotIn("insertId", out)
        expected = [("ERROR " if e["severity"] == "ERROR" else "") + e["textPayload"] for e in entries]
        self.assertEqual(out.splitlines(), expected)

    def test_csv_export_keeps_every_error_message(self):
        log = read("cloudwatch_insights.csv")
        out = round_trip(log)
        self.assertLess(len(out), len(log) * 3 // 5)
        self.assertNotIn("@timestamp", out)
        self.assertNotIn("$LATEST", out)
        errors = [line for line in out.splitlines() if "[ERROR]" in line]
        self.assertEqual(len(errors), 2)
        self.assertIn("Task timed out after 30.03 seconds", errors[0])
        self.assertIn("KeyError: 'customer_id', retrying", errors[1])

    def test_mixed_export_keeps_its_error_lines(self):
        log = read("ecs_tail.log")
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
        failures = [line for line in out.splitlines() if line.startswith("!$CL|REC|")]
        self.assertEqual(len(failures), 3)
        self.assertTrue(all(line.endswith("|lvl=ERROR|src=projects/p/app|msg=db connection lost") for line in failures))
        for line in build.splitlines():
            self.assertIn(line + "\n", out)


class PlainLogTest(unittest.TestCase):
    def test_application_log_with_iso_times_keeps_errors_levels_and_order(self):
        log = read("app_plain.log")
        for text in (log, log.replace("\n", "\r\n")):
            with self.subTest(crlf="\r\n" in text):
                out = round_trip(text)
                wanted = [line for line in log.splitlines() if "ERROR" in line or "Traceback" in line]
                got = [line for line in out.splitlines() if "ERROR" in line or "Traceback" in line]
                self.assertEqual(got, wanted)
                self.assertIn("billing.errors.CardDeclined: card declined", out)


if __name__ == "__main__":
    unittest.main()
