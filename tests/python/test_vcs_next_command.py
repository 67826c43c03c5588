"""Real git 2.39.5 and Subversion runs in a terminal session, on the default road and in compact mode under every
profile: a block ends at the next prompt line with a command, and what follows is that command's output (a printed
file comes back as written, indentation and status-like lines included); a line the status records do not read
stays as written; a page printed right after a command's output is no output of that tool; update letters stay as
svn wrote them. No result is larger than its input."""

import itertools
import re
import unittest

from fixture_files import read
from test_vcs_output_decides import hunk_lines, run

PROFILES = (None, "auto", "status", "log", "diff", "other")
# The first command as a transcript echoes it bare, then behind the prompts a terminal draws.
PROMPTS = ("", "$ ", "dev@box:~/app$ ")


def with_prompt(capture, prompt):
    """The capture (each command behind "$ ") behind `prompt`; "" leaves the first command bare."""
    if prompt == "":
        return capture[2:]
    return re.sub(r"(?m)^\$ ", lambda _: prompt, capture)


def printed_block(text):
    """The lines from the "cat" command's line up to and with the next command's line."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.endswith("cat config.yaml"))
    end = next(i for i in range(start + 1, len(lines)) if "git " in lines[i] and lines[i].find("$ ") >= 0)
    return "\n".join(lines[start:end + 1]) + "\n"


# Each row: the capture, and a word of the first command's output and of the one after the file that stay.
CAPTURES = [
    ("git_status_clean_then_cat.txt", "master", "Note 3"),
    ("git_status_short_then_cat.txt", "main.c", "1 file"),
    ("git_log_oneline_then_cat.txt", "Note 3", "notes.txt"),
    ("git_diff_stat_then_cat.txt", "main.c", "Note 3"),
]


class NextCommandTest(unittest.TestCase):
    def test_a_printed_file_after_a_block_comes_back_as_written(self):
        for name, first, after in CAPTURES:
            capture = read("vcs_git", name)
            for prompt in PROMPTS:
                text = with_prompt(capture, prompt)
                block = printed_block(text)
                for profile in PROFILES:
                    with self.subTest(name=name, prompt=prompt, profile=profile):
                        tokens, back = run(text, profile)
                        self.assertLessEqual(len(tokens), len(text))
                        self.assertIn(block, back)
                        self.assertIn(first, back)
                        self.assertIn(after, back)

    def test_a_status_line_the_records_do_not_read_stays(self):
        text = read("fuzz", "compress", "terminal_and_tokens.txt")
        for profile in PROFILES:
            with self.subTest(profile=profile):
                tokens, back = run(text, profile)
                self.assertIn("$P1 $M2 $$ $D9/x", back.splitlines())

    def test_a_page_printed_after_an_output_is_no_output_of_that_tool(self):
        # A command's output, then a man page's lines with no blank line between (a transcript that printed both):
        # the page keeps its indentation on the default road.
        page = [line for line in read("vcs", "man_git_reset.txt").splitlines() if line.startswith("       ")][:12]
        for name in ("vcs_hg/hg_merge_conflict.txt", "vcs_git/git_switch_local_changes.txt"):
            text = read(*name.split("/")) + "\n".join(page) + "\n"
            with self.subTest(name=name):
                tokens, back = run(text)
                self.assertLessEqual(len(tokens), len(text))
                for line in page:
                    self.assertIn(line, back.splitlines())

    def test_update_letters_stay_as_svn_wrote_them(self):
        text = read("vcs_svn", "svn_update_merged.txt")
        rows = [line.split() for line in text.splitlines()[2:7]]
        for profile in PROFILES:
            with self.subTest(profile=profile):
                tokens, back = run(text, profile)
                self.assertLessEqual(len(tokens), len(text))
                got = [line.split() for line in back.splitlines()]
                for row in rows:
                    self.assertIn(row, got)


# Over 1 MiB of paragraphs no plugin takes, so that what follows goes through the parallel road.
PARALLEL_PADDING = "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13) for i in range(30000))


class OutputEnds(unittest.TestCase):
    """A version-control tool's output ends where the tool stops writing: a diff after its last hunk's counted
    lines. What a usage text shows ("usage: git diff [<options>] ...") is no output to read: it comes back as
    written, as any help text does."""

    def test_help_texts_after_a_diff_on_its_prompt_line_come_back_as_written(self):
        # `git diff; make --help; readelf --help`. Mend: in compact mode the help lines were read as the last
        # file's diff lines: they lost their indentation, and past the file's 100 lines became one <TRUNCATED>.
        helps = read("printed_material", "help_make.txt") + read("printed_material", "help_readelf.txt")
        for name in ("vcs/git_diff.txt", "vcs_git/git_diff_section_heading.txt", "vcs_git/git_diff_word_porcelain.txt",
                     "vcs_hg/hg_diff.txt", "vcs_svn/svn_diff_separators.txt", "vcs_cvs/cvs_diff_u.txt"):
            command, diff = read(*name.split("/")).split("\n", 1)
            for prompt in PROMPTS:
                text = f"{prompt}{command}; make --help; readelf --help\n{diff}{helps}"
                # The parallel road for two tools behind one prompt form.
                parallel = prompt == "$ " and name in ("vcs/git_diff.txt", "vcs_svn/svn_diff_separators.txt")
                roads = [("sequential", text)] + ([("parallel", PARALLEL_PADDING + text)] if parallel else [])
                for (road, shaped), profile in itertools.product(roads, PROFILES):
                    with self.subTest(name=name, prompt=prompt, road=road, profile=profile):
                        tokens, back = run(shaped, profile)
                        self.assertLessEqual(len(tokens), len(shaped))
                        self.assertIn(helps, back)
                        self.assertNotIn("<TRUNCATED>", back)
                        for line in hunk_lines(diff):
                            self.assertIn(line, back.splitlines())

    def test_a_truncated_diff_ends_before_the_next_bare_command(self):
        # A real diff of one file past the 100-line budget, then a command a transcript echoes bare and its lines,
        # right after the last hunk or after a blank line where "| head -120" cut the diff: only the diff's own
        # lines go into "<TRUNCATED>"; the command and what it prints come back.
        for name in ("git_diff_long_then_tag.txt", "git_diff_head_then_tag.txt"):
            capture = read("vcs_git", name)
            after = capture[capture.index("git tag -l"):]
            for prompt, profile in itertools.product(("", "$ ", "dev@box:~/app$ "), ("auto", "diff")):
                with self.subTest(name=name, prompt=prompt, profile=profile):
                    text = prompt + capture
                    tokens, back = run(text, profile)
                    self.assertLessEqual(len(tokens), len(text))
                    self.assertIn("<TRUNCATED>\n" + after, back)
                    self.assertEqual(back.count("<TRUNCATED>"), 1)

    def test_a_usage_text_comes_back_as_written(self):
        # Mend: the default road wrote a "$VCS git" line above it and cut the blanks before each "   or: git ..."
        # line to two or none.
        usages = [(f"git {sub} -h", read("vcs_git", f"git_{sub}_h.txt"))
                  for sub in ("diff", "branch", "notes", "remote")]
        # git refuses an option with an error line above the same usage.
        usages.append(("git branch --bogus", "error: unknown option `bogus'\n" + read("vcs_git", "git_branch_h.txt")))
        usages.append(("cvs -H diff", read("vcs_cvs", "cvs_H_diff.txt")))
        for command, usage in usages:
            for prompt in PROMPTS + ("\u276f ",):
                text = f"{prompt}{command}\n{usage}"
                for road, shaped in (("sequential", text), ("parallel", PARALLEL_PADDING + text)):
                    with self.subTest(command=command, prompt=prompt, road=road):
                        self.assertEqual(len(shaped) >= 1 << 20, road == "parallel")
                        tokens, back = run(shaped)
                        self.assertTrue(back.endswith(text), back[-len(text):])


if __name__ == "__main__":
    unittest.main()
