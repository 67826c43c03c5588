"""One reader of the terminal, end to end: real captures and seeded generated sessions through compress and
decompress, on the sequential road and, padded past 1 MiB, on the parallel road. Whatever a session holds, no
planted value is shown, a printed file comes back as written, every prompt line keeps its command, and no
summary is written below the next prompt line with a command."""

import contextlib
import random
import re
import unittest

import mossglint
from fixture_files import read

CSI = re.compile(r"\x1b\[([0-9;?]*)([@-~])")


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def shown(line):
    """What a terminal shows of a line: a carriage return starts it again, a backspace moves left, the cursor codes
    move, insert and erase; the carriage returns at its end are its end."""
    line = line.rstrip("\r")
    cells, col, i = [], 0, 0
    while i < len(line):
        c = line[i]
        if c == "\r":
            col = 0
        elif c == "\b":
            col = max(0, col - 1)
        elif c == "\x1b":
            m = CSI.match(line, i)
            if m:
                params, final = m.group(1), m.group(2)
                n = max(1, int(params)) if params.isdigit() else 1
                if final == "C":
                    col += n
                elif final == "D":
                    col = max(0, col - n)
                elif final == "@" and col < len(cells):
                    cells[col:col] = [" "] * n
                elif final == "K" and not params.startswith("?"):
                    del cells[col:]
                i = m.end()
                continue
        elif ord(c) >= 0x20 or c == "\t":
            cells.extend(" " * (col - len(cells)))
            if col < len(cells):
                cells[col] = c
            else:
                cells.append(c)
            col += 1
        i += 1
    return "".join(cells).rstrip()


def lines_of(text):
    return re.split(r"\r*\n", text)


class RealCapturesTest(unittest.TestCase):
    """Captures of bash 5.2, dash, tmux, screen and pty sessions (tests/fixtures/shell), every value fake."""

    PLANTED = ["FakeDbPw-0001", "fake-Tk9Qz7LmWx2Rb8Vn4Yp6Hs3Jd5Kf1Gc", "FakePw9x7Q", "zLongPassw0rd", "Passw0r",
               "AKIAQ3EGTX7VMPL4WZ2K", "ghp_R7kL2mQ9xV4pZ8nB3cW6hJ1dF5sT0aYeU2iO", "Vt4pK9xR2mQ7wLz8nB3cY6hJ1dF5sG0aE9uT2iOq",
               "FakeTok-Qz7LmWx2Rb8Vn4", "FakePw-9x7QaB", "fake-Hs3Jd5Kf1Gc"]

    def road_outputs(self, text):
        """The text back from the sequential road and from the parallel road (the text, then filler past 1 MiB)."""
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        padded = round_trip(text + "\n" + filler)
        return {"sequential": round_trip(text), "parallel": padded[: padded.index("\nINFO request 0 served")]}

    def test_no_planted_value_is_shown(self):
        for name in ["bash_edited_commands.txt", "dash_edited_commands.txt", "tmux_wrapped_env.txt",
                     "screen_wrapped_env.txt", "zsh_session_without_carriage_returns.txt",
                     # A two-row command pasted with bracketed paste: readline draws it again from a row up.
                     "bash_bracketed_paste_continuation.txt"]:
            for road, out in self.road_outputs(read("shell", name)).items():
                with self.subTest(name, road=road):
                    self.assertEqual([p for p in self.PLANTED if p in out], [])
                    self.assertIn("[REDACTED]", out)

    def test_printed_files_and_commands_come_back_as_written(self):
        # cat of a CRLF file through a pty ("\r\r\n"), of a file holding a carriage return, of a Markdown file with
        # "$ " lines in its fences and of a YAML file with an indented "$ " line.
        text = read("shell", "pty_printed_files.txt")
        for road, out in self.road_outputs(text).items():
            with self.subTest(road=road):
                self.assertEqual(out, text[: len(out)])
                self.assertEqual(len(out), len(text))
        # A pasted command readline drew again after its prompt keeps its prompt.
        out = round_trip(read("shell", "bash_pasted_command.txt"))
        self.assertIn("dev@box:~/proj$ git log --oneline -1 --format='%h %s'\r\n", out)

    def test_an_output_ends_at_the_next_prompt_line(self):
        both = ("sequential", "parallel")
        cases = [
            # gcc's summary stays with gcc's output, not in the commit message written after it.
            ("gcc_then_commit_heredoc.txt", "$ gcc -Wall -c bad.c", "$ git add -A && git commit", "[SUMMARY]", both),
            # A playbook run's recap ends before the push typed after it, on both roads: its host line, printed by the
            # grep above, is read with the recap on the parallel road too, not sent ahead as a repeated line.
            ("ansible_recap_then_push.txt", "$ ansible-playbook -i localhost, site.yml", "$ git push origin HEAD:main",
             "RECAP:", both),
        ]
        for name, command, next_command, summary, summarised in cases:
            for road, out in self.road_outputs(read("shell", name)).items():
                with self.subTest(name, road=road):
                    lines = lines_of(out)
                    start = next(i for i, l in enumerate(lines) if l == command)
                    end = next(i for i, l in enumerate(lines) if i > start and l.startswith(next_command))
                    after = next(i for i, l in enumerate(lines) if i > end and l.startswith("$ "))
                    self.assertEqual(any(l.startswith(summary) for l in lines[start:end]), road in summarised, out)
                    self.assertFalse(any(l.startswith(summary) for l in lines[end:after]), out)
        # The recap grep read back from the saved log is a print: its lines stay as written.
        text = read("shell", "ansible_recap_then_push.txt")
        for road, out in self.road_outputs(text).items():
            with self.subTest("grep of a saved log", road=road):
                self.assertEqual(lines_of(out)[:3], lines_of(text)[:3])
        # Two pytest runs of one loop: both count lines, under the loop and its continuation lines.
        for road, out in self.road_outputs(read("shell", "pytest_for_loop.txt")).items():
            with self.subTest("pytest loop", road=road):
                lines = lines_of(out)
                loop = lines.index("$ for f in tests/test_a.py tests/test_b.py; do")
                self.assertEqual(lines[loop + 1 : loop + 3],
                                 ["> python3 -m pytest -q -p no:cacheprovider --tb=no $f", "> done"])
                self.assertLess(lines.index("2 passed in 0.01s"), lines.index("1 failed, 1 passed in 0.01s"))
                self.assertLess(lines.index("1 failed, 1 passed in 0.01s"), lines.index("$ git status --short | head -3"))


# --- Generated sessions ---

PROMPTS = ["$ ", "# ", "% ", "> ", "dev@box:~/proj$ ", "root@box:/srv/app# ", "dev@box proj % ", "dev@box ~/proj (main)> ",
           "[dev@box proj]$ ", "(venv) dev@box:~/proj$ ", "(venv) $ ", "dev@box:~/proj (main *)$ ", "bash-5.2$ ",
           "sh-5.1# ", "\u279c  proj git:(main) \u2717 ", "\u276f ", "(venv) \u276f ", "~/proj$ ",
           "2024-05-14T09:21:03.1234567Z $ "]
# Forms no line of a file takes: they end a print, and the output before them.
STRICT = [p for p in PROMPTS if p not in ("# ", "% ", "> ")]
LISTINGS = ["env", "printenv", "export -p", "set", "declare -px", "printenv API_TOKEN"]
WRAPPERS = ["{}", "sudo -u app {}", "bash -c '{}'", "sh -c '{} | sort'", "bash -lc '{}'", "time {}", "nohup {}",
            "nice -n 5 {}", "exec {}", "command {}", "su - app -c '{}'", "ssh deploy@web {}", "docker exec web {}",
            "kubectl exec web -- {}", "env -u LANG {}"]
CONTINUATIONS = ["{}", "cd app && \\\n  {}", "true && \\\n  {}", "{} \\\n  | sort"]
EDITS = ["none", "erase", "overwrite", "arrow", "home"]
ENDS = ["\n", "\r\n", "\r\r\n", "\r-first"]
ALNUM = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"


def edited(word, edit):
    """The word as a terminal receives it when typed with an edit (bash's and dash's erase, readline's redraws)."""
    if edit == "erase":
        return word[0] + "x\b \b" + word[1:]
    if edit == "overwrite":
        return word[0] + "x\b\x1b[K" + word[1:]
    if edit == "arrow" and len(word) >= 3:  # typed without its second letter, left arrow, the letter, right arrow
        return word[0] + word[2] + "\b" + word[1] + word[2] + "\b\x1b[C" + word[3:]
    return word


def ended(lines, end):
    """The lines joined with a line end; "\r-first" opens each with a carriage return, as bash draws them."""
    if end == "\r-first":
        return "".join("\r" + l + "\r\n" for l in lines)
    return "".join(l + end for l in lines)


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def token(self, n):
        # Letters and digits mixed as random text mixes them, with each kind present.
        while True:
            t = "".join(self.rng.choice(ALNUM) for _ in range(n))
            if re.search(r"[a-z]", t) and re.search(r"[A-Z]", t) and re.search(r"[0-9]", t):
                return t

    def command_lines(self, prompt, command, edit, continuation):
        """The prompt line and continuation lines of a command, edited as typed."""
        if edit == "home" and continuation == "{}":
            typed = prompt + command[1:] + "\r" + "\x1b[C" * len(prompt) + "\x1b[1@" + command[0]
            return [typed]
        text = continuation.format(command)
        word = command.split()[0]
        if edit != "home":
            text = text.replace(word, edited(word, edit), 1)
        lines = (prompt + text).split("\n")
        # Keys that move the cursor are a terminal's: bash shows its "> " before each continuation line there.
        if edit in ("overwrite", "arrow"):
            lines[1:] = ["> " + l for l in lines[1:]]
        return lines

    def listing(self):
        prompt = self.rng.choice(PROMPTS)
        listing = self.rng.choice(LISTINGS)
        command = self.rng.choice(WRAPPERS).format(listing)
        if listing.startswith("printenv ") and "| sort" in command:
            command = command.replace(" | sort", "")
        continuation = self.rng.choice(CONTINUATIONS)
        if continuation.startswith("{} \\") and "'" in command:
            continuation = "{}"
        lines = self.command_lines(prompt, command, self.rng.choice(EDITS), continuation)
        planted = ["FakePw-" + self.token(8), "fake-" + self.token(28), "FakeUrlPw" + self.token(6)]
        values = [("HOME", "/home/dev"), ("DB_PASSWORD", planted[0]), ("API_TOKEN", planted[1]),
                  ("SERVICE_URL", "postgres://svc:%s@db.example.internal:5432/app" % planted[2]), ("EDITOR", "vim")]
        if listing == "printenv API_TOKEN":
            body = [planted[1]]
            planted = planted[1:2]
        elif listing in ("export -p", "declare -px"):
            body = ['declare -x %s="%s"' % v for v in values]
        elif listing == "set":
            body = ["%s='%s'" % v for v in values]
        else:
            body = ["%s=%s" % v for v in values]
        return lines, body, planted

    FILES = {
        "config.json": ['{', '  "service": {"name": "orders", "port": 8080},', '  "limits": {"cpu": "500m"}', '}'],
        "cronjob.yaml": ["spec:", "  args:", "    - |", "      # usage:", "          $ {command} my-object",
                         "      prune --older-than 7d", "# keep: the schedule is in UTC"],
        "seed.sql": ["INSERT INTO users (id, name) VALUES (1, 'alice');", "", "INSERT INTO users (id, name) VALUES (2, 'bob');"],
        "README.md": ["# app", "", "```console", "$ env | grep TOKEN", "API_TOKEN=docs-example-value-abc123", "```", "",
                      "<!-- run-end -->"],
        "notes.txt": ["foo\rbar", "  indented line", "last"],
    }

    def printed(self):
        prompt = self.rng.choice(STRICT)
        name = self.rng.choice(sorted(self.FILES))
        command = self.rng.choice(["cat {}", "sudo cat {}", "head -n 40 {}", "bat -p {}", "cd app && cat {}"]).format(name)
        return self.command_lines(prompt, command, self.rng.choice(["none", "erase"]), "{}"), self.FILES[name]

    TOOLS = [
        ("gcc -Wall -c bad.c", ["bad.c: In function \u2018main\u2019:",
                                "bad.c:5:20: error: \u2018missing_value\u2019 undeclared (first use in this function)",
                                "bad.c:4:9: warning: unused variable \u2018unused\u2019 [-Wunused-variable]"]),
        ("python3 -m pytest -q", [".F.                                                        [100%]",
                                  "FAILED tests/test_b.py::test_four - assert (2 * 3) == 7", "1 failed, 2 passed in 0.01s"]),
        ("grep -A1 'PLAY RECAP' deploy.log",
         ["PLAY RECAP *********************************************************************",
          "localhost                  : ok=2    changed=1    unreachable=0    failed=1    skipped=0"]),
    ]

    def tool(self):
        prompt = self.rng.choice(STRICT)
        command, output = self.rng.choice(self.TOOLS)
        return self.command_lines(prompt, command, "none", "{}"), output

    def session(self):
        """One case: its text and what it must show."""
        end = self.rng.choice(ENDS)
        kind = self.rng.choice(["listing", "listing", "printed", "tool"])
        after = ["dev@box:~/proj$ git push", "Everything up-to-date"]
        case = {"kind": kind, "planted": [], "printed": None}
        if kind == "listing":
            lines, body, case["planted"] = self.listing()
        elif kind == "printed":
            lines, body = self.printed()
            case["printed"] = ended(body, end)
        else:
            lines, body = self.tool()
        case["prompts"] = [shown(lines[0]), shown(after[0])]
        case["next"] = after[0]
        case["text"] = ended(lines, "\r\n" if end == "\r-first" else end) + ended(body, end) + ended(after, end)
        return case


class GeneratedSessionsTest(unittest.TestCase):
    SEED = 72
    CASES = 3000

    def check(self, case, out):
        text = case["text"]
        shown_out = [shown(l) for l in lines_of(out)]
        self.assertEqual([p for p in case["planted"] if p in out], [], repr(text))
        for prompt in case["prompts"]:
            self.assertIn(prompt, shown_out, repr(text))
        if case["printed"] is not None:
            self.assertIn(case["printed"], out, repr(text))
        # Nothing of the output before the next prompt line is written after it.
        next_at = shown_out.index(case["next"])
        before, after = text.split(case["next"], 1)
        for line in lines_of(out)[next_at + 1 :]:
            if line:
                self.assertIn(line, after, repr(text))

    def test_sequential_road(self):
        gen = Generator(self.SEED)
        for i in range(self.CASES):
            case = gen.session()
            with self.subTest(i):
                self.check(case, round_trip(case["text"]))

    def test_parallel_road(self):
        # Cases separated by blank lines and by filler, the whole past 1 MiB: cut into chunks, each masked and
        # sliced on a worker.
        gen = Generator(self.SEED + 1)
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(9000))
        for batch in range(4):
            cases = [gen.session() for _ in range(200)]
            text = "".join(c["text"] + "\n" + (filler if k % 50 == 49 else "") for k, c in enumerate(cases))
            self.assertGreater(len(text.encode()), 1 << 20)
            out = round_trip(text)
            for case in cases:
                with self.subTest(batch=batch):
                    self.assertEqual([p for p in case["planted"] if p in out], [], repr(case["text"]))
                    if case["printed"] is not None:
                        self.assertTrue(case["printed"] in out, repr(case["text"]))


# --- Command forms ---


def output_of(*parts):
    """A committed capture's output: its echoed command line left out."""
    return read(*parts).split("\n", 1)[1]


# (command, profile of its own, output): real outputs of the tools.
VCS_COMMANDS = [
    ("git diff", "diff", read("sql", "git_diff_users_rows.txt")),
    ("git show HEAD", "log", output_of("vcs_git", "git_show_separators.txt")),
    ("git log -G'== .h.' -p -1 main~1", "log", output_of("vcs_git", "git_log_G_patch.txt")),
    ("git stash show -p", "diff", output_of("vcs_git", "git_stash_show_p.txt")),
    ("git range-diff main topic topic2", "log", output_of("vcs_git", "git_range_diff.txt")),
    ("printf 'y\\n' | git add -p", "diff", output_of("vcs_git", "git_add_p.txt")),
]
# Lists, a subshell, assignments, wrappers, a continuation line and a pipeline into a pager.
COMMAND_FORMS = ["{}", "cd /srv/proj && {}", "cd /srv/proj; {}", "true && {}", "({})", "GIT_PAGER=cat {}",
                 "cd /srv/proj && \\\n  {}", "sudo {}", "env GIT_PAGER=cat {}", "timeout 60 {}", "time {}",
                 "nice -n 5 {}", "{} | head -100", "cd /srv/proj && {} | less"]
COMMAND_PROMPTS = ["$ ", "dev@box:~/proj$ ", "\u276f ", "(venv) dev@box:~/proj$ ", "[dev@box proj]$ "]


def diff_lines(output):
    """The lines a diff's reader needs as written: hunk headers and hunk lines (file headers may become records in
    compact mode); every line of a range-diff, whose patches are text."""
    if output.startswith("1:  "):
        return [l for l in output.split("\n") if l]
    out, in_hunk = [], False
    for line in output.split("\n"):
        if line.startswith("@@"):
            in_hunk = True
        elif line[:1] not in (" ", "+", "-", "\\") or line.startswith(("+++ ", "--- ")):
            in_hunk = False
        if in_hunk:
            out.append(line)
    return out


def in_order(wanted, lines, start=0):
    """The position past the last of `wanted` found as lines of `lines` in order from `start`; None when one is
    missing."""
    i = start
    for w in wanted:
        while i < len(lines) and lines[i] != w:
            i += 1
        if i == len(lines):
            return None
        i += 1
    return i


def command_form_cases():
    for command, profile, output in VCS_COMMANDS:
        forms = COMMAND_FORMS
        if "|" in command:  # a pipeline of its own: the forms that open a list item
            forms = [f for f in COMMAND_FORMS if f.startswith(("{}", "cd", "true", "("))]
        for form in forms:
            for prompt in COMMAND_PROMPTS:
                yield prompt + form.format(command) + "\n", profile, output


class CommandFormsTest(unittest.TestCase):
    """A version-control command behind a prompt, in a list, a subshell, behind assignments and wrappers, over a
    continuation line or piped into a pager: its output's diff lines come back as written, compact mode or not."""

    MODES = [(False, None), (True, "auto"), (True, "own")]

    def compressed(self, text, compact, profile):
        if not compact:
            return round_trip(text)
        with mossglint.vcs_compact_mode(profile):
            return round_trip(text)

    def test_sequential_road(self):
        for compact, mode in self.MODES:
            for head, profile, output in command_form_cases():
                out = self.compressed(head + output, compact, profile if mode == "own" else "auto")
                with self.subTest(head=head, compact=compact, mode=mode):
                    lines = out.replace("\r", "").split("\n")
                    self.assertIsNotNone(in_order(diff_lines(output), lines), out)
                    self.assertEqual(lines[0], head.split("\n")[0])

    def test_parallel_road(self):
        cases = list(command_form_cases())
        text = "".join(head + output + "\n" for head, _, output in cases)
        text += "".join("INFO request %d served in 12 ms\n" % i for i in range(20000))
        self.assertGreater(len(text.encode()), 1 << 20)
        for compact, _ in self.MODES[:2]:
            lines = self.compressed(text, compact, "auto").replace("\r", "").split("\n")
            at = 0
            for head, _, output in cases:
                with self.subTest(head=head, compact=compact):
                    at = in_order([head.split("\n")[0]], lines, at)
                    self.assertIsNotNone(at)
                    at = in_order(diff_lines(output), lines, at)
                    self.assertIsNotNone(at)
                if at is None:
                    break

    def test_nul_separated_output_keeps_its_command(self):
        # Real "-z" outputs: a short status stays as written, a merge's records become the binary note.
        for name in ["git_status_z.txt", "git_merge_tree_z.txt"]:
            command, output = read("vcs_git", name)[2:].split("\n", 1)
            for prompt in COMMAND_PROMPTS:
                for line in [command, "cd /srv/proj && " + command]:
                    for compact, _ in self.MODES[:2]:
                        out = self.compressed(prompt + line + "\n" + output, compact, "auto")
                        with self.subTest(name, prompt=prompt, line=line, compact=compact):
                            self.assertTrue(out.startswith(prompt + line + "\n"), out)


# What a heredoc's body holds is typed: (command, body).
HEREDOC_BODIES = [
    ("patch -p1 <<'EOF'", read("sql", "git_diff_users_rows.txt")),
    ("patch -p1 --dry-run <<'EOF'", output_of("vcs_git", "git_stash_show_p.txt")),
    ("git apply <<'EOF'", read("sql", "git_diff_users_rows.txt")),
    ("cd /srv/proj && git apply -v <<'EOF'", output_of("vcs_git", "git_stash_show_p.txt")),
    ("python3 - <<'EOF'", 'import subprocess\nPATCH = """\n' + output_of("vcs_git", "git_stash_show_p.txt") +
     '"""\nsubprocess.run(["git", "apply"], input=PATCH, text=True, check=True)\n'),
    ("cat > fix.patch <<'EOF'", read("sql", "git_diff_users_rows.txt")),
]


class HeredocBodiesTest(unittest.TestCase):
    """Every line typed into a heredoc comes back as typed, behind any prompt, on both roads, compact mode or not."""

    def test_typed_lines_come_back(self):
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        for command, body in HEREDOC_BODIES:
            for prompt in COMMAND_PROMPTS:
                typed = prompt + command + "\n" + body + "EOF\n"
                text = typed + "patching file users.sql\n"
                for compact in (False, True):
                    with mossglint.vcs_compact_mode() if compact else contextlib.nullcontext():
                        sequential = round_trip(text)
                        parallel = round_trip(text + "\n" + filler)
                    for road, out in (("sequential", sequential), ("parallel", parallel)):
                        with self.subTest(typed.split("\n")[0], compact=compact, road=road):
                            self.assertEqual(out[: len(typed)], typed)

    def test_a_body_cut_by_the_parallel_road(self):
        # A patch of some 8,800 lines in a text past 1 MiB: the chunks cut the body, each piece stays typed.
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(30000))
        typed = "$ patch -p1 <<'EOF'\n" + read("sql", "git_diff_users_rows.txt") * 160 + "EOF\n"
        for text in (typed + "patching file users.sql\n\n" + filler, filler + "\n" + typed + "patching file users.sql\n"):
            self.assertGreater(len(text.encode()), 1 << 20)
            self.assertIn(typed, round_trip(text))


if __name__ == "__main__":
    unittest.main()


# --- Values drawn as a terminal drew them ---

PASTE_ON, PASTE_OFF = "\x1b[?2004h", "\x1b[?2004l"


def drawn_value_cases(rng):
    """(label, text, planted values, lines that must come back) under every prompt form: a value printed without a
    line end, the next prompt and command drawn on its row (bash turns bracketed paste on there); and fish's shift-in
    bytes before a listing's first line."""
    for prompt in PROMPTS:
        token = "ghp_FAKE" + "".join(rng.choice(ALNUM) for _ in range(30))
        text = (PASTE_ON + prompt + "printenv GITHUB_TOKEN | tr -d '\\n'\r\n" + PASTE_OFF + "\r" + token + PASTE_ON +
                prompt + "ls -a\r\n" + PASTE_OFF + "\r.  ..  notes-%d.txt\r\n" % len(prompt) + PASTE_ON + prompt +
                "exit\r\n")
        yield "no line end behind %r" % prompt, text, [token], [prompt + "ls -a", ".  ..  notes-%d.txt" % len(prompt)]
        api = "tok_FAKE" + "".join(rng.choice(ALNUM) for _ in range(24))
        text = (prompt + "env | sort\r\n\x1b[30m\x1b[m\x0f\x0f\rAPI_TOKEN=%s\r\nGITHUB_TOKEN=%s\r\n" % (api, token) +
                "\x1b[30m\x1b[m\x0f" + prompt + "echo done\r\ndone\r\n")
        yield "shift-in behind %r" % prompt, text, [api, token], ["done"]
        for shell in ("bash", "zsh", "tmux"):
            yield ("redraw after a long line, %s, behind %r" % (shell, prompt), redrawn_listing(shell, prompt, api, token),
                   [api, token], [prompt + "env | sort", "done"])


def redrawn_listing(shell, prompt, api, token):
    """A `script` recording at 60 columns: a line typed past the width (wrapped at the margin by a blank and a
    carriage return), cleared with Ctrl-U, then `env | sort` typed on the rows drawn again, as bash and zsh draw it,
    and as tmux draws bash's redraw on its pane (the whole session on the alternate screen, rows put by number)."""
    width = 60
    head = 'Script started on 2026-12-15 16:40:47+00:00 [COMMAND="%s -i" TERM="xterm" COLUMNS="%d" LINES="20"]\n' % (
        shell, width)
    long_line = "echo " + "x" * (width - len(prompt) - 5)
    rest = "more words on the row below, past any prompt's width"
    back = "\x1b[C" * len(prompt)
    if shell == "tmux":
        # Two rows of output first: the redraw goes back to the third row.
        clear = "\x1b[?1049h\x1b[H\x1b[2J\x1b[1;20r\x1b[1;1H" + "\x1b[K\r\n" * 19 + "\x1b[K\x1b[H"
        at = "\x1b[3;%dH" % (len(prompt) + 1)
        listing = "API_TOKEN=%s\r\nGITHUB_TOKEN=%s\r\nHOME=/home/dev\r\n" % (api, token)
        return (head + clear + PASTE_ON + prompt + "echo ready\r\n" + PASTE_OFF + "ready\r\n" + PASTE_ON + prompt +
                long_line + " \r" + rest + at + "\x1b[K\r\n\x1b[K" + at + "env | sort\r\n" + PASTE_OFF + listing +
                PASTE_ON + prompt + "echo done\r\n" + PASTE_OFF + "done\r\n" + PASTE_ON + prompt + "exit\r\n" +
                PASTE_OFF + "exit\r\n\x1b[1;20r\x1b[H\x1b[2J\x1b[?1049l[exited]\r\n")
    if shell == "bash":
        typed = (PASTE_ON + prompt + long_line + " \r" + rest + "\x1b[A\r" + back + "\x1b[K\r\n" + "\r\x1b[K\x1b[A" + back +
                 "env | sort\r\n" + PASTE_OFF + "\r")
    else:
        # zsh goes up to the prompt's end, erases, erases the row below, then draws the command from the prompt's end.
        typed = (prompt + "\x1b[K" + PASTE_ON + "e\b" + long_line + " \r\x1b[K \r" + rest +
                 "\x1b[A\x1b[%dD\x1b[K\x1b[1B\r\x1b[K\x1b[A" % (len(rest) - len(prompt)) + back + "e\benv | sort" +
                 PASTE_OFF + "\x1b[1B\r")
    listing = "API_TOKEN=%s\r\nGITHUB_TOKEN=%s\r\nHOME=/home/dev\r\n" % (api, token)
    return head + typed + listing + PASTE_ON + prompt + "echo done\r\n" + PASTE_OFF + "\rdone\r\n"


class DrawnValuesTest(unittest.TestCase):
    def check(self, label, out, planted, kept):
        self.assertEqual([p for p in planted if p in out], [], label)
        shown_out = [shown(l) for l in lines_of(out)]
        for line in kept:
            self.assertIn(line, shown_out, label)

    def test_sequential_road(self):
        for label, text, planted, kept in drawn_value_cases(random.Random(92)):
            with self.subTest(label):
                self.check(label, round_trip(text), planted, kept)

    def test_parallel_road(self):
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        cases = list(drawn_value_cases(random.Random(93)))
        text = filler + "".join(c[1] + "\n" for c in cases)
        out = round_trip(text)
        for label, case_text, planted, kept in cases:
            with self.subTest(label):
                self.check(label, out, planted, kept)
