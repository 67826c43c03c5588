"""A dictionary entry costs its token and its text in the result and saves the text's length less the token's at
every use: one used once never pays. Real ctest runs name their project's paths once or twice; such entries are
written out where they stand, so the result is never larger than the input kept whole."""

import json
import re
import unittest

import mossglint
from fixture_files import read

TOKEN = re.compile(r"\$(?:PK|P|M|D|C)\d+(?!\w)")
PATH = re.compile(r"/[\w.-]+(?:/[\w.-]+)+")
MAPS = ["paths", "packages", "macros", "directories", "flags"]

# cmake, make or ninja and ctest; ctest alone, with --output-on-failure, -V, and --repeat until-pass with -j2.
CAPTURES = ["cmake_build_ctest.txt", "cmake_ninja_ctest.txt", "ctest_failing.txt", "ctest_output_on_failure.txt",
            "ctest_verbose.txt", "ctest_repeat_until_pass.txt"]


class UnpaidEntries(unittest.TestCase):
    def test_entries_that_save_nothing_are_written_out(self):
        for name in CAPTURES:
            with self.subTest(name):
                text = read("gcc_log", name)
                out = mossglint.compress(text)
                result = json.loads(out)
                tokens = result["tokens"]
                self.assertFalse([t for t in tokens if "Text" not in t])
                written = "".join(t["Text"] for t in tokens)
                entries = {k: v for m in MAPS for k, v in result["dictionary"][m].items()}
                size = len(written.encode()) + sum(len(k.encode()) + len(v.encode()) for k, v in entries.items())
                self.assertEqual(result["metadata"]["compressed_size"], size)
                self.assertLessEqual(size, len(text.encode()))
                uses = TOKEN.findall(written + "\n" + "\n".join(entries.values()))
                for key, value in entries.items():
                    self.assertGreater(uses.count(key) * (len(value) - len(key)), len(key) + len(value), key)
                # Every path of a ctest run comes back as it wrote it, written out or through its token (the build
                # log's summary leaves the compiler's command lines out).
                back = mossglint.decompress(out)
                for path in PATH.findall(text) if name.startswith("ctest_") else []:
                    self.assertIn(path, back)

    def test_a_verbose_run_keeps_the_paths_it_names_often(self):
        # ctest -V names the build directory on every test's command line: that entry pays and stays; the test
        # source's directory and the log's, named once, are written out. The run comes back byte for byte.
        text = read("gcc_log", "ctest_verbose.txt")
        out = mossglint.compress(text)
        paths = json.loads(out)["dictionary"]["paths"]
        self.assertIn("/home/ci/work/ringbuf/build", paths.values())
        self.assertNotIn("/home/ci/work/ringbuf/tests", paths.values())
        self.assertEqual(mossglint.decompress(out), text)


if __name__ == "__main__":
    unittest.main()


class RewritesThatSaveNothing(unittest.TestCase):
    def test_a_result_as_long_as_its_input_is_the_input_as_written(self):
        cases = {
            # stylelint's JSON report: the JSON form re-sorts its members at the same length.
            "stylelint report": '[{"source":"/srv/app/a.css","warnings":[{"text":"Unexpected empty block '
                                '(block-no-empty)","rule":"block-no-empty","severity":"error","line":3,'
                                '"column":5}],"errored":true,"deprecations":[],"invalidOptionWarnings":[],'
                                '"parseErrors":[]}]\n',
            "compact object": '{"warnings":[],"source":"a.css","errored":false,"deprecations":[]}',
            "tab-separated columns": "io.otel\tstarter\t2.31.1\t\nio.otel\tapi\t1.40.0\t\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                result = json.loads(mossglint.compress(text))
                self.assertEqual(result["tokens"], [{"Text": text}])
                self.assertEqual(result["metadata"]["compressed_size"], len(text.encode()))
