"""YAML, XML/HTML, Markdown and SQL documents through the Python entry points, on real files."""

import json
import re
import unittest

import mossglint
import peak_memory
from fixture_files import read
from test_parallel import processors


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


class SqlDumps(unittest.TestCase):
    def test_pg_dump_insert_lists_are_cut_and_schema_stays(self):
        # `pg_dump --inserts` of a small database whose rows carry long log texts.
        dump = read("sql", "pg_dump_inserts.sql")
        out = output_text(mossglint.compress(dump))
        self.assertLess(len(out), len(dump) * 2 // 3)
        # The two rows of failed builds are facts the reader needs: they stay whole, the ten others are cut.
        self.assertEqual(out.count("INSERT INTO public.builds VALUES (... "), 10)
        for line in dump.splitlines():
            if "'failed'" in line:
                self.assertIn(line + "\n", out)
        self.assertIn("CREATE TABLE public.builds (", out)
        self.assertIn("ADD CONSTRAINT tags_build_id_fkey FOREIGN KEY (build_id) REFERENCES public.builds(id);", out)
        self.assertIn("INSERT INTO public.tags VALUES (?, '?');", out)

    def test_psql_session_masks_only_its_statements(self):
        # `psql -e` (PostgreSQL 15) running a script whose insert hits a duplicate key and whose update a NOT NULL.
        session = read("sql", "psql_session.txt")
        back = mossglint.decompress(mossglint.compress(session))
        self.assertEqual(
            back,
            session.replace("VALUES (42, 'alice', 'first import')", "VALUES (?, '?', '?')")
            .replace("WHERE id = 42;", "WHERE id = ?;"))
        for line in ("INSERT 0 1", "DETAIL:  Key (id)=(42) already exists.", " 42 | alice", "(1 row)",
                     "INSERT INTO users VALUES (42, 'bob', 'retry after failed import');",
                     "DETAIL:  Failing row contains (42, null, first import)."):
            self.assertIn(line + "\n", back)


class SqlMaskingStaysInStatements(unittest.TestCase):
    def test_text_that_is_not_sql_keeps_every_character(self):
        cases = {
            "prose": "Please update the 3 failing tests in the next 2 days, then delete from the list 'old-ci'.\n"
                     "Update the 2 runners too; select 4 of them from the pool in 'eu-west'.\n",
            # `git help -a` (git 2.39): its summary lines say "update", "delete" and "'git log'".
            "git help -a": read("sql", "git_help_a.txt"),
            "pulumi counts": "Resources:\n    + 3 to create\n    ~ 1 to update\n    - 1 to delete\n"
                             "    5 changes. 2 unchanged\n",
            "psql diagnostics": "ERROR:  duplicate key value violates unique constraint \"users_pkey\"\n"
                                "DETAIL:  Key (id)=(42) already exists.\nUPDATE 0\nDELETE 3\nINSERT 0 1\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_diff_of_source_keeps_its_numbers_and_strings(self):
        # `git diff` of Python's http module, whose context holds `DELETE = 'DELETE', ...`. Its blank context
        # lines stay inside their hunks, so the whole diff is one diff: the changed lines come back whole, and
        # the context the diff plugin keeps (with one blank more) keeps its literals, the error line included.
        diff = read("sql", "python_enum_diff.txt")
        back = mossglint.decompress(mossglint.compress(diff))
        kept_context = 0
        for line in diff.splitlines():
            if line.startswith(("+", "-")):
                self.assertIn(line, back)
            elif line.startswith(" ") and line.strip() and " " + line in back:
                kept_context += 1
        self.assertGreaterEqual(kept_context, 5)
        self.assertIn("      # server errors", back)
        self.assertIn("      DELETE = 'DELETE', 'Remove the target.'", back)
        self.assertNotIn("'?'", back)
        for header in ("@@ -131,7 +131,7 @@", "@@ -167,7 +167,7 @@"):
            self.assertIn(header, back)


class YamlDocuments(unittest.TestCase):
    def test_workflow_keeps_its_jobs_and_steps(self):
        # A GitHub Actions workflow: test matrix, cache step and a documentation job.
        text = read("yaml", "ci_workflow.yml")
        result = mossglint.compress(text)
        meta = json.loads(result)["metadata"]
        self.assertLessEqual(meta["compressed_size"], meta["original_size"])
        restored = mossglint.decompress(result)
        for line in ("jobs:", "  test:", "      - name: Lint", "    runs-on: ubuntu-22.04", "          publish_dir: ./target/doc"):
            self.assertIn(line + "\n", restored)

    def test_one_document_is_rewritten_and_restored(self):
        doc = "# deployment settings, generated\n" + "".join(
            "service_%d:\n  description_of_service: worker number %d of the pool\n  replicas: %d\n" % (i, i, i % 3)
            for i in range(8)
        )
        result = mossglint.compress(doc)
        out = output_text(result)
        self.assertTrue(out.startswith("$YAML|\n"), out)
        self.assertLess(len(out), len(doc))
        restored = mossglint.decompress(result)
        self.assertNotIn("$YAML|", restored)
        self.assertIn("service_7:\n  description_of_service: worker number 7 of the pool\n  replicas: 1\n", restored)


    def test_keys_written_once_stay_in_clear(self):
        # Feature flags, each named once, under services that share their setting names: only the shared names
        # become tokens (a token for a key written once would only lengthen the result).
        doc = "# feature flags and services, generated\n" + "".join(
            "enable_feature_%s: %s\n" % (name, "true" if i % 2 else "false")
            for i, name in enumerate(["billing_v2", "ledger_export", "search_reindex", "audit_trail", "fast_checkout"])
        ) + "".join("service_%d:\n  connection_timeout: %ds\n" % (i, 5 * i) for i in range(4))
        result = json.loads(mossglint.compress(doc))
        out = output_text(json.dumps(result))
        self.assertTrue(out.startswith("$YAML|\n"), out)
        self.assertEqual(list(result["dictionary"]["macros"].values()), ["connection_timeout"])
        self.assertIn("enable_feature_ledger_export: true\n", out)
        restored = mossglint.decompress(json.dumps(result))
        self.assertIn("enable_feature_fast_checkout: false\n", restored)
        self.assertIn("service_3:\n  connection_timeout: 15s\n", restored)

    def test_values_come_back_as_written(self):
        # Plain scalars that read as numbers, booleans or null keep the text they were written with.
        lines = ["python-version: 3.10", "mode: 0755", "zip: 02134", "image-tag: 1234567e1",
                 "ledger_id: 123456789012345678901234567890", "enabled: True", "archive: null", "quoted: \"3.10\""]
        doc = "generated_by:                                        the release job\n" + "".join(
            line + "\n" for line in lines)
        result = mossglint.compress(doc)
        self.assertTrue(output_text(result).startswith("$YAML|\n"), output_text(result))
        restored = mossglint.decompress(result)
        for line in lines:
            self.assertIn(line + "\n", restored)

    def test_quoting_directives_and_line_ends_come_back_as_written(self):
        # A ConfigMap whose values are strings on purpose ("yes", 'on', "22:22", "2024-01-01", "0b101", a quoted
        # "<<" key) under "%YAML 1.1": YAML 1.1 readers (kubectl, compose, Ansible) would type them if unquoted.
        # Its data written aligned, as by hand: the rewrite closes the alignment up and keeps everything else,
        # comments included; with CRLF or lone-CR line ends the header goes too.
        expected = read("yaml", "k8s_configmap.yml")
        text = re.sub(r"^(  [A-Z_<\"]+\"?:) ", lambda m: m.group(1).ljust(34), expected, flags=re.M)
        self.assertNotEqual(text, expected)
        for end in ("\n", "\r\n", "\r"):
            with self.subTest(repr(end)):
                result = mossglint.compress(text.replace("\n", end))
                self.assertIn("$YAML|" + end, output_text(result))
                self.assertEqual(mossglint.decompress(result), expected.replace("\n", end))

    def test_documents_cut_at_blank_lines_stay_in_place(self):
        # A compose file and a playbook: each blank line ends a slice, and a slice may be an indented part of the
        # document (a service, a task), an alias to an anchor of another slice or a block scalar that goes on
        # after the blank line. Written by hand, compactly, with their comments kept, no rewrite is shorter:
        # every line comes back as written.
        for name in ("compose.yml", "playbook.yml"):
            with self.subTest(name):
                text = read("yaml", name)
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_marker_syntax_made_by_the_rewrite_stays_text(self):
        # A quoted root key that spells a syslog marker, and tags that spell a dictionary token or a pipeline tag
        # only once decoded ("%24" is "$"): the rewrite keeps quotes and escapes as written, so decompress never
        # rebuilds what no plugin marked. The repeated long key mints a token (not "$M1": the tag spells that one).
        doc = ("# service settings, generated by the release job; edit the template instead of this file\n"
               "'$SYS|Dec 12 22:19:18|host|sshd|4121|Accepted publickey': 1\n"
               "tagged: !%24M1 value\n"
               "pipeline: !%24PL tag\n"
               "first:\n  description_of_service: a\n"
               "second:\n  description_of_service: b\n")
        result = mossglint.compress(doc)
        out = output_text(result)
        self.assertTrue(out.startswith("$YAML|\n"), out)
        self.assertRegex(out, r"\n  \$M[0-9]+: a\n")
        self.assertNotIn("$M1: a", out)
        self.assertEqual(mossglint.decompress(result), doc)

    def test_prose_lists_and_plan_blocks_keep_their_lines(self):
        notes = ("# Release 2.4.1\n- fixed a race in the upload scheduler\n- added retries to the registry client\n"
                 "- dropped the deprecated --legacy flag\n- documented the cache settings\n")
        plan = ('  # aws_instance.web[2] will be destroyed\n  - resource "aws_instance" "web" {\n'
                '      - ami                          = "ami-0c55b159cbfafe1f0" -> null\n'
                '      - instance_type                = "t3.micro" -> null\n'
                '      - tags                         = {\n          - "Name" = "web-2"\n        } -> null\n    }\n')
        for text in (notes, plan):
            result = mossglint.compress(text)
            self.assertNotIn("$YAML|", output_text(result))
            self.assertEqual(mossglint.decompress(result), text)

    def test_diff_hunks_are_not_yaml(self):
        # A real `git diff` of a Python file and a workflow, whole and cut at its blank context lines: every
        # changed line comes back with its sign and columns.
        diff = read("yaml", "git_diff_hunks.txt")
        pieces = [diff] + diff.split("\n \n")
        for text in pieces:
            with self.subTest(text[:30]):
                result = mossglint.compress(text)
                self.assertNotIn("$YAML|", output_text(result))
                restored = mossglint.decompress(result)
                for line in text.splitlines():
                    if line[:1] in "+-":
                        self.assertIn(line, restored)

    def test_lines_cut_from_json_before_yaml_return_at_once(self):
        # A quoted or flow scalar and a comma, then YAML-looking lines: the former reader's memory grew until
        # allocation failed (13 s and 1.9 GB for the first).
        for text in ['"x",\n---\na: 1\nb: 2\nc:\n', "'x',\n---\na: 1\nb: 2\nc:\n", '[1, 2],\n---\na: 1\nb: 2\n',
                     '"x",\na: 1\nb: 2\nc: 3\nd: 4\n', '"x", "y",\n---\nk: v\nl: w\nm: x\nn: y\n']:
            result = peak_memory.assert_cheap(self, lambda: mossglint.compress(text), text)
            self.assertEqual(mossglint.decompress(result), text)


class MarkdownChangelogs(unittest.TestCase):
    def test_comments_go_and_headings_stay(self):
        text = read("markdown", "CHANGELOG.md")
        result = mossglint.compress(text)
        out = output_text(result)
        self.assertLess(len(out), len(text))
        for line in text.splitlines():
            if line.startswith("#") or "](https://" in line:
                self.assertIn(line, out)
        self.assertNotIn("<!-- Moved out", out)
        self.assertIn("# Older releases\n\nReleases before 2.0", out)
        self.assertEqual(mossglint.decompress(result), out)


class WideTableRows(unittest.TestCase):
    """`sqlite3 -markdown` rows of 16.8 KB (800 columns), past what the command reader reads of a line (a row's bars
    were once read as a pipeline of a command each). Bare, printed behind its command, under a Markdown heading and
    on the parallel road, the table comes back as written."""

    def test_rows_come_back_as_written(self):
        table = read("markdown", "sqlite3_wide_rows.md")
        cases = {
            "bare": table,
            "printed": "$ sqlite3 -markdown app.db < wide.sql\n" + table + "$ echo done\ndone\n",
            "under a heading": "# Runs\n\n" + table,
            "parallel road": table * 17,
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertTrue(mossglint.decompress(mossglint.compress(text)) == text)
        # Cut by the parallel road into as many chunks as processors: a chunk may open with a row alone.
        for n in (1, 2, 3, 8):
            with self.subTest(processors=n), processors(n):
                self.assertTrue(mossglint.decompress(mossglint.compress(cases["parallel road"])) == cases["parallel road"])


class Markup(unittest.TestCase):
    def test_interface_and_manual_page_keep_their_elements(self):
        # A D-Bus interface description and a Texinfo HTML manual page, both from /usr/share.
        for name, must_keep in (
            ("org.freedesktop.PackageKit.xml", ['<method name="CanAuthorize">', '<signal name="UpdatesChanged">']),
            ("Simple-Example.html", ["<title>Simple Example", "ffi_prep_cif"]),
        ):
            with self.subTest(name):
                text = read("xml_html", name)
                result = mossglint.compress(text)
                meta = json.loads(result)["metadata"]
                self.assertLessEqual(meta["compressed_size"], meta["original_size"])
                for piece in must_keep:
                    self.assertIn(piece, mossglint.decompress(result))


if __name__ == "__main__":
    unittest.main()
