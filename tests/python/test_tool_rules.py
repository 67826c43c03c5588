"""Rules written for one kind of tool output (a build's progress folded, a dump's hex data noted, indentation
as markers, SQL values masked, a YAML document rewritten) act only there: a printed file, a search hit or what
a command printed comes back as written. Real captures under tests/fixtures."""

import json
import re
import unittest

import mossglint
from fixture_files import read


def back(text):
    return mossglint.decompress(mossglint.compress(text))


def lines_of(text):
    return [line.rstrip() for line in text.splitlines()]


def text_of(result):
    return "".join(token.get("Text", "") for token in json.loads(result)["tokens"])


class NoiseRulesStayInTheirOutput(unittest.TestCase):
    # doxygen 1.9.4 run on five headers (its stdout and stderr): 41 "Generating ..." progress lines.
    LOG = read("noise_filter", "doxygen_run.log")

    def test_a_printed_log_keeps_its_progress_lines(self):
        lines = self.LOG.splitlines(keepends=True)
        prints = {
            "cat": "$ cat doxygen.log\n" + self.LOG,
            "tail": "$ tail -n 50 doxygen.log\n" + "".join(lines[-50:]),
            "sed -n": "$ sed -n 80,118p doxygen.log\n" + "".join(lines[79:118]),
            "a later paragraph": "$ cat notes.txt doxygen.log\nbuilt the docs twice\n\n" + "".join(lines[79:118]),
        }
        for command, shown in prints.items():
            with self.subTest(command=command):
                self.assertEqual(lines_of(back(shown)), lines_of(shown))

    def test_the_tools_own_progress_still_folds(self):
        progress = "".join(self.LOG.splitlines(keepends=True)[79:118])
        out = back(progress)
        self.assertIn("Generating example documentation... (and 38 similar lines suppressed)", out)
        self.assertLess(len(out), len(progress) // 4)

    def test_digit_tables_and_hex_literals_stay(self):
        # g++ -O2 -S: std::to_chars's table of two-digit pairs; Go's hash tests: marshalled states as hex.
        for name, piece in (("to_chars_digits.s", '"000102030405'), ("marshal_test.go", 'fromHex("6d643501a91b')):
            text = read("printed_files", name)
            for shown in (text, "$ cat %s\n%s" % (name, text), "$ sed -n 1,40p %s\n\n%s" % (name, text)):
                with self.subTest(file=name, shown=shown[:20]):
                    out = back(shown)
                    self.assertNotIn("HEX_DUMP", out)
                    self.assertEqual(lines_of(out), lines_of(shown))
                    self.assertIn(piece, out)


class IndentationMarkers(unittest.TestCase):
    MARKER = re.compile(r"\$S\|(\d+)")

    def test_markers_stand_only_for_indentation_and_save_bytes(self):
        # Files the code compactor takes (libstdc++'s vector, a PHP setup script), bare and behind cat: a marker
        # opens its line and is shorter than its blanks; blanks inside a line (alignment, "\t  " indentation)
        # stay as written.
        marked = 0
        for name in ("stl_vector.h", "devappserver_setup.php"):
            text = read("printed_files", name)
            for shown in (text, "$ cat %s\n%s" % (name, text)):
                with self.subTest(file=name, printed=shown is not text):
                    result = mossglint.compress(shown)
                    for line in text_of(result).splitlines():
                        for m in self.MARKER.finditer(line):
                            marked += 1
                            self.assertEqual(m.start(), 0, line)
                            self.assertLess(len(m.group(0)), int(m.group(1)), line)
                    self.assertEqual(mossglint.decompress(result), shown)
        self.assertGreater(marked, 20)


class SqlValuesStayBehindCommands(unittest.TestCase):
    def test_dumps_and_printed_files_keep_their_values(self):
        # sqlite3 3.40 `.dump` and PostgreSQL 15 `pg_dump --inserts` of the same small shop database.
        sqlite = read("sql", "sqlite3_dump.sql")
        pg = read("sql", "pg_dump_shop.sql")
        cases = {
            "sqlite3 .dump": "$ sqlite3 shop.db .dump\n" + sqlite,
            "sqlite3 in a container": "$ docker exec db sqlite3 /data/shop.db .dump\n" + sqlite,
            "sqlite3 as root": "root@db:~# sqlite3 /data/shop.db .dump\n" + sqlite,
            "cat": "$ cat shop.sql\n" + pg,
            "cat of two files": "$ cat schema.sql shop.sql\n" + sqlite + "\n" + pg,
            # psql 15 running a seed script, its statements echoed (-a), one insert refused.
            "psql -a -f": "$ psql -a -f seed.sql seed\n" + read("sql", "psql_a_f.txt"),
        }
        for name, shown in cases.items():
            with self.subTest(name):
                self.assertEqual(back(shown), shown)

    def test_a_bare_sql_text_is_still_masked(self):
        out = back(read("sql", "sqlite3_dump.sql"))
        self.assertIn("INSERT INTO orders VALUES(?,?,?,'?');", out)
        self.assertIn("CREATE TABLE orders (id INTEGER PRIMARY KEY", out)

    def test_a_dumps_later_paragraphs_keep_their_values(self):
        """pg_dump writes blank lines between its sections: the paragraphs after the first are still the dump's."""
        dump = read("sql", "pg_dump_shop.sql")
        for command in ("$ pg_dump --inserts shop", "$ docker exec db pg_dump --inserts shop",
                        "dev@box:~$ kubectl exec db -- pg_dumpall"):
            with self.subTest(command):
                shown = command + "\n" + dump
                self.assertEqual(back(shown), shown)


class YamlDocuments(unittest.TestCase):
    COMMENT = re.compile(r"(?:^|\s)(#.*?)\s*$")

    def comments(self, text):
        return [m.group(1) for m in map(self.COMMENT.search, text.splitlines()) if m]

    def test_a_rewritten_document_keeps_its_comments(self):
        # Whole-line and trailing comments, in their order, where the documents are rewritten (an Ansible run's
        # results) and where they come back as written (the YAML 1.2 preview examples of python3-yaml, whose
        # lone "-" lines keep their place).
        for folder, name in (("printed_files", "pygments_example.yaml"), ("yaml", "playbook.yml"),
                             ("yaml", "compose.yml"), ("yaml", "play_results.yaml")):
            text = read(folder, name)
            with self.subTest(name):
                result = mossglint.compress(text)
                if name == "play_results.yaml":
                    self.assertIn("$YAML|", text_of(result))
                self.assertEqual(self.comments(mossglint.decompress(result)), self.comments(text))


    def test_a_long_document_cut_into_slices_comes_back_whole(self):
        # Past 2,000 lines without a blank line the slicer cuts a document: each piece is rewritten on its own,
        # and no piece's header is left in the text (nor on the parallel road, from 1 MiB).
        for n in (5000, 30000):
            doc = "".join("key_%d:      value %d   # note %d\n" % (i, i, i) for i in range(n))
            with self.subTest(lines=n):
                out = back(doc)
                self.assertNotIn("$YAML|", out)
                self.assertEqual(out, "".join("key_%d: value %d # note %d\n" % (i, i, i) for i in range(n)))


if __name__ == "__main__":
    unittest.main()
