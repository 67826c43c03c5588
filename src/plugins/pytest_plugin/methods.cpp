#include <limits>
#include <vector>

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

const u::KeywordSet& DETECT_WORDS() {
  static const u::KeywordSet set({"pytest", "test session starts", "collected ", "short test summary info", "::test_"});
  return set;
}

void add(uint64_t& counter, uint64_t n) {
  counter = n > std::numeric_limits<uint64_t>::max() - counter ? std::numeric_limits<uint64_t>::max() : counter + n;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An id needs "::" with something on both sides.
bool is_test_id(std::string_view id) {
  const size_t at = id.find("::", 1);
  return at != std::string_view::npos && at + 2 < id.size();
}

// Failure lines in the order found. Lines naming a test come first for the 12 places and detail lines
// (assertions, source lines) take the places left, so a long traceback never pushes the failing tests' names
// out of the report. Lines past the places are counted (their input lines, `source`), not written.
class FailureLines {
 public:
  explicit FailureLines(std::vector<std::string_view>* counted) : counted_(counted) {}
  void add(std::string line, bool detail, std::string_view source) {
    ++offered_;
    size_t& kept = detail ? details_ : names_;
    if (kept == MAX_FAILURE_LINES) {
      count(source);
      return;
    }
    ++kept;
    lines_.push_back({std::move(line), detail, source});
  }
  // Lines offered so far, kept or counted.
  size_t offered() const { return offered_; }
  void append_to(std::vector<std::string>& report) {
    size_t detail_places = MAX_FAILURE_LINES - names_;
    for (Entry& e : lines_) {
      if (e.detail) {
        if (detail_places == 0) {
          count(e.source);
          continue;
        }
        --detail_places;
      }
      report.push_back(std::move(e.text));
    }
  }

 private:
  struct Entry {
    std::string text;
    bool detail;
    std::string_view source;
  };
  void count(std::string_view source) {
    if (counted_) counted_->push_back(source);
  }
  std::vector<Entry> lines_;
  size_t names_ = 0;
  size_t details_ = 0;
  size_t offered_ = 0;
  std::vector<std::string_view>* counted_;
};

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
    if (!is_anchor) failures.add(result_report_line(line, r, engine), false, line);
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
      R"(^\[gw\d+\]\s+\[\s*\d+%\]\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|RERUN)\s+(?P<test>\S+))",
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

std::optional<TestResult> result_line(std::string_view line) {
  if (line.find("::") == std::string_view::npos) return std::nullopt;
  auto m = RESULT_LINE_RE().captures(line);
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

// The report of one run of pytest (escape-free text): its anchor, collection, summary and info lines and
// failures. `counted` (when given) receives the failure lines past the report's places and the banners.
std::string run_report(std::string_view clean, const core::dictionary_engine::DictionaryEngine& engine,
                       std::vector<std::string_view>* counted) {
  const std::vector<std::string_view> lines = u::lines_crlf(clean);

  // The anchor is the first non-blank line; the report never writes that line a second time.
  size_t anchor = 0;
  while (anchor < lines.size() && u::trim(lines[anchor]).empty()) ++anchor;

  std::vector<std::string> report;
  kit::push_anchor(report, clean);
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
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = u::trim(lines[i]);
    if (t.empty()) continue;
    const bool is_anchor = i == anchor;
    const auto add_failure = [&](bool detail) {
      if (!is_anchor) failures.add(kit::compact_spaces(t), detail, t);
    };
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
      add_failure(false);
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
      add_failure(false);
    } else if (starts_with(t, "E   ") || starts_with(t, ">") ||
               u::contains_any(t, {"AssertionError", "ModuleNotFoundError", "FixtureLookupError"})) {
      add_failure(true);
    } else if (is_banner(t)) {
      close_section();
      banner = t;
      offered_before_banner = failures.offered();
    }
  }
  close_section();

  // The count line: the run's own summary line as written (pytest prints it last) when the slice holds it,
  // else the tally of the result lines.
  std::optional<size_t> summary;
  for (size_t i = lines.size(); i-- > results_end;)
    if (lines[i].find(" in ") != std::string_view::npos && SUMMARY_COUNT_RE().is_match(lines[i])) {
      summary = i;
      break;
    }
  if (summary) {
    if (*summary != anchor) report.push_back(std::string(unfenced(lines[*summary])));
  } else if (c.passed || c.failed || c.skipped || c.errors || c.xfail || c.xpass || c.reruns) {
    std::string counts = "PYTEST: passed=" + std::to_string(c.passed) + " failed=" + std::to_string(c.failed) +
                         " skipped=" + std::to_string(c.skipped) + " errors=" + std::to_string(c.errors) +
                         " xfail=" + std::to_string(c.xfail) + " xpass=" + std::to_string(c.xpass);
    if (c.reruns) counts += " reruns=" + std::to_string(c.reruns);
    report.push_back(std::move(counts));
  }
  for (std::string& line : info) report.push_back(std::move(line));
  failures.append_to(report);

  return kit::fallback_if_anchor_only(std::move(report), clean);
}

// Whether a run of a session is pytest's: its command names pytest, or it holds pytest's own banners or
// result ids (the part of a run whose command came before the slice).
bool pytest_run(const core::terminal::Run& run) {
  static const u::KeywordSet own({"test session starts", "short test summary info", "::test_"});
  const std::string lower = u::to_ascii_lower(run.text);
  if (own.contains_any(lower)) return true;
  return u::contains_any(u::to_ascii_lower(run.command), {"pytest", "py.test"});
}

// The output of a run cut after each of pytest's count lines but the last: a loop runs pytest once a pass, and
// each pass has its own count line.
std::vector<std::string_view> passes(std::string_view output) {
  std::vector<size_t> ends;  // past each count line's end
  for (size_t start = 0; start < output.size();) {
    const size_t nl = output.find('\n', start);
    const size_t end = nl == std::string_view::npos ? output.size() : nl;
    const std::string_view line = output.substr(start, end - start);
    if (line.find(" in ") != std::string_view::npos && SUMMARY_COUNT_RE().is_match(line)) ends.push_back(end);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t k = 0; k + 1 < ends.size(); ++k) {
    out.push_back(output.substr(from, ends[k] - from));
    from = std::min(ends[k] + 1, output.size());
  }
  out.push_back(output.substr(from));
  return out;
}

// The report of one run: its command (prompt line and continuation lines) as written, then each pass's report.
// A run whose command is one line and whose output is one pass is reported whole, its command line the anchor.
std::string run_reports(const core::terminal::Run& run, const core::dictionary_engine::DictionaryEngine& engine,
                        std::vector<std::string_view>* counted) {
  std::string_view output = run.text.substr(run.command.size());
  if (output.starts_with('\n')) output.remove_prefix(1);
  const std::vector<std::string_view> cut = passes(output);
  if (cut.size() == 1 && run.command.find('\n') == std::string_view::npos) return run_report(run.text, engine, counted);
  std::string out(run.command);
  for (std::string_view pass : cut) {
    std::string report = run_report(pass, engine, counted);
    if (report.ends_with('\n')) report.pop_back();
    if (!out.empty()) out.push_back('\n');
    out += report;
  }
  return out;
}

// The report of a slice, which may hold several commands of a session: a prompt with a command ends the output
// of the one before, so each pytest run gets a report of its own (its count line under its command) and the
// other commands come back as written.
std::string pytest_report(std::string_view clean, const core::dictionary_engine::DictionaryEngine& engine,
                          std::vector<std::string_view>* counted) {
  const std::vector<core::terminal::Run> runs = core::terminal::command_runs(clean);
  if (runs.size() == 1) return run_reports(runs[0], engine, counted);
  std::string out;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (pytest_run(runs[i])) {
      std::string report = run_reports(runs[i], engine, counted);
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
  return kit::summarize_tool_output(text, [&](std::string_view clean) { return pytest_report(clean, engine, nullptr); });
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
  if (!DETECT_WORDS().contains_any(slice.lower(), slice.pairs())) return {false, PYTEST_CONFIDENCE};
  // pytest's banners ("=== test session starts ===", "___ test_x ___") and "collected N items" open their lines;
  // a search hit or a printed file only quotes them after a path or an indentation.
  const bool headed = kit::opens_a_line(slice.text, {"===", "___", "collected "});
  return {headed || !kit::reads_as_printed_text(slice), PYTEST_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult PytestPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  return kit::counted_summary_result(slice, arena, IDENTITY.name,
                                     [&](std::string_view clean, std::vector<std::string_view>& counted) {
                                       return pytest_report(clean, dictionary, &counted);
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
