"""A plugin chained after another (a transcript's summarisers, the path plugin) never cuts lines out of text it
does not recognise."""
import unittest

import mossglint


class ChainedPluginsKeepTextTheyDoNotRecognise(unittest.TestCase):
    CASES = [
        "W:\nE.\n> C\n",
        "### Fixed\n- a\n- b\n> quoted note\n",
        "dev@box:~/proj$ make\nbuilding a\nbuilding b\n> continued\n",
        "$ ls\nREADME\nsrc\n> tail\n",
    ]

    def test_every_line_comes_back(self):
        for text in self.CASES:
            with self.subTest(text=text):
                back = mossglint.decompress(mossglint.compress(text))
                for line in text.splitlines():
                    self.assertIn(line.strip(), back)


if __name__ == "__main__":
    unittest.main()
