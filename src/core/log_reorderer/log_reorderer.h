// Regroups interleaved build-log lines by the job or target they belong to. Each line gets a group key (a
// compiler's output/source file, a make job id, an Xcode target, a shell step, a bracket tag); lines are held
// per group and handed back group by group by `flush`, or early when more than `buffer_limit` lines are held.
// With `reorder_logs` off every line passes straight through. Lines are never changed, dropped or duplicated.
// One reorderer serves one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/regex.h"

namespace mossglint::core::log_reorderer {

struct ReorderSettings {
  uint64_t buffer_limit = 100000;  // most lines held before groups are released early
  bool reorder_logs = false;       // master switch
  bool keep_current_group = true;  // a line without a key stays in the current group (off: "default")
  bool sort_groups = true;         // flush releases groups in byte order of their keys (off: first-seen order)
};

// A named pattern whose capture group `capture_group` keys a line as "<name>:<captured text>".
struct ReorderRule {
  std::string_view name;
  std::shared_ptr<const utils::Regex> regex;
  uint64_t capture_group = 0;
};

// xcode_task, make_id, shell_trace, android_log, bracket_tag; built once per process.
const std::vector<ReorderRule>& DEFAULT_RULES();

// The group key a line opens: a compiler/linker/archiver line gives "build_target:<out>|<src>" or
// "build_target:<out or src>"; otherwise the first rule that matches gives "<rule name>:<captured text>";
// "" when neither applies. Continuation lines are not recognised here.
std::string group_key(std::string_view line, const std::vector<ReorderRule>& rules = DEFAULT_RULES());

class LogReorderer {
 public:
  explicit LogReorderer(ReorderSettings settings = {});

  // Takes one line (without its line end); returns the lines to emit now, usually none.
  std::vector<std::string> process_line(std::string line);
  // Returns every held line, group by group, and resets the reorderer to its initial state.
  std::vector<std::string> flush();

 private:
  std::vector<ReorderRule> rules_;  // empty: DEFAULT_RULES apply
  std::deque<std::string> order_;
  std::string current_ = "default";
  ReorderSettings settings_;
  std::unordered_map<std::string, std::vector<std::string>> groups_;
  uint64_t buffered_ = 0;
};

}  // namespace mossglint::core::log_reorderer
