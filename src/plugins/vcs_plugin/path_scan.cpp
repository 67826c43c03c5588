/*
 * Finds the matches of GENERIC_PATH_PATTERN by hand. At each position, next tries the pattern's
 * four openings in their order and ends the match where the body run ends, after the first opening
 * that has a non-empty body run. The optional '.ext' tail adds nothing, since the body run already
 * takes '.', '-' and word characters. When all four openings fail, it moves on one UTF-8
 * character.
 */
#include "plugins/vcs_plugin/path_scan.h"

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

bool is_word_run(char32_t c) { return c == '.' || c == '-' || core::utils::is_regex_word_char(c); }
bool is_body(char32_t c) { return c == '.' || c == '/' || c == '\\' || c == '-' || core::utils::is_regex_word_char(c); }

template <typename Pred>
size_t run_end(std::string_view s, size_t i, Pred&& pred) {
  while (i < s.size()) {
    size_t len = 1;
    if (!pred(core::utils::decode_utf8(s, i, &len))) break;
    i += len;
  }
  return i;
}

}  // namespace

const core::utils::Regex& GENERIC_PATH_RE() {
  static const core::utils::Regex re(GENERIC_PATH_PATTERN, core::utils::Regex::NONE, "E_VCS_REGEX_COMPILE");
  return re;
}

// Every start inside the cached run ends at the same stop, because membership is tested character
// by character, so a long word run is walked once however many positions retry it. A stop of 0
// marks no cache; an empty run is never stored.
size_t GenericPathScanner::word_run_end(size_t i) {
  if (i < word_run_start_ || i >= word_run_stop_ || word_run_stop_ == 0) {
    word_run_start_ = i;
    word_run_stop_ = run_end(text_, i, is_word_run);
    if (word_run_stop_ == i) {
      word_run_stop_ = 0;
      return i;
    }
  }
  return word_run_stop_;
}

size_t GenericPathScanner::body_run_end(size_t i) {
  if (i < body_run_start_ || i >= body_run_stop_ || body_run_stop_ == 0) {
    body_run_start_ = i;
    body_run_stop_ = run_end(text_, i, is_body);
    if (body_run_stop_ == i) {
      body_run_stop_ = 0;
      return i;
    }
  }
  return body_run_stop_;
}

std::optional<core::utils::Span> GenericPathScanner::next() {
  const std::string_view s = text_;
  while (pos_ < s.size()) {
    size_t i = pos_;
    size_t len = 1;
    core::utils::decode_utf8(s, i, &len);
    // The four openings in the pattern's order; each needs a non-empty body run after it.
    auto body_after = [&](size_t k) -> std::optional<core::utils::Span> {
      size_t end = body_run_end(k);
      if (end == k) return std::nullopt;
      pos_ = end;
      return core::utils::Span{i, end};
    };
    if (i + 2 < s.size() && vcs_kit::is_ascii_letter(s[i]) && s[i + 1] == ':' && s[i + 2] == '\\')
      if (auto m = body_after(i + 3)) return m;
    if (s.substr(i, 2) == "//")
      if (auto m = body_after(i + 2)) return m;
    if (s[i] == '.' || s[i] == '/')
      if (auto m = body_after(i + 1)) return m;
    // 'src/a.c' opens with 'src/' and takes the body 'a.c'. Only the full word run can end at '/',
    // since a shorter one ends before a word character.
    size_t j = word_run_end(i);
    if (j > i && j < s.size() && s[j] == '/')
      if (auto m = body_after(j + 1)) return m;
    pos_ = i + len;
  }
  return std::nullopt;
}

}  // namespace mossglint::plugins::vcs_plugin
