// Replaces a pasted JUnit XML test report or SARIF static-analysis report (JSON) by a few "|"-separated summary
// lines after the report's first line:
//   JUNIT|SUMMARY|suites=.. tests=.. failures=.. errors=.. skipped=.. time=1.000s   (totals from the suites)
//   JUNIT|PROPS|name=value ...
//   <testsuite ... failures="1">        (the start tag of each suite, "testsuites" root included, stating failures
//                                       or errors, as written)
//   !JUNIT|FAIL|suite=.. test=.. time=..s msg=..   (at most 10: the outcome's message and its text, CDATA
//   included, references decoded, its lines joined; past 260 bytes the error lines whole, the first frames
//   outside library code, other lines up to the budget, "..." where lines were left out)
//   JUNIT|SKIP|sample=..                JUNIT|SLOW|test=.. time=..s
//   SARIF|SUMMARY|runs=.. results=.. error=.. warning=.. note=.. none=.. tools=..
//   !SARIF|RESULT|level=.. rule=.. loc=uri:line msg=..   (at most 12)      SARIF|RULES|rule=count,...
// A text with both markers is read as JUnit only. Each JUnit total comes from the outermost suite stating it (a
// nested suite is in its parent's, every suite in the totals a "testsuites" root states); suites= counts "testsuite". A report cut short is summarised up to the line its first suite or case still
// open starts on, and written as it stands from there. A report that does not read (malformed XML, no test, invalid
// JSON, no "runs" array) comes back unchanged. The first error line of the input survives when the summary has
// none, and the result is never longer than the slice. Lossy: decompress only expands dictionary tokens.
// detect: matched on the report markers, confidence 1.0. Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::artifact_summary_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"artifact_summary", 55, {}};
inline constexpr float DETECT_CONFIDENCE = 1.0f;

enum class JunitStatus : uint8_t { Passed = 0, Failure = 1, Error = 2, Skipped = 3 };

struct JunitCase {
  std::string suite;      // enclosing suite's name, or empty
  std::string name;       // "unknown" when the case has none
  std::string classname;  // may be empty
  std::string message;    // the outcome's message (or type), then its text on lines of its own
  double time = 0.0;      // seconds
  JunitStatus status = JunitStatus::Passed;
};

struct JunitSummary {
  std::vector<JunitCase> cases;  // non-passing cases only, document order
  std::vector<std::string> failing_suites;  // start tags of the suites stating failures or errors, as written
  std::vector<std::pair<std::string, std::string>> properties;
  size_t suites = 0;
  size_t tests = 0;
  size_t failures = 0;
  size_t errors = 0;
  size_t skipped = 0;
  double time = 0.0;
};

struct SarifFinding {
  std::optional<uint64_t> line;
  std::string level;
  std::string rule;
  std::string uri;
  std::string message;
};

struct SarifSummary {
  std::vector<std::string> tools;      // distinct driver names, first appearance first
  std::vector<SarifFinding> findings;  // the first 12 results
  size_t runs = 0;
  size_t results = 0;
  size_t error = 0;
  size_t warning = 0;  // every level but "error", "note" and "none"
  size_t note = 0;
  size_t none = 0;
};

inline constexpr size_t MAX_JUNIT_FAILURE_LINES = 10;
inline constexpr size_t MAX_FAILURE_FRAMES = 8;  // frames outside library code in a long failure text
inline constexpr size_t MAX_JUNIT_SKIP_SAMPLE = 4;
inline constexpr size_t MAX_SARIF_FINDINGS = 12;
inline constexpr size_t MAX_SARIF_RULES = 6;

// Case-insensitive marker tests: "<testsuite" and "<testcase"; or "runs", "tool", "results" in double quotes and
// either "sarif" or "ruleid" in double quotes.
bool looks_like_junit(std::string_view text);
bool looks_like_sarif(std::string_view text);
bool looks_like_junit(const core::text_slicer::Slice& slice);
bool looks_like_sarif(const core::text_slicer::Slice& slice);

// Streaming read of a JUnit report; none when the XML is malformed or holds no test.
std::optional<JunitSummary> parse_junit(std::string_view text);
// None unless the text is one JSON value whose "runs" member is an array.
std::optional<SarifSummary> parse_sarif(std::string_view text);
std::vector<std::string> render_junit_summary(const JunitSummary& summary);
std::vector<std::string> render_sarif_summary(const SarifSummary& summary);

// The anchor line and the summary lines joined by "\n"; the text itself when no summary line came out.
// `counted` (when given) receives the lines of a JUnit report the summary stands for (every line of the report
// but those holding error text no failure message takes), trimmed.
std::string compact_artifact_summary(std::string_view text, std::vector<std::string_view>* counted = nullptr);

// Line breaks turned into blanks, then trimmed with runs of blanks and tabs folded.
std::string one_line(std::string_view text);
// The text when it has at most `max_bytes` bytes; else its longest prefix of at most `max_bytes` bytes that ends on
// a character boundary, followed by "...".
std::string truncate(std::string_view text, size_t max_bytes);
// Three decimals, independent of the locale; exact ties round to even ("0.0625" gives "0.062"); "inf", "-inf",
// "NaN" for the special values.
std::string format_seconds(double seconds);

class ArtifactSummaryPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  // Only dictionary tokens ("$" + capitals + digits) are expanded.
  bool decompress_needed(std::string_view text) const override { return text.find('$') != std::string_view::npos; }
  bool decompress_expands_tokens_only() const override { return true; }
};

}  // namespace mossglint::plugins::artifact_summary_plugin
