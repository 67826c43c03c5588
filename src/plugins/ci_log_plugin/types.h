// Console logs of CI jobs (GitHub Actions, GitLab CI, Jenkins, Azure Pipelines, CircleCI, Buildkite, act,
// TeamCity, Travis CI, plain custom runners) become the first line, one "CI|SUMMARY|" line (provider; status: the
// job's verdict where the log writes one, whatever its other lines say (GitLab's "Job succeeded", Jenkins'
// "Finished: FAILURE", TeamCity's build status and its build log's header "Finished ... with status NORMAL ...",
// GitHub's "Process completed with exit code 1"), else what its lines state (Maven's "BUILD SUCCESS" where it
// stands), "failed" with an error line, else "unknown"; step count, counters), up to six "CI|STEP|" lines (the
// notable steps first), at most one "!CI|ERROR|" line with the first error, then every distinct line of the log
// with an error signal as written (" [xN]" after a line seen N times); a tox command that fails keeps its command
// line and the last lines it printed before its "InvocationError" line. Before slicing, `unwrap` drops the
// per-line timestamps of raw GitHub Actions logs and the "[Pipeline] " tags of Jenkins logs, but keeps the tag on
// Jenkins block lines ("{ (Stage)", "}") so the log is still recognised and its stages named, and leaves lines
// with an error signal as written. A runner's own line tags at a line's start ("[Pipeline] ", "##[section]", ...)
// make a log even where its lines read as code.
// Lossy: decompress returns its text unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::ci_log_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"ci_log", 40, {}};

inline constexpr float CI_CONFIDENCE = 0.94f;
inline constexpr size_t MAX_STEP_NAME_CHARS = 64;
inline constexpr size_t MAX_STEP_LINES = 6;

struct CiStep {
  std::string name;
  uint64_t lines = 0;
  uint64_t errors = 0;
  uint64_t warnings = 0;
  bool failed = false;
};

// Any of the CI markers in the lower-cased text ("exited with code" only with a non-zero code).
bool has_ci_marker(std::string_view lowered);
// Provider name from the lower-cased text; "ci" when none is recognised.
std::string_view detect_provider(std::string_view lowered);
// The step a trimmed line opens, if it opens one.
std::optional<std::string> parse_step_name(std::string_view line);
bool is_step_closing(std::string_view line);
std::string clean_step_name(std::string_view name);
// The value of key='value' in the line.
std::optional<std::string_view> extract_service_value(std::string_view line, std::string_view key);
// More than 64 characters become the first 61 plus "...".
std::string truncate(std::string_view text);

// The lower-cased line with its zero counts ("0 failed", "errors: 0", ...) blanked out, so the failure words left
// are the ones that report something.
std::string without_zero_counts(std::string_view lowered);
// True when the lower-cased text says a process exited with a non-zero (or unstated) code.
bool has_failing_exit(std::string_view lowered);
// True when the lower-cased text names a non-zero "exit code" or "exit status" ("exit code 2", "exit status: 1").
bool has_nonzero_exit_code(std::string_view lowered);

// The whole rewrite of a slice; never longer than `text`.
std::string compact_ci_log(std::string_view text);
// The text with GitHub Actions timestamps and Jenkins "[Pipeline] " tags removed, or none when nothing changed.
// Lines behind a print command ("$ cat jenkins.log", to the next prompt line with a command) keep theirs.
std::optional<std::string> unwrap_ci_log(std::string_view text);

// Plugin "ci_log", priority 40; no configuration.
class CiLogPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::optional<std::string> unwrap(std::string_view text) const override;
};

}  // namespace mossglint::plugins::ci_log_plugin
