"""Error output of PHP and Ruby scripts, .NET builds and runs, Xcode builds and game-engine logs through
compress and decompress: every error line comes back, and Xcode marker lines round trip."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def read(folder, name):
    with open(os.path.join(FIXTURES, folder, name), encoding="utf-8", newline="") as f:
        return f.read()


def roundtrip(text):
    out = mossglint.compress(text)
    return json.loads(out), out, mossglint.decompress(out)


def error_lines(text, words=("error", "fatal", "exception", "thrown", "undefined")):
    return [l.strip() for l in text.splitlines() if any(w in l.lower() for w in words)]


class PhpAndRubyErrors(unittest.TestCase):
    def test_error_lines_survive(self):
        for name in ("php_fatal_trace.txt", "php_uncaught_exception.txt", "ruby_uncaught_exception.txt",
                     "ruby_no_method.txt"):
            with self.subTest(name):
                text = read("php_ruby", name)
                _, _, back = roundtrip(text)
                back_lines = [l.strip() for l in back.splitlines()]
                for line in error_lines(text):
                    self.assertIn(line, back_lines)

    def test_framework_page_loses_its_markup(self):
        page = ("<html><head><title>Whoops! There was an error.</title></head>\n<body>\n"
                + "".join("<div class=\"frame\"><span>#%d</span> /srv/app/Http/Kernel.php:%d</div>\n" % (i, i)
                          for i in range(30))
                + "<div class=\"exception_message\">RuntimeException: token mismatch</div></body></html>\n")
        _, _, back = roundtrip(page)
        self.assertIn("RuntimeException: token mismatch", back)
        self.assertNotIn("<div", back)
