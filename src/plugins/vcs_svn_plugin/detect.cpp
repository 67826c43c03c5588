/*
 * Decides which kind of svn output a text holds. Each detector first asks whether the echoed
 * sub-command is in its word table; if not, it scans the lines with a content test and is true on
 * the first line that passes. The status listing test is stricter: it needs every line, apart from
 * the first, to be a status row or a known note. The one-argument forms parse the command words
 * anew on each call.
 */
#include "plugins/vcs_svn_plugin/detect.h"

#include <array>
#include <utility>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/status_columns.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_svn_plugin {
namespace {

namespace cfg = core::plugin_config_loader;
namespace ut = core::utils;

// A template over N so that the word tables of any length can be passed as they are.
template <size_t N>
bool subcommand_is_one_of(const CommandWords& words, const std::array<std::string_view, N>& list) {
  return cfg::subcommand_in(words, "svn", list);
}

using vcs_kit::starts_with_any;

// The text before the first white-space character of `s`, or none when `s` has none.
std::optional<std::string_view> word_before_first_space(std::string_view s) {
  // Decodes UTF-8 so that multi-byte white space also ends the word. "12 ann" gives "12"; a text
  // with no white space gives none.
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (ut::is_white_space(ut::decode_utf8(s, i, &len))) return s.substr(0, i);
    i += len;
  }
  return std::nullopt;
}

// At least `n` white-space separated words.
bool has_words(std::string_view s, size_t n) {
  // Counts word starts and returns as soon as the count reaches n. "r1 a b c d" with n = 5 is true
  // at "d"; an empty or all-blank text is false.
  size_t count = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    bool space = ut::is_white_space(ut::decode_utf8(s, i, &len));
    if (!space && !in_word && ++count >= n) return true;
    in_word = !space;
    i += len;
  }
  return false;
}

// "switch" is in both this table and STATUS_WORDS, so an echoed "svn switch" makes both the log
// and the status detector true; the caller's order of asking decides.
constexpr std::array<std::string_view, 7> LOG_WORDS = {"log", "merge", "commit", "switch", "import", "propset",
                                                       "relocate"};
constexpr std::array<std::string_view, 1> INFO_WORDS = {"info"};
constexpr std::array<std::string_view, 1> LIST_WORDS = {"list"};
constexpr std::array<std::string_view, 2> PROP_WORDS = {"proplist", "propget"};
constexpr std::array<std::string_view, 1> BLAME_WORDS = {"blame"};
constexpr std::array<std::string_view, 10> STATUS_WORDS = {"st",     "status", "update", "switch",  "revert",
                                                           "lock",   "unlock", "export", "resolve", "cleanup"};

}  // namespace

std::optional<std::string_view> svn_subcommand(const CommandWords& words) {
  return vcs_kit::tool_subcommand("svn", words);
}

// Copies the word, because the view from svn_subcommand points into `words`, a local that ends at
// return.
std::optional<std::string> svn_subcommand_from_raw(std::string_view text) {
  CommandWords words = cfg::parse_vcs_command_words_from_text(text);
  std::optional<std::string_view> sub = svn_subcommand(words);
  if (!sub) return std::nullopt;
  return std::string(*sub);
}

bool is_svn_log_block(std::string_view text, const CommandWords& words) {
  if (subcommand_is_one_of(words, LOG_WORDS)) return true;
  // A single trimmed line such as "r12 | ann | ..." is enough: a line starting with "r" and
  // holding " | ".
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::string_view t = ut::trim(line);
    return t.starts_with("r") && t.find(" | ") != std::string_view::npos;
  });
}

bool is_svn_info_block(std::string_view text, const CommandWords& words) {
  if (subcommand_is_one_of(words, INFO_WORDS)) return true;
  return ut::any_line_crlf(text, [](std::string_view line) {
    return starts_with_any(ut::trim_start(line), {"Path: ", "URL: ", "Relative URL: ", "Repository Root: "});
  });
}

bool is_svn_list_block(std::string_view text, const CommandWords& words) {
  if (subcommand_is_one_of(words, LIST_WORDS)) return true;
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::string_view t = ut::trim(line);
    if (t.empty()) return false;
    // Any line ending in "/" counts; otherwise a line needs a digit-only first word and at least
    // five words.
    if (t.ends_with("/")) return true;
    std::optional<std::string_view> first = word_before_first_space(t);
    return first && ut::is_ascii_digits(*first) && has_words(t, 5);
  });
}

bool is_svn_prop_block(std::string_view text, const CommandWords& words) {
  if (subcommand_is_one_of(words, PROP_WORDS)) return true;
  return ut::any_line_crlf(text,
                           [](std::string_view line) { return ut::trim_start(line).starts_with("Properties on "); });
}

bool is_svn_blame_block(std::string_view text, const CommandWords& words) {
  if (subcommand_is_one_of(words, BLAME_WORDS)) return true;
  // The first word must be followed by white space, so a line that is only "42" does not count.
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::optional<std::string_view> first = word_before_first_space(ut::trim_start(line));
    return first && (*first == "-" || ut::is_ascii_digits(*first));
  });
}

bool is_svn_status_block(std::string_view text, const CommandWords& words) {
  return subcommand_is_one_of(words, STATUS_WORDS) || is_svn_status_listing(text);
}

bool is_svn_status_listing(std::string_view text) {
  // What svn status prints besides its rows.
  auto note = [](std::string_view t) {
    return t.starts_with("> ") || t == "Summary of conflicts:" || t.find(" conflicts: ") != std::string_view::npos ||
           starts_with_any(t, {"Status against revision:", "--- Changelist '", "Performing status on external item at "});
  };
  // rows counts status rows. first is true until the first non-blank line, which may be anything,
  // since that is the echoed command. std::exchange clears it after that line only, because blank
  // lines return before reaching it.
  size_t rows = 0;
  bool first = true;
  const bool other = ut::any_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = ut::trim(line);
    if (t.empty()) return false;
    const bool echoed = std::exchange(first, false);
    // "-v" and "-u" write an unchanged item with blank columns before its revision fields.
    if (vcs_kit::read_status_columns(vcs_kit::ColumnLayout::SvnStatus, line) ||
        (line.starts_with("        ") && vcs_kit::is_ascii_digit(t.front()))) {
      ++rows;
      return false;
    }
    // Any other line that is not a known note ends the scan as soon as it is found. "svn st\nM
    // a.c" has one row and no stray line, so it is true; an empty text has no rows and is false.
    return !echoed && !note(t);
  });
  return !other && rows > 0;
}

// Each of these parses the command words from the text again, so asking several detectors this way
// parses once per call.
bool is_svn_log_block(std::string_view text) {
  return is_svn_log_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_svn_info_block(std::string_view text) {
  return is_svn_info_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_svn_list_block(std::string_view text) {
  return is_svn_list_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_svn_prop_block(std::string_view text) {
  return is_svn_prop_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_svn_blame_block(std::string_view text) {
  return is_svn_blame_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_svn_status_block(std::string_view text) {
  return is_svn_status_block(text, cfg::parse_vcs_command_words_from_text(text));
}

}  // namespace mossglint::plugins::vcs_svn_plugin
