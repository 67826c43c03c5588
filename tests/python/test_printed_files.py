"""Files a user prints (source, headers, scripts, configuration, data, documents) come back as written: every
line, comment, tab and indentation, behind the command that printed them and on their own. The files under
tests/fixtures/printed_files are real files of a Debian machine (SOURCES.tsv names each one's origin)."""

import json
import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read

FOLDER = "printed_files"
FILES = sorted(f for f in os.listdir(os.path.join(FIXTURES, FOLDER)) if f != "SOURCES.tsv")
SOURCES = dict(line.split("\t")[:2] for line in read(FOLDER, "SOURCES.tsv").splitlines())

# With no command before them these are documents a structured-data plugin reads by design and writes in its
# documented form; the JSON ones must still hold the same value.
DOCUMENT_FORMS = {
    "synopsis.json": "json",
    "v11_LIB.json": "json",
    "pygments_example.yaml": "yaml",
    "nsswitch.conf": "yaml",
    "entry_walk.patch": "git_diff",
    "shapes_negative_lengths.patch": "git_diff",
}


TOKEN = re.compile(r"\$[A-Z]+\d+")
SPACES = re.compile(r"\$S\|(\d+)")


def numbered(lines):
    """`cat -n` and `nl -ba` number every line the same way: six columns, a tab, the line."""
    return "".join("%6d\t%s" % (i + 1, line) for i, line in enumerate(lines))


def printed(name, text):
    """(command, terminal text) for each way of printing the file, the bare file first."""
    path = SOURCES[name]
    if not path.startswith("/"):
        path = name
    lines = text.splitlines(keepends=True)
    yield "bare", text
    yield "cat", "$ cat %s\n%s" % (path, text)
    yield "cat -n", "$ cat -n %s\n%s" % (path, numbered(lines))
    yield "nl -ba", "$ nl -ba %s\n%s" % (path, numbered(lines))
    yield "head", "$ head -n 40 %s\n%s" % (path, "".join(lines[:40]))
    yield "sed", "$ sed -n 1,60p %s\n%s" % (path, "".join(lines[:60]))
    yield "git show", "$ git show HEAD:%s\n%s" % (os.path.basename(path), text)


def lines_of(text):
    """The lines of a text, trailing blanks aside."""
    return [line.rstrip() for line in text.splitlines()]


def model_reading(result):
    """What a model reads, with each token looked up in the dictionary it reads beside the text and each
    `$S|n` marker read as its n blanks."""
    doc = json.loads(result)
    entries = {}
    for section in doc["dictionary"].values():
        for key, value in section.items():
            if isinstance(value, str):
                entries[key] = value
    parts = []
    for token in doc["tokens"]:
        for kind in ("Text", "DictRef"):
            if kind in token:
                parts.append(token[kind])
        if "Marker" in token:
            parts.append(token["Marker"]["value"])
    text = "".join(parts)
    text = TOKEN.sub(lambda m: entries.get(m.group(0), m.group(0)), text)
    return SPACES.sub(lambda m: " " * int(m.group(1)), text)


def comes_back(text):
    result = mossglint.compress(text)
    return lines_of(mossglint.decompress(result)) == lines_of(text), result


class PrintedFilesTest(unittest.TestCase):
    def test_every_line_comes_back_and_reaches_the_model(self):
        for name in FILES:
            text = read(FOLDER, name)
            for command, shown in printed(name, text):
                with self.subTest(file=name, command=command):
                    ok, result = comes_back(shown)
                    if command == "bare" and name in DOCUMENT_FORMS:
                        if name.endswith(".json"):
                            self.assertEqual(json.loads(mossglint.decompress(result)), json.loads(text))
                        continue
                    self.assertTrue(ok, "lines changed")
                    read_lines = set(lines_of(model_reading(result)))
                    missing = [line for line in lines_of(shown) if line and line not in read_lines]
                    self.assertEqual(missing, [], "lines the model does not read")

    def test_tabs_control_bytes_and_comments_stay(self):
        cases = {
            "ca-certificates-local.Makefile": "\tmkdir -p $(DESTDIR)/$(LOCALCERTSDIR); \\",
            "juju.tsv": "github.com/Azure/azure-sdk-for-go\tgit\t",
            "rcs2sccs.sh": "\x01d D $rev ../../.. ..:..:.. [^ ][^ ]*;",
            "objdump_sum.txt": "# 15 <sum+0x15>",
            "gnucobol_default.conf": "# Value: ",
            "pickletools_doctest.py": "    Traceback (most recent call last):",
            "shlex.py": "            # _pushback_chars is a push back queue used by lookahead logic",
        }
        for name, piece in cases.items():
            text = read(FOLDER, name)
            self.assertIn(piece, text, name)
            for command, shown in printed(name, text):
                if command in ("cat", "bare"):
                    with self.subTest(file=name, command=command):
                        self.assertIn(piece, mossglint.decompress(mossglint.compress(shown)))

    def test_a_large_session_of_prints_takes_the_parallel_road_and_comes_back(self):
        prints = ["$ cat %s\n%s" % (SOURCES[name], read(FOLDER, name)) for name in FILES]
        session = ""
        while len(session.encode()) < (1 << 20) + 1024:
            session += "".join(prints)
        ok, result = comes_back(session)
        self.assertTrue(ok)
        self.assertEqual(json.loads(result)["metadata"]["slice_count"], 0)  # the parallel road counts no lines


if __name__ == "__main__":
    unittest.main()
