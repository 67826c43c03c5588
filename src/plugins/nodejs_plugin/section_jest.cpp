// The Jest section: suite lines and the closing summary become one count line and the failed suites' names;
// every line of the failure blocks is kept, so no failing test's name or message is lost.
#include <string>
#include <vector>

#include "core/utils/text.h"
#include "plugins/nodejs_plugin/sections.h"

namespace mossglint::plugins::nodejs_plugin {
namespace {

// The summary loop reads at most this many lines after the "Test Suites:" line.
constexpr size_t SUMMARY_WINDOW = 5;

struct TestCounts {
  int32_t passed = 0, failed = 0, skipped = 0, total = 0;
};

// The first word of `piece` that reads as a signed number, held to the counter's range; 0 when none does.
int32_t first_number(std::string_view piece) {
  for (std::string_view word : core::utils::split_white_space(piece))
    if (auto n = core::utils::parse_i64(word)) return saturate_cast<int32_t>(*n);
  return 0;
}

// Each comma piece sets the counter its word names, e.g. "Tests: 1 failed, 4 passed, 5 total"
// gives failed 1, passed 4, total 5 and leaves skipped at 0.
void read_tests_line(std::string_view line, TestCounts& counts) {
  for (std::string_view piece : core::utils::split_char(line, ',')) {
    if (contains(piece, " passed"))
      counts.passed = first_number(piece);
    else if (contains(piece, " failed"))
      counts.failed = first_number(piece);
    else if (contains(piece, " skipped"))
      counts.skipped = first_number(piece);
    else if (contains(piece, " total"))
      counts.total = first_number(piece);
  }
}

}  // namespace

// The first loop counts suite lines and keeps every line after a FAIL line as failure detail;
// outside a failure block, any other non-blank line ends the run.
std::optional<SectionResult> compress_jest_output(Lines lines, size_t&) {
  int32_t passed_suites = 0, failed_suites = 0;
  std::vector<std::string_view> failed_names, details;
  bool in_failure = false;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view t = core::utils::trim(line);
    if (t.starts_with("PASS ")) {
      saturating_inc(passed_suites);
    } else if (t.starts_with("FAIL ")) {
      saturating_inc(failed_suites);
      // The suite's name is the first word after "FAIL "; a FAIL line with nothing after it is
      // counted but not named.
      auto words = core::utils::split_white_space(t.substr(5));
      if (!words.empty()) failed_names.push_back(words[0]);
      in_failure = true;
    } else if (line.starts_with("Test Suites:")) {
      // Stepping past "Test Suites:" here makes that line part of the replaced run.
      ++i;
      break;
    } else if (in_failure) {
      details.push_back(line);
    } else if (!t.empty()) {
      break;
    }
  }

  TestCounts counts;
  std::optional<std::string_view> time_word;
  // `end` only moves past recognised summary lines, so trailing blank lines inside the window stay
  // with the line loop.
  size_t end = i;
  for (size_t k = i; k < lines.size() && k < i + SUMMARY_WINDOW; ++k) {
    std::string_view line = lines[k];
    if (line.starts_with("Tests:")) {
      read_tests_line(line, counts);
    } else if (line.starts_with("Time:")) {
      auto words = core::utils::split_white_space(line);
      if (words.size() >= 2) time_word = words[1];
    } else if (line.starts_with("Snapshots:") || line.starts_with("Ran all")) {
      // consumed without a trace
    } else if (core::utils::trim(line).empty()) {
      // A blank line is skipped without extending `end`, so it is replaced only when a recognised
      // line follows it.
      continue;
    } else {
      break;
    }
    end = k + 1;
  }

  // Without a PASS or FAIL line the run is not Jest output, and the line loop tries the next
  // compactor on the same line.
  if (passed_suites == 0 && failed_suites == 0) return std::nullopt;
  std::string out = "[JEST] Tests: " + std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) +
                    " failed, " + std::to_string(counts.skipped) + " skipped (" + std::to_string(counts.total) +
                    " total";
  if (time_word) {
    out += ", ";
    out.append(*time_word);
  }
  out += ")\n";
  if (!failed_names.empty()) {
    out += "[JEST] Failed suites: ";
    for (size_t k = 0; k < failed_names.size(); ++k) {
      if (k > 0) out += ", ";
      out.append(failed_names[k]);
    }
    out += " (see details below)\n";
  }
  // Failure lines are copied in input order.
  for (std::string_view line : details) {
    out.append(line);
    out += '\n';
  }
  return SectionResult{std::move(out), end};
}

}  // namespace mossglint::plugins::nodejs_plugin
