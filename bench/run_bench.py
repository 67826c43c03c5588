#!/usr/bin/env python3
"""Throughput table for mossglint.compress/decompress on inputs made at run time.

    python3 bench/run_bench.py            # builds (scripts/build.sh), then prints the tables
    python3 bench/run_bench.py --quick    # smaller generated inputs, no 32 MB file
    python3 bench/run_bench.py --only access_log,json,pathological

Inputs: the project's own `git log -p` up to a fixed commit and `git diff` of the ten commits before it (pinned,
so figures compare across commits), `git status`; a failing g++ compile; a CMake + make build log; generated web
access log, syslog, JSON, NDJSON, a mixed 10 MB file of all but `git status` (also with the colour codes the tools
write, compared after the table; its speed is printed beside gzip -6's) and a 32 MB file (the parallel road). Every
input runs in a fresh interpreter, so its peak RSS is its own. gzip -6 (zlib level 6, gzip framing) runs on the same
bytes in the same process as the yardstick.

A pinned table (`--only pinned`) runs in one interpreter pinned to one processor: compress against gzip -6 on the
same bytes for the mixed 10 MB input and the project's `git log -p`, the per-call median of every real output of
5-50 KB under tests/fixtures against gzip's, and compress("") in microseconds, with the load before and after.

A second table runs the parallel road's family (`--only parallel`): a coloured diff hunk beside its plain twin,
diffs whose file headers repeat, `grep -rn` and `find` outputs, with time per MB against a normal log's and what a
call adds to the peak memory against 4x the input and 2 MiB. A third runs the pathological family and prints each
one's time per MB, and its processor time per MB (its work) as a multiple of a normal access log's on the same road
(sequential below 1 MiB, parallel from 1 MiB, and from 12 MiB, where a call maps its buffers afresh), of its median
and of its first call, and for each 16 MB shape its work per MB over its 2 MB twin's (a pass that grows faster than
its input climbs with the size; mapping the buffers afresh alone may cost some 3x per MB on one long line where page
faults are slow). The tests assert what a loaded machine cannot move (memory, counted work); these times are for a
person to read. Nothing is written outside a temporary directory.
"""
from __future__ import annotations

import argparse
import json
import os
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1 << 20
SMALL = 64 * 1024  # below this, per-call microseconds are reported (median of many calls)


# ---------------------------------------------------------------- child: measures one input ----------

def gzip6(data: bytes) -> bytes:
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def timed_runs(fn, budget_s: float, max_runs: int, cpu: list[float] | None = None) -> list[float]:
    """Runs fn at least once and then until the budget is spent or max_runs is reached; `cpu` takes each run's
    processor time (every thread of the process)."""
    times = []
    start = time.perf_counter()
    while True:
        # The processor-time clock is a system call: read outside the timed span, where it would weigh on small calls.
        c = time.process_time() if cpu is not None else 0.0
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
        if cpu is not None:
            cpu.append(time.process_time() - c)
        if len(times) >= max_runs or time.perf_counter() - start >= budget_s:
            return times


def parallel_speedup(compress, text: str, budget_s: float, workers: int = 8) -> dict:
    """Parallel road: compress time with one processor over that with `workers` (the road starts one worker
    per processor it may run on), and the one-minute load average, which skews it. Empty when the machine
    has fewer processors."""
    if not hasattr(os, "sched_setaffinity"):
        return {}
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < workers:
        return {}

    def pinned(k: int) -> float:
        os.sched_setaffinity(0, cpus[:k])
        try:
            compress(text)
            return statistics.median(timed_runs(lambda: compress(text), budget_s, 3))
        finally:
            os.sched_setaffinity(0, cpus)

    one = pinned(1)
    many = pinned(workers)
    return {"speedup": one / many, "speedup_workers": workers, "load1": os.getloadavg()[0]}


def peak_rss_mb() -> float:
    # VmHWM belongs to this process image; ru_maxrss would carry the parent's peak across fork and exec.
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def status_kib(key: str) -> int | None:
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def added_peak_rss(fn) -> float | None:
    """Bytes the call adds to the process's peak RSS: the high-water mark is reset just before it."""
    before = status_kib("VmRSS:")
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return None
    fn()
    after = status_kib("VmHWM:")
    return None if before is None or after is None else max(after - before, 0) * 1024.0


def pinned_child(path: str) -> None:
    """One processor for the whole run: what a call costs a user whose command runs beside it, against gzip -6."""
    import mossglint  # noqa: PLC0415 (imported in the child only)

    with open(path) as f:
        inputs = json.load(f)
    cpu = sorted(os.sched_getaffinity(0))[-1]
    os.sched_setaffinity(0, [cpu])
    res: dict = {"cpu": cpu, "load_before": os.getloadavg()[0], "large": {}}

    def read(p: str) -> str:
        with open(p, encoding="utf-8", errors="surrogateescape") as f:
            return f.read()

    mossglint.compress("warm up\n")
    for name, p in inputs["large"].items():
        text = read(p)
        raw = text.encode("utf-8", "surrogateescape")
        mossglint.compress(text)
        c = statistics.median(timed_runs(lambda: mossglint.compress(text), 3.0, 5))
        g = statistics.median(timed_runs(lambda: gzip6(raw), 3.0, 5))
        res["large"][name] = {"bytes": len(raw), "compress_s": c, "gzip_s": g}
    calls, gz_calls, total = [], [], 0
    for p in inputs["small"]:
        text = read(p)
        raw = text.encode("utf-8", "surrogateescape")
        mossglint.compress(text)
        calls.append(statistics.median(timed_runs(lambda: mossglint.compress(text), 0.2, 200)))
        gz_calls.append(statistics.median(timed_runs(lambda: gzip6(raw), 0.1, 200)))
        total += len(raw)
    if calls:
        res["small"] = {"count": len(calls), "bytes": total, "compress_s": statistics.median(calls),
                        "gzip_s": statistics.median(gz_calls), "compress_sum_s": sum(calls), "gzip_sum_s": sum(gz_calls)}
    mossglint.compress("")
    res["empty_us"] = statistics.median(timed_runs(lambda: mossglint.compress(""), 1.0, 20000)) * 1e6
    res["load_after"] = os.getloadavg()[0]
    print(json.dumps(res))


def small_outputs() -> list[str]:
    """Every fixture of 5-50 KB that is UTF-8 text (real tool outputs and printed files; compressed ones left out)."""
    root = os.path.join(ROOT, "tests", "fixtures")
    found = []
    for d, _, files in os.walk(root):
        for name in files:
            p = os.path.join(d, name)
            if not 5 * 1024 <= os.path.getsize(p) <= 50 * 1024:
                continue
            with open(p, "rb") as f:
                data = f.read()
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                continue
            if b"\0" not in data:
                found.append(p)
    return sorted(found)


def measure_pinned(py: str, build: str, tmp: str, large: dict[str, str | None]) -> dict:
    inputs = {"large": {}, "small": small_outputs()}
    for name, text in large.items():
        if text is None:
            continue
        path = os.path.join(tmp, f"pinned_{name}.txt")
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
        inputs["large"][name] = path
    inputs_path = os.path.join(tmp, "pinned.json")
    with open(inputs_path, "w") as f:
        json.dump(inputs, f)
    p = subprocess.run([py, os.path.abspath(__file__), "--child", inputs_path, "pinned"], capture_output=True, text=True,
                       env={**os.environ, "PYTHONPATH": build}, timeout=3600)
    if p.returncode != 0:
        return {"failed": (p.stderr.strip().splitlines() or ["?"])[-1][:70]}
    return json.loads(p.stdout.strip().splitlines()[-1])


def print_pinned(r: dict) -> None:
    if "failed" in r:
        print(f"pinned: FAILED: {r['failed']}")
        return
    print(f"pinned to processor {r['cpu']} (one-minute load {r['load_before']:.1f} before, {r['load_after']:.1f} after)")
    for name, x in r["large"].items():
        ours, gz = x["bytes"] / MB / x["compress_s"], x["bytes"] / MB / x["gzip_s"]
        print(f"  {name:<14} {x['bytes'] / MB:6.1f} MB: compress {ours:6.1f} MB/s, gzip -6 {gz:6.1f} MB/s ({ours / gz:.2f}x)")
    if "small" in r:
        x = r["small"]
        print(f"  {x['count']} outputs of 5-50 KB: median call {x['compress_s'] * 1e3:.3f} ms, gzip -6 "
              f"{x['gzip_s'] * 1e3:.3f} ms ({x['compress_s'] / x['gzip_s']:.1f}x its time); all of them "
              f"{x['bytes'] / MB / x['compress_sum_s']:.1f} MB/s against {x['bytes'] / MB / x['gzip_sum_s']:.1f}")
    print(f"  compress(\"\"): {r['empty_us']:.1f} us")


def child(path: str, mode: str) -> None:
    if mode == "pinned":
        pinned_child(path)
        return
    import mossglint  # noqa: PLC0415 (imported in the child only)

    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    if mode == "write_result":
        with open(path + ".json", "w", encoding="utf-8") as f:
            f.write(mossglint.compress(text))
        print("{}")
        return
    raw = text.encode("utf-8", "surrogateescape")
    n = len(raw)
    small = n < SMALL
    budget, max_runs = (1.0, 2000) if small else (2.0, 5)
    res: dict = {"bytes": n}
    if mode in ("compress", "full_rss", "compress_rss"):
        # One call alone after a small one (process-wide tables are built once), so the figure is that call's
        # own memory over the input already held.
        mossglint.compress("warm up\n")
        start, cpu_start = time.perf_counter(), time.process_time()
        added = added_peak_rss(lambda: mossglint.compress(text))
        # The first call of its size: a later one may find what it reads kept (the command an output echoes).
        res["first_s"], res["first_cpu_s"] = time.perf_counter() - start, time.process_time() - cpu_start
        if added is not None:
            res["added_rss_x"] = added / max(n, 1)
    if mode == "decompress_only":
        def run():
            try:
                res["out_bytes"] = len(mossglint.decompress(text))
            except (RuntimeError, ValueError) as e:
                res["error"] = str(e)[:60]
        mossglint.decompress(decompress_doc([{"Text": "warm up\n"}]))
        added = added_peak_rss(run)
        if added is not None:
            res["added_rss_x"] = added / (res.get("out_bytes") or n)  # against the text it gives back
        res["decompress_s"] = statistics.median(timed_runs(run, budget, max_runs))
    else:
        out = mossglint.compress(text)
        c_cpu: list[float] = []
        c_times = timed_runs(lambda: mossglint.compress(text), budget, max_runs, c_cpu)
        back = mossglint.decompress(out)
        d_times = [0.0] if mode == "compress_rss" else timed_runs(lambda: mossglint.decompress(out), budget, max_runs)
        meta = json.loads(out)["metadata"]
        res.update(
            compress_s=statistics.median(c_times),
            compress_cpu_s=statistics.median(c_cpu),
            decompress_s=statistics.median(d_times),
            calls=len(c_times),
            out_bytes=len(out.encode()),
            token_ratio=meta.get("token_ratio"),
            lossless=back == text,
        )
        if mode.startswith("full"):
            g_times = timed_runs(lambda: gzip6(raw), budget, max_runs)
            res.update(gzip_s=statistics.median(g_times), gzip_bytes=len(gzip6(raw)))
        if mode.startswith("full") and n >= MB:
            res.update(parallel_speedup(mossglint.compress, text, budget))
    res["peak_rss_mb"] = peak_rss_mb()
    print(json.dumps(res))


# ---------------------------------------------------------------- inputs ------------------------------

def run_tool(cmd: list[str], cwd: str | None = None, limit: int = 8 * MB) -> str | None:
    if shutil.which(cmd[0]) is None:
        return None
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=300,
                           env={**os.environ, "LC_ALL": "C", "GIT_PAGER": "cat"})
    except (OSError, subprocess.TimeoutExpired):
        return None
    data = (p.stdout + p.stderr)[:limit]
    return data.decode("utf-8", "replace") or None


# The project's history up to a fixed commit (and the diff of the ten commits before it), so the figures of one
# turn compare with the next: the newest history changed the inputs, and the mixed row's speed, with every commit.
PINNED_COMMIT = "d0605e5c36172847a2fd4b91d7edb187ff4d1a7d"
PINNED_DIFF_FROM = "c99dff7f1a4e6da073d96eb0746e6e422f18998a"  # its tenth first-parent ancestor


def git_inputs() -> dict[str, str | None]:
    def has(commit: str) -> bool:
        return shutil.which("git") is not None and subprocess.run(
            ["git", "-C", ROOT, "cat-file", "-e", commit + "^{commit}"], capture_output=True).returncode == 0

    pinned = has(PINNED_COMMIT) and has(PINNED_DIFF_FROM)
    if not pinned:
        print("(a shallow clone lacks the pinned history: git_log_p and git_diff skipped)", file=sys.stderr)
        return {"git_log_p": None, "git_diff": None, "git_status": run_tool(["git", "-C", ROOT, "status"])}
    return {
        "git_log_p": run_tool(["git", "-C", ROOT, "log", "-p", "--no-color", PINNED_COMMIT], limit=4 * MB),
        "git_diff": run_tool(["git", "-C", ROOT, "diff", "--no-color", PINNED_DIFF_FROM, PINNED_COMMIT]),
        "git_status": run_tool(["git", "-C", ROOT, "status"]),
    }


FAILING_CPP = r"""
#include <map>
#include <string>
#include <vector>
#include <algorithm>
struct Widget { int id; };
int main() {
  std::map<std::string, std::vector<Widget>> index;
  std::vector<Widget> ws;
  std::sort(ws.begin(), ws.end());            // no operator<
  index["a"].push_back(std::string("oops"));  // wrong element type
  int unused = 0;
  return missing_function(index);
}
"""


def gcc_failure(tmp: str) -> str | None:
    src = os.path.join(tmp, "broken.cpp")
    with open(src, "w") as f:
        f.write(FAILING_CPP)
    return run_tool(["g++", "-std=c++20", "-Wall", "-Wextra", "-fdiagnostics-color=never", "-c", src,
                     "-o", os.path.join(tmp, "broken.o")])


def cmake_build_log(tmp: str) -> str | None:
    if shutil.which("cmake") is None or shutil.which("make") is None:
        return None
    proj = os.path.join(tmp, "demo")
    os.makedirs(os.path.join(proj, "src"), exist_ok=True)
    names = [f"unit_{i}" for i in range(12)]
    for i, name in enumerate(names):
        with open(os.path.join(proj, "src", name + ".cpp"), "w") as f:
            f.write(f"#include <string>\nint {name}(int x) {{ int spare_{i} = x; return x * {i}; }}\n")
    with open(os.path.join(proj, "src", "main.cpp"), "w") as f:
        f.write("int main() { return 0; }\n")
    with open(os.path.join(proj, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(demo CXX)\n"
                "add_compile_options(-Wall -Wextra)\n"
                f"add_library(demo_lib STATIC {' '.join('src/' + n + '.cpp' for n in names)})\n"
                "add_executable(demo src/main.cpp)\ntarget_link_libraries(demo demo_lib)\n")
    log = run_tool(["cmake", "-S", proj, "-B", os.path.join(proj, "build"), "-G", "Unix Makefiles"]) or ""
    log += run_tool(["make", "-C", os.path.join(proj, "build"), "VERBOSE=1"]) or ""
    return log or None


def access_log(size: int, seed: int = 1) -> str:
    rng = random.Random(seed)
    paths = ["/", "/index.html", "/api/v1/users/{}", "/api/v1/orders/{}/items", "/static/js/app.{}.js",
             "/img/logo.png", "/login", "/search?q={}", "/healthz"]
    agents = ["Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/119.0 Safari/537.36",
              "curl/7.88.1", "Go-http-client/1.1", "kube-probe/1.28"]
    out, n, t = [], 0, 1710237600
    while n < size:
        t += rng.randint(0, 2)
        status = rng.choices([200, 304, 404, 500, 302], [80, 8, 7, 2, 3])[0]
        path = rng.choice(paths).format(rng.randint(1, 5000))
        line = (f"10.{rng.randint(0, 3)}.{rng.randint(0, 255)}.{rng.randint(1, 254)} - - "
                f"[{time.strftime('%d/%b/%Y:%H:%M:%S', time.gmtime(t))} +0000] "
                f"\"{rng.choice(['GET', 'GET', 'GET', 'POST'])} {path} HTTP/1.1\" {status} {rng.randint(0, 90000)} "
                f"\"-\" \"{rng.choice(agents)}\"\n")
        out.append(line)
        n += len(line)
    return "".join(out)


def syslog(size: int, seed: int = 2) -> str:
    rng = random.Random(seed)
    msgs = ["sshd[{p}]: Accepted publickey for deploy from 10.0.{a}.{b} port {port} ssh2",
            "sshd[{p}]: Failed password for invalid user admin from 203.0.113.{b} port {port} ssh2",
            "systemd[1]: Started Session {p} of user deploy.",
            "kernel: [{p}.{port}] EXT4-fs (sda1): mounted filesystem with ordered data mode",
            "CRON[{p}]: (root) CMD (/usr/local/bin/backup.sh --incremental)",
            "dockerd[{p}]: time=\"2024-03-12T10:00:00Z\" level=warning msg=\"container {a}{b} unhealthy\"",
            "nginx[{p}]: upstream timed out (110: Connection timed out) while reading response header"]
    out, n, t = [], 0, 1710237600
    while n < size:
        t += rng.randint(0, 3)
        m = rng.choice(msgs).format(p=rng.randint(100, 99999), a=rng.randint(0, 255), b=rng.randint(1, 254),
                                    port=rng.randint(1024, 65535))
        line = f"{time.strftime('%b %d %H:%M:%S', time.gmtime(t))} web-{rng.randint(1, 4)} {m}\n"
        out.append(line)
        n += len(line)
    return "".join(out)


def records(count: int, seed: int) -> list[dict]:
    rng = random.Random(seed)
    levels = ["debug", "info", "info", "info", "warn", "error"]
    return [{"ts": f"2024-03-12T10:{i // 60 % 60:02d}:{i % 60:02d}.{rng.randint(0, 999):03d}Z",
             "level": rng.choice(levels), "service": rng.choice(["api", "worker", "scheduler"]),
             "msg": rng.choice(["request served", "cache miss", "retrying upstream", "job finished"]),
             "path": f"/srv/app/handlers/{rng.choice(['users', 'orders', 'items'])}.py",
             "latency_ms": round(rng.expovariate(0.02), 2), "request_id": f"{rng.getrandbits(64):016x}"}
            for i in range(count)]


def json_doc(size: int) -> str:
    recs, text = [], "[]"
    n = 256
    while len(text) < size:
        recs = records(n, 3)
        text = json.dumps({"items": recs, "total": len(recs)}, indent=2)
        n *= 2
    return text


def ndjson(size: int) -> str:
    out, n, i = [], 0, 0
    for r in records(size // 120 + 1, 4):
        line = json.dumps(r) + "\n"
        out.append(line)
        n += len(line)
        i += 1
        if n >= size:
            break
    return "".join(out)


def mixed(size: int, parts: dict[str, str | None]) -> str:
    pieces = [p for p in parts.values() if p]
    pieces += [access_log(MB, 5), syslog(MB, 6), ndjson(MB)]
    out, n, i = [], 0, 0
    while n < size:
        p = pieces[i % len(pieces)][: 2 * MB]
        out.append(p if p.endswith("\n") else p + "\n")
        n += len(out[-1])
        i += 1
    return "".join(out)


# The codes the tools write with colour forced: gcc's diagnostics, git's diffs and logs, CMake's make steps, the
# journal's failure lines.
GCC_DIAG_RE = re.compile(r"^(\S+?:\d+(?::\d+)?:) (fatal error|error|warning|note): ")
GCC_COLOUR = {"fatal error": "01;31", "error": "01;31", "warning": "01;35", "note": "01;36"}
LINE_COLOURS = [(re.compile(r"^commit [0-9a-f]{7,}"), "33"), (re.compile(r"^(?:diff --git|index |--- |\+\+\+ )"), "1"),
                (re.compile(r"^@@ .* @@"), "36"), (re.compile(r"^\+"), "32"), (re.compile(r"^-"), "31"),
                (re.compile(r"^\[ *\d+%\] (?:Building|Linking)"), "32"),
                (re.compile(r"Failed|timed out|level=warning|make: \*\*\*"), "1;31")]


def coloured(text: str) -> str:
    out = []
    for line in text.splitlines(keepends=True):
        body, end = (line[:-1], "\n") if line.endswith("\n") else (line, "")
        m = GCC_DIAG_RE.match(body)
        if m:
            body = (f"\x1b[01m\x1b[K{m[1]}\x1b[m\x1b[K \x1b[{GCC_COLOUR[m[2]]}m\x1b[K{m[2]}: \x1b[m\x1b[K"
                    + body[m.end():])
        else:
            for pattern, code in LINE_COLOURS:
                if pattern.search(body):
                    body = f"\x1b[{code}m{body}\x1b[m"
                    break
        out.append(body + end)
    return "".join(out)


def costly_shapes() -> list[tuple[str, object]]:
    """(name, make(size)) of inputs that once cost many times a normal log in one plugin or another: documents
    read whole (YAML, JSON), one long line handed to every plugin, tables of ids and plan blocks."""
    def lines(size: int, line) -> str:
        out, n, i = [], 0, 0
        while n < size:
            out.append(line(i))
            n += len(out[-1])
            i += 1
        return "".join(out)

    def json_keys(size: int) -> str:
        return json.dumps({f"key{i}": i for i in range(size // 20)})

    def docker_listing(seed: int, id_bits: int, head: str, command: str):
        # `docker ps -a` with ids of `id_bits` bits, each container listed once, the header every 200 rows.
        def make(size: int) -> str:
            rng = random.Random(seed)

            def line(i: int) -> str:
                cid = f"{rng.getrandbits(id_bits):0{id_bits // 4}x}"
                return (head if i % 200 == 0 else "") + (f"{cid}   registry.local/api:2.4   \"{command}\"   "
                                                         f"3 hours ago   Exited (1) 2 hours ago             api-{cid[:6]}\n")
            return lines(size, line)
        return make

    docker_ps = docker_listing(11, 48, "$ docker ps -a\nCONTAINER ID   IMAGE                    COMMAND                  "
                               "CREATED       STATUS                   PORTS     NAMES\n", "/app/server --port…")
    docker_ps_no_trunc = docker_listing(
        12, 256, "$ docker ps -a --no-trunc\nCONTAINER ID                                                       IMAGE    "
        "                  COMMAND                        CREATED       STATUS                   PORTS     NAMES\n",
        "/app/server --port 8080")

    def container_ids(size: int) -> str:
        rng = random.Random(13)
        return lines(size, lambda i: f"{rng.getrandbits(256):064x} ") + "\n"

    def long_keys(i: int) -> str:
        # Realistic names of 15 to 25 bytes, each used once.
        return f"{('db_host', 'service_name', 'cache_ttl_seconds', 'api_endpoint_url')[i % 4]}_{i:07d}"

    def json_long_keys(size: int) -> str:
        # Names of 15 to 20 bytes: some 700,000 distinct members in 16 MB.
        names = ("svc_port", "request_id", "service_name", "cache_key_ttl")
        return json.dumps({f"{names[i % 4]}_{i:06d}": i % 10 for i in range(size // 25)})

    def plan(size: int) -> str:
        return "Terraform will perform the following actions:\n\n" + lines(size, lambda i: (
            f"  # aws_instance.web[{i}] will be created\n  + resource \"aws_instance\" \"web\" {{\n"
            f"      + ami           = \"ami-0c55b159cbfafe1f0\"\n      + arn           = (known after apply)\n"
            f"      + id            = (known after apply)\n    }}\n\n")) + "Plan: 9 to add, 0 to change, 0 to destroy.\n"

    def yaml_aliases(size: int) -> str:
        # Documents of one 100 KB scalar and 1,900 aliases of it (190 MB once expanded), each its own (the
        # parallel road would pass over repeated lines).
        aliases = "".join(f"k{i}: *x\n" for i in range(1900))
        return lines(size, lambda j: f"base: &x {j:08d}" + "v" * 100000 + "\n" + aliases + "\n")

    def yaml_deep_flow(size: int) -> str:
        return lines(size, lambda j: f"a: {j}\nb: 2\nc: 3\nd: " + "[" * 990 + str(j) + "]" * 990 + "\n\n")

    return [
        ("YAML distinct keys", lambda n: lines(n, lambda i: f"k{i:07d}: value {i}\n")),
        ("YAML after JSON line", lambda n: ('"x",\n---\na: 1\nb: 2\nc:\n' * (n // 22 + 1))[:n]),
        ("JSON million keys", json_keys),
        ("JSON number digits", lambda n: '{"a": ' + "7" * (n - 8) + "}\n"),
        ("pipe-table row", lambda n: "|" + lines(n, lambda i: f" cell {i} |") + "\n"),
        # One row after its heading row and rule: the row's "|" were once read as a pipeline of millions of commands.
        ("table row after heading", lambda n: "| timestamp | message |\n|---|---|\n| 2024-01-01 " +
         lines(n, lambda i: "| a ") + "|\n"),
        ("Markdown table row", lambda n: "# Report\n\n| a | b |\n|---|---|\n" + lines(n, lambda i: "| x ") + "|\n"),
        ("Markdown lists", lambda n: lines(n, lambda i: f"# H{i}\n- item {i}\n* star {i}\n1. one {i}\n\n")),
        ("Markdown comment line", lambda n: "# Notes\n\n" + lines(n, lambda i: f"word <!-- c{i} --> ") + "\n- end\n"),
        ("terraform plan", plan),
        ("terraform one line", lambda n: "Terraform will perform the following actions: " +
         lines(n, lambda i: "(known after apply) ") + "\n"),
        ("docker ps", docker_ps),
        ("YAML distinct long keys", lambda n: lines(n, lambda i: f"{long_keys(i)}: value {i}\n")),
        ("JSON distinct long keys", json_long_keys),
        ("docker ps no-trunc", docker_ps_no_trunc),
        ("container ids line", container_ids),
        ("YAML aliases of 100 KB", yaml_aliases),
        ("YAML flow nested 990", yaml_deep_flow),
    ]


def large_shapes() -> list[tuple[str, object]]:
    """(name, make(size)) of inputs whose per-line or per-byte costs once grew memory many times past the input,
    and the pathological family's shapes, for sizes of several MB."""
    def dollars(size: int) -> str:
        rng = random.Random(9)
        block = "".join("$" + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 5)))
                        for _ in range(MB // 3))[:MB]
        return block * (size // MB)

    return [
        ("line feeds", lambda n: "\n" * n),
        ("1-char lines", lambda n: "x\n" * (n // 2)),
        ("repeated 20B lines", lambda n: "0123456789abcdefghi\n" * (n // 20)),
        ("one path", lambda n: "/" + "seg/" * (n // 4)),
        ("compile-cmd line", lambda n: "gcc -c x.c " + "-Iinc -c -o " * (n // 12) + "-o out.o\n"),
        ("20B lines twice", lambda n: "".join(f"{i:019d}\n{i:019d}\n" for i in range(n // 40))),
        ("hex line", lambda n: random.Random(9).randbytes(n // 2).hex()),
        ("'a/' repeated", lambda n: "a/" * (n // 2)),
        ("log without LF", lambda n: access_log(n, 7).replace("\n", " ")),
        ("only $ and digits", dollars),
    ] + terminal_shapes()


def terminal_shapes() -> list[tuple[str, object]]:
    """(name, make(size)) of lines the terminal reader draws (titles never ended, a prompt drawn again and again, a
    listing's value of backspaces, a multiplexer's pane and split window), and one line naming every tool a plugin
    recognises."""
    return [
        ("window titles", lambda n: repeat_to("\x1b]0;title ", n)),
        ("prompts drawn again", lambda n: "u@h:~$ env\n" + repeat_to("\r(( u@h:~/p (main$ e\bnv \r\u279c  p git:(x ", n)),
        ("backspace listing", lambda n: "u@h:~$ env\nA=" + repeat_to("x\b", n)),
        ("tool names line", lambda n: repeat_to("x protoc; pytest collected CREATE_COMPLETE gcc Test #1: [Pipeline] ", n)),
        # A `script` recording drawn whole on its screen: prompts with titles and colour, a command edited by
        # backspace and erase, one wrapped at the margin, coloured output, a program's screen, a spinner drawn over.
        ("recorded session", lambda n: 'Script started on 2026-01-01 [COMMAND="bash -i" COLUMNS="80" LINES="24"]\n' +
         repeat_to("\x1b[?2004h\x1b]0;dev@box: ~/p\x07\x1b[01;32mdev@box\x1b[00m:\x1b[01;34m~/p\x1b[00m$ ls -l\b\b"
                   "\x1b[K-la\r\n\x1b[?2004l\rtotal 8\r\n-rw-r--r-- 1 dev dev 220 Jan  1 10:00 \x1b[01;32mrun.sh"
                   "\x1b[0m\r\n\x1b[?2004hdev@box:~/p$ echo " + "w " * 30 + "\r\nw w\r\n\x1b[?2004l\r" +
                   "w " * 32 + "\r\n\x1b[?1049h\x1b[H\x1b[2Jtop - 10:00\x1b[2;1Hload\x1b[?1049l\r\u280b\x1b[1G\x1b[0K"
                   "API_URL=https://example.test\r\n", n)),
        # A multiplexer's session: rows inserted, deleted and scrolled by the screenful, cells put far apart.
        ("multiplexer pane", lambda n: 'Script started on 2026-01-01 [COMMAND="tmux" COLUMNS="4096" LINES="4096"]\n'
         "\x1b[?1049h" + repeat_to("\x1b[999L\x1b[999M\x1b[1;4000Hx\x1b[2J$ ls\r\n\x1b[999S", n) + "\x1b[?1049l\n"),
        # Blank rows of a region scrolled off a screenful at a time (and the screen cleared): 200 empty lines each
        # 8 bytes, on the multiplexer's screen and on the main one.
        ("blank rows scrolled", lambda n: 'Script started on 2026-01-01 [COMMAND="tmux" COLUMNS="512" LINES="256"]\n'
         "\x1b[?1049h\x1b[1;200r" + repeat_to("\x1b[999S", n) + "\x1b[?1049l\n"),
        ("blank screen scrolled", lambda n: 'Script started on 2026-01-01 [COMMAND="bash -i" COLUMNS="512" '
         'LINES="256"]\n' + repeat_to("\x1b[999S\x1b[2J\x1bM\x1b[999L", n) + "\n"),
        # A window split side by side: the right pane scrolls a row at a time, tmux drawing all its rows again.
        ("split window", lambda n: 'Script started on 2026-01-01 [COMMAND="tmux" COLUMNS="100" LINES="30"]\n'
         "\x1b[?1049h" + "".join("\x1b[%d;51H\u2502" % y for y in range(1, 30)) + "\x1b[1;1H$ top\x1b[?25h\r\n" +
         repeat_to(split_pane_scrolling(), n) + "\x1b[?1049l\n"),
        # A wide window split side by side drawn over a character at a time, rows far apart: each row's first
        # character swapped with its neighbour's, so that every row drawn over is read to the pane's edge.
        ("split window drawn apart", lambda n:
         'Script started on 2026-01-01 [COMMAND="tmux" COLUMNS="512" LINES="256"]\n\x1b[?1049h\x1b[1;1H$ top' +
         "".join("\x1b[%d;1H%s" % (y, "xy"[y % 2] + "w" * 250) for y in range(2, 256)) +
         "".join("\x1b[%d;256H\u2502" % y for y in range(1, 256)) + "\x1b[?25h" +
         repeat_to("".join("\x1b[%d;1H%s" % (y, "xy"[(y + k) % 2]) for k in (1, 0) for y in range(2, 256)), n) +
         "\x1b[?1049l\n"),
    ]


def split_pane_scrolling() -> str:
    """tmux drawing a pane of 29 rows and 49 columns as it scrolls through 58 lines: each step all its rows again,
    a row up, the cursor hidden meanwhile."""
    lines = ["line %02d of the pane's output, a few words long" % i for i in range(58)]
    steps = []
    for k in range(len(lines)):
        rows = "".join("\x1b[%d;52H%s\x1b[K" % (y + 1, lines[(k + y) % len(lines)]) for y in range(29))
        steps.append("\x1b[?25l" + rows + "\x1b[?12l\x1b[?25h\x1b[29;1H\n")
    return "".join(steps)


def repeat_to(unit: str, size: int) -> str:
    return (unit * (size // len(unit) + 1))[:size]


def leak_log(size: int, mark: str = "***Failed") -> str:
    """`$ cat leak.log`: a CI job's saved log of test binaries run under AddressSanitizer, each reporting the leaks
    LeakSanitizer finds at exit, in its own words; `mark` is what ctest's line writes before a failure's time."""
    rng = random.Random(21)
    frames = [("make_name", "src/config/names.cc"), ("parse_config", "src/config/parser.cc"),
              ("load_plugins", "src/plugins/loader.cc"), ("Registry::add(Entry const&)", "src/core/registry.cc"),
              ("std::vector<Entry, std::allocator<Entry> >::_M_realloc_insert", "/usr/include/c++/12/bits/vector.tcc"),
              ("Cache::fill(unsigned long)", "src/cache/cache.cc"), ("json::parse(std::string_view)", "third_party/json/parse.cc"),
              ("Session::open()", "src/net/session.cc"), ("Worker::run()", "src/core/worker.cc")]
    allocators = [("__interceptor_malloc", "../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69"),
                  ("operator new(unsigned long)", "../../../../src/libsanitizer/asan/asan_new_delete.cpp:95"),
                  ("__interceptor_calloc", "../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:77")]
    out, n, job = ["$ cat leak.log\n"], 0, 0
    while n < size:
        job += 1
        suite = f"unit_{job % 40:02d}_test"
        lines = [f"{job}/9999 Test #{job}: {suite} ...\n", "Running main() from ./googletest/src/gtest_main.cc\n",
                 f"[==========] {rng.randint(3, 40)} tests from 1 test suite ran.\n", "[  PASSED  ] all tests.\n",
                 "\n", "=" * 65 + "\n", f"=={rng.randint(1000, 99999)}==ERROR: LeakSanitizer: detected memory leaks\n",
                 "\n"]
        leaked = objects = 0
        base = rng.getrandbits(44) | 0x550000000000
        for _ in range(rng.randint(2, 12)):
            count = rng.randint(1, 40)
            size_b = rng.choice([16, 24, 32, 57, 64, 128, 4096]) * count
            leaked, objects = leaked + size_b, objects + count
            lines.append(f"{rng.choice(['Direct', 'Direct', 'Indirect'])} leak of {size_b} byte(s) in {count} "
                         f"object(s) allocated from:\n")
            name, where = rng.choice(allocators)
            lines.append(f"    #0 0x7f{rng.getrandbits(36):09x} in {name} {where}\n")
            depth = rng.randint(3, 9)
            for d in range(1, depth):
                name, path = rng.choice(frames)
                lines.append(f"    #{d} 0x{base + rng.getrandbits(16):012x} in {name} /builds/app/{path}:"
                             f"{rng.randint(10, 900)}\n")
            lines.append(f"    #{depth} 0x7f{rng.getrandbits(36):09x} in __libc_start_call_main "
                         f"../sysdeps/nptl/libc_start_call_main.h:58\n\n")
        lines.append(f"SUMMARY: AddressSanitizer: {leaked} byte(s) leaked in {objects} allocation(s).\n")
        lines.append(f"{job}/9999 Test #{job}: {suite} ...{mark}  {rng.randint(1, 90) / 10:.2f} sec\n")
        out += lines
        n += sum(map(len, lines))
    return "".join(out)


def surrogate_listing(size: int, letter: str = "\udce9") -> str:
    """A `find` listing of files whose names hold a Latin-1 byte, read with surrogateescape (`letter`: the lone
    surrogate that byte becomes; an ASCII letter for its twin)."""
    out, n, i = [], 0, 0
    while n < size:
        out.append(f"l1/d{i // 100}/caf{letter}-{i}.txt\n")
        n += len(out[-1])
        i += 1
    return "".join(out)


def decompress_doc(tokens: list, macros: dict | None = None, paths: dict | None = None) -> str:
    """A result as decompress reads it: the tokens, a dictionary with these macros and paths, empty metadata."""
    maps = {k: {} for k in ["paths", "packages", "macros", "files", "directories", "flags", "custom", "aliases"]}
    maps.update(macros=macros or {}, paths=paths or {})
    return json.dumps({"tokens": tokens, "dictionary": maps, "metadata": [0, 0, 0, 0, 0, 0.0, 0.0, 0, 0, None, None]})


def nested_result(line: str | None, unit: str, fan: int = 1000, sep: str = ".") -> str:
    """A result whose token names three levels of entries (`fan` references to `fan` references to `unit`) and
    stands on `line`, where "{}" marks it ("$P1" names it as a path): None for the reference token alone, "DIFF" and
    "REPEAT" for a Diff token on it and a Repeat of it; "written out" gives the same text in one text token."""
    if line == "written out":
        return decompress_doc([{"Text": sep.join([unit] * (fan * fan)) + "\n"}])
    macros = {"$M1": unit, "$M2": sep.join(["$M1"] * fan), "$M3": sep.join(["$M2"] * fan)}
    token = {None: {"DictRef": "$M3"}, "DIFF": {"Diff": {"base": "$M3", "patch": "0:a->b"}},
             "REPEAT": {"Repeat": {"token": {"DictRef": "$M3"}, "count": 1}}}.get(line)
    return decompress_doc([token or {"Text": line.format("$M3")}, {"Text": "\n"}], macros, {"$P1": "$M3"})


def long_hunk_diff(kind: str, hunk_lines: int) -> str:
    """`git diff` of a table dump (every fifth row changed) or of a YAML allow list (every fifth host removed) as
    one hunk of about `hunk_lines` lines, as git writes it."""
    if kind == "sql":
        k = hunk_lines // 6
        body = []
        for i in range(5 * k + 1):
            row = f"INSERT INTO users (id, email) VALUES ({i}, 'user{i}@example.com');"
            body += ["-" + row, "+" + row.replace(".com", ".org")] if i % 5 == 0 else [" " + row]
        head = (f"diff --git a/users.sql b/users.sql\n--- a/users.sql\n+++ b/users.sql\n"
                f"@@ -1,{5 * k + 1} +1,{5 * k + 1} @@\n")
    else:
        k = hunk_lines // 5
        hosts = ["allow:"] + [f"  - host{i}.example.com" for i in range(5 * k)]
        body = ["-" + hosts[i] if i % 5 == 0 else " " + hosts[i] for i in range(2, 5 * k + 1)]
        head = (f"diff --git a/allow.yaml b/allow.yaml\n--- a/allow.yaml\n+++ b/allow.yaml\n"
                f"@@ -3,{5 * k - 1} +3,{4 * k - 1} @@ allow:\n")
    return head + "\n".join(body) + "\n"


def mode_change_diff(files: int, same_index: bool = False) -> str:
    """`git diff` after `chmod +x` and an edit in each of `files` scripts, as git writes it: every file header holds
    the same "old mode"/"new mode" lines (with `same_index`, the same "index" line too, as when every file had the
    same edit), about 6 KB a file."""
    out = []
    for f in range(files):
        name = f"tools/task_{f:04d}.py"
        index = "c4352f8..e9858f9" if same_index else f"{(f + 1) * 7919 % 0xfffffff:07x}..{(f + 1) * 104729 % 0xfffffff:07x}"
        out.append(f"diff --git a/{name} b/{name}\nold mode 100644\nnew mode 100755\nindex {index}\n"
                   f"--- a/{name}\n+++ b/{name}\n")
        for h in range(12):
            at = 1 + h * 40
            out.append(f"@@ -{at},7 +{at},7 @@ def step_{f}_{h}(ctx):\n")
            for k in range(3):
                out.append(f"     value_{f}_{h}_{k} = ctx.read('{name}', {at + k})\n")
            out.append(f"-    return ctx.finish(value_{f}_{h}_0, retries={h})\n")
            out.append(f"+    return ctx.finish(value_{f}_{h}_0, retries={h + 1})\n")
            for k in range(3):
                out.append(f"     log.debug('step {f}.{h} line {k}')\n")
    return "".join(out)


def json_line(size: int, error_at) -> str:
    """A document on one line as json.dumps writes it, which the JSON plugin writes compact with its members sorted:
    the error-line guard looks for its error records, not for the line's letters in order."""
    out, n, i = [], 0, 0
    while n < size:
        out.append(('{"note": "error"}, ' if error_at(i) else "") + f'{{"state": "done {i}", "id": {i}}}, ')
        n += len(out[-1])
        i += 1
    return "[" + "".join(out)[:-2] + "]"


def pathological(normal_size: int) -> list[tuple[str, object, str]]:
    """(name, text, mode) of the pathological family; a large text comes as its maker, built when it is measured."""
    rng = random.Random(9)
    no_lf = access_log(MB, 7).replace("\n", " ")
    dollars = "".join("$" + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 5)))
                      for _ in range(MB // 3))[:MB]
    depth = 10000
    nested = "".join("[" if i % 2 else "{\"a\":" for i in range(depth)) + "1" + \
        "".join("]" if i % 2 else "}" for i in reversed(range(depth)))
    empty_dict = {k: {} for k in ["paths", "packages", "macros", "files", "directories", "flags", "custom",
                                  "aliases"]}
    huge_repeat = json.dumps({"tokens": [{"Repeat": {"token": {"Text": "ab"}, "count": 2**64 - 1}},
                                         {"Repeat": {"token": {"Text": ""}, "count": 2**64 - 1}}],
                              "dictionary": empty_dict, "metadata": [0, 0, 0, 0, 0, 0.0, 0.0, 0, 0, None, None]})
    return [
        ("normal log, seq road", access_log(normal_size - 64 * 1024, 8), "compress"),
        ("normal log, par road", access_log(normal_size, 8), "compress"),
        # The yardstick from 12 MiB, where a call maps its buffers afresh.
        ("normal log, 16 MB", lambda: access_log(16 * MB, 8), "compress"),
        ("hex line 1 MB", "".join(rng.choice("0123456789abcdef") for _ in range(MB)), "compress"),
        ("'a/' x 512K", "a/" * (MB // 2), "compress"),
        ("1 MB without LF", no_lf, "compress"),
        ("1 MB blank lines", "\n" * MB, "compress"),
        ("100,000 1-char lines", "x\n" * 100000, "compress"),
        ("only $ and digits", dollars, "compress"),
        ("JSON nested 10,000", nested, "compress"),
    ] + [(name + " 1 MB", make(MB), "compress") for name, make in terminal_shapes()] + [
        ("decompress huge Repeat", huge_repeat, "decompress_only"),
        # Entries that name each other in a ring: refused before anything is built.
        ("decompress dict cycle", decompress_doc([{"Text": "x $M1\n"}, {"DictRef": "$M1"}],
                                                 {"$M1": "$M2$M2$M2$M2", "$M2": "$M1$M1$M1$M1"}), "decompress_only"),
        # A ring through a token no entry names: "$M1$M2" expands to "$M" "3", read as "$M3" again.
        ("decompress joined ring", decompress_doc([{"Text": "x $M3 y\n"}],
                                                  {"$M1": "$M", "$M2": "3", "$M3": "$M1$M2" * 64}), "decompress_only"),
        # 40 MB from entries nested three deep, the token on a plain line and on marker lines of other kinds.
        ("decompress nested plain", nested_result(None, "a" * 40), "decompress_only"),
        ("decompress nested $JSON|", nested_result('$JSON|{{"a":"{}"}}', "a" * 40), "decompress_only"),
        ("decompress nested Xcode", nested_result("$XC|C|CompileC|{}||x.m", "a" * 40), "decompress_only"),
        ("decompress nested fuzzy", nested_result("// [FUZZY_DUP] base={}", "a" * 40), "decompress_only"),
        # The same 40 MB written out in the result: only read and copied, the nested rows' yardstick.
        ("decompress written out", nested_result("written out", "a" * 40), "decompress_only"),
        # A result holding 180,000 surrogate escapes beside its ASCII twin (each escape was once followed by a search
        # to the result's end), and a printed CI leak log, also with ctest's mark for a failure beyond Latin-1.
        ("decompress 4 MB surrogates", lambda: surrogate_listing(4 * MB), "decompress_of"),
        ("decompress its ASCII twin", lambda: surrogate_listing(4 * MB, "e"), "decompress_of"),
        ("decompress leak log 10 MB", lambda: leak_log(10_200_000), "decompress_of"),
        ("decompress leak log, \u2717", lambda: leak_log(10_200_000, " \u2717 Failed"), "decompress_of"),
        # Diff hunks past the slice limits, cut into pieces on both roads.
        ("SQL diff hunk 2,100 lines", long_hunk_diff("sql", 2100), "compress"),
        ("SQL diff hunk 60,000", long_hunk_diff("sql", 60000), "compress"),
        ("16 MB YAML diff hunk", long_hunk_diff("yaml", 600000), "compress"),
        # One line of 8 MB holding one error record, and one error record in three (past the records looked for).
        ("8 MB JSON line, 1 error", json_line(8 * MB, lambda i: i == 5000), "compress"),
        ("8 MB JSON line, errors", json_line(8 * MB, lambda i: i % 3 == 0), "compress"),
    ] + [row for name, make in large_shapes() + costly_shapes()
         for row in (("16 MB " + name, lambda make=make: make(16 * MB), "compress"),
                     # Its 2 MB twin: work that grows faster than the input shows as a time per MB that climbs.
                     ("2 MB " + name, lambda make=make: make(2 * MB), "compress"))]


def own_directory_paths(size: int) -> str:
    """A listing whose every path lies in a directory of its own: each one is minted once, and the result is no
    shorter than the input."""
    out, n, i = [], 0, 0
    while n < size:
        path = f"/usr/share/doc/package-{i // 40}/examples/section_{i % 40}/file_{i * 7919 % 100003}.txt\n"
        out.append(path)
        n += len(path)
        i += 1
    return "".join(out)


def parallel_family() -> list[tuple[str, str | None]]:
    """(name, text) of the parallel road's table: a normal log first, the yardstick of the others' time per MB; a
    coloured diff hunk beside its plain twin, a diff whose file headers repeat, tool outputs whose memory once grew
    far past the input."""
    hunk = long_hunk_diff("sql", 60000)
    stdlib = os.path.dirname(os.__file__)
    return [
        ("normal log 4 MB", access_log(4 * MB, 8)),
        ("plain hunk 60,000", hunk),
        ("coloured hunk 60,000", coloured(hunk)),
        ("codes only 1.6 MB", ("\x1b[1;31m\x1b[m\x1b[K" * 8 + "\n") * (16 * MB // 10 // 113)),
        ("500 mode changes", mode_change_diff(500)),
        ("500 same index", mode_change_diff(500, same_index=True)),
        ("grep -rn stdlib", run_tool(["grep", "-rn", "if ", stdlib, "--include=*.py"], limit=2 * MB)),
        ("find 4 MB", run_tool(["find", "/usr", "-xdev"], limit=4 * MB)),
        ("paths in own dirs 4 MB", own_directory_paths(4 * MB)),
    ]


def print_parallel(rows: list[tuple[str, dict]]) -> None:
    """Time per MB against the normal log of the same run, and what one call adds to the peak memory against its
    bound on the parallel road, 4x the input and 2 MiB."""
    head = (f"{'parallel road':<22} {'bytes':>9} {'ms/MB':>7} {'x normal':>8} {'out bytes':>10} {'added MB':>8} "
            f"{'x in':>5} {'bound MB':>8}")
    print(head)
    print("-" * len(head))
    normal = None
    for name, r in rows:
        n = r["bytes"]
        if "failed" in r:
            print(f"{name:<22} {n:>9}  FAILED: {r['failed']}")
            continue
        per_mb = r["compress_s"] / (n / MB) * 1000
        normal = normal or per_mb
        added = r.get("added_rss_x")
        added_mb = f"{added * n / 1e6:8.1f}" if added is not None else f"{'-':>8}"
        x_in = f"{added:5.2f}" if added is not None else f"{'-':>5}"
        bound = (4 * n + 2 * MB) / 1e6
        over = "  over" if added is not None and added * n > 4 * n + 2 * MB else ""
        print(f"{name:<22} {n:>9} {per_mb:7.1f} {per_mb / normal:8.2f} {r['out_bytes']:>10} {added_mb} {x_in} "
              f"{bound:8.1f}{over}")


# ---------------------------------------------------------------- parent ------------------------------

def measure(py: str, build: str, tmp: str, name: str, text, mode: str) -> dict:
    """One input measured in a fresh interpreter; `text` may be its maker. "decompress_of": the input's result,
    written by one interpreter, is what another decompresses."""
    text = text() if callable(text) else text
    path = os.path.join(tmp, re.sub(r"[^\w.,-]", "_", name) + ".txt")
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:  # a lone surrogate as its byte
        f.write(text)
    env = {**os.environ, "PYTHONPATH": build}

    def run(path: str, mode: str) -> subprocess.CompletedProcess:
        return subprocess.run([py, os.path.abspath(__file__), "--child", path, mode], capture_output=True, text=True,
                              env=env, timeout=3600)

    p = run(path, "write_result" if mode == "decompress_of" else mode)
    if p.returncode == 0 and mode == "decompress_of":
        os.unlink(path)
        path += ".json"
        p = run(path, "decompress_only")
    os.unlink(path)
    if p.returncode != 0:
        return {"bytes": len(text.encode("utf-8", "surrogateescape")),
                "failed": (p.stderr.strip().splitlines() or ["?"])[-1][:70]}
    return json.loads(p.stdout.strip().splitlines()[-1])


def mbps(n: int, s: float | None) -> str:
    return f"{n / MB / s:8.1f}" if s else "       -"


def speedup_cell(r: dict) -> str:
    if "speedup" not in r:
        return "-"
    return f"{r['speedup']:.1f} ({r['load1']:.1f})"


def print_main(rows: list[tuple[str, dict]]) -> None:
    head = (f"{'input':<16} {'bytes':>10} {'comp MB/s':>9} {'deco MB/s':>9} {'us/call':>9} {'RSS MB':>7} "
            f"{'out bytes':>10} {'out/in':>6} {'tok.ratio':>9} {'same':>4} {'gzip MB/s':>9} {'gz ratio':>8} "
            f"{'x8 (load)':>10}")
    print(head)
    print("-" * len(head))
    for name, r in rows:
        n = r["bytes"]
        if "failed" in r:
            print(f"{name:<16} {n:>10}  FAILED: {r['failed']}")
            continue
        us = f"{r['compress_s'] * 1e6:9.0f}" if n < SMALL else f"{'':9}"
        tr = r.get("token_ratio")
        print(f"{name:<16} {n:>10} {mbps(n, r['compress_s']):>9} {mbps(n, r['decompress_s']):>9} {us} "
              f"{r['peak_rss_mb']:7.0f} {r['out_bytes']:>10} {r['out_bytes'] / max(n, 1):6.2f} "
              f"{f'{tr:.3f}' if isinstance(tr, (int, float)) else '-':>9} {'yes' if r['lossless'] else 'no':>4} "
              f"{mbps(n, r['gzip_s']):>9} {r['gzip_bytes'] / max(n, 1):8.3f} {speedup_cell(r):>10}")


def print_mixed(rows: dict[str, dict]) -> None:
    """The yardstick: the mixed input's compress speed beside gzip -6 on the same bytes."""
    r = rows.get("mixed_10mb")
    if not r or "failed" in r:
        return
    ours, gz = r["bytes"] / MB / r["compress_s"], r["bytes"] / MB / r["gzip_s"]
    print(f"mixed: compress {ours:.1f} MB/s, gzip -6 {gz:.1f} MB/s ({ours / gz:.2f}x); out/in {r['out_bytes'] / r['bytes']:.3f}"
          f" against gzip's {r['gzip_bytes'] / r['bytes']:.3f}")


def print_colour(rows: dict[str, dict]) -> None:
    """The coloured build log against the plain one of the same run: no less than 0.9x its speed, within 4x memory."""
    plain, colour = rows.get("mixed_10mb"), rows.get("mixed_10mb_colour")
    if not plain or not colour or "failed" in plain or "failed" in colour:
        return
    speed = (colour["bytes"] / colour["compress_s"]) / (plain["bytes"] / plain["compress_s"])

    def added(r: dict) -> str:
        x = r.get("added_rss_x")
        # The 4x bound holds from 16 MiB (below, the interpreter's and the threads' fixed costs dominate).
        return "-" if x is None else f"{x:.2f}x{' (over 4x)' if x > 4 and r['bytes'] >= 16 * MB else ''}"

    print(f"colour: plain {mbps(plain['bytes'], plain['compress_s']).strip()} MB/s, coloured "
          f"{mbps(colour['bytes'], colour['compress_s']).strip()} MB/s ({speed:.2f}x{'' if speed >= 0.9 else ', under 0.9x'}); "
          f"peak RSS {plain['peak_rss_mb']:.0f} / {colour['peak_rss_mb']:.0f} MB; a call adds {added(plain)} / "
          f"{added(colour)} its input")


def print_pathological(rows: list[tuple[str, dict]]) -> None:
    """Each input's time per MB; 'x normal' and '1st x' its processor time per MB (every thread: the work, whatever
    the parallel road shares out; one long line is one chunk) against the normal log's on the same road, of its
    median and of its first call."""
    head = (f"{'pathological input':<24} {'bytes':>9} {'ms':>9} {'ms/MB':>9} {'x normal':>8} {'1st x':>6} "
            f"{'RSS MB':>7} {'RSS x in':>8}  note")
    print(head)
    print("-" * len(head))
    base = {}  # per road (and from 12 MiB, where a call maps its buffers afresh): the normal log's work per MB
    base_first = {}  # the same of a first call
    base_decompress = {}  # its decompress's ms per MB
    # The 2 MB twins' work per MB: a 16 MB shape's against its twin's shows work growing faster than the input.
    twins = {name[len("2 MB "):]: r["compress_cpu_s"] / (r["bytes"] / MB) for name, r in rows
             if name.startswith("2 MB ") and "compress_cpu_s" in r}
    for name, r in rows:
        n = r["bytes"]
        if "failed" in r:
            print(f"{name:<24} {n:>9}  FAILED: {r['failed']}")
            continue
        s = r.get("compress_s", r.get("decompress_s"))
        per_mb = s / max(n / MB, 1e-9) * 1000
        road = 0 if n < MB else 1 if n < 12 * MB else 2
        work = r["compress_cpu_s"] / max(n / MB, 1e-9) if "compress_cpu_s" in r else None
        first = r["first_cpu_s"] / max(n / MB, 1e-9) if "first_cpu_s" in r else None
        if work is not None:
            base.setdefault(road, work)
            base_first.setdefault(road, first)
        ratio = f"{work / base[road]:8.2f}" if work is not None else f"{'':8}"
        first_x = f"{first / base_first[road]:6.2f}" if first is not None else f"{'':6}"
        if "compress_s" in r and "decompress_s" in r:
            base_decompress.setdefault(road, r["decompress_s"] / max(n / MB, 1e-9) * 1000)
        note = r.get("error", "decompress" if "compress_s" not in r else "")
        out = r.get("out_bytes", 0)
        if "compress_s" not in r and out > 0:
            # A decompress call per MB of the text it gives back, against a normal log's decompress; its memory
            # against that text.
            per_mb = s / (out / MB) * 1000
            if 0 in base_decompress:
                ratio = f"{per_mb / base_decompress[0]:8.2f}"
            note += f" of {out / MB:.0f} MB"
        added = r.get("added_rss_x")
        rss_x = f"{added:8.2f}" if added is not None else f"{'':8}"
        # The family's bounds: one call on 16 MiB or more adds at most 4x its input to the peak RSS (below that the
        # interpreter's and the threads' fixed costs dominate), at most 10x a normal log's work; a decompress call
        # giving back 1 MiB or more, at most 3x that text, and a nested expansion's 2.5x.
        over = []
        if added is not None and n >= 16 * MB and added > 4.0:
            over.append("RSS over 4x")
        limit = 2.5 if name.startswith("decompress nested") else 3.0
        if added is not None and "compress_s" not in r and out >= MB and added > limit:
            over.append(f"RSS over {limit}x")
        if work is not None and (work > 10 * base[road] or first > 10 * base_first[road]):
            over.append("work over 10x")
        twin = twins.get(name[len("16 MB "):]) if name.startswith("16 MB ") else None
        if twin and work is not None:
            over.append(f"{work / twin:.1f}x its 2 MB twin's work per MB")
        note = "; ".join([x for x in [note] + over if x])
        print(f"{name:<24} {n:>9} {s * 1000:9.1f} {per_mb:9.1f} {ratio} {first_x} {r['peak_rss_mb']:7.0f} {rss_x}  {note}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    ap.add_argument("--quick", action="store_true", help="smaller generated inputs, no 32 MB file")
    ap.add_argument("--only", help="comma-separated input names ('pathological' for that table)")
    ap.add_argument("--no-build", action="store_true", help="use the module already in --build-dir")
    ap.add_argument("--no-pathological", action="store_true")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, os.environ.get("BUILD_DIR", "build")))
    args = ap.parse_args()
    if args.child:
        child(*args.child)
        return 0

    py = subprocess.run(["bash", os.path.join(ROOT, "scripts", "python.sh")], capture_output=True,
                        text=True).stdout.strip() or sys.executable
    if not args.no_build:
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build.sh")], check=True, stdout=subprocess.DEVNULL)

    scale = 0.25 if args.quick else 1.0
    only = set(args.only.split(",")) if args.only else None
    with tempfile.TemporaryDirectory(prefix="mossglint-bench-") as tmp:
        tool = git_inputs()
        tool["gcc_failure"] = gcc_failure(tmp)
        tool["cmake_make_log"] = cmake_build_log(tmp)
        # The mixed inputs leave out what changes with the working tree (git status).
        pinned = {name: text for name, text in tool.items() if name != "git_status"}
        gen = {
            "access_log": lambda: access_log(int(4 * MB * scale)),
            "syslog": lambda: syslog(int(2 * MB * scale)),
            "json": lambda: json_doc(int(MB * scale)),
            "ndjson": lambda: ndjson(int(2 * MB * scale)),
            "mixed_10mb": lambda: mixed(int(10 * MB * scale), pinned),
            "mixed_10mb_colour": lambda: coloured(mixed(int(10 * MB * scale), pinned)),
        }
        if not args.quick:
            gen["parallel_32mb"] = lambda: mixed(32 * MB, pinned)
        rows = []
        for name, text in tool.items():
            if only and name not in only:
                continue
            if text is None:
                print(f"(skipped {name}: tool not available)", file=sys.stderr)
                continue
            rows.append((name, measure(py, args.build_dir, tmp, name, text, "full")))
        for name, make in gen.items():
            if only and name not in only:
                continue
            mode = "full_rss" if name.startswith("mixed_10mb") else "full"  # their added memory is compared
            rows.append((name, measure(py, args.build_dir, tmp, name, make(), mode)))
        if rows:
            print_main(rows)
            print_mixed(dict(rows))
            print_colour(dict(rows))
        if (not only or "pinned" in only) and hasattr(os, "sched_setaffinity"):
            print()
            print_pinned(measure_pinned(py, args.build_dir, tmp, {
                "mixed_10mb": mixed(int(10 * MB * scale), pinned), "git_log_p": tool.get("git_log_p")}))
        if not only or "parallel" in only:
            print()
            family = [(name, text) for name, text in parallel_family() if text]
            print_parallel([(name, measure(py, args.build_dir, tmp, name, text, "compress_rss"))
                            for name, text in family])
        if not args.no_pathological and (not only or "pathological" in only):
            print()
            prow = [(name, measure(py, args.build_dir, tmp, name, text, mode))
                    for name, text, mode in pathological(MB)]
            print_pathological(prow)
    print("\nMB/s are input megabytes (2^20) per second of one call (median); us/call for inputs under 64 KiB "
          "is the median of up to 2000 calls in one process; RSS is the peak of a fresh interpreter running "
          "that input; 'same' says whether decompress gave the input back byte for byte; tok.ratio is "
          "the metadata's token_ratio; gzip is zlib level 6 with gzip framing on the same bytes. In the pathological "
          "table 'x normal' is processor time per MB against the normal log's (every thread: work, which one long line does "
          "not share out), '1st x' the same of a process's first call of the input. 'RSS x in' is "
          "what one compress call adds to the peak RSS, as a multiple of its input (a decompress call: of the text it "
          "gives back, and its 'x normal' is per MB of that text against the normal log's decompress). 'x8 (load)' is, for inputs of "
          "1 MiB and more (the parallel road), compress time pinned to one processor over pinned to eight, with "
          "the one-minute load average in brackets: other processes' load lowers it. By worker count: "
          "mossglint_bench --benchmark_filter=ParallelCompress (it reports each case's load average and speed-up).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
