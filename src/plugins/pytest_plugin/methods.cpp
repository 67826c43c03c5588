#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "core/utils/error_signal.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "core/terminal/session.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/results.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/pytest_plugin/types.h"

namespace mossglint::plugins::pytest_plugin {
namespace {

namespace u = core::utils;

constexpr std::string_view FAILURE_PREFIXES[] = {"FAILED ", "ERROR ", "RERUN "};

const core::text_slicer::DetectWords DETECT_WORDS(core::text_slicer::DetectWords::Case::Folded,
    {"pytest", "test session starts", "collected ", "short test summary info", "::test_"});

void add(uint64_t& counter, uint64_t n) {
  counter = n > std::numeric_limits<uint64_t>::max() - counter ? std::numeric_limits<uint64_t>::max() : counter + n;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An id needs "::" with something on both sides.
bool is_test_id(std::string_view id) {
  const size_t at = id.find("::", 1);
  return at != std::string_view::npos && at + 2 < id.size();
}

// Failure lines in the order found. Lines naming a test take the first 12 places. A failure's detail lines
// (its error lines: "E   ...", ">", an assertion's name; and its location lines, "tests/a.py:12: in test_x")
// follow the failure report's test headings: each of the first 12 failures keeps up to 12 error lines, and its
// location lines where those leave room among its 12. Lines a cap leaves out are counted (their input lines,
// `source`) and one closing note says how many. Captured output stands among them as blocks, capped on its own
// (SectionKeeper) and never cut here.
class FailureLines {
 public:
  enum class Detail { Error, Location };
  explicit FailureLines(std::vector<std::string_view>* counted) : counted_(counted) {}
  void add(std::string line, std::string_view source) {
    ++offered_;
    if (names_ == MAX_FAILURE_LINES) {
      count(source);
      return;
    }
    ++names_;
    lines_.push_back({std::move(line), Kind::Name, source, 0});
  }
  void add(std::string line, Detail detail, std::string_view source) {
    ++offered_;
    lines_.push_back({std::move(line), detail == Detail::Error ? Kind::Error : Kind::Location, source, failure_});
  }
  // A test's heading in the failure report: the details that follow are that failure's.
  void open_failure() { ++failure_; }
  // Inside a failure's report (after a test's heading).
  bool in_failure() const { return failure_ > 0; }
  // Where the next line goes; a block may be put there later (insert_block).
  size_t end() const { return lines_.size(); }
  void add_block(std::string line) { lines_.push_back({std::move(line), Kind::Block, {}, 0}); }
  void insert_block(size_t at, std::string line) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Entry{std::move(line), Kind::Block, {}, 0});
  }
  // Lines offered so far, kept or counted.
  size_t offered() const { return offered_; }
  void append_to(std::vector<std::string>& report) {
    // Failure 0 holds the details before any test's heading (a slice that starts inside a failure).
    std::vector<size_t> errors(failure_ + 1, 0);
    for (const Entry& e : lines_)
      if (e.kind == Kind::Error) ++errors[e.failure];
    std::vector<size_t> kept_errors(failure_ + 1, 0), kept_locations(failure_ + 1, 0);
    for (Entry& e : lines_) {
      if (e.kind == Kind::Error || e.kind == Kind::Location) {
        const size_t f = e.failure;
        const size_t room = MAX_SECTION_LINES - std::min(errors[f], MAX_SECTION_LINES);
        const bool keep = f <= MAX_FAILURE_LINES && (e.kind == Kind::Error ? ++kept_errors[f] <= MAX_SECTION_LINES
                                                                             : ++kept_locations[f] <= room);
        if (!keep) {
          count(e.source);
          continue;
        }
      }
      report.push_back(std::move(e.text));
    }
    if (left_out_ > 0) report.push_back("(" + std::to_string(left_out_) + " more failure lines)");
  }

 private:
  enum class Kind { Name, Error, Location, Block };
  struct Entry {
    std::string text;
    Kind kind;
    std::string_view source;
    size_t failure;
  };
  void count(std::string_view source) {
    ++left_out_;
    if (counted_) counted_->push_back(source);
  }
  std::vector<Entry> lines_;
  size_t names_ = 0;
  size_t failure_ = 0;
  size_t offered_ = 0;
  size_t left_out_ = 0;
  std::vector<std::string_view>* counted_;
};

// A failure's location line as pytest writes it under --tb=short and at the end of a long traceback:
// "tests/test_a.py:12: in test_x", "tests/test_a.py:12: AssertionError".
bool is_location_line(std::string_view t) {
  const size_t py = t.find(".py:");
  if (py == std::string_view::npos || py == 0 || t.substr(0, py).find(' ') != std::string_view::npos) return false;
  size_t i = py + 4;
  const size_t digits = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > digits && t.substr(i, 2) == ": " && i + 2 < t.size();
}

// A line pytest's terminal writer fences: a run of one character ("=", "_", "-", "!"), a blank, the title, a
// blank, a run of the same character.
struct Banner {
  char fill;
  std::string_view title;
};
std::optional<Banner> read_banner(std::string_view t) {
  if (t.size() < 5) return std::nullopt;
  const char fill = t.front();
  if ((fill != '=' && fill != '_' && fill != '-' && fill != '!') || t.back() != fill) return std::nullopt;
  const size_t from = t.find_first_not_of(fill);
  const size_t to = t.find_last_not_of(fill);
  if (from == std::string_view::npos || t[from] != ' ' || t[to] != ' ') return std::nullopt;
  const std::string_view title = u::trim(t.substr(from, to - from + 1));
  if (title.empty()) return std::nullopt;
  return Banner{fill, title};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run's summary counts as pytest writes them: "3 failed, 12 passed in 0.04s", "no tests ran in 0.01s".
bool is_summary_counts(std::string_view t) {
  if (t.starts_with("no tests ran")) return true;
  if (t.empty() || !is_digit(t.front()) || t.find(" in ") == std::string_view::npos) return false;
  const auto m = SUMMARY_COUNT_RE().find(t);
  return m && m->start == 0;
}

// A progress line: "tests/test_a.py ..F.s   [ 40%]", or the quiet form "..F.s   [ 40%]".
bool is_progress_line(std::string_view t) {
  if (!t.ends_with("%]")) return false;
  const size_t open = t.rfind('[');
  if (open == std::string_view::npos || open == 0 || t[open - 1] != ' ') return false;
  std::string_view marks = u::trim_end(t.substr(0, open));
  if (const size_t blank = marks.rfind(' '); blank != std::string_view::npos) {
    if (!marks.substr(0, blank).ends_with(".py")) return false;
    marks = marks.substr(blank + 1);
  }
  return !marks.empty() && marks.find_first_not_of(".FEsxXR") == std::string_view::npos;
}

constexpr std::string_view SECTION_TITLES[] = {"test session starts", "FAILURES", "ERRORS", "PASSES",
                                               "short test summary info", "warnings summary", "slowest ",
                                               "rerun test summary info"};

// A section banner ("===== FAILURES =====", "===== ERRORS ====="): the report's failure lines stand for it when
// they come from its section. A section the report takes nothing from (--tb=line's "path:line: Error" lines)
// keeps its banner: the error-line rule gives both back. Test banners ("____ ERROR collecting a.py ____") name
// a test and are not counted.
bool is_banner(std::string_view t) { return t.size() >= 6 && t.starts_with("===") && t.ends_with("==="); }

// The result line as the report keeps it: as written, blank runs made one, its id through compact_test_id.
std::string result_report_line(std::string_view line, const TestResult& r,
                               const core::dictionary_engine::DictionaryEngine& engine) {
  const size_t at = static_cast<size_t>(r.test.data() - line.data());
  std::string out(line.substr(0, at));
  out += compact_test_id(r.test, engine);
  out.append(line.substr(at + r.test.size()));
  return kit::compact_spaces(out);
}

// Adds a result to its counter; a failing, erroring or rerun test also gives a failure line (its result line)
// unless the line is the report's anchor already.
void count_result(std::string_view line, const TestResult& r, bool is_anchor, PytestCounts& c,
                  FailureLines& failures, const core::dictionary_engine::DictionaryEngine& engine) {
  const auto failure = [&] {
    if (!is_anchor) failures.add(result_report_line(line, r, engine), line);
  };
  if (r.status == "PASSED") {
    add(c.passed, 1);
  } else if (r.status == "FAILED") {
    add(c.failed, 1);
    failure();
  } else if (r.status == "SKIPPED") {
    add(c.skipped, 1);
  } else if (r.status == "ERROR") {
    add(c.errors, 1);
    failure();
  } else if (r.status == "XFAIL") {
    add(c.xfail, 1);
  } else if (r.status == "XPASS") {
    add(c.xpass, 1);
  } else if (r.status == "RERUN") {
    add(c.reruns, 1);
    failure();
  }
}

// The final summary line ("==== 3 failed, 12 passed in 0.04s ====") without its "=" fence.
std::string_view unfenced(std::string_view line) {
  std::string_view t = u::trim(line);
  while (!t.empty() && t.front() == '=') t.remove_prefix(1);
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  return u::trim(t);
}

}  // namespace

// The ids are matched as one run of non-blanks and checked for "::" in code: the pattern's own "\S+::\S+" form
// backtracks over every "::" of a long id.
const u::Regex& RESULT_LINE_RE() {
  static const u::Regex re(R"(^(?P<test>\S+)\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|XFAIL|XPASS|RERUN)\b)",
                           u::Regex::NONE, "E_PYTEST_REGEX_COMPILE");
  return re;
}

const u::Regex& XDIST_LINE_RE() {
  static const u::Regex re(
      R"(^\[gw\d+\]\s+\[\s*\d+%\]\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|XFAIL|XPASS|RERUN)\s+(?P<test>\S+))",
      u::Regex::NONE, "E_PYTEST_REGEX_COMPILE");
  return re;
}

// A count starts where no digit stands before it, so a long digit run is read once, not from every position.
const u::Regex& SUMMARY_COUNT_RE() {
  static const u::Regex re(
      R"((?i)(?<!\d)(?P<count>\d+)\s+(?P<kind>failed|passed|skipped|error|errors|xfailed|xpassed|rerun|reruns|warnings?))",
      u::Regex::NONE, "E_PYTEST_REGEX_COMPILE");
  return re;
}

PytestLine pytest_line_kind(std::string_view line) {
  const std::string_view t = u::trim(line);
  if (t.empty()) return PytestLine::None;
  if (const auto b = read_banner(t)) {
    switch (b->fill) {
      case '=':
        for (std::string_view title : SECTION_TITLES)
          if (b->title.starts_with(title)) return PytestLine::Heading;
        return is_summary_counts(b->title) ? PytestLine::Heading : PytestLine::None;
      case '_':
        return PytestLine::Heading;  // a test's heading in the failure report
      case '-':
        return b->title.starts_with("Captured ") ? PytestLine::Heading : PytestLine::None;
      default:
        return b->title.starts_with("Interrupted: ") || b->title.starts_with("stopping after ") ? PytestLine::Heading
                                                                                               : PytestLine::None;
    }
  }
  std::string_view collected = t;
  if (collected.starts_with("collecting ... ")) collected.remove_prefix(15);
  if (collected.starts_with("collected ") && collected.size() > 10 && is_digit(collected[10]))
    return PytestLine::Heading;
  if (t.starts_with("platform ") && t.find(" -- Python ") != std::string_view::npos) return PytestLine::Heading;
  if (result_line(t) || xdist_line(t) || is_progress_line(t) || is_summary_counts(t)) return PytestLine::Other;
  // An explanation line of a failed assertion: "E" and its indent ("E       assert 4 == 5").
  if (t.starts_with("E   ") && t.find_first_not_of(' ', 1) != std::string_view::npos) return PytestLine::Other;
  for (std::string_view prefix : {std::string_view("FAILED "), std::string_view("ERROR ")}) {
    if (!t.starts_with(prefix)) continue;
    const std::string_view id = t.substr(prefix.size(), t.find(' ', prefix.size()) - prefix.size());
    if (is_test_id(id) || id.ends_with(".py")) return PytestLine::Other;
  }
  return PytestLine::None;
}

namespace {

constexpr std::string_view RESULT_STATUSES[] = {"PASSED", "FAILED", "SKIPPED", "ERROR", "XFAIL", "XPASS", "RERUN"};

// A verbose result line whose id holds blanks in its parameters ("tests/a.py::test_x[with space] PASSED [ 7%]",
// "...::test_y[three[odd id]] XFAIL (reason)"): the id is a test id without blanks up to its first "[" and ends
// at a "]" the status follows. One pass over the line's "] " places.
std::optional<TestResult> bracketed_result_line(std::string_view line) {
  const size_t open = line.find('[');
  if (open == std::string_view::npos || line.substr(0, open).find_first_of(" \t") != std::string_view::npos ||
      !is_test_id(line.substr(0, open)))
    return std::nullopt;
  for (size_t at = line.find("] ", open); at != std::string_view::npos; at = line.find("] ", at + 1)) {
    const std::string_view rest = u::trim_start(line.substr(at + 1));
    for (std::string_view status : RESULT_STATUSES)
      if (rest.starts_with(status) && (rest.size() == status.size() || rest[status.size()] == ' '))
        return TestResult{line.substr(0, at + 1), rest.substr(0, status.size())};
  }
  return std::nullopt;
}

}  // namespace

std::optional<TestResult> result_line(std::string_view line) {
  if (line.find("::") == std::string_view::npos) return std::nullopt;
  auto m = RESULT_LINE_RE().captures(line);
  if (m && is_test_id(m->str("test")) && m->str("test").find('[') == std::string_view::npos)
    return TestResult{m->str("test"), m->str("status")};
  if (auto r = bracketed_result_line(line)) return r;
  if (!m || !is_test_id(m->str("test"))) return std::nullopt;
  return TestResult{m->str("test"), m->str("status")};
}

std::optional<TestResult> xdist_line(std::string_view line) {
  if (!starts_with(line, "[gw")) return std::nullopt;
  auto m = XDIST_LINE_RE().captures(line);
  if (!m || !is_test_id(m->str("test"))) return std::nullopt;
  return TestResult{m->str("test"), m->str("status")};
}

std::string compact_test_id(std::string_view id, const core::dictionary_engine::DictionaryEngine& engine) {
  const size_t sep = id.find("::");
  if (sep == std::string_view::npos) return std::string(id);
  return engine.add_path_layered(id.substr(0, sep)) + "::" + std::string(id.substr(sep + 2));
}

namespace {

// The captured output of tests and the durations table, which a reader needs beside the failures: each
// section's heading (fence cut to three characters) and its first MAX_SECTION_LINES lines as written, then
// "(N more lines)". Captured sections stand among the failure lines, under their test's heading, which is put
// where the test's report began; past MAX_CAPTURED_SECTIONS of them a closing note counts the rest. The
// durations table is kept apart and closes the report.
class SectionKeeper {
 public:
  explicit SectionKeeper(FailureLines& failures) : failures_(failures) {}

  // Takes a line (`t` trimmed) that heads or belongs to a kept section; false for any other line. The first
  // line of the slice is written as the report's anchor, so a heading there is not written again.
  bool take(std::string_view line, std::string_view t, bool is_anchor) {
    durations_opened_ = false;
    if (const auto b = read_banner(t)) {
      close();
      if (b->fill == '_') {
        test_ = b->title;
        test_at_ = failures_.end();
        test_written_ = is_anchor || u::carries_error_signal(b->title);  // the report keeps it in place
        return false;
      }
      if (b->fill == '-' && b->title.starts_with("Captured ")) {
        if (sections_ == MAX_CAPTURED_SECTIONS) {
          ++skipped_sections_;
          open_ = Open::Skipped;
          return true;
        }
        ++sections_;
        open_ = Open::Captured;
        if (test_ && !test_written_) failures_.insert_block(test_at_, "___ " + std::string(*test_) + " ___");
        test_written_ = true;
        if (!is_anchor) failures_.add_block("--- " + std::string(b->title) + " ---");
        return true;
      }
      if (b->fill == '=' && b->title.starts_with("slowest ")) {
        open_ = Open::Durations;
        durations_opened_ = true;
        if (!is_anchor) durations_.push_back("=== " + std::string(b->title) + " ===");
        return false;  // a section banner of the report too
      }
      return false;
    }
    if (open_ == Open::Durations && !is_duration_row(t)) close();
    if (open_ == Open::None) return false;
    if (++lines_ <= MAX_SECTION_LINES && open_ != Open::Skipped) {
      std::string kept(u::trim_end(line));
      if (open_ == Open::Captured)
        failures_.add_block(std::move(kept));
      else
        durations_.push_back(std::move(kept));
    }
    return true;
  }
  // True right after the durations table's banner was taken.
  bool opened_durations() const { return durations_opened_; }
  // Ends the open section, with its note when lines were left out.
  void close() {
    if (lines_ > MAX_SECTION_LINES) {
      std::string note = "(" + std::to_string(lines_ - MAX_SECTION_LINES) + " more lines)";
      if (open_ == Open::Captured)
        failures_.add_block(std::move(note));
      else if (open_ == Open::Durations)
        durations_.push_back(std::move(note));
    }
    open_ = Open::None;
    lines_ = 0;
  }
  // The note of the captured sections left out, then the durations table.
  void append_to(std::vector<std::string>& report) {
    if (skipped_sections_ > 0)
      report.push_back("(" + std::to_string(skipped_sections_) + " more captured sections)");
    skipped_sections_ = 0;
    for (std::string& line : durations_) report.push_back(std::move(line));
  }

 private:
  enum class Open { None, Captured, Skipped, Durations };
  // "0.05s call     tests/a.py::test_x" or pytest's closing "(3 durations < 0.005s hidden. ...)".
  static bool is_duration_row(std::string_view t) {
    if (t.starts_with('(')) return true;
    const size_t blank = t.find(' ');
    return !t.empty() && is_digit(t.front()) && blank != std::string_view::npos && t[blank - 1] == 's';
  }
  FailureLines& failures_;
  Open open_ = Open::None;
  size_t lines_ = 0;
  size_t sections_ = 0;
  size_t skipped_sections_ = 0;
  std::optional<std::string_view> test_;
  size_t test_at_ = 0;
  bool test_written_ = false;
  bool durations_opened_ = false;
  std::vector<std::string> durations_;
};

// The report of one run of pytest (escape-free text): its anchor, collection, summary and info lines and
// failures. `counted` (when given) receives the failure lines past the report's places and the banners; a
// text that `continues` a run read before it gets no tally of its result lines. Without an anchor (a pass whose
// command line stands above another command's output) the report has none: its lines are read as any other.
std::string run_report(std::string_view clean, const core::dictionary_engine::DictionaryEngine& engine,
                       std::vector<std::string_view>* counted, bool continues, bool anchored = true) {
  const std::vector<std::string_view> lines = u::lines_crlf(clean);

  // The anchor is the first non-blank line; the report never writes that line a second time.
  size_t anchor = 0;
  while (anchored && anchor < lines.size() && u::trim(lines[anchor]).empty()) ++anchor;
  if (!anchored) anchor = std::numeric_limits<size_t>::max();

  std::vector<std::string> report;
  if (anchored) kit::push_anchor(report, clean);
  for (size_t i = 0; i < lines.size(); ++i)
    if (starts_with(u::trim_start(lines[i]), "collected ")) {
      if (i != anchor) report.push_back(kit::compact_spaces(lines[i]));
      break;
    }

  PytestCounts c;
  std::vector<std::string> info;
  FailureLines failures(counted);
  // Only the first lines of each list reach the report; later ones are not kept.
  const auto add_info = [&](std::string_view prefix, std::string_view t) {
    if (info.size() < MAX_INFO_LINES) info.push_back(std::string(prefix) + kit::compact_spaces(t));
  };
  size_t results_end = 0;  // past the last result line: pytest prints its summary line after them
  std::optional<std::string_view> banner;  // of the open section, with the failure lines offered before it
  size_t offered_before_banner = 0;
  const auto close_section = [&] {
    if (banner && counted && failures.offered() > offered_before_banner) counted->push_back(*banner);
    banner.reset();
  };
  SectionKeeper kept(failures);
  std::unordered_set<std::string_view> said;  // the other lines that say what failed, kept once each
  size_t headings = 0;  // report lines kept as written for what they say, not gathered: alone they make no report
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = u::trim(lines[i]);
    if (t.empty()) continue;
    const bool is_anchor = i == anchor;
    if (kept.take(lines[i], t, is_anchor)) continue;
    const auto add_failure = [&] {
      if (!is_anchor) failures.add(kit::compact_spaces(t), t);
    };
    const auto add_detail = [&](FailureLines::Detail kind) {
      if (!is_anchor) failures.add(kit::compact_spaces(t), kind, t);
    };
    if (const auto b = read_banner(t); b && b->fill == '_') failures.open_failure();
    if (auto r = result_line(t)) {
      count_result(t, *r, is_anchor, c, failures, engine);
      results_end = i + 1;
      continue;
    }
    if (auto r = xdist_line(t)) {
      count_result(t, *r, is_anchor, c, failures, engine);
      results_end = i + 1;
      continue;
    }
    if (starts_with(t, "FAILED ") || starts_with(t, "ERROR ")) {
      add_failure();
      continue;
    }
    const std::string l = u::to_ascii_lower(t);
    if ((l.find("created:") != std::string::npos && l.find("worker") != std::string::npos) ||
        l.find("scheduling tests via") != std::string::npos) {
      add_info("XDIST: ", t);
    } else if (starts_with(l, "generated xml file:") || l.find("--junitxml") != std::string::npos ||
               l.find("junitxml=") != std::string::npos) {
      add_info("JUNITXML: ", t);
    } else if (starts_with(t, "TOTAL ") && t.find('%') != std::string_view::npos) {
      add_info("COVERAGE: ", t);
    } else if (u::contains_any(l, {"coverage failure", "required test coverage", "failed to generate report"})) {
      add_failure();
    } else if (starts_with(t, "E   ") || starts_with(t, ">") ||
               u::contains_any(t, {"AssertionError", "ModuleNotFoundError", "FixtureLookupError"})) {
      add_detail(FailureLines::Detail::Error);
    } else if (failures.in_failure() && is_location_line(t)) {
      add_detail(FailureLines::Detail::Location);
    } else if (const auto b = read_banner(t); b && u::carries_error_signal(b->title) && !is_summary_counts(b->title)) {
      // A heading that says what failed ("=== FAILURES ===", "___ ERROR collecting a.py ___", "!!! Interrupted: 2
      // errors during collection !!!") stays as written in its place.
      if (b->fill == '=') close_section();
      if (!is_anchor) {
        failures.add_block(std::string(t));
        ++headings;
      }
    } else if (is_banner(t)) {
      close_section();
      if (!kept.opened_durations()) {
        banner = t;
        offered_before_banner = failures.offered();
      }
    } else if (u::carries_error_signal(t) && !is_summary_counts(unfenced(t)) && said.insert(t).second && !is_anchor) {
      failures.add_block(std::string(t));  // "ImportError while importing test module ...", in its place
      ++headings;
    }
  }
  close_section();
  kept.close();

  // The count line: the run's own summary line as written (pytest prints it last) when the slice holds it, else
  // the tally of the result lines when the slice holds the run from its start. A piece of a run (the 2,000-line
  // or 128 KiB cut, a chunk cut, a paragraph after the run's header) tallies only its part: the run's own count
  // line, in a later piece, states the run's counts.
  std::optional<size_t> summary;
  for (size_t i = lines.size(); i-- > results_end;)
    if (lines[i].find(" in ") != std::string_view::npos && SUMMARY_COUNT_RE().is_match(lines[i])) {
      summary = i;
      break;
    }
  if (summary) {
    if (*summary != anchor) report.push_back(std::string(unfenced(lines[*summary])));
  } else if (!continues && (c.passed || c.failed || c.skipped || c.errors || c.xfail || c.xpass || c.reruns)) {
    std::string counts = "PYTEST: passed=" + std::to_string(c.passed) + " failed=" + std::to_string(c.failed) +
                         " skipped=" + std::to_string(c.skipped) + " errors=" + std::to_string(c.errors) +
                         " xfail=" + std::to_string(c.xfail) + " xpass=" + std::to_string(c.xpass);
    if (c.reruns) counts += " reruns=" + std::to_string(c.reruns);
    report.push_back(std::move(counts));
  }
  for (std::string& line : info) report.push_back(std::move(line));
  failures.append_to(report);
  kept.append_to(report);

  if (report.size() <= headings + (anchored ? 1 : 0)) return std::string(clean);
  return anchored ? kit::fallback_if_anchor_only(std::move(report), clean) : u::join(report, "\n");
}

// Whether a run of a session is pytest's: its command names pytest, or it holds pytest's own banners or
// result ids (the part of a run whose command came before the slice).
bool pytest_run(const core::terminal::Run& run) {
  static const u::KeywordSet own({"test session starts", "short test summary info", "::test_"});
  const std::string lower = u::to_ascii_lower(run.text);
  if (own.contains_any(lower)) return true;
  return u::contains_any(u::to_ascii_lower(run.command), {"pytest", "py.test"});
}

// pytest's count line, fenced or bare: "=== 1 failed, 2 passed in 0.05s ===", "no tests ran in 0.01s".
bool is_count_line(std::string_view line) { return is_summary_counts(unfenced(line)); }

// A piece of a run's output: a pass of pytest (from its first line to its count line) or what stands between
// passes, which pytest did not write.
struct Piece {
  std::string_view text;  // whole lines, the line end of the last one included where the output has it
  bool pytest;
};

// Whether an output without a command line may open inside a pass the slicer cut at a blank line: each line before
// pytest's first own line is of a failure report's shape (an indented or ">" line of a traceback, ">" escaped as a
// JUnit report writes it, a location line), a test id xdist writes before its result, or result marks without a
// percentage (the classic progress style: "..EE").
// Another line there ("declare -x ...", a printed file's last line) is what a command before pytest printed
// ("cat README.md; export -p || pytest -q" as a transcript echoes it), no line of the run.
bool opens_inside_a_pass(std::string_view output) {
  for (size_t start = 0; start < output.size();) {
    const size_t nl = output.find('\n', start);
    const size_t next = nl == std::string_view::npos ? output.size() : nl + 1;
    const std::string_view line = output.substr(start, next - start);
    if (pytest_line_kind(line) != PytestLine::None) return true;
    const std::string_view t = u::trim(line);
    if (!t.empty() && line.front() != ' ' && line.front() != '\t' && t.front() != '>' && !t.starts_with("&gt;") &&
        !is_location_line(t) && !(is_test_id(t) && t.find(' ') == std::string_view::npos) &&
        t.find_first_not_of(".FEsxXR") != std::string_view::npos)
      return false;
    start = next;
  }
  return true;
}

// The output of a run cut into pieces. pytest stops writing at its count line: what follows (the next command
// of a list, a recipe line make echoes, a help text) is no line of the run, up to the first line of pytest's own
// shape, where the next pass starts (a loop or a recipe runs pytest again). Behind its command the first pass
// starts at pytest's first line too (what a command printed before it, a diff of a list run before, is no line of
// the run); without one it starts at the output's start where that may be inside a pass (opens_inside_a_pass), and
// a pass without a count line runs to the end, as the slice may have cut it.
std::vector<Piece> pieces(std::string_view output, bool behind_command) {
  std::vector<Piece> out;
  size_t from = 0;
  bool in_pass = !behind_command && opens_inside_a_pass(output);
  for (size_t start = 0; start < output.size();) {
    const size_t nl = output.find('\n', start);
    const size_t next = nl == std::string_view::npos ? output.size() : nl + 1;
    const std::string_view line = output.substr(start, next - start);
    if (!in_pass && pytest_line_kind(line) != PytestLine::None) {
      if (start > from) out.push_back({output.substr(from, start - from), false});
      from = start;
      in_pass = true;
    }
    if (in_pass && is_count_line(line)) {  // a pass of "pytest -q" may be its count line alone
      out.push_back({output.substr(from, next - from), true});
      from = next;
      in_pass = false;
    }
    start = next;
  }
  if (from < output.size() || out.empty()) out.push_back({output.substr(from), in_pass});
  return out;
}

// Whether a word list runs pytest ("pytest -q", "python3 -m pytest").
bool names_pytest(const std::vector<std::string>& words) {
  const std::string_view name = core::terminal::program(words.front());
  if (name == "pytest" || name == "py.test") return true;
  return name.starts_with("python") && words.size() > 2 && words[1] == "-m" && words[2] == "pytest";
}

// Whether a run without a prompt opens with the bare command line a transcript echoes for a list that runs another
// command before pytest ("declare -p || pytest -q"): what that command printed is no line of the run.
bool opens_with_bare_list(std::string_view output) {
  const std::string_view first = output.substr(0, output.find('\n'));
  if (!u::contains_any(first, {"pytest", "py.test"})) return false;
  const std::vector<core::terminal::SimpleCommand> runs = core::terminal::echoed_command(first).runs;
  const auto runs_pytest = [](const core::terminal::SimpleCommand& run) {
    return !run.words.empty() && names_pytest(run.words);
  };
  return !runs.empty() && !runs_pytest(runs.front()) && std::ranges::any_of(runs, runs_pytest);
}

// The report of one run: its command (prompt line and continuation lines) as written, then each pass's report
// and the text between passes as written. A one-line command opens its first pass, the report's anchor.
std::string run_reports(const core::terminal::Run& run, const core::dictionary_engine::DictionaryEngine& engine,
                        std::vector<std::string_view>* counted, bool continues) {
  std::string_view output = run.text.substr(run.command.size());
  if (output.starts_with('\n')) output.remove_prefix(1);
  std::vector<Piece> cut = pieces(output, !run.command.empty() || opens_with_bare_list(output));
  const bool one_line = run.command.find('\n') == std::string_view::npos;
  // A later piece of an output (a slice after another command's blank line) that opens with a progress line: that
  // line is the run's, dropped as it is under the command, not an anchor to keep.
  const bool opens_with_progress =
      continues && run.command.empty() && is_progress_line(u::trim(u::first_non_empty_line(output)));
  if (cut.size() == 1 && one_line) return run_report(run.text, engine, counted, continues, !opens_with_progress);
  std::string out;
  if (one_line && cut.front().pytest) {
    const std::string_view first = cut.front().text;
    cut.front().text = run.text.substr(0, static_cast<size_t>(first.data() + first.size() - run.text.data()));
  } else {
    out.append(run.command);
    if (output.data() > run.text.data() + run.command.size()) out.push_back('\n');
  }
  for (const Piece& piece : cut) {
    if (!piece.pytest) {
      out.append(piece.text);
      continue;
    }
    // A pass the one-line command (or the slice's start) does not open, after another command's lines or another
    // pass: its report is the one it gives alone behind its command, which stands above them.
    const bool anchored = !one_line || &piece == &cut.front();
    std::string report = run_report(piece.text, engine, counted, continues && &piece == &cut.front(), anchored);
    if (report.ends_with('\n')) report.pop_back();
    out += report;
    if (&piece != &cut.back()) out.push_back('\n');
  }
  return out;
}

// The report of a slice, which may hold several commands of a session: a prompt with a command ends the output
// of the one before, so each pytest run gets a report of its own (its count line under its command) and the
// other commands come back as written.
std::string pytest_report(std::string_view clean, const core::dictionary_engine::DictionaryEngine& engine,
                          std::vector<std::string_view>* counted, bool continues) {
  const std::vector<core::terminal::Run> runs = core::terminal::command_runs(clean);
  if (runs.size() == 1) return run_reports(runs[0], engine, counted, continues);
  std::string out;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (pytest_run(runs[i])) {
      std::string report = run_reports(runs[i], engine, counted, continues && i == 0);
      if (report.ends_with('\n')) report.pop_back();
      out += report;
    } else {
      out.append(runs[i].text);
    }
  }
  return out;
}

}  // namespace

std::string compact_pytest(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  return kit::summarize_tool_output(text, [&](std::string_view clean) { return pytest_report(clean, engine, nullptr, false); });
}

namespace {

// Where the test id of a report's failure line starts: after "FAILED "/"ERROR "/"RERUN ", at the start of a
// verbose result line, or after a worker's status.
std::optional<size_t> test_id_at(std::string_view line) {
  for (std::string_view prefix : FAILURE_PREFIXES)
    if (starts_with(line, prefix)) return prefix.size();
  std::optional<TestResult> r;
  if (starts_with(line, "$P"))
    r = result_line(line);
  else if (starts_with(line, "[gw"))
    r = xdist_line(line);
  if (!r) return std::nullopt;
  return static_cast<size_t>(r->test.data() - line.data());
}

// A failure line whose test id opens with a "$P" token, with that token resolved.
std::optional<std::string> restore_test_id(std::string_view line, const core::dictionary_engine::Dictionary& dictionary) {
  const auto at = test_id_at(line);
  if (!at || !starts_with(line.substr(*at), "$P")) return std::nullopt;
  // The token and the character after it, which tells a whole token from the head of a longer one.
  size_t token_end = *at + 2;
  while (token_end < line.size() && line[token_end] >= '0' && line[token_end] <= '9') ++token_end;
  const size_t head = std::min(line.size(), token_end + 1);
  std::string out(line.substr(0, *at));
  out.append(kit::decompress_with_dict(line.substr(*at, head - *at), dictionary));
  out.append(line.substr(head));
  return out;
}

}  // namespace

std::string restore_test_ids(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  auto restorer = kit::line_restorer([&dictionary](std::string_view line) { return restore_test_id(line, dictionary); });
  return kit::restore_lines_or_copy(text, *restorer);
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> PytestPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::line_restorer([&dictionary](std::string_view line) { return restore_test_id(line, dictionary); });
}

core::plugin_dispatcher::Detection PytestPlugin::detect(const core::text_slicer::Slice& slice) const {
  if (!slice.found(DETECT_WORDS)) return {false, PYTEST_CONFIDENCE};
  // Only pytest's own lines make its output: a word ("pytest==7.4.0" in a diff, a prose line opening with
  // "collected") does not. A printed log comes back as written; in bare text its headings decide wherever they
  // stand, its other lines unless the slice reads as printed (a grep of FAILED lines comes back as written).
  if (kit::behind_print_command(slice)) return {false, PYTEST_CONFIDENCE};
  bool shaped = false;
  bool headed = false;
  u::for_each_line_crlf(slice.text, [&](std::string_view line) {
    const PytestLine kind = pytest_line_kind(line);
    headed = kind == PytestLine::Heading;
    shaped = shaped || kind == PytestLine::Other;
    return !headed;
  });
  return {headed || (shaped && !kit::reads_as_printed_text(slice.text)), PYTEST_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult PytestPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  return kit::counted_summary_result(slice, arena, IDENTITY.name,
                                     [&](std::string_view clean, std::vector<std::string_view>& counted) {
                                       return pytest_report(clean, dictionary, &counted, slice.continues_output);
                                     });
}

std::string PytestPlugin::decompress(std::string_view text,
                                     const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_test_ids(text, dictionary);
}

bool PytestPlugin::decompress_needed(std::string_view text) const {
  return text.find("$P") != std::string_view::npos;
}

}  // namespace mossglint::plugins::pytest_plugin
