#include <algorithm>
#include <map>
#include <vector>

#include "core/terminal/prompts.h"
#include "core/utils/text.h"
#include "plugins/cloudformation_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::cloudformation_plugin {
namespace {

namespace u = core::utils;

const core::text_slicer::DetectWords DETECT_WORDS(core::text_slicer::DetectWords::Case::Folded,
    {"cloudformation", "aws cloudformation", "create_in_progress", "update_rollback"});

// The character class [A-Z0-9] under caseless Unicode matching: ASCII letters and digits, and the two
// characters whose case folds onto them (KELVIN SIGN, LATIN SMALL LETTER LONG S).
size_t alnum_at(std::string_view s, size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return ((b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) ? 1 : 0;
  if (s.substr(i, 3) == "\xE2\x84\xAA") return 3;
  if (s.substr(i, 2) == "\xC5\xBF") return 2;
  return 0;
}

// Unicode \s as the regex wrapper sees it: the White_Space characters and MONGOLIAN VOWEL SEPARATOR.
size_t space_at(std::string_view s, size_t i) {
  size_t len = 0;
  const char32_t c = u::decode_utf8(s, i, &len);
  return (u::is_white_space(c) || c == 0x180E) ? std::max<size_t>(len, 1) : 0;
}

size_t char_len(std::string_view s, size_t i) {
  size_t len = 0;
  u::decode_utf8(s, i, &len);
  return std::max<size_t>(len, 1);
}

bool is_status_char(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_status_char(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A status CloudFormation writes for a stack or resource ("CREATE_IN_PROGRESS", "UPDATE_ROLLBACK_COMPLETE",
// "DELETE_SKIPPED"), standing as a word of its own.
bool holds_stack_status(std::string_view text) {
  constexpr std::string_view ACTIONS[] = {"CREATE_", "UPDATE_", "DELETE_", "ROLLBACK_", "IMPORT_", "REVIEW_"};
  constexpr std::string_view STATES[] = {"_IN_PROGRESS", "_COMPLETE", "_FAILED", "_SKIPPED"};
  size_t i = 0;
  while (i < text.size()) {
    if (!is_status_char(text[i]) || (i > 0 && is_word_char(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_status_char(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (end == text.size() || !is_word_char(text[end])) {
      bool action = false, state = false;
      for (std::string_view a : ACTIONS) action = action || word.starts_with(a);
      for (std::string_view s : STATES) state = state || word.ends_with(s);
      if (action && state) return true;
    }
    i = end;
  }
  return false;
}

// The AWS command line's own run: "$ aws cloudformation describe-stack-events ...".
bool opens_with_cloudformation_command(std::string_view text) {
  const auto prompt = core::terminal::read_prompt(u::first_non_empty_line(text));
  return prompt && prompt->strict && prompt->command.starts_with("aws cloudformation ");
}

bool is_border(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '|' || c == '-'; });
}

}  // namespace

const u::Regex& CLOUDFORMATION_EVENT_RE() {
  static const u::Regex re(R"((?i)([A-Z0-9]+_[A-Z0-9_]+)\s+([A-Za-z0-9-]+)?\s*(.*)$)");
  return re;
}

std::optional<std::string_view> find_event_status(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // One word: a run of [A-Z0-9_] characters.
    const size_t word = i;
    size_t first_alnum = std::string_view::npos, underscore = std::string_view::npos;
    while (i < s.size()) {
      if (s[i] == '_') {
        if (first_alnum != std::string_view::npos && underscore == std::string_view::npos) underscore = i;
        ++i;
      } else if (const size_t len = alnum_at(s, i)) {
        if (first_alnum == std::string_view::npos) first_alnum = i;
        i += len;
      } else {
        break;
      }
    }
    // The match starts at the word's first letter or digit, runs to the word's end, needs an '_' after that
    // start with something after it, and white space after the word.
    if (i > word && underscore != std::string_view::npos && underscore + 1 < i && i < s.size() && space_at(s, i))
      return s.substr(first_alnum, i - first_alnum);
    if (i == word) i += char_len(s, i);
  }
  return std::nullopt;
}

std::string compact_cloudformation(std::string_view text) {
  std::vector<std::string> lines;
  kit::push_anchor(lines, text);
  std::string_view first;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    if (u::trim(line).empty()) return true;
    first = line;
    return false;
  });

  std::map<std::string, uint64_t, std::less<>> counts;
  std::vector<std::string> events, errors;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    if (t.empty() || t == first || is_border(t)) return;
    if (auto status = find_event_status(t)) {
      const std::string upper = u::to_ascii_upper(*status);
      ++counts[upper];
      events.push_back(kit::compact_spaces(t));
      if (upper.find("FAILED") != std::string::npos || upper.find("ROLLBACK") != std::string::npos)
        errors.push_back(events.back());
    } else if (kit::is_error_line(t)) {
      errors.emplace_back(t);
    } else {
      events.push_back(kit::compact_spaces(t));
    }
  });

  if (!counts.empty()) {
    std::string line = "EVENTS:";
    for (const auto& [status, n] : counts) line += " " + status + "=" + std::to_string(n);
    lines.push_back(std::move(line));
  }
  const size_t kept = std::min(events.size(), MAX_EVENT_LINES);
  for (size_t i = 0; i < kept; ++i) lines.push_back(std::move(events[i]));
  for (size_t i = 0; i < std::min(errors.size(), MAX_ERROR_LINES); ++i)
    if (std::find(lines.begin(), lines.end(), errors[i]) == lines.end()) lines.push_back(std::move(errors[i]));

  if (lines.size() < 2) {
    size_t taken = 0;
    u::for_each_line_crlf(text, [&](std::string_view line) {
      if (u::trim(line).empty()) return true;
      lines.push_back(kit::compact_spaces(line));
      return ++taken < MAX_EVENT_LINES;
    });
  }
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

core::plugin_dispatcher::Detection CloudFormationPlugin::detect(const core::text_slicer::Slice& slice) const {
  // The name alone is a mention ("aws-sdk/apis/cloudformation-2010-05-15.min.json" in a git status): the stack
  // statuses it prints, or its own command at the top, make its output.
  const bool own = slice.found(DETECT_WORDS) &&
                   (holds_stack_status(slice.text) || opens_with_cloudformation_command(slice.text));
  return {own && !kit::reads_as_printed_text(slice), CLOUDFORMATION_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult CloudFormationPlugin::compress(const core::text_slicer::Slice& slice,
                                                                       core::dictionary_engine::DictionaryEngine&,
                                                                       core::dedup_engine::DedupEngine&,
                                                                       std::pmr::memory_resource& arena) const {
  return kit::tool_summary_result(slice, arena, IDENTITY.name, compact_cloudformation);
}

}  // namespace mossglint::plugins::cloudformation_plugin
