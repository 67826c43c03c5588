"""A listing beside other commands on one command line: each command's lines read from their own shapes. Real bash 5.2
captures of one small project (tests/fixtures/project_commands: listings of fake secrets, prints, logs, searches,
diffs; tests/fixtures/listings_in_lists: a print fed by xargs or find -exec, git add -v, a chmod error, printenv piped
to base64), joined as lists behind several prompt forms, on both roads. Whatever stands before or after a listing,
no value it masks alone shows, and every line another command gives back as written alone comes back as written."""

import collections
import unittest

import mossglint
from fixture_files import read
from road_cuts import cut_at, processors

PROMPTS = ["dev@box:~/equate$ ", "$ ", "root@box:~# ", "dev@box equate % ", "\u276f ", "% "]
# A last output that compresses well, so that no list comes back as its text whole by the output-size rule.
LAST = "$ ./gradlew test\n" + "".join(read("java_stack", "deep.txt").splitlines(True)[:240])
PADDING = "$ ./batches\n" + "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13)
                                    for i in range(30000))


def part(name):
    folder = "listings_in_lists" if name in ("xargs_head", "find_exec_head", "git_add_v", "chmod_error",
                                             "printenv_api_token_base64") or name.startswith(("traced_", "export_p_")) \
        else "project_commands"
    command, body = read(folder, name + ".txt").split("\n", 1)
    return name, command, body if body.endswith("\n") else body + "\n"


ECHO_DONE = ("echo_done", "echo done", "done\n")
# A service account's JSON value as bash's printenv prints it; its key's id is masked as a listing's member.
SERVICE_ACCOUNT_JSON = ("printenv_service_account_json", "printenv SERVICE_ACCOUNT_JSON",
                        '{\n  "type": "service_account",\n  "private_key_id": "fake0c1d2e3f4a5b",\n'
                        '  "client_email": "ci@demo.iam.example.com"\n}\n')

# Issue items and the lists that show them; the listing's place in the list varies.
LISTS = {
    "declarations without a value, a JSON value's lines, then another command": [
        [part("listing_export_p"), ECHO_DONE], [part("listing_declare_p"), part("chmod_error")],
        [part("listing_env"), part("status_sb")], [part("listing_env_0_tr"), ECHO_DONE],
        [part("listing_printenv"), part("git_add_v")]],
    "printenv NAME after another command": [
        [part("status_sb"), part("listing_printenv_db_password_home")],
        [part("git_add_v"), part("printenv_api_token_base64")],
        [part("grep_docs_md"), part("listing_printenv_api_token")],
        [part("go_test"), part("listing_printenv_ssh_deploy_key")]],
    # Outputs whose lines say where printenv's values stand: a build's, vet's, status's or diff's lines with blanks, a
    # search's numbered hits.
    "printenv NAME between outputs that place it": [
        [part("go_vet"), part("listing_printenv_ssh_deploy_key"), part("go_test")],
        [part("git_grep_md"), part("listing_printenv_db_password_home"), part("tail_80_readme")],
        [part("diff_after_sed"), part("listing_printenv_api_token"), part("cat_deploy_sh")],
        [part("cat_ci_log"), part("listing_printenv_api_token"), part("go_build_after_sed")],
        [part("cat_ci_log"), part("listing_printenv_database_url"), part("git_grep_md")],
        [part("status_sb"), part("listing_printenv_db_password_home"), part("cat_readme")]],
    "a listing after a diff": [[part("show_head"), part("listing_env")], [part("diff_head"), part("listing_env_sort")]],
    "a masked last value, then another command": [
        [part("listing_printenv_api_token"), part("status_sb")], [part("listing_env_sort"), part("chmod_error")]],
    "a printed CI log after another print": [[part("cat_deploy_sh"), part("cat_ci_log")]],
    "a printed trace log, then a listing": [
        [part("tail_trace_log"), part("listing_printenv")], [part("tail_trace_log"), part("listing_env_sort")]],
    "a print, then a listing": [
        [part("cat_readme"), part("listing_env")], [part("cat_config_yml"), part("listing_export_p")],
        [part("tail_app_log"), part("listing_printenv")], [part("cat_deploy_sh"), part("listing_declare_p")]],
    "files named by xargs or find -exec": [[part("xargs_head")], [part("find_exec_head")]],
    # The shell traces none of the list's commands: a trace line there is a print's, on its side of the listing.
    "a printed trace log beside a listing": [
        [part("diff_head"), part("listing_printenv"), part("cat_ci_log")],
        [part("cat_ci_log"), part("listing_env_0_tr"), part("diff_head")],
        [part("status_sb"), part("listing_env"), part("tail_trace_log")],
        [part("tail_trace_log"), part("listing_env_sort"), part("status_short")]],
    # Every line of "export -p" or "declare -p" (bash, dash, zsh, busybox sh) opens with its declaration, and a value
    # goes on over lines only inside its quote (dash's multi-line DOTENV): a bare line outside one is another's.
    "a declaring listing beside a printed CI log": [
        [part("pytest_failed"), part("export_p_dash"), part("cat_ci_log")],
        [part("cat_ci_log"), part("export_p_zsh"), part("make_x")],
        [part("export_p_busybox"), part("cat_ci_log")], [part("cat_ci_log"), part("listing_declare_p"), part("go_test")],
        [part("cat_ci_log"), part("export_p_dash")]],
}
JOINS = [" && ", "; ", " | tee out.txt; ", " || "]


def round_trip(text):
    return mossglint.decompress(mossglint.compress(text))


ALONE = {}


def alone(prompt, name, command, body):
    """The lines a part gives back alone behind `prompt`, below its command line."""
    if (prompt, name) not in ALONE:
        back = round_trip(prompt + command + "\n" + body + LAST).split("\n")
        ALONE[(prompt, name)] = back[1:back.index("$ ./gradlew test")]
    return ALONE[(prompt, name)]


def list_text(prompt, parts, join):
    return prompt + join.join(c for _, c, _ in parts) + "\n" + "".join(b for _, _, b in parts)


def faults(prompt, parts, got):
    """What the lines `got` below a list's command line show wrongly against its parts alone: a value a part masks
    alone shown in full, or a line a part gives back as written alone missing."""
    found = []
    have = collections.Counter(got)
    for name, command, body in parts:
        back = alone(prompt, name, command, body)
        written = body.split("\n")[:-1]
        if len(back) == len(written):
            for line, out in zip(written, back):
                if "[REDACTED]" in out and len(line) > 8 and line in have:
                    found.append(("value shown", name, line))
        kept = collections.Counter(line for line in back if line in set(written))
        for line, n in kept.items():
            if have[line] < n:
                found.append(("line lost or masked", name, line))
    return found[:4]


class ListingsInListsTest(unittest.TestCase):
    def cases(self):
        for item, lists in LISTS.items():
            for k, parts in enumerate(lists):
                for prompt in PROMPTS:
                    yield item, prompt, parts, JOINS[(k + len(prompt)) % len(JOINS)]

    def test_each_command_read_from_its_own_lines(self):
        found = {}
        for item, prompt, parts, join in self.cases():
            text = list_text(prompt, parts, join)
            back = round_trip(text + LAST).split("\n")
            fault = faults(prompt, parts, back[1:back.index("$ ./gradlew test")])
            if fault:
                found[(item, prompt, tuple(n for n, _, _ in parts))] = fault
        self.assertEqual(found, {})

    def test_on_the_parallel_road(self):
        # Every list behind one prompt form in one text past 1 MiB, each closed by an "ls" of its own.
        found = {}
        by_prompt = collections.defaultdict(list)
        for case in self.cases():
            by_prompt[case[1]].append(case)
        for prompt, cases in by_prompt.items():
            texts = [list_text(prompt, parts, join) + prompt + "ls\n" for _, _, parts, join in cases]
            text = PADDING + "".join(texts) + LAST
            self.assertGreater(len(text.encode()), 1 << 20)
            back = round_trip(text).split("\n")
            at = 0
            for (item, _, parts, join), case_text in zip(cases, texts):
                first = case_text.split("\n", 1)[0]
                start = back.index(first, at) + 1
                at = back.index(prompt + "ls", start)
                fault = faults(prompt, parts, back[start:at])
                if fault:
                    found[(item, prompt, tuple(n for n, _, _ in parts))] = fault
        self.assertEqual(found, {})

    def test_behind_the_roots_bare_mark_a_prints_own_mark_lines(self):
        # Behind "# ", a print's "# " line (a Markdown heading, a script's comment, go's package line) may be that
        # print's or the next command: the listing after it shows no value it masks alone, on both roads.
        lists = [[part("cat_readme"), part("listing_env")], [part("cat_readme"), part("listing_printenv_api_token")],
                 [part("go_test"), part("listing_printenv_ssh_deploy_key")],
                 [part("cat_deploy_sh"), part("listing_declare_p")], [part("cat_config_yml"), part("listing_export_p")],
                 [part("head_readme"), part("listing_printenv_db_password_home")]]
        found = {}
        for parts in lists:
            for join in JOINS:
                text = list_text("# ", parts, join)
                # A bare mark is read only at a text's start: on the parallel road the padding follows the list.
                for road, padding in (("sequential", ""), ("parallel", PADDING)):
                    back = round_trip(text + padding + LAST).split("\n")
                    end = back.index(padding.split("\n", 1)[0] if padding else "$ ./gradlew test")
                    shown = [f for f in faults("# ", parts, back[1:end]) if f[0] == "value shown"]
                    if shown:
                        found[(road, tuple(n for n, _, _ in parts), join)] = shown
        self.assertEqual(found, {})

    def test_printenv_after_a_print_with_a_chunk_cut_anywhere(self):
        # printenv NAME after a print: alone on the sequential road it comes back as its parts do; on the parallel road
        # with the chunk cut aimed at each of its lines, no value shows (where the cut falls inside the list, the
        # lines before it may be masked as values: the text there does not say whether its end is the output's).
        lists = [[part("tail_80_readme"), part("listing_printenv_ssh_deploy_key")],
                 [part("head_readme"), part("listing_printenv_api_token")],
                 [part("go_test"), part("listing_printenv_db_password_home")]]
        found = {}
        for parts in lists:
            for prompt in ("$ ", "% "):
                text = list_text(prompt, parts, " && ") + prompt + "ls\nMakefile\n"
                back = round_trip(text + LAST).split("\n")
                fault = faults(prompt, parts, back[1:back.index(prompt + "ls")])
                if fault:
                    found[("sequential", prompt, parts[0][0])] = fault
                values = [line for line in parts[1][2].split("\n")[:-1] if len(line) > 8]
                starts = [n for n in range(len(text)) if n == 0 or text[n - 1] == "\n"]
                with processors(2):
                    for start in starts:
                        back = round_trip(cut_at(text, start / len(text)))
                        shown = [line for line in values if line in back]
                        if shown:
                            found[("cut", prompt, parts[0][0], start)] = shown
        self.assertEqual(found, {})

    def test_printenv_opening_a_list_on_both_roads(self):
        # printenv NAME first in a list, its values counted from the output's start (a key's armour, two names, a JSON
        # value whose member is a key's id), then other prints: on the sequential road and with the parallel road's
        # chunk cut aimed at each line (inside the value too), no value shows.
        lists = [[part("listing_printenv_ssh_deploy_key"), part("cat_readme"), part("listing_printenv_api_token")],
                 [part("listing_printenv_db_password_home"), part("cat_config_yml"),
                  part("listing_printenv_ssh_deploy_key")],
                 [SERVICE_ACCOUNT_JSON, part("status_sb")]]
        found = {}
        for parts in lists:
            text = list_text("$ ", parts, " && ") + "$ ls\nMakefile\n"
            values = ["fake0c1d2e3f4a5b"] + [line for name, _, body in parts if name.startswith("listing_printenv")
                                             for line in body.split("\n")[:-1] if len(line) > 8 and line[0] != "/"]
            starts = [n for n in range(len(text)) if n == 0 or text[n - 1] == "\n"]
            shown = [line for line in values if line in round_trip(text + LAST)]
            if shown:
                found[(parts[0][0], "sequential")] = shown
            with processors(2):
                for start in starts:
                    back = round_trip(cut_at(text, start / len(text)))
                    shown = [line for line in values if line in back]
                    if shown:
                        found[(parts[0][0], start)] = shown
        self.assertEqual(found, {})

    def test_a_fenced_listing_ends_at_a_prompt_of_the_session(self):
        # A print behind a bare "$ " that stops inside a fence; a fenced "$ env" there is read as run, and the line
        # behind the session's own prompt ends that listing: its status comes back as written.
        doc = read("listings_in_lists", "xargs_head.txt").split("\n")
        cli = doc[doc.index("==> docs/cli.md <==") + 1:]
        printed = "\n".join(cli[:5]) + "\n"
        status = part("status_sb")
        listing = part("listing_env")
        text = ("$ sed -n '1,5p' docs/cli.md\n" + printed + "$ env\n" + listing[2] + "dev@box:~/equate$ " + status[1] +
                "\n" + status[2])
        for road, padding in (("sequential", ""), ("parallel", PADDING)):
            back = round_trip(padding + text + LAST)
            with self.subTest(road):
                self.assertNotIn("Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE", back)
                for line in status[2].split("\n")[:-1]:
                    self.assertIn(line, back.split("\n"))

    def test_a_shell_tracing_its_own_commands_keeps_every_value_masked(self):
        # bash 5.2 under "set -x" traces each command of the list, the first first ("+ cat ci.log"): its "+ printenv"
        # and "+ git diff" lines are live, so no trace line says a listing's value was a printed log's. Every value
        # stays masked, on both roads.
        secrets = ["Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE", "Tr0ub4dor#3xQ", "ghp_fake0Xk29sLq8Pz7vMw3nB5cR1tY6uH4gJ0dF"]
        found = {}
        for name in ("traced_status_printenv_cat_ci_log", "traced_cat_ci_log_printenv_status",
                     "traced_cat_ci_log_env_sort_diff"):
            _, command, body = part(name)
            for prompt in PROMPTS[:-1]:  # behind a bare mark only a text's start is read: the parallel road's padding
                for road, padding in (("sequential", ""), ("parallel", PADDING)):
                    back = round_trip(padding + prompt + command + "\n" + body + LAST)
                    shown = [secret for secret in secrets if secret in back]
                    if shown:
                        found[(name, prompt, road)] = shown
        self.assertEqual(found, {})


if __name__ == "__main__":
    unittest.main()
