"""Colour codes never reach the model: real coloured tool output (tests/fixtures/colour, recorded from the tools
with colour forced) compacts as its plain text does, on both roads and in version-control compact mode."""

import json
import re
import unittest

import mossglint
from fixture_files import read

ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")
ERROR_WORDS = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.I)

# Each tool's capture and a line of its failure that must survive (as plain text).
CAPTURES = {
    "gxx.txt": "error: \u2018struct Widget\u2019 has no member named \u2018colour\u2019",
    "clangxx.txt": "error: use of undeclared identifier 'lenght'",
    "git_diff.txt": '+        if not line or line.startswith(("#", ";")):',
    "git_log.txt": "Read port and debug from the environment",
    "git_merge_diff.txt": "++<<<<<<< HEAD",
    "pytest.txt": "FAILED tests/test_billing.py::test_total_with_tax - assert 120.0 == 121.0",
    "cargo_build.txt": "error[E0277]: a value of type `i32` cannot be made by summing",
    "cargo_clippy.txt": "warning: writing `&Vec` instead of `&[_]` involves a new object where a slice will do",
    "tsc.txt": "error TS2322: Type 'string' is not assignable to type 'number'.",
    "vitest.txt": "AssertionError: expected '$5.00' to deeply equal '$5'",
}


def token_chars(token):
    if "Text" in token:
        return token["Text"]
    if "DictRef" in token:
        return token["DictRef"]
    if "Marker" in token:
        return token["Marker"]["value"]
    if "Diff" in token:
        return token["Diff"]["base"] + token["Diff"]["patch"]
    if "Repeat" in token:
        return token_chars(token["Repeat"]["token"])
    return ""


def model_text(result):
    """What a model reads: the tokens' text, then each dictionary entry."""
    doc = json.loads(result)
    text = "".join(token_chars(t) for t in doc["tokens"])
    for section in doc["dictionary"].values():
        for key, value in section.items():
            text += "\n%s %s" % (key, value if isinstance(value, str) else json.dumps(value))
    return text


def letters_and_digits(text):
    return "".join(c for c in text if c.isalnum())


class ColourCapturesTest(unittest.TestCase):
    def assert_plain_and_complete(self, raw, result):
        read_text = model_text(result)
        self.assertNotIn("\x1b[", read_text)
        rebuilt = letters_and_digits(mossglint.decompress(result))
        for line in set(ANSI.sub("", raw).splitlines()):
            if ERROR_WORDS.search(line):
                self.assertIn(letters_and_digits(line), rebuilt, line)
        return read_text

    def test_real_captures_read_as_plain_text(self):
        for name, failure in CAPTURES.items():
            with self.subTest(name):
                raw = read("colour", name)
                plain = ANSI.sub("", raw)
                self.assertIn(failure, plain)
                result = mossglint.compress(raw)
                read_text = self.assert_plain_and_complete(raw, result)
                # What the plain text gives, never more than removing the codes alone leaves.
                self.assertEqual(read_text, model_text(mossglint.compress(plain)))
                self.assertLessEqual(len(read_text), len(plain))
                self.assertIn(letters_and_digits(failure), letters_and_digits(mossglint.decompress(result)))

    def test_parallel_road_and_compact_mode(self):
        # Over 1 MiB: the parallel road, chunks cut between coloured lines.
        numbered = "".join(
            read("colour", name).replace("widget", "widget%d" % i).replace("ledger", "ledger%d" % i)
            for i in range(120) for name in CAPTURES)
        self.assertGreater(len(numbered.encode()), 1 << 20)
        self.assert_plain_and_complete(numbered, mossglint.compress(numbered))
        commands = {"git_diff.txt": "git diff", "git_log.txt": "git log --stat -p -2", "git_merge_diff.txt": "git diff"}
        for name, command in commands.items():
            raw = command + "\n" + read("colour", name)
            for profile in ("auto", "diff", "log"):
                with self.subTest(name, profile=profile), mossglint.vcs_compact_mode(profile):
                    result = mossglint.compress(raw)
                    self.assert_plain_and_complete(raw, result)
                    self.assertEqual(model_text(result), model_text(mossglint.compress(ANSI.sub("", raw))))

    def test_coloured_prompt_still_opens_a_listing(self):
        token = "sk-live-4f9a8b7c6d5e4f3a2b1c"
        transcript = ("\x1b[01;32mdev@box\x1b[00m:\x1b[01;34m~/proj\x1b[00m$ env\n"
                      "HOME=/home/dev\nAPI_TOKEN=\x1b[1m" + token + "\x1b[0m\nEDITOR=vim\n")
        filler = "".join("INFO \x1b[32mrequest %d\x1b[0m served from /srv/app/h%d\n" % (i, i % 13) for i in range(30000))
        for text in (transcript, filler + "\n" + transcript + "\n" + filler):
            with self.subTest(len(text)):
                result = mossglint.compress(text)
                self.assertNotIn(token, result)
                self.assertIn("API_TOKEN=sk-l[REDACTED]", mossglint.decompress(result))
                self.assertNotIn("\x1b[", model_text(result))

    def test_edges(self):
        # Hyperlink wrappers go, their text stays; so do window titles, shell integration marks, character-set
        # designations and keypad modes: every sequence a terminal does not print. A lone ESC stays.
        link = "\x1b]8;;https://gcc.gnu.org/onlinedocs/gcc/Warning-Options.html#index-Wunused\x1b\\-Wunused\x1b]8;;\x1b\\"
        self.assertEqual(mossglint.decompress(mossglint.compress("warning: x [" + link + "]\n")), "warning: x [-Wunused]\n")
        for text, plain in (("\x1b]0;title\x07x\n", "x\n"),
                            ("\x1b]2;dev@box: ~\x1b\\\x1b]133;A\x07dev@box\x1b(B\x1b[m:~$ ls\x1b[?1l\x1b>\r\n", "dev@box:~$ ls\r\n"),
                            ("a\x1b\x01b \x1b]0;no end\n", "a\x1b\x01b \x1b]0;no end\n")):
            with self.subTest(text):
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), plain)
        # A text of nothing but codes is not silently emptied where the note fits.
        codes = "\x1b[31m\x1b[0m" * 4
        self.assertEqual(mossglint.decompress(mossglint.compress(codes)), "[stripped: 36 ANSI bytes]\n")
        # Where the note would be longer, the text kept is empty: still one Text token, as for any kept input.
        for codes in ("\x1b[0m\x1b[0m", "\x1b]0;t\x07"):
            self.assertEqual(json.loads(mossglint.compress(codes))["tokens"], [{"Text": ""}])
        # A "$" that becomes a token once the codes go is the user's text, not a dictionary entry.
        text = "cost $\x1b[1mP1\x1b[0m in /home/dev/projects/widgets/src/a.cpp and /home/dev/projects/widgets/src/b.cpp\n"
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), ANSI.sub("", text))


if __name__ == "__main__":
    unittest.main()
