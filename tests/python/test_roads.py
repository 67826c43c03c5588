"""One reading on both roads: a session of real captures under 1 MiB takes the sequential road; the same session with
more output after it, past 1 MiB, takes the parallel road (cut into chunks, repeated lines sent as references). Each
output of the first session comes back with the same lines on both: a pytest run, a JUnit report, an Ansible recap or
a ps table is summarised on both or kept as written on both, whatever the chunks, the repeated lines and the plugin
of the paragraph before."""

import os
import random
import re
import unittest

import mossglint
from fixture_files import FIXTURES, read
from test_environment_masks import RECORDED_VALUES, recorded_faults
from test_parallel import processors

MIB = 1 << 20
# Test runs and reports, recaps, process tables, builds, diffs and logs, and shell sessions around them.
KINDS = ["pytest", "pytest_long", "junit", "java_stack", "ansible", "system_output", "gcc_log", "maven",
         "android_gradle", "rust_go", "dotnet", "vcs_git", "ci_log", "web_log", "syslog", "python_traceback", "colour",
         "shell", "node_error", "php_ruby", "terraform", "spring_boot", "db_log", "vcs"]
PROMPT = re.compile(r"^\$ \./show-(\d+) ", re.M)


def captures():
    """(name, text) of every capture of the kinds above, up to 150 KB, in name order."""
    out = []
    for kind in KINDS:
        folder = os.path.join(FIXTURES, kind)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.endswith(".gz") or not os.path.isfile(path) or os.path.getsize(path) > 150000:
                continue
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "surrogateescape")
            if text.strip():
                out.append((kind + "/" + name, text if text.endswith("\n") else text + "\n"))
    return out


def size(text):
    return len(text.encode("utf-8", "surrogateescape"))


def session(seed):
    """A session under 1 MiB and the output to add after it past 1 MiB: captures in an order the seed draws, each
    behind "$ ./show-N name", some of them twice (so lines repeat inside the session too)."""
    rng = random.Random(seed)
    pool = captures()
    rng.shuffle(pool)
    order = list(pool)
    for unit in pool[::7]:
        order.insert(rng.randrange(len(order) + 1), unit)
    head, names, n = "", [], 0
    while n < len(order):
        part = "$ ./show-%d %s\n%s" % (n, order[n][0].replace("/", "_"), order[n][1])
        if size(head + part) >= MIB - 64 * 1024:
            break
        head += part
        names.append(order[n][0])
        n += 1
    tail = ""
    for k, (name, text) in enumerate(order[n:] + pool):
        if size(head + tail) >= MIB + 420000:
            break
        tail += "$ ./more-%d %s\n%s" % (k, name.replace("/", "_"), text)
    return head, tail, names


def outputs(text):
    """The lines of each "$ ./show-N" output (its prompt line first), up to the next such line or a "$ ./more-" one."""
    out, current = {}, None
    for line in text.split("\n"):
        m = PROMPT.match(line)
        if m:
            current = int(m.group(1))
            out[current] = [line]
        elif line.startswith("$ ./more-"):
            current = None
        elif current is not None:
            out[current].append(line)
    return out


def recordings_session():
    """Every shell fixture (terminal recordings and captures) behind "$ ./show-N name", after a Jenkins console log,
    an envelope the roads unwrap (its "[Pipeline]" lines lose their tag), under 1 MiB; the output to add after it past
    1 MiB; the fixtures' names and texts."""
    head, shown = "$ ./show-jenkins\n" + read("ci_log", "jenkins.txt"), []
    for name in sorted(n for n in os.listdir(os.path.join(FIXTURES, "shell")) if n.endswith(".txt")):
        text = read("shell", name)
        head += "$ ./show-%d %s\n%s" % (len(shown), name, text if text.endswith("\n") else text + "\n")
        shown.append((name, text))
    head += "$ ./more-end\n"
    tail = ""
    for k, (name, text) in enumerate(c for c in captures() if not c[0].startswith("shell/")):
        if size(head + tail) >= MIB + 200000:
            break
        tail += "$ ./more-%d %s\n%s" % (k, name.replace("/", "_"), text)
    return head, tail, shown


class BothRoadsReadAnOutputAlike(unittest.TestCase):
    SEED = 99

    def test_each_output_the_same_under_and_past_one_mib(self):
        head, tail, names = session(self.SEED)
        self.assertTrue(0.9 * MIB < size(head) < MIB and size(head + tail) > MIB + 400000)
        self.assertGreater(len(names), 250)
        sequential = outputs(mossglint.decompress(mossglint.compress(head)))
        last = sequential.get(len(names) - 1)
        if last and last[-1] == "":  # after the text's last line feed, where the parallel text goes on
            last.pop()
        for n in sorted({1, 2, len(os.sched_getaffinity(0))}):
            with self.subTest(processors=n), processors(n):
                parallel = outputs(mossglint.decompress(mossglint.compress(head + tail)))
                differ = {}
                for k, name in enumerate(names):
                    seq, par = sequential.get(k, []), parallel.get(k, [])
                    if seq != par:
                        differ["%d %s" % (k, name)] = ([l[:80] for l in seq if l not in par][:2],
                                                       [l[:80] for l in par if l not in seq][:2])
                self.assertEqual(sorted(differ), [], "(sequential only, parallel only): %s" % list(differ.items())[:5])

    def test_recordings_behind_an_envelope_the_same(self):
        # Mend: on the parallel road a chunk holding an envelope is unwrapped after the whole text lost its codes, and
        # its recordings were drawn a second time: a prompt put after a carriage return behind a value printed without
        # a line end drew over the value ("dev@box:~/proj$ ls -a", the value lost) or left its tail shown ("$ env |
        # sortijklmnopqrstuv", "$ ls -a-Pw-7q2x9Lm3").
        head, tail, shown = recordings_session()
        self.assertTrue(size(head) < MIB < size(head + tail))
        sequential = outputs(mossglint.decompress(mossglint.compress(head)))
        for n in sorted({1, 2, len(os.sched_getaffinity(0))}):
            with self.subTest(processors=n), processors(n):
                parallel = outputs(mossglint.decompress(mossglint.compress(head + tail)))
                faults = {}
                for k, (name, text) in enumerate(shown):
                    seq, par = sequential.get(k, []), parallel.get(k, [])
                    planted = any(value in text for value in RECORDED_VALUES)  # the recordings made with them
                    found = [f for road in (seq, par) for f in recorded_faults(text, "\n".join(road), 1)
                             if planted and f.startswith("shown")]
                    if seq != par:
                        found.append(([l[:80] for l in seq if l not in par][:2], [l[:80] for l in par if l not in seq][:2]))
                    if found:
                        faults[name] = found
                self.assertEqual(faults, {})


if __name__ == "__main__":
    unittest.main()
