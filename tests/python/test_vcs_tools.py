"""Real cvs, darcs and fossil runs through compress and decompress: the lines that tell a failed run, in the
tools' own words, come back whole on the module's road."""

import glob
import os
import unittest

import mossglint

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def fixtures(tool):
    for path in sorted(glob.glob(os.path.join(FIXTURES, "vcs_" + tool, "*.txt"))):
        with open(path, encoding="utf-8", newline="") as f:
            yield os.path.basename(path), f.read()


class VcsToolRoundTripTest(unittest.TestCase):
    def test_refusals_in_the_tools_own_words_survive(self):
        wanted = {
            "cvs_log_unknown.txt": "cvs log: nothing known about nosuch.c",
            "cvs_diff_unknown.txt": "cvs diff: I know nothing about nosuch.c",
            "cvs_update_in_the_way.txt": "cvs update: move away `c.c'; it is in the way",
            "cvs_tag_exists.txt": "NOT MOVING tag to version 1.3",
            "darcs_log_no_repo.txt": "Missing _darcs directory",
            "darcs_pull_not_repo.txt": "Not a repository: /home/dev/notrepo",
            "fossil_status_words.txt": "MISSING    new.c",
        }
        found = {}
        for tool in ("cvs", "darcs", "fossil"):
            for name, text in fixtures(tool):
                if name in wanted:
                    found[name] = mossglint.decompress(mossglint.compress(text))
        self.assertEqual(sorted(found), sorted(wanted))
        for name, line in wanted.items():
            with self.subTest(name):
                self.assertIn(line, found[name])


if __name__ == "__main__":
    unittest.main()
