"""Hostile inputs at the Python boundary: crafted results that would expand without bound and nesting deeper than
the reader allows give the documented exceptions, refused before anything is built; deep nesting as compress input
round-trips through the module. Every shape of the bench's pathological family at 16 MB, and the shapes that once
cost many times a normal log in one plugin (bench/run_bench.py costly_shapes), add at most 4x their size to the peak
memory. Costs are asserted only as a loaded machine cannot move them (memory, counted work): time per MB against a
normal log, and how it grows with the input, are the bench's pathological table's to show."""

import json
import os
import subprocess
import sys
import unittest

import mossglint
import peak_memory

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import run_bench  # noqa: E402 (the family lives beside the benchmark that prints it)

EMPTY_DICT = {k: {} for k in ["paths", "packages", "macros", "files", "directories", "flags", "custom", "aliases"]}
META = [0, 0, 0, 0, 0, 0.0, 0.0, 0, 0, None, None]


def output(tokens, macros=None):
    return json.dumps({"tokens": tokens, "dictionary": {**EMPTY_DICT, "macros": macros or {}}, "metadata": META})


def nested(depth):
    return "".join("[" if i % 2 else '{"a":' for i in range(depth)) + "1" + \
        "".join("]" if i % 2 else "}" for i in reversed(range(depth)))


class HostileInputTest(unittest.TestCase):
    def test_unbounded_expansions_are_refused_quickly(self):
        cases = {
            "huge count": output([{"Repeat": {"token": {"Text": "ab"}, "count": 2**64 - 1}}]),
            "macro doubling": output([{"DictRef": "$M1"}],
                                     {f"$M{i}": f"$M{i + 1}" * 16 for i in range(1, 10)} | {"$M10": "x"}),
        }
        for name, doc in cases.items():
            with self.subTest(name):
                message = peak_memory.assert_refused_cheaply(self, lambda: mossglint.decompress(doc), RuntimeError)
                self.assertTrue(message.startswith("Decompression error: "), message)

    def test_a_line_of_many_pipeline_tags_is_rebuilt_in_one_pass(self):
        # 320,000 tags on one line (1.3 MB) beside a token: every tag was once looked for from each tag on (hours).
        line = "$M1 " + "$PL " * 320000
        back = mossglint.decompress(output([{"Text": line + "\n"}], {"$M1": "base"}))
        self.assertEqual(back, "base " + "[Pipeline] " * 320000 + "\n")

    def test_empty_text_repeated_near_two_to_the_64_is_empty(self):
        doc = output([{"Repeat": {"token": {"Text": ""}, "count": 2**64 - 1}}, {"Text": "end"}])
        self.assertEqual(mossglint.decompress(doc), "end")

    def test_nesting_beyond_the_reader_limit_is_a_deserialize_error(self):
        with self.assertRaises(ValueError) as ctx:
            mossglint.decompress(output(["NESTED"]).replace(
                '"NESTED"', '{"Repeat":{"token":' * 10000 + '{"Text":"x"}' + ',"count":2}}' * 10000))
        self.assertTrue(str(ctx.exception).startswith("Deserialize error: recursion limit exceeded"),
                        str(ctx.exception))

    def test_deeply_nested_json_compresses_and_comes_back(self):
        text = nested(10000)
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)


class DictionaryCycleTest(unittest.TestCase):
    """Entries that name each other in a ring once took 11 to 17 s and 2 GB before the size error, or quietly gave
    back 12.6 MB: such a result is malformed and refused at once, before anything is built, with the ring named."""

    RING = {"$M1": "$M2$M2$M2$M2", "$M2": "$M1$M1$M1$M1"}

    def refused(self, doc):
        return peak_memory.assert_refused_cheaply(self, lambda: mossglint.decompress(doc), ValueError)

    def test_a_ring_is_refused_wherever_its_token_stands(self):
        lines = {"plain line": [{"Text": "x $M1\n"}], "reference": [{"DictRef": "$M1"}],
                 "YAML block": [{"Text": "$YAML|\nkey: $M1\n"}], "JSON document": [{"Text": "$JSON|[\"$M1\"]\n"}],
                 "no token at all": [{"Text": "plain\n"}]}
        for name, tokens in lines.items():
            with self.subTest(name):
                self.assertEqual(self.refused(output(tokens, self.RING)),
                                 "Decompression error: E_REHYDRATION_DICT_CYCLE:$M1 -> $M2 -> $M1")

    def test_rings_of_every_length_and_kind(self):
        def doc(**maps):
            return json.dumps({"tokens": [{"Text": "a\n"}], "dictionary": {**EMPTY_DICT, **maps}, "metadata": META})
        cases = {
            "an entry naming itself": (doc(macros={"$M1": "x $M1 y"}), "$M1 -> $M1"),
            "across kinds": (doc(paths={"$P1": "$D1/x"}, directories={"$D1": "$M1/y"}, macros={"$M1": "z $P1"}),
                             "$D1 -> $M1 -> $P1 -> $D1"),
            # A chain of 100,000 entries that closes on itself: found without recursion, in linear time.
            "a long ring": (doc(macros={f"$M{i}": f"$M{i % 100000 + 1}" for i in range(1, 100001)}),
                            "$M1 -> $M2 -> $M3 -> $M4 -> $M5 -> $M6 -> $M7 -> $M8 -> ... -> $M1 (100000 entries)"),
        }
        for name, (text, ring) in cases.items():
            with self.subTest(name):
                self.assertIn(ring, self.refused(text))

    def test_shared_and_deep_entries_are_no_ring(self):
        diamond = {"$M1": "$M2 $M3", "$M2": "$M4", "$M3": "$M4", "$M4": "leaf"}
        self.assertEqual(mossglint.decompress(output([{"DictRef": "$M1"}], diamond)), "leaf leaf")
        # A chain deeper than the passes of an expansion is no ring: the token the passes reach comes back.
        chain = {f"$M{i}": f"$M{i + 1}" for i in range(1, 100000)} | {"$M100000": "end"}
        self.assertRegex(mossglint.decompress(output([{"DictRef": "$M1"}], chain)), r"^\$M\d+$")

    def test_a_token_made_where_two_entries_meet_is_refused(self):
        # "$M3" -> "$M1$M2" -> "$M" "3" reads "$M3" again: "x $M3 y" once came back as "x $M1$M2 y"; eight pairs
        # gave 1.5 MB from 505 bytes, 64 pairs took 19-31 s and 1.7 GB before the size error.
        for pairs in (1, 8, 64):
            with self.subTest(pairs=pairs):
                doc = output([{"Text": "x $M3 y"}], {"$M1": "$M", "$M2": "3", "$M3": "$M1$M2" * pairs})
                self.assertEqual(self.refused(doc),
                                 "Decompression error: E_REHYDRATION_DICT_CYCLE:$M3: $M1 runs into $M2")
        # Through the entry's own text, an empty entry, or a chain still a token when the next part starts.
        chain = {f"$M{i}": f"$M{i + 1}" for i in range(10, 24)} | {"$M24": "x"}
        cases = {"own text": {"$M2": "3", "$M3": "x$M$M2"},
                 "empty entry": {"$M1": "", "$M2": "3", "$M3": "x$M$M1$M2"},
                 "deep chain": chain | {"$M2": "3", "$M3": "$M10$M2"}}
        for name, macros in cases.items():
            with self.subTest(name):
                self.assertIn(" runs into $M2", self.refused(output([{"DictRef": "$M3"}], macros)))

    def test_parts_that_meet_without_making_an_entry_token_come_back(self):
        cases = {"lone $ and a digit": ({"$M1": "cost $", "$M2": "5 USD", "$M3": "$M1$M2"}, "cost $5 USD"),
                 "shell variable": ({"$M1": "echo $HOME", "$M2": "dir", "$M3": "$M1$M2"}, "echo $HOMEdir"),
                 "separated": ({"$M1": "$M", "$M2": "3", "$M3": "$M1 $M2"}, "$M 3")}
        for name, (macros, back) in cases.items():
            with self.subTest(name):
                self.assertEqual(mossglint.decompress(output([{"Text": "x $M3 y\n"}], macros)), f"x {back} y\n")


MIB = 1 << 20


# Runs in a child interpreter: builds one shape at 16 MB, then prints what one compress call adds to the peak RSS
# as a multiple of the input (the high-water mark is reset just before the call).
CHILD = r"""
import os, sys, mossglint
sys.path.insert(0, os.environ["BENCH"])
import run_bench
text = dict(run_bench.large_shapes() + run_bench.costly_shapes())[sys.argv[1]](16 << 20)
mossglint.compress("warm up\n")
def kib(key):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(key))
before = kib("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
mossglint.compress(text)
print((kib("VmHWM:") - before) * 1024 / len(text.encode()))
"""


@unittest.skipUnless(peak_memory.MEASURABLE, "needs a peak RSS to reset, without AddressSanitizer")
class MemoryTest(unittest.TestCase):
    """Memory must grow with the input by a small factor on every shape, never with a table per byte, a node
    per path segment, a tree of a document, a copy per chained plugin or a command per table cell (these shapes
    once took 5x to 90x their size; one table row after its heading row, 41x). The bound leaves room over what
    each shape takes on a loaded machine; 200,000 dictionary entries that each cost more than their 40 input bytes
    in the manager, the tokens and the result come closest (about 3.4x). Each shape is built in a child of its own,
    so the call is its process's first of its size."""

    def test_large_pathological_shapes_stay_within_a_small_multiple(self):
        for shape, _ in run_bench.large_shapes() + run_bench.costly_shapes():
            with self.subTest(shape):
                p = subprocess.run([sys.executable, "-c", CHILD, shape], capture_output=True, text=True,
                                   env={**os.environ, "BENCH": BENCH}, timeout=600)
                self.assertEqual(p.returncode, 0, p.stderr[-500:])
                self.assertLess(float(p.stdout.strip()), 4.0)


nested_result = run_bench.nested_result

# Each shape of a nested result: the reference token alone, the token inside text and in the fields of each kind of
# marker line that decompress rebuilds (a plugin's, the pipeline's tags and fuzzy-duplicate lines), a Diff and a
# Repeat token.
NESTED_LINES = {
    "plain": None,
    "in text": "x {} y",
    "syslog line": "$SYS|Dec 12 22:19:18|{}|sshd|4121|Accepted publickey",
    "java frame": "$JST|{}|Service.run|(Service.java:42)",
    "JSON document": '$JSON|{{"a":"{}"}}',
    "YAML block": "$YAML|\nkey: {}",
    "Xcode compile": "$XC|C|CompileC|{}||x.m",
    "web access line": "$W|A|{}|10/Oct/2000:13:55:36 -0700|GET|/a|200|2326|-|ua",
    "Node frame": "$ND|FL|4|fn|{}|1|2",
    "Python frame": "$PY|FL|42|fn|{}",
    "code blanks": "$S|4{}",
    "package line": "PKG: {} | FAIL",
    "path field": "A $P1",
    "pipeline tag": "$PL {}",
    "expanding tag": "$FL {}",
    "fuzzy duplicate": "// [FUZZY_DUP] base={}, patch=0:a->b",
    "Diff token": "DIFF",
    "Repeat token": "REPEAT",
}
# Shapes whose patch leaves one word of the token's text.
PATCHED = {"fuzzy duplicate", "Diff token"}

# Runs in a child interpreter: one decompress call of the nested result of a shape, and what it adds to the peak RSS
# as a multiple of the token's text.
REBUILD_CHILD = r"""
import json, sys, mossglint
sys.path.insert(0, sys.argv[2])
from test_pathological import nested_result, NESTED_LINES
unit = "a" * int(sys.argv[1])
mossglint.decompress(nested_result(None, "ab", 10))
def kib(key):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(key))
doc = nested_result(NESTED_LINES[sys.argv[3]], unit)
before = kib("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
text = mossglint.decompress(doc)
# Against the token's text: a patched line gives back one word of it.
print(json.dumps({"peak": (kib("VmHWM:") - before) * 1024 / (1000 * 1000 * (len(unit) + 1)), "size": len(text),
                  "resolved": "$" not in text.replace("$FL", "")}))
"""


class NestedRebuildTest(unittest.TestCase):
    """Entries nested three deep (a thousand references to a thousand references to a line) once rebuilt pass by
    pass with a copy of the text per level, and a marker line's fields once cost up to four copies more than a plain
    line (a JSON document, an Xcode, web log or Node line, a tag, a fuzzy-duplicate line whose patch leaves two
    bytes). Now every shape adds at most 2.5 times the token's text to the peak memory. (How fast each rebuilds
    beside the same text written out in the result: the bench's "decompress nested" and "written out" rows.)"""

    def run_child(self, *args):
        p = subprocess.run([sys.executable, "-c", REBUILD_CHILD, "40", os.path.dirname(os.path.abspath(__file__)), *args],
                           capture_output=True, text=True, env=os.environ, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr[-500:])
        return json.loads(p.stdout)

    @unittest.skipUnless(peak_memory.MEASURABLE, "needs a peak RSS to reset, without AddressSanitizer")
    def test_nested_entries_rebuild_within_a_small_multiple_of_their_text(self):
        # 40 MB of text from each shape.
        for shape in NESTED_LINES:
            with self.subTest(shape):
                r = self.run_child(shape)
                self.assertTrue(r["resolved"])
                if shape in PATCHED:
                    self.assertEqual(r["size"], 2)
                else:
                    self.assertGreater(r["size"], 40 * 1000 * 1000)
                self.assertLess(r["peak"], 2.5)

    def test_nested_entries_past_the_limit_are_refused_at_once(self):
        cases = {shape: nested_result(line, "a" * 2000) for shape, line in NESTED_LINES.items()}
        # Passes that grow past the limit and shrink to nothing again.
        cases["growing then empty"] = output([{"DictRef": "$M1"}], {f"$M{i}": f"$M{i + 1}" * 16 for i in range(1, 10)} |
                                             {"$M10": ""})
        for name, doc in cases.items():
            with self.subTest(name):
                message = peak_memory.assert_refused_cheaply(self, lambda: mossglint.decompress(doc), RuntimeError)
                self.assertTrue(message.startswith("Decompression error: E_REHYDRATION_"), message)


if __name__ == "__main__":
    unittest.main()
