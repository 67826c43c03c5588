#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// kit::compact_spaces, which leaves most lines as they are: its pattern runs only where two blanks or tabs meet.
std::string compact_spaces(std::string_view text) {
  const std::string_view trimmed = u::trim(text);
  for (size_t i = 1; i < trimmed.size(); ++i)
    if (is_blank(trimmed[i]) && is_blank(trimmed[i - 1])) return kit::compact_spaces(trimmed);
  return std::string(trimmed);
}

// --- JUnit ---

// One element's attributes, read once for the several values asked of it. A value is a view of the report as
// written unless a reference in it needs decoding; decoded values are kept as long as the reader.
class ElementAttributes {
 public:
  void read(std::string_view attrs) { xml::attributes(attrs, attrs_); }

  // What xml::attribute gives for `name`.
  std::optional<std::string_view> get(std::string_view name) {
    for (const xml::Attribute& a : attrs_) {
      if (a.name != name) continue;
      if (a.raw.find('&') == std::string_view::npos) return a.raw;  // nothing to decode
      if (auto value = xml::unescape(a.raw)) return decoded_.emplace_back(std::move(*value));
    }
    return std::nullopt;
  }

  // The number a count attribute states; 0 when it states none; none without the attribute.
  std::optional<size_t> count(std::string_view name) {
    const auto value = get(name);
    if (!value) return std::nullopt;
    const auto n = u::parse_u64(*value);
    return n && *n <= SIZE_MAX ? static_cast<size_t>(*n) : 0;
  }

  double seconds() {
    const auto value = get("time");
    return value ? u::parse_f64(*value).value_or(0.0) : 0.0;
  }

 private:
  std::vector<xml::Attribute> attrs_;
  std::deque<std::string> decoded_;  // a deque: views of its strings stay valid as it grows
};

void capture_junit_property(ElementAttributes& attrs, std::vector<std::pair<std::string, std::string>>& props) {
  const auto name = attrs.get("name");
  const auto value = attrs.get("value");
  if (!name || !value) return;
  if (std::find(CAPTURED_PROPERTIES.begin(), CAPTURED_PROPERTIES.end(), *name) == CAPTURED_PROPERTIES.end()) return;
  for (const auto& p : props)
    if (p.first == *name) return;
  props.emplace_back(*name, *value);
}

std::string_view compact_junit_name(std::string_view name) { return name.empty() ? "?" : name; }

std::string compact_test_name(const JunitCase& c) {
  if (c.classname.empty()) return std::string(compact_junit_name(c.name));
  return fmt::format("{}::{}", compact_junit_name(c.classname), compact_junit_name(c.name));
}

// Appends `s` with invalid UTF-8 sequences turned into U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view s) {
  if (u::is_valid_utf8(s)) {
    out.append(s);
    return;
  }
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    u::append_utf8(out, u::decode_utf8(s, i, &len));
    i += len;
  }
}

class JunitReader {
 public:
  // `unread` (when given) receives the texts carrying an error signal that no case's message takes (text of
  // passing cases, or outside any case). With `for_summary` the messages of cases past those the summary shows
  // (the first failures and skips) are left empty.
  explicit JunitReader(std::vector<std::string_view>* unread = nullptr, bool for_summary = false)
      : unread_(unread), for_summary_(for_summary) {}

  // `tag` is the element's start tag as written.
  void element(const xml::Event& e, bool empty, std::string_view tag) {
    const std::string_view name = e.name;
    adjacent_ = false;
    if (name == "testsuite" || name == "testsuites") {
      attrs_.read(e.attrs);
      const std::optional<size_t> tests = attrs_.count("tests");
      const std::optional<size_t> failures = attrs_.count("failures");
      const std::optional<size_t> errors = attrs_.count("errors");
      const std::optional<size_t> skipped = attrs_.count("skipped");
      const bool timed = attrs_.get("time").has_value();
      if (failures.value_or(0) > 0 || errors.value_or(0) > 0) summary_.failing_suites.emplace_back(one_line(tag));
      // A report's "testsuites" root is no suite of its own, but the totals it states are the run's.
      const bool root = name == "testsuites";
      if (!root) ++summary_.suites;
      // A suite inside a suite (PHPUnit's file suites inside its directory suite, any suite inside a root that
      // states totals) is already in the totals its parent states: each total is taken from the outermost suite
      // that states it.
      const unsigned stated_above = stated_.empty() ? 0u : stated_.back();
      unsigned stated = stated_above;
      auto add = [&](unsigned bit, bool present, auto& sum, auto value) {
        if (!present) return;
        stated |= bit;
        if (!(stated_above & bit)) sum += value;
      };
      add(1u, tests.has_value(), summary_.tests, tests.value_or(0));
      add(2u, failures.has_value(), summary_.failures, failures.value_or(0));
      add(4u, errors.has_value(), summary_.errors, errors.value_or(0));
      add(8u, skipped.has_value(), summary_.skipped, skipped.value_or(0));
      add(16u, timed, summary_.time, timed ? attrs_.seconds() : 0.0);
      if (!empty) {
        stated_.push_back(stated);
        if (root) return;
        suite_ = attrs_.get("name").value_or(std::string_view());
        if (auto host = attrs_.get("hostname")) summary_.properties.emplace_back("hostname", *host);
      }
    } else if (name == "testcase") {
      ++testcases_seen_;
      if (!empty) {
        // Most cases pass: their attributes are read only when an outcome makes the case one to report.
        in_case_ = true;
        case_attrs_ = e.attrs;
        case_suite_ = suite_;
        open_case_.reset();
      }
    } else if (name == "failure" || name == "error" || name == "skipped") {
      if (!in_case_) return;
      if (!open_case_) {
        attrs_.read(case_attrs_);
        open_case_ = JunitCase{std::string(case_suite_),
                               std::string(attrs_.get("name").value_or("unknown")),
                               std::string(attrs_.get("classname").value_or(std::string_view())),
                               std::string(),
                               attrs_.seconds(),
                               JunitStatus::Passed};
      }
      open_case_->status = name == "failure" ? JunitStatus::Failure
                           : name == "error" ? JunitStatus::Error
                                             : JunitStatus::Skipped;
      if (!message_shown()) return;
      attrs_.read(e.attrs);
      auto message = attrs_.get("message");
      if (!message) message = attrs_.get("type");
      open_case_->message.assign(message.value_or(std::string_view()));
    } else if (name == "property") {
      attrs_.read(e.attrs);
      capture_junit_property(attrs_, summary_.properties);
    }
  }

  // A text run as written (`cdata`: a CDATA section's content, taken as it stands; else references decoded where
  // they all decode, as written otherwise).
  void text(std::string_view run, bool cdata) {
    if (!open_case_) {  // no case, or one that passes so far
      if (unread_ && u::carries_error_signal(run)) unread_->push_back(run);
      return;
    }
    if (!message_shown()) return;
    std::optional<std::string> decoded;
    if (!cdata && run.find('&') != std::string_view::npos) decoded = xml::unescape(run);
    // The outcome's own message is a line of its own, and so is each text after other markup; a text and a CDATA
    // section written next to each other are one text.
    std::string& message = open_case_->message;
    if (!message.empty() && !adjacent_) message.push_back('\n');
    append_lossy_utf8(message, decoded ? std::string_view(*decoded) : run);
    adjacent_ = true;
  }

  void end(std::string_view name) {
    adjacent_ = false;
    if ((name == "testsuite" || name == "testsuites") && !stated_.empty()) stated_.pop_back();
    if (name != "testcase" || !in_case_) return;
    if (open_case_) {
      if (open_case_->status == JunitStatus::Skipped)
        ++skips_;
      else
        ++failures_;
      summary_.cases.push_back(std::move(*open_case_));
    }
    open_case_.reset();
    in_case_ = false;
  }

  std::optional<JunitSummary> finish() {
    if (summary_.tests == 0) summary_.tests = testcases_seen_;
    if (summary_.suites == 0 && summary_.tests != 0) summary_.suites = 1;
    if (summary_.tests == 0) return std::nullopt;
    return std::move(summary_);
  }

 private:
  // Whether the open case's message can be in the summary: it is among the first failures or skips, whichever
  // it ends as. Every case before it is counted.
  bool message_shown() const {
    return !for_summary_ || failures_ < MAX_JUNIT_FAILURE_LINES || skips_ < MAX_JUNIT_SKIP_SAMPLE;
  }

  JunitSummary summary_;
  ElementAttributes attrs_;
  std::string_view suite_;  // the innermost suite's name, a view of the report or of attrs_'s decoded values
  bool in_case_ = false;    // a case is open: its start tag's attributes and suite follow
  std::string_view case_attrs_;
  std::string_view case_suite_;
  std::optional<JunitCase> open_case_;  // the open case once an outcome made it one to report
  size_t testcases_seen_ = 0;
  bool adjacent_ = false;  // the last event was a text the open case's message took
  std::vector<unsigned> stated_;  // per open suite: the totals it or a suite around it states (bits as in element)
  std::vector<std::string_view>* unread_;
  bool for_summary_;
  size_t failures_ = 0;  // cases reported as failing or in error so far
  size_t skips_ = 0;     // cases reported as skipped so far
};

enum class FrameKind { None, Own, Library };

// Frames of the runtimes and test frameworks a report's traces pass through: JVM packages by their first names.
constexpr std::array<std::string_view, 13> JVM_LIBRARY_PACKAGES = {
    "java.", "javax.", "jdk.", "sun.", "com.sun.", "kotlin.", "junit.", "org.junit.", "org.opentest4j.",
    "org.testng.", "org.apache.maven.surefire.", "org.gradle.", "worker.org.gradle."};

// A place in code alone on its line, "path:line", "path:line:col", perhaps with a final ":" (PHPUnit's and
// pytest's positions).
bool is_location(std::string_view line) {
  if (line.ends_with(':')) line.remove_suffix(1);
  size_t numbers = 0;
  for (; numbers < 2; ++numbers) {
    size_t digits = 0;
    while (digits < line.size() && line[line.size() - 1 - digits] >= '0' && line[line.size() - 1 - digits] <= '9')
      ++digits;
    if (digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != ':') break;
    line.remove_suffix(digits + 1);
  }
  return numbers > 0 && line.find_first_of(" \t") == std::string_view::npos &&
         line.find_first_of("./\\") != std::string_view::npos;
}

// Whether a line is a stack frame ("at fn (file:1:2)", "at pkg.Class.m(File.java:9)", vitest's "❯ file:1:2", a
// position alone), and whether it lies in library or runtime code (dependencies, the runtime's own modules, the
// test framework), which a failure's summary leaves out.
FrameKind frame_kind(std::string_view line) {
  std::string_view where;
  if (line.starts_with("at ")) {
    where = line.substr(3);
  } else if (line.starts_with("\u276f ")) {
    where = line.substr(std::string_view("\u276f ").size());
  } else {
    return is_location(line) ? FrameKind::Own : FrameKind::None;
  }
  if (where.find("node_modules/") != std::string_view::npos || where.find("node_modules\\") != std::string_view::npos)
    return FrameKind::Library;
  // JavaScript: "fn (location)" or the location alone; node's own modules, native code and promise combinators.
  std::string_view location = where;
  if (const size_t open = where.rfind(" ("); open != std::string_view::npos && where.ends_with(')'))
    location = where.substr(open + 2, where.size() - open - 3);
  if (location.starts_with("node:") || location.starts_with("internal/") || location == "<anonymous>" ||
      location == "native" || location.starts_with("index "))
    return FrameKind::Library;
  // JVM: "module/package.Class.method(File.java:9)", the module written for the platform's own classes.
  const size_t paren = where.find('(');
  if (paren == std::string_view::npos || where.substr(0, paren).find(' ') != std::string_view::npos)
    return FrameKind::Own;
  std::string_view qualified = where.substr(0, paren);
  if (const size_t slash = qualified.find('/'); slash != std::string_view::npos) {
    if (qualified.starts_with("java.") || qualified.starts_with("jdk.")) return FrameKind::Library;
    qualified.remove_prefix(slash + 1);
  }
  for (std::string_view package : JVM_LIBRARY_PACKAGES)
    if (qualified.starts_with(package)) return FrameKind::Library;
  return FrameKind::Own;
}

// The message of a failing case for its "!JUNIT" line, its lines joined by blanks: the first line whole (the
// failure's own words), then the rest whole when it fits the line's budget. Otherwise the rest in its order: every
// line carrying an error signal whole; the first frames outside library code (the test's own, naming the failing
// assertion, and the code it called) whole; other lines while the budget lasts, the last of them cut at a blank.
// A line written already is not repeated, and "..." stands where lines were left out.
std::string failure_message(std::string_view message) {
  std::vector<std::string> lines;  // split at line feeds and carriage returns, as one_line reads them
  for (size_t pos = 0; pos < message.size();) {
    // A byte loop: find_first_of asks memchr for its set at every byte.
    size_t end = pos;
    while (end < message.size() && message[end] != '\n' && message[end] != '\r') ++end;
    if (end == message.size()) end = std::string_view::npos;
    const std::string_view line = message.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!u::trim(line).empty()) lines.push_back(compact_spaces(line));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (lines.empty()) return std::string();
  std::string msg = lines.front();
  size_t whole = msg.size();
  for (size_t i = 1; i < lines.size(); ++i) whole += 1 + lines[i].size();
  if (whole <= JUNIT_MESSAGE_MAX) {
    for (size_t i = 1; i < lines.size(); ++i) msg.append(" ").append(lines[i]);
    return msg;
  }
  std::unordered_set<std::string_view> written = {lines.front()};
  bool gap = false;       // lines were left out since the last one written
  bool text_cut = false;  // the budget for other lines is spent
  size_t frames = 0;
  auto put = [&](std::string_view piece) {
    if (gap && !msg.ends_with("...")) msg.append(" ...");
    gap = false;
    msg.append(" ").append(piece);
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!written.insert(line).second) continue;
    if (u::carries_error_signal(line)) {
      put(line);
      continue;
    }
    if (const FrameKind kind = frame_kind(line); kind != FrameKind::None) {
      if (kind == FrameKind::Own && frames < MAX_FAILURE_FRAMES) {
        ++frames;
        put(line);
      } else {
        gap = true;
      }
      continue;
    }
    if (!text_cut && msg.size() + 1 + line.size() <= JUNIT_MESSAGE_MAX) {
      put(line);
      continue;
    }
    if (!text_cut) {
      text_cut = true;
      // The line that does not fit is cut at a blank, never inside a word.
      const size_t room = msg.size() + 1 < JUNIT_MESSAGE_MAX ? JUNIT_MESSAGE_MAX - msg.size() - 1 : 0;
      size_t cut = u::floor_char_boundary(line, room);
      if (line[cut] != ' ') cut = line.rfind(' ', cut);
      if (cut != std::string_view::npos && cut > 0) {
        put(u::trim_end(line.substr(0, cut)));
        msg.append("...");
        continue;
      }
    }
    gap = true;
  }
  if (gap && !msg.ends_with("...")) msg.append(" ...");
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
  finding.message = compact_spaces(message ? std::string_view(*message) : std::string_view());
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

namespace {

// Each cue alone, in any case: a report holds several.
enum Cue : size_t { SUITE, CASE, RUNS, TOOL, RESULTS, SARIF, RULE_ID };
const core::text_slicer::DetectWords CUES(core::text_slicer::DetectWords::Case::Folded,
                                          {"<testsuite", "<testcase", "\"runs\"", "\"tool\"", "\"results\"", "sarif",
                                           "\"ruleid\""});

}  // namespace

bool looks_like_junit(const core::text_slicer::Slice& slice) { return slice.found(CUES, SUITE) && slice.found(CUES, CASE); }

bool looks_like_sarif(const core::text_slicer::Slice& slice) {
  return slice.found(CUES, RUNS) && slice.found(CUES, TOOL) && slice.found(CUES, RESULTS) &&
         (slice.found(CUES, SARIF) || slice.found(CUES, RULE_ID));
}

// Two words need no slice's scan of every plugin's words.
bool looks_like_junit(std::string_view text) {
  return u::contains_ignore_ascii_case(text, "<testsuite") && u::contains_ignore_ascii_case(text, "<testcase");
}
bool looks_like_sarif(std::string_view text) { return looks_like_sarif(core::text_slicer::Slice::viewing(text)); }

namespace {

// Reads a JUnit report; `tail` receives where the text after the last markup begins when the report is cut
// short (elements still open at the end): lines a log wrote after a truncated report, which are not part of it.
// `cut_open` receives where the first suite or case still open at the end begins (npos when none is).
// `for_summary`: only the messages render_junit_summary shows are read.
std::optional<JunitSummary> read_junit(std::string_view text, size_t* tail,
                                       std::vector<std::string_view>* unread = nullptr, size_t* cut_open = nullptr,
                                       bool for_summary = false) {
  if (cut_open) *cut_open = std::string_view::npos;
  xml::Reader reader(text, xml::TextMode::Whole);
  JunitReader junit(unread, for_summary);
  xml::Event event;
  // Suites hold only elements, and nothing follows the root. Text in either place means the report is quoted
  // inside something else (a diff of a report, a log): reading it as a report would throw that text away.
  std::vector<std::string_view> open;
  std::vector<std::pair<std::string_view, bool>> pending;  // texts (and whether CDATA) since the last markup,
                                                           // given to the reader at the next one
  size_t after_markup = 0;
  size_t first_open = 0;     // depth (1-based) of the outermost suite or case open now; 0 when none is
  size_t first_open_at = 0;  // where its start tag begins
  bool root_seen = false;
  auto markup_seen = [&] {
    for (const auto& [t, cdata] : pending) junit.text(t, cdata);
    pending.clear();
    after_markup = reader.position();
  };
  // The start tag as written: from its "<" to its ">".
  auto start_tag = [&](const xml::Event& e) {
    const size_t from = static_cast<size_t>(e.name.data() - text.data()) - 1;
    const size_t to = text.find('>', static_cast<size_t>(e.attrs.data() - text.data()) + e.attrs.size());
    return text.substr(from, to + 1 - from);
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
        junit.element(event, false, start_tag(event));
        break;
      case xml::EventKind::Empty:
        markup_seen();
        root_seen = true;
        junit.element(event, true, start_tag(event));
        break;
      case xml::EventKind::Text:
        if (!event.cdata &&
            (open.empty() ? root_seen : (open.back() == "testsuite" || open.back() == "testsuites")))
          return std::nullopt;
        pending.emplace_back(event.text, event.cdata);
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
    for (const auto& [t, cdata] : pending) junit.text(t, cdata);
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
  for (const std::string& tag : s.failing_suites) lines.push_back(tag);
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
    const size_t suite_at = text.find("<testsuite");
    const size_t start = std::min(text.substr(0, suite_at).find("<?xml"), suite_at);  // a declaration comes first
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
    std::optional<JunitSummary> summary = read_junit(report, &tail, &unread, &cut_open, true);
    if (summary && cut_open != std::string_view::npos) {
      const size_t nl = cut_open == 0 ? std::string_view::npos : report.rfind('\n', cut_open - 1);
      const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
      kept = u::trim_end(report.substr(line_start));
      report = report.substr(0, line_start);
      tail = report.size();
      unread.clear();
      summary = line_start == 0 ? std::nullopt : read_junit(report, &tail, &unread, &cut_open, true);
      // The line holds the end of an element started above (a case at the root): nothing before it is whole.
      if (cut_open != std::string_view::npos) summary.reset();
    }
    if (summary) {
      // A report on one line (pytest writes its report so) holds its suites' tags in the anchor already.
      std::erase_if(summary->failing_suites,
                    [&](const std::string& tag) { return lines.front().find(tag) != std::string::npos; });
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
  return compact_spaces(flat);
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
  return {looks_like_junit(slice) || looks_like_sarif(slice), DETECT_CONFIDENCE};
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
