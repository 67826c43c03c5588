"""Text that already holds a plugin's marker syntax or a pipeline form (a pasted result, notes about this system)
comes back from decompress byte for byte, on both roads and beside the plugins' own markers; such a line travels
in a Marker token, and inputs holding none keep the results they had."""

import json
import os
import re
import unittest

import mossglint
from fixture_files import read

# One or more forms for every plugin whose decompress rewrites lines, and the pipeline's own forms.
FORMS = [
    ("java_stack frame", "$JST|com.acme|Service.run|(Service.java:42)"),
    ("java_stack exception", '$JEX|Exception in thread "main" |java.lang.IllegalStateException|: boom'),
    ("java_stack cause", "$JCB|java.io.IOException|: disk full"),
    ("node_error exception", "$ND|EX|TypeError|x is undefined"),
    ("node_error frame", "$ND|FL|4|handler|src/app.js|10|5"),
    ("python_traceback header", "$PY|TB"),
    ("python_traceback frame", "$PY|FL|12|main|app.py"),
    ("python_traceback exception", "$PY|EX|ValueError|bad input"),
    ("xcode_log directory", "$XC|CD|0|build/out"),
    ("xcode_log response file", "$XC|RF|1|build/args.resp"),
    ("xcode_log build step", "$XC|B|2|clang|-c main.c"),
    ("json document", '$JSON|{"a":1}'),
    ("yaml block", "$YAML|\nkey:   value\nlist: [1, 2]\n\nafter"),
    ("smart_code spaces", "$S|5"),
    ("smart_code spaces in a shell command", "echo $S|5 done"),
    ("syslog line", "$SYS|Dec 12 22:19:18|web01|sshd|4121|Accepted publickey for deploy"),
    ("web_log access line", "$W|A|10.0.0.1|12/Mar/2024:10:00:01 +0000|GET|/index.html|200|512|-|curl/8.0"),
    ("web_log error line", "$W|E|2023/10/10 13:55:36|error|open() failed"),
    ("pipeline tag", "$PL hello"),
    ("pipeline tag at a line end", "step done $PL"),
    ("full expansion tag", "$FL $M1 x"),
    ("fuzzy duplicate", "x // [FUZZY_DUP] base=hello world, patch=0:hello->bye"),
]


def variants(form):
    yield "alone", form
    yield "in notes", "notes:\n" + form + "\nend\n"
    yield "crlf", "a\r\n" + form.replace("\n", "\r\n") + "\r\nb"
    yield "twice", form + "\n" + form + "\n"
    yield "last line", "x = 1\n\n" + form


def tokens_of(result):
    return json.loads(result)["tokens"]


class UserMarkerTest(unittest.TestCase):
    def test_every_form_comes_back_byte_for_byte(self):
        for name, form in FORMS:
            for where, text in variants(form):
                with self.subTest(name=name, where=where):
                    result = mossglint.compress(text)
                    self.assertEqual(mossglint.decompress(result), text)
                    if where == "in notes":
                        self.assertTrue(any("Marker" in t for t in tokens_of(result)), result)

    def test_forms_beside_the_plugins_own_markers(self):
        log = "".join(f"Dec 12 22:19:{i} build-server-eu-west-1 kernel-watchdog-daemon[{4000 + i}]: heartbeat ok "
                      f"from worker {i}\n" for i in range(10, 30))
        for name, form in FORMS:
            with self.subTest(name):
                text = log + form + "\n" + log
                result = mossglint.compress(text)
                self.assertIn("$SYS|Dec 12 22:19:10|$M", result)  # the plugin still writes its markers
                self.assertEqual(mossglint.decompress(result), text)

    def test_large_inputs_on_the_parallel_road(self):
        lines = []
        for i in range(40000):
            if i % 61 == 0:
                lines.append(FORMS[(i // 61) % len(FORMS)][1])
            elif i % 2:
                lines.append(f"Dec 12 22:19:{i % 60:02d} web01 sshd[{4000 + i % 50}]: Accepted publickey from 10.0.0.{i % 255}")
            else:
                lines.append(f"2024-05-01 10:00:{i % 60:02d} INFO [worker-{i % 8}] request /api/items/{i % 300} took {i % 97} ms")
        text = "\n".join(lines) + "\n"
        self.assertGreater(len(text), 1 << 20)
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_inputs_without_such_lines_carry_no_marker_token(self):
        fixtures = os.environ.get("MOSSGLINT_TEST_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))
        names = ["syslog/rsyslog_messages.log", "java_stack/nested.txt", "python_traceback/worker.txt", "json/package-lock.json",
                 "web_log/nginx_access.log", "xcode_log/build.log"]
        checked = 0
        for name in names:
            path = os.path.join(fixtures, name)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8", newline="") as f:
                text = f.read()
            with self.subTest(name):
                self.assertFalse(any("Marker" in t for t in tokens_of(mossglint.compress(text))))
                checked += 1
        self.assertEqual(checked, len(names))


ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")


class RewrittenIntoMarkerSyntaxTest(unittest.TestCase):
    """Text that only becomes marker syntax or a dictionary token once a plugin rewrites it (escape codes stripped,
    an escaped "$" decoded) is carried as the user's own: decompress rebuilds only what a plugin marked."""

    def test_coloured_marker_text_never_expands(self):
        # grep --color=always over notes that quote compacted lines: each match is wrapped in escape codes, which
        # the plugins that clean terminal output strip. Stripped or not, the lines come back as they read.
        grep = read("e2e", "grep_color_markers.txt")
        issue = "notes:\n\x1b[31m$PY|EX|ValueError|bad input\x1b[0m\n"
        many = "".join(f"notes {i}:\n\x1b[31m$PY|EX|ValueError|bad input {i}\x1b[0m\n\n" for i in range(40000))
        for name, text in (("grep", grep), ("notes", issue), ("parallel road", many)):
            with self.subTest(name):
                out = mossglint.decompress(mossglint.compress(text))
                self.assertEqual(ANSI.sub("", out), ANSI.sub("", text))
                for expanded in ("ValueError: bad input", "[Pipeline]", "sshd[4121]", 'File "/app/worker.py"'):
                    self.assertNotIn(expanded, out)

    def test_json_dollar_written_escaped_stays_escaped(self):
        doc = json.dumps({"service": {"description_text": "\u0024M1", "steps": [{"description_text": "\u0024PL tag"},
                          {"description_text": "deploy", "command": "echo \u0024FL done"}]}}, indent=2).replace("$", "\\u0024")
        result = mossglint.compress(doc)
        self.assertIn("description_text", json.loads(result)["dictionary"]["macros"].values())
        out = mossglint.decompress(result)
        self.assertEqual(json.loads(out), json.loads(doc))
        self.assertNotIn("[Pipeline]", out)

    def test_decoded_dollars_never_read_as_another_entry(self):
        # A name repeated in a JSON document mints a macro; texts that decode to "$M1" elsewhere keep it as written.
        mint = json.dumps({"description_text": 1, "x": {"description_text": 2}, "y": {"description_text": 3}}) + "\n\n"
        entries = "".join(json.dumps({"logName": "projects/p/logs/app", "severity": "INFO", "textPayload": message,
                                      "timestamp": f"2024-05-01T10:00:{i:02d}.5Z"}).replace("$", "\\u0024") + "\n"
                          for i, message in enumerate(["worker 0 heartbeat", "$M1 queue drained", "$PL step 2",
                                                       "worker 1 heartbeat", "worker 2 heartbeat"] * 3))
        junit = ('<?xml version="1.0"?>\n<testsuite name="s" tests="2" failures="1">\n<testcase classname="a" name="t1">'
                 '<failure message="&#36;M1 not ready">trace</failure></testcase>\n'
                 '<testcase classname="a" name="t2"/>\n</testsuite>\n')
        yaml = "\n".join(f"service_{i}:\n  description_of_service: worker {i}\n  tier: !%24M1 x" for i in range(6)) + "\n"
        for name, text in (("cloud export", mint + entries), ("junit", mint + junit), ("yaml tag", mint + yaml)):
            with self.subTest(name):
                result = mossglint.compress(text)
                self.assertIn("description_text", json.loads(result)["dictionary"]["macros"].values())
                out = mossglint.decompress(result)
                for expanded in ("description_text queue", "[Pipeline] step", "description_text not", "!description"):
                    self.assertNotIn(expanded, out)


if __name__ == "__main__":
    unittest.main()
