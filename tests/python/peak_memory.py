"""What a call adds to the process's peak memory (the high-water mark is reset just before it, on Linux): a cost a
loaded machine cannot move, as it moves time. A refusal that builds nothing adds little; a result built before it is
refused, or a copy of the text per byte or per line, adds many times the input. Not measured without a peak to reset,
nor under AddressSanitizer (its shadow memory and free quarantine make RSS no measure of the module): there `added`
stays None and the checks on it are left out."""

import contextlib
import os

MIB = 1 << 20

MEASURABLE = os.path.exists("/proc/self/clear_refs") and "libasan" not in os.environ.get("LD_PRELOAD", "")

# What a call on a small input, or one refused, may add: it may read in code and build tables it had not used yet,
# read a result's dictionary and size what it would build. One that builds what it should not (a result past the
# 1 GiB limit before it is refused, a reader's state that grows without end) adds hundreds of MB.
SMALL_CALL_BYTES = 64 * MIB


def status_kib(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key))


class Peak:
    added = None  # bytes the block added to the peak RSS


@contextlib.contextmanager
def measured():
    """The bytes the block adds to the peak RSS, in the Peak it gives (its `added` set on leaving)."""
    peak = Peak()
    if not MEASURABLE:
        yield peak
        return
    before = status_kib("VmRSS:")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    try:
        yield peak
    finally:
        peak.added = (status_kib("VmHWM:") - before) * 1024


def assert_small(test, peak, what):
    if peak.added is not None:
        test.assertLess(peak.added, SMALL_CALL_BYTES, f"{what} added {peak.added / MIB:.0f} MiB")


def assert_cheap(test, call, what=""):
    """`call` adds at most SMALL_CALL_BYTES to the peak memory; what it returned."""
    with measured() as peak:
        result = call()
    assert_small(test, peak, what or "the call")
    return result


def assert_refused_cheaply(test, call, exception):
    """`call` raises `exception` having added at most SMALL_CALL_BYTES to the peak memory; the exception's text."""
    with measured() as peak:
        with test.assertRaises(exception) as ctx:
            call()
    assert_small(test, peak, "refused after it")
    return str(ctx.exception)
