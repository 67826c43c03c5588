/*
 * Shrinks Android Gradle build logs with three line-based passes run in a fixed order. First, runs
 * of same-package resource-removal warnings become one aggregate line. Next, a log with enough ">
 * Task " lines is rewritten as its leading context, a task-status summary, its failed tasks, and
 * lines that match build, diagnostic, CI or error cues. Last, runs of upper-case KEY=VALUE lines
 * become one environment block. detect claims a slice holding exact-case cue words, and compress
 * passes the compacted text to a kit helper together with the slice.
 */
#include <unordered_set>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/android_gradle_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "core/utils/saturating.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::android_gradle_plugin {
namespace {

namespace u = core::utils;
using u::Regex;

// Captures the package and resource name of a "removing resource ... without default value."
// warning; the type group is never read, so one run may mix resource types.
const Regex& RESOURCE_WARNING_RE() {
  static const Regex re(
      R"((?P<pre>warn: removing resource )(?P<pkg>[\w\.]+):(?P<type>\w+)/(?P<name>\w+)(?P<post> without default value\.))");
  return re;
}
const Regex& ENV_LINE_RE() {
  // Whole-line match of an upper-case name, '=' and any value, e.g. "BUILD_NUMBER=42"; a name with
  // lower-case letters or spaces breaks a run.
  static const Regex re(R"(^([A-Z0-9_]+)=(.*)$)");
  return re;
}
const Regex& ACTIONABLE_COUNT_RE() {
  // Each count followed by one of four labels; "no-source" has no label here, so that tally comes
  // only from task lines.
  static const Regex re(R"((?P<count>\d+)\s+(?P<label>executed|up-to-date|from cache|skipped))");
  return re;
}

using core::utils::contains;
template <size_t N>
bool starts_with_any(std::string_view s, const std::string_view (&prefixes)[N]) {
  for (std::string_view p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}
template <size_t N>
bool contains_any(std::string_view s, const std::string_view (&needles)[N]) {
  for (std::string_view n : needles)
    if (contains(s, n)) return true;
  return false;
}

// Leading whitespace is ignored, so indented task lines still count.
bool is_task_line(std::string_view line) { return u::trim_start(line).starts_with("> Task "); }

bool is_build_result(std::string_view t) {
  static constexpr std::string_view PREFIXES[] = {"BUILD ", "FAILURE:", "* What went wrong:", "Execution failed",
                                                   "Gradle build daemon"};
  // Prefixes match the trimmed line, but the actionable-tasks cue may appear anywhere in it.
  return starts_with_any(t, PREFIXES) || contains(t, " actionable tasks:");
}

// t is the trimmed line and lower its ASCII lower-cased copy; prefix cues are case-exact, while
// the LOWER needles match any casing.
bool is_diagnostic_detail(std::string_view t, std::string_view lower) {
  static constexpr std::string_view PREFIXES[] = {
      "warning:", "e: ", "java.", "org.", "com.", "at ", "Error in ", "Signed APK:", "Zip aligning ",
      "Zip aligned APK:", "> A failure occurred while executing ", "Deprecated Gradle features",
      "You can use '--warning-mode", "Publishing build scan", "http://", "https://"};
  static constexpr std::string_view LOWER[] = {"expected", "unresolved reference", "type mismatch", "not found"};
  return starts_with_any(t, PREFIXES) || contains(t, "AssertionError") || contains(t, "AssertionFailedError") ||
         contains_any(lower, LOWER);
}

bool is_ci_gradle_signal(std::string_view t, std::string_view lower) {
  static constexpr std::string_view PREFIXES[] = {
      "Run ./gradlew", "$ ./gradlew", "::error", "ERROR: Job failed", "Error: Process completed with exit code",
      "There were failing tests.", "GitHub Actions runner ", "Current runner version:", "Running with gitlab-runner ",
      "Preparing the ", "Using Docker image ", "Azure Pipelines hosted agent ", "Bitrise step ", "See the report at:",
      "Buildkite agent ", "CircleCI received job "};
  static constexpr std::string_view LOWER[] = {"tests failed", "failed test", "connectedandroidtest", "test report"};
  if (starts_with_any(t, PREFIXES)) return true;
  // Start and finish lines count only when they mention tests on something, e.g. "Starting 3 tests
  // on emulator".
  if ((t.starts_with("Starting ") || t.starts_with("Finished ")) && contains(lower, " tests on ")) return true;
  return contains(t, " FAILED") || contains(t, "FAILURE") || contains_any(lower, LOWER);
}

bool is_kept(std::string_view t) {
  const std::string lower = u::to_ascii_lower(t);
  // Compiler errors ("A.java:10: error: ...") carry none of Gradle's own cues but are what a reader needs.
  return is_build_result(t) || is_diagnostic_detail(t, lower) || is_ci_gradle_signal(t, lower) ||
         kit::is_error_line(t);
}

// Output lines without repeats, in first-seen order.
class UniqueLines {
 public:
  // Appends only text not recorded before, whether it was recorded by push or by push_unique.
  void push_unique(std::string_view line) {
    if (seen_.insert(std::string(line)).second) lines_.emplace_back(line);
  }
  // Appends even when the text was already seen, but records it so that later push_unique copies
  // are skipped.
  void push(std::string line) {
    seen_.insert(line);
    lines_.push_back(std::move(line));
  }
  std::string join() const { return u::join(lines_, "\n"); }

 private:
  std::vector<std::string> lines_;
  std::unordered_set<std::string> seen_;
};

struct TaskCounts {
  uint64_t executed = 0, up_to_date = 0, from_cache = 0, skipped = 0, no_source = 0;
};

// The counts of the first "N actionable tasks: ..." line whose numbers all read; false when there is none.
bool parse_actionable_summary(const std::vector<std::string_view>& lines, TaskCounts& counts) {
  // Scans from the top, skipping any summary line whose counts fail to parse. Labels missing from
  // a readable line are written as zero, and no_source is left untouched.
  for (std::string_view line : lines) {
    const std::string_view t = u::trim(line);
    if (!contains(t, " actionable tasks:")) continue;
    TaskCounts found;
    bool readable = true;
    // The line holds " actionable tasks:", so find cannot return npos here; returning false from
    // the callback stops the scan.
    ACTIONABLE_COUNT_RE().for_each(t.substr(t.find(':') + 1), [&](const u::Captures& m) {
      const auto n = u::parse_u64(m.str("count"));
      if (!n) {
        readable = false;
        return false;
      }
      const std::string_view label = m.str("label");
      if (label == "executed") found.executed = *n;
      else if (label == "up-to-date") found.up_to_date = *n;
      else if (label == "from cache") found.from_cache = *n;
      else found.skipped = *n;
      return true;
    });
    if (!readable) continue;
    counts.executed = found.executed;
    counts.up_to_date = found.up_to_date;
    counts.from_cache = found.from_cache;
    counts.skipped = found.skipped;
    return true;
  }
  return false;
}

// Every emitted line ends in '\n', so a pass's output ends with a newline even when its input did
// not; the +1 in the reserve calls leaves room for it.
void append_line(std::string& out, std::string_view line) { out.append(line).push_back('\n'); }

}  // namespace

// For each warning, gathers the following warnings with the same package into a run [i, j).
std::string optimize_resource_warnings(std::string_view text) {
  const std::vector<std::string_view> lines = u::lines_crlf(text);
  std::string out;
  out.reserve(text.size() + 1);
  size_t i = 0;
  while (i < lines.size()) {
    const auto first = RESOURCE_WARNING_RE().captures(lines[i]);
    if (!first) {
      append_line(out, lines[i++]);
      continue;
    }
    const std::string_view pkg = first->str("pkg");
    std::string_view last_name = first->str("name");
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const auto m = RESOURCE_WARNING_RE().captures(lines[j]);
      // A non-warning line or a warning for another package ends the run, and scanning resumes
      // from that line.
      if (!m || m->str("pkg") != pkg) break;
      last_name = m->str("name");
    }
    // Runs shorter than MIN_RESOURCE_RUN are copied unchanged. For example, if that minimum is at
    // most 3, warnings for com.app naming a, b and c become "[RES_WARN_AGG: ...; com.app: [a, ...,
    // c] (total 3)]".
    if (j - i >= MIN_RESOURCE_RUN) {
      out += "[RES_WARN_AGG: warn removing resource without default value; ";
      out.append(pkg).append(": [").append(first->str("name")).append(", ..., ").append(last_name);
      out.append("] (total ").append(std::to_string(j - i)).append(")]\n");
    } else {
      for (size_t k = i; k < j; ++k) append_line(out, lines[k]);
    }
    i = j;
  }
  return out;
}

std::string optimize_jenkins_env(std::string_view text) {
  const std::vector<std::string_view> lines = u::lines_crlf(text);
  // An empty line list returns the text as given.
  if (lines.empty()) return std::string(text);
  static const std::unordered_set<std::string_view> KEYS = {"JOB_NAME",     "WORKSPACE",    "GIT_BRANCH",
                                                            "BUILD_NUMBER", "ANDROID_HOME", "BUILD_TIMESTAMP"};
  std::string out;
  out.reserve(text.size() + 1);
  size_t i = 0;
  while (i < lines.size()) {
    if (!ENV_LINE_RE().is_match(lines[i])) {
      append_line(out, lines[i++]);
      continue;
    }
    size_t j = i + 1;
    while (j < lines.size() && ENV_LINE_RE().is_match(lines[j])) ++j;
    if (j - i < MIN_ENV_RUN) {
      for (size_t k = i; k < j; ++k) append_line(out, lines[k]);
    } else {
      // When env lines make up the whole text, every line is listed. Otherwise only entries named
      // in KEYS are kept, so JOB_NAME=app followed by four non-key lines gives "[ENV_BLOCK: 5 vars
      // (key_info: JOB_NAME=app)]".
      const bool whole_text = i == 0 && j == lines.size();
      std::string keys;
      for (size_t k = i; k < j; ++k) {
        const std::string_view line = lines[k];
        const std::string_view name = line.substr(0, line.find('='));
        if (!whole_text && !KEYS.contains(name)) continue;
        if (!keys.empty()) keys += ", ";
        keys.append(line);
      }
      out.append("[ENV_BLOCK: ").append(std::to_string(j - i)).append(" vars (key_info: ").append(keys).append(")]\n");
    }
    i = j;
  }
  return out;
}

// Tallies each task line by the first status word it matches, checking FAILED first; a line with
// none counts as executed. A text with fewer than MIN_TASK_LINES task lines comes back unchanged.
std::string optimize_generic_gradle(std::string_view text) {
  const std::vector<std::string_view> lines = u::lines_crlf(text);
  std::vector<std::string_view> failed;
  TaskCounts counts;
  size_t tasks = 0;
  for (std::string_view line : lines) {
    if (!is_task_line(line)) continue;
    ++tasks;
    const std::string_view t = u::trim(line);
    if (contains(t, " FAILED")) failed.push_back(t);
    else if (contains(t, " UP-TO-DATE")) ++counts.up_to_date;
    else if (contains(t, " FROM-CACHE")) ++counts.from_cache;
    else if (contains(t, " SKIPPED")) ++counts.skipped;
    else if (contains(t, " NO-SOURCE")) ++counts.no_source;
    else ++counts.executed;
  }
  if (tasks < MIN_TASK_LINES) return std::string(text);
  // A readable summary overrides the four tallies it can name. For example, "12 actionable tasks:
  // 3 executed, 9 up-to-date" sets executed=3 and up_to_date=9 and zeroes from_cache and skipped,
  // whatever the task lines said.
  parse_actionable_summary(lines, counts);

  uint64_t downloads = 0;
  // Download lines are counted with a saturating add and never appear in the output.
  for (std::string_view line : lines)
    if (u::trim_start(line).starts_with("Download ")) downloads = u::saturating_add<uint64_t>(downloads, 1);

  // Lines other than Gradle's own (the context before the first task, kept lines) go out as written.
  UniqueLines out;
  bool any_context = false;
  for (std::string_view line : lines) {
    const std::string_view t = u::trim(line);
    // Context stops at the first task line; if nothing came before it, that task line is kept in
    // its place.
    if (t.empty() || t.starts_with("Download ")) continue;
    if (t.starts_with("> Task ")) {
      if (!any_context) out.push_unique(t);
      break;
    }
    // Only trailing space is cut, so indentation survives; the kept-line pass uses the same form,
    // so context lines are not repeated.
    out.push_unique(u::trim_end(line));
    any_context = true;
  }

  std::string summary = "[GRADLE] tasks=";
  summary.append(std::to_string(tasks)).append(" executed=").append(std::to_string(counts.executed));
  // Zero tallies are left out, e.g. "[GRADLE] tasks=12 executed=3 up_to_date=9".
  auto item = [&](std::string_view key, uint64_t n) {
    if (n != 0) summary.append(" ").append(key).append("=").append(std::to_string(n));
  };
  item("up_to_date", counts.up_to_date);
  item("from_cache", counts.from_cache);
  item("skipped", counts.skipped);
  item("no_source", counts.no_source);
  item("failed", failed.size());
  // The summary and downloads lines skip the duplicate check but are still recorded as seen.
  out.push(std::move(summary));
  if (downloads != 0) out.push(std::string("[GRADLE] downloads=").append(std::to_string(downloads)));
  for (std::string_view t : failed) out.push_unique(t);

  // A second full pass keeps lines that match build-result, diagnostic, CI or error cues, skipping
  // task and download lines, which are already counted.
  for (std::string_view line : lines) {
    const std::string_view t = u::trim(line);
    if (t.starts_with("> Task ") || t.starts_with("Download ")) continue;
    if (is_kept(t)) out.push_unique(u::trim_end(line));
  }
  // The original text goes to the helper along with the rewrite, so it can choose between the two.
  return u::roi::prefer_non_expanding(text, out.join());
}

// Resource warnings are merged before the Gradle pass reads the lines, and env blocks are folded
// last, over whatever that pass kept.
std::string compact_gradle(std::string_view text) {
  return optimize_jenkins_env(optimize_generic_gradle(optimize_resource_warnings(text)));
}

namespace {

// Exact-case cue words, any one of which a slice needs in order to be claimed.
const core::text_slicer::DetectWords CUES(core::text_slicer::DetectWords::Case::Exact, {"Task :", "android", "gradle"});

}  // namespace

// If kit::behind_print_command reports the slice, detection is negative whatever cues it holds;
// the confidence is GRADLE_CONFIDENCE either way.
core::plugin_dispatcher::Detection AndroidGradlePlugin::detect(const core::text_slicer::Slice& slice) const {
  return {slice.found(CUES) && !kit::behind_print_command(slice), GRADLE_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult AndroidGradlePlugin::compress(const core::text_slicer::Slice& slice,
                                                                      core::dictionary_engine::DictionaryEngine&,
                                                                      core::dedup_engine::DedupEngine&,
                                                                      std::pmr::memory_resource& arena) const {
  // The dictionary and dedup engines are unused; the slice, the arena and the compacted text go to
  // kit::non_expanding_result under the plugin's identity name.
  return kit::non_expanding_result(slice, arena, compact_gradle(slice.text), IDENTITY.name);
}

}  // namespace mossglint::plugins::android_gradle_plugin
