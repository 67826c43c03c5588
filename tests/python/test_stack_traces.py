"""Real JVM stack traces and Python tracebacks through compress and decompress: exception lines survive,
marker lines come back as the frames they stand for, folded frames are counted."""

import json
import re
import unittest

import mossglint
from fixture_files import read


JAVA_EXCEPTION = re.compile(r"^(\s*(Caused by|Suppressed): |Exception in thread )")
JAVA_FRAME = re.compile(r"^\s*at ")
PY_EXCEPTION = re.compile(r"^[\s|]*[A-Za-z_][\w.]*(Error|Exception|Interrupt|Group)\b")
PY_FRAME = re.compile(r'^  File "')
STACK_NOTE = re.compile(r"^\[STACK\] (\d+) frames \(first (\d+) shown, (\d+) omitted\)$")
SUMMARY = re.compile(r"\[SUMMARY\] (\d+) exceptions: ([^\r\n]*)(\r\n|\r|\n)")


def roundtrip(text):
    out = mossglint.compress(text)
    return json.loads(out), out, mossglint.decompress(out)


def is_subsequence(part, whole):
    it = iter(whole)
    return all(any(p == w for w in it) for p in part)


class JavaStackTraces(unittest.TestCase):
    def check(self, name):
        text = read("java_stack", name)
        doc, out, back = roundtrip(text)
        # The plugin's markers, or the trace as written where they would cost more than they save.
        if "$JST|" not in out:
            self.assertEqual(back, text)
            self.assertEqual(doc["metadata"]["compressed_size"], doc["metadata"]["original_size"])
        back_lines = back.splitlines()
        for line in text.splitlines():
            if JAVA_EXCEPTION.match(line):
                self.assertIn(line.strip(), [b.strip() for b in back_lines], line)
        # Frames come back with their own indent (a suppressed block's frames have two tabs).
        frames_in = [l for l in text.splitlines() if JAVA_FRAME.match(l)]
        frames_back = [l for l in back_lines if JAVA_FRAME.match(l)]
        self.assertTrue(is_subsequence(frames_back, frames_in), name)
        return text, doc, back_lines, frames_in, frames_back

    def test_nested_causes_round_trip(self):
        text, _, back_lines, frames_in, frames_back = self.check("nested.txt")
        self.assertEqual(frames_back, frames_in)
        # Top-level lines (header, causes, one-tab frames) come back byte for byte.
        self.assertEqual([l for l in back_lines if not l.startswith("[SUMMARY] ")], text.splitlines())

    def test_suppressed_blocks_keep_their_headers(self):
        for name in ("suppressed.txt", "mixed.txt"):
            with self.subTest(name):
                _, _, back_lines, _, _ = self.check(name)
                self.assertIn("[SUPPRESSED] 2 exceptions (details omitted)", back_lines)

    def test_nested_frames_keep_their_indent(self):
        # try-with-resources whose resources fail to close: suppressed exceptions with causes and suppressed
        # exceptions of their own, printed by the JVM.
        text, _, back_lines, _, frames_back = self.check("try_with_resources.txt")
        notes = ("[SUPPRESSED] ", "[SUMMARY] ", "[STACK] ", "[DUPLICATE] ")
        kept = [l for l in back_lines if not l.startswith(notes)]
        # Mend: frames of "Suppressed:" blocks came back with one tab, as frames of the trace itself.
        self.assertTrue(is_subsequence(kept, text.splitlines()))
        self.assertIn("\t\tat com.example.shop.Checkout$Connection.close(Checkout.java:27)", frames_back)
        self.assertIn("\t\tat com.example.shop.Checkout$Connection.flush(Checkout.java:31)", frames_back)

    def test_each_line_keeps_the_end_the_file_uses(self):
        # (nested.txt is short enough that its markers would cost more than they save: it comes back as written.)
        for name in ("try_with_resources.txt", "nested.txt", "deep.txt"):
            text = read("java_stack", name)
            back_lf = roundtrip(text)[2]
            for end in ("\r\n", "\r"):
                with self.subTest(name=name, end=end):
                    _, out, back = roundtrip(text.replace("\n", end))
                    if name != "nested.txt":
                        self.assertIn("$JST|", out)
                    # Mend: lines ended by a lone CR came back ended by LF.
                    self.assertEqual(back, back_lf.replace("\n", end))

    def test_exception_lines_survive_lone_carriage_returns_inside_a_line(self):
        # Lines ended by lone CRs and a final LF read as one redrawn terminal line to the noise filter, which once
        # kept only its last state.
        for name in ("nested.txt", "try_with_resources.txt"):
            text = read("java_stack", name)
            with self.subTest(name):
                back = roundtrip(text.replace("\n", "\r") + "\nbuild finished\n")[2]
                for line in text.splitlines():
                    if JAVA_EXCEPTION.match(line):
                        self.assertIn(line.strip(), back)

    def test_stack_overflow_counts_its_frames(self):
        _, doc, back_lines, frames_in, frames_back = self.check("deep.txt")
        notes = [STACK_NOTE.match(l) for l in back_lines if STACK_NOTE.match(l)]
        self.assertEqual(len(notes), 1)
        total, shown, omitted = map(int, notes[0].groups())
        self.assertEqual((total, shown, omitted), (len(frames_in), len(frames_back), len(frames_in) - len(frames_back)))
        self.assertGreater(doc["metadata"]["token_savings"], 0)


class PythonTracebacks(unittest.TestCase):
    def check(self, name):
        text = read("python_traceback", name)
        doc, out, back = roundtrip(text)
        back_lines = back.splitlines()
        for line in text.splitlines():
            if PY_EXCEPTION.match(line):
                self.assertTrue(any(line in b for b in back_lines), line)
        frames_in = [l for l in text.splitlines() if PY_FRAME.match(l)]
        frames_back = [l for l in back_lines if PY_FRAME.match(l)]
        self.assertTrue(is_subsequence(frames_back, frames_in), name)
        return text, doc, out, back_lines, frames_in, frames_back

    def test_chained_and_grouped_keep_every_frame(self):
        for name in ("chained.txt", "group.txt"):
            with self.subTest(name):
                _, _, out, _, frames_in, frames_back = self.check(name)
                self.assertEqual(frames_back, frames_in)
        self.assertIn("$PY|FL|", self.check("chained.txt")[2])

    def test_logged_tracebacks_fold_a_repeated_type(self):
        text, _, out, back_lines, _, _ = self.check("worker.txt")
        self.assertIn("$PY|FL|", out)
        self.assertIn("[DUPLICATE] Similar ValueError #2: ValueError: invalid literal for int() with base 10: 'y'",
                      back_lines)
        # Apart from the folded traceback and the census, the log comes back as it was, in its order.
        self.assertTrue(is_subsequence([l for l in back_lines if not l.startswith("[")], text.splitlines()))
        self.assertEqual(back_lines[-1], "[SUMMARY] 4 exceptions: 2 ValueError, 1 AssertionError, 1 KeyboardInterrupt")

    def test_recursion_counts_its_frames(self):
        _, doc, out, back_lines, frames_in, frames_back = self.check("recursion.txt")
        notes = [STACK_NOTE.match(l) for l in back_lines if STACK_NOTE.match(l)]
        self.assertEqual(len(notes), 1)
        total, shown, omitted = map(int, notes[0].groups())
        self.assertEqual((total, shown, omitted), (len(frames_in), len(frames_back), len(frames_in) - len(frames_back)))
        self.assertGreater(doc["metadata"]["token_savings"], 0)

    def test_django_log_census_names_what_the_log_holds(self):
        # runserver with four failing views: a KeyError twice, a missing template, a missing table (the sqlite3
        # error, then Django's own). Mend: "Internal Server Error: /boom/" log lines counted as exceptions, and the
        # template error, whose name does not end in Error, was not counted and did not end its traceback.
        text = read("python_traceback", "django_runserver.log")
        _, out, back = roundtrip(text)
        summaries = [l for l in back.splitlines() if l.startswith("[SUMMARY]")]
        self.assertEqual(summaries, [
            "[SUMMARY] 3 exceptions: 1 KeyError, 1 django.template.exceptions.TemplateDoesNotExist, "
            "1 sqlite3.OperationalError",
            "[SUMMARY] 2 exceptions: 1 KeyError, 1 django.db.utils.OperationalError",
        ])
        self.assertEqual([l for l in back.splitlines() if not l.startswith("[SUMMARY]")], text.splitlines())

    def test_class_names_beyond_ascii_are_counted_alike(self):
        # The same logged paragraph with its class named in English, Russian, Japanese and Chinese. Mend: only the
        # English one was counted and marked; the others gave "1 exceptions: 1 ValueError".
        text = read("python_traceback", "logged_localized_classes.txt")
        lines = text.splitlines(keepends=True)
        runs = [lines[i:i + 17] for i in range(0, len(lines), 17)]  # one run of the logger a class
        for name, run in zip(("RecordError", "ОшибкаЗаписи", "レコードエラー", "记录错误"), runs):
            with self.subTest(name=name):
                run = "".join(run)
                doc, out, back = roundtrip(run)
                self.assertEqual(back.splitlines()[-1], f"[SUMMARY] 2 exceptions: 1 ValueError, 1 store.{name}")
                self.assertEqual(out.count("$PY|EX|"), 2)  # both exception lines marked
                self.assertEqual(back.splitlines()[:-1], run.splitlines())

    def test_script_classes_in_any_language_are_counted_alike(self):
        # One ledger import script run by python3 with its identifiers in English, Russian, Japanese and Chinese: it
        # logs four tracebacks and dies of a fifth, three of its own class, defined in the script and so written
        # without a module. Mend: only the English run counted them ("2 exceptions: 2 ValueError" in the others).
        shapes = set()
        for lang, name in (("en", "RecordError"), ("ru", "ОшибкаЗаписи"), ("ja", "レコードエラー"), ("zh", "记录错误")):
            with self.subTest(lang):
                text = read("python_traceback", f"ledger_import_{lang}.txt")
                doc, out, back = roundtrip(text)
                back_lines = back.splitlines()
                self.assertEqual(back_lines[-1], f"[SUMMARY] 5 exceptions: 3 {name}, 2 ValueError")
                for line in text.splitlines():
                    if line.startswith((name, "ValueError")):
                        self.assertTrue(any(b.endswith(line) for b in back_lines), line)
                shapes.add((out.count("$PY|EX|"), out.count("$PY|FL|"),
                            tuple(l.split(" #")[1][:1] for l in back_lines if l.startswith("[DUPLICATE]"))))
        self.assertEqual(len(shapes), 1, shapes)  # each run folds and marks alike

    def test_script_class_census_alone_beside_neighbours_and_behind_prompts(self):
        text = read("python_traceback", "ledger_import_ru.txt")
        neighbour = "импорт завершён\nсм. журнал выше\n"
        forms = [("alone", text), ("between paragraphs", neighbour + "\n" + text + "\n" + neighbour)]
        forms += [("behind " + prompt, prompt + "python3 import_ru.py 2>&1\n" + text + prompt + "\n")
                  for prompt in ("$ ", "dev@box:~/ledger$ ", "[dev@box ledger]$ ", "(venv) \u276f ", "PS C:\\ledger> ")]
        for form, t in forms:
            with self.subTest(form):
                _, _, back = roundtrip(t)
                self.assertEqual([l for l in back.splitlines() if l.startswith("[SUMMARY]")],
                                 ["[SUMMARY] 5 exceptions: 3 ОшибкаЗаписи, 2 ValueError"])


def line_end_variants(text):
    """`text` (ending in LF) with its lines ended by lone CRs: all but the last, or every other one. A line before
    an empty one keeps its LF (a lone CR there and the empty line's LF would make a CRLF)."""
    lines = text.split("\n")[:-1]
    yield "lone CR", "\r".join(lines) + "\n"
    for parity in (0, 1):
        ends = ["\r" if i % 2 == parity and i + 1 < len(lines) and lines[i + 1] else "\n" for i in range(len(lines))]
        yield f"mixed {parity}", "".join(l + e for l, e in zip(lines, ends))


THROWABLE = re.compile(r'^(?:Exception in thread "[^"]*" |\s*(?:Caused by|Suppressed): )?([A-Za-z_][\w$.]*(?:Error|Exception))(?::|$)')


def census(text):
    """Each summary line of `text` as (its total, its count per name, the count per name of the exception lines
    of its slice), and `text` without the summaries. A slice runs from a blank line ended by LF (where the slicer
    cuts paragraphs) or from the summary before."""
    found, start = [], 0
    for m in SUMMARY.finditer(text):
        blank = max(text.rfind("\n\n", start, m.start()), text.rfind("\n\r\n", start, m.start()))
        start = max(start, blank + 1)
        counted = {}
        for item in m.group(2).split(", "):
            n, name = item.split(" ", 1)
            counted[name] = counted.get(name, 0) + int(n)
        held = {}
        for line in re.split(r"\r\n|\r|\n", text[start:m.start()]):
            t = THROWABLE.match(line)
            if t:
                name = t.group(1).rsplit(".", 1)[-1]
                held[name] = held.get(name, 0) + 1
        found.append((int(m.group(1)), counted, held))
        start = m.end()
    return found, SUMMARY.sub("", text)


class LoneCarriageReturnsInTraces(unittest.TestCase):
    """Real traces whose lines end in lone CRs, all or some: a CR that ends a line of a trace is a line end.
    Every frame and every CR comes back where it was; the census counts every exception the input holds."""

    CASES = (
        # A program that logs an exception (with a cause and a suppressed one), then dies of another with its cause.
        ("java_stack", "logged_then_died.txt", "$JST|",
         {"NumberFormatException": 2, "IOException": 1, "IllegalArgumentException": 1, "IllegalStateException": 1}),
        # raise ... from, then another exception while handling it.
        ("python_traceback", "config_chain.txt", "$PY|FL|", {"KeyError": 1, "ConfigError": 1, "RuntimeError": 1}),
        ("python_traceback", "chained.txt", "$PY|FL|", {"FileNotFoundError": 1, "RuntimeError": 1, "KeyError": 1}),
    )

    def test_every_frame_and_carriage_return_comes_back(self):
        # Mend: with lone CRs between LFs the noise filter read each line as a redraw and kept its last state
        # (frames, indentation and CRs lost); the Python markers a lone CR ended stayed in the rebuilt text; the
        # census glued types to the lines before them.
        for folder, name, marker, names in self.CASES:
            text = read(folder, name)
            for variant, ended in line_end_variants(text):
                with self.subTest(name=name, variant=variant):
                    doc, out, back = roundtrip(ended)
                    written = "".join(t["Text"] for t in doc["tokens"] if "Text" in t)
                    self.assertIn(marker, written)
                    summaries, rest = census(back)
                    self.assertEqual(rest, ended)
                    for total, counted, held in summaries:
                        self.assertEqual(counted, held)
                        self.assertEqual(total, sum(held.values()))

    def test_census_counts_every_exception_of_the_trace(self):
        # Mend: only "Exception in thread" headers naming a "java." class were counted: the trace of five
        # exceptions read "1 exceptions: 1 IllegalArgumentException".
        folder, name, _, names = self.CASES[0]
        summaries, _ = census(roundtrip(read(folder, name))[2])
        self.assertGreater(len(summaries), 0)
        total = {}
        for _, counted, held in summaries:
            self.assertEqual(counted, held)
            for k, n in counted.items():
                total[k] = total.get(k, 0) + n
        self.assertEqual(total, names)

    def test_parallel_road(self):
        # Traces of every line-end kind between log lines, past the parallel road's threshold.
        traces = []
        for folder, name, _, _ in self.CASES:
            text = read(folder, name)
            traces += [text] + [ended for _, ended in line_end_variants(text)]
        parts, size, i = [], 0, 0
        while size < 3 * 1024 * 1024:
            line = f"2024-05-01 10:{i // 60 % 60:02d}:{i % 60:02d} INFO worker-{i % 7} stored order {i:08d}\n"
            if i % 40 == 39:
                line += "\n" + traces[i // 40 % len(traces)] + "\n"
            parts.append(line)
            size += len(line)
            i += 1
        text = "".join(parts)
        for label, part in (("sequential", text[:text.index("\n", 900 * 1024) + 1]), ("parallel", text)):
            with self.subTest(label):
                doc, _, back = roundtrip(part)
                self.assertEqual(census(back)[1], part)
                self.assertLess(doc["metadata"]["compressed_size"], len(part))


# Over 1 MiB of paragraphs no plugin takes, so that what follows goes through the parallel road.
PARALLEL_PADDING = "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13) for i in range(30000))
DEEP = "$ ./gradlew test\n" + read("java_stack", "deep.txt")


class JUnitConsoleRuns(unittest.TestCase):
    """A JUnit 4 console run (JUnitCore, failures with ComparisonFailure and a cause chain) comes back as JUnit wrote
    it, alone or beside a `find` listing or `go vet` output in either order, on both roads: its failures are the
    runner's, counted by its own line, and no exception census is added. Beside output that compresses, it gained
    "[SUMMARY] 3 exceptions: 3 ComparisonFailure", which alone the result as a whole kept away."""

    def test_the_same_beside_any_neighbour_on_both_roads(self):
        neighbours = [read("printed_listings", "find_npm_lib.txt"), "$ " + read("rust_go", "go_vet_copylocks.txt")]
        deep_back = roundtrip(DEEP)[2]  # the deep trace's own census
        found = {}
        for name in ("junit4_console_comparison.txt", "junit4_console_cause.txt"):
            run = read("java_stack", name)
            texts = {"alone": run, "before the deep trace": run + DEEP}
            for k, other in enumerate(neighbours):
                texts["after neighbour %d" % k] = other + run
                texts["before neighbour %d" % k] = run + other
            for label, text in texts.items():
                for road, shaped in (("sequential", text), ("parallel", PARALLEL_PADDING + text)):
                    back = mossglint.decompress(mossglint.compress(shaped))
                    if run not in back or "[SUMMARY]" in back.replace(deep_back, ""):
                        given = set(shaped.splitlines())
                        found[(name, label, road)] = [l for l in back.splitlines() if l not in given][:3]
        self.assertEqual(found, {})


if __name__ == "__main__":
    unittest.main()
