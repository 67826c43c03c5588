"""Wall-clock bounds in the tests catch work that grows faster than its input, not speed. Under the sanitizer
(its runtime preloaded into the interpreter) everything runs several times slower beside the other suites, so
the bounds are wider by one factor."""

import os

FACTOR = 10 if "libasan" in os.environ.get("LD_PRELOAD", "") else 1


def seconds(n):
    """The bound of `n` seconds on this build."""
    return n * FACTOR
