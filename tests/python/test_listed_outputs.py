"""Several commands on one command line: generated lists of real outputs.

Two or three real outputs (a listing holding fake secrets, a diff, a status, a build, a test run, a printed Markdown,
YAML or script file, a log, a search, an edit that prints nothing) are joined as one command line (`&&`, `;`,
`| tee f;`, `||`) behind every prompt form of a terminal session and bare (the command line as a transcript echoes
it), with their outputs one after the other below it. Each part must come back as it does alone behind the same
prompt: its decompressed lines are the lines its alone output gives back (or, where alone no line is masked, its
lines as written: a summary may leave a run it cannot tell from its neighbours as it came), in order and in its own
place (nothing lost, changed or moved into another part), with the same lines masked (a value masked alone is masked
in the list, and no other line is); no fake secret shows that the parts alone do not show. Every list is read on the
sequential road on its own, and again on the parallel road inside a text of such lists past 1 MiB.

The outputs in tests/fixtures/project_commands were captured in a small Go project with real tools (bash 5.2 with a
fresh environment holding fake secrets, git, sed, gofmt, go vet/build/test, make, gcc, pytest, grep, rg, tail)."""

import collections
import difflib
import os
import random
import re
import unittest

import mossglint
from fixture_files import read

SEED = 9707
LISTS = 2000
JOINS = [" && ", "; ", " | tee out.txt; ", " || "]
# The prompt forms of a terminal session, and bare. The first group ends an output where its line opens; behind the
# bare marks ("# ", "% ") and bare, a list is read only at a text's start.
ENDING_PROMPTS = ["$ ", "dev@box:~/equate$ ", "[dev@box equate]$ ", "dev@box equate % ", "dev@box ~/equate> ",
                  "dev@box:~/equate (main *)$ ", "dev@box ~/equate (main)> ", "~/equate$ ", "/srv/app# ",
                  "root@box:~# ", "bash-5.2$ ", "\u279c  equate git:(main) \u2717 ", "\u276f ", "\u276e ",
                  "(venv) dev@box:~/equate$ ", "(venv) $ ", "PS C:\\work\\equate> ", "PS /home/dev/equate> ",
                  "C:\\work\\equate>", "2024-05-14T09:21:03.1234567Z $ "]
LEADING_PROMPTS = ["", "# ", "% "]
CANONICAL_PROMPT = "dev@box:~/equate$ "
# A last output that compresses well (a deep stack's first frames), so that the output-size rule never gives back a
# list's text as a whole where its parts alone are compressed, or the other way round.
LAST = "$ ./gradlew test\n" + "".join(read("java_stack", "deep.txt").splitlines(True)[:240])
LAST_LINE = "$ ./gradlew test"
MASK = "[REDACTED]"
# The fake secrets the listings hold: none may show in full anywhere.
SECRETS = ["Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE", "Tr0ub4dor#3xQ", "Wq9tZ2xLm4",
           "ghp_fake0Xk29sLq8Pz7vMw3nB5cR1tY6uH4gJ0dF",
           "fakeK7pQ2wE9rT4yU1iO8pA5sD3fG6hJ0kL2zX4c", "p9+Lk/2xQ=r8&Wm", "fake-Qm8vN2xL7kP4tR9w",
           "QyNTUxOQAAACAi7N3j/EWO1a9lKKQTmuekxx/RgPqcvDhnVI83o5nCpwAAAJCefZl1nn2Z"]

Part = collections.namedtuple("Part", "name kind command body")


def project_part(kind, name):
    command, body = read("project_commands", name + ".txt").split("\n", 1)
    return Part(name, kind, command, body)


def fixture_part(kind, path, command=None):
    """A committed capture: its first line is its command (behind a prompt or bare) unless `command` is given."""
    text = read(*path.split("/"))
    text = text if text.endswith("\n") else text + "\n"
    if command is None:
        first, text = text.split("\n", 1)
        command = re.sub(r"^(?:\S+@\S+:\S*\$|\$) ", "", first)
    return Part(path, kind, command, text)


def pool():
    parts = [project_part("listing", "listing_" + name) for name in
             ["env", "env_sort", "printenv", "export_p", "declare_p", "printenv_api_token", "printenv_db_password_home",
              "env_0_tr", "printenv_database_url", "printenv_ssh_deploy_key"]]
    parts += [project_part("edit", name) for name in ["edit_sed", "edit_gofmt", "edit_rm"]]
    parts += [project_part("diff", name) for name in
              ["diff_after_sed", "diff_after_gofmt", "diff_after_rm", "diff_after_make", "diff_head"]]
    parts += [project_part("status", name) for name in ["status_after_sed", "status_short", "status_sb"]]
    parts += [project_part("history", name) for name in ["log_oneline", "show_head"]]
    parts += [project_part("build", name) for name in ["make_x", "go_vet", "go_build_after_sed", "make_c", "gcc_c"]]
    parts += [project_part("test run", name) for name in ["go_test", "pytest_failed", "pytest_collect_error"]]
    parts += [project_part("print", name) for name in
              ["cat_readme", "head_readme", "tail_readme", "tail_80_readme", "cat_config_yml", "cat_deploy_sh",
               "sed_n_equate", "tail_security"]]
    parts += [project_part("log", name) for name in ["tail_app_log", "cat_ci_log", "tail_trace_log"]]
    parts += [project_part("search", name) for name in
              ["grep_docs_md", "grep_docs_md_none", "grep_c3_security", "grep_a1_docs_md", "rg_md", "git_grep_md",
               "grep_todo_go"]]
    parts += [fixture_part("build", "rust_go/cargo_build_errors.txt", "cargo build"),
              fixture_part("test run", "pytest/quiet_tb_line.txt"),
              fixture_part("print", "printed_listings/cat_scorecards_yml.txt"),
              fixture_part("log", "web_log/nginx_error.log", "tail -n 20 /var/log/nginx/error.log"),
              fixture_part("log", "syslog/rsyslog_messages.log", "sudo tail -n 13 /var/log/messages"),
              fixture_part("status", "vcs_git/git_status_staged_untracked.txt"),
              fixture_part("diff", "vcs_git/git_diff_tags_python.txt")]
    return parts


def lists(parts, count, seed):
    """`count` lists of two or three distinct parts, each with its joins and prompt."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        chosen = rng.sample(parts, rng.choice((2, 3)))
        joins = [rng.choice(JOINS) for _ in chosen[1:]]
        prompt = rng.choice(ENDING_PROMPTS + LEADING_PROMPTS)
        out.append((prompt, tuple(chosen), tuple(joins)))
    return out


def command_line(prompt, parts, joins):
    return prompt + parts[0].command + "".join(join + part.command for join, part in zip(joins, parts[1:]))


def list_text(prompt, parts, joins):
    return command_line(prompt, parts, joins) + "\n" + "".join(part.body for part in parts)


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def output_lines(back, first_line):
    """The lines an output gives back below its command line `first_line`, up to the closing command."""
    lines = back.split("\n")
    if lines[0] != first_line:
        return None
    if LAST_LINE not in lines:  # the next command's line was lost or masked: every line below counts, None last
        return lines[1:] + [None]
    end = len(lines) - 1 - lines[::-1].index(LAST_LINE)
    return lines[1:end]


ALONE = {}


def alone(prompt, part):
    """The lines `part` gives back alone behind `prompt`."""
    key = (prompt, part.name)
    if key not in ALONE:
        first = prompt + part.command
        got = output_lines(round_trip(first + "\n" + part.body + LAST), first)
        assert got is not None, (prompt, part.name)
        ALONE[key] = got
    return ALONE[key]


def masked(line):
    return line is not None and MASK in line


def same(got, expected):
    """Whether two runs of lines read alike: equal, or masked at the same places."""
    return len(got) == len(expected) and all(g == e or (masked(g) and masked(e)) for g, e in zip(got, expected))


def part_forms(prompt, part):
    """The lines a part may come back as inside a list: as it does alone, or, for a part no mask touches alone, as
    written (a summary may leave a run it cannot tell from its neighbours as it came: nothing lost, nothing moved)."""
    forms = [alone(prompt, part)]
    written = part.body.split("\n")[:-1]
    if written != forms[0] and not any(masked(line) for line in forms[0]):
        forms.append(written)
    return forms


def mask_of(masked_line, line):
    """Whether `masked_line` may be `line` masked: it keeps what stands before its mask."""
    return line is not None and line.startswith(masked_line[:masked_line.index(MASK)])


def chosen_forms(prompt, parts, got):
    """Per part the form (alone, or as written) that shares most lines with `got`."""
    have = collections.Counter(got)
    forms = []
    for part in parts:
        options = part_forms(prompt, part)
        forms.append(max(options, key=lambda f: (sum((collections.Counter(f) & have).values()), f is options[0])))
    return forms


def list_faults(prompt, parts, joins, got):
    """What the list's decompressed lines below its command line (`got`) lose, change, move, show or mask against its
    parts alone, as (fault, part index, line alone, line in the list) each; empty when each part comes back as it does
    alone (or, where alone no line is masked, as written)."""
    if got is None:
        return [("command line changed", 0, command_line(prompt, parts, joins), None)]
    if got is MASKED_OVER:
        return []
    at = 0
    for part in parts:
        form = next((f for f in part_forms(prompt, part) if same(got[at:at + len(f)], f)), None)
        if form is None:
            break
        at += len(form)
    else:
        if at == len(got):
            return []
    expected = [(k, line) for k, form in enumerate(chosen_forms(prompt, parts, got)) for line in form]
    faults = []
    if got[-1:] == [None]:  # the masks ran on over the next command's line: its lines are the list's no more
        faults.append(("next command masked", len(parts) - 1, LAST_LINE, None))
        got = got[:len(expected)]
    matcher = difflib.SequenceMatcher(None, [e for _, e in expected], got, autojunk=False)
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op == "equal":
            continue
        pairs = min(a1 - a0, b1 - b0)
        for (k, e), g in zip(expected[a0:a0 + pairs], got[b0:b0 + pairs]):
            if masked(g) and masked(e):
                continue
            if masked(e) and mask_of(e, g):
                faults.append(("value shown", k, e, g))
            elif masked(g) and mask_of(g, e):
                faults.append(("other line masked", k, e, g))
            else:
                faults.append(("line changed", k, e, g))
        for k, e in expected[a0 + pairs:a1]:
            faults.append(("line lost", k, e, None))
        for g in got[b0 + pairs:b1]:
            k = expected[min(a0 + pairs, len(expected) - 1)][0] if expected else 0
            faults.append(("line added", k, None, g))
    return faults


def secrets_shown(back):
    return [secret for secret in SECRETS if secret in back]


# Faults no change has mended yet, by cause: a failing list is excused only when each of its faults has a cause
# below, and each cause must still be seen (take it out once it is mended). Issue 97's items by number.
PRINTENV_NAME = re.compile(r"^printenv [A-Z_]+")
SUPPRESSED = re.compile(r"^  \.\.\. \d+ context lines suppressed \.\.\.$")
KNOWN_OPEN = {
    # Where the shell traces none of the list's commands (its first line is no trace of the first) and only a print
    # before the listing, or only one after it, may print a trace line, such a line says which side a line is on; a
    # test run or `make` may print one too (a recipe's `set -x`), so beside them it says nothing: the same text comes
    # from a run whose listing printed the log's `NAME=value` lines (a log cut after its `+ sort`, then a silent
    # `@set -x` recipe's "+ go version"), and no line shape tells the two apart.
    "7": "a printed CI log and a listing on one line, beside a test run or make: the log's `NAME=value` lines masked",
}

# Seen only where the parallel road cuts a list (none left: printenv's values counted back from the end of an output
# that a cut divides are counted from that end, the masks reading on past the cut; a deleted file's "+++ /dev/null"
# read past a blank line is its diff's header, not a trace).
KNOWN_OPEN_PARALLEL = {}
# The parallel road's cuts follow its worker count (the processors the process may run on): two, as on CI, so that
# the lists a cut divides are the same on every machine.
PARALLEL_WORKERS = 2


def read_as_bare_diff(part, got):
    """Whether the list's lines `got` show the diff `part` read as a bare diff: its hunk headings dropped, its
    context lines folded or shifted by a blank."""
    lines = part.body.split("\n")
    headers = {line[:line.index("@@", 2) + 2] for line in lines if line.startswith("@@ ") and not line.endswith("@@")}
    context = {"  " + line for line in lines if line.startswith(" ") and len(line.strip()) > 3}
    return any(line is not None and (line in headers or line in context or SUPPRESSED.match(line)) for line in got)


def cause(fault, prompt, parts, got, overmasked):
    """The known cause a fault of the list of `parts` behind `prompt` shows (its lines `got`; `overmasked`: it masks
    more lines than its parts alone), or None."""
    what, k, expected, line = fault
    # Every open cause masks more than the parts alone: none excuses a value shown.
    if what in ("secret shown", "value shown"):
        return None
    part, before = parts[k], parts[:k]
    later_printenv = any(PRINTENV_NAME.match(p.command) for p in parts[k:])
    if what == "next command masked":
        return "4" if any(PRINTENV_NAME.match(p.command) for p in parts) else None
    # Masks where alone there are none: a line masked, or, where the list masks more lines than its parts alone,
    # lines the masks moved off their places.
    if what == "other line masked" or overmasked or (what == "line added" and masked(line)):
        if later_printenv:
            return "4"
        if part.name == "cat_ci_log" or any(p.name == "cat_ci_log" for p in before):
            return "7"
        if any(p.kind == "listing" and masked(alone(CANONICAL_PROMPT, p)[-1]) for p in before):
            return "6"
        if what == "other line masked":
            return None
    if part.kind == "diff" and read_as_bare_diff(part, got):
        bare_prompt_line = any(line.startswith("$ ") for p in before for line in p.body.split("\n"))
        return "bare print" if not prompt and bare_prompt_line else "3"
    if what != "other line masked" and any(p.kind in ("test run", "build") for p in parts):
        return "8"
    return None


def value_lines(parts):
    """The lines of listings that are values: those a listing masks alone behind a prompt (the lines of a multi-line
    value included, which `env | sort` puts where no name tells whose they are)."""
    lines = set()
    for part in parts:
        if part.kind == "listing":
            for line, back in zip(part.body.split("\n"), alone(CANONICAL_PROMPT, part)):
                if masked(back):
                    lines.add(line)
    return lines


def review(outputs, values, known=KNOWN_OPEN):
    """The faults of each list of `outputs` ((prompt, parts, joins), its decompressed lines below its command line,
    the fake secrets its text showed) that no `known` open cause explains, and how many lists show each known cause."""
    found, seen = {}, collections.Counter()
    for (prompt, parts, joins), got, shown in outputs:
        # A value's line a list masks where alone `env | sort` showed it is no fault.
        faults = [f for f in list_faults(prompt, parts, joins, got)
                  if not (f[0] == "other line masked" and parts[f[1]].kind == "listing" and f[2] in values)]
        if prompt:
            alone_shown = {s for p in parts for s in secrets_shown("\n".join(alone(prompt, p)))}
            faults += [("secret shown", -1, s, None) for s in shown if s not in alone_shown]
        if not faults:
            continue
        expected_masks = sum(masked(line) for part in parts for line in alone(prompt, part))
        overmasked = got is not None and sum(masked(line) for line in got) > expected_masks
        causes = [cause(f, prompt, parts, got or [], overmasked) for f in faults]
        seen.update(c for c in set(causes) if c in known)
        if any(c not in known for c in causes):
            found[(prompt, tuple(p.name for p in parts), joins)] = [
                f for f, c in zip(faults, causes) if c not in known][:4]
    return found, seen


class GeneratedListsTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.parts = pool()
        cls.lists = lists(cls.parts, LISTS, SEED)
        cls.values = value_lines(cls.parts)

    def test_every_part_alone_masks_its_values(self):
        # The base of every comparison: alone, behind every prompt form, a listing shows none of its values (bare,
        # no listing is masked: no prompt says a command printed it) and every other part masks nothing (bare, a
        # printed CI log's `+ printenv` opens a listing: no command says it was printed).
        found = {}
        for prompt in ENDING_PROMPTS + LEADING_PROMPTS:
            for part in self.parts:
                back = alone(prompt, part)
                bare_log = (prompt, part.name) == ("", "cat_ci_log")
                if part.kind != "listing" and any(masked(line) for line in back) and not bare_log:
                    found[(prompt, part.name)] = "masked"
                elif prompt and secrets_shown("\n".join(back)) != KNOWN_SHOWN_ALONE.get(part.name, []):
                    found[(prompt, part.name)] = secrets_shown("\n".join(back))
        self.assertEqual(found, {})

    def check(self, road, outputs):
        """No list of `outputs` fails but for a known open cause; on the sequential road, which reads every list, each
        known open cause must still be seen, and on the parallel road each cause known to be seen only there."""
        known = KNOWN_OPEN if road == "sequential" else {**KNOWN_OPEN, **KNOWN_OPEN_PARALLEL}
        found, seen = review(outputs, self.values, known)
        self.assertFalse(found, "%s: %d lists fail:\n%s" % (road, len(found), "\n".join(
            "%r\n    %s" % (key, "\n    ".join(map(repr, faults))) for key, faults in list(found.items())[:12])))
        if road == "sequential":
            self.assertEqual(sorted(set(KNOWN_OPEN) - set(seen)), [], "mended causes: take them out of KNOWN_OPEN")
        else:
            self.assertEqual(sorted(set(KNOWN_OPEN_PARALLEL) - set(seen)), [],
                             "mended causes: take them out of KNOWN_OPEN_PARALLEL")

    def test_each_part_of_a_list_comes_back_as_alone(self):
        outputs = []
        for prompt, parts, joins in self.lists:
            back = round_trip(list_text(prompt, parts, joins) + LAST)
            outputs.append(((prompt, parts, joins), output_lines(back, command_line(prompt, parts, joins)),
                            secrets_shown(back)))
        self.check("sequential", outputs)

    def test_a_bare_list_printing_markdown_keeps_its_diff(self):
        # A transcript's bare list that prints a Markdown file, then a diff: the file's fenced "$ go get" or "$ node"
        # lines are its text, so every part comes back as behind a prompt (the diff's hunk headings whole), on both
        # roads (a bare list is read only at a text's start: the padding follows it).
        parts = {p.name: p for p in self.parts}
        node_cli = "".join(read("printed_material", "nodejs_cli.md").splitlines(True)[:40])
        prints = [parts["head_readme"], parts["tail_readme"], parts["cat_readme"],
                  Part("node_cli", "print", "head -n 40 doc/api/cli.md", node_cli)]
        diffs = [parts["diff_head"], parts["diff_after_sed"], parts["vcs_git/git_diff_tags_python.txt"]]
        found = {}
        for n, printed in enumerate(prints):
            for k, diff in enumerate(diffs):
                chosen = (printed, parts["tail_readme"], diff) if n == k else (printed, diff)
                joins = tuple(JOINS[(n + k + j) % 2] for j in range(len(chosen) - 1))
                behind = output_lines(round_trip(list_text(CANONICAL_PROMPT, chosen, joins) + LAST),
                                      command_line(CANONICAL_PROMPT, chosen, joins))
                for road, padding in (("sequential", ""), ("parallel", PADDING)):
                    back = round_trip(list_text("", chosen, joins) + padding + LAST).split("\n")
                    end = back.index(padding.split("\n", 1)[0] if padding else LAST_LINE)
                    if back[0] != command_line("", chosen, joins) or back[1:end] != behind:
                        found[(road, tuple(p.name for p in chosen))] = [
                            line for line in difflib.unified_diff(behind, back[1:end], lineterm="", n=0)][:6]
        self.assertEqual(found, {})

    def test_a_print_cut_inside_a_fence_then_another_print(self):
        # "head -n 15" stops inside a fenced block: the file printed after it starts outside one, so its fenced
        # "$ go get" is no next command and the listing's values at the end stay masked.
        parts = {p.name: p for p in self.parts}
        found = {}
        for second in ("cat_readme", "tail_80_readme", "tail_readme"):
            for listing in ("listing_printenv_db_password_home", "listing_printenv_api_token"):
                chosen = (parts["head_readme"], parts[second], parts[listing])
                for prompt in ("$ ", CANONICAL_PROMPT, "PS /home/dev/equate> ", "\u276f "):
                    for joins in ((" && ", " && "), (" | tee out.txt; ", "; ")):
                        back = round_trip(list_text(prompt, chosen, joins) + LAST)
                        got = output_lines(back, command_line(prompt, chosen, joins))
                        faults = list_faults(prompt, chosen, joins, got) + secrets_shown(back)
                        if faults:
                            found[(second, listing, prompt, joins)] = faults[:3]
        self.assertEqual(found, {})

    def test_a_counted_print_leaves_its_fence_to_the_file(self):
        # "head -n 15" stops inside a fenced block and the list prints on after it: past its count the fence is the
        # file's no more, so the next prompt ends the list's output (a value at its end stays masked, the next
        # output's lines are its own) and a diff printed after it is read as a diff.
        parts = {p.name: p for p in self.parts}
        found = {}
        for rest in (("listing_printenv_api_token",), ("listing_printenv_ssh_deploy_key",),
                     ("diff_head", "listing_printenv_api_token")):
            for following in (("log_oneline",), ("make_c", "log_oneline")):
                for prompt in ("$ ", "\u276e ", CANONICAL_PROMPT):
                    for join in (" && ", "; "):
                        first = (prompt, (parts["head_readme"],) + tuple(parts[n] for n in rest), (join,) * len(rest))
                        second = (prompt, tuple(parts[n] for n in following), ("; ",) * (len(following) - 1))
                        back = round_trip(list_text(*first) + list_text(*second) + LAST)
                        for entry, got in zip((first, second), list_outputs(back.split("\n"), (first, second))):
                            faults = list_faults(*entry, got) + secrets_shown(back)
                            if faults:
                                found[(rest, following, prompt, join)] = faults[:3]
        self.assertEqual(found, {})

    def test_a_tool_keeps_to_its_own_lines(self):
        # gcc's summary stands under gcc's lines, not under cargo's (rustc's excerpts have a narrower gutter); pytest
        # -q's report after a status (a blank line between) is the one it gives alone; a diff printed between two
        # builds comes back as written (its blank context lines keep their blank).
        parts = {p.name: p for p in self.parts}
        found = {}
        for prompt in ("$ ", CANONICAL_PROMPT, "dev@box ~/equate> "):
            for join in (" || ", "; ", " && "):
                for first, second in (("gcc_c", "rust_go/cargo_build_errors.txt"),
                                      ("vcs_git/git_status_staged_untracked.txt", "pytest/quiet_tb_line.txt")):
                    chosen = (parts[first], parts[second])
                    back = round_trip(list_text(prompt, chosen, (join,)) + LAST)
                    got = output_lines(back, command_line(prompt, chosen, (join,)))
                    faults = list_faults(prompt, chosen, (join,), got)
                    if faults:
                        found[(prompt, join, second)] = faults[:3]
                chosen = (parts["gcc_c"], parts["vcs_git/git_diff_tags_python.txt"], parts["make_c"])
                back = round_trip(list_text(prompt, chosen, (join, " | tee out.txt; ")) + LAST)
                if chosen[1].body not in back:
                    found[(prompt, join, "diff")] = "the diff changed"
        self.assertEqual(found, {})

    def test_on_the_parallel_road(self):
        # The lists behind each prompt form that ends an output, after a first output of over 1 MiB no plugin takes,
        # so that the parallel road's chunk cuts fall among them; the list before that output is one behind a bare
        # mark or bare, which only a text's start reads so.
        leading = [entry for entry in self.lists if entry[0] in LEADING_PROMPTS]
        outputs = []
        cpus = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(cpus)[:PARALLEL_WORKERS])
        self.addCleanup(os.sched_setaffinity, 0, cpus)
        for n, prompt in enumerate(ENDING_PROMPTS):
            entries = [leading[n % len(leading)]] + [entry for entry in self.lists if entry[0] == prompt]
            text = list_text(*entries[0]) + PADDING + "".join(list_text(*entry) for entry in entries[1:]) + LAST
            self.assertGreater(len(text.encode()), 1 << 20)
            back = round_trip(text).split("\n")
            before = None  # the lines of the last list whose command line stands in the result
            for entry, got in zip(entries, list_outputs(back, entries)):
                if got is None and before is not None:
                    # Its command line went under the masks of the list before it: that one's fault.
                    if before[-1:] != [None]:
                        before.append(None)
                    got = MASKED_OVER
                elif got is not None:
                    before = got
                outputs.append((entry, got, secrets_shown("\n".join(line for line in got if line is not None))))
        self.check("parallel", outputs)


class BareListsTest(unittest.TestCase):
    """A bare list (the command line a transcript echoes, no prompt): a build's summary stands where the build's own
    lines end, above what a later command printed, and a test run's report takes no line a command before it printed
    (a file's last line, a listing's lines). Each part comes back as alone, on both roads."""

    LISTS = [("gcc_c", "grep_c3_security"), ("gcc_c", "status_short"), ("make_c", "grep_todo_go"),
             ("cat_readme", "listing_export_p", "pytest/quiet_tb_line.txt"), ("listing_env", "pytest_failed"),
             ("tail_readme", "pytest_collect_error"), ("cat_deploy_sh", "listing_declare_p", "pytest_failed")]

    def test_each_part_stays_in_its_place(self):
        parts = {part.name: part for part in pool()}
        found = {}
        for k, names in enumerate(self.LISTS):
            for n in range(len(JOINS)):
                chosen = tuple(parts[name] for name in names)
                joins = tuple(JOINS[(n + m) % len(JOINS)] for m in range(len(chosen) - 1))
                entry = ("", chosen, joins)
                first = command_line(*entry)
                got = output_lines(round_trip(list_text(*entry) + LAST), first)
                parallel = round_trip(list_text(*entry) + PADDING + LAST).split("\n")
                for road, lines in (("sequential", got), ("parallel", list_outputs(parallel, [entry])[0])):
                    faults = list_faults("", chosen, joins, lines)
                    if faults:
                        found[(names, joins, road)] = faults[:3]
        self.assertEqual(found, {})


# Over 1 MiB of lines no plugin takes, behind a command of its own.
PADDING = "$ ./batches\n" + "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13)
                                    for i in range(30000))


# A list whose command line the list before it masked: its faults are that list's.
MASKED_OVER = ("masked over",)


def list_outputs(back, entries):
    """Each list's lines below its command line in a text of `entries` one after the other (None where the command
    line is not found): up to the next list's command line, or the padding's, or the closing command's."""
    firsts = [command_line(*entry) for entry in entries]
    starts, at = [], 0
    for first in firsts:
        at = back.index(first, at) if first in back[at:] else None
        starts.append(at)
        at = (at or 0) + 1
    out = []
    for n, start in enumerate(starts):
        if start is None:
            out.append(None)
            continue
        ends = [s for s in starts[n + 1:] if s is not None]
        end = ends[0] if ends else len(back)
        if n == 0 and "$ ./batches" in back[start:end]:
            end = back.index("$ ./batches", start)
        lines = back[start + 1:end]
        if LAST_LINE in lines:
            lines = lines[:lines.index(LAST_LINE)]
        out.append(lines)
    return out


# What a part shows alone behind every prompt, of the fake secrets: none (a multi-line JSON value's lines that `sort`
# puts above its name are masked by their members' names).
KNOWN_SHOWN_ALONE = {}


if __name__ == "__main__":
    unittest.main()
