"""Large inputs (1 MiB and more) through the parallel road: repeated lines become "$M" references, chunks
join in input order, the output decompresses to the input, and all of it works in forked children."""

import json
import multiprocessing
import os
import unittest

import mossglint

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
