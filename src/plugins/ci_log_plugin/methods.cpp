#include <array>
#include <deque>
#include <unordered_map>

#include "core/terminal/session.h"
#include "core/utils/ansi.h"
#include "core/utils/roi.h"
#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/ci_log_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/signal_lines.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::ci_log_plugin {
namespace {

namespace u = core::utils;

constexpr std::string_view PIPELINE_TAG = "[Pipeline] ";
constexpr std::string_view EXITED_WITH_CODE = "exited with code";
// A raw GitHub Actions line: "2024-01-15T10:30:45.1234567Z " ('d' stands for a digit).
constexpr std::string_view ACTIONS_STAMP = "dddd-dd-ddTdd:dd:dd.dddddddZ ";

// The runner's own phrases; a product's name alone ("run on CircleCI" in a README) is a mention, not its log.
const core::text_slicer::DetectWords DETECT_MARKERS(core::text_slicer::DetectWords::Case::Folded, {
    "running with gitlab-runner", "section_start:", "section_end:",
    "[pipeline]", "##[section]", "##[error]",
    "circleci received exit code", "buildkite-agent", "##teamcity[",
    "travis_fold:", "travis_time:", "travis job",
    "[ci]", "[acme-ci]", "### step:", ">>> [",
    "process completed with exit code", "finished: failure", "finished: unstable", "error: job failed",
});

// GitHub Actions workflow commands open their line (after the runner's timestamp): "RDoc::RI::Error" or
// "LogLevel::ERROR" in printed code is no CI log.
constexpr std::array<std::string_view, 3> WORKFLOW_COMMANDS = {"::group::", "::endgroup::", "::error"};
const core::text_slicer::DetectWords WORKFLOW_CUE(core::text_slicer::DetectWords::Case::Folded, WORKFLOW_COMMANDS);
const core::text_slicer::DetectWords EXIT_CUE(core::text_slicer::DetectWords::Case::Folded, {EXITED_WITH_CODE});

bool has_workflow_command(std::string_view lowered) {
  if (lowered.find("::") == std::string_view::npos) return false;
  for (std::string_view command : WORKFLOW_COMMANDS)
    for (size_t pos = lowered.find(command); pos != std::string_view::npos; pos = lowered.find(command, pos + 1))
      if (pos == 0 || lowered[pos - 1] == '\n' || lowered[pos - 1] == ' ' || lowered[pos - 1] == '\t') return true;
  return false;
}

const u::KeywordSet& CACHE_PHRASES() {
  static const u::KeywordSet set({"restore cache", "restoring cache", "saving cache", "save cache", "cache hit",
                                  "cache miss", "setting up build cache", "store cache"});
  return set;
}

const u::KeywordSet& ARTIFACT_PHRASES() {
  static const u::KeywordSet set({"uploading artifact", "uploading artifacts", "download artifact",
                                  "downloading artifact", "store_artifacts", "artifacts uploaded",
                                  "publish artifacts", "publishing artifacts"});
  return set;
}

const u::KeywordSet& RETRY_PHRASES() {
  static const u::KeywordSet set({"retrying", "re-running", "job retry", "retry attempt"});
  return set;
}

const u::KeywordSet& WARNING_PHRASES() {
  static const u::KeywordSet set({"::warning", "##[warning]", "warning:", "warn ", "status='warning'"});
  return set;
}

// "exited with code" is judged by its code (has_failing_exit). "the command" alone is ordinary prose ("run the
// command below"); the failure it stood for is a command that "returned a non-zero code". "fatal:" and "panic:"
// are how git and Go runtimes report a failure.
const u::KeywordSet& ERROR_PHRASES() {
  static const u::KeywordSet set({"::error", "##[error]", "error:", "failed", "failure", "exception", "fatal:",
                                  "panic:", "exit code 1", "finished: failure", "buildproblem", "status='error'",
                                  "status='failure'", "errored", "returned a non-zero code"});
  return set;
}

// "unsuccessful" too: a build that says so must not end up reported as a success.
const u::KeywordSet& JOB_FAILURE_PHRASES() {
  static const u::KeywordSet set({"process completed with exit code 1", "error: job failed", "finished: failure",
                                  "failed", "exited with code 1", "exit status 1", "travis job failed",
                                  "buildstatus status='failure'", "status='failure'", "unsuccessful"});
  return set;
}

// "success" itself is judged apart, so that "unsuccessful" is no success.
const u::KeywordSet& SUCCESS_PHRASES() {
  static const u::KeywordSet set({"process completed with exit code 0", "finished: success", "job succeeded",
                                  "travis job succeeded", "buildstatus status='success'", "status='success'"});
  return set;
}

struct ProviderRow {
  std::string_view provider;
  std::vector<std::string_view> phrases;
};

// Raw Actions logs write "##[group]" and "##[error]" as Azure Pipelines does; their step lines ("##[group]Run ...")
// and runner banner are their own, while Azure opens every task with "##[section]".
constexpr std::string_view RAW_ACTIONS_PHRASES[] = {"##[group]run ", "current runner version"};

const std::vector<ProviderRow>& PROVIDERS() {
  static const std::vector<ProviderRow> rows = {
      {"github_actions", {"github actions", "::group::", "::error", "gh run view"}},
      {"gitlab_ci", {"running with gitlab-runner", "section_start:"}},
      {"jenkins", {"[pipeline]", "finished: failure", "jenkins"}},
      {"azure_pipelines", {"##[section]", "##[error]", "azure pipelines"}},
      {"circleci", {"circleci", "circleci received exit code"}},
      {"buildkite", {"buildkite-agent", "buildkite", "^^^ +++"}},
      {"act", {"act -j", "[build/"}},
      {"teamcity", {"##teamcity["}},
      {"travis_ci", {"travis_fold:", "travis_time:", "travis job"}},
      {"custom_ci", {"[acme-ci]", "### step:", ">>> [", "[ci]"}},
  };
  return rows;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using core::utils::saturating_inc;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Every occurrence of `what` removed, left to right.
std::string remove_all(std::string_view text, std::string_view what) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(what, pos)) != std::string_view::npos; pos = hit + what.size())
    out.append(text.substr(pos, hit - pos));
  out.append(text.substr(pos));
  return out;
}

bool is_actions_stamp(std::string_view line, size_t length) {
  if (line.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const char want = ACTIONS_STAMP[i];
    if (want == 'd' ? !is_digit(line[i]) : line[i] != want) return false;
  }
  return true;
}

// A stamp without anything after it: how a raw log writes an empty output line.
bool is_bare_stamp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() == ACTIONS_STAMP.size() - 1 && is_actions_stamp(line, line.size());
}

// The line without a leading Actions stamp: unwrap leaves the stamp on error lines, which are kept as written.
std::string_view without_actions_stamp(std::string_view line) {
  return is_actions_stamp(line, ACTIONS_STAMP.size()) ? line.substr(ACTIONS_STAMP.size()) : line;
}

// Timestamps are dropped only from a raw GitHub Actions log as a whole: every non-blank line stamped and at
// least one of them a runner line. Other logs that happen to use the same stamp keep it.
bool is_actions_log(std::string_view text) {
  bool runner_line = false;
  bool all_stamped = true;
  u::for_each_line_keep_cr(text, [&](std::string_view line) {
    if (is_actions_stamp(line, ACTIONS_STAMP.size())) {
      const std::string_view rest = line.substr(ACTIONS_STAMP.size());
      if (starts_with(rest, "##[") || starts_with(rest, "::") || starts_with(rest, "Run ")) runner_line = true;
      return true;
    }
    if (is_bare_stamp(line) || u::trim(line).empty()) return true;
    all_stamped = false;
    return false;
  });
  return all_stamped && runner_line;
}

// The Jenkins tag stays on block lines: detect and the step names read "[Pipeline] { (Stage)" and "[Pipeline] }".
bool keeps_pipeline_tag(std::string_view rest) {
  return rest.size() > PIPELINE_TAG.size() &&
         (rest[PIPELINE_TAG.size()] == '{' || rest[PIPELINE_TAG.size()] == '}');
}

bool has_success(std::string_view z) {
  if (SUCCESS_PHRASES().contains_any(z)) return true;
  for (size_t pos = z.find("success"); pos != std::string_view::npos; pos = z.find("success", pos + 1))
    if (pos < 2 || z.substr(pos - 2, 2) != "un") return true;
  return false;
}

// A result the log states in a form of its own, and how far it reaches: the header of a downloaded TeamCity build
// log, written once the build ended, over a runner's line ending the job (or the GitHub step that fails it), over a
// build tool's line, which reports its own build only and so stands where it is written, as words do.
enum class Reach : uint8_t { Tool, Job, Build };

struct Verdict {
  Reach reach;
  std::string_view status;
};

std::optional<std::string_view> status_word(std::string_view word,
                                            std::initializer_list<std::pair<std::string_view, std::string_view>> map) {
  for (const auto& [written, status] : map)
    if (word == written) return status;
  return std::nullopt;
}

// The verdict a trimmed line writes: GitLab's "Job succeeded" / "ERROR: Job failed: ...", Jenkins'
// "Finished: SUCCESS", TeamCity's "##teamcity[buildStatus status='FAILURE' ...]" and its build log's header
// "Finished <time> with status NORMAL 'Tests passed: 5'", GitHub's "##[error]Process completed with exit code 1.",
// Maven's "[INFO] BUILD SUCCESS" under any runner.
std::optional<Verdict> verdict_of(std::string_view line) {
  if (line == "Job succeeded") return Verdict{Reach::Job, "success"};
  if (starts_with(line, "ERROR: Job failed:") || starts_with(line, "ERROR: Job failed ("))
    return Verdict{Reach::Job, "failed"};
  if (starts_with(line, "Finished: ")) {
    const auto status = status_word(line.substr(10), {{"SUCCESS", "success"}, {"FAILURE", "failed"},
                                                       {"UNSTABLE", "unstable"}, {"ABORTED", "canceled"}});
    return status ? std::optional(Verdict{Reach::Job, *status}) : std::nullopt;
  }
  constexpr std::string_view WITH_STATUS = " with status ";
  if (const size_t at = starts_with(line, "Finished ") ? line.find(WITH_STATUS) : std::string_view::npos;
      at != std::string_view::npos) {
    std::string_view word = line.substr(at + WITH_STATUS.size());
    word = word.substr(0, word.find(' '));
    const auto status = status_word(word, {{"NORMAL", "success"}, {"FAILURE", "failed"}});
    return status ? std::optional(Verdict{Reach::Build, *status}) : std::nullopt;
  }
  if (const size_t at = line.find("##teamcity[buildStatus "); at != std::string_view::npos) {
    const auto value = extract_service_value(line.substr(at), "status");
    const auto status = value ? status_word(*value, {{"SUCCESS", "success"}, {"FAILURE", "failed"}}) : std::nullopt;
    return status ? std::optional(Verdict{Reach::Job, *status}) : std::nullopt;
  }
  constexpr std::string_view COMPLETED = "Process completed with exit code ";
  if (const size_t at = line.find(COMPLETED); at != std::string_view::npos) {
    const std::string_view code = line.substr(at + COMPLETED.size());
    size_t digits = 0;
    bool nonzero = false;
    for (; digits < code.size() && is_digit(code[digits]); ++digits) nonzero = nonzero || code[digits] != '0';
    if (digits == 0) return std::nullopt;
    return Verdict{Reach::Job, nonzero ? "failed" : "success"};
  }
  if (line.ends_with("[INFO] BUILD SUCCESS")) return Verdict{Reach::Tool, "success"};
  if (line.ends_with("[INFO] BUILD FAILURE")) return Verdict{Reach::Tool, "failed"};
  return std::nullopt;
}

// TeamCity writes the command line a step launches as "Starting: <command>" (after its time and step tags in a
// build log): its words are the command's arguments ("-Dteamcity.tests.recentlyFailedTests.file=..."), no result.
bool is_launch_line(std::string_view line) {
  return starts_with(line, "Starting: ") || line.find("] Starting: ") != std::string_view::npos;
}

// tox runs each command of an environment as "<env> run-test: commands[N] | <command>".
bool is_tox_command(std::string_view line) {
  const size_t at = line.find(" run-test: commands[");
  if (at == std::string_view::npos || at == 0) return false;
  const size_t close = line.find(']', at);
  return close != std::string_view::npos && line.substr(close + 1).starts_with(" | ");
}

// The command a tox environment runs and the last lines it printed: when the command fails ("InvocationError
// for command ... (exited with code 1)"), they say why, so they stay with the error line. While no command is
// open, or once it ends without failing, only its lines with an error signal stay, in order.
class ToxCommand {
 public:
  static constexpr size_t KEPT_OUTPUT = 8;

  explicit ToxCommand(kit::DistinctLines& out) : out_(out) {}
  void open(std::string_view command, bool signal) {
    close(false);
    command_ = command;
    command_signal_ = signal;
  }
  bool is_open() const { return command_.has_value(); }
  // A line of the open command's output.
  void output(std::string_view line, bool signal) {
    output_.emplace_back(line, signal);
    if (output_.size() > KEPT_OUTPUT) {
      if (output_.front().second) out_.add(output_.front().first);
      output_.pop_front();
    }
  }
  // `failed`: the command's failure was just read; its command line and output all stay.
  void close(bool failed) {
    if (command_ && (failed || command_signal_)) out_.add(*command_);
    for (const auto& [line, signal] : output_)
      if (failed || signal) out_.add(line);
    command_.reset();
    output_.clear();
  }

 private:
  kit::DistinctLines& out_;
  std::optional<std::string_view> command_;
  bool command_signal_ = false;
  std::deque<std::pair<std::string_view, bool>> output_;
};

}  // namespace

bool has_failing_exit(std::string_view lowered) {
  for (size_t pos = lowered.find(EXITED_WITH_CODE); pos != std::string_view::npos;
       pos = lowered.find(EXITED_WITH_CODE, pos + 1)) {
    size_t i = pos + EXITED_WITH_CODE.size();
    while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == '\t' || lowered[i] == ':' || lowered[i] == '='))
      ++i;
    const size_t digits = i;
    bool nonzero = false;
    for (; i < lowered.size() && is_digit(lowered[i]); ++i) nonzero = nonzero || lowered[i] != '0';
    if (i == digits || nonzero) return true;
  }
  return false;
}

bool has_nonzero_exit_code(std::string_view lowered) {
  for (std::string_view phrase : {std::string_view("exit code"), std::string_view("exit status")})
    for (size_t pos = lowered.find(phrase); pos != std::string_view::npos; pos = lowered.find(phrase, pos + 1)) {
      size_t i = pos + phrase.size();
      while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == '\t' || lowered[i] == ':' || lowered[i] == '='))
        ++i;
      bool nonzero = false;
      for (; i < lowered.size() && is_digit(lowered[i]); ++i) nonzero = nonzero || lowered[i] != '0';
      if (nonzero) return true;
    }
  return false;
}

bool has_ci_marker(std::string_view lowered) {
  return DETECT_MARKERS.in(lowered) || has_workflow_command(lowered) || has_failing_exit(lowered);
}

std::string without_zero_counts(std::string_view lowered) {
  std::string out(lowered);
  if (lowered.find('0') == std::string_view::npos) return out;
  // "10 failed" holds "0 failed" and "errors: 01" holds "errors: 0": a zero stands alone or it is no zero.
  static constexpr std::string_view LEADING_ZERO[] = {"0 failed", "0 failures", "0 errors"};
  static constexpr std::string_view TRAILING_ZERO[] = {"failures: 0", "failure: 0", "errors: 0", "failed: 0"};
  for (std::string_view phrase : LEADING_ZERO)
    for (size_t pos = lowered.find(phrase); pos != std::string_view::npos; pos = lowered.find(phrase, pos + 1))
      if (pos == 0 || !is_digit(lowered[pos - 1])) out.replace(pos, phrase.size(), phrase.size(), '\x01');
  for (std::string_view phrase : TRAILING_ZERO)
    for (size_t pos = lowered.find(phrase); pos != std::string_view::npos; pos = lowered.find(phrase, pos + 1)) {
      const size_t end = pos + phrase.size();
      if (end == lowered.size() || !is_digit(lowered[end])) out.replace(pos, phrase.size(), phrase.size(), '\x01');
    }
  return out;
}

std::string_view detect_provider(std::string_view lowered) {
  if (lowered.find("##[section]") == std::string_view::npos && u::contains_any(lowered, RAW_ACTIONS_PHRASES))
    return "github_actions";
  for (const ProviderRow& row : PROVIDERS())
    if (u::contains_any(lowered, row.phrases)) return row.provider;
  return "ci";
}

std::optional<std::string_view> extract_service_value(std::string_view line, std::string_view key) {
  std::string needle(key);
  needle += "='";
  const size_t at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + needle.size();
  const size_t close = line.find('\'', start);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(start, close - start);
}

std::string truncate(std::string_view text) {
  if (u::char_count(text) <= MAX_STEP_NAME_CHARS) return std::string(text);
  size_t chars = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == MAX_STEP_NAME_CHARS - 3) break;
    ++chars;
  }
  return std::string(text.substr(0, i)) + "...";
}

std::string clean_step_name(std::string_view name) {
  const std::string compact = kit::compact_spaces(name);
  std::string_view s = compact;
  constexpr std::string_view TRIMMED = "\"'():[]";
  while (!s.empty() && TRIMMED.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && TRIMMED.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  if (s.empty()) return "step";
  return truncate(s);
}

std::optional<std::string> parse_step_name(std::string_view line) {
  if (starts_with(line, "::group::")) return clean_step_name(line.substr(9));
  if (starts_with(line, "##[group]")) return clean_step_name(line.substr(9));
  if (starts_with(line, "##[section]Starting:")) return clean_step_name(line.substr(20));
  if (starts_with(line, "##[section]") && !starts_with(line, "##[section]Finishing:"))
    return clean_step_name(line.substr(11));
  if (starts_with(line, "--- ")) return clean_step_name(line.substr(4));
  if (starts_with(line, "+++ ")) return clean_step_name(line.substr(4));
  if (starts_with(line, "[Pipeline] { (")) {
    std::string_view rest = line.substr(14);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    return clean_step_name(rest);
  }
  if (starts_with(line, "section_start:")) {
    const size_t bracket = line.find(']');
    const std::string_view after = u::trim(bracket == std::string_view::npos ? line : line.substr(bracket + 1));
    if (!after.empty()) return clean_step_name(after);
    const std::vector<std::string_view> fields = u::split_char(line, ':');
    if (fields.size() >= 3) return clean_step_name(fields[2].substr(0, fields[2].find('[')));
  }
  if (starts_with(line, "##teamcity[blockOpened"))
    if (auto name = extract_service_value(line, "name")) return clean_step_name(*name);
  if (starts_with(line, "##teamcity[compilationStarted")) {
    if (auto compiler = extract_service_value(line, "compiler"))
      return clean_step_name("compile " + std::string(*compiler));
    return std::string("compile");
  }
  if (starts_with(line, "travis_fold:start:")) return clean_step_name(line.substr(18));
  for (std::string_view marker : {std::string_view("### Step:"), std::string_view("[ci] step:"),
                                  std::string_view("[ACME-CI] STEP ")}) {
    const size_t at = line.find(marker);
    if (at != std::string_view::npos) return clean_step_name(line.substr(at + marker.size()));
  }
  if (starts_with(line, ">>> [")) {
    const size_t close = line.find(']', 5);
    if (close != std::string_view::npos) return clean_step_name(line.substr(5, close - 5));
  }
  if (line.size() >= 4 && line.size() <= 119 && starts_with(line, "Run ")) {
    std::string_view rest = line;
    while (starts_with(rest, "Run ")) rest.remove_prefix(4);
    return clean_step_name(rest);
  }
  return std::nullopt;
}

bool is_step_closing(std::string_view line) {
  if (line == "::endgroup::" || line == "[Pipeline] }") return true;
  for (std::string_view prefix : {"section_end:", "##teamcity[blockClosed", "##teamcity[compilationFinished",
                                  "travis_fold:end:", "##[endgroup]", "##[section]Finishing:"})
    if (starts_with(line, prefix)) return true;
  return false;
}

namespace {

// The line a runner writes first: GitLab's banner, Jenkins' cause, Azure's task start, a raw Actions stamp (on a
// line without an error signal: an unwrapped log keeps its stamp on those only).
bool opens_runner_log(std::string_view line) {
  if (is_actions_stamp(line, ACTIONS_STAMP.size())) return !kit::carries_error_signal(line);
  const std::string_view t = u::trim(line);
  return starts_with(t, "Running with gitlab-runner ") || starts_with(t, "Started by ") ||
         starts_with(t, "##[section]Starting: ");
}

// The line a runner writes last for a job or a task: GitLab's and Jenkins' verdict, TeamCity's "[10:12:40] : Build
// finished", Azure's "##[section]Finishing: <task>" (the next task opens with its "Starting:" line).
bool closes_runner_log(std::string_view line) {
  const std::string_view t = u::trim(line);
  if (starts_with(t, "##[section]Finishing: ")) return true;
  if (t == "Job succeeded" || starts_with(t, "ERROR: Job failed")) return true;
  if (starts_with(t, "Finished: ")) return verdict_of(t).has_value();
  return starts_with(t, "[") && t.ends_with("] : Build finished");
}

// tox's closing summary: its banner ("____ summary ____"), then a line per environment ("  py311: commands
// succeeded", "ERROR:   lint: commands failed", tox 4's "  py311: OK (3.2 seconds)") and its verdict
// ("  congratulations :)", "  evaluation failed :(").
bool is_tox_summary_banner(std::string_view t) {
  return t.starts_with("___") && t.ends_with("___") && u::contains(t, " summary ");
}

bool is_tox_summary_line(std::string_view line) {
  std::string_view rest;
  if (starts_with(line, "ERROR:   ")) rest = line.substr(9);
  else if (starts_with(line, "  ") && line.size() > 2 && line[2] != ' ') rest = line.substr(2);
  else return false;
  rest = u::trim(rest);
  if (starts_with(rest, "congratulations :)") || starts_with(rest, "evaluation failed :(")) return true;
  const size_t colon = rest.find(": ");
  return colon != std::string_view::npos && colon > 0 && rest.substr(0, colon).find(' ') == std::string_view::npos;
}

// Where a runner's log stands in its slice, by the runner's own lines: from its first line (opens_runner_log) to its
// last (closes_runner_log, the end of tox's summary; a raw Actions log's last stamped line). Two commands of one
// command line print one after the other: what stands before or after those lines is the other command's output
// and comes back as written. Empty `before` and `after` where the slice is the log's, or no line says where it
// starts or ends; lines before the first the log's only when they are the slice's first non-blank line alone (its
// command line, as the summary's anchor keeps it).
struct LogPart {
  std::string_view before, log, after;
};

LogPart log_part(std::string_view text) {
  size_t start = std::string_view::npos;  // the log's first line
  size_t closed = std::string_view::npos;  // past the line end of the last line that ends a log
  size_t stamped = std::string_view::npos;  // past the line end of the last stamped line
  size_t lines_before = 0;  // non-blank lines before the first
  size_t reopened = std::string_view::npos;  // the last opening line without a stamp
  bool tox_summary = false;  // the lines read since tox's summary banner are its summary's
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(at, next - at);
    const bool opens = opens_runner_log(line);
    if (start == std::string_view::npos && opens) start = at;
    if (opens && !is_actions_stamp(line, ACTIONS_STAMP.size())) reopened = at;
    if (start == std::string_view::npos && !u::trim(line).empty()) ++lines_before;
    if (is_actions_stamp(line, ACTIONS_STAMP.size()) || is_bare_stamp(u::trim_end(line))) stamped = next;
    if (closes_runner_log(line)) closed = next;
    if (is_tox_summary_banner(u::trim(line))) {
      tox_summary = true;
      closed = next;
    } else if (tox_summary && is_tox_summary_line(u::trim_end(line))) {
      closed = next;
    } else {
      tox_summary = false;
    }
    at = next;
  }
  // A raw Actions log ends at its last stamped line; another at its last closing line, unless a log (a task) opens
  // after it.
  size_t end = start != std::string_view::npos && is_actions_stamp(text.substr(start), ACTIONS_STAMP.size())
                   ? stamped
                   : closed;
  if (end != std::string_view::npos && reopened != std::string_view::npos && reopened >= end &&
      end == closed)
    end = std::string_view::npos;
  if (start == std::string_view::npos || lines_before < 2) start = 0;
  if (end == std::string_view::npos || u::trim(text.substr(end)).empty()) end = text.size();
  return LogPart{text.substr(0, start), text.substr(start, end - start), text.substr(end)};
}

std::string compact_ci_log_part(std::string_view text);

}  // namespace

std::string compact_ci_log(std::string_view text) {
  const LogPart part = log_part(text);
  if (part.before.empty() && part.after.empty()) return compact_ci_log_part(text);
  std::string out;
  if (part.before.empty()) {
    out = compact_ci_log_part(part.log);
  } else {
    // The slice's first line (its command line, as a rule) stays the summary's anchor, read with the log as it is
    // when the log stands under it alone; the other command's lines come back under it as written.
    const std::string_view first = u::first_non_empty_line(part.before);
    const size_t anchor_end = std::min(part.before.size(), static_cast<size_t>(first.data() + first.size() -
                                                                               part.before.data()) + 1);
    std::string anchored(part.before.substr(0, anchor_end));
    if (!anchored.ends_with('\n')) anchored.push_back('\n');
    anchored.append(part.log);
    const std::string summary = compact_ci_log_part(anchored);
    const size_t below_anchor = summary.find('\n');
    out.assign(part.before);
    if (!out.ends_with('\n')) out.push_back('\n');
    if (below_anchor != std::string::npos) out.append(summary, below_anchor + 1);
  }
  if (!part.after.empty()) {
    if (!out.ends_with('\n')) out.push_back('\n');
    out.append(part.after);
  }
  return out;
}

namespace {

std::string compact_ci_log_part(std::string_view text) {
  const std::string clean = u::strip_ansi(text);
  const std::string provider(detect_provider(u::to_ascii_lower(clean)));
  const bool teamcity = provider == "teamcity";

  std::string status = "unknown";
  std::vector<CiStep> steps;
  // Step names are unique in `steps`; the index spares a backward search per line.
  std::unordered_map<std::string, size_t> step_index;
  const auto step_named = [&](std::string_view name) {
    auto [it, added] = step_index.try_emplace(std::string(name), steps.size());
    if (added) steps.push_back(CiStep{std::string(name)});
    return it->second;
  };
  std::optional<std::string> recorded_error;
  // The job's verdict, where the log writes one: the farthest-reaching, the last of equals.
  std::optional<Verdict> verdict;
  uint64_t errors = 0, warn = 0, art = 0, cache = 0, retry = 0;
  size_t current = 0;
  bool open = false;

  // One non-blank line: counted to its step; true when it reports an error or a failed job.
  const auto read_line = [&](std::string_view raw) {
    const std::string_view line = without_actions_stamp(u::trim(raw));
    if (line.empty()) return false;
    if (auto name = parse_step_name(line)) {
      current = step_named(*name);
      open = true;
      return false;
    }
    if (is_step_closing(line)) {
      open = false;
      return false;
    }
    CiStep& step = steps[open ? current : step_named("job")];
    saturating_inc(step.lines);
    const std::string lowered = u::to_ascii_lower(line);
    if (CACHE_PHRASES().contains_any(lowered)) saturating_inc(cache);
    if (ARTIFACT_PHRASES().contains_any(lowered)) saturating_inc(art);
    if (RETRY_PHRASES().contains_any(lowered)) saturating_inc(retry);
    if (WARNING_PHRASES().contains_any(lowered)) {
      saturating_inc(warn);
      saturating_inc(step.warnings);
    }
    if (teamcity && is_launch_line(line)) return false;
    const std::string z = without_zero_counts(lowered);
    const bool error = ERROR_PHRASES().contains_any(z) || has_failing_exit(z) || has_nonzero_exit_code(z);
    const bool job_failure = JOB_FAILURE_PHRASES().contains_any(z);
    if (error) {
      saturating_inc(errors);
      saturating_inc(step.errors);
      step.failed = true;
      if (!recorded_error) {
        std::string msg = remove_all(line, "::error::");
        msg = remove_all(msg, "##[error]");
        msg = remove_all(msg, "ERROR:");
        msg = remove_all(msg, "Error:");
        if (auto value = extract_service_value(msg, "text")) msg = std::string(*value);
        if (const size_t colons = msg.find("::"); colons != std::string::npos) msg.erase(0, colons + 2);
        recorded_error = "s=" + step.name + " msg=" + truncate(kit::compact_spaces(msg));
      }
    }
    if (job_failure) {
      status = "failed";
      step.failed = true;
    } else if (has_success(z)) {
      status = "success";
    } else if (z.find("unstable") != std::string::npos) {
      status = "unstable";
    } else if (z.find("canceled") != std::string::npos || z.find("cancelled") != std::string::npos) {
      status = "canceled";
    }
    if (const auto v = verdict_of(line)) {
      if (v->reach == Reach::Tool) status = v->status;
      else if (!verdict || v->reach >= verdict->reach) verdict = v;
    }
    return error || job_failure;
  };
  // Every distinct line with an error signal, or read as an error or a failed job, stays as written; the anchor
  // (the first non-blank line) is already written above the summary.
  kit::DistinctLines signal_lines;
  ToxCommand tox(signal_lines);
  bool anchor_seen = false;
  u::for_each_line_crlf(clean, [&](std::string_view raw) {
    if (u::trim(raw).empty()) return;
    if (!anchor_seen) {
      // The command line that printed the log is none of its lines: its words ("./ci-failed.sh") count nothing.
      if (!core::terminal::ends_output(raw)) read_line(raw);
      anchor_seen = true;
      return;
    }
    const bool failure = read_line(raw);
    const std::string_view line = u::trim_end(raw);
    const bool signal = failure || kit::carries_error_signal(raw);
    if (is_tox_command(u::trim(raw))) {
      tox.open(line, signal);
    } else if (tox.is_open() && failure &&
               (u::contains(raw, "InvocationError") || has_failing_exit(u::to_ascii_lower(raw)))) {
      tox.close(true);
      signal_lines.add(line);
    } else if (tox.is_open()) {
      tox.output(line, signal);
    } else if (signal) {
      signal_lines.add(line);
    }
  });
  tox.close(false);
  if (verdict) status = verdict->status;
  // A part of a log that states no result and holds no error says nothing of how the run ended: its result may
  // stand further on ("Finished: FAILURE"), so it is not reported as a success.
  if (status == "unknown" && errors > 0) status = "failed";

  std::vector<std::string> out;
  kit::push_anchor(out, clean);
  out.push_back("CI|SUMMARY|provider=" + provider + " status=" + status + " steps=" + std::to_string(steps.size()) +
                " errors=" + std::to_string(errors) + " warn=" + std::to_string(warn) +
                " art=" + std::to_string(art) + " cache=" + std::to_string(cache) +
                " retry=" + std::to_string(retry));
  const auto notable = [](const CiStep& s) { return s.failed || s.errors > 0 || s.warnings > 0; };
  bool any_notable = false;
  for (const CiStep& s : steps) any_notable = any_notable || notable(s);
  size_t written = 0;
  for (const CiStep& s : steps) {
    if (written == MAX_STEP_LINES) break;
    if (any_notable && !notable(s)) continue;
    out.push_back("CI|STEP|n=" + s.name + " st=" + (s.failed ? "failed" : "ok") + " l=" + std::to_string(s.lines) +
                  " e=" + std::to_string(s.errors) + " w=" + std::to_string(s.warnings));
    ++written;
  }
  if (recorded_error) out.push_back("!CI|ERROR|" + *recorded_error);
  signal_lines.append_to(out);
  return u::roi::prefer_non_expanding(text, kit::fallback_if_anchor_only(std::move(out), clean));
}

}  // namespace

std::optional<std::string> unwrap_ci_log(std::string_view text) {
  // Downloaded Actions logs open with a byte-order mark; it stays, the stamp behind it goes.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (starts_with(text, BOM)) {
    auto inner = unwrap_ci_log(text.substr(BOM.size()));
    if (!inner) return std::nullopt;
    return std::string(BOM) + *inner;
  }
  // Without stamps only a line the tag opens can change.
  const bool jenkins = kit::opens_a_line(text, {PIPELINE_TAG});
  // The first line decides cheaply whether the text can be a raw Actions log at all.
  const std::string_view first = text.substr(0, text.find('\n'));
  const bool actions = (is_actions_stamp(first, ACTIONS_STAMP.size()) || is_bare_stamp(first) ||
                        u::trim(first).empty()) &&
                       is_actions_log(text);
  if (!jenkins && !actions) return std::nullopt;

  // Filled from the first line that changes: up to there the text is its own copy.
  std::optional<std::string> out;
  size_t copied = 0;       // text before it is in `out`
  bool printing = false;  // the line is text a print command showed ("$ cat jenkins.log"), as the slicer reads it
  size_t pos = 0;
  while (true) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    const core::terminal::CommandLine command = core::terminal::read_command_line(line);
    if (command.kind.prints || command.kind.patches)
      printing = true;
    else if (command.ends_output())
      printing = false;
    const bool stamp = actions && is_actions_stamp(line, ACTIONS_STAMP.size());
    const std::string_view after_stamp = stamp ? line.substr(ACTIONS_STAMP.size()) : line;
    const bool tag = starts_with(after_stamp, PIPELINE_TAG) && !keeps_pipeline_tag(after_stamp);
    // A line with an error signal stays as written, its time and tag included (looked for only where something
    // would go); so does a printed log.
    if ((stamp || tag) && !printing && !kit::carries_error_signal(line)) {
      if (!out) {
        out.emplace();
        out->reserve(text.size());
      }
      out->append(text.substr(copied, pos - copied));
      out->append(tag ? after_stamp.substr(PIPELINE_TAG.size()) : after_stamp);
      copied = pos + line.size();
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

core::plugin_dispatcher::Detection CiLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  if (slice.text.empty()) return {false, CI_CONFIDENCE};
  const bool marked = slice.found(DETECT_MARKERS) || (slice.found(WORKFLOW_CUE) && has_workflow_command(slice.lower())) ||
                      (slice.found(EXIT_CUE) && has_failing_exit(slice.lower()));
  if (!marked) return {false, CI_CONFIDENCE};
  // Lines only a runner writes, opening their line, make its log wherever they stand, even where the block lines
  // of a Jenkins pipeline ("[Pipeline] {", "[Pipeline] }", "// stage") read as code: the Jenkins tag (kept on
  // block lines after unwrapping), Azure's and TeamCity's service messages, GitLab's banner and sections,
  // Travis folds. A printed log comes back as written.
  if (kit::behind_print_command(slice)) return {false, CI_CONFIDENCE};
  const bool tagged = kit::opens_a_line(slice.text, {"[Pipeline] ", "##[section]", "##teamcity[",
                                                     "Running with gitlab-runner", "section_start:", "travis_fold:"});
  return {tagged || !kit::reads_as_printed_text(slice.text), CI_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult CiLogPlugin::compress(const core::text_slicer::Slice& slice,
                                                              core::dictionary_engine::DictionaryEngine&,
                                                              core::dedup_engine::DedupEngine&,
                                                              std::pmr::memory_resource& arena) const {
  return kit::single_text_result(slice, arena, compact_ci_log(slice.text), IDENTITY.name);
}

std::optional<std::string> CiLogPlugin::unwrap(std::string_view text) const { return unwrap_ci_log(text); }

}  // namespace mossglint::plugins::ci_log_plugin
