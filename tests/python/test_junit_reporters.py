"""JUnit XML of every reporter as it wrote it (small runs with two or three failures, and runs past ten), bare and
behind the command that printed it: each listed failure keeps its message, its position and its error lines, and
two failures never come back as one line."""

import html
import re
import unittest
import xml.etree.ElementTree as ET

import mossglint
from fixture_files import read
from test_fixture_guarantees import junit_error_lines, letters_and_digits

# (fixture under junit/, the command that printed it). Reporters that write a file are read with cat; a report
# behind a print command comes back as written.
REPORTS = [
    ("eslint_junit.xml", "npx eslint -f junit lint/small.js"),
    ("eslint_junit_many.xml", "npx eslint -f junit lint/rules.js lint/cart.js"),
    ("mocha_xunit.xml", "npx mocha --reporter xunit small/price.test.js"),
    ("mocha_xunit_http.xml", "npx mocha --reporter xunit test-app/price.test.js"),
    ("mocha_xunit_many.xml", "npx mocha --reporter xunit mbig/"),
    ("vitest_junit.xml", "npx vitest run --reporter=junit"),
    ("vitest_junit_many.xml", "npx vitest run --reporter=junit"),
    ("node_test_junit.xml", "node --test --test-reporter=junit ntsmall/"),
    ("node_test_junit_many.xml", "node --test --test-reporter=junit ntbig/"),
    ("jest_junit.xml", "cat junit.xml"),
    ("jest_junit_many.xml", "cat junit.xml"),
    ("pytest_junit.xml", "cat report.xml"),
    ("pytest_junit_many.xml", "cat report.xml"),
    ("phpunit_small.xml", "cat build/junit.xml"),
    ("phpunit_many.xml", "cat build/junit.xml"),
    ("surefire_trimmed.xml", "cat target/surefire-reports/TEST-com.example.PriceTest.xml"),
    ("surefire_full_trace.xml", "cat target/surefire-reports/TEST-com.example.PriceTest.xml"),
    ("surefire_many.xml", "cat target/surefire-reports/TEST-com.example.BatchTest.xml"),
    ("gotestsum_junit.xml", "cat junit.xml"),
    ("gotestsum_junit_many.xml", "cat junit.xml"),
]
PROMPTS = ["$ ", "dev@box:~/shop$ ", "\u276f "]

# Reports whose failure texts hold no blank line: the slicer hands each over whole, so each is summarised whole.
WHOLE = ["eslint_junit.xml", "eslint_junit_many.xml", "mocha_xunit_http.xml", "surefire_trimmed.xml",
         "surefire_full_trace.xml", "surefire_many.xml", "gotestsum_junit.xml", "gotestsum_junit_many.xml"]
LISTED = 10

# Frames of the runtime, the test framework and dependencies; the first other frame names the failing assertion.
LIBRARY_FRAME = re.compile(r"node_modules/|\((?:node:|internal/)|\bat (?:java\.base/|java\.|jdk\.|sun\.|org\.junit\.|"
                           r"org\.apache\.maven\.)")
POSITION = re.compile(r"^\s*(?:at |\u276f )|\bline \d+, col \d+\b|^\s*\S+\.go:\d+:")


def failures(report):
    """(message, text) of each failing or erroring case, in document order."""
    out = []
    for case in ET.fromstring(report.encode()).iter("testcase"):
        for outcome in case:
            if outcome.tag in ("failure", "error"):
                out.append((outcome.get("message") or "", outcome.text or ""))
    return out


def position(text):
    """The first line of a failure text that says where it failed: an own frame, ESLint's "line N, col M"."""
    for line in text.splitlines():
        if POSITION.search(line) and not LIBRARY_FRAME.search(line):
            return line.strip()
    return None


def carried(line, back):
    """The line's letters and digits are in the output's, XML references decoded or as written."""
    backs = (letters_and_digits(back), letters_and_digits(html.unescape(back)))
    return any(letters_and_digits(form) in b for form in (line, html.unescape(line)) for b in backs)


class JunitReporters(unittest.TestCase):
    def test_every_error_line_comes_back_bare_and_behind_its_command(self):
        for name, command in REPORTS:
            report = read("junit", name)
            must = junit_error_lines(report)
            self.assertTrue(must, name)
            for prompt in [None] + PROMPTS:
                text = report if prompt is None else f"{prompt}{command}\n{report}"
                with self.subTest(name, prompt=prompt):
                    back = mossglint.decompress(mossglint.compress(text))
                    self.assertEqual([line for line in must if not carried(line, back)], [])

    def test_each_listed_failure_keeps_its_position_on_a_line_of_its_own(self):
        # Mend: ESLint's positions (in CDATA) were dropped, so its two problems of one rule came back as one line;
        # the frame of the failing assertion was cut off behind a runner's frames.
        for name in WHOLE:
            report = read("junit", name)
            listed = failures(report)[:LISTED]
            command = dict(REPORTS)[name]
            for text in (report, f"$ {command}\n{report}" if not command.startswith("cat ") else report):
                with self.subTest(name, behind=text is not report):
                    back = mossglint.decompress(mossglint.compress(text))
                    lines = [line for line in back.splitlines() if line.startswith("!JUNIT|")]
                    self.assertEqual(len(lines), len(listed), back)
                    self.assertEqual(len(set(lines)), len(set(listed)), back)
                    for line, (message, body) in zip(lines, listed):
                        where = position(body)
                        if message:
                            self.assertTrue(carried(message.splitlines()[0], line), (message, line))
                        if where is not None:
                            self.assertTrue(carried(where, line), (where, line))

    def test_a_summary_is_the_same_behind_any_prompt_and_beside_other_output(self):
        # A build's lines before the report and after it (each a paragraph of its own), and every prompt form.
        def summary(text):
            back = mossglint.decompress(mossglint.compress(text))
            # A failing suite's tag is the anchor of a bare report that opens with it, and follows the totals after a
            # command line.
            return sorted(line for line in back.splitlines() if line.startswith(("JUNIT|", "!JUNIT|", "<testsuite ")))

        for name in ("eslint_junit.xml", "eslint_junit_many.xml", "mocha_xunit_http.xml"):
            report = read("junit", name)
            alone = summary(report)
            self.assertTrue(alone, name)
            command = dict(REPORTS)[name]
            texts = [("neighbours", "npm ERR! code ELIFECYCLE\nnpm ERR! errno 1\n\n" + report + "\n\nDone in 3.2s.\n")]
            texts += [(prompt, f"{prompt}{command}\n{report}") for prompt in PROMPTS]
            for label, text in texts:
                with self.subTest(name, around=label):
                    self.assertEqual(summary(text), alone)

    def test_every_error_line_comes_back_on_the_parallel_road(self):
        # Past 1 MiB a line repeated elsewhere in the input becomes a reference of its own, so a report whose
        # frames repeat may come back as written instead of summarised; nothing it says is lost either way.
        log = "".join(f"worker {i % 7} processed batch {i} in {i % 13} ms\n" for i in range(28000))
        self.assertGreater(len(log), 1 << 20)
        report = read("junit", "surefire_trimmed.xml")
        back = mossglint.decompress(mossglint.compress(log + "\n" + report))
        self.assertEqual([line for line in junit_error_lines(report) if not carried(line, back)], [])

    def test_a_testsuites_root_states_the_totals_and_its_tag_comes_back(self):
        # Reporters that write the run's totals on a "testsuites" root (gotestsum as it wrote it, and xcpretty's
        # form, modelled on it: a report that lists one of the run's suites). The totals are the root's; its start
        # tag, stating failures, comes back as written, alone and beside other output. Mend: the root was read as
        # nothing, so the totals were the listed suites' sum (tests=3 of 573, gotestsum's time of 0.127s) and its
        # tag was gone.
        xcpretty = ("<?xml version='1.0' encoding='UTF-8'?>\n"
                    "<testsuites name='timrCoreTests.xctest' tests='573' failures='1'>\n"
                    "  <testsuite name='timrCoreTests.TimerStoreTests' tests='3' failures='1'>\n"
                    "    <testcase classname='timrCoreTests.TimerStoreTests' name='testLoadsSavedTimers' time='0.004'/>\n"
                    "    <testcase classname='timrCoreTests.TimerStoreTests' name='testResumesPausedTimer'>\n"
                    "      <failure message='XCTAssertEqual failed: (&quot;1&quot;) is not equal to (&quot;2&quot;)'>"
                    "/Users/dev/timr/Tests/timrCoreTests/TimerStoreTests.swift:42</failure>\n"
                    "    </testcase>\n"
                    "    <testcase classname='timrCoreTests.TimerStoreTests' name='testDropsExpiredTimers' time='0.002'/>\n"
                    "  </testsuite>\n</testsuites>\n")
        reports = [("xcpretty", xcpretty)] + [(n, read("junit", n)) for n in
                                              ("gotestsum_junit.xml", "gotestsum_junit_many.xml")]
        for name, report in reports:
            root = ET.fromstring(report.encode())
            tag = next(line.strip() for line in report.splitlines() if line.lstrip().startswith("<testsuites "))
            totals = " ".join(f"{k}={root.get(k, '0')}" for k in ("tests", "failures", "errors"))
            for form, text in (("bare", report),
                               ("beside a build", "npm ERR! code ELIFECYCLE\n\n" + report + "\n\nDone in 3.2s.\n")):
                with self.subTest(name, form=form):
                    back = mossglint.decompress(mossglint.compress(text)).splitlines()
                    summary = [line for line in back if line.startswith("JUNIT|SUMMARY|")]
                    self.assertEqual(len(summary), 1, back)
                    self.assertIn(f" {totals} ", summary[0])
                    if root.get("time"):
                        self.assertTrue(summary[0].endswith(f" time={float(root.get('time')):.3f}s"), summary[0])
                    self.assertIn(tag, back)

    def test_captured_output_of_a_passing_case_keeps_its_error_lines(self):
        # Surefire writes a test's captured output in CDATA; the report's summary does not speak for it.
        cases = "".join(f'  <testcase name="reads{i}" classname="com.example.PriceTest" time="0.01"/>\n'
                        for i in range(30))
        report = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<testsuite name="com.example.PriceTest" time="0.4" tests="31" errors="0" skipped="0" failures="0">\n'
                  + cases +
                  '  <testcase name="loads" classname="com.example.PriceTest" time="0.2">\n'
                  '    <system-out><![CDATA[10:02:11.120 [main] ERROR c.e.PriceLoader - cannot open /srv/prices.txt\n'
                  '10:02:11.121 [main] INFO c.e.PriceLoader - using defaults\n]]></system-out>\n'
                  '  </testcase>\n</testsuite>\n')
        back = mossglint.decompress(mossglint.compress(report))
        self.assertIn("JUNIT|SUMMARY|suites=1 tests=31 failures=0 errors=0", back)
        self.assertIn("10:02:11.120 [main] ERROR c.e.PriceLoader - cannot open /srv/prices.txt", back)


if __name__ == "__main__":
    unittest.main()
