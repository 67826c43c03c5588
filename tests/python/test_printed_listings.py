"""What a user prints comes back as written: real listings (ls -la, ls -laR, find, tree, du), search hits (grep -rn,
grep -n -C, rg -n -C) and files printed with cat, cat -n, nl, head, tail and sed -n, captured on a Debian 12
machine with the command that printed them. Summarisers that recognise a tool by a word (a package folder named
protobuf-compiler, a script comment "# protoc", a hit quoting CircleCI or a pytest summary, PHP's
LogLevel::ERROR) used to cut such text down to a few lines or CI records."""

import gzip
import json
import os
import re
import unittest

import fixture_files
import mossglint
from fixture_files import FIXTURES

FOLDER = os.path.join(FIXTURES, "printed_listings")

# Documents a structured-data plugin reads by design when no command stands before them: bare, they keep their
# documented form; behind their command they come back as written.
DOCUMENTS = {"cat_0001_patch.txt", "cat_scorecards_yml.txt", "head_npm_package_json.txt"}

TOKEN_RE = re.compile(r"\$[A-Z]+\d+")
INDENT_RE = re.compile(r"\$S\|\d+")


def read(name):
    path = os.path.join(FOLDER, name)
    opener = gzip.open if name.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", newline="") as f:
        return f.read()


def lines_of(text):
    return [line.rstrip() for line in text.split("\n")]


def model_text(output):
    """The text a model reads: every token's text, with the dictionary's tokens written out."""
    doc = json.loads(output)
    values = {}
    for table in doc["dictionary"].values():
        if isinstance(table, dict):
            values.update(table)

    def text_of(token):
        kind, body = next(iter(token.items()))
        if kind == "Text":
            return body
        if kind == "Marker":
            return body["value"]
        if kind == "Repeat":
            return text_of(body["token"]) * body["count"]
        if kind == "DictRef":
            return values.get(body, body)
        raise AssertionError(f"unexpected token {kind}")

    text = "".join(text_of(t) for t in doc["tokens"])
    for _ in range(4):  # path tokens may name other path tokens
        text = TOKEN_RE.sub(lambda m: values.get(m.group(0), m.group(0)), text)
    return text


def squeezed(line):
    return " ".join(INDENT_RE.sub(" ", line).split())


class PrintedListingsTest(unittest.TestCase):
    def names(self):
        names = sorted(os.listdir(FOLDER))
        self.assertGreaterEqual(len(names), 20)
        return names

    def assert_round_trip(self, label, text):
        output = mossglint.compress(text)
        self.assertEqual(lines_of(mossglint.decompress(output)), lines_of(text), label)
        return output

    def test_every_line_comes_back_behind_its_command_and_without_it(self):
        for name in self.names():
            text = read(name)
            with self.subTest(name=name):
                self.assertTrue(text.startswith("$ "), "each fixture opens with the command that printed it")
                self.assert_round_trip(name, text)
                if name not in DOCUMENTS:
                    self.assert_round_trip(name + " without its command", text.split("\n", 1)[1])

    def test_the_model_reads_every_line(self):
        for name in self.names():
            if name.endswith(".gz"):
                continue  # the round trip covers the large ones; this walk is per line
            text = read(name)
            with self.subTest(name=name):
                read_lines = {squeezed(line) for line in lines_of(model_text(mossglint.compress(text)))}
                missing = [line for line in lines_of(text) if squeezed(line) not in read_lines]
                self.assertEqual(missing, [], name)

    def test_a_tool_word_in_a_printed_script_keeps_every_line(self):
        script = read("cat_deploy_sh.txt")
        for word in ("# protoc", "# helm upgrade", "# pulumi up", "# bazel build", "# ansible-playbook",
                     "# aws cloudformation deploy", "# circleci"):
            text = script.replace("# protoc", word)
            for label, variant in ((word, text), (word + " without its command", text.split("\n", 1)[1])):
                with self.subTest(case=label):
                    self.assert_round_trip(label, variant)

    def test_the_large_listings_take_the_parallel_road_and_come_back(self):
        for name in ("grep_rn_error_dist_packages.txt.gz", "ls_laR_usr_lib_python3.txt.gz"):
            text = read(name)
            with self.subTest(name=name):
                self.assertGreaterEqual(len(text.encode()), 1 << 20)
                output = self.assert_round_trip(name, text)
                self.assertLess(len(output), len(text), "listings still save")

    def test_a_printed_patch_still_applies(self):
        # Its hunk headers carry a section heading; the diff plugin kept them but folded their context lines.
        text = read("cat_0001_patch.txt")
        self.assertIn("@@ -112,13 +112,13 @@ _default_encoder", text)
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_a_print_command_in_a_session_ends_at_the_next_prompt(self):
        # The listing stays as written; the protoc run after it is still protoc's to summarise.
        listing = "\n".join(read("ls_la_usr_share_doc.txt").split("\n")[:40]) + "\n\n"
        run = fixture_files.read("protobuf", "many_warnings.txt")
        back = mossglint.decompress(mossglint.compress(listing + run))
        self.assertTrue(back.startswith(listing))
        self.assertIn("PROTOC: 3 errors, 9 warnings", back)

if __name__ == "__main__":
    unittest.main()
