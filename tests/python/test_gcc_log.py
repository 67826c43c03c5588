"""C/C++ build logs made by real tools (g++, clang++, make, CMake, Ninja, CTest, ld) through compress and
decompress: every error message survives, and logs the build-log plugin rewrites get shorter."""

import glob
import json
import os
import re
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "gcc_log")
ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")
TAGS = re.compile(r"^(?:.*\] )?\$(?:GCC|NINJA|CMAKE|CTEST|LD|MAKE) |^\[SUMMARY\] ", re.M)
TOKEN = re.compile(r"\$[A-Z]+\d+(?![A-Za-z0-9_-])")


def fixtures():
    for path in sorted(glob.glob(os.path.join(FIXTURES, "*.txt"))):
        with open(path, encoding="utf-8", newline="") as f:
            yield os.path.basename(path), f.read()


def error_message(line):
    """What a reader needs of a line carrying "error": the text after "error:", else from the word on."""
    plain = ANSI.sub("", line)
    m = re.search(r"error:\s*(.*)", plain)
    if m:
        return m.group(1).strip()
    return plain[re.search(r"(?i)error", plain).start():].strip()


def compact_size(doc):
    """Bytes of the text tokens plus the dictionary entries those texts use."""
    text = "".join(t["Text"] for t in doc["tokens"] if "Text" in t)
    used = set(TOKEN.findall(text))
    entries = sum(len(k) + len(v) for table in doc["dictionary"].values() if isinstance(table, dict)
                  for k, v in table.items() if k in used and isinstance(v, str))
    return len(text) + entries


class GccLogFixturesTest(unittest.TestCase):
    def test_every_error_message_survives(self):
        seen = 0
        for name, text in fixtures():
            with self.subTest(name):
                back = ANSI.sub("", mossglint.decompress(mossglint.compress(text)))
                for line in text.splitlines():
                    if "error" not in line.lower():
                        continue
                    seen += 1
                    message = error_message(line)
                    self.assertIn(message, back, name)
        self.assertGreater(seen, 20)

    def test_rewritten_logs_are_shorter(self):
        rewritten = []
        for name, text in fixtures():
            with self.subTest(name):
                doc = json.loads(mossglint.compress(text))
                out = "".join(t["Text"] for t in doc["tokens"] if "Text" in t)
                self.assertLessEqual(len(out), len(text))
                if TAGS.search(out):
                    rewritten.append(name)
                    self.assertLess(compact_size(doc), len(text))
        # make, CMake + make + CTest, Ninja and the verbose CMake build are all rewritten.
        for name in ("make_k_j4.txt", "make_recursive.txt", "cmake_build_ctest.txt", "ninja_build.txt",
                     "cmake_make_build.txt", "cmake_verbose.txt", "gcc_include_tree.txt"):
            self.assertIn(name, rewritten)

    def test_failed_build_never_looks_clean(self):
        text = dict(fixtures())["make_k_j4.txt"]
        back = mossglint.decompress(mossglint.compress(text))
        self.assertIn("[SUMMARY] 4 errors, 5 warnings", back)
        self.assertIn("error ‘undeclared_value’ was not declared in this scope", back)
        self.assertIn("Error 1", back)

    def test_include_tree_paths_resolve_both_ways(self):
        # The inline "paths: " line and the result's dictionary give every token the same path.
        text = dict(fixtures())["gcc_include_tree.txt"]
        doc = json.loads(mossglint.compress(text))
        out = "".join(t["Text"] for t in doc["tokens"] if "Text" in t)
        body, _, line = out.rstrip("\n").rpartition("\npaths: ")
        self.assertTrue(line.startswith("$P"), out[-300:])
        inline = dict(entry.split("=", 1) for entry in line.split("; "))
        tables = {**doc["dictionary"]["paths"], **doc["dictionary"]["directories"]}
        wanted = [l for l in text.splitlines() if re.match(r"^\.+ /", l)]
        self.assertGreater(len(wanted), 100)
        back = mossglint.decompress(json.dumps(doc))
        for source, table in ((body, inline), (body, tables), (back, tables)):
            expanded = source
            for _ in range(5):
                expanded = TOKEN.sub(lambda m: table.get(m.group(0), m.group(0)), expanded)
            lines = set(expanded.splitlines())
            for l in wanted:
                self.assertIn(l, lines)

    def test_legend_names_only_paths(self):
        # Template errors from clang++ on two files, with their "In file included from" chains. Mend: those lines
        # read as paths to the legend ("paths: $P4=file included from src") and came back as "In $P4/...".
        text = dict(fixtures())["clang_template_includes.txt"]
        doc = json.loads(mossglint.compress(text))
        out = "".join(t["Text"] for t in doc["tokens"] if "Text" in t)
        for line in out.splitlines():
            if line.startswith("paths: "):
                for entry in line[len("paths: "):].split("; "):
                    self.assertNotIn(" ", entry.split("=", 1)[1], line)
        for table in ("paths", "directories"):
            for token, path in doc["dictionary"][table].items():
                self.assertNotIn(" ", path, token)
        included = [l for l in text.splitlines() if l.startswith("In file included from ")]
        self.assertGreater(len(included), 10)
        back_lines = mossglint.decompress(json.dumps(doc)).splitlines()
        self.assertEqual([l for l in back_lines if l.startswith("In ")], included)


if __name__ == "__main__":
    unittest.main()
