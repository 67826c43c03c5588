"""End-to-end checks of terminal-output cleaning and diff folding through the Python entry points."""

import hashlib
import json
import re
import unittest

import mossglint

ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")


def _assert_pipeline_runs():
    # A pass-through placeholder reports no slices; the real sequential road reports at least one.
    out = json.loads(mossglint.compress("hello\n"))
    if out["metadata"]["slice_count"] < 1:
        raise AssertionError("the compression pipeline reports no slices: " + json.dumps(out["metadata"]))


def _coloured_gcc_log(files=6, errors_per_file=4):
    lines = []
    for f in range(files):
        path = f"/home/build/project/src/module_{f}/component_{f}.cpp"
        lines.append(f"\x1b[01m\x1b[K{path}:\x1b[m\x1b[K In function '\x1b[01m\x1b[Kint run_{f}()\x1b[m\x1b[K':")
        for e in range(errors_per_file):
            row = 10 + e * 7
            lines.append(
                f"\x1b[01m\x1b[K{path}:{row}:5:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[K"
                f"'\x1b[01m\x1b[Kundeclared_{f}_{e}\x1b[m\x1b[K' was not declared in this scope")
            for k in range(8):
                lines.append(f"   {row + k} |     int value_{k} = undeclared_{f}_{e} + {k};")
                lines.append("      |                 \x1b[01;31m\x1b[K^~~~~~~~~~~~\x1b[m\x1b[K")
            lines.append(
                f"\x1b[01m\x1b[K{path}:{row + 1}:3:\x1b[m\x1b[K \x1b[01;36m\x1b[Knote: \x1b[m\x1b[K"
                f"suggested alternative: '\x1b[01m\x1b[Kdeclared_{e}\x1b[m\x1b[K'")
    lines.append(f"make: *** [Makefile:12: all] Error 1")
    return "\n".join(lines) + "\n"


def _three_file_diff(context=30):
    parts = []
    for f in range(3):
        name = f"src/package/module_{f}.py"
        parts.append(f"diff --git a/{name} b/{name}\nindex 1234567..89abcde 100644\n--- a/{name}\n+++ b/{name}\n")
        parts.append(f"@@ -1,{2 * context + 1} +1,{2 * context + 2} @@ class Handler{f}:\n")
        parts.extend(f"     unchanged_line_{f}_{i} = compute(value_{i}, scale={i})\n" for i in range(context))
        parts.append(f"-    old_call_{f}(argument)\n+    new_call_{f}(argument)\n+    extra_call_{f}()\n")
        parts.extend(f"     trailing_line_{f}_{i} = compute(value_{i}, scale={i})\n" for i in range(context))
    return "".join(parts)


class CleanersEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _assert_pipeline_runs()

    def test_coloured_compiler_output_keeps_every_error_line(self):
        text = _coloured_gcc_log()
        rebuilt = ANSI.sub("", mossglint.decompress(mossglint.compress(text)))
        self.assertNotIn("[BINARY_DATA", rebuilt)
        errors = [ANSI.sub("", l) for l in text.splitlines() if "error:" in l]
        self.assertEqual(len(errors), 24)
        for line in errors:
            message = line.split("error:", 1)[1].strip()
            self.assertIn(message, rebuilt)
        self.assertEqual(rebuilt.count("error:"), len(errors))

    def test_unified_diff_is_shorter_and_keeps_every_change(self):
        text = _three_file_diff()
        compressed = mossglint.compress(text)
        rebuilt = mossglint.decompress(compressed)
        self.assertLess(len(rebuilt), len(text))
        rebuilt_lines = set(rebuilt.splitlines())
        changes = [l for l in text.splitlines() if l[:1] in "+-"]
        self.assertEqual(len(changes), 15)
        for line in changes:
            self.assertIn(line, rebuilt_lines)

    def test_only_ids_named_twice_become_tokens(self):
        # `docker rm -f $(docker ps -aq --no-trunc)` echoed: forty full ids on one line, then the daemon's refusal
        # for two of them. Only those two get tokens; the others stay as written (a token for an id seen once would
        # only lengthen the result, and each cost an entry).
        ids = [hashlib.sha256(b"c%d" % i).hexdigest() for i in range(40)]
        text = " ".join(ids) + "\n" + "".join(
            f"Error response from daemon: removal of container {ids[i]} is already in progress\n" for i in (3, 17))
        result = json.loads(mossglint.compress(text))
        self.assertEqual(sorted(result["dictionary"]["paths"].values()), sorted([ids[3], ids[17]]))
        self.assertLess(result["metadata"]["compressed_size"], len(text))
        self.assertEqual(mossglint.decompress(json.dumps(result)), text)


if __name__ == "__main__":
    unittest.main()
