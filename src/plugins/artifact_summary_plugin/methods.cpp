#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "plugins/kit/line_restore.h"
#include "plugins/kit/printed_text.h"
#include "core/utils/regex.h"
#include "core/utils/error_signal.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "core/utils/xml_reader.h"
#include "plugins/artifact_summary_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::artifact_summary_plugin {

namespace xml = core::utils::xml;
namespace {

namespace u = core::utils;
using json = nlohmann::json;

constexpr size_t JUNIT_MESSAGE_MAX = 260;
constexpr size_t JUNIT_SKIP_REASON_MAX = 120;
constexpr size_t SARIF_MESSAGE_MAX = 180;
constexpr std::array<std::string_view, 5> CAPTURED_PROPERTIES = {"commit", "python", "pytest", "workflow",
                                                                 "hostname"};

// --- JUnit ---

std::optional<std::string> xml_attr(const xml::Event& element, std::string_view name) {
  return xml::attribute(element.attrs, name);
}

size_t attr_usize(const xml::Event& element, std::string_view name) {
  auto value = xml_attr(element, name);
  if (!value) return 0;
  auto n = u::parse_u64(*value);
  return n && *n <= SIZE_MAX ? static_cast<size_t>(*n) : 0;
}

double attr_f64(const xml::Event& element) {
  auto value = xml_attr(element, "time");
  if (!value) return 0.0;
  return u::parse_f64(*value).value_or(0.0);
}

void capture_junit_property(const xml::Event& element, std::vector<std::pair<std::string, std::string>>& props) {
  auto name = xml_attr(element, "name");
  auto value = xml_attr(element, "value");
  if (!name || !value) return;
  if (std::find(CAPTURED_PROPERTIES.begin(), CAPTURED_PROPERTIES.end(), *name) == CAPTURED_PROPERTIES.end()) return;
  for (const auto& p : props)
    if (p.first == *name) return;
  props.emplace_back(std::move(*name), std::move(*value));
}

std::string_view compact_junit_name(std::string_view name) { return name.empty() ? "?" : name; }

std::string compact_test_name(const JunitCase& c) {
  if (c.classname.empty()) return std::string(compact_junit_name(c.name));
  return fmt::format("{}::{}", compact_junit_name(c.classname), compact_junit_name(c.name));
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view s) {
  if (u::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    u::append_utf8(out, u::decode_utf8(s, i, &len));
    i += len;
  }
  return out;
}

class JunitReader {
 public:
  // `unread` (when given) receives the text pieces carrying an error signal that no case's message takes (text of
  // passing cases, or outside any case).
  explicit JunitReader(std::vector<std::string_view>* unread = nullptr) : unread_(unread) {}

  void element(const xml::Event& e, bool empty) {
    const std::string_view name = e.name;
    if (name == "testsuite") {
      ++summary_.suites;
      // A suite inside a suite (PHPUnit's file suites inside its directory suite) is already in the totals its
      // parent states: each total is taken from the outermost suite that states it.
      const unsigned stated_above = stated_.empty() ? 0u : stated_.back();
      unsigned stated = stated_above;
      auto add = [&](unsigned bit, std::string_view attr, auto& sum, auto value) {
        if (!xml_attr(e, attr)) return;
        stated |= bit;
        if (!(stated_above & bit)) sum += value;
      };
      add(1u, "tests", summary_.tests, attr_usize(e, "tests"));
      add(2u, "failures", summary_.failures, attr_usize(e, "failures"));
      add(4u, "errors", summary_.errors, attr_usize(e, "errors"));
      add(8u, "skipped", summary_.skipped, attr_usize(e, "skipped"));
      add(16u, "time", summary_.time, attr_f64(e));
      if (!empty) {
        stated_.push_back(stated);
        suite_ = xml_attr(e, "name").value_or(std::string());
        if (auto host = xml_attr(e, "hostname")) summary_.properties.emplace_back("hostname", std::move(*host));
      }
    } else if (name == "testcase") {
      ++testcases_seen_;
      if (!empty) {
        text_seen_ = false;
        open_case_ = JunitCase{suite_,
                               xml_attr(e, "name").value_or("unknown"),
                               xml_attr(e, "classname").value_or(std::string()),
                               std::string(),
                               attr_f64(e),
                               JunitStatus::Passed};
      }
    } else if (name == "failure" || name == "error" || name == "skipped") {
      if (!open_case_) return;
      open_case_->status = name == "failure" ? JunitStatus::Failure
                           : name == "error" ? JunitStatus::Error
                                             : JunitStatus::Skipped;
      auto message = xml_attr(e, "message");
      if (!message) message = xml_attr(e, "type");
      open_case_->message = message.value_or(std::string());
      text_seen_ = false;
    } else if (name == "property") {
      capture_junit_property(e, summary_.properties);
    }
  }

  void text(std::string_view piece) {
    if (!open_case_ || open_case_->status == JunitStatus::Passed) {
      if (unread_ && u::carries_error_signal(piece)) unread_->push_back(piece);
      return;
    }
    std::string text = lossy_utf8(piece);
    std::string_view trimmed = u::trim(text);
    if (trimmed.empty()) return;
    // The outcome's own message is a line of its own; the text pieces (cut at references) join with blanks.
    std::string& message = open_case_->message;
    if (!message.empty()) message.push_back(text_seen_ ? ' ' : '\n');
    message.append(trimmed);
    text_seen_ = true;
  }

  void end(std::string_view name) {
    if (name == "testsuite" && !stated_.empty()) stated_.pop_back();
    if (name != "testcase" || !open_case_) return;
    if (open_case_->status != JunitStatus::Passed) summary_.cases.push_back(std::move(*open_case_));
    open_case_.reset();
  }

  std::optional<JunitSummary> finish() {
    if (summary_.tests == 0) summary_.tests = testcases_seen_;
    if (summary_.suites == 0 && summary_.tests != 0) summary_.suites = 1;
    if (summary_.tests == 0) return std::nullopt;
    return std::move(summary_);
  }

 private:
  JunitSummary summary_;
  std::string suite_;
  std::optional<JunitCase> open_case_;
  size_t testcases_seen_ = 0;
  bool text_seen_ = false;  // the open case's message has text pieces
  std::vector<unsigned> stated_;  // per open suite: the totals it or a suite around it states (bits as in element)
  std::vector<std::string_view>* unread_;
};

// The message of a failing case for its "!JUNIT" line: its first line whole (the failure's own words), the rest
// flattened and cut at a blank to fit the line's budget, then every distinct line of the rest carrying an error
// signal that the cut left out, whole (the exception line at the end of a traceback).
std::string failure_message(std::string_view message) {
  std::vector<std::string_view> lines;  // split at line feeds and carriage returns, as one_line reads them
  for (size_t pos = 0; pos < message.size();) {
    const size_t end = message.find_first_of("\r\n", pos);
    const std::string_view line = message.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!u::trim(line).empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (lines.empty()) return std::string();
  std::string msg = kit::compact_spaces(lines.front());
  if (lines.size() == 1) return msg;
  std::string rest;
  std::vector<size_t> ends;  // each line's end in `rest`
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!rest.empty()) rest.push_back(' ');
    rest += kit::compact_spaces(lines[i]);
    ends.push_back(rest.size());
  }
  const size_t budget = msg.size() + 1 < JUNIT_MESSAGE_MAX ? JUNIT_MESSAGE_MAX - msg.size() - 1 : 0;
  if (rest.size() <= budget) return msg + " " + rest;
  size_t cut = u::floor_char_boundary(rest, budget);
  if (const size_t blank = rest.rfind(' ', cut); blank != std::string::npos && rest[cut] != ' ') cut = blank;
  if (cut > 0) msg.append(" ").append(u::trim_end(std::string_view(rest).substr(0, cut)));
  msg.append("...");
  std::unordered_set<std::string> added;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (ends[i - 1] <= cut || !u::carries_error_signal(lines[i])) continue;
    std::string line = kit::compact_spaces(lines[i]);
    if (added.insert(line).second) msg.append(" ").append(line);
  }
  return msg;
}

// --- SARIF ---

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const json* at_pointer(const json& value, const json::json_pointer& pointer) {
  return value.contains(pointer) ? &value.at(pointer) : nullptr;
}

const std::string* string_at(const json* value) {
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const json::json_pointer& TOOL_NAME_PTR() {
  static const json::json_pointer p("/tool/driver/name");
  return p;
}
const json::json_pointer& MESSAGE_TEXT_PTR() {
  static const json::json_pointer p("/message/text");
  return p;
}
const json::json_pointer& MESSAGE_MARKDOWN_PTR() {
  static const json::json_pointer p("/message/markdown");
  return p;
}
const json::json_pointer& LOCATION_URI_PTR() {
  static const json::json_pointer p("/physicalLocation/artifactLocation/uri");
  return p;
}
const json::json_pointer& LOCATION_LINE_PTR() {
  static const json::json_pointer p("/physicalLocation/region/startLine");
  return p;
}

void read_sarif_result(const json& result, SarifSummary& summary) {
  ++summary.results;
  std::string level = "warning";
  if (const std::string* l = string_at(member(result, "level"))) level = u::to_ascii_lower(*l);
  if (level == "error") {
    ++summary.error;
  } else if (level == "note") {
    ++summary.note;
  } else if (level == "none") {
    ++summary.none;
  } else {
    ++summary.warning;
  }
  if (summary.findings.size() >= MAX_SARIF_FINDINGS) return;

  SarifFinding finding;
  finding.level = std::move(level);
  const std::string* rule = string_at(member(result, "ruleId"));
  finding.rule = rule ? *rule : "unknown";
  const std::string* message = string_at(at_pointer(result, MESSAGE_TEXT_PTR()));
  if (!message) message = string_at(at_pointer(result, MESSAGE_MARKDOWN_PTR()));
  finding.message = kit::compact_spaces(message ? std::string_view(*message) : std::string_view());
  const std::string* uri = nullptr;
  const json* locations = member(result, "locations");
  if (locations && locations->is_array() && !locations->empty()) {
    const json& first = locations->front();
    uri = string_at(at_pointer(first, LOCATION_URI_PTR()));
    const json* line = at_pointer(first, LOCATION_LINE_PTR());
    if (line && line->is_number_unsigned()) {
      finding.line = line->get<uint64_t>();
    } else if (line && line->is_number_integer() && line->get<int64_t>() >= 0) {
      finding.line = static_cast<uint64_t>(line->get<int64_t>());
    }
  }
  finding.uri = uri ? std::string_view(*uri) : std::string_view("?");
  summary.findings.push_back(std::move(finding));
}

void append_lines(std::vector<std::string>& out, std::vector<std::string> lines) {
  for (std::string& l : lines) out.push_back(std::move(l));
}

}  // namespace

bool looks_like_junit(std::string_view text) {
  return u::contains_ignore_ascii_case(text, "<testsuite") && u::contains_ignore_ascii_case(text, "<testcase");
}

bool looks_like_sarif(std::string_view text) {
  return u::contains_ignore_ascii_case(text, "\"runs\"") && u::contains_ignore_ascii_case(text, "\"tool\"") &&
         u::contains_ignore_ascii_case(text, "\"results\"") &&
         (u::contains_ignore_ascii_case(text, "sarif") || u::contains_ignore_ascii_case(text, "\"ruleid\""));
}

namespace {

// Reads a JUnit report; `tail` receives where the text after the last markup begins when the report is cut
// short (elements still open at the end): lines a log wrote after a truncated report, which are not part of it.
// `cut_open` receives where the first suite or case still open at the end begins (npos when none is).
std::optional<JunitSummary> read_junit(std::string_view text, size_t* tail,
                                       std::vector<std::string_view>* unread = nullptr, size_t* cut_open = nullptr) {
  if (cut_open) *cut_open = std::string_view::npos;
  xml::Reader reader(text);
  JunitReader junit(unread);
  xml::Event event;
  // Suites hold only elements, and nothing follows the root. Text in either place means the report is quoted
  // inside something else (a diff of a report, a log): reading it as a report would throw that text away.
  std::vector<std::string_view> open;
  std::vector<std::string_view> pending;  // text since the last markup, given to the reader at the next one
  size_t after_markup = 0;
  size_t first_open = 0;     // depth (1-based) of the outermost suite or case open now; 0 when none is
  size_t first_open_at = 0;  // where its start tag begins
  bool root_seen = false;
  auto markup_seen = [&] {
    for (std::string_view t : pending) junit.text(t);
    pending.clear();
    after_markup = reader.position();
  };
  while (reader.next(event)) {
    switch (event.kind) {
      case xml::EventKind::Start:
        markup_seen();
        open.push_back(event.name);
        if (first_open == 0 && (event.name == "testsuite" || event.name == "testcase")) {
          first_open = open.size();
          first_open_at = text.rfind('<', static_cast<size_t>(event.name.data() - text.data()));
        }
        root_seen = true;
        junit.element(event, false);
        break;
      case xml::EventKind::Empty:
        markup_seen();
        root_seen = true;
        junit.element(event, true);
        break;
      case xml::EventKind::Text:
        if (open.empty() ? root_seen : (open.back() == "testsuite" || open.back() == "testsuites")) return std::nullopt;
        pending.push_back(event.text);
        break;
      case xml::EventKind::End:
        markup_seen();
        if (!open.empty()) open.pop_back();
        if (open.size() < first_open) first_open = 0;
        junit.end(event.name);
        break;
    }
  }
  if (reader.failed()) return std::nullopt;
  if (cut_open && first_open != 0) *cut_open = first_open_at;
  if (open.empty()) {
    for (std::string_view t : pending) junit.text(t);
    after_markup = text.size();
  }
  if (tail) *tail = after_markup;
  return junit.finish();
}

}  // namespace

std::optional<JunitSummary> parse_junit(std::string_view text) { return read_junit(text, nullptr); }

std::optional<SarifSummary> parse_sarif(std::string_view text) {
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  const json* runs = member(doc, "runs");
  if (!runs || !runs->is_array()) return std::nullopt;
  SarifSummary summary;
  summary.runs = runs->size();
  for (const json& run : *runs) {
    if (const std::string* tool = string_at(at_pointer(run, TOOL_NAME_PTR()))) {
      if (std::find(summary.tools.begin(), summary.tools.end(), *tool) == summary.tools.end())
        summary.tools.push_back(*tool);
    }
    const json* results = member(run, "results");
    if (!results || !results->is_array()) continue;
    for (const json& result : *results) read_sarif_result(result, summary);
  }
  return summary;
}

std::vector<std::string> render_junit_summary(const JunitSummary& s) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("JUNIT|SUMMARY|suites={} tests={} failures={} errors={} skipped={} time={}s", s.suites,
                              s.tests, s.failures, s.errors, s.skipped, format_seconds(s.time)));
  if (!s.properties.empty()) {
    std::string props = "JUNIT|PROPS|";
    for (size_t i = 0; i < s.properties.size(); ++i) {
      if (i) props.push_back(' ');
      props.append(s.properties[i].first).append("=").append(s.properties[i].second);
    }
    lines.push_back(std::move(props));
  }
  size_t failures = 0;
  for (const JunitCase& c : s.cases) {
    if (c.status != JunitStatus::Failure && c.status != JunitStatus::Error) continue;
    if (failures++ == MAX_JUNIT_FAILURE_LINES) break;
    lines.push_back(fmt::format("!JUNIT|{}|suite={} test={} time={}s msg={}",
                                c.status == JunitStatus::Failure ? "FAIL" : "ERROR", compact_junit_name(c.suite),
                                compact_test_name(c), format_seconds(c.time), failure_message(c.message)));
  }
  std::string sample;
  size_t skipped = 0;
  for (const JunitCase& c : s.cases) {
    if (c.status != JunitStatus::Skipped) continue;
    if (skipped++ == MAX_JUNIT_SKIP_SAMPLE) break;
    if (!sample.empty()) sample.push_back(',');
    sample.append(compact_test_name(c));
    if (!c.message.empty()) sample.append(" reason=").append(truncate(one_line(c.message), JUNIT_SKIP_REASON_MAX));
  }
  if (skipped > 0) lines.push_back("JUNIT|SKIP|sample=" + sample);
  const JunitCase* slowest = nullptr;
  for (const JunitCase& c : s.cases)
    if (c.time > 0.0 && (!slowest || c.time > slowest->time)) slowest = &c;  // the earliest of equal times wins
  if (slowest)
    lines.push_back(
        fmt::format("JUNIT|SLOW|test={} time={}s", compact_test_name(*slowest), format_seconds(slowest->time)));
  return lines;
}

std::vector<std::string> render_sarif_summary(const SarifSummary& s) {
  std::vector<std::string> lines;
  std::string tools;
  for (const std::string& t : s.tools) {
    if (!tools.empty()) tools.push_back(',');
    tools.append(t);
  }
  lines.push_back(fmt::format("SARIF|SUMMARY|runs={} results={} error={} warning={} note={} none={} tools={}", s.runs,
                              s.results, s.error, s.warning, s.note, s.none, tools.empty() ? "?" : tools));
  std::map<std::string_view, size_t> rule_counts;
  for (const SarifFinding& f : s.findings) {
    std::string line = f.line ? fmt::format(":{}", *f.line) : std::string();
    lines.push_back(fmt::format("!SARIF|RESULT|level={} rule={} loc={}{} msg={}", f.level, f.rule, f.uri, line,
                                truncate(one_line(f.message), SARIF_MESSAGE_MAX)));
    ++rule_counts[f.rule];
  }
  if (!rule_counts.empty()) {
    std::string rules = "SARIF|RULES|";
    size_t n = 0;
    for (const auto& [rule, count] : rule_counts) {
      if (n++ == MAX_SARIF_RULES) break;
      if (n > 1) rules.push_back(',');
      rules.append(rule).append("=").append(std::to_string(count));
    }
    lines.push_back(std::move(rules));
  }
  return lines;
}

namespace {

// The lines of a report the summary stands for: every line of it (trimmed), but those holding a piece of text
// that carries an error signal and that no message took (`unread`, in document order, views of `report`).
void count_report_lines(std::string_view report, const std::vector<std::string_view>& unread,
                        std::vector<std::string_view>& counted) {
  size_t next = 0;  // the next unread piece
  for (size_t pos = 0; pos < report.size();) {
    const size_t nl = report.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? report.size() : nl;
    bool holds_unread = false;
    while (next < unread.size() && static_cast<size_t>(unread[next].data() - report.data()) < end) {
      const size_t from = static_cast<size_t>(unread[next].data() - report.data());
      holds_unread = holds_unread || from + unread[next].size() > pos;
      if (from + unread[next].size() > end) break;  // it goes on into the next line
      ++next;
    }
    const std::string_view line = u::trim(report.substr(pos, end - pos));
    if (!holds_unread && !line.empty()) counted.push_back(line);
    pos = end + 1;
  }
}

}  // namespace

std::string compact_artifact_summary(std::string_view text, std::vector<std::string_view>* counted) {
  std::vector<std::string> lines;
  if (looks_like_junit(text)) {
    // Lines before the report (a build's own error lines) are not part of it: they stay as they are.
    const size_t start = std::min(text.find("<?xml"), text.find("<testsuite"));
    std::string_view before = start == std::string_view::npos ? std::string_view() : u::trim_end(text.substr(0, start));
    if (u::trim(before).empty())
      kit::push_anchor(lines, text);
    else
      lines.emplace_back(before);
    std::string_view report = text.substr(start == std::string_view::npos ? 0 : start);
    // A report cut short (a blank line in a failure's text ends a paragraph; a log cut it off) is summarised only
    // up to the line where its first suite or case still open begins; from there it is written as it stands, so
    // an open suite keeps its name and file, and an open case its failure's type and its test's name.
    std::string_view kept;
    size_t tail = report.size();
    size_t cut_open = std::string_view::npos;
    std::vector<std::string_view> unread;
    std::optional<JunitSummary> summary = read_junit(report, &tail, &unread, &cut_open);
    if (summary && cut_open != std::string_view::npos) {
      const size_t nl = cut_open == 0 ? std::string_view::npos : report.rfind('\n', cut_open - 1);
      const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
      kept = u::trim_end(report.substr(line_start));
      report = report.substr(0, line_start);
      tail = report.size();
      unread.clear();
      summary = line_start == 0 ? std::nullopt : read_junit(report, &tail, &unread, &cut_open);
      // The line holds the end of an element started above (a case at the root): nothing before it is whole.
      if (cut_open != std::string_view::npos) summary.reset();
    }
    if (summary) {
      append_lines(lines, render_junit_summary(*summary));

      // The line the report stops in is counted whole: its rest is written as it stands, after the summary.
      if (counted) count_report_lines(report.substr(0, std::min(report.find('\n', tail), report.size())), unread, *counted);
      if (std::string_view after = u::trim(report.substr(tail)); !after.empty()) lines.emplace_back(after);
      if (!kept.empty()) lines.emplace_back(kept);
    }
  } else if (looks_like_sarif(text)) {
    kit::push_anchor(lines, text);
    if (auto summary = parse_sarif(text)) append_lines(lines, render_sarif_summary(*summary));
  }
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

std::string one_line(std::string_view text) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  return kit::compact_spaces(flat);
}

std::string truncate(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(u::truncate_utf8(text, max_bytes));
  out.append("...");
  return out;
}

std::string format_seconds(double seconds) {
  if (std::isnan(seconds)) return "NaN";
  if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
  char buf[400];  // the largest double has 309 integer digits
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

core::plugin_dispatcher::Detection ArtifactSummaryPlugin::detect(const core::text_slicer::Slice& slice) const {
  if (kit::behind_print_command(slice)) return {false, 0.0f};  // a printed report keeps its layout
  return {looks_like_junit(slice.text) || looks_like_sarif(slice.text), DETECT_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult ArtifactSummaryPlugin::compress(
    const core::text_slicer::Slice& slice, core::dictionary_engine::DictionaryEngine& /*dictionary*/,
    core::dedup_engine::DedupEngine& /*dedup*/, std::pmr::memory_resource& arena) const {
  return kit::counted_summary_result(slice, arena, name(),
                                     [](std::string_view clean, std::vector<std::string_view>& counted) {
                                       return compact_artifact_summary(clean, &counted);
                                     });
}

std::string ArtifactSummaryPlugin::decompress(std::string_view text,
                                              const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::decompress_with_dict(text, dictionary);
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> ArtifactSummaryPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::dict_token_restorer(dictionary);
}

}  // namespace mossglint::plugins::artifact_summary_plugin
