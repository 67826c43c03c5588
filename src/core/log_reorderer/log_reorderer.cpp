/*
 * Each line that is not a continuation is keyed by group_key, which tries the word-by-word
 * compiler/linker parse in build_tool_key before the regex rules. Continuation lines and unkeyed
 * lines land in `current_`. process_line appends the line to its group in `groups_`, records each
 * newly opened group at the back of `order_`, and counts held lines in `buffered_`, which equals
 * the sum of the group sizes. Going over `buffer_limit` releases the oldest groups early, and
 * flush drains the rest.
 */
#include "core/log_reorderer/log_reorderer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/utils/text.h"

namespace mossglint::core::log_reorderer {

namespace {

using utils::Regex;

// Only gates the word-by-word parse in build_tool_key: a lowercased line without any of these
// texts gets no build_target key. The trailing blanks in "ld ", "ar ", "jar " and "cargo " require
// a following space.
const utils::KeywordSet& BUILD_TOOL_WORDS() {
  static const utils::KeywordSet set({"gcc", "g++", "clang", "cc", "c++", "cl.exe", "link.exe", "lib.exe",
                                      "ld ", "ar ", "javac", "d8", "r8", "aapt2", "jar ", "rustc", "cargo ",
                                      "go build", "go run", "swiftc"});
  return set;
}

// Compared against each lowercased word's end, so ".C" counts as ".c". Object files count as
// sources, so a link line can key by its first object.
constexpr std::array<std::string_view, 13> SOURCE_SUFFIXES = {
    ".c", ".cc", ".cpp", ".cxx", ".m", ".mm", ".java", ".kt", ".o", ".obj", ".swift", ".rs", ".go"};

// A continuation never changes `current_`, so it stays with the line above it. Example: "
// a.c:3: note" or "  ^~~~" joins the previous line's group.
bool is_continuation(std::string_view line) {
  std::string_view t = utils::trim_start(line);
  if (!t.empty() && (t.front() == '|' || t.front() == '^')) return true;
  return line.size() >= 4 && line.substr(0, 4) == "    ";
}

}  // namespace

// Built once on first use. group_key takes the first rule that matches, so order decides between
// rules. Example: "CompileC x.o ... (in target 'App' from ...)" gives "xcode_task:App" through
// capture 2, the target; "make[3]: Entering" gives "make_id:3".
const std::vector<ReorderRule>& DEFAULT_RULES() {
  static const std::vector<ReorderRule> rules = [] {
    auto make = [](std::string_view name, std::string_view pattern, uint64_t group) {
      return ReorderRule{name, std::make_shared<const Regex>(pattern, Regex::NONE,
                                                             "E_LOG_REORDERER_REGEX_RULE_COMPILE"),
                         group};
    };
    std::vector<ReorderRule> v;
    // "\s++": giving blanks back to ".*" can never help, and trying it made a long blank run quadratic.
    v.push_back(make("xcode_task", R"(^(?P<task>[A-Z][a-zA-Z0-9_]+)\s++.*\(in target '(?P<target>[^']+)')", 2));
    v.push_back(make("make_id", R"(make\[(?P<id>\d+)\])", 1));
    v.push_back(make("shell_trace", R"(^\+ (?P<cmd>[\w\-_]+))", 1));
    v.push_back(make("android_log", R"(^\d+-\d+\s+\d+:\d+:\d+\.\d+\s+(?P<pid>\d+))", 1));
    v.push_back(make("bracket_tag", R"(^\[(?P<tag>[a-zA-Z0-9_\-]+)\])", 1));
    return v;
  }();
  return rules;
}

namespace {

// Example: "gcc -c src/a.c -o a.o" gives source "src/a.c" at word 2 and output "a.o", so the key
// is "build_target:a.o|src/a.c". "ar rcs lib.a x.o" takes "lib.a" as output through the ar branch.
std::string build_tool_key(std::string_view line, std::string_view lower) {
  if (!BUILD_TOOL_WORDS().contains_any(lower)) return {};
  std::vector<std::string_view> words = utils::split_white_space(line);
  if (words.empty()) return {};
  std::string_view first = words.front();
  bool is_ar = first == "ar" || first.ends_with("ar.exe");
  bool is_jar = first == "jar" || first.ends_with("jar.exe");

  // The output takes the last flag that matched. The source keeps the first word with a known
  // suffix.
  std::optional<std::string_view> output, source;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::string lw = utils::to_unicode_lower(w);
    bool has_next = i + 1 < words.size();
    // A bare "-o" with no following word matches none of the branches, because the "-o" prefix
    // branch needs more than two characters.
    if ((w == "--output" || w == "-out" || w == "-o") && has_next) {
      output = words[i + 1];
    } else if (lw.size() > 4 && lw.starts_with("/out:")) {
      output = w.substr(5);
    } else if (lw.size() >= 4 && (lw.starts_with("/fo") || lw.starts_with("/fe"))) {
      output = w.substr(3);
    } else if (w.size() > 2 && w.starts_with("-o")) {
      output = w.substr(2);
    } else if (is_ar && has_next && (w.starts_with("cr") || w.starts_with("rc"))) {
      output = words[i + 1];
    } else if (is_jar && has_next && (w.starts_with("cf") || w.starts_with("cvf"))) {
      output = words[i + 1];
    }
    if (!source && std::any_of(SOURCE_SUFFIXES.begin(), SOURCE_SUFFIXES.end(),
                               [&](std::string_view s) { return lw.ends_with(s); }))
      source = w;
  }
  // The key is "" when neither an output nor a source was found, so group_key falls through to the
  // rules.
  std::string key;
  if (output && source) {
    key.append("build_target:").append(*output).append("|").append(*source);
  } else if (output || source) {
    key.append("build_target:").append(output ? *output : *source);
  }
  return key;
}

}  // namespace

// The lowercased line is built once for build_tool_key. A build-tool key beats every rule, even
// when a rule would also match.
std::string group_key(std::string_view line, const std::vector<ReorderRule>& rules) {
  std::string key = build_tool_key(line, utils::to_unicode_lower(line));
  if (!key.empty()) return key;
  for (const ReorderRule& rule : rules) {
    auto caps = rule.regex->captures(line);
    // A rule that matches but leaves its capture group unset does not stop the search; the next
    // rule is tried.
    if (!caps) continue;
    auto text = caps->get(rule.capture_group);
    if (!text) continue;
    key.append(rule.name).append(":").append(*text);
    return key;
  }
  return key;
}

LogReorderer::LogReorderer(ReorderSettings settings) : settings_(settings) {}

std::vector<std::string> LogReorderer::process_line(std::string line) {
  std::vector<std::string> out;
  if (!settings_.reorder_logs) {
    out.push_back(std::move(line));
    return out;
  }
  // An unkeyed line stays in the current group when keep_current_group is on; otherwise it moves
  // to "default".
  if (!is_continuation(line)) {
    std::string key = group_key(line, rules_.empty() ? DEFAULT_RULES() : rules_);
    if (!key.empty()) {
      current_ = std::move(key);
    } else if (!settings_.keep_current_group) {
      current_ = "default";
    }
  }

  // A group released early and keyed again later reopens at the back of `order_`.
  auto [it, opened] = groups_.try_emplace(current_);
  if (opened) order_.push_back(current_);
  it->second.push_back(std::move(line));
  ++buffered_;

  // Up to half the groups, rounded down but at least one, are taken from the front. The current
  // group is rotated to the back, which uses up a round. Example: six groups give three rounds. A
  // lone current group is never released here and waits for flush.
  if (buffered_ > settings_.buffer_limit) {
    size_t rounds = std::max<size_t>(1, order_.size() / 2);
    for (size_t r = 0; r < rounds && !order_.empty(); ++r) {
      std::string key = std::move(order_.front());
      order_.pop_front();
      if (key == current_) {
        order_.push_back(std::move(key));
        continue;
      }
      auto g = groups_.find(key);
      if (g == groups_.end()) continue;
      buffered_ -= g->second.size();
      for (std::string& l : g->second) out.push_back(std::move(l));
      groups_.erase(g);
    }
  }
  return out;
}

// With sort_groups on, groups come out in byte order of their keys; otherwise in the order they
// were opened. Lines keep their arrival order inside each group. `current_` goes back to "default"
// so the next input starts as a fresh reorderer would.
std::vector<std::string> LogReorderer::flush() {
  std::vector<std::string> out;
  out.reserve(buffered_);
  if (settings_.sort_groups && order_.size() >= 2) std::sort(order_.begin(), order_.end());
  for (const std::string& key : order_) {
    auto g = groups_.find(key);
    if (g == groups_.end()) continue;
    for (std::string& l : g->second) out.push_back(std::move(l));
  }
  order_.clear();
  groups_.clear();
  buffered_ = 0;
  current_ = "default";
  return out;
}

}  // namespace mossglint::core::log_reorderer
