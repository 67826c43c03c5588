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


class MariaDbErrorLogTest(unittest.TestCase):
    def test_deadlock_reports_keep_their_statements_as_written(self):
        # MariaDB 10.11's error log with innodb_print_all_deadlocks=1: three deadlocks of two sessions. Each report
        # writes the statement below five lines of its own; a log quoting SQL is no SQL text, whose literals are
        # masked. Mend: bare, the statements came back as `update acct set balance=balance+? where id=?`.
        log = read("db_log", "mariadb_deadlocks.err")
        statements = [line for line in log.splitlines() if line.startswith("update acct ")]
        self.assertEqual(len(statements), 6)
        neighbour = "backup finished at 03:10\nnext run in 24h\n"
        access = "".join('10.0.%d.%d - - [14/Dec/2026:10:%02d:%02d +0000] "GET /api/items/%d HTTP/1.1" 200 %d\n'
                         % (i % 251, i % 241, i // 60 % 60, i % 60, i * 7919 % 9999, 100 + i * 31 % 8900)
                         for i in range(13000))
        forms = [("alone", log), ("between paragraphs", neighbour + "\n" + log + "\n" + neighbour),
                 ("parallel road", access + "\n" + log)]
        forms += [("behind " + p, p + c + "\n" + log + p + "\n")
                  for p in ("$ ", "root@db1:~# ") for c in ("cat /var/log/mysql/error.log",
                                                            "tail -n 200 /var/log/mysql/error.log")]
        # A piece of the log, a report alone.
        report = log[log.index("TRANSACTION 24,"):log.index("\n\n", log.index("TRANSACTION 24,")) + 1]
        forms.append(("one report", report))
        for form, text in forms:
            with self.subTest(form):
                back = mossglint.decompress(mossglint.compress(text))
                for line in statements if form != "one report" else statements[:1]:
                    self.assertIn("\n" + line + "\n", back)
                self.assertNotIn("+?", back)

    def test_a_bare_sql_text_still_has_its_literals_masked(self):
        # A script of statements, and one with a client's answers between them, is SQL whatever its length.
        script = ("update acct set balance=balance-10 where id=1;\nupdate acct set balance=balance+10 where id=2;\n"
                  "delete from audit where created < '2026-01-01';\n")
        answered = "-- two transfers\n" + script.replace(";\n", ";\nUPDATE 1\n")
        for text in (script, answered):
            with self.subTest(text[:20]):
                back = mossglint.decompress(mossglint.compress(text))
                self.assertIn("update acct set balance=balance-? where id=?;\n", back)
                self.assertIn("created < '?';", back)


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
