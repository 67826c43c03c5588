"""What the tests that aim the parallel road's chunk cuts share: a log that no plugin reads as another output, to pad a
text to where a cut should fall, and the calling thread held to a number of processors, which fixes the cuts."""

import contextlib
import os

MIB = 1 << 20


def printed_log(size, seed):
    """Log lines of `size` bytes or more, none repeating another (a repeat goes out as a reference)."""
    rows, n, i = [], 0, 0
    while n < size:
        row = "2026-12-15 10:%02d:%02d INFO worker-%d processed batch %d of %d in %d ms\n" % (
            i // 60 % 60, i % 60, i % 7, i, seed, (i * 7919 + seed) % 997)
        rows.append(row)
        n += len(row)
        i += 1
    return "".join(rows)


@contextlib.contextmanager
def processors(n):
    """The calling thread (and so the road's chunk count) limited to `n` processors."""
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, cpus[:n])
    try:
        yield
    finally:
        os.sched_setaffinity(0, cpus)


def cut_at(text, fraction):
    """`text` behind a printed log long enough that the parallel road's first chunk cut is aimed at `fraction` of it,
    then another printed log, past 1 MiB in all (the road moves a cut to an output's start where one is near). On 2
    processors such an input is cut into 8 chunks of 128 KiB or more."""
    total = MIB + 4096
    target = max(total // 8, 131072)
    head = "$ ./neighbour-log\n"
    before = head + printed_log(max(0, target - int(len(text) * fraction) - len(head)), int(fraction * 10))
    after = "$ ./neighbour-log2\n"
    after += printed_log(total - len(before) - len(text) - len(after), 7)
    return before + text + after
