"""YAML, XML/HTML, Markdown and SQL documents through the Python entry points, on real files."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def read(*parts):
    with open(os.path.join(FIXTURES, *parts), encoding="utf-8", newline="") as f:
        return f.read()


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


class SqlDumps(unittest.TestCase):
    def test_pg_dump_insert_lists_are_cut_and_schema_stays(self):
        # `pg_dump --inserts` of a small database whose rows carry long log texts.
        dump = read("sql", "pg_dump_inserts.sql")
        out = output_text(mossglint.compress(dump))
        self.assertLess(len(out), len(dump) * 2 // 3)
        self.assertEqual(out.count("INSERT INTO public.builds VALUES (... "), 12)
        self.assertIn("CREATE TABLE public.builds (", out)
        self.assertIn("ADD CONSTRAINT tags_build_id_fkey FOREIGN KEY (build_id) REFERENCES public.builds(id);", out)
        self.assertNotIn("compile ok; link ok", out)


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
