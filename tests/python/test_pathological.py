"""Hostile inputs at the Python boundary: crafted results that would expand without bound and nesting
deeper than the reader allows give the documented exceptions quickly; deep nesting as compress input
round-trips through the module. The timing bounds of compress live in tests/cpp/pathological_test.cpp."""

import json
import os
import subprocess
import sys
import time
import unittest

import mossglint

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
                start = time.monotonic()
                with self.assertRaises(RuntimeError) as ctx:
                    mossglint.decompress(doc)
                self.assertTrue(str(ctx.exception).startswith("Decompression error: "), str(ctx.exception))
                self.assertLess(time.monotonic() - start, 2.0)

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


MIB = 1 << 20

# Runs in a child interpreter: builds one shape, then prints what one compress call adds to the peak RSS as a
# multiple of the input (the high-water mark is reset just before the call).
CHILD = r"""
import sys, mossglint
MIB = 1 << 20
shapes = {
    "line feeds": lambda: "\n" * (16 * MIB),
    "one-character lines": lambda: "x\n" * (8 * MIB),
    "repeated 20-byte lines": lambda: "0123456789abcdefghi\n" * (16 * MIB // 20),
    "one path of four million segments": lambda: "/" + "seg/" * (4 * MIB),
    "one compile-command line": lambda: "gcc -c x.c " + "-Iinc -c -o " * (16 * MIB // 12) + "-o out.o\n",
    "each 20-byte line twice": lambda: "".join(f"{i:019d}\n{i:019d}\n" for i in range(16 * MIB // 40)),
}
text = shapes[sys.argv[1]]()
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


@unittest.skipUnless(os.path.exists("/proc/self/clear_refs"), "needs Linux peak-RSS reset")
@unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                 "under AddressSanitizer shadow memory and the free quarantine make RSS no measure of the module")
class MemoryTest(unittest.TestCase):
    """Memory must grow with the input by a small factor on every shape, never with a table per byte or a
    node per path segment (these shapes once took 20x to 90x their size). The bound leaves room over what each
    shape takes on a loaded machine; the last shape, 200,000 dictionary entries that each cost more than their 40
    input bytes in the manager, the tokens and the result, comes closest (about 3.4x)."""

    def test_large_pathological_shapes_stay_within_a_small_multiple(self):
        for shape in ["line feeds", "one-character lines", "repeated 20-byte lines",
                      "one path of four million segments", "one compile-command line", "each 20-byte line twice"]:
            with self.subTest(shape):
                p = subprocess.run([sys.executable, "-c", CHILD, shape], capture_output=True, text=True,
                                   env=os.environ, timeout=600)
                self.assertEqual(p.returncode, 0, p.stderr[-500:])
                self.assertLess(float(p.stdout.strip()), 4.0)


if __name__ == "__main__":
    unittest.main()
