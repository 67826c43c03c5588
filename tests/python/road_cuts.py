"""What the tests that aim the parallel road's chunk cuts share: a log that no plugin reads as another output, to pad a
text to where a cut should fall, and the calling thread held to a number of processors, which fixes the cuts."""

import contextlib
import os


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
