"""Database server logs and syslog files end to end, on logs recorded here: a PostgreSQL server that ran a
script with a syntax error, a deadlock between two sessions and slow queries; an rsyslog file of several daemons."""

import json
import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read

PG_LINE = re.compile(r"^\S+ \S+ \S+ \[(\d+)\] ([A-Z]+):  (.*)$")


def text_of(output_json):
    return "".join(t["Text"] for t in json.loads(output_json)["tokens"] if "Text" in t)


class PostgresServerLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = read("db_log", "postgresql.log")
        cls.out = mossglint.compress(cls.log)
        cls.restored = mossglint.decompress(cls.out)
        cls.lines = cls.restored.splitlines()

    def test_every_error_keeps_its_message_and_statement(self):
        entries = [PG_LINE.match(line) for line in self.log.splitlines()]
        errors = [(i, m) for i, m in enumerate(entries) if m and m.group(2) in ("ERROR", "FATAL")]
        self.assertGreaterEqual(len(errors), 5)
        self.assertIn("FATAL", {m.group(2) for _, m in errors})
        for i, m in errors:
            pid, level, msg = m.groups()
            with self.subTest(line=m.group(0)):
                # The error line itself stays as written, its time included.
                at = self.lines.index(m.group(0))
                # The statement logged with the error follows it, readable as written.
                statement = next((e for e in entries[i + 1:] if e and e.group(1) == pid and e.group(2) == "STATEMENT"), None)
                if statement is not None and level == "ERROR":
                    self.assertIn(f"PG|pid={pid}|STATEMENT|{statement.group(3)}", self.lines[at + 1:])

    def test_deadlock_details_and_slow_statements(self):
        self.assertIn("\n2026-12-12 22:19:02.086 UTC [21129] ERROR:  deadlock detected\nPG|pid=21129|DETAIL|", self.restored)
        self.assertRegex(self.restored, r"\n\tProcess \d+ waits for ShareLock on transaction \d+; blocked by process \d+\.\n")
        slow = [line for line in self.lines if re.match(r"PG\|pid=\d+\|SLOW\|", line)]
        self.assertEqual(len(slow), 2, slow)
        self.assertTrue(any(line.endswith("|select pg_sleep(0.3);") for line in slow), slow)
        self.assertTrue(any(re.match(r"PG\|pid=\d+\|DUR\|1\.034ms\|select 1;$", line) for line in self.lines))

    def test_shorter_than_the_log(self):
        self.assertLess(len(text_of(self.out)), len(self.log) * 0.8)


def alnum(text):
    return "".join(ch for ch in text if ch.isalnum())


class JsonLinesLogTest(unittest.TestCase):
    def test_application_json_logs_keep_every_field(self):
        # Go slog and zap and Node bunyan (written to their formats), Node pino 8 and Python structlog 22 (recorded):
        # JSON lines with a "msg" (or "event") that are no database server's log.
        for name in ("app_slog.jsonl", "app_zap.jsonl", "app_pino.jsonl", "app_bunyan.jsonl", "app_structlog.jsonl"):
            with self.subTest(name):
                log = read("db_log", name)
                out = mossglint.decompress(mossglint.compress(log))
                self.assertNotIn("MONGO", out)
                kept = alnum(out)
                self.assertEqual([line for line in log.splitlines() if alnum(line) not in kept], [])

    def test_every_error_line_of_a_database_log_survives(self):
        signal = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.I)
        for name in sorted(os.listdir(os.path.join(FIXTURES, "db_log"))):
            with self.subTest(name):
                log = read("db_log", name)
                kept = alnum(mossglint.decompress(mossglint.compress(log)))
                self.assertEqual([l for l in log.splitlines() if signal.search(l) and alnum(l) not in kept], [])

    def test_mongodb_structured_log_is_compacted_and_keeps_its_errors(self):
        log = read("db_log", "mongod.jsonl")
        out = mossglint.decompress(mossglint.compress(log))
        self.assertLess(len(out), len(log) * 0.6)
        self.assertIn("MONGO|ctx=conn12|COMMAND|I|Slow query|ns=shop.orders|find=orders|dur=250ms\n", out)
        self.assertIn("!MONGO|ctx=initandlisten|CONTROL|W|Access control is not enabled for the database\n", out)
        for line in log.splitlines():
            if re.search(r"error|fatal|exception", line, re.I):
                self.assertIn(line + "\n", out)


class RsyslogFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = read("syslog", "rsyslog_messages.log")

    def test_marker_lines_round_trip_exactly(self):
        out = mossglint.compress(self.log)
        compact = text_of(out)
        markers = [line for line in compact.splitlines() if line.startswith("$SYS|")]
        self.assertEqual(len(markers), len(self.log.splitlines()))
        self.assertTrue(any(line.count("|") > 5 for line in markers), "a message holding a bar")
        self.assertLess(len(compact), len(self.log))
        self.assertEqual(mossglint.decompress(out), self.log)

    def test_crlf_and_surrounding_text_round_trip(self):
        lines = self.log.splitlines(keepends=True)
        for piece in ("".join(lines[:6]).replace("\n", "\r\n"), "".join(lines[3:9]).rstrip("\n")):
            with self.subTest(piece=piece[:40]):
                out = mossglint.compress(piece)
                self.assertIn("$SYS|", text_of(out))
                self.assertEqual(mossglint.decompress(out), piece)


if __name__ == "__main__":
    unittest.main()
