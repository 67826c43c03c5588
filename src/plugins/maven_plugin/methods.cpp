/*
 * Folds Maven console output into short tagged lines and scores how much a text looks like it.
 * compact_maven walks the lines once and, at each line, tries in a fixed order a run of downloads,
 * a javac warning block, a javac error block, a surefire test block, a javadoc run and a single
 * download line, copying the line when none applies. Each block helper returns the number of lines
 * it consumed, or 0 to let the next one try. The warning and test helpers also report how far a
 * fruitless walk reached, so the caller does not retry from inside it. build_summary then rescans
 * the whole input for the closing status line.
 */
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/error_words.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "core/utils/saturating.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/maven_plugin/types.h"

namespace mossglint::plugins::maven_plugin {
namespace {

namespace u = core::utils;
using u::Regex;

// A white-space run starting exactly at the search offset.
const Regex& SPACE_RUN_RE() {
  // \G pins the match to the offset given to find, so the white space must begin exactly there;
  // match_javac uses it right after the tag, and has_javadoc_line right after "Generating".
  static const Regex re(R"(\G\s+)");
  return re;
}
// What follows the file of a javac diagnostic, read from its ":".
const Regex& JAVAC_TAIL_RE() {
  // Matched at the file's colon, so ":[12,5] cannot find symbol" yields line "12", col "5" and
  // message "cannot find symbol"; the message must run to the end of the line.
  static const Regex re(R"(\G:\[(?P<line>\d+),(?P<col>\d+)\]\s+(?P<message>.+)$)");
  return re;
}
// Surefire prints passing classes under [INFO] and failing classes and totals under [ERROR] or [WARNING].
const Regex& TEST_RESULT_RE() {
  static const Regex re(
      R"(^\[(?:INFO|WARNING|ERROR)\]\s+Tests run:\s+(?P<run>\d+),\s+Failures:\s+(?P<failures>\d+),\s+Errors:\s+(?P<errors>\d+),\s+Skipped:\s+(?P<skipped>\d+))");
  return re;
}
// The head of a javadoc generation line; the ".html..." that must follow on its line is looked for separately.
const Regex& JAVADOC_HEAD_RE() {
  // The lookahead demands white space after "Generating" without consuming it, so head->end sits
  // at the start of that run.
  static const Regex re(R"(\[\d+-\d+-\d+T[\d:\.]+Z\]\s+Generating(?=\s))");
  return re;
}
const Regex& DOWNLOAD_RE() {
  static const Regex re(R"(^(?:Download(?:ing|ed)\s+from\s+[\w\-]+:\s+)(?P<url>https?://.*)$)");
  return re;
}

using core::utils::contains;
bool is_info(std::string_view l) { return l.starts_with("[INFO]"); }
bool is_warning(std::string_view l) { return l.starts_with("[WARNING]"); }
bool is_error(std::string_view l) { return l.starts_with("[ERROR]"); }
bool is_blank(std::string_view l) { return u::trim(l).empty(); }
bool is_continuation(std::string_view l) { return l.size() >= 2 && l[0] == ' ' && l[1] == ' '; }
bool is_download_cue(std::string_view l) { return contains(l, "Downloading from") || contains(l, "Downloaded from"); }

// Positions that fail to parse become 0 here, and also in i32_or_zero, where "3000000000" is out
// of int32 range and gives "0".
uint64_t u64_or_zero(std::string_view s) { return u::parse_u64(s).value_or(0); }
std::string i32_or_zero(std::string_view s) {
  auto v = u::parse_i64(s);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return "0";
  return std::to_string(*v);
}

// The first white-space separated word that reads as an unsigned number.
std::optional<uint64_t> first_number_word(std::string_view line) {
  // The words are checked in order, so "[INFO] Compiling 42 source files" gives 42, because
  // "[INFO]" and "Compiling" do not parse as numbers.
  for (std::string_view w : u::split_white_space(line))
    if (auto v = u::parse_u64(w)) return v;
  return std::nullopt;
}

using Lines = std::vector<std::string_view>;

// Downloads with the lines between them; the count of downloads and the lines taken, or 0 taken.
size_t download_run(const Lines& lines, size_t i, size_t& downloads) {
  // Blank lines and [INFO] lines that do not mention Building or Compiling are absorbed between
  // and after the downloads. With fewer than three download lines the run takes nothing, and its
  // lines are left for the single-line rewrite in compact_maven.
  size_t j = i;
  downloads = 0;
  for (; j < lines.size(); ++j) {
    std::string_view l = lines[j];
    if (is_download_cue(l)) {
      ++downloads;
    } else if (is_blank(l)) {
    } else if (is_info(l) && !contains(l, "Building") && !contains(l, "Compiling")) {
    } else {
      break;
    }
  }
  return downloads >= 3 ? j - i : 0;
}

struct Place {
  uint64_t line = 0, col = 0;
  std::string_view file;
};

size_t warning_block(const Lines& lines, size_t i, std::string& out, size_t& barren_until) {
  std::vector<std::string_view> order;
  std::unordered_map<std::string_view, std::vector<Place>> by_message;
  size_t j = i;
  while (j < lines.size()) {
    std::string_view l = lines[j];
    if (auto d = match_javac(l, "[WARNING]")) {
      auto [it, fresh] = by_message.try_emplace(d->message);
      if (fresh) order.push_back(d->message);
      it->second.push_back({u64_or_zero(d->line), u64_or_zero(d->col), d->file});
      ++j;
      while (j < lines.size() && is_continuation(lines[j])) ++j;
      continue;
    }
    // An error after the warnings is the build's own verdict: it ends the block and stays; so do the surefire
    // banner, which opens the test block, and any other line that reports a failure.
    if (contains(l, "T E S T S") || kit::carries_error_signal(l)) break;
    // A [WARNING] line containing "warnings" ends the block and is copied as written by the
    // caller.
    if ((is_warning(l) && !contains(l, "warnings")) || is_info(l) || is_blank(l)) {
      ++j;
      continue;
    }
    break;
  }
  if (order.empty()) {
    barren_until = j;
    return 0;
  }
  for (std::string_view message : order) {
    // The lookup always finds the key, because order only holds messages that were inserted into
    // by_message.
    const std::vector<Place>& places = by_message[message];
    const Place& first = places.front();
    out += "[JAVAC] Warning: ";
    out.append(message).append(" in ").append(first.file);
    out.append(":").append(std::to_string(first.line)).append(":").append(std::to_string(first.col));
    if (places.size() > 1) out += " (" + std::to_string(places.size() - 1) + " similar warnings suppressed)";
    out += "\n";
  }
  return j - i;
}

// Errors are not grouped: each diagnostic becomes its own line. A "COMPILATION ERROR" line ends
// the block, and the output is appended only once lines have been consumed.
size_t error_block(const Lines& lines, size_t i, std::string& out) {
  size_t j = i;
  std::string written;
  while (j < lines.size()) {
    std::string_view l = lines[j];
    if (auto d = match_javac(l, "[ERROR]")) {
      written += "[JAVAC] Error: ";
      written.append(d->message).append(" in ").append(d->file);
      written.append(":").append(i32_or_zero(d->line)).append(":").append(i32_or_zero(d->col)).append("\n");
      ++j;
      while (j < lines.size() && is_continuation(lines[j])) ++j;
      continue;
    }
    if ((is_error(l) && !contains(l, "COMPILATION ERROR")) || is_info(l) || is_blank(l)) {
      ++j;
      continue;
    }
    break;
  }
  if (j == i) return 0;
  out += written;
  return j - i;
}

void add_counts(TestCounts& into, const TestCounts& c) {
  // The counts saturate at the uint64 maximum instead of wrapping.
  into.run = u::saturating_add(into.run, c.run);
  into.failures = u::saturating_add(into.failures, c.failures);
  into.errors = u::saturating_add(into.errors, c.errors);
  into.skipped = u::saturating_add(into.skipped, c.skipped);
}

// Per-class counts and the "Results:" totals that repeat them: the totals alone when there are any.
struct TestTally {
  TestCounts per_class, totals;
  bool has_totals = false, after_results = false;

  // A "Results:" line sends the counts that follow into totals, and a banner sends later counts
  // back to per_class. Example: classes reporting 3 and 2 runs, then "Results:" with 5, give a
  // result of 5, not 10.
  void line(std::string_view l, const std::optional<TestCounts>& counts) {
    if (contains(l, "T E S T S")) after_results = false;
    if (contains(l, "Results:")) after_results = true;
    if (!counts) return;
    if (after_results) {
      add_counts(totals, *counts);
      has_totals = true;
    } else {
      add_counts(per_class, *counts);
    }
  }
  const TestCounts& result() const { return has_totals ? totals : per_class; }
};

size_t test_block(const Lines& lines, size_t i, std::string& out, size_t& barren_until) {
  TestTally tally;
  std::vector<std::string_view> failed;
  tally.line(lines[i], std::nullopt);
  size_t j = i + 1;
  for (; j < lines.size(); ++j) {
    std::string_view l = lines[j];
    if (contains(l, "T E S T S")) {
      tally.line(l, std::nullopt);
      continue;
    }
    if (auto c = match_test_result(l)) {
      tally.line(l, c);
      continue;
    }
    if (is_error(l) && contains(l, "<<<")) {
      // The kept name is everything before "<<<", trimmed, with its "[ERROR]" tag included.
      failed.push_back(u::trim(l.substr(0, l.find("<<<"))));
      continue;
    }
    if (contains(l, "Results:") || is_info(l) || is_error(l) || is_blank(l)) {
      tally.line(l, std::nullopt);
      continue;
    }
    break;
  }
  const TestCounts& c = tally.result();
  // When no test ran, nothing is written and barren_until receives the line where the walk
  // stopped.
  if (c.run == 0) {
    barren_until = j;
    return 0;
  }
  out += "[JUNIT] Tests run: " + std::to_string(c.run) + ", Failures: " + std::to_string(c.failures) +
         ", Errors: " + std::to_string(c.errors) + ", Skipped: " + std::to_string(c.skipped) + "\n";
  if (!failed.empty()) {
    out += "[JUNIT] Failed tests: ";
    for (size_t k = 0; k < failed.size(); ++k) {
      if (k > 0) out += ", ";
      out.append(failed[k]);
    }
    out += "\n";
  }
  return j - i;
}

}  // namespace

std::optional<JavacDiagnostic> match_javac(std::string_view line, std::string_view tag) {
  if (!line.starts_with(tag)) return std::nullopt;
  // The search starts at the tag's end, so the white space must follow the tag directly.
  const auto space = SPACE_RUN_RE().find(line, tag.size());
  if (!space) return std::nullopt;
  // The file runs from the end of the white space to the first ":"; when that leaves it empty, the file is
  // the run's last white-space character, if the run has another before it.
  size_t file_start = space->end;
  const size_t colon = line.find(':', file_start);
  if (colon == std::string_view::npos) return std::nullopt;
  if (colon == file_start) {
    size_t last = space->end - 1;
    while (last > space->start && (static_cast<unsigned char>(line[last]) & 0xC0) == 0x80) --last;
    if (last == space->start) return std::nullopt;
    file_start = last;
  }
  const auto tail = JAVAC_TAIL_RE().captures(line, colon);
  if (!tail) return std::nullopt;
  return JavacDiagnostic{line.substr(file_start, colon - file_start), tail->str("line"), tail->str("col"),
                         tail->str("message")};
}

std::optional<TestCounts> match_test_result(std::string_view line) {
  const auto m = TEST_RESULT_RE().captures(line);
  if (!m) return std::nullopt;
  // Counts that fail to parse are read as 0.
  return TestCounts{u64_or_zero(m->str("run")), u64_or_zero(m->str("failures")), u64_or_zero(m->str("errors")),
                    u64_or_zero(m->str("skipped"))};
}

bool has_javadoc_line(std::string_view text) {
  // Cheap rejection before any regex is run.
  if (!contains(text, "Generating")) return false;
  size_t from = 0;
  while (from < text.size()) {
    const auto head = JAVADOC_HEAD_RE().find(text, from);
    if (!head) return false;
    // The white space after "Generating" may run over line feeds; the ".html..." sits on the line it ends on.
    const size_t rest = SPACE_RUN_RE().find(text, head->end)->end;
    const size_t line_end = std::min(text.find('\n', rest), text.size());
    if (text.substr(rest, line_end - rest).find(".html...") != std::string_view::npos) return true;
    // A later head on the same line leaves even less of it.
    from = std::max(line_end, head->start + 1);
  }
  return false;
}

namespace {

const core::text_slicer::DetectWords BUILDING(core::text_slicer::DetectWords::Case::Exact,
                                              {"[INFO] Building", "from pom.xml"});
const core::text_slicer::DetectWords GENERATING(core::text_slicer::DetectWords::Case::Exact, {"Generating"});
const core::text_slicer::DetectWords DOWNLOAD(core::text_slicer::DetectWords::Case::Exact, {"Download"});

}  // namespace

float maven_score(std::string_view text) { return maven_score(core::text_slicer::Slice::viewing(text)); }

float maven_score(const core::text_slicer::Slice& slice) {
  const std::string_view text = slice.text;
  float score = slice.found(BUILDING) ? 0.5f : 0.0f;
  if (slice.found(GENERATING) && has_javadoc_line(text)) score += 0.6f;
  if (slice.found(DOWNLOAD) && DOWNLOAD_RE().is_match(text)) score += 0.6f;
  return score;
}

std::string build_summary(std::string_view text) {
  uint64_t classes = 0, warnings = 0;
  TestTally tally;
  std::string_view time, status;
  u::for_each_line(text, [&](std::string_view l) {
    // A later matching line overwrites an earlier one, so the last compile and warning counts win.
    if (contains(l, "Compiling") && contains(l, "source files")) {
      if (auto n = first_number_word(l)) classes = *n;
    }
    if (l.size() > 8 && is_warning(l) && contains(l, "warnings")) {
      if (auto n = first_number_word(l)) warnings = *n;
    }
    // Only lines containing "Tests run:" are run through the regex; every line still reaches
    // tally, so its "Results:" and banner state stays current.
    tally.line(l, contains(l, "Tests run:") ? match_test_result(l) : std::nullopt);
    if (size_t at = l.find("Total time:"); at != std::string_view::npos) {
      // 11 is the length of "Total time:". Text after a second "Total time:" on the same line is
      // cut off, and the last such line wins.
      std::string_view rest = l.substr(at + 11);
      time = u::trim(rest.substr(0, rest.find("Total time:")));
    }
    if (contains(l, "BUILD SUCCESS"))
      status = "SUCCESS";
    else if (contains(l, "BUILD FAILURE"))
      status = "FAILURE";
  });
  // With no BUILD SUCCESS or BUILD FAILURE anywhere, nothing is appended to the output.
  if (status.empty()) return {};
  std::string out = "[MAVEN] BUILD ";
  out.append(status);
  if (classes != 0) out += ": " + std::to_string(classes) + " classes compiled";
  if (warnings != 0) out += ", " + std::to_string(warnings) + " warnings";
  const TestCounts& c = tally.result();
  // Saturating to int32 makes counts beyond its range print as INT32_MAX.
  const int32_t tests = u::saturate_cast<int32_t>(c.run), failed = u::saturate_cast<int32_t>(c.failures);
  if (tests > 0) out += ", " + std::to_string(tests) + " tests (" + std::to_string(failed) + " failed)";
  if (!time.empty()) out.append(" (").append(time).append(")");
  out += "\n";
  return out;
}

std::string compact_maven(std::string_view text, const MavenConfig& config,
                          const core::dictionary_engine::DictionaryEngine& engine) {
  const Lines lines = u::lines(text);
  std::string out;
  out.reserve(text.size() / 2);
  // A block walk that finds nothing finds nothing from any later start inside the lines it walked either.
  size_t warnings_barren_until = 0, tests_barren_until = 0;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view l = lines[i];
    size_t taken = 0;
    // Runs are tried before the single-line rewrite below, so a lone download line is rewritten
    // only when its run has fewer than three downloads.
    if (config.fold_downloads && is_download_cue(l)) {
      size_t downloads = 0;
      taken = download_run(lines, i, downloads);
      if (taken > 0) out += "[MAVEN] Resolving " + std::to_string(downloads) + " dependencies (details suppressed)\n";
    }
    // The size checks require more than the tag itself: "[WARNING]" has 9 bytes and "[ERROR]" has
    // 7.
    if (taken == 0 && i >= warnings_barren_until && l.size() > 8 && is_warning(l) && contains(l, ".java:["))
      taken = warning_block(lines, i, out, warnings_barren_until);
    if (taken == 0 && l.size() > 6 && is_error(l) && contains(l, ".java") && contains(l, ":["))
      taken = error_block(lines, i, out);
    if (taken == 0 && i >= tests_barren_until && contains(l, "T E S T S"))
      taken = test_block(lines, i, out, tests_barren_until);
    // A javadoc fold never starts on the last line, and it needs at least four consecutive javadoc
    // lines.
    if (taken == 0 && config.fold_javadoc && i + 1 < lines.size() && has_javadoc_line(l)) {
      size_t j = i;
      while (j < lines.size() && has_javadoc_line(lines[j])) ++j;
      if (j - i > 3) {
        taken = j - i;
        out += "[JAVADOC] Generating HTML documentation (" + std::to_string(taken) + " lines suppressed)\n";
      }
    }
    if (taken == 0 && config.fold_downloads && l.starts_with("Download")) {
      if (auto m = DOWNLOAD_RE().captures(l)) {
        out += "Downloading " + engine.add_path_layered(m->str("url")) + "\n";
        taken = 1;
      }
    }
    // The fallback copies the line with a line feed, so every line in the output ends in one.
    if (taken == 0) {
      out.append(l).push_back('\n');
      taken = 1;
    }
    i += taken;
  }
  out += build_summary(text);
  return out;
}

core::plugin_dispatcher::Detection MavenPlugin::detect(const core::text_slicer::Slice& slice) const {
  const float score = maven_score(slice);
  // Matches only above 0.3 and not behind a print command; the confidence is capped at 1.0.
  return {score > 0.3f && !kit::behind_print_command(slice), std::min(score, 1.0f)};
}

core::plugin_dispatcher::CompressResult MavenPlugin::compress(const core::text_slicer::Slice& slice,
                                                              core::dictionary_engine::DictionaryEngine& dictionary,
                                                              core::dedup_engine::DedupEngine&,
                                                              std::pmr::memory_resource& arena) const {
  // Slices under MIN_COMPRESS_BYTES (200) pass through unchanged.
  if (slice.text.size() < MIN_COMPRESS_BYTES) return kit::single_text_result(slice, arena, slice.text, IDENTITY.name);
  std::string out = u::roi::prefer_non_expanding(slice.text, compact_maven(slice.text, config(), dictionary));
  // A failed build never reads as clean: its first error line comes back when the folding hid every one.
  out = kit::keep_error_signal(slice.text, std::move(out));
  return kit::single_text_result(slice, arena, out, IDENTITY.name);
}

}  // namespace mossglint::plugins::maven_plugin
