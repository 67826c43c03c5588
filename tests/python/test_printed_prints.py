"""A Markdown file printed in part (head, sed -n, awk, tail, grep -A, a loop over files) may stop inside a fenced
block, or start inside one; the next command behind the same prompt is a listing. The file comes back as written
(its fenced "$ ps aux" table keeps its column blanks) and every secret value of the listing is masked. The captures
under tests/fixtures/printed_prints are bash 5.2 printing real Debian documents (pip's getting-started.md,
google-benchmark's reducing_variance.md), then a listing of a made-up environment."""

import os
import random
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read

SECRETS = {
    "API_TOKEN": "ghp_Zq8Lw3Rt6Yx1Nc4Vb7Mk2Pd5Hs9Gf0JaEe",
    "DB_PASSWORD": "hunter2-Xk7Qp9Lm4Rz",
    "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzZq8Lw3Rt6",
}
LISTING = "".join("%s=%s\n" % pair for pair in sorted({**SECRETS, "HOME": "/root", "LANG": "C.UTF-8"}.items()))

SPECIFIC_PROMPTS = ["dev@box:~/app$ ", "bash-5.2# ", "(venv) $ "]
BARE_PROMPTS = ["$ ", "% ", "# "]


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def fault(text, back):
    """What `back` shows wrongly against `text`: a line not as written (a listing's secret line must be masked)."""
    given, got = text.split("\n"), back.split("\n")
    if len(given) != len(got):
        return "%d lines came back as %d" % (len(given), len(got))
    for line, out in zip(given, got):
        secret = next((v for k, v in SECRETS.items() if line == "%s=%s" % (k, v)), None)
        if secret is not None:
            if secret in out:
                return "shown: " + out
        elif out != line:
            return "changed: %r -> %r" % (line, out)
    return None


# --- Generated documents and prints ---

PS_BLOCK = ["```console", "$ ps aux", "USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND",
            "root         1  0.0  0.1 167744 11812 ?        Ss   09:12   0:01 /sbin/init",
            "app       4242  3.5  6.1 787252 247004 ?       Sl   09:14   0:02 node server.js", "```"]
ENV_BLOCK = ["```console", "$ env | grep -E '^(HOME|EDITOR)='", "HOME=/home/dev", "EDITOR=vim", "```"]
TILDE_BLOCK = ["~~~sh", "$ make -j4", "cc -O2 -c main.c", "cc -o app main.o", "~~~"]
INDENTED_BLOCK = ["   ```shell", "   $ cd build && ls", "   app  main.o", "   ```"]
CMAKE_BLOCK = ["   ```console", "   $ cmake -S . -B build", "   -- Configuring done", "   -- Generating done", "   ```"]
PLAIN_BLOCK = ["```", "$ ./app --version", "app 2.4.1", "```"]
PROSE = [["Run the server as shown below; its workers show in the", "process table."],
         ["The options below apply to every subcommand."], ["- `--port`: where it listens", "- `--quiet`: no banner"]]
HEADINGS = ["## Usage", "## Options", "### Building", "## Processes", "## Versions"]


def document(rng):
    """A Markdown file of 5 to 9 sections, each a heading, prose and a fenced block of one of the shapes."""
    lines = ["# App", ""]
    for _ in range(rng.randint(5, 9)):
        block = rng.choice([PS_BLOCK, ENV_BLOCK, TILDE_BLOCK, INDENTED_BLOCK, CMAKE_BLOCK, PLAIN_BLOCK])
        lines += [rng.choice(HEADINGS), ""] + rng.choice(PROSE) + [""] + block + [""]
    return lines


def fenced_cuts(lines):
    """The line counts after which a print stops inside a fenced block."""
    cuts, inside = [], False
    for k, line in enumerate(lines):
        if line.lstrip(" ").startswith(("```", "~~~")):
            inside = not inside
        elif inside:
            cuts.append(k + 1)
    return cuts


def grep_after(lines, count):
    """grep -A<count> '```' over `lines`: each hit and the lines after it, groups apart by "--"."""
    shown, out, last = set(), [], None
    for k, line in enumerate(lines):
        if line.startswith("```"):
            shown.update(range(k, min(k + count + 1, len(lines))))
    for k in sorted(shown):
        if last is not None and k != last + 1:
            out.append("--")
        out.append(lines[k])
        last = k
    return out


def prints(rng, a, b, whole_ok):
    """(command, printed lines) for each way of printing file a (and b): counted, uncounted, several files, from
    inside the file. A print cuts a at a fenced line; cat and less print a file that ends there only where the
    print's end is known (`whole_ok`: the prompt the print was typed behind shows it)."""
    # A count is taken as the print's end: it is no longer than the files (each of them, for several).
    cut = rng.choice([k for k in fenced_cuts(a) if k <= len(b)])
    head, start = a[:cut], rng.choice(fenced_cuts(a))
    text = "\n".join(a) + "\n"
    byte = len("\n".join(head[:-1])) + 1 + rng.randint(1, max(1, len(head[-1]) - 1))
    yield "head -n %d docs/cli.md" % cut, head
    yield "head -%d docs/cli.md" % cut, head
    yield "head -n %d docs/cli.md; echo" % cut, head + [""]
    yield "head -n %d docs/cli.md | cat" % cut, head
    yield "sed -n '1,%dp' docs/cli.md" % cut, head
    yield "awk 'NR<=%d' docs/cli.md" % cut, head
    yield "head -n -%d docs/cli.md" % (len(a) - cut), head
    yield "head -c %d docs/cli.md; echo" % byte, text[:byte].split("\n")
    yield "cat docs/cli.md", (head if whole_ok else a)
    yield "less docs/cli.md", (head if whole_ok else a)
    yield "cat docs/intro.md docs/cli.md", b + (head if whole_ok else a)
    yield "head -n %d docs/intro.md docs/cli.md" % cut, ["==> docs/intro.md <=="] + b[:cut] + ["", "==> docs/cli.md <=="] + head
    yield "head -n %d $(ls docs/*.md)" % cut, ["==> docs/cli.md <=="] + head + ["", "==> docs/intro.md <=="] + b[:cut]
    yield 'for f in docs/intro.md docs/cli.md; do head -n 1300 "$f"; done', b + a
    yield "tail -n +%d docs/cli.md" % start, a[start - 1:]
    yield "tail -n %d docs/cli.md" % (len(a) - start + 1), a[start - 1:]
    yield "sed -n '%d,%dp' docs/cli.md" % (start, len(a) + 40), a[start - 1:]
    yield "grep -A2 '^```' docs/cli.md", grep_after(a, 2)


def case_text(prompt, command, printed):
    return "%s%s\n%s\n%senv | sort\n%s%scd ..\n" % (prompt, command, "\n".join(printed), prompt, LISTING, prompt)


def generated_cases(seed):
    rng = random.Random(seed)
    cases = []
    for _ in range(3):
        a, b = document(rng), document(rng)
        for prompt in SPECIFIC_PROMPTS + BARE_PROMPTS:
            for command, printed in prints(rng, a, b, prompt in SPECIFIC_PROMPTS):
                cases.append((prompt, command, case_text(prompt, command, printed)))
    return cases


def filler(rng, size):
    """A build log of about `size` bytes behind "$ ", its lines all distinct."""
    n = rng.randint(0, 10 ** 6)
    rows, total = ["$ make -j4 V=1"], 0
    while total < size:
        n += 1
        rows.append("cc -O2 -Wall -c src/module_%d.c -o build/module_%d.o" % (n, n))
        total += len(rows[-1]) + 1
    return "\n".join(rows) + "\n"


class GeneratedPrintsTest(unittest.TestCase):
    SEED = 9101

    def test_each_print_alone(self):
        for prompt, command, text in generated_cases(self.SEED):
            with self.subTest(prompt=prompt, command=command):
                self.assertIsNone(fault(text, round_trip(text)))

    def test_prints_among_chunk_cuts(self):
        # Past 1 MiB the parallel road cuts the text into chunks: fillers of random sizes put the cuts around and
        # inside the prints. The prompts that show where a print ends share a text; a bare mark has one of its own,
        # as a print behind it whose end is unknown runs on into the next (its listing is read where that same mark
        # runs one).
        rng = random.Random(self.SEED)
        by_prompt = {}
        for prompt, command, text in generated_cases(self.SEED):
            by_prompt.setdefault(prompt if prompt in BARE_PROMPTS else "specific", []).append((command, text))
        for prompt, cases in by_prompt.items():
            parts = []
            for _, text in cases:
                parts += [filler(rng, rng.randint(500, 3000)), text]
            whole = filler(rng, 1100000 - sum(map(len, parts))) + "".join(parts)
            self.assertGreater(len(whole), 1 << 20)
            with self.subTest(prompt=prompt):
                self.assertIsNone(fault(whole, round_trip(whole)))


# --- The cases first seen, as a table ---

DOC = ("# CLI\n\nRun it:\n\n```console\n$ tool --help\nusage: tool\n```\n\n## Options\n\n```console\n$ ps aux\n"
       "USER   PID  %CPU COMMAND\nroot     1   0.0 init\n```\n\nMore text.\n")
CUT = "\n".join(DOC.split("\n")[:14])  # inside the second fenced block
P = "dev@box:~/app$ "


class PrintsEndingInsideAFenceTest(unittest.TestCase):
    def test_table(self):
        rows = DOC.split("\n")
        cases = [
            ("head; echo", P + "head -n14 docs/cli.md; echo\n" + CUT + "\n\n" + P + "env | sort\n"),
            ("head | cat", P + "head -n 14 docs/cli.md | cat\n" + CUT + "\n" + P + "printenv\n"),
            ("awk NR", "bash-5.2# awk 'NR<=14' docs/cli.md\n" + CUT + "\nbash-5.2# env | sort\n"),
            ("head -c bare", "$ head -c 120 docs/cli.md\n" + CUT + "\n$ printenv\n"),
            ("venv", "(venv) $ sed -n '1,14p' docs/cli.md | cat\n" + CUT + "\n(venv) $ env\n"),
            ("loop", P + 'for f in a.md docs/cli.md; do head -n 1300 "$f"; done\n# A\n\ntext\n' + DOC + P + "env\n"),
            ("tail +N", P + "tail -n +6 docs/cli.md\n" + "\n".join(rows[5:]) + P + "env\n"),
            ("grep -A", P + "grep -A3 '^```console' docs/cli.md\n```console\n$ tool --help\nusage: tool\n```\n--\n"
             "```console\n$ ps aux\nUSER   PID  %CPU COMMAND\nroot     1   0.0 init\n" + P + "env\n"),
        ]
        for label, text in cases:
            text += LISTING
            with self.subTest(label):
                self.assertIsNone(fault(text, round_trip(text)))

    def test_a_document_example_behind_a_bare_prompt(self):
        # Printed whole, a file's fenced listing is its text; printed in part behind a bare "$ ", a listing command
        # on a fenced line may be the next command, and its value is masked. Either way the fence itself stays.
        example = "```console\n$ env | grep TOKEN\nAPI_TOKEN=docs-example-value-abc123\n```\n\nAfter.\n"
        whole = "$ cat README.md\n# R\n\n" + example + "$ ls\nx\n"
        self.assertEqual(round_trip(whole), whole)
        part = "$ tail -n +5 README.md\n" + example[example.index("$"):] + "$ ls\nx\n"
        back = round_trip(part)
        self.assertNotIn("docs-example-value-abc123", back)
        self.assertEqual([l for l in back.split("\n") if "API_TOKEN" not in l],
                         [l for l in part.split("\n") if "API_TOKEN" not in l])

    def test_a_fenced_line_behind_another_prompt_stays_text(self):
        # Only the prompt the print was typed behind ends it: a fenced "$ env" under "dev@box" is the file's.
        text = (P + "head -n 8 docs/cli.md | cat\n# C\n\n```console\n$ env | grep TOKEN\nAPI_TOKEN=docs-value-xyz\n"
                "HOME=/home/dev\n" + P + "ls\nx\n")
        self.assertEqual(round_trip(text), text)


# --- Real prints ---

FOLDER = os.path.join(FIXTURES, "printed_prints")


class RealPrintsTest(unittest.TestCase):
    def test_captures(self):
        names = sorted(os.listdir(FOLDER))
        self.assertGreaterEqual(len(names), 10)
        texts = [read("printed_prints", name) for name in names]
        for name, text in zip(names, texts):
            with self.subTest(name):
                self.assertIsNone(fault(text, round_trip(text)))
        # All of them after other output, past 1 MiB, where the parallel road cuts them; those behind a bare "$ "
        # last, as a print there whose end is unknown runs on into the next.
        rng = random.Random(91)
        parts = [filler(rng, 1000000)]
        for text in sorted(texts, key=lambda t: t.startswith("$ ")):
            parts += [filler(rng, rng.randint(500, 5000)), text]
        whole = "".join(parts)
        self.assertGreater(len(whole), 1 << 20)
        self.assertIsNone(fault(whole, round_trip(whole)))


if __name__ == "__main__":
    unittest.main()
