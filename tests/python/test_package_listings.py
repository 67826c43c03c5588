"""Package listings captured on a Debian 12 machine (apt list --installed, dpkg-query -W, dpkg -l, apt-cache search,
apt-cache rdepends, pip list, pip freeze, npm ls) come back as written, bare and behind their command under any
prompt, on both roads. They name libprotoc32, protoc-gen-go and liberror-perl: the protoc summariser used to read
"libprotoc32" as its version line and keep only the lines naming "error"."""

import os
import unittest

import fixture_files
import mossglint
from fixture_files import FIXTURES
from test_printed_listings import lines_of, model_text

FOLDER = os.path.join(FIXTURES, "system_output")

COMMANDS = {
    "apt_list_installed.txt": "apt list --installed",
    "dpkg_query_W.txt": "dpkg-query -W",
    "dpkg_l.txt": "dpkg -l",
    "apt_cache_search.txt": "apt-cache search --names-only 'protoc|error'",
    "apt_cache_rdepends.txt": "apt-cache rdepends libprotoc32 liberror-perl",
    "pip_list.txt": "pip list",
    "pip_freeze.txt": "pip freeze",
    "npm_ls.txt": "npm ls --all",
}

PROMPTS = {"bare": None, "dollar": "$ ", "root": "root@web01:~# "}


def listing(name):
    return fixture_files.read("system_output", name)


def framed(name, prompt):
    text = listing(name)
    return text if prompt is None else prompt + COMMANDS[name] + "\n" + text


class PackageListingsTest(unittest.TestCase):
    def assert_as_written(self, label, text):
        output = mossglint.compress(text)
        self.assertEqual(mossglint.decompress(output), text, label)
        # What the model reads is the listing itself, not a summary of some of its lines.
        self.assertEqual(lines_of(model_text(output)), lines_of(text), label)

    def test_each_listing_comes_back_as_written(self):
        for name in COMMANDS:
            for form, prompt in PROMPTS.items():
                with self.subTest(listing=name, form=form):
                    self.assert_as_written(f"{name} {form}", framed(name, prompt))

    def test_the_listings_cover_the_names_that_were_taken(self):
        for name in ("apt_list_installed.txt", "dpkg_query_W.txt", "dpkg_l.txt", "apt_cache_search.txt",
                     "apt_cache_rdepends.txt"):
            text = listing(name)
            self.assertIn("libprotoc32", text, name)
            self.assertIn("liberror-perl", text, name)
        self.assertIn("protoc-gen-go ", listing("apt_cache_search.txt"))

    def test_the_parallel_road(self):
        for form, prompt in PROMPTS.items():
            session = "".join(framed(name, prompt) for name in COMMANDS)
            text = session * (1 + (1 << 20) // len(session))
            with self.subTest(form=form):
                self.assertGreaterEqual(len(text), 1 << 20)
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_protoc_output_is_still_summarised(self):
        for name, summary in (("many_warnings.txt", "PROTOC: 3 errors, 9 warnings"),
                              ("ci_protoc_runs.txt", "PROTOC: ")):
            with self.subTest(name=name):
                self.assertIn(summary, model_text(mossglint.compress(fixture_files.read("protobuf", name))))
        # A real session: the version line and the plugin protoc could not run are protoc's own lines.
        session = fixture_files.read("protobuf", "protoc_session.txt")
        read = model_text(mossglint.compress(session))
        self.assertNotEqual(lines_of(read), lines_of(session))
        for kept in ("libprotoc 3.21.12", "Plugin failed with status code 1.", "Unknown flag: --bogus"):
            self.assertIn(kept, read)


if __name__ == "__main__":
    unittest.main()
