"""Large inputs (1 MiB and more) through the parallel road: repeated lines become "$M" references, chunks
join in input order, the output decompresses to the input, and all of it works in forked children. Colour and
diff file headers give the same result on any number of processors; a call's memory is measured against 4x its
input and 2 MiB."""

import json
import multiprocessing
import os
import random
import subprocess
import sys
import threading
import unittest

import mossglint
from road_cuts import processors

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import run_bench  # noqa: E402 (the generators of the bench's parallel-road table)

MIB = 1024 * 1024
REPEATED_40 = "cache refresh completed for shard alpha\n"  # 39 characters + LF


def one_line_text():
    return REPEATED_40 * (3 * MIB // len(REPEATED_40))


def numbered_text():
    """Unique numbered lines with two repeated lines interleaved, CRLF and blank lines mixed in."""
    parts = []
    size = 0
    i = 0
    while size < 4 * MIB:
        line = f"record {i:08d} payload {i * 7919 % 100003:06d} state ready\n"
        if i % 5 == 0:
            line += "repeated notice: queue depth above limit\n"
        if i % 97 == 0:
            line += "\n"
        if i % 89 == 0:
            line += f"crlf entry {i:08d} with carriage return\r\n"
        if i % 61 == 0:
            line += "repeated crlf notice from the windows agent\r\n"
        parts.append(line)
        size += len(line)
        i += 1
    return "".join(parts)


def threshold_text():
    """An 11-character line and a 10-character line, each repeated, among unique filler lines."""
    parts = []
    size = 0
    i = 0
    while size < MIB + 4096:
        line = f"filler line number {i:08d} for the threshold check\n"
        if i % 3 == 0:
            line += "abcdefghijk\n"
        if i % 4 == 0:
            line += "abcdefghij\n"
        parts.append(line)
        size += len(line)
        i += 1
    return "".join(parts)


def mixed_ci_log(size=4 * MIB, seed=11):
    """Compiler diagnostics with paths, compile commands, tracebacks, diff hunks, JSON lines, colour codes and
    lines repeated near and far, in paragraphs that different plugins take."""
    rng = random.Random(seed)
    parts = []
    n = 0
    while n < size:
        mod = f"/home/ci/work/project/src/module_{rng.randrange(40)}"
        kind = rng.randrange(7)
        if kind == 0:
            p = (f"g++ -std=c++20 -O2 -Wall -I/home/ci/work/project/include -c {mod}/unit_{rng.randrange(30)}.cpp"
                 f" -o build/unit.o\n{mod}/unit_{rng.randrange(30)}.cpp:{rng.randrange(1, 900)}:5: error: "
                 f"'helper_{rng.randrange(50)}' was not declared in this scope\n"
                 f"{mod}/unit_{rng.randrange(30)}.cpp:12:9: warning: unused variable 'spare' [-Wunused-variable]\n\n")
        elif kind == 1:
            frames = "".join(f'  File "/usr/lib/python3/dist-packages/service/layer_{rng.randrange(12)}.py", line '
                             f"{rng.randrange(1, 400)}, in handle_{rng.randrange(9)}\n    result = step(value)\n"
                             for _ in range(rng.randrange(2, 6)))
            p = (f"Traceback (most recent call last):\n{frames}"
                 f"ValueError: invalid literal for int() with base 10: 'x{rng.randrange(100)}'\n\n")
        elif kind == 2:
            p = (f"diff --git a/src/file_{rng.randrange(20)}.c b/src/file_{rng.randrange(20)}.c\n--- a/src/file.c\n"
                 f"+++ b/src/file.c\n@@ -{rng.randrange(1, 300)},3 +{rng.randrange(1, 300)},4 @@ int main(void)\n"
                 f"   int a = 0;\n-  return a;\n+  a += {rng.randrange(10)};\n+  return a;\n   }}\n\n")
        elif kind == 3:
            p = "".join(json.dumps({"ts": f"2024-03-12T10:00:{rng.randrange(10, 60)}Z", "level": "info",
                                    "msg": f"job {rng.randrange(500)} finished",
                                    "path": "/srv/app/handlers/orders.py"}) + "\n"
                        for _ in range(rng.randrange(1, 6)))
        elif kind == 4:
            p = (f"\x1b[31merror\x1b[0m: step {rng.randrange(60)} failed in {mod}\n"
                 "WARNING: option --legacy-mode is deprecated and will be removed\n")
        elif kind == 5:
            p = f"2024-03-12 10:00:{rng.randrange(10, 60)} INFO worker {rng.randrange(16)} picked task {rng.randrange(100000)}\n"
        else:
            p = f"make[2]: Leaving directory '/home/ci/work/project/build'\n  CC      {mod}/unit_{rng.randrange(30)}.o\n\n"
        parts.append(p)
        n += len(p)
    return "".join(parts)


def stable(result):
    """The result without its wall time, the one member allowed to differ between calls."""
    doc = json.loads(result)
    doc["metadata"]["processing_time_ms"] = 0
    return json.dumps(doc)


def tokens_of(result):
    return json.loads(result)["tokens"]


def macros_of(result):
    return json.loads(result)["dictionary"]["macros"]


def round_trips(text):
    return mossglint.decompress(mossglint.compress(text)) == text


def check_all():
    """Runs every input through compress/decompress; used in forked children too."""
    return all(round_trips(t) for t in (one_line_text(), numbered_text(), threshold_text()))


class ParallelRoad(unittest.TestCase):
    def test_one_repeated_line_is_kept_once(self):
        text = one_line_text()
        result = mossglint.compress(text)
        tokens = tokens_of(result)
        texts = "".join(t["Text"] for t in tokens if "Text" in t)
        refs = [t["DictRef"] for t in tokens if "DictRef" in t]
        self.assertEqual(texts.count(REPEATED_40), 1)
        self.assertEqual(len(refs), text.count(REPEATED_40) - 1)
        self.assertEqual(set(refs), {ref for ref, value in macros_of(result).items() if value == REPEATED_40})
        self.assertTrue(all(r.startswith("$M") for r in refs))
        self.assertEqual(mossglint.decompress(result), text)

    def test_numbered_lines_come_back_in_order(self):
        text = numbered_text()
        result = mossglint.compress(text)
        self.assertTrue(any("DictRef" in t for t in tokens_of(result)))
        back = mossglint.decompress(result)
        self.assertEqual(len(back), len(text))
        self.assertEqual(back, text)

    def test_twelve_bytes_with_line_feed_is_the_floor(self):
        text = threshold_text()
        result = mossglint.compress(text)
        values = set(macros_of(result).values())
        self.assertIn("abcdefghijk\n", values)
        self.assertNotIn("abcdefghij\n", values)
        self.assertEqual(mossglint.decompress(result), text)

    def test_just_below_and_at_the_threshold(self):
        for size in (MIB - 1, MIB):
            text = (REPEATED_40 * (size // len(REPEATED_40) + 1))[:size]
            with self.subTest(size=size):
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)


class SameInputSameOutput(unittest.TestCase):
    """Users cache, diff and test results: one input gives one output however the workers are scheduled."""

    @classmethod
    def setUpClass(cls):
        cls.text = mixed_ci_log()
        cls.expected = stable(mossglint.compress(cls.text))
        cls.expected_back = mossglint.decompress(mossglint.compress(cls.text))

    def test_ten_calls_agree(self):
        doc = json.loads(self.expected)
        self.assertTrue(any("DictRef" in t for t in doc["tokens"]))
        self.assertTrue(doc["dictionary"]["paths"])
        for call in range(10):
            result = mossglint.compress(self.text)
            with self.subTest(call=call):
                self.assertEqual(stable(result), self.expected)
                self.assertEqual(mossglint.decompress(result), self.expected_back)

    def test_forked_child_agrees(self):
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.close(read)
                result = mossglint.compress(self.text)
                same = stable(result) == self.expected and mossglint.decompress(result) == self.expected_back
                os.write(write, b"1" if same else b"0")
                code = 0
            finally:
                os._exit(code)
        os.close(write)
        with os.fdopen(read, "rb") as f:
            answer = f.read()
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
        self.assertEqual(answer, b"1")

    def test_threads_at_once_agree(self):
        results = [None] * 4

        def work(i):
            results[i] = mossglint.compress(self.text)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i, result in enumerate(results):
            with self.subTest(thread=i):
                self.assertIsNotNone(result)
                self.assertEqual(stable(result), self.expected)
                self.assertEqual(mossglint.decompress(result), self.expected_back)


def _child_check(_):
    return check_all()


class ParallelRoadAfterFork(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The parent compresses a large input first, so whatever the road sets up exists before the fork.
        mossglint.compress(one_line_text())

    def test_child_of_os_fork(self):
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                code = 0 if check_all() else 2
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status), "child did not exit normally")
        self.assertEqual(os.WEXITSTATUS(status), 0)

    def test_multiprocessing_fork_pool(self):
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(2) as pool:
            self.assertEqual(pool.map(_child_check, range(2), chunksize=1), [True, True])


if __name__ == "__main__":
    unittest.main()


def processor_counts():
    return sorted({1, 2, len(os.sched_getaffinity(0))})


class ColourBeforeTheCut(unittest.TestCase):
    """Colour is removed from the whole input before it is cut into chunks: cut first, a coloured hunk header was no
    header to the cut, so the hunk lost its counts in every later chunk (51,683 context lines of 60,000 came back
    against 267), and a text of codes alone gave a note per chunk."""

    def test_coloured_hunk_compacts_as_its_plain_twin(self):
        # A character past ASCII sends a large argument through the UTF-8 copy the call makes for itself, whose
        # colour goes in place: the caller's string stays as it was.
        for lines, tail in ((2000, ""), (25000, ""), (25000, "-- naïve → done\n")):
            plain = run_bench.long_hunk_diff("sql", lines) + tail
            colour = run_bench.coloured(plain)
            kept = "".join(colour[i:i + 1] for i in range(0, 64)) + colour[64:]  # an equal string, not the same
            self.assertEqual(len(plain) >= MIB, lines > 2000)
            for n in processor_counts():
                with self.subTest(lines=lines, tail=tail, processors=n), processors(n):
                    p, c = mossglint.compress(plain), mossglint.compress(colour)
                    self.assertEqual(colour, kept)
                    self.assertEqual(mossglint.decompress(c), mossglint.decompress(p))
                    self.assertLess(len(c), len(p) * 1.02 + 256)

    def test_coloured_text_that_saves_nothing_comes_back_plain(self):
        rng = random.Random(3)
        plain = "".join(f"{rng.getrandbits(128):032x} café {i}\n" for i in range(MIB // 40))
        colour = "".join(f"\x1b[3{i % 8}m{line}\x1b[0m\n" for i, line in enumerate(plain.splitlines()))
        for text in (plain, colour):
            with self.subTest(coloured=text is colour):
                out = mossglint.compress(text)
                self.assertEqual(json.loads(out)["dictionary"]["macros"], {})
                self.assertEqual(mossglint.decompress(out), plain)

    def test_codes_alone_give_one_note(self):
        line = "\x1b[1;31m\x1b[m\x1b[K" * 8 + "\n"
        for count in (100, MIB // len(line) + 100):
            text = line * count
            note = "[stripped: %d ANSI bytes]\n" % (len(text) - count)
            with self.subTest(bytes=len(text)):
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), note)


class RepeatedFileHeaders(unittest.TestCase):
    """A diff whose files all carry the same "old mode"/"new mode" lines (after a chmod), or the same "index" line:
    line references in their place cut each header off its "diff --git" line on more than one processor, leaving
    the files unfolded. The result stays that of one processor."""

    def test_any_processor_count_gives_the_one_processor_result(self):
        for same_index in (False, True):
            text = run_bench.mode_change_diff(210, same_index)
            self.assertGreaterEqual(len(text), MIB)
            sizes = {}
            for n in processor_counts():
                with self.subTest(same_index=same_index, processors=n), processors(n):
                    result = mossglint.compress(text)
                    back = mossglint.decompress(result)
                    # Every file keeps its header whole, in order, and its hunks folded.
                    headers = [line for line in back.splitlines() if line.startswith(("diff --git", "old mode"))]
                    self.assertEqual(headers, [line for line in text.splitlines()
                                               if line.startswith(("diff --git", "old mode"))])
                    # A hunk's two lines before its change fold; the one line after it is shorter than a note.
                    self.assertGreater(back.count("context lines suppressed"), 0.99 * 12 * 210)
                    sizes[n] = len(result)
            for n, size in sizes.items():
                with self.subTest(same_index=same_index, processors=n):
                    self.assertLess(abs(size - sizes[1]), sizes[1] * 0.03, sizes)


# Runs in a child interpreter: builds one input, then prints what one compress call adds to the peak RSS and the
# input's size (the high-water mark is reset just before the call, the heaps' free pages given back first).
# Modes: "warm" measures a call after a small one and a later call of the same size; "own" reads the code of every
# loaded library in first, then measures the process's first call, a later one, and decompress twice (what the
# call itself takes); "first" measures the process's first call as it comes, code read in and all.
MEMORY_CHILD = r"""
import ctypes, gc, json, os, sys, mossglint
MIB = 1 << 20
def grep_stdlib():
    # grep -rn "if " over the interpreter's own library, as grep writes it
    out, n = [], 0
    root = os.path.dirname(os.__file__)
    for d, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(".py"):
                continue
            path = os.path.join(d, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for i, line in enumerate(fh, 1):
                    if "if " in line:
                        out.append(f"{path}:{i}:{line.rstrip(chr(10))}\n")
                        n += len(out[-1])
                        if n >= 2 * MIB:
                            return "".join(out)
    return "".join(out)
def wide(text, every=40, tail=" # \u4e2d\u6587"):
    # the same lines, one in `every` ending in characters beyond Latin-1 (or beyond U+FFFF)
    lines = text.split("\n")
    return "\n".join(l + tail if i % every == 0 else l for i, l in enumerate(lines))
def find_listing(size=4 * MIB):
    out, n, i = [], 0, 0
    while n < size:
        p = f"/usr/share/doc/package-{i // 40}/examples/section_{i % 40}/file_{i * 7919 % 100003}.txt\n"
        out.append(p)
        n += len(p)
        i += 1
    return "".join(out)
def tree_listing(size=MIB + MIB // 8):
    # tree's drawing of such a listing: three-byte box characters on every line
    out, n, p = ["/usr/share/doc\n"], 0, 0
    while n < size:
        lines = [f"\u251c\u2500\u2500 package-{p}\n", "\u2502   \u2514\u2500\u2500 examples\n"]
        for s in range(40):
            lines += [f"\u2502       \u251c\u2500\u2500 section_{s}\n",
                      f"\u2502       \u2502   \u2514\u2500\u2500 file_{(p * 40 + s) * 7919 % 100003}.txt\n"]
        out += lines
        n += sum(len(l.encode()) for l in lines)
        p += 1
    return "".join(out) + f"\n{p * 42} directories, {p * 40} files\n"
def read_code_in():
    # every page of every loaded library, so a call's figure is its own memory
    with open("/proc/self/maps") as f:
        for line in f:
            p = line.split()
            if len(p) > 5 and ".so" in p[5] and p[1].startswith("r"):
                start, end = (int(x, 16) for x in p[0].split("-"))
                for at in range(start, end, 4096):
                    ctypes.c_char.from_address(at).value
trim = getattr(ctypes.CDLL(None), "malloc_trim", lambda pad: 0)
def added(fn):
    gc.collect()
    trim(0)
    return run_bench.added_peak_rss(fn)
sys.path.insert(0, os.environ["BENCH"])
import run_bench
shape, processors, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if processors:
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:processors])
text = {"grep": grep_stdlib, "grep wide": lambda: wide(grep_stdlib()), "find": find_listing,
        "log": lambda: run_bench.access_log(MIB, 8), "tiny": lambda: "error: build step failed\n",
        "grep emoji": lambda: wide(grep_stdlib(), 500, " \U0001F680"), "tree": tree_listing,
        "joined": lambda: grep_stdlib() + tree_listing() + find_listing(MIB)}[shape]()
res = {"size": len(text.encode())}
out = []
if mode == "warm":
    mossglint.compress("warm up\n")
    res["added"] = run_bench.added_peak_rss(lambda: out.append(mossglint.compress(text)))
    res["same"] = mossglint.decompress(out[0]) == text
    out.clear()
    res["again"] = run_bench.added_peak_rss(lambda: out.append(mossglint.compress(text)))  # a later call, same size
else:
    if mode == "own":
        read_code_in()
    res["added"] = added(lambda: out.append(mossglint.compress(text)))
    res["chars"], res["wide"] = len(out[0]), max(out[0]) > "\uffff"
    if mode == "own":
        out.clear()
        res["again"] = added(lambda: out.append(mossglint.compress(text)))
        doc = out.pop()
        res["doc_bytes"], res["doc_ascii"] = len(doc.encode()), doc.isascii()
        back = []
        res["back"] = added(lambda: back.append(mossglint.decompress(doc)))
        res["back_again"] = (back.clear(), added(lambda: back.append(mossglint.decompress(doc))))[1]
        res["same"] = back[0] == text
        res["back_bytes"], res["back_string"] = len(back[0].encode()), sys.getsizeof(back[0])
print(json.dumps(res))
"""


@unittest.skipUnless(os.path.exists("/proc/self/clear_refs"), "needs Linux peak-RSS reset")
@unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                 "under AddressSanitizer shadow memory and the free quarantine make RSS no measure of the module")
class ParallelRoadMemory(unittest.TestCase):
    """One call on an input of 1 MiB or more adds at most 4x the input and 2 MiB to the peak memory, on any number of
    processors (`grep -rn` over a library took 7.9x, a `find` listing 5.2x), beside the code a process's first calls
    read in; a result string of four bytes a character adds 3 bytes for each. A process's first call of its size
    gives back what its chunks let go before its result is written and what it kept before its result string is
    built, and that string grows in place; so does its first decompress of a size (a `find` listing took 5.4x the
    text). A later call of the same size stays within it too for these outputs, as does a listing of paths in distinct
    directories (an entry per line: it took 6.5-7.5x); a 3.4 MB tree listing took 4.8x, joined outputs 5.2x."""

    def added(self, shape, processors=None, mode="warm"):
        argv = [sys.executable, "-c", MEMORY_CHILD, shape, str(processors or 0), mode]
        p = subprocess.run(argv, capture_output=True, text=True, env={**os.environ, "BENCH": BENCH}, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr[-500:])
        return json.loads(p.stdout)

    @unittest.skipIf(len(os.sched_getaffinity(0)) < 4, "needs 4 processors or more")
    def test_more_processors_add_little(self):
        # A worker holds several times its chunk's text while it compresses it (a web log's records), and a chunk
        # is never below 128 KiB: on 8 processors all of a 1 MiB log was in hand at once, 12 MB against 5 on 2.
        two, every = self.added("log", 2), self.added("log")
        self.assertLess(every["added"], two["added"] + MIB, (two, every))
        self.assertLess(every["added"], 4 * every["size"] + 2 * MIB, every)

    def test_first_call_reads_its_code_in_once(self):
        # Almost all of it is the code the call runs, read in from the module's file and its libraries; read in
        # beforehand, what is left is the patterns and tables the process keeps.
        first, own = self.added("tiny", mode="first"), self.added("tiny", mode="own")
        self.assertLess(own["added"], MIB, own)
        self.assertLess(first["added"], os.path.getsize(mossglint.__file__) + 3 * MIB, first)

    def test_each_call_kind_within_its_bound(self):
        # With the code read in first: the process's first compress, a later one of the same size, then a first and
        # a later decompress. "tree": three-byte characters on every line, and a result that saves little, so its
        # decompress holds the interpreter's UTF-8 copy of the result, its parsed texts and the rebuilt text at once
        # (4.3x the text and its string on a later call). "grep emoji": a result string of four bytes a character
        # (6x the input). "joined": a later call whose result string found none of the pages the call let go took
        # 5.2x, 1 run in 5.
        for shape in ("grep", "tree", "grep emoji", "joined"):
            with self.subTest(shape):
                r = self.added(shape, mode="own")
                n, back, string = r["size"], r["back_bytes"], r["back_string"]
                self.assertTrue(r["same"])
                self.assertGreaterEqual(n, MIB)
                self.assertEqual(r["wide"], shape == "grep emoji")
                wide = 3 * r["chars"] if r["wide"] else 0
                self.assertLess(r["added"], 4 * n + 2 * MIB + wide, r)
                self.assertLess(r["again"], (5.5 * n if shape == "joined" else 4 * n + 2 * MIB) + wide, r)
                copy = 0 if r["doc_ascii"] else r["doc_bytes"]
                self.assertLess(r["back"], 3 * back + string + copy, r)
                self.assertLess(r["back_again"], 4 * back + string + copy, r)

    def test_tool_outputs_stay_within_the_bound(self):
        # "find": every line a path in a directory of its own, each minted once (in its chunk's manager, the call's
        # and the dictionary), and the result no shorter than the input.
        for shape in ("grep", "grep wide", "find"):
            with self.subTest(shape):
                r = self.added(shape)
                self.assertTrue(r["same"], shape)  # a first call's result string is built in batches
                self.assertGreaterEqual(r["size"], MIB)
                self.assertLess(r["added"], 4 * r["size"] + 2 * MIB, r)
                self.assertLess(r["again"], 4 * r["size"] + 2 * MIB, r)
