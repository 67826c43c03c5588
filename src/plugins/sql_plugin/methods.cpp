#include <array>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/results.h"
#include "plugins/sql_plugin/types.h"

namespace mossglint::plugins::sql_plugin {
namespace {

using core::utils::Regex;
using core::utils::Span;

const Regex& SQL_KEYWORDS_RE() {
  static const Regex re(
      R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE|FROM|WHERE|JOIN|GROUP\s+BY|)"
      R"(ORDER\s+BY|HAVING|LIMIT|OFFSET|UNION|ALL|EXISTS|IN|BETWEEN|LIKE|IS\s+NULL|IS\s+NOT\s+NULL)\b)");
  return re;
}

// The first ten keywords start statements; a text without one is prose that happens to say "from" or "in".
constexpr std::array<std::string_view, 10> STATEMENT_KEYWORDS = {
    "select", "insert", "update", "delete", "create", "drop", "alter", "truncate", "merge", "replace"};

const core::utils::KeywordSet& STATEMENT_WORDS() {
  static const core::utils::KeywordSet set({STATEMENT_KEYWORDS.begin(), STATEMENT_KEYWORDS.end()});
  return set;
}

const Regex& NUM_LITERAL_RE() {
  static const Regex re(R"(\b\d+(\.\d+)?\b)");
  return re;
}

// "VALUES", its white space and the "(" that opens the list; the list runs to the last ")" of that line.
const Regex& VALUES_OPEN_RE() {
  static const Regex re(R"((?i)(VALUES\s*)\()");
  return re;
}

const Regex& NORMALIZE_NUMBER_RE() {
  static const Regex re(R"(\b\d+\b)");
  return re;
}

const Regex& NORMALIZE_STRING_RE() {
  static const Regex re("'.*?'");
  return re;
}

constexpr float KEYWORD_WEIGHT = 15.0f;
constexpr float MAX_SCORE = 0.95f;
constexpr float SINGLE_KEYWORD_FLOOR = 0.25f;
constexpr float MIN_SCORE = 0.4f;
constexpr size_t MASK_MIN_LEN = 50;

core::plugin_dispatcher::Detection detect_with_lower(std::string_view text, std::string_view lower,
                                                     const SqlConfig& config,
                                                     const core::utils::PairSet& pairs = core::utils::PairSet()) {
  if (text.size() < config.min_detect_len) return {};
  if (!STATEMENT_WORDS().contains_any(lower, pairs)) return {};
  const KeywordCount count = count_keywords(text);
  if (count.keywords == 0 || !count.statement) return {};
  float score = static_cast<float>(count.keywords) * KEYWORD_WEIGHT / static_cast<float>(text.size());
  if (score > MAX_SCORE) score = MAX_SCORE;
  if (count.keywords == 1 && score <= SINGLE_KEYWORD_FLOOR) return {};
  return {true, score < MIN_SCORE ? MIN_SCORE : score};
}

// Literals become '?', then numbers ?; `out` receives the masked piece.
void mask_piece(std::string_view piece, std::string& out) {
  std::string strings_masked;
  strings_masked.reserve(piece.size());
  size_t copied = 0;
  for (auto lit = next_string_literal(piece, 0); lit; lit = next_string_literal(piece, lit->end)) {
    strings_masked.append(piece.substr(copied, lit->start - copied));
    strings_masked.append("'?'");
    copied = lit->end;
  }
  strings_masked.append(piece.substr(copied));
  out.append(NUM_LITERAL_RE().replace_all_literal(strings_masked, "?"));
}

}  // namespace

KeywordCount count_keywords(std::string_view text) {
  KeywordCount count;
  SQL_KEYWORDS_RE().for_each(text, [&](const core::utils::Captures& m) {
    if (count.keywords != SIZE_MAX) ++count.keywords;
    if (!count.statement) {
      const std::string_view word = m.str(1);
      for (std::string_view k : STATEMENT_KEYWORDS)
        if (core::utils::eq_ignore_ascii_case(word, k)) count.statement = true;
    }
    return true;
  });
  return count;
}

core::plugin_dispatcher::Detection sql_detection(std::string_view text, const SqlConfig& config) {
  return detect_with_lower(text, core::utils::to_ascii_lower(text), config);
}

std::optional<Span> next_string_literal(std::string_view text, size_t from) {
  const size_t n = text.size();
  for (size_t start = text.find('\'', from); start != std::string_view::npos; start = text.find('\'', start + 1)) {
    size_t last_pair = std::string_view::npos;
    size_t i = start + 1;
    while (i < n && text[i] != '\n') {
      if (text[i] != '\'') {
        ++i;
      } else if (i + 1 < n && text[i + 1] == '\'') {
        last_pair = i;
        i += 2;
      } else {
        return Span{start, i + 1};
      }
    }
    // No closing quote on the line: the last doubled quote gives one back to close the literal.
    if (last_pair != std::string_view::npos) return Span{start, last_pair + 1};
    // Nothing on the rest of this line can close a literal either.
    if (i >= n) return std::nullopt;
    start = i;
  }
  return std::nullopt;
}

std::string compact_sql(std::string_view text, const SqlConfig& config) {
  std::string out;
  out.reserve(text.size());
  std::vector<Span> notes;  // byte ranges of cut notes in `out`
  if (core::utils::contains_ignore_ascii_case(text, "INSERT")) {
    size_t copied = 0, pos = 0;
    size_t cached_line_end = std::string_view::npos, cached_close = std::string_view::npos;
    // Openings never overlap, so one pass of the pattern yields every place a list may start.
    VALUES_OPEN_RE().for_each(text, [&](const core::utils::Captures& m) {
      if (m.start() < pos) return true;  // inside a list already cut or kept
      const size_t open = m.end() - 1;
      size_t line_end = text.find('\n', open);
      if (line_end == std::string_view::npos) line_end = text.size();
      if (line_end != cached_line_end) {  // one search per line keeps repeated VALUES on a line linear
        cached_line_end = line_end;
        cached_close = text.substr(0, line_end).rfind(')');
      }
      if (cached_close == std::string_view::npos || cached_close <= open) return true;
      const size_t vals_len = cached_close - open - 1;
      if (vals_len > config.max_values_len) {
        out.append(text.substr(copied, m.start() - copied));
        const size_t note_start = out.size();
        out.append(m.str(1));
        out.append("(... ");
        out.append(std::to_string(vals_len));
        out.append(" bytes truncated ...)");
        notes.push_back({note_start, out.size()});
        copied = cached_close + 1;
      }
      pos = cached_close + 1;
      return true;
    });
    out.append(text.substr(copied));
  } else {
    out.assign(text);
  }
  if (!config.mask_literals || out.size() <= MASK_MIN_LEN) return out;
  std::string masked;
  masked.reserve(out.size());
  size_t at = 0;
  for (const Span& note : notes) {
    mask_piece(std::string_view(out).substr(at, note.start - at), masked);
    masked.append(out, note.start, note.end - note.start);
    at = note.end;
  }
  mask_piece(std::string_view(out).substr(at), masked);
  return masked;
}

std::string normalize_sql(std::string_view text) {
  const std::string numbers = NORMALIZE_NUMBER_RE().replace_all_literal(text, "?");
  return NORMALIZE_STRING_RE().replace_all_literal(numbers, "'?'");
}

core::plugin_dispatcher::Detection SqlPlugin::detect(const core::text_slicer::Slice& slice) const {
  return detect_with_lower(slice.text, slice.lower(), config_, slice.pairs());
}

core::plugin_dispatcher::CompressResult SqlPlugin::compress(const core::text_slicer::Slice& slice,
                                                            core::dictionary_engine::DictionaryEngine&,
                                                            core::dedup_engine::DedupEngine&,
                                                            std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_sql(slice.text, config_), IDENTITY.name);
}

}  // namespace mossglint::plugins::sql_plugin
