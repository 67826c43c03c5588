// Newline-delimited JSON: a slice whose non-blank lines are at least 80 % single objects (a line opening with "{"
// and a member name or "}", closing with "}"; not a Pascal "{$ifdef X}" nor a "{ comment }"). A `go test -json` event
// stream becomes a summary (a "PKG:" line per package with its counts, a line per failed test and per passed test
// slower than a second, a "SUMMARY:" line); a package that failed as a whole (build, TestMain, timeout) is marked
// " | FAIL" and counted in the summary (go before 1.24 says so of a build in a plain "FAIL\tpkg [build failed]"
// line), and lines of the stream that hold no object (a tool's own messages) are kept: those before its first event
// above the summary, the others before its summary line. The summary stands under the command line the slice opens
// with, and above what a later command of that line printed. The lines that say why something failed stay beside the fold: the output of a
// failed test (run/result framing left out; past `max_output_lines`, only lines with an error word), the build
// output of a package, and the package-level output of a failed package with that of tests that never got a
// result (of other packages, only those lines with an error word). Any other stream longer than 10 lines
// keeps its first and last 5 lines and every distinct error record between them (an error word, or a numeric
// "level" of 50 or more), each run of dropped lines replaced by a "... N lines truncated ..." note. decompress
// expands the package tokens of "PKG:" lines and touches nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/cut_stretch.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::ndjson_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"ndjson", 145, {}};

struct NdjsonConfig {
  size_t max_output_lines = 10;  // output lines shown per failed test
  bool go_test_summary = true;
  bool collect_output = true;  // record and show the output of failed tests and failed packages
};

// One event of a `go test -json` stream; `Time` is checked for its type only. Build events (go 1.24 on) name
// their package by `ImportPath` ("mod/pkg [mod/pkg.test]") instead of `Package`.
struct GoTestEvent {
  std::string action;
  std::optional<std::string> package;
  std::optional<std::string> import_path;
  std::optional<std::string> test;
  std::optional<std::string> output;
  std::optional<double> elapsed;
};

enum class TestStatus : uint8_t { Pass = 0, Fail = 1, Skip = 2 };

struct TestRecord {
  std::string name;
  std::optional<double> elapsed;
  std::vector<std::string> output;
  TestStatus status = TestStatus::Pass;
};

struct PackageInfo {
  std::string name;
  std::map<std::string, TestRecord, std::less<>> tests;
  uint64_t passed = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
  bool package_failed = false;  // the last package-level verdict was "fail"
  // Output of tests whose verdict has not arrived yet (go test reports it before the verdict).
  std::map<std::string, std::vector<std::string>, std::less<>> pending_output;
  std::vector<std::string> package_output;  // output events without a test, in order
  std::vector<std::string> build_output;    // "build-output" events, in order

  // Each test counts once, under the last verdict it received.
  void update_test(std::string_view test, TestStatus status, std::optional<double> elapsed);
  void add_test_output(std::string_view test, std::string output);
};

struct GoTestStream {
  std::vector<GoTestEvent> events;
  std::vector<std::string_view> other_lines;  // non-blank lines holding no object, as written (trailing blanks aside)
  size_t leading = 0;  // of them, those before the first line holding an object: printed before the stream
  std::string_view before;  // the text before that line, as written (line ends included)
};

// Not matched below 2 non-blank lines or 80 % object lines; 0.95 for a go test stream, else 0.85.
core::plugin_dispatcher::Detection ndjson_detection(std::string_view text);
// The go test cue `"Action":"run|pass|fail|skip|output"` occurs.
bool is_go_test_json(std::string_view text);

// A line go test writes in a -json run: an object line, or one of its plain lines (a package's verdict, a build's
// "# pkg" heading and compiler messages, which go 1.19 to 1.23 print without objects).
bool is_go_test_line(std::string_view line);

// An object text as an event: members other than the seven known ones are ignored; a known member given twice,
// of the wrong type, or a missing Action makes the object unreadable.
std::optional<GoTestEvent> read_go_test_event(std::string_view object);
// The events of the text's object lines; a plain "FAIL\tpkg [build failed]" (or "[setup failed]") line, as go
// before 1.24 prints a package whose test binary does not build, gives that package a "fail" event too.
GoTestStream parse_go_test_events(std::string_view text);
std::map<std::string, PackageInfo, std::less<>> aggregate_go_test_events(const std::vector<GoTestEvent>& events,
                                                                         const NdjsonConfig& config);
// Lines joined by "\n", no final line feed. Package names become readable path tokens when `manager` is set.
// `goes_on`: the stream goes on past the text read (a piece the engine cut), so the output of a test whose verdict
// is still to come is shown as a failed test's is.
std::string render_go_test_summary(const std::map<std::string, PackageInfo, std::less<>>& packages,
                                   const std::vector<std::string_view>& other_lines,
                                   core::dictionary_manager::DictionaryManager* manager, const NdjsonConfig& config,
                                   bool goes_on = false);
std::string compress_generic_ndjson(std::string_view text);

// The slice's output text (never longer than the slice). A go test stream's summary stands where the stream stood:
// under the command line the slice opens with and the lines printed before the first event, as written, and above
// what a later command of that line printed (kit::tool_part).
std::string compact_ndjson(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                           const NdjsonConfig& config, bool goes_on = false);
// Tokens of the package field of every "PKG:" line expanded; every other byte as it was.
std::string restore_package_lines(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// A go test stream read whole past the engine's cuts (the 2,000-line and 128 KiB cuts, the parallel road's chunks)
// up to this many bytes: its first piece gives the summary of all of it, the others give nothing of it, so the
// stream reads as it does in one piece. Of a longer one, the first piece is summarised (the output of tests whose
// verdict it does not hold shown in full) and the others come back as written.
inline constexpr size_t MAX_STREAM_READ = 1 << 20;
inline constexpr float GO_TEST_CONFIDENCE = 0.95f;

// The stretch of a go test stream the slice is a piece of, when the engine cut the stream (kit::cut_stretch; its text
// empty when the stretch is too long to read whole).
std::optional<kit::CutStretch> go_test_stream_piece(const core::text_slicer::Slice& slice);

// Plugin "ndjson", priority 145. load_config accepts an NdjsonConfig, otherwise "Invalid config".
class NdjsonPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  NdjsonPlugin() = default;
  explicit NdjsonPlugin(NdjsonConfig config) : config_(config) {}

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const NdjsonConfig& config() const { return config_; }

 private:
  NdjsonConfig config_;
};

}  // namespace mossglint::plugins::ndjson_plugin
