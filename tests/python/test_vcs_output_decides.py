"""Real git 2.39.5 and Subversion runs behind their echoed command, bare as a transcript echoes it and after a
"$ " prompt, on the default road and in compact mode under every profile. A block's own lines (and its echoed
command) say what it is, and a profile only leans where they say nothing; what the output says stays: ids,
paths, refs, counts, column marks, and the lines it quotes as written. No result is larger than its input."""

import json
import unittest

import mossglint
from fixture_files import read

PROFILES = ("auto", "status", "log", "diff", "other")
LAST_LINE = "$ ./gradlew test"


def run(text, profile=None):
    """The text of the result's tokens and the text decompress gives back."""
    if profile is None:
        out = mossglint.compress(text)
    else:
        with mossglint.vcs_compact_mode(profile):
            out = mossglint.compress(text)
    tokens = "".join(t["Text"] if "Text" in t else t["Marker"]["value"] for t in json.loads(out)["tokens"]
                     if "Text" in t or "Marker" in t)
    return tokens, mossglint.decompress(out)


def hunk_lines(text):
    """The body lines of every hunk after its "@@" header, as written."""
    out, inside = [], False
    for line in text.splitlines():
        if line.startswith("@@"):
            inside = True
        elif inside and line[:1] in (" ", "+", "-", "~") and not line.startswith(("+++", "---")):
            out.append(line)
        else:
            inside = line == ""
    return [line for line in out if line.strip()]


# Each row: the fixture (folder/name), lines that stay (compared trimmed; a tuple: any of its forms) and lines
# that stay exactly as written ("hunks": every hunk line with its first column).
CASES = [
    # A shortlog's counts and names; the default road gives it back byte for byte (checked below).
    ("vcs_git/git_shortlog_sn.txt", ["9\tBob Jones", "4\tAnn Smith", "4\tCara Diaz", "2\tDan Wu", "1\tEve Park"], []),
    ("vcs_git/git_shortlog_sne.txt", ["9\tBob Jones <bob@example.com>", "1\tEve Park <eve@example.com>"], []),
    ("vcs_git/git_shortlog_sn_three.txt", ["3\tAnn Smith", "2\tDan Wu", "1\tEve Park"], []),
    # Diffs under every profile: each file, the binary notes, every hunk line with its first column.
    ("vcs_git/git_diff_cached_binary.txt",
     [("DIFF://README.md", "diff --git a/README.md b/README.md"), ("DIFF://main.c", "diff --git a/main.c b/main.c"),
      "Binary files a/data.bin and b/data.bin differ", "Binary files a/logo.png and b/logo.png differ"],
     "hunks"),
    ("vcs_git/git_diff_cc_resolved.txt", [], "hunks"),
    ("vcs_svn/svn_diff_blank_context.txt", [], "hunks"),
    ("vcs_hg/hg_diff_blank_context.txt", [], "hunks"),
    # A one-line graph of every branch: each commit of main's own line too.
    ("vcs_git/git_log_graph_all_oneline.txt",
     ["* 6dad0b8 fix/typo: correct the banner", "| * e43e247 main: tick 8", "* | 5b5e588 main: tick 5",
      "* 41f0e98 main: tick 3", "* ea3afd5 main: tick 2", "* 7239e3a main: tick 1", "* 8885567 Initial import"], []),
    # A push names the remote and every ref it moved, a rejected one with why.
    ("vcs_git/git_push_update.txt", ["To ../remote.git", "e43e247..2dc5903  main -> main"], []),
    ("vcs_git/git_push.txt", ["To ../remote.git", "* [new branch]      main -> main"], []),
    ("vcs_git/git_push_rejected.txt", ["To ../remote.git", "! [rejected]        main -> main (fetch first)"], []),
    # A bisect log replays the session: every start, good and bad line.
    ("vcs_git/git_bisect_log.txt",
     ["git bisect start 'HEAD' 'HEAD~8'", "git bisect bad 43fe7cb5f066729fd2cb1c646892d5421916658e",
      "git bisect good 36b8bfbb76d9643d27eb9c2d037ba355b5515fc7",
      "# first bad commit: [5b5e5881211d0f0a1c47fc35d7fcb7806fe20509] main: tick 5"], []),
    # The commit a rebase or cherry-pick made before it stopped on a conflict.
    ("vcs_git/git_rebase_i_conflict.txt", ["[detached HEAD 6ba4121] Series: add helper comment"], []),
    ("vcs_git/git_cherry_pick_x_conflict.txt", ["[backport 1b678a3] Series: add helper comment"], []),
    # Quoted non-ASCII paths read back as git writes them with core.quotepath=false.
    ("vcs_git/git_diff_quoted_paths.txt",
     [("DIFF://naïve file.txt", 'diff --git "a/na\\303\\257ve file.txt" "b/na\\303\\257ve file.txt"'),
      ("DIFF://日本/日記.txt", 'diff --git "a/\\346\\227\\245\\346\\234\\254/\\346\\227\\245\\350\\250\\230.txt" '
                           '"b/\\346\\227\\245\\346\\234\\254/\\346\\227\\245\\350\\250\\230.txt"')],
     "hunks"),
    # What a whitespace check quotes, in a hook's output too, and a porcelain word diff: never respaced.
    ("vcs_git/git_diff_check.txt", ["util.c:3: new blank line at EOF."],
     ["+    return 0;   ", "+int trailing = 1;   ", "+int other = 2;\t"]),
    ("vcs_git/git_commit_hook_check.txt", ["pre-commit: whitespace errors, commit refused"],
     ["+    return 0;   ", "+int trailing = 1;   ", "+int other = 2;\t"]),
    ("vcs_git/git_diff_word_porcelain.txt", [], "hunks"),
    # A rerere diff has no "diff --git" line: its "---" and "+++" lines name each file.
    ("vcs_git/git_rerere_diff.txt", ["--- a/colors.rs", "+++ b/colors.rs", "--- a/main.rs", "+++ b/main.rs"], "hunks"),
]


class OutputDecidesTest(unittest.TestCase):
    def check_lines(self, name, out, keep, verbatim):
        kept = {line.strip() for line in out.splitlines()}
        for line in keep:
            forms = line if isinstance(line, tuple) else (line,)
            self.assertTrue(any(f in kept for f in forms), f"{name}: {forms!r} in\n{out}")
        written = set(out.splitlines())
        for line in verbatim:
            self.assertIn(line, written, f"{name}: {line!r} as written in\n{out}")

    def test_what_the_output_says_stays(self):
        for name, keep, verbatim in CASES:
            text = read(*name.split("/"))
            if verbatim == "hunks":
                verbatim = hunk_lines(text)
            for profile in (None,) + PROFILES:
                with self.subTest(name=name, profile=profile):
                    tokens, back = run(text, profile)
                    self.assertLessEqual(len(tokens), len(text))
                    self.check_lines(name, back, keep, verbatim)

    def test_a_bare_word_diff_keeps_its_hunks(self):
        # With no command above it the unified-diff plugin reads it: a word diff's pieces are no context to fold.
        text = read("vcs_git", "git_diff_word_porcelain.txt").split("\n", 1)[1]
        for profile in (None,) + PROFILES:
            with self.subTest(profile=profile):
                tokens, back = run(text, profile)
                self.assertLessEqual(len(tokens), len(text))
                self.check_lines("bare word diff", back, [], hunk_lines(text))

    def test_behind_a_prompt_nothing_grows_or_goes(self):
        # After a "$ " prompt the block is the transcript reader's to hand on (diffs then fold their context):
        # every line this plugin's records name stays in some form, and no result is larger.
        for name, keep, _ in CASES:
            text = "$ " + read(*name.split("/"))
            for profile in (None,) + PROFILES:
                with self.subTest(name=name, profile=profile):
                    tokens, back = run(text, profile)
                    self.assertLessEqual(len(tokens), len(text))
                    self.check_lines(name, back, keep, [])

    def test_default_road_gives_command_output_back_as_written(self):
        # With the compact switch off a shortlog, a show-branch and a svn status are their command's output: byte
        # for byte, no "$VCS" line, no count or column respaced (three rows or five alike).
        for name in ("vcs_git/git_shortlog_sn.txt", "vcs_git/git_shortlog_sne.txt", "vcs_git/git_shortlog_sn_three.txt",
                     "vcs_git/git_show_branch.txt", "vcs_git/git_describe.txt", "vcs_svn/svn_status_tree_conflict.txt"):
            with self.subTest(name=name):
                text = read(*name.split("/"))
                self.assertEqual(run(text)[0], text)

    def test_show_branch_rows_and_marks(self):
        text = read("vcs_git", "git_show_branch.txt")
        for profile in PROFILES:
            with self.subTest(profile=profile):
                self.assertEqual(run(text, profile)[0], text)

    def test_mergeinfo_diagram_as_written(self):
        # The labels stand over their revisions by their leading blanks, bare and behind a prompt, also when the
        # diagram's command runs last in a list of svn commands (before: its header lines lost their blanks).
        for name in ("svn_mergeinfo.txt", "svn_mergeinfo_after_list.txt"):
            text = read("vcs_svn", name)
            for shown in (text, "$ " + text):
                for profile in (None,) + PROFILES:
                    with self.subTest(name=name, prompt=shown != text, profile=profile):
                        self.assertEqual(run(shown, profile)[0], shown)

    def test_file_text_later_in_a_list_as_written(self):
        # A command that prints file text or a diagram keeps its block as written wherever it runs in the list the
        # echoed line holds (a quiet fetch prints nothing): hits, a show-branch's rows and marks.
        for name in ("git_grep_p_n.txt", "git_show_branch.txt", "git_range_diff.txt"):
            command, body = read("vcs_git", name).split("\n", 1)
            for before in ("git fetch -q origin && ", "git stash list; "):
                text = before + command + "\n" + body
                for profile in PROFILES:
                    with self.subTest(name=name, before=before, profile=profile):
                        self.assertEqual(run(text, profile)[0], text)

    def test_a_diff_after_an_edit_as_written(self):
        # How a coding agent checks its edit: the edit (sed -i, gofmt -w, rm -f, a make target), a check or a print,
        # then git diff on the same command line. The diff is the list's version-control command's output, as git diff's is
        # alone, after "cd dir &&" or after "git status &&": hunk headings and context lines as git wrote them, on
        # both roads, bare and behind a prompt. Real captures of one Go project.
        def part(name):
            return read("project_commands", name + ".txt").split("\n", 1)

        lists = [("edit_sed", " && ", "diff_after_sed"), ("edit_gofmt", " && ", "diff_after_gofmt"),
                 ("edit_rm", "; ", "diff_after_rm"), ("make_x", " && ", "diff_after_make"),
                 ("go_vet", " && ", "diff_head"), ("status_sb", " && ", "diff_after_sed"),
                 # A print whose blank lines end the paragraph the list's command line opens.
                 ("tail_security", "; ", "diff_after_make")]
        texts = [command + "\n" + body for command, body in map(part, ("diff_after_sed", "diff_head"))]
        texts.append("cd feed && " + texts[0])
        for first, join, diff in lists:
            (command_a, body_a), (command_b, body_b) = part(first), part(diff)
            texts.append(command_a + join + command_b + "\n" + body_a + body_b)
        # A last output that compresses well, so that no result is the input given back whole.
        last = LAST_LINE + "\n" + "".join(read("java_stack", "deep.txt").splitlines(True)[:240])
        padding = "$ ./batches\n" + "".join("worker %d processed batch %d\n\n" % (i % 7, i) for i in range(40000))
        for text in texts:
            for prompt in ("", "$ ", "dev@box:~/equate$ ", "\u276f "):
                shown = prompt + text
                with self.subTest(text=text.split("\n", 1)[0], prompt=prompt):
                    self.assertEqual(run(shown + last)[1][:len(shown) + len(LAST_LINE)], shown + LAST_LINE)
            with self.subTest(text=text.split("\n", 1)[0], road="parallel"):
                shown = padding + "$ " + text
                self.assertGreater(len(shown), 1 << 20)
                back = run(shown + last)[1]
                self.assertEqual(back[back.index("\n$ ") + 1:][:len(text) + 2 + len(LAST_LINE)],
                                 "$ " + text + LAST_LINE)

    def test_equal_lines_in_a_row_both_stay(self):
        text = read("vcs_git", "git_describe.txt")
        for profile in PROFILES:
            with self.subTest(profile=profile):
                tokens, back = run(text, profile)
                self.assertEqual(back.splitlines().count("v1.1-2-ge43e247"), 2)

    def test_svn_status_columns_under_every_profile(self):
        # A tree conflict's "C" in the seventh column and a property change in the second are what the rows say:
        # every profile reads the block as a status.
        text = read("vcs_svn", "svn_status_tree_conflict.txt")
        outs = {profile: run(text, profile)[0] for profile in ("status", "log", "diff", "other")}
        self.assertEqual(len(set(outs.values())), 1, outs)
        for row in (".M .", "A..+..C src/legacy.c", "M src/main.c", "Tree conflicts: 1"):
            self.assertIn(row, outs["diff"].splitlines())

    def test_progress_keeps_its_last_frame(self):
        text = read("vcs_git", "git_clone_progress.txt")
        last = "Receiving objects: 100% (62/62), 123.59 KiB | 49.00 KiB/s, done."
        for profile in (None,) + PROFILES:
            with self.subTest(profile=profile):
                tokens, back = run(text, profile)
                self.assertNotIn("\r", tokens)
                self.assertIn(last, back.splitlines())
                self.assertLess(len(tokens), 600)

    def test_refs_last_frames_and_file_lines_stay(self):
        # Real captures on the default road, under auto and under the profile their command matches, bare and
        # after a "$ " prompt: every line the terminal showed comes back. A ref listing's lines name a ref each
        # (before: "commit <id> refs/tags/v0.1.0" came back as the short id alone); a progress meter keeps its
        # last frame (before, under other: of a gc only "Delta compression ..." was left), with its figures as
        # written under every profile (a fetch through a terminal: before, "324 bytes" read "324B"); a porcelain blame
        # gives each of the file's lines after its tab as written (before: "name="tally"").
        # A ref listing is read as no log under any profile.
        for name, profiles in (("git_for_each_ref_format.txt", (None,) + PROFILES),
                               ("git_gc.txt", (None, "auto", "other")),
                               ("git_clone_progress_deltas.txt", (None, "auto", "other")),
                               ("git_fetch_progress.txt", (None, "auto", "other")),
                               ("git_fetch_progress_tty.txt", (None,) + PROFILES),
                               ("git_blame_line_porcelain.txt", (None, "auto", "other")),
                               ("git_blame_porcelain.txt", (None, "auto", "other"))):
            text = read("vcs_git", name)
            # A pty ends each line with "\r\n": the last frame is what follows the last redraw before it.
            shown = [line.rstrip("\r").split("\r")[-1].replace("\x1b[K", "") for line in text.split("\n")[1:] if line]
            for prompt in ("", "$ "):
                for profile in profiles:
                    with self.subTest(name=name, prompt=prompt, profile=profile):
                        tokens, back = run(prompt + text, profile)
                        self.assertLessEqual(len(tokens), len(prompt + text))
                        self.assertNotIn("\r", tokens.replace("\r\n", "\n"))
                        kept = {line.strip() for line in back.splitlines()}
                        for line in shown:
                            self.assertIn(line.strip(), kept)
                        written = set(back.splitlines())
                        for line in shown:
                            if line.startswith("\t"):
                                self.assertIn(line, written)

    def test_reasons_frames_and_diagrams_beside_neighbours(self):
        # A hook's reasons, a fetch's last frame and a diagram after a list come back alone and between other
        # output, each behind a prompt form of its own, on the sequential road and the parallel one (over 1 MiB).
        kept = {
            ("vcs_git", "git_push_hook_percent_tty.txt"): [
                "remote: Repository storage quota 101% (10.1/10 GB) exceeded",
                "remote: Coverage 85% (170/200 lines) is below the required 90%"],
            ("vcs_git", "git_fetch_progress_tty.txt"): [
                "Unpacking objects: 100% (4/4), 324 bytes | 12.00 KiB/s, done."],
            ("vcs_svn", "svn_mergeinfo_after_list.txt"): [
                "    youngest common ancestor", "    |         last full merge",
                "    |         |        tip of branch", "    |         |        |         repository path"],
        }
        prompts = ("$ ", "dev@box:~/proj (main *)$ ", "PS C:\\proj> ")
        log = "".join(f"2024-05-14 09:21:{i % 60:02d} INFO worker {i} finished job {i * 7}\n" for i in range(24000))
        parts = [(prompt, read(*name), lines) for prompt, (name, lines) in zip(prompts, kept.items())]
        for big in (False, True):
            text = "".join(f"{log if big else ''}{prompt}{capture}$ date\nTue May 14 09:21:03 UTC 2024\n"
                           for prompt, capture, _ in parts)
            self.assertEqual(len(text) >= 1 << 20, big)
            for profile in PROFILES:
                with self.subTest(parallel=big, profile=profile):
                    # What the terminal shows of each line: its last frame.
                    shown = {line.rstrip("\r").split("\r")[-1] for line in run(text, profile)[1].split("\n")}
                    for _, _, lines in parts:
                        for line in lines:
                            self.assertIn(line, shown)

    def test_a_man_page_is_no_command_output(self):
        # A page that shows git commands, printed by any reader: every line as written, no "$VCS" line.
        for name in ("man_git_reset.txt", "man_git.txt"):
            text = read("vcs", name)
            body = text.split("\n", 1)[1]
            page = "git-reset" if "reset" in name else "git"
            for command in (f"man -P cat {page}", f"cat {page}.txt", f"less -FX {page}.txt", f"more {page}.txt",
                            f"cut -c1-200 {page}.txt", f"$ man -P cat {page}"):
                shown = command + "\n" + body
                for profile in (None,) + PROFILES:
                    with self.subTest(name=name, command=command, profile=profile):
                        self.assertEqual(run(shown, profile)[0], shown)


if __name__ == "__main__":
    unittest.main()
