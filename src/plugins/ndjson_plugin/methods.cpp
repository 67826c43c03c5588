#include <algorithm>
#include <unordered_set>

#include "core/terminal/commands.h"
#include "core/utils/error_signal.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/cut_stretch.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/error_words.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/kit/tool_part.h"
#include "plugins/ndjson_plugin/types.h"

namespace mossglint::plugins::ndjson_plugin {
namespace {

constexpr float OBJECT_SHARE = 0.8f;
constexpr size_t KEEP_HEAD = 5;
constexpr size_t KEEP_TAIL = 5;
constexpr std::string_view PACKAGE_PREFIX = "PKG: ";
// Every event of a go test stream has it; a namespace static so that it joins the slices' one word pass.
const core::text_slicer::DetectWords GO_TEST_FIELD(core::text_slicer::DetectWords::Case::Exact, {"\"Action\":\""});
constexpr std::string_view PACKAGE_FAILED = " | FAIL";

const core::utils::Regex& GO_TEST_CUE() {
  static const core::utils::Regex re(R"re("Action":"(run|pass|fail|skip|output)")re", core::utils::Regex::NONE,
                                     "E_NDJSON_REGEX_COMPILE");
  return re;
}

// Consumes decimal digits then `word`.
bool take_count(std::string_view& s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0 || s.substr(n, word.size()) != word) return false;
  s.remove_prefix(n + word.size());
  return true;
}

// "N tests, N passed, N failed, N skipped" and nothing else.
bool is_counts(std::string_view s) {
  return take_count(s, " tests, ") && take_count(s, " passed, ") && take_count(s, " failed, ") &&
         take_count(s, " skipped") && s.empty();
}

// The package text of a package line, or none when the line is not one.
std::optional<std::string_view> package_field(std::string_view line) {
  if (line.substr(0, PACKAGE_PREFIX.size()) != PACKAGE_PREFIX) return std::nullopt;
  std::string_view rest = line.substr(PACKAGE_PREFIX.size());
  if (rest.size() >= PACKAGE_FAILED.size() && rest.substr(rest.size() - PACKAGE_FAILED.size()) == PACKAGE_FAILED)
    rest.remove_suffix(PACKAGE_FAILED.size());
  const size_t bar = rest.rfind(" | ");
  if (bar == std::string_view::npos || !is_counts(rest.substr(bar + 3))) return std::nullopt;
  return rest.substr(0, bar);
}

// A line that opens and closes as a JSON object: a member name (or the end) after its "{", so a Pascal directive
// "{$ifc ...}", a comment "{ Save CP }" or a template's "{{ x }}" line is none.
bool is_object_line(std::string_view line) {
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  const size_t at = line.find_first_not_of(" \t", 1);
  return line[at] == '"' || line[at] == '}';
}

}  // namespace

bool is_go_test_json(std::string_view text) { return GO_TEST_CUE().is_match(text); }

namespace {

// "go test ...", "go -C dir test ...".
bool runs_go_test(const std::vector<std::string>& words) {
  return core::terminal::program(words.front()) == "go" && std::find(words.begin() + 1, words.end(), "test") != words.end();
}

}  // namespace

core::plugin_dispatcher::Detection ndjson_detection(std::string_view text) {
  if (text.find('{') == std::string_view::npos) return {};
  const std::string_view t = core::utils::trim(text);
  size_t lines = 0;
  size_t objects = 0;
  core::utils::for_each_line_crlf(t, [&](std::string_view line) {
    line = core::utils::trim(line);
    if (line.empty()) return;
    ++lines;
    if (is_object_line(line)) ++objects;
  });
  if (lines < 2 || static_cast<float>(objects) / static_cast<float>(lines) < OBJECT_SHARE) return {};
  return {true, is_go_test_json(t) ? GO_TEST_CONFIDENCE : 0.85f};
}

namespace {

// A numeric "level" of 50 (error) or more (60, fatal), as pino and bunyan write them.
bool has_error_level(std::string_view line) {
  for (size_t at = line.find("\"level\""); at != std::string_view::npos; at = line.find("\"level\"", at + 1)) {
    size_t i = at + 7;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t digits = 0;
    while (i + digits < line.size() && line[i + digits] >= '0' && line[i + digits] <= '9') ++digits;
    if (digits >= 3 || (digits == 2 && line[i] >= '5')) return true;
  }
  return false;
}

bool is_error_record(std::string_view line) { return kit::carries_error_signal(line) || has_error_level(line); }

}  // namespace

std::string compress_generic_ndjson(std::string_view text) {
  const std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  if (lines.size() <= KEEP_HEAD + KEEP_TAIL) return std::string(text);
  std::string out;
  for (size_t i = 0; i < KEEP_HEAD; ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  // Between head and tail, each distinct error record stays in its place; the runs between them become notes.
  std::unordered_set<std::string_view> kept;
  size_t dropped = 0;
  auto note = [&] {
    if (dropped == 0) return;
    out += "... " + std::to_string(dropped) + " lines truncated ...\n";
    dropped = 0;
  };
  for (size_t i = KEEP_HEAD; i < lines.size() - KEEP_TAIL; ++i) {
    if (!is_error_record(lines[i]) || !kept.insert(lines[i]).second) {
      ++dropped;
      continue;
    }
    note();
    out.append(lines[i]);
    out.push_back('\n');
  }
  note();
  out.pop_back();
  for (size_t i = lines.size() - KEEP_TAIL; i < lines.size(); ++i) {
    out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

namespace {

// The summary of a go test stream, under the command line it opens with and the lines printed before its first
// event, above what a later command of that line printed.
std::string go_test_summary(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                            const NdjsonConfig& config, bool goes_on) {
  const kit::ToolPart part = kit::tool_part(text, runs_go_test, is_go_test_line);
  const GoTestStream stream = parse_go_test_events(part.output);
  const std::vector<std::string_view> others(stream.other_lines.begin() + static_cast<std::ptrdiff_t>(stream.leading),
                                             stream.other_lines.end());
  std::string out;
  out.append(part.command).append(part.before).append(stream.before);
  out += render_go_test_summary(aggregate_go_test_events(stream.events, config), others, engine.manager.get(), config,
                                goes_on);
  if (!part.after.empty()) out.append("\n").append(part.after);
  return out;
}

}  // namespace

std::string compact_ndjson(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                           const NdjsonConfig& config, bool goes_on) {
  std::string candidate = config.go_test_summary && is_go_test_json(text) ? go_test_summary(text, engine, config, goes_on)
                                                                          : compress_generic_ndjson(text);
  return core::utils::roi::prefer_non_expanding(text, std::move(candidate));
}

namespace {

// The lines of `stream` that say what failed and that `summary` does not carry (by their letters and digits, as the
// dispatcher judges a slice's), each once, appended as written in input order: the stream's other pieces give
// nothing, so its first piece keeps for all of them what the dispatcher keeps for a stream read in one piece.
void keep_stream_error_lines(std::string& summary, std::string_view stream) {
  if (core::utils::find_error_signal(stream) == std::string_view::npos) return;
  std::string said;
  core::utils::append_letters_and_digits(summary, said);
  std::unordered_set<std::string_view> seen;
  std::string letters;
  core::utils::for_each_line_crlf(stream, [&](std::string_view line) {
    const std::string_view t = core::utils::trim(line);
    if (!kit::carries_error_signal(t) || !seen.insert(t).second) return;
    letters.clear();
    core::utils::append_letters_and_digits(t, letters);
    if (said.find(letters) != std::string::npos) return;
    summary.push_back('\n');
    summary.append(t);
  });
}

}  // namespace

std::optional<kit::CutStretch> go_test_stream_piece(const core::text_slicer::Slice& slice) {
  // Asked of the slice's word pass rather than searched for: most slices hold no such field.
  if (!slice.found(GO_TEST_FIELD)) return std::nullopt;
  std::optional<kit::CutStretch> stretch = kit::cut_stretch(slice, MAX_STREAM_READ);
  if (!stretch || (!stretch->text.empty() && (!is_go_test_json(stretch->text) || !ndjson_detection(stretch->text).matched)))
    return std::nullopt;
  return stretch;
}

namespace {

std::optional<std::string> restore_span(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find(PACKAGE_PREFIX); at != std::string_view::npos; at = text.find(PACKAGE_PREFIX, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > at && text[end - 1] == '\r') {
      --end;
    }
    auto field = package_field(text.substr(at, end - at));
    if (!field || field->find('$') == std::string_view::npos) continue;
    const size_t field_at = at + PACKAGE_PREFIX.size();
    out.append(text.substr(copied, field_at - copied));
    out.append(kit::decompress_with_dict(*field, dictionary));
    copied = field_at + field->size();
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string restore_package_lines(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  auto restorer = kit::span_restorer([&dictionary](std::string_view line) { return restore_span(line, dictionary); });
  return kit::restore_lines_or_copy(text, *restorer);
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> NdjsonPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::span_restorer([&dictionary](std::string_view line) { return restore_span(line, dictionary); });
}

core::plugin_dispatcher::Detection NdjsonPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A printed file keeps its layout; a piece of a command's output is no document of its own, unless it is a piece
  // of a go test stream the engine cut, which is read whole.
  if (kit::behind_print_command(slice)) return {false, 0.0f};
  if (config_.go_test_summary) {
    if (const auto piece = go_test_stream_piece(slice); piece && !piece->text.empty()) return {true, GO_TEST_CONFIDENCE};
  }
  if (kit::holds_no_document(slice)) return {false, 0.0f};
  return ndjson_detection(slice.text);
}

core::plugin_dispatcher::CompressResult NdjsonPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  const std::optional<kit::CutStretch> piece = config_.go_test_summary ? go_test_stream_piece(slice) : std::nullopt;
  if (!piece || piece->text.empty()) {
    const bool goes_on = piece && piece->goes_on;
    return core::plugin_dispatcher::single_text_result(
        slice, arena, compact_ndjson(slice.text, dictionary, config_, goes_on), IDENTITY.name);
  }
  // The stream's first piece gives its summary (or the stream as written, where that is no longer); the others
  // give nothing of the stream, and the lines they hold that say what failed are stated there.
  std::string out(piece->before);
  if (piece->first) {
    std::string summary = go_test_summary(piece->text, dictionary, config_, false);
    keep_stream_error_lines(summary, piece->text);
    out += summary.size() < piece->text.size() ? summary : std::string(piece->text);
  }
  if (!piece->after.empty()) {
    if (!out.empty()) out.push_back('\n');
    out.append(piece->after);
  }
  if (!out.empty()) return core::plugin_dispatcher::single_text_result(slice, arena, out, IDENTITY.name);
  core::plugin_dispatcher::CompressResult absorbed;
  absorbed.plugin_name = IDENTITY.name;
  core::utils::for_each_line_crlf(slice.text, [&](std::string_view line) {
    const std::string_view t = core::utils::trim(line);
    if (kit::carries_error_signal(t)) absorbed.counted_lines.push_back(t);
  });
  return absorbed;
}

std::string NdjsonPlugin::decompress(std::string_view text,
                                     const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_package_lines(text, dictionary);
}

bool NdjsonPlugin::decompress_needed(std::string_view text) const {
  return text.find(PACKAGE_PREFIX) != std::string_view::npos;
}

core::plugin_dispatcher::ConfigError NdjsonPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  const NdjsonConfig* own = config.get<NdjsonConfig>();
  if (own == nullptr) return std::string("Invalid config");
  config_ = *own;
  return std::nullopt;
}

}  // namespace mossglint::plugins::ndjson_plugin
