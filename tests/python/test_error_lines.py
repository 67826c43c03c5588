"""Every error line of a slice survives whichever plugin summarises it, on real tool output of each kind."""

import html
import json
import os
import re
import unittest

import mossglint
from fixture_files import read

ERROR_SIGNAL = re.compile(r"error|failed|failure|fatal|exception|panic|traceback", re.IGNORECASE)


def roundtrip(text):
    out = mossglint.compress(text)
    return json.loads(out), mossglint.decompress(out)


def letters_and_digits(text):
    return "".join(ch for ch in text if ch.isalnum())


class OtherToolsInTheSameParagraph(unittest.TestCase):
    # `bash -x ci.sh`: pytest's quiet summary and, with no blank line between, make failing on a C file.
    TEXT = read("pytest", "ci_pytest_then_make.txt")
    MAKE_LINES = ["cfg.c:10:37: error: 'struct cfg' has no member named 'prot'; did you mean 'port'?",
                  "make: *** [<builtin>: cfg.o] Error 1"]

    ERROR_LINES = MAKE_LINES + ["2 failed, 4 passed, 9 deselected in 0.23s",
                                "FAILED tests/test_cart.py::test_reserve_too_many - shop.cart.OutOfStock: SKU-..."]

    def check(self, back):
        for line in self.ERROR_LINES:
            self.assertTrue(line in back, line)

    def check_letters(self, back):
        # Which plugin takes the paragraph may change with the chunks; gcc_log writes its diagnostics in a short
        # form. Either way each error line says what it said.
        flat = letters_and_digits(back)
        for line in self.ERROR_LINES:
            self.assertIn(letters_and_digits(line), flat, line)

    def test_sequential_road(self):
        _, back = roundtrip(self.TEXT)
        self.check(back)
        # pytest's report still stands (its banners are gone), and pytest stopped writing at its count line: the
        # trace of make and all make wrote after it come back as written.
        self.assertNotIn("short test summary info", back)
        self.assertTrue(back.endswith(self.TEXT[self.TEXT.index("+ make cfg.o"):]), back)

    def test_parallel_road(self):
        # The same paragraph inside an input of more than 1 MiB, which the workers compress; the paragraphs around
        # it are ones no plugin takes.
        before = "".join("worker %d processed batch %d in %d ms\n\n" % (i % 7, i, i % 13) for i in range(30000))
        after = "".join("task %d finished round %d after %d ms\n\n" % (i % 7, i, i % 13) for i in range(30000))
        last = self.TEXT[self.TEXT.rindex("\n\n") + 2:]  # the paragraph where pytest's summary meets make
        text = before + last + "\n" + after
        self.assertGreaterEqual(len(text), 1 << 20)
        # The chunks, and so the slices' neighbours, follow the number of processors the thread may use.
        cpus = sorted(os.sched_getaffinity(0))
        try:
            for n in sorted({1, 2, 3, len(cpus)}):
                if n > len(cpus):
                    continue
                with self.subTest(processors=n):
                    os.sched_setaffinity(0, cpus[:n])
                    _, back = roundtrip(text)
                    self.check_letters(back)
        finally:
            os.sched_setaffinity(0, cpus)


class ProtocCounts(unittest.TestCase):
    def test_every_diagnostic_is_counted_and_kept(self):
        text = read("protobuf", "ci_protoc_runs.txt")
        _, back = roundtrip(text)
        diagnostics = [line for line in text.splitlines() if ".proto:" in line and not line.startswith("+ ")]
        self.assertIn("PROTOC: %d errors, 0 warnings" % len(diagnostics), back)
        for line in diagnostics:
            file, _, message = line.partition(": ")
            self.assertIn(message, back)
        # Files named without a position: not found, or read from a descriptor set.
        for line in ['error acme/common/v1/money.proto: File not found.',
                     'error acme/inventory/v1/stock.proto: "Bin" is not defined.',
                     'error acme/orders/v1/orders.proto: ".acme.common.v1.Money" is not defined.']:
            self.assertIn(line, back)


class JunitReport(unittest.TestCase):
    # pytest --junitxml --tb=short: a collection error, an assertion, an exception of the shop's own and an
    # exception group, the report on one line up to the first failure text.
    TEXT = read("junit", "pytest_tb_short.xml")

    def test_each_failure_keeps_its_own_error_text(self):
        result, back = roundtrip(self.TEXT)
        for text in ["ModuleNotFoundError: No module named 'shop.pricing'",
                     "shop.cart.OutOfStock: SKU-1003: wanted 13, have 12",
                     "ExceptionGroup: checkout failed (2 sub-exceptions)",
                     "| ValueError: bad price", "| KeyError: 'SKU-9'",
                     "JUNIT|SUMMARY|suites=1 tests=16 failures=3 errors=1 skipped=0"]:
            self.assertIn(text, back)
        # Summarised, not given back: no markup line of the report is added to the summary.
        self.assertEqual(back.count("<testcase"), 1)  # the anchor line's own
        self.assertLess(result["metadata"]["compressed_size"], len(self.TEXT) * 3 // 4)

    def test_messages_are_never_cut_inside_a_word(self):
        _, back = roundtrip(self.TEXT)
        words = set(html.unescape(self.TEXT).split())
        cuts = [line[:line.index("...")] for line in back.splitlines() if line.startswith("!JUNIT|") and "..." in line]
        self.assertTrue(cuts)
        for before in cuts:
            self.assertIn(before.split()[-1], words, before)


class YamlSummary(unittest.TestCase):
    def test_comments_cut_items_and_deep_values_survive(self):
        # An ansible-like result document: an error comment, a failed rollout noted inline, the 53rd of 120 loop
        # results (lists are cut at 50) and a failure 20 levels deep (values past 20 become a note).
        text = read("yaml", "play_results.yaml")
        result, back = roundtrip(text)
        for line in ["  # error: quota exceeded for resource requests.cpu in namespace shop-prod",
                     "        image: checkout-2.7.1 # rollout failed: exit code 137",  # closed up, comment kept
                     "          msg: \"fatal: No package matching 'libssl1.0' found available, installed or updated\"",
                     "                                          status: failed"]:
            self.assertIn(line, back)
        self.assertIn("... 70 more elements truncated ...", back)
        self.assertLess(result["metadata"]["compressed_size"], len(text) * 2 // 3)


class PytestCap(unittest.TestCase):
    def test_failure_lines_past_the_report_places_are_counted_not_added(self):
        # pytest -q --tb=no with 20 failing tests: the report keeps its count line and 12 failure lines; the other
        # eight FAILED lines are what its count line counts, and no other error line goes missing.
        names = ["tests/test_prices.py::test_rounding[%d]" % i for i in range(20)]
        text = ("F" * 20 + " " * 52 + "[100%]\n=========================== short test summary info ============================\n"
                + "".join("FAILED %s - assert %d == %d\n" % (n, i, i + 1) for i, n in enumerate(names))
                + "20 failed in 0.07s\n")
        _, back = roundtrip(text)
        self.assertIn("20 failed in 0.07s", back)
        kept = [n for n in names if n + " " in back]
        self.assertEqual(kept, names[:12])
        for line in text.splitlines():
            if ERROR_SIGNAL.search(line) and not line.startswith("FAILED "):
                self.assertIn(letters_and_digits(line), letters_and_digits(back))


class LongLines(unittest.TestCase):
    """A minified document on one line: the JSON plugin sorts each record's members, so the line's letters no longer
    stand in order. The line is looked for by its error records, which the rewrite keeps whole."""

    @staticmethod
    def document(count):
        # As json.dumps writes it: the plugin's compact form is shorter.
        records = [{"state": "done %d" % i, "id": i} for i in range(count)]
        records.insert(count // 2, {"note": "error", "code": "E42"})
        return json.dumps(records)

    def test_a_rewritten_document_that_keeps_its_error_record_stays_rewritten(self):
        for road, count in (("sequential", 20000), ("parallel", 60000)):
            with self.subTest(road):
                text = self.document(count)
                self.assertEqual(len(text) >= 1 << 20, road == "parallel")
                result, back = roundtrip(text)
                self.assertTrue(result["tokens"][0]["Text"].startswith("$JSON|"))
                self.assertEqual(json.loads(back), json.loads(text))
                self.assertIn('{"code":"E42","note":"error"}', back)
                self.assertLess(result["metadata"]["compressed_size"], len(text))


if __name__ == "__main__":
    unittest.main()
