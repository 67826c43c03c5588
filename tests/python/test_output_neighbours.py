"""One output, one reading, end to end. Every committed real capture is made the output of a command (its own command
lines kept inside it) and comes back beside any neighbour as it does alone: each line it gives back as written alone
is given back, each value it masks alone is masked, and no line appears that neither gives back nor writes alone.
Neighbours are joined with and without a blank line and with both commands on one prompt line, behind the strict
prompt forms; sessions of such outputs cross the slicer's 128 KiB paragraph cut (sequential road) and the parallel
road's chunk cuts (1 MiB and more), with long prints (a CI log, JSON lines, a Markdown file with fenced prompts), a
bordered table, a listing, a heredoc and a diff where the cuts fall.

Each check adds a compressible last output (a deep Java stack behind its command) to what it compares, so the
result is never the input as a whole (the output-size rule) on one side and compressed on the other."""

import collections
import gzip
import hashlib
import itertools
import os
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read

CODES = re.compile(r"\x1b\[[0-9;?]*[@-~]")
STRICT = ["$ ", "dev@box:~/proj$ ", "root@box:/srv/app# ", "dev@box proj % ", "[dev@box proj]$ ", "(venv) dev@box:~/proj$ ",
          "(venv) $ ", "bash-5.2$ ", "\u279c  proj git:(main) \u2717 ", "\u276f ", "~/proj$ ", "dev@box ~/proj (main)> "]
PRINTED_CLASSES = {"printed_files", "printed_material", "markdown", "printed_listings"}
LAST = "$ ./gradlew test\n" + read("java_stack", "deep.txt")
LAST_LINE = "$ ./gradlew test"

# Pairs that fail only through faults no change of this round mends, as (first output, second output, join); remove
# an entry once its pair passes.
KNOWN_OPEN_OTHER_SUMMARIES = set()
# - Two diffs whose own echoed command lines ("hg diff", "git diff") stand inside the output of a command line that
#   runs no version-control command: the unified-diff plugin reads the paragraph whole as a bare diff.
KNOWN_OPEN_BARE_DIFFS = set()

# Searches of Markdown files after which a listing behind a prompt of another form shows its values: none left (hits
# opened by a file or line number hold no prompt off; behind others, and after a tail, any prompt line is read as run).
KNOWN_OPEN_SEARCHES_THEN_LISTINGS = set()


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


def lines(text):
    return [CODES.sub("", line) for line in re.split(r"\r*\n", text)]


def fixture_text(path):
    with open(path, "rb") as f:
        raw = f.read()
    if path.endswith(".gz"):
        raw = gzip.decompress(raw)
    text = raw.decode("utf-8", "surrogateescape")
    return text if text.endswith("\n") else text + "\n"


def units():
    """(name, command, body) for every fixture of at most 150 KB: the body is the fixture's text, the command one that
    prints it ("cat name") for printed material, else one of its own no tool reads."""
    out = []
    for folder, _, files in sorted(os.walk(FIXTURES)):
        rel = os.path.relpath(folder, FIXTURES)
        kind = rel.split(os.sep)[0]
        if kind in ("fuzz", "config"):  # crash inputs and plugin configuration: no output of a command
            continue
        for name in sorted(files):
            body = fixture_text(os.path.join(folder, name))
            if len(body) > 150000 or not body.strip():
                continue
            command = ("cat " if kind in PRINTED_CLASSES else "./show-%d " % len(out)) + name
            out.append((kind + "/" + name, command, body))
    return out


ALONE = {}


def alone(command, body):
    """The lines the output gives back alone, its command line aside."""
    key = (command, body)
    if key not in ALONE:
        ALONE[key] = round_trip("$ " + command + "\n" + body + LAST)
    return ALONE[key]


PRINTS = ("cat ", "head ", "sed -n ", "jq ")


def faults(context_out, outputs):
    """What `context_out` loses, unmasks or adds against `outputs` ((command, body) each) read alone. What a print
    shows comes back as written, alone or not."""
    got = collections.Counter(lines(context_out))
    expected = collections.Counter()
    allowed = set(lines(LAST)) | set(lines(alone("true", "")))
    for command, body in outputs:
        given = collections.Counter(lines(body))
        back = collections.Counter(lines(alone(command, body)))
        if command.startswith(PRINTS):
            expected.update({line: n for line, n in given.items() if line.strip()})
            allowed |= set(given) | set(back)
            continue
        for line, n in back.items():
            if line.endswith(command) or not line.strip():
                continue
            if "[REDACTED]" in line:
                expected[line] += n
            elif line in given:
                expected[line] += min(n, given[line])
        allowed |= set(given) | set(back)
    lost = sorted(line for line, n in expected.items() if got[line] < n)
    commands = [command for command, _ in outputs]
    added = sorted(line for line in got if line.strip() and line not in allowed and
                   not any(command in line for command in commands))
    return {"lost": lost[:5], "lost_count": len(lost), "added": added[:5]} if lost or added else None


def joined(prompt, first, second, join):
    """Two outputs ((command, body) each) one after the other."""
    (command_a, body_a), (command_b, body_b) = first, second
    if join == "one command line":
        return prompt + command_a + "; " + command_b + "\n" + body_a + body_b
    return prompt + command_a + "\n" + body_a + ("\n" if join == "blank line" else "") + prompt + command_b + "\n" + body_b


class NeighbourPairsTest(unittest.TestCase):
    SEED = b"85"
    JOINS = ["line", "blank line", "one command line"]

    def pair_fault(self, first, second, join):
        """What the pair loses, unmasks or adds, behind the prompt the first one's hash picks."""
        (name_a, command_a, body_a), (_, command_b, body_b) = first, second
        prompt = STRICT[self.digest(name_a, "")[1] % len(STRICT)]
        text = joined(prompt, (command_a, body_a), (command_b, body_b), join)
        return faults(round_trip(text + LAST), [(command_a, body_a), (command_b, body_b)])

    def digest(self, name, other):
        return hashlib.blake2b(self.SEED + (name + "|" + other).encode(), digest_size=8).digest()

    def test_every_capture_beside_a_neighbour(self):
        # Each capture is paired with the one whose name hashes lowest with its own (so a fixture added later changes
        # few pairs), joined as its own hash says. The known open pairs are read apart: each must still fail.
        every = units()
        by_name = {u[0]: u for u in every}
        known = KNOWN_OPEN_OTHER_SUMMARIES | KNOWN_OPEN_BARE_DIFFS
        found = {}
        for first in every:
            second = min((u for u in every if u[0] != first[0]), key=lambda u: self.digest(first[0], u[0]))
            join = self.JOINS[self.digest(first[0], "")[0] % len(self.JOINS)]
            key = (first[0], second[0], join)
            if key not in known:
                fault = self.pair_fault(first, second, join)
                if fault:
                    found[key] = fault
        self.assertEqual(found, {})
        mended = [key for key in sorted(known) if not self.pair_fault(by_name[key[0]], by_name[key[1]], key[2])]
        self.assertEqual(mended, [], "known open pairs that pass: take them out of their list")

    def test_a_counted_print_ends_after_its_count(self):
        # A real Markdown file printed by head or sed -n up to a line inside one of its fences, then a command that
        # lists the environment: the listing is masked as it is alone, whatever the fence held.
        doc = read("printed_material", "nodejs_releases.md")
        doc_lines = doc.split("\n")
        self.assertTrue(doc_lines[263].startswith("```console") and doc_lines[98].startswith("```bash"))
        prints = [("head -n 266 nodejs_releases.md", "\n".join(doc_lines[:266]) + "\n"),
                  ("head -n 100 nodejs_releases.md", "\n".join(doc_lines[:100]) + "\n"),
                  ("sed -n '200,265p' nodejs_releases.md", "\n".join(doc_lines[199:265]) + "\n"),
                  ("cat nodejs_releases.md", doc)]
        listings = [("./show " + name, read("shell", name)) for name in
                    ["env_listings.txt", "declare_p_sort_keys.txt", "printenv_names.txt", "sudo_env.txt", "env_pem_keys.txt"]]
        listings.append(("env", read("system_output", "env.txt")))
        found = {}
        for k, first in enumerate(prints):
            for m, second in enumerate(listings):
                for join in ("line", "blank line"):
                    prompt = STRICT[(k + m) % len(STRICT)]
                    fault = faults(round_trip(joined(prompt, first, second, join) + LAST), [first, second])
                    if fault:
                        found[(first[0], second[0], join)] = (repr(prompt), fault)
        self.assertEqual(found, {})

    def test_a_markdown_search_then_a_listing_behind_another_prompt(self):
        # A search or tail of Markdown files behind one prompt, then a listing behind a prompt of another form: the
        # listing is masked as it is alone, and the search comes back as written. Real captures of one project.
        searches = [capture("project_commands/" + name) for name in
                    ["grep_docs_md.txt", "grep_docs_md_none.txt", "grep_c3_security.txt", "grep_a1_docs_md.txt",
                     "rg_md.txt", "git_grep_md.txt", "tail_security.txt", "tail_readme.txt", "tail_80_readme.txt"]]
        listings = [capture("project_commands/" + name) for name in
                    ["listing_env_sort.txt", "listing_declare_p.txt", "listing_printenv_api_token.txt",
                     "listing_printenv_db_password_home.txt"]]
        listing_prompts = ["dev@box equate % ", "root@box:~# ", "[dev@box equate]$ ", "\u276f ", "$ ", "% ", "# "]
        search_prompt = "dev@box:~/equate$ "
        found, still_open = {}, set()
        for first, second in itertools.product(searches, listings):
            for second_prompt in listing_prompts:
                text = search_prompt + first[0] + "\n" + first[1] + second_prompt + second[0] + "\n" + second[1]
                fault = faults(round_trip(text + LAST), [first, second])
                if fault and first[0] in KNOWN_OPEN_SEARCHES_THEN_LISTINGS:
                    still_open.add(first[0])
                elif fault:
                    found[(first[0], second[0], second_prompt)] = fault
        self.assertEqual(found, {})
        self.assertEqual(sorted(KNOWN_OPEN_SEARCHES_THEN_LISTINGS - still_open), [],
                         "known open searches whose pairs pass: take them out of their list")


def capture(name):
    """A committed capture as (its echoed command line, the output below it)."""
    command, body = read(*name.split("/")).split("\n", 1)
    return command, body


# Version-control outputs a command line of two commands prints one after the other: a diff with a status, a log
# or another diff's neighbour, each part as its tool wrote it.
LIST_PARTS = [
    ("vcs_git/git_diff_tags_python.txt", "vcs_git/git_status_staged_untracked.txt"),
    ("vcs_git/git_status_staged_untracked.txt", "vcs_git/git_diff_python_tail.txt"),
    ("vcs_git/git_status_staged_untracked.txt", "vcs_git/git_log_p_python.txt"),
    ("vcs_git/git_diff_tags_python.txt", "vcs_git/git_diff_python_tail.txt"),
    ("vcs_git/git_log_p_python.txt", "vcs_git/git_status_staged_untracked.txt"),
    ("vcs_svn/svn_diff_separators.txt", "vcs_svn/svn_status_props.txt"),
]
LIST_JOINS = [" && ", "; ", " | tee out.txt; "]
# Over 1 MiB of paragraphs no plugin takes, so that what follows goes through the parallel road.
PARALLEL_PADDING = "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13) for i in range(30000))


def list_faults_on_roads(k, names, bodies):
    """What two outputs (fixture `names`, their texts in `bodies`) printed from one command line behind the k-th strict
    prompt lose, unmask or add against each alone, by road: sequential, and for every fourth k parallel."""
    outputs = [("./show-%d %s" % (n, os.path.basename(name)), bodies[name]) for n, name in enumerate(names)]
    text = joined(STRICT[k % len(STRICT)], outputs[0], outputs[1], "one command line")
    padding = ("./batches", PARALLEL_PADDING)
    found = {}
    for road, shaped, read in (("sequential", text, outputs),
                               ("parallel", "$ ./batches\n" + PARALLEL_PADDING + text, [padding] + outputs)):
        if road == "parallel" and k % 4:
            continue
        fault = faults(round_trip(shaped + LAST), read)
        if fault:
            found[road] = fault
    return found


class ListOutputsTest(unittest.TestCase):
    """Each command of a list owns the part of the output its tool wrote: a diff ends after its last hunk's counted
    lines, and the status or log after it is that command's. Behind every prompt form and bare (the command line
    as a transcript echoes it), each part comes back as it does alone behind its own prompt: as written."""

    def test_a_diff_and_a_status_on_one_command_line(self):
        found = {}
        for (name_a, name_b), join in itertools.product(LIST_PARTS, LIST_JOINS):
            (command_a, body_a), (command_b, body_b) = capture(name_a), capture(name_b)
            for k, prompt in enumerate([""] + STRICT):
                for command, body in ((command_a, body_a), (command_b, body_b)):
                    alone = prompt + command + "\n" + body
                    self.assertTrue(round_trip(alone + LAST).startswith(alone), (prompt, command))
                text = prompt + command_a + join + command_b + "\n" + body_a + body_b
                roads = [("sequential", text)]
                if k % 4 == 1:
                    roads.append(("parallel", PARALLEL_PADDING + text))
                for road, shaped in roads:
                    back = round_trip(shaped + LAST)
                    if not back.startswith(shaped):
                        lost = [line for line in shaped.split("\n") if line not in back.split("\n")]
                        found[(name_a, join, name_b, prompt, road)] = lost[:3]
        self.assertEqual(found, {})

    def test_no_line_appears_that_nobody_wrote(self):
        # A compiler's diagnostics, then version-control commands behind the same prompt: no "$VCS" line above them.
        firsts = [capture("rust_go/go_vet_copylocks.txt"), capture("rust_go/go_build_errors.txt"),
                  capture("vcs/gcc_build.txt")]
        seconds = [capture("vcs_git/git_rev_list_counts.txt"), capture("vcs_hg/hg_status_v_rebase.txt")]
        found = {}
        for (command_a, body_a), (command_b, body_b) in itertools.product(firsts, seconds):
            for prompt in STRICT:
                second = prompt + command_b + "\n" + body_b
                text = prompt + command_a + "\n" + body_a + second
                for road, shaped in (("sequential", text), ("parallel", PARALLEL_PADDING + text)):
                    if road == "parallel" and prompt != "$ ":
                        continue
                    back = round_trip(shaped + LAST)
                    added = [line for line in back.split("\n") if line.startswith("$VCS")]
                    if added or second not in back:
                        found[(command_a, command_b, prompt, road)] = added[:3]
        self.assertEqual(found, {})

    def test_a_summary_keeps_to_its_own_tools_lines(self):
        # Two outputs from one command line, no blank line between: a runner's log (it starts and ends at its own
        # lines; tox's ends with its summary), a compiler log before a Markdown table, access and cloud logs before a
        # diff (its "#" heading, its "+" line), a NUL-separated status before a log, two diffs a transcript's
        # version-control lines open. Each comes back as it does alone, in either order, on both roads.
        logs = ["ci_log/github_actions_lint_failed.txt", "ci_log/gitlab_docker_build_health_check.txt",
                "ci_log/jenkins.txt", "ci_log/jenkins_maven_unstable.txt", "ci_log/teamcity_build_log_normal.txt",
                "ci_log/gitlab_exception.txt", "ci_log/azure.txt"]
        others = ["vcs_darcs/darcs_diff_last2.txt", "vcs_git/git_status_porcelain_v2.txt", "frameworks/broken.json",
                  "shell/pkcs8_ec.pem", "java_stack/mixed.txt"]
        pairs = [(log, other) for log in logs for other in others]
        pairs += [("vcs/gcc_build.txt", "cloud_log/sqlite_latency.md"), ("cloud_log/ecs_tail.log",
                  "vcs_svn/svn_diff_conflict.txt"), ("vcs_git/git_status_z.txt", "vcs_hg/hg_log_zones.txt"),
                  ("vcs_hg/hg_diff_blank_context.txt", "project_commands/diff_after_sed.txt"),
                  ("web_log/nginx_access.log", "vcs_darcs/darcs_diff_last2.txt"),
                  ("cloud_log/gcp_run.jsonl", "vcs_darcs/darcs_diff_last2.txt"),
                  ("pytest/tox_lint.txt", "vcs_git/git_status_porcelain_v2.txt")]
        bodies = {name: body for name, _, body in units()}
        found = {}
        for k, pair in enumerate(pairs):
            for first, second in (pair, pair[::-1]):
                for road, fault in list_faults_on_roads(k, (first, second), bodies).items():
                    found[(first, second, road)] = fault
        self.assertEqual(found, {})

    def test_a_build_after_another_commands_output(self):
        # A runner's log, a status, a diff, a test run, a printed README, then a compiler's or a build tool's output
        # from one command line, no blank line between (a blank line inside the log puts the build in a later piece):
        # the build's summary counts and keeps to its own lines, the other's lines are its reader's (a runner's
        # summary, or as written), each comes back as alone, on both roads.
        firsts = ["ci_log/jenkins_tail_blocks.txt", "ci_log/jenkins.txt", "ci_log/jenkins_maven_unstable.txt",
                  "ci_log/gitlab.txt", "ci_log/gitlab_docker_build_health_check.txt",
                  "ci_log/github_actions_lint_failed.txt", "ci_log/azure.txt", "vcs_git/git_status_porcelain_v2.txt",
                  "project_commands/status_short.txt", "project_commands/diff_after_sed.txt",
                  "project_commands/go_test.txt", "pytest/tox_lint.txt", "project_commands/cat_readme.txt"]
        builds = ["colour/clangxx.txt", "colour/gxx.txt", "gcc_log/clang_color.txt", "gcc_log/gcc_plain.txt",
                  "gcc_log/link_undefined.txt", "gcc_log/make_k_j4.txt", "gcc_log/ninja_build.txt",
                  "gcc_log/cmake_make_build.txt"]
        bodies = {name: body for name, _, body in units()}
        found = {}
        for k, pair in enumerate(itertools.product(firsts, builds)):
            for road, fault in list_faults_on_roads(k, pair, bodies).items():
                found[pair + (road,)] = fault
        self.assertEqual(found, {})

    def test_a_print_after_a_recording(self):
        # Every `script` recording among the fixtures, then a printed patch, from one command line: the recording's
        # session ends at its "Script done on" line, so its last command's output does not take the patch, which
        # comes back as written (a bare diff would lose its hunk headings' function text), on both roads (the
        # parallel road's cuts fall inside recordings).
        recordings = [(name, body) for name, _, body in units()
                      if body.startswith("Script started on ") and "\nScript done on " in body]
        self.assertGreater(len(recordings), 40)
        patches = [(name, read("printed_files", name)) for name in ("entry_walk.patch", "shapes_negative_lengths.patch")]
        lists = []
        for k, (name, recording) in enumerate(recordings):
            patch_name, patch = patches[k % len(patches)]
            first = STRICT[k % len(STRICT)] + "./show %s; cat %s" % (os.path.basename(name), patch_name)
            lists.append((name, first, first + "\n" + recording + patch, patch))
        found = {}
        for name, _, text, patch in lists:
            if patch not in round_trip(text + LAST):
                found[(name, "sequential")] = patch.split("\n", 1)[0]
        back = round_trip("$ ./batches\n" + PARALLEL_PADDING + "".join(text for _, _, text, _ in lists) + LAST)
        starts = [back.find(first) for _, first, _, _ in lists] + [len(back)]
        for k, (name, _, _, patch) in enumerate(lists):
            if starts[k] < 0 or patch not in back[starts[k]:max(starts[k + 1], starts[k])]:
                found[(name, "parallel")] = patch.split("\n", 1)[0]
        self.assertEqual(found, {})


EXAMPLE = "\n```console\n$ env | grep TOKEN\nAPI_TOKEN=docs-example-value-abc123\n```\n\n"


def tiled(text, size):
    """`text` repeated to `size` bytes or more."""
    return text * (size // len(text) + 1)


def distinct_tiles(text, size):
    """`text` repeated to `size` bytes or more, each copy's lines ending in one blank more than the copy before's: no
    line repeats an earlier one (a repeated line goes out as a reference to it, which no plugin reads)."""
    copies, total = [], 0
    while total < size:
        copies.append("".join(line + " " * len(copies) + "\n" for line in text.split("\n")[:-1]))
        total += len(copies[-1])
    return "".join(copies)


def body_of(capture):
    """A capture without its echoed command line."""
    return capture.split("\n", 1)[1]


def ci_log_behind(command):
    """A GitLab job's log printed by `command`, no blank line in it, long enough for the slicer's 2,000-line cut to
    fall on a command its runner echoed inside a section ("$ python -m pytest -q")."""
    log = read("ci_log", "gitlab.txt")
    log = log if log.endswith("\n") else log + "\n"
    for pad in range(40):
        body = "Job started\n" * pad + tiled(log, 140000)
        if body.split("\n")[1999].startswith("$ python"):
            return command, body
    raise AssertionError("no cut on an echoed command")


def session_faults(outputs):
    """A session of `outputs` ((command, body) each), each behind "$ ", with a blank line after some: what it loses,
    unmasks or adds against each output alone."""
    text = "".join("$ " + command + "\n" + body + ("\n" if k % 2 else "") for k, (command, body) in enumerate(outputs))
    return len(text.encode("utf-8", "surrogateescape")), faults(round_trip(text + LAST), outputs)


def environment(count, planted):
    """An environment listing of `count` variables, every tenth one holding a planted value."""
    rows = []
    for k in range(count):
        rows.append("API_TOKEN_%d=%s%04d" % (k, planted, k) if k % 10 == 0 else "SERVICE_%d_HOST=svc-%d.internal" % (k, k))
    return "\n".join(rows) + "\n"


class SessionsTest(unittest.TestCase):
    PLANTED = "fake-Tk9Qz7LmWx2Rb8Vn4Yp6Hs3Jd5Kf1Gc"

    def outputs_of_the_issue(self):
        return {
            "listing": ("./show env_listings.txt", read("shell", "env_listings.txt")),
            "small table": ("./show mariadb_vvv.txt", read("data_tools", "mariadb_vvv.txt")),
            "report": ("./show ab_connection_times.txt", read("data_tools", "ab_connection_times.txt")),
            # A second run of the benchmark: its headings repeat the first's, so on the parallel road they go out as
            # references and cut its report into pieces.
            "report again": ("./show ab_second_run.txt", read("data_tools", "ab_second_run.txt")),
            "jq": ("jq -c '.[][]' iso_639-3.json", tiled(body_of(read("data_tools", "jq_c_iso_639_3.txt")), 150000)),
        }

    def test_a_paragraph_cut_inside_an_output(self):
        # Below 1 MiB: the slicer cuts each long print at 2,000 lines or 128 KiB, here on a line a CI runner echoed.
        o = self.outputs_of_the_issue()
        outputs = [ci_log_behind("cat ci.log"), o["listing"], ci_log_behind("head -n 3000 ci.log"), o["small table"],
                   ci_log_behind("sed -n 1,2500p ci.log"), o["report"], o["jq"]]
        size, fault = session_faults(outputs)
        self.assertLess(size, 1 << 20)
        self.assertIsNone(fault)

    def test_chunk_cuts_inside_outputs(self):
        # Past 1 MiB: outputs of 150 KB and more, so the parallel road's cuts fall inside them, far from any output's
        # start: a printed Markdown file whose fences hold "$ " lines ("$ ps aux" and its rows, "$ env"), a bordered table
        # whose rule rows repeat, a heredoc, a diff, JSON lines, a long listing holding planted values.
        o = self.outputs_of_the_issue()
        # The printed document ends with a fenced example of a listing, as READMEs hold: its value is the file's text.
        doc = read("printed_material", "nodejs_cli.md") + EXAMPLE
        with open(os.path.join(FIXTURES, "data_tools", "mariadb_t_cross_join.txt.gz"), "rb") as f:
            table = gzip.decompress(f.read()).decode()
        patch = read("printed_files", "entry_walk.patch")
        patch = patch[patch.index("diff --git"):]
        diff = "".join(patch.replace("cycles.cpp", "cycles_%d.cpp" % k) for k in range(30))
        dump = read("sql", "pg_dump_shop.sql")
        outputs = [("cat nodejs_cli.md", distinct_tiles(doc, 200000)), o["listing"],
                   (table.split("\n", 1)[0][2:], body_of(table)), o["small table"],
                   ("cat > seed.sql <<'EOF'", tiled(dump, 150000) + "EOF\n"), o["report"],
                   ("git diff", diff), ("env", environment(6000, self.PLANTED)), o["jq"], o["report again"]]
        size, fault = session_faults(outputs)
        self.assertGreater(size, 1 << 20)
        self.assertIsNone(fault)


if __name__ == "__main__":
    unittest.main()
