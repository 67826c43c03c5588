/*
 * Exercises the artifact summary plugin's JUnit XML and SARIF JSON readers through GoogleTest,
 * comparing rendered line lists and compacted text against exact expected strings. Small helpers
 * build the inputs: suite and failing_case assemble XML, and sarif_result and sarif_doc assemble a
 * one-run SARIF document. junit_lines and sarif_lines turn a parse result into lines, or into a
 * marker when parsing fails. The tests cover totals and nesting, failure message shaping, kept
 * start tags, malformed input, sample caps, report kind detection, the plugin's
 * detect/compress/decompress contract, the XML reader's events, and reports cut short inside
 * surrounding log text. Most tests are tables whose case name is streamed into every failed
 * expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/artifact_summary_plugin/types.h"
#include "core/utils/xml_reader.h"

#include "test_engines.h"

namespace as = mossglint::plugins::artifact_summary_plugin;
namespace de = mossglint::core::dictionary_engine;
namespace dm = mossglint::core::dictionary_manager;
using mossglint::core::text_slicer::Slice;
using Lines = std::vector<std::string>;

namespace {

using test_engines::slice_of;

// Parses and renders in one step. A failed parse yields the single line "<no summary>", so callers
// that read [0] compare against a marker instead of indexing an empty vector.
Lines junit_lines(std::string_view xml) {
  auto summary = as::parse_junit(xml);
  return summary ? as::render_junit_summary(*summary) : Lines{"<no summary>"};
}

// The "!JUNIT|" lines of a summary.
Lines failure_lines(const Lines& lines) {
  // Keeps the summary's order. The "!" prefix covers both FAIL and ERROR lines, and drops the
  // SUMMARY, SKIP, SLOW and PROPS lines.
  Lines out;
  for (const auto& l : lines)
    if (l.starts_with("!JUNIT|")) out.push_back(l);
  return out;
}

// The SARIF counterpart of junit_lines, with the same "<no summary>" marker on a failed parse.
Lines sarif_lines(std::string_view text) {
  auto summary = as::parse_sarif(text);
  return summary ? as::render_sarif_summary(*summary) : Lines{"<no summary>"};
}

// One suite around the given case bodies.
std::string suite(const std::string& cases, const std::string& attrs = R"(name="s" tests="1")") {
  // The default attributes give the suite the name "s", which is why expected lines read
  // "suite=s". The cases text is inserted as is, so it must end with its own newline if one is
  // wanted.
  return "<testsuite " + attrs + ">\n" + cases + "</testsuite>\n";
}

// The classname is fixed at "c" and the time at 0.5, so expected lines read "test=c::<name>
// time=0.500s". The outcome may be a failure, an error, a skipped element or several elements. The
// name is not escaped, so callers pass plain names.
std::string failing_case(const std::string& name, const std::string& outcome) {
  return R"(<testcase classname="c" name=")" + name + R"(" time="0.5">)" + outcome + "</testcase>\n";
}

// The fields must already form a JSON member list; an empty string gives "{}".
std::string sarif_result(const std::string& fields) { return "{" + fields + "}"; }

// Results are joined with commas and no leading comma, so an empty list gives "results":[] and
// still a valid one-run document.
std::string sarif_doc(const std::vector<std::string>& results, const std::string& tool = "lint") {
  std::string joined;
  // Only the first result goes in without a separator, because joined is still empty at that
  // point.
  for (const auto& r : results) joined += (joined.empty() ? "" : ",") + r;
  // The tool name is put into a JSON string as is, so callers pass plain names.
  return R"({"version":"2.1.0","$schema":"https://example.invalid/sarif-2.1.0.json","runs":[{"tool":{"driver":{"name":")" +
         tool + R"("}},"results":[)" + joined + "]}]}";
}

}  // namespace

// Two identical suites sit under a root whose stated tests=99 and failures=9 disagree with the
// suites' own sums, which makes visible where each total comes from.
TEST(ArtifactSummaryJunit, TwoSuiteReport) {
  // The XML declaration is expected again as the first output line, ahead of the summary.
  std::string report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"99\" failures=\"9\">\n";
  // Each suite holds a passing case taking 0.9s, a failing case taking 0.2s whose failure text
  // spans two indented lines, and a skipped case with no time.
  for (std::string name : {"alpha", "beta"}) {
    report += "  <testsuite name=\"" + name +
              "\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"0.5\">\n"
              "    <testcase classname=\"pkg." + name + "\" name=\"ok\" time=\"0.9\"/>\n"
              "    <testcase classname=\"pkg." + name + "\" name=\"bad\" time=\"0.2\">"
              "<failure message=\"boom\">line1\n  line2</failure></testcase>\n"
              "    <testcase classname=\"pkg." + name + "\" name=\"later\"><skipped/></testcase>\n"
              "  </testsuite>\n";
  }
  // In the expectation, the failure's newline and indentation collapse to single spaces ("boom
  // line1 line2"). Skips from both suites share one comma-joined sample line, and skipped = 1 + 1
  // = 2, time = 0.5 + 0.5 = 1.000s.
  report += "</testsuites>\n";
  // Each suite stating a failure keeps its start tag, the root's included; the totals the root states are the
  // summary's, the others (errors, skipped, time) the suites' sums.
  EXPECT_EQ(as::compact_artifact_summary(report),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "JUNIT|SUMMARY|suites=2 tests=99 failures=9 errors=0 skipped=2 time=1.000s\n"
            "<testsuites tests=\"99\" failures=\"9\">\n"
            "<testsuite name=\"alpha\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"0.5\">\n"
            "<testsuite name=\"beta\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"0.5\">\n"
            "!JUNIT|FAIL|suite=alpha test=pkg.alpha::bad time=0.200s msg=boom line1 line2\n"
            "!JUNIT|FAIL|suite=beta test=pkg.beta::bad time=0.200s msg=boom line1 line2\n"
            "JUNIT|SKIP|sample=pkg.alpha::later,pkg.beta::later\n"
            "JUNIT|SLOW|test=pkg.alpha::bad time=0.200s");  // passing cases are never the slow one
}

// PHPUnit writes its file suites inside a directory suite whose totals already hold theirs: each total comes from
// the outermost suite that states it (a suite without one leaves it to the suites inside).
TEST(ArtifactSummaryJunit, NestedSuitesAreCountedOnce) {
  // Two sibling file suites. A states tests 2, failures 1 and time 0.5; B states tests 2, errors
  // 1, skipped 1 and time 0.25. Their sums are tests 4, failures 1, errors 1, skipped 1 and time
  // 0.75, and every directory variant below must give that without doubling.
  const std::string file_suites =
      suite(failing_case("t1", "<failure type=\"E\"/>") + "<testcase name=\"t2\"/>\n",
            R"(name="A" file="/p/ATest.php" tests="2" assertions="2" failures="1" errors="0" skipped="0" time="0.5")") +
      suite(failing_case("t3", "<error type=\"Error\"/>") + failing_case("t4", "<skipped/>"),
            R"(name="B" file="/p/BTest.php" tests="2" assertions="1" failures="0" errors="1" skipped="1" time="0.25")");
  // summary is the expected text after "JUNIT|SUMMARY|".
  struct Case {
    const char* name;
    std::string xml;
    const char* summary;
  } cases[] = {
      {"directory suite states every total",
       "<testsuites>" +
           suite(file_suites, R"(name="/p" tests="4" failures="1" errors="1" skipped="1" time="0.75")") +
           "</testsuites>",
       "suites=3 tests=4 failures=1 errors=1 skipped=1 time=0.750s"},
      {"directory suite states none", suite(file_suites, R"(name="/p")"),
       "suites=3 tests=4 failures=1 errors=1 skipped=1 time=0.750s"},
      {"directory suite states some", suite(file_suites, R"(name="/p" tests="4" time="0.75")"),
       "suites=3 tests=4 failures=1 errors=1 skipped=1 time=0.750s"},
      {"sibling suites add up", "<testsuites>" + file_suites + file_suites + "</testsuites>",
       "suites=4 tests=8 failures=2 errors=2 skipped=2 time=1.500s"},
      // A root that states the run's totals (xcpretty, jest, gotestsum) holds every suite inside it; one it leaves
      // unstated is the suites' sum. The root is not counted as a suite.
      {"the root states the run's totals",
       "<testsuites name=\"all\" tests=\"573\" failures=\"1\" time=\"30.5\">" + file_suites + "</testsuites>",
       "suites=2 tests=573 failures=1 errors=1 skipped=1 time=30.500s"},
  };
  // suites=3 counts the directory suite and the two file suites. The <testsuites> root is not
  // counted. Two sibling copies give suites=4, tests 2 * 4 = 8 and time 2 * 0.75 = 1.500s. With a
  // stating root, tests 573, failures 1 and time 30.5 come from the root, while errors and skipped
  // come from the suites' sums.
  for (const auto& c : cases) {
    const Lines lines = junit_lines(c.xml);
    EXPECT_EQ(lines[0], std::string("JUNIT|SUMMARY|") + c.summary) << c.name;
    const Lines failures = failure_lines(lines);
    // Only the first two failure lines are compared, clamped by min so a shorter list is compared
    // as it is rather than read past its end. t1's failure type "E" becomes msg=E, t3's error type
    // "Error" gives an ERROR line, and the skipped t4 gives none.
    EXPECT_EQ(Lines(failures.begin(), failures.begin() + std::min<size_t>(2, failures.size())),
              (Lines{"!JUNIT|FAIL|suite=A test=c::t1 time=0.500s msg=E",
                     "!JUNIT|ERROR|suite=B test=c::t3 time=0.500s msg=Error"}))
        << c.name;
  }
}

TEST(ArtifactSummaryJunit, FailureMessagesFollowTheEventModel) {
  // Each row puts one outcome element in a single case of the default suite and checks the failure
  // line built from it.
  struct Case {
    const char* name;
    std::string outcome;
    std::string line;  // the !JUNIT line after "suite=s test=c::t time=0.500s "
  } cases[] = {
      {"message then text", "<failure message=\"boom\">line1\nline2</failure>", "msg=boom line1 line2"},
      {"references decoded", "<failure>a &amp; b&lt;c&#65;d</failure>", "msg=a & b<cAd"},
      {"line breaks written as references", "<failure message=\"Failed\">RUN T&#xA;  t_test.go:9: got 1&#xA;</failure>",
       "msg=Failed RUN T t_test.go:9: got 1"},
      {"a text with an unknown reference stays as written", "<failure>x &nbsp; &lt;y&gt;</failure>",
       "msg=x &nbsp; &lt;y&gt;"},
      // ESLint escapes inside its CDATA: what a section holds is text as it stands.
      {"CDATA as written, one text with the text beside it",
       "<failure message=\"m\">kept <![CDATA[line 2, col 9, Error - saw &apos;==&apos; <x>]]> too</failure>",
       "msg=m kept line 2, col 9, Error - saw &apos;==&apos; <x> too"},
      {"comments and PIs left out", "<failure><!-- note -->x<?pi y?></failure>", "msg=x"},
      {"type when there is no message", "<failure type=\"AssertionError\">t</failure>", "msg=AssertionError t"},
      {"attribute values unescaped", "<failure message=\"a&lt;b &#x41;&#66; &quot;q&apos;\"/>",
       "msg=a<b AB \"q'"},
      {"an attribute that does not unescape is passed over", "<failure message=\"x &nbsp; y\" type=\"T\"/>",
       "msg=T"},
      {"a later duplicate that unescapes is used", "<failure message=\"&bad;\" message=\"good\"/>", "msg=good"},
      {"a bare ampersand in text is text", "<failure>a & b</failure>", "msg=a & b"},
      {"text after the outcome element joins", "<failure message=\"m\"/><system-out>out</system-out>",
       "msg=m out"},
      {"error outcome", "<error message=\"e\"/>", "msg=e"},
  };
  // lines[1] is the failure line, since lines[0] is the summary. ASSERT_GE stops the row before
  // indexing if the parse gave fewer lines. The expected tag follows the outcome's element name.
  for (const auto& c : cases) {
    Lines lines = junit_lines(suite(failing_case("t", c.outcome)));
    ASSERT_GE(lines.size(), 2u) << c.name;
    const char* tag = c.outcome.starts_with("<error") ? "!JUNIT|ERROR|" : "!JUNIT|FAIL|";
    EXPECT_EQ(lines[1], std::string(tag) + "suite=s test=c::t time=0.500s " + c.line) << c.name;
  }
}

// A suite stating failures or errors keeps its start tag as written (on one line), after the totals; a passing
// suite's is counted by them. A report written on one line holds its tags in its first line already.
TEST(ArtifactSummaryJunit, SuitesStatingFailuresKeepTheirStartTag) {
  // This suite states failures=0 and errors=0, so its start tag is not among the kept lines.
  const std::string passing =
      "<testsuite name=\"ok\" tests=\"1\" failures=\"0\" errors=\"0\"><testcase name=\"a\"/></testsuite>";
  // tags lists the expected output lines that begin with "<testsuite", in order.
  struct Case {
    const char* name;
    std::string xml;
    Lines tags;
  } cases[] = {
      {"a failing suite beside a passing one",
       "<testsuites>\n" + passing + "\n" +
           suite(failing_case("t", "<failure/>"), R"(name="bad" tests="1" failures="1" errors="0")") + "</testsuites>",
       {R"(<testsuite name="bad" tests="1" failures="1" errors="0">)"}},
      {"errors alone", suite(failing_case("t", "<error/>"), R"(name="e" errors="2")"),
       {R"(<testsuite name="e" errors="2">)"}},
      {"a tag over two lines", suite(failing_case("t", "<failure/>"), "name=\"w\"\n    failures=\"1\""),
       {R"(<testsuite name="w" failures="1">)"}},
      {"counts not stated", suite(failing_case("t", "<failure/>"), R"(name="n")"), {}},
      {"a root stating failures", "<testsuites name='x.xctest' tests='573' failures='1'>\n" +
           suite(failing_case("t", "<failure/>"), R"(name="n")") + "</testsuites>",
       {"<testsuites name='x.xctest' tests='573' failures='1'>"}},
  };
  // The "<testsuite" prefix also matches "<testsuites", so a kept root tag is collected too. In "a
  // tag over two lines" the newline and indentation become one space. "counts not stated" keeps no
  // tag even though its case fails. The root's single-quoted tag is kept as written.
  for (const auto& c : cases) {
    Lines tags;
    for (const std::string& line : junit_lines(c.xml))
      if (line.starts_with("<testsuite")) tags.push_back(line);
    EXPECT_EQ(tags, c.tags) << c.name;
  }
  // The whole report on one line comes back as that line, followed by the summary. No separate tag
  // line appears because the first line already holds the tags.
  const std::string one_line =
      "<?xml version=\"1.0\"?><testsuites><testsuite name=\"pytest\" failures=\"1\" tests=\"2\"><testcase name=\"a\"/>"
      "<testcase name=\"b\"><failure message=\"assert 1 == 2\"/></testcase></testsuite></testsuites>";
  // Case "b" has no classname, so it renders as "test=b" without "::". With no time attributes,
  // time prints as 0.000s.
  EXPECT_EQ(as::compact_artifact_summary(one_line),
            one_line + "\nJUNIT|SUMMARY|suites=1 tests=2 failures=1 errors=0 skipped=0 time=0.000s\n"
                       "!JUNIT|FAIL|suite=pytest test=b time=0.000s msg=assert 1 == 2");
}

TEST(ArtifactSummaryJunit, MalformedOrEmptyReportsGiveNoSummary) {
  // summary is whether parse_junit is expected to return a value at all.
  struct Case {
    const char* name;
    std::string xml;
    bool summary;
  } cases[] = {
      {"mismatched end tag", "<testsuite tests=\"1\"><testcase name=\"a\"></testsuite>", false},
      {"end tag with nothing open", "<testcase name=\"a\"/></testsuite>", false},
      {"unterminated comment", "<testsuite tests=\"1\"><!-- <testcase/>", false},
      {"unterminated CDATA", "<testsuite tests=\"1\"><![CDATA[x", false},
      {"unterminated tag", "<testsuite tests=\"1\"><testcase name=\"a\"", false},
      {"no test at all", "<testsuite name=\"s\"></testsuite>", false},
      {"elements left open at the end", "<testsuite tests=\"2\"><testcase name=\"a\"><failure/>", true},
      {"'>' inside an attribute value", "<testsuite name=\"a>b\" tests=\"1\"><testcase/></testsuite>", true},
      {"blank text around the root", "\n  <testsuite tests=\"1\"><testcase/></testsuite>\n", true},
      {"a header line before the root", "pytest --junitxml\n<testsuite tests=\"1\"><testcase/></testsuite>", true},
      {"a diff quoting a report",
       "diff --git a/t.xml b/t.xml\n+<testsuite tests=\"1\">\n+<testcase name=\"a\"><failure/></testcase>\n"
       "+</testsuite>\n",
       false},
      {"text after the root", "<testsuite tests=\"1\"><testcase/></testsuite>\ntrailing words", false},
  };
  // As the table expects, input that ends with elements still open is accepted. Unmatched end
  // tags, unterminated comments, CDATA or tags, text after the root, a report with no test case,
  // and lines prefixed with "+" all fail. A plain header line before the root, a ">" in a quoted
  // value and blank text around the root are accepted.
  for (const auto& c : cases) EXPECT_EQ(as::parse_junit(c.xml).has_value(), c.summary) << c.name;

  // This is the same input as the "elements left open at the end" row. A summary results, but the
  // unclosed case is dropped, so its failure is not reported.
  auto open = as::parse_junit("<testsuite tests=\"2\"><testcase name=\"a\"><failure/>");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->cases.empty());  // a case still open at the end is discarded
}

TEST(ArtifactSummaryJunit, TotalsAndAttributeNumbers) {
  // Cases with no suite element still give suites=1, and tests=2 is the count of the two cases.
  // The summary still shows failures=0 even though b holds a failure element.
  EXPECT_EQ(junit_lines("<testcase name=\"a\"/><testcase name=\"b\"><failure/></testcase>")[0],
            "JUNIT|SUMMARY|suites=1 tests=2 failures=0 errors=0 skipped=0 time=0.000s");

  // tests and time are raw attribute texts. "+3" reads as 3, and "2.5e-1" reads as 0.250s. The
  // unreadable "-1", "x", " 4" and the overflowing twenty-digit value fall back to the one counted
  // case. "1,5" and " 1" give 0.000s, while inf and NaN print as written, followed by "s".
  struct Case {
    const char* tests;
    const char* time;
    const char* summary;
  } cases[] = {
      {"+3", "2.5e-1", "suites=1 tests=3 failures=0 errors=0 skipped=0 time=0.250s"},
      {"-1", "0.0625", "suites=1 tests=1 failures=0 errors=0 skipped=0 time=0.062s"},  // tie rounds to even
      {" 4", "0.1875", "suites=1 tests=1 failures=0 errors=0 skipped=0 time=0.188s"},  // tie rounds to even
      {"x", "1.0005", "suites=1 tests=1 failures=0 errors=0 skipped=0 time=1.000s"},   // below the tie in binary
      {"99999999999999999999", "inf", "suites=1 tests=1 failures=0 errors=0 skipped=0 time=infs"},
      {"7", "NaN", "suites=1 tests=7 failures=0 errors=0 skipped=0 time=NaNs"},
      {"7", "1,5", "suites=1 tests=7 failures=0 errors=0 skipped=0 time=0.000s"},
      {"7", " 1", "suites=1 tests=7 failures=0 errors=0 skipped=0 time=0.000s"},
  };
  // The tie rows show round-half-even: 0.0625 gives 0.062 and 0.1875 gives 0.188. 1.0005 is stored
  // just below the tie, so it gives 1.000.
  for (const auto& c : cases) {
    std::string xml = suite("<testcase name=\"a\"/>", std::string("tests=\"") + c.tests + "\" time=\"" + c.time + "\"");
    EXPECT_EQ(junit_lines(xml)[0], std::string("JUNIT|SUMMARY|") + c.summary) << c.tests << " " << c.time;
  }
  // A negative value that rounds to zero keeps its sign, and a large one prints in fixed notation
  // with three decimals and no exponent.
  EXPECT_EQ(as::format_seconds(-0.0004), "-0.000");
  EXPECT_EQ(as::format_seconds(1e20), "100000000000000000000.000");
}

TEST(ArtifactSummaryJunit, CapsSamplesAndProperties) {
  std::string cases;
  // Eleven failures, one more than the ten FAIL lines expected below.
  for (int i = 0; i < 11; ++i) cases += failing_case("f" + std::to_string(i), "<failure message=\"m\"/>");
  // Six skips. s1's message holds a newline, which the sample shows collapsed to a space as
  // "reason=not now".
  for (int i = 0; i < 6; ++i)
    cases += failing_case("s" + std::to_string(i), i == 1 ? "<skipped message=\"not\nnow\"/>" : "<skipped/>");
  // The skip sample holds s0 to s3 only, so s4 and s5 are left out. Every failure took 0.5s, so
  // SLOW names f0, the earliest.
  Lines lines = junit_lines(suite(cases));
  size_t fail_lines = 0;
  for (const auto& l : lines) fail_lines += l.starts_with("!JUNIT|FAIL|");
  EXPECT_EQ(fail_lines, 10u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "JUNIT|SKIP|sample=c::s0,c::s1 reason=not now,c::s2,c::s3"),
            lines.end());
  EXPECT_EQ(lines.back(), "JUNIT|SLOW|test=c::f0 time=0.500s");  // the earliest of equal times

  // Properties and hostname attributes over three suites. The expected PROPS line keeps the first
  // of two "python" values, leaves out "other" and the property hostname h9, skips the caseless
  // self-closed h2 suite, and lists h3.
  const std::string props =
      "<testsuite hostname=\"h1\" tests=\"2\"><properties>"
      "<property name=\"python\" value=\"3.12\"/><property name=\"python\" value=\"3.11\"/>"
      "<property name=\"other\" value=\"x\"/><property name=\"commit\" value=\"abc\"/>"
      "<property name=\"hostname\" value=\"h9\"/></properties><testcase name=\"t\"/></testsuite>"
      "<testsuite hostname=\"h2\"/><testsuite hostname=\"h3\"><testcase name=\"u\"/></testsuite>";
  // Index 1 is the PROPS line, because with no failures it follows the summary directly.
  EXPECT_EQ(junit_lines(props)[1], "JUNIT|PROPS|hostname=h1 python=3.12 commit=abc hostname=h3");
}

// A long failure text keeps its first line (the failure's own words) whole, every error line whole, the first
// frames outside library code (the test's own line, naming the failing assertion), and other lines up to the
// budget, cut at a blank, never inside a word; "..." stands where lines were left out.
// The summary reads only the messages it shows and each element's attributes once: it must say what reading the
// whole report says. Cases change outcome, skips come after the failures' cap, and an attribute named twice
// takes the first value that decodes.
TEST(ArtifactSummaryJunit, SummaryMatchesTheWholeReading) {
  // The first name, "x&bogus;", does not decode, so "a & b" is used. The error type "E&lt;1&gt;"
  // decodes to "E<1>", and the error text's reference is decoded too.
  std::string cases = R"(<testcase name="x&bogus;" name="a &amp; b" classname="k" time="0.25"><error type="E&lt;1&gt;">)"
                      "boom &amp; more</error></testcase>\n";
  // Twelve failures go past the cap of ten. f3's outcome changes, a failure followed by a skip.
  for (int i = 0; i < 12; ++i)
    cases += failing_case("f" + std::to_string(i),
                          i == 3 ? "<failure message=\"first\"/><skipped message=\"then skipped\">why</skipped>"
                                 : "<failure message=\"m" + std::to_string(i) + "\">text <![CDATA[&x]]> tail</failure>");
  // These skips come after the failures' cap is reached.
  for (int i = 0; i < 5; ++i)
    cases += failing_case("s" + std::to_string(i), "<skipped message=\"later " + std::to_string(i) + "\"/>");
  // A passing case that is the slowest, with "error:" in its captured output.
  cases += R"(<testcase name="slow" time="9"><system-out>error: printed</system-out></testcase>)";
  // The suite's first name attribute does not decode, so the decoded second name, "s <1>", is
  // used.
  const std::string report =
      "<?xml version=\"1.0\"?>\n" + suite(cases, R"(name="bad&zz;" name="s &lt;1&gt;" tests="19" failures="12")");
  // compact_artifact_summary must equal the declaration followed by the full parse and render,
  // joined line by line.
  const Lines whole = junit_lines(report);
  std::string expected = "<?xml version=\"1.0\"?>";
  for (const auto& l : whole) expected += "\n" + l;
  EXPECT_EQ(as::compact_artifact_summary(report), expected);
  EXPECT_EQ(failure_lines(whole).front(), "!JUNIT|ERROR|suite=s <1> test=k::a & b time=0.250s msg=E<1> boom & more");
}

TEST(ArtifactSummaryJunit, LongFailureTextsKeepErrorLinesAndOwnFrames) {
  const auto msg_of = [](const std::string& outcome) {
    Lines lines = failure_lines(junit_lines(suite(failing_case("t", outcome))));
    return lines.empty() ? std::string("<none>") : lines[0].substr(lines[0].find("msg=") + 4);
  };
  // Twenty frames under a lib/ path. The expected text keeps frame0 to frame7, then "...", then
  // the "E" line.
  std::string frames;
  for (int i = 0; i < 20; ++i) frames += "  at frame" + std::to_string(i) + " (lib/mod.js:" + std::to_string(i) + ")\n";
  // All six of these frames, along with the anonymous one, fold into the trailing "..." after the
  // test's own frame.
  std::string runner;  // a test runner's own frames, as jest writes them
  for (int i = 0; i < 6; ++i)
    runner += "    at _runTest (/home/dev/shop/node_modules/jest-circus/build/run.js:" + std::to_string(100 + i) +
              ":5)\n";
  // These platform and framework frames fold into the "..." after PriceTest's frame.
  std::string junit4;  // a JUnit 4 run through surefire, its platform and framework frames
  for (const char* f : {"org.junit.runners.ParentRunner.runLeaf(ParentRunner.java:366)",
                        "java.base/jdk.internal.reflect.NativeMethodAccessorImpl.invoke0(Native Method)",
                        "java.base/java.lang.reflect.Method.invoke(Method.java:569)",
                        "org.apache.maven.surefire.booter.ForkedBooter.main(ForkedBooter.java:418)"})
    junit4 += std::string("\tat ") + f + "\n";
  // msg is the expected message text after "msg=".
  struct Case {
    const char* name;
    std::string outcome;
    std::string msg;
  } cases[] = {
      {"one long line stays whole", "<failure message=\"" + std::string(300, 'a') + "\"/>", std::string(300, 'a')},
      {"own frames up to eight, the exception line after them",
       "<error message=\"collection failure\">Traceback:\n" + frames + "E   ModuleNotFoundError: No module named 'shop'</error>",
       "collection failure Traceback: at frame0 (lib/mod.js:0) at frame1 (lib/mod.js:1) at frame2 (lib/mod.js:2) at "
       "frame3 (lib/mod.js:3) at frame4 (lib/mod.js:4) at frame5 (lib/mod.js:5) at frame6 (lib/mod.js:6) at frame7 "
       "(lib/mod.js:7) ... E ModuleNotFoundError: No module named 'shop'"},
      {"a long first line and the group's error lines, once",
       "<failure message=\"shop.OutOfStock: " + std::string(250, 'x') + " wanted 13, have 12\">"
       "+ Exception Group Traceback (most recent call last):\n  | ValueError: bad price\n  | ValueError: bad price\n"
       "  | KeyError: 'SKU-9'</failure>",
       "shop.OutOfStock: " + std::string(250, 'x') + " wanted 13, have 12 + Exception Group Traceback (most recent "
       "call last): | ValueError: bad price | KeyError: 'SKU-9'"},
      {"the test's frame among a runner's",
       "<failure>Error: expect(received).toBe(expected) // Object.is equality\n\nExpected: 350\nReceived: 305\n"
       "    at Object.toBe (/home/dev/shop/test/price.test.js:7:42)\n"
       "    at new Promise (&lt;anonymous&gt;)\n" + runner +
           "    at processTicksAndRejections (node:internal/process/task_queues:95:5)</failure>",
       "Error: expect(received).toBe(expected) // Object.is equality Expected: 350 Received: 305 at Object.toBe "
       "(/home/dev/shop/test/price.test.js:7:42) ..."},
      {"a JVM trace: own frames, the cause and its frames",
       "<error message=\"price list unreadable\" type=\"java.lang.IllegalStateException\"><![CDATA["
       "java.lang.IllegalStateException: price list unreadable\n\tat com.example.Price.load(Price.java:22)\n"
       "\tat com.example.PriceTest.loadsList(PriceTest.java:11)\n" + junit4 +
           "Caused by: java.nio.file.NoSuchFileException: /srv/prices.txt\n"
           "\tat java.base/sun.nio.fs.UnixException.translateToIOException(UnixException.java:92)\n"
           "\tat java.base/java.nio.file.Files.readString(Files.java:3366)\n"
           "\tat com.example.Price.load(Price.java:20)\n"
           "\t... 29 more\n]]></error>",
       "price list unreadable java.lang.IllegalStateException: price list unreadable at "
       "com.example.Price.load(Price.java:22) at com.example.PriceTest.loadsList(PriceTest.java:11) ... Caused by: "
       "java.nio.file.NoSuchFileException: /srv/prices.txt at "
       "java.base/sun.nio.fs.UnixException.translateToIOException(UnixException.java:92) ... at "
       "com.example.Price.load(Price.java:20) ..."},
      {"a position after a long diff, the diff cut at a blank",
       "<failure type=\"PHPUnit\\Framework\\ExpectationFailedException\">CartTest::testLines\nFailed asserting "
       "that two arrays are identical.\n--- Expected\n+++ Actual\n"
           "-    0 =&gt; 'apple pie with cream'\n-    1 =&gt; 'banana bread with walnuts'\n"
           "+    0 =&gt; 'banana bread with walnuts'\n+    1 =&gt; 'apple pie with cream'\n"
           "     2 =&gt; 'cherry tart with almonds and a very long description of it'\n\n"
           "/home/dev/shop/tests/CartTest.php:27</failure>",
       "PHPUnit\\Framework\\ExpectationFailedException CartTest::testLines Failed asserting that two arrays are "
       "identical. --- Expected +++ Actual - 0 => 'apple pie with cream' - 1 => 'banana bread with walnuts' + 0 => "
       "'banana bread with walnuts' + 1 => 'apple pie with... /home/dev/shop/tests/CartTest.php:27"},
      {"a word longer than the budget is left out, not cut",
       "<failure message=\"m\">" + std::string(200, 'w') + "\n" + std::string(100, 'v') + "</failure>",
       "m " + std::string(200, 'w') + " ..."},
  };
  // Other expectations in the table: the repeated "ValueError: bad price" appears once. After
  // "Caused by", its first frame and the com.example frame stay, with "..." between, and "... 29
  // more" is dropped. The long diff is cut at a blank before "pie with", with "..." ahead of the
  // position line. A first line of 200 characters stays whole, while the 100-character word after
  // it is dropped.
  for (const Case& c : cases) EXPECT_EQ(msg_of(c.outcome), c.msg) << c.name;

  // Two problems of one rule differ only by their positions: two lines, each with its position.
  std::string two;
  // &apos; in the message attribute decodes to ', but inside CDATA it stays as written. Each line
  // also carries its own position text.
  for (const char* at : {"line 2, col 9", "line 3, col 20"})
    two += "<testcase time=\"0\" name=\"org.eslint.eqeqeq\" classname=\"/p/small\"><failure message=\"Expected "
           "&apos;===&apos;.\"><![CDATA[" + std::string(at) + ", Error - Expected &apos;===&apos;. (eqeqeq)]]>"
           "</failure></testcase>\n";
  EXPECT_EQ(failure_lines(junit_lines(suite(two))),
            (Lines{"!JUNIT|FAIL|suite=s test=/p/small::org.eslint.eqeqeq time=0.000s msg=Expected '==='. line 2, col "
                   "9, Error - Expected &apos;===&apos;. (eqeqeq)",
                   "!JUNIT|FAIL|suite=s test=/p/small::org.eslint.eqeqeq time=0.000s msg=Expected '==='. line 3, col "
                   "20, Error - Expected &apos;===&apos;. (eqeqeq)"}));

  // A cut inside a two-byte character leaves that character out.
  EXPECT_EQ(as::truncate(std::string(259, 'a') + "\u00e9b", 260), std::string(259, 'a') + "...");
  EXPECT_EQ(as::truncate("short", 5), "short");
  // Leading and trailing blanks are trimmed, and each run of spaces, tabs, CR and LF becomes one
  // space.
  EXPECT_EQ(as::one_line(" a\r\n\tb  \n c "), "a b c");
}

TEST(ArtifactSummarySarif, FindingsAndCounts) {
  // Seven results, the last a bare number rather than an object.
  const std::string doc = sarif_doc({
      sarif_result(R"("ruleId":"R1","level":"error","message":{"text":"bad   thing"},)"
                   R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/a.c"},"region":{"startLine":12}}}])"),
      sarif_result(R"("ruleId":"R2","message":{"markdown":"**md**"})"),
      sarif_result(R"("ruleId":"R1","level":"Error","locations":[{"physicalLocation":{"region":{"startLine":-3}}}])"),
      sarif_result(R"("level":"note","ruleId":"","locations":[])"),
      sarif_result(R"("level":"none")"),
      sarif_result(R"("level":"")"),
      "42",
  });
  // Per this expectation, "Error" reads as error. A missing level, and the bare number, render as
  // warning. The empty level renders as "level=" but is counted under warning, giving error 2,
  // warning 3, note 1, none 1. A negative line or a missing uri gives loc=?. An empty ruleId stays
  // empty, while a missing one is "unknown". markdown stands in for missing text. RULES is in name
  // order, with "" first.
  EXPECT_EQ(sarif_lines(doc), (Lines{
                                  "SARIF|SUMMARY|runs=1 results=7 error=2 warning=3 note=1 none=1 tools=lint",
                                  "!SARIF|RESULT|level=error rule=R1 loc=src/a.c:12 msg=bad thing",
                                  "!SARIF|RESULT|level=warning rule=R2 loc=? msg=**md**",
                                  "!SARIF|RESULT|level=error rule=R1 loc=? msg=",
                                  "!SARIF|RESULT|level=note rule= loc=? msg=",
                                  "!SARIF|RESULT|level=none rule=unknown loc=? msg=",
                                  "!SARIF|RESULT|level= rule=unknown loc=? msg=",
                                  "!SARIF|RESULT|level=warning rule=unknown loc=? msg=",
                                  "SARIF|RULES|=1,R1=2,R2=1,unknown=3",
                              }));

  // Rule ids cycle R0 to R7, so i % 8 repeats each id two or three times over twenty results.
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(sarif_result(R"("ruleId":"R)" + std::to_string(i % 8) + "\""));
  // Only twelve result lines are kept (R0 to R7, then R0 to R3), giving 1 + 12 + 1 lines. So R0 to
  // R3 count 2, and R4 and R5 count 1.
  Lines lines = sarif_lines(sarif_doc(twenty));
  EXPECT_EQ(lines.front(), "SARIF|SUMMARY|runs=1 results=20 error=0 warning=20 note=0 none=0 tools=lint");
  EXPECT_EQ(lines.size(), 1u + 12u + 1u);
  EXPECT_EQ(lines.back(), "SARIF|RULES|R0=2,R1=2,R2=2,R3=2,R4=1,R5=1");  // of the twelve kept, first six rules

  // A null summary means parse_sarif must fail.
  struct Case {
    const char* name;
    std::string text;
    const char* summary;
  } cases[] = {
      {"runs is an object", R"({"runs":{"tool":1,"results":[]},"sarif":1})", nullptr},
      {"not JSON", R"({"runs":[)", nullptr},
      {"trailing text", R"({"runs":[]} x)", nullptr},
      {"top level array", R"([{"runs":[]}])", nullptr},
      {"no tools, odd runs", R"({"runs":[1,{"tool":{"driver":{"name":7}},"results":{}}]})",
       "SARIF|SUMMARY|runs=2 results=0 error=0 warning=0 note=0 none=0 tools=?"},
      {"distinct tools in order", R"({"runs":[{"tool":{"driver":{"name":"b"}}},{"tool":{"driver":{"name":"a"}}},)"
                                  R"({"tool":{"driver":{"name":"b"}}}]})",
       "SARIF|SUMMARY|runs=3 results=0 error=0 warning=0 note=0 none=0 tools=b,a"},
  };
  // ASSERT_EQ ends the test before *summary is read on a parse that should not have failed. Runs
  // that are not objects still count. A driver name that is not a string gives tools=?, and a
  // results value that is not an array adds nothing. Tools are listed distinct, in first-seen
  // order.
  for (const auto& c : cases) {
    auto summary = as::parse_sarif(c.text);
    ASSERT_EQ(summary.has_value(), c.summary != nullptr) << c.name;
    if (c.summary) {
      EXPECT_EQ(as::render_sarif_summary(*summary), Lines{c.summary}) << c.name;
    }
  }
}

TEST(ArtifactSummary, ReportKindAndFallback) {
  // Valid JUnit that also carries the SARIF markers is read as JUnit only.
  const std::string mixed = suite(
      "<testcase name=\"t\"><system-out>{\"runs\":[], \"tool\":1, \"results\":[], \"sarif\":1}</system-out>"
      "</testcase>");
  // The output gets a JUnit summary and no SARIF line, even though the captured output holds every
  // SARIF marker.
  std::string out = as::compact_artifact_summary(mixed);
  EXPECT_NE(out.find("JUNIT|SUMMARY|"), std::string::npos);
  EXPECT_EQ(out.find("SARIF|"), std::string::npos);

  // Valid SARIF whose text holds the JUnit markers and malformed XML: no SARIF reading is tried.
  const std::string sarif_with_xml =
      sarif_doc({sarif_result(R"("ruleId":"R1","message":{"text":"<testsuite><testcase></x>"})")});
  // The output is exactly the input, so no summary of either kind is added.
  EXPECT_EQ(as::compact_artifact_summary(sarif_with_xml), sarif_with_xml);

  // The SARIF markers are present, but runs is an object, so parsing fails and the text comes back
  // unchanged.
  const std::string runs_object = "{\n\"runs\": {\"tool\": 1, \"results\": []}, \"sarif\": true\n}";
  EXPECT_EQ(as::compact_artifact_summary(runs_object), runs_object);

  // As the rows show, JUnit detection ignores case and needs a case element as well as a suite.
  // SARIF detection needs quoted "runs", "tool" and "results", plus sarif in any case or a quoted
  // "ruleId"; a quoted "tools" or an unquoted ruleId does not count.
  struct Case {
    std::string text;
    bool junit;
    bool sarif;
  } cases[] = {
      {"<TestSuites><TESTCASE", true, false},
      {"<testsuite>", false, false},
      {R"("RUNS" "Tool" "results" SARIF)", false, true},
      {R"("runs" "tool" "results" "ruleId")", false, true},
      {R"("runs" "tool" "results" ruleId)", false, false},
      {R"("runs" "tools" "results" sarif)", false, false},
  };
  // Each row checks both detectors, so a text read as one kind is shown not to be read as the
  // other.
  for (const auto& c : cases) {
    EXPECT_EQ(as::looks_like_junit(c.text), c.junit) << c.text;
    EXPECT_EQ(as::looks_like_sarif(c.text), c.sarif) << c.text;
  }
}

TEST(ArtifactSummaryPlugin, ContractAndCompress) {
  as::ArtifactSummaryPlugin plugin;
  for (auto [text, matched] : std::vector<std::pair<std::string, bool>>{
           {"  <testsuite><testcase/>", true}, {sarif_doc({}), true}, {"plain", false}, {"", false}}) {
    // confidence is 1.0 whether or not the text matched.
    auto d = plugin.detect(slice_of(text));
    EXPECT_EQ(d.matched, matched) << text;
    EXPECT_EQ(d.confidence, 1.0f);
  }

  test_engines::Engines e;
  // Every compression must report the plugin name "artifact_summary"; the lambda then returns only
  // the text.
  auto run = [&](const std::string& text) {
    auto r = test_engines::compress_slice(plugin, e, text);
    EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("artifact_summary"));
    return r.text;
  };

  std::string cases;
  // Twenty passing cases add bulk that the summary replaces with counts.
  for (int i = 0; i < 20; ++i) cases += "<testcase classname=\"pkg.Module\" name=\"test_" + std::to_string(i) + "\"/>\n";
  // The expected output drops the terminal escape codes and keeps "report" as a plain line. The
  // summary shows failures=0, the suite stating none, while the FAIL line still appears.
  const std::string report = "\x1b[1mreport\x1b[0m\n" +
                             suite(cases + failing_case("t", "<failure message=\"m\"/>"), "name=\"s\" tests=\"21\"");
  EXPECT_EQ(run(report),
            "report\nJUNIT|SUMMARY|suites=1 tests=21 failures=0 errors=0 skipped=0 time=0.000s\n"
            "!JUNIT|FAIL|suite=s test=c::t time=0.500s msg=m\nJUNIT|SLOW|test=c::t time=0.500s");

  // A summary longer than a tiny report gives the report back.
  const std::string tiny = "<testsuite><testcase name=\"a\"/></testsuite>";
  // The rendered summary would be longer than the tiny report, so the report is returned as
  // written.
  EXPECT_EQ(run(tiny), tiny);

  de::Dictionary dict;
  // Only $M1 is defined, so $M1 is expanded and $M2 is left in place as written.
  dict.macros["$M1"] = "src/a.c";
  EXPECT_EQ(plugin.decompress("loc=$M1:12 $M2", dict), "loc=src/a.c:12 $M2");
}

TEST(ArtifactSummaryXml, ReaderEvents) {
  namespace xml = mossglint::core::utils::xml;
  // The declaration and the DOCTYPE are skipped, even though a quoted entity value holds "]>". The
  // text is split at the entity reference, which produces no event, and each run is trimmed. The
  // end tag "</r >" with a space is accepted.
  xml::Reader reader("<?xml v?><!DOCTYPE r [<!ENTITY e \"]>\">]><r a='1'>\n  x &e; y <e/></r >");
  std::string seen;
  xml::Event e;
  while (reader.next(e)) {
    switch (e.kind) {
      case xml::EventKind::Start: seen += "S(" + std::string(e.name) + ")"; break;
      case xml::EventKind::Empty: seen += "E(" + std::string(e.name) + ")"; break;
      case xml::EventKind::End: seen += "/(" + std::string(e.name) + ")"; break;
      case xml::EventKind::Text: seen += "T(" + std::string(e.text) + ")"; break;
    }
  }
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(seen, "S(r)T(x)T(y)E(e)/(r)");

  // Whole texts: a run as written, references in place; a CDATA section's content; blank runs skipped.
  xml::Reader whole("<r>\n  <a> x &amp; y\n</a><![CDATA[ <b>&lt; ]]><![CDATA[]]><!-- c --></r>", xml::TextMode::Whole);
  seen.clear();
  while (whole.next(e)) {
    if (e.kind == xml::EventKind::Text) seen += (e.cdata ? "C(" : "T(") + std::string(e.text) + ")";
    if (e.kind == xml::EventKind::Start) seen += "S(" + std::string(e.name) + ")";
  }
  EXPECT_FALSE(whole.failed());
  EXPECT_EQ(seen, "S(r)S(a)T( x &amp; y\n)C( <b>&lt; )");
  // Spaces around "=" are allowed, and either quote style is accepted.
  EXPECT_EQ(xml::attribute(" a='1' b = \"2\" ", "b"), std::optional<std::string>("2"));
  std::vector<xml::Attribute> attrs;
  // Reading stops at the unquoted c=3, so d is never reached. raw keeps references undecoded.
  xml::attributes(" a='1' b = \"&amp;\" c=3 d='4'", attrs);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[1].name, "b");
  EXPECT_EQ(attrs[1].raw, "&amp;");
  EXPECT_EQ(xml::attribute(" a=1 b='2'", "b"), std::nullopt);  // reading stops at the malformed one
  // NUL, a surrogate, a code point past the Unicode range, and a reference without its ";" all
  // fail. Valid code points are encoded as UTF-8.
  EXPECT_EQ(xml::unescape("&#0;"), std::nullopt);
  EXPECT_EQ(xml::unescape("&#xD800;"), std::nullopt);
  EXPECT_EQ(xml::unescape("&#x110000;"), std::nullopt);
  EXPECT_EQ(xml::unescape("a&amp"), std::nullopt);
  EXPECT_EQ(xml::unescape("&#233;&#x1F600;"), std::optional<std::string>("\u00e9\U0001F600"));
}

namespace {

// Text around a report (a build's own lines before it, a log after a truncated report) is not part of it: its
// error lines reach the output whatever the summary says, and the report is still summarised where it can be.
TEST(ArtifactSummaryText, ErrorLinesOutsideTheReportAreKept) {
  // A whole report, used both behind leading log lines and alone.
  const std::string report =
      "<?xml version=\"1.0\"?>\n<testsuite name=\"s\" tests=\"2\" failures=\"1\" errors=\"0\">\n"
      "<testcase classname=\"a.B\" name=\"t1\"/>\n"
      "<testcase classname=\"a.B\" name=\"t2\"><failure message=\"boom\">trace</failure></testcase>\n"
      "</testsuite>";
  // Cut inside a failure's text; the open case's start line must survive as written.
  const std::string cut_in_failure =
      "<testsuite name=\"s\" tests=\"2\">\n<testcase name=\"t1\"><failure message=\"boom\">line one\n";
  // Cut inside a case's captured output.
  const std::string cut_in_output =
      "<testsuite name=\"s\" tests=\"2\">\n<testcase name=\"t1\"/>\n<testcase name=\"t2\"><system-out>started\n";
  // kept lists substrings that must appear in the output, and summarised is whether a JUNIT
  // summary line must appear.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept;
    bool summarised;
  } cases[] = {
      {"error lines before the report", "make: *** [test] Error 2\nerror: linker failed\n" + report,
       {"make: *** [test] Error 2", "error: linker failed"}, true},
      {"fatal line before the report", "FATAL: runner lost\n" + report, {"FATAL: runner lost"}, true},
      {"cut inside a failure, log after", cut_in_failure + "error: disk full\nFATAL: killed",
       {"<testcase name=\"t1\"><failure message=\"boom\">line one", "error: disk full", "FATAL: killed"}, false},
      {"cut inside captured output, log after", cut_in_output + "panic: out of memory",
       {"<testcase name=\"t2\"><system-out>started", "panic: out of memory"}, false},
      {"cut between cases, log after", "<testsuite tests=\"2\">\n<testcase name=\"t1\"/>\nerror: disk full",
       {"error: disk full"}, false},
      {"log after a whole report", report + "\nerror: upload failed", {"error: upload failed"}, false},
  };
  // A whole report followed by a log line is not summarised, but the log line still comes through.
  // In the cut cases, the line holding the open case's start tag comes through whole.
  for (const Case& c : cases) {
    const std::string out = as::compact_artifact_summary(c.text);
    for (const std::string& line : c.kept) EXPECT_NE(out.find(line), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find("JUNIT|SUMMARY|") != std::string::npos, c.summarised) << c.name << "\n" << out;
  }
  // Nothing outside: the summary alone, as before.
  EXPECT_EQ(as::compact_artifact_summary(report).find("<?xml version=\"1.0\"?>\nJUNIT|SUMMARY|"), 0u);
}

}  // namespace

// A report cut short (a blank line inside a failure's text ends the slicer's paragraph, a log stops it) is
// summarised only up to the line its first suite or case still open starts on; that line and the rest stay as
// written, so no failure loses its type or its test case, and no suite its name and file.
TEST(ArtifactSummaryText, CutReportKeepsItsOpenSuitesAndCasesWhole) {
  // The declaration and an unclosed root, shared by every cut variant below.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  // The suite is cut inside a failure's text, so the suite, its second case and the failure all
  // stay open at the end.
  const std::string open_suite =
      "  <testsuite name=\"CartTest\" file=\"/p/CartTest.php\" tests=\"2\" assertions=\"2\" errors=\"0\" "
      "failures=\"1\" skipped=\"0\" time=\"0.1\">\n"
      "    <testcase name=\"testEmpty\" class=\"CartTest\" classname=\"CartTest\" time=\"0.1\"/>\n"
      "    <testcase name=\"testTotal\" class=\"CartTest\" classname=\"CartTest\" time=\"0.002\">\n"
      "      <failure type=\"PHPUnit\\Framework\\ExpectationFailedException\">CartTest::testTotal\n"
      "Failed asserting that 2050 is identical to 2000.";
  // A complete suite with one error. Its tag states errors="1", so it is kept as a line.
  const std::string closed_suite =
      "  <testsuite name=\"InvoiceTest\" file=\"/p/InvoiceTest.php\" tests=\"1\" errors=\"1\" failures=\"0\">\n"
      "    <testcase name=\"testPdf\" classname=\"InvoiceTest\" time=\"0.001\">\n"
      "      <error type=\"Error\">Error: Call to a member function render() on null</error>\n"
      "    </testcase>\n"
      "  </testsuite>\n";

  // Cut inside the first suite: nothing before it is whole, so the text stays as written.
  const std::string first = head + open_suite;
  // The open suite starts right after the root's line, so no whole suite precedes the cut.
  EXPECT_EQ(as::compact_artifact_summary(first), first);
  // A whole suite before the cut is summarised; the open one follows from its start tag's line on.
  const std::string second = head + closed_suite + open_suite;
  // Only InvoiceTest is counted (suites=1, tests=1). The open suite follows from the line its
  // start tag is on, exactly as written.
  EXPECT_EQ(as::compact_artifact_summary(second),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "JUNIT|SUMMARY|suites=1 tests=1 failures=0 errors=1 skipped=0 time=0.000s\n"
            "<testsuite name=\"InvoiceTest\" file=\"/p/InvoiceTest.php\" tests=\"1\" errors=\"1\" failures=\"0\">\n"
            "!JUNIT|ERROR|suite=InvoiceTest test=InvoiceTest::testPdf time=0.001s msg=Error Error: Call to a member "
            "function render() on null\n"
            "JUNIT|SLOW|test=InvoiceTest::testPdf time=0.001s\n" +
                open_suite);
  // On one line (pytest writes its report so), the line the open suite starts on is kept whole.
  std::string one_line = head + closed_suite + open_suite;
  // Every newline becomes a space, so the open suite's start shares the one line with everything
  // else.
  for (char& c : one_line)
    if (c == '\n') c = ' ';
  // That single line is the cut line, so the text comes back unchanged.
  EXPECT_EQ(as::compact_artifact_summary(one_line), one_line);
  // Cases at the root, the cut line holding the end of the case before it: nothing before the cut is whole.
  const std::string root_cases = "<testsuite>\n</testsuite>\n<testcase name=\"a\"><failure type=\"E\">x\n"
                                 "y</failure></testcase><testcase name=\"b\"><failure type=\"F\">z";
  // The line that opens case "a" also holds the end of the first case before "b" opens, so no
  // whole part lies before the cut and the text comes back unchanged.
  EXPECT_EQ(as::compact_artifact_summary(root_cases), root_cases);
  // The same report whole is summarised whole.
  const std::string whole = second + "\n</failure>\n    </testcase>\n  </testsuite>\n</testsuites>\n";
  // Once the open elements are closed, both suites are counted: tests 1 + 2 = 3, one failure and
  // one error.
  EXPECT_EQ(as::compact_artifact_summary(whole).find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                     "JUNIT|SUMMARY|suites=2 tests=3 failures=1 errors=1"),
            0u);
}
