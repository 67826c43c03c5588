"""Version-control output through compress and decompress: real git and svn runs (echoed command line on top)."""

import json
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "vcs")


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8", newline="") as f:
        return f.read()


def token_text(doc):
    return "".join(t["Text"] for t in doc["tokens"] if "Text" in t)


class VcsRoundTripTest(unittest.TestCase):
    def test_lossless_families_come_back_exactly(self):
        for name in ("git_status.txt", "git_log.txt", "git_diff.txt", "svn_log.txt", "svn_diff.txt"):
            with self.subTest(name):
                text = fixture(name)
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_crlf_and_a_last_carriage_return_survive(self):
        text = fixture("git_status.txt").replace("\n", "\r\n") + "\r"
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_unknown_sub_commands_never_grow(self):
        # Neither output is a status, diff, log or other block: the generic road, whose header would make these
        # short outputs longer, so they stay as they are.
        for name in ("git_count_objects.txt", "git_shortlog.txt", "svn_status.txt"):
            with self.subTest(name):
                text = fixture(name)
                out = mossglint.compress(text)
                self.assertLessEqual(len(token_text(json.loads(out))), len(text))
                self.assertEqual(mossglint.decompress(out), text)

    def test_other_text_is_not_taken_for_vcs_output(self):
        for name in ("prose.txt", "gcc_build.txt"):
            with self.subTest(name):
                self.assertNotIn("$VCS", token_text(json.loads(mossglint.compress(fixture(name)))))
        text = fixture("prose.txt")
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)


if __name__ == "__main__":
    unittest.main()
