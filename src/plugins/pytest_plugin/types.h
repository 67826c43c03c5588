// pytest console output becomes a short report: the first line, the "collected " line, one count line (the
// run's own summary line as written, without its "=" fence, when the slice holds it; else, in a slice that holds
// the run from its start, a "PYTEST: " tally of the per-test result lines), up to 8 lines about parallel workers,
// coverage and JUnit XML files, up to 12 lines naming failing tests (the result lines of failing, erroring and
// rerun tests as written, progress included; the short summary's "FAILED "/"ERROR " lines), and for each of the
// first 12 failures its error lines (up to 12) and its location lines where those leave room among its 12, with
// "(N more failure lines)" counting what these caps leave out. A failing test's captured output ("Captured stdout
// call", "Captured stderr setup", "Captured log call", ...) stays in place among them as written: its section
// heading as "--- <title> ---" under its test's "___ <test> ___" heading, at most 12 lines a section and then
// "(N more lines)", at most 12 sections and then "(N more captured sections)". The "slowest N durations" table
// closes the report the same way ("=== <title> ===", 12 lines, the note). The first line is not written twice.
// A slice is pytest's only when a line reads as pytest writes it (pytest_line_kind); a slice holding
// several commands of a session is cut before each prompt with a command: each pytest run gets its own report
// and the other commands come back as written. pytest stops writing at its count line: what follows (the next
// command of the same prompt line, a recipe line make echoes) comes back as written up to the next line of
// pytest's own shape, where another run's report starts. Test ids may carry
// a "$P" directory token; decompress expands it in the id field of failure lines and leaves everything else as
// it is.
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::pytest_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"pytest", 97, {}};

inline constexpr float PYTEST_CONFIDENCE = 0.9f;
inline constexpr size_t MAX_INFO_LINES = 8;
inline constexpr size_t MAX_FAILURE_LINES = 12;
// Lines of one captured section or of the durations table, and captured sections, a report keeps.
inline constexpr size_t MAX_SECTION_LINES = 12;
inline constexpr size_t MAX_CAPTURED_SECTIONS = 12;

// A verbose result line "<id> STATUS": the id is checked for "::" apart (see result_line).
const core::utils::Regex& RESULT_LINE_RE();
// A parallel worker's result line "[gw0] [ 50%] STATUS <id>".
const core::utils::Regex& XDIST_LINE_RE();
// One "<count> <kind>" of the final summary line (with " in ", it tells that line).
const core::utils::Regex& SUMMARY_COUNT_RE();

struct TestResult {
  std::string_view test;
  std::string_view status;
};

// The id and status of a verbose result line (trimmed; the parameters of its id may hold blanks: "[with space]"),
// or of a worker's result line.
std::optional<TestResult> result_line(std::string_view line);
std::optional<TestResult> xdist_line(std::string_view line);

struct PytestCounts {
  uint64_t passed = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
  uint64_t errors = 0;
  uint64_t xfail = 0;
  uint64_t xpass = 0;
  uint64_t reruns = 0;
};

// How a line reads: one of pytest's headings (a "=" banner with a title pytest writes or its summary counts, a
// test's "_" banner, a "-" banner of captured output, a "!" interruption banner, "collected N items", the
// "platform ... -- Python" line), another line only pytest writes (a result line, a progress line, a
// short-summary "FAILED"/"ERROR" line naming a test, a bare summary line "2 failed, 3 passed in 0.1s", an
// assertion's "E   " line), or neither: a word such as "pytest" or "collected" is no line of its output.
enum class PytestLine { None, Heading, Other };
PytestLine pytest_line_kind(std::string_view line);

// "path::rest" with the path as a readable path token (its directory tokenised when the engine has a manager).
std::string compact_test_id(std::string_view id, const core::dictionary_engine::DictionaryEngine& engine);

// The report; never longer than `text`.
std::string compact_pytest(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
// The path tokens at the start of the test-id field of "FAILED ", "ERROR " and "RERUN " lines resolved.
std::string restore_test_ids(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "pytest", priority 97; no configuration.
class PytestPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
  bool decompress_expands_tokens_only() const override { return true; }
};

}  // namespace mossglint::plugins::pytest_plugin
