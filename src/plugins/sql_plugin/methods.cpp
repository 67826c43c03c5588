#include <algorithm>
#include <array>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/error_words.h"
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

const core::text_slicer::DetectWords STATEMENT_WORDS(core::text_slicer::DetectWords::Case::Folded, STATEMENT_KEYWORDS);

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

// A bare SQL text is its statements, with comments and what a client answers between them (psql's "INSERT 0 1",
// its errors, a query's rows). A text whose other lines are three or more for each line of a statement quotes SQL
// among lines of its own: a server log's deadlock report writes the statement below five lines of its own.
constexpr size_t OTHER_LINES_PER_STATEMENT_LINE = 3;

bool statements_stand_alone(std::string_view text, const std::vector<Statement>& statements) {
  size_t statement_lines = 0, other_lines = 0, next = 0;
  core::utils::for_each_line(text, [&](std::string_view line) {
    const auto start = static_cast<size_t>(line.data() - text.data());
    const size_t end = start + line.size();
    const std::string_view trimmed = core::utils::trim(line);
    if (trimmed.empty() || trimmed.starts_with("--")) return;
    while (next < statements.size() && statements[next].span.end <= start) ++next;
    if (next < statements.size() && statements[next].span.start < end)
      ++statement_lines;
    else
      ++other_lines;
  });
  return other_lines < OTHER_LINES_PER_STATEMENT_LINE * statement_lines;
}

// `statement_word`: whether the text holds one of STATEMENT_WORDS, in any case.
core::plugin_dispatcher::Detection detect_sql(std::string_view text, const SqlConfig& config, bool statement_word) {
  if (text.size() < config.min_detect_len) return {};
  if (!statement_word) return {};
  // A keyword is not a statement: prose, diffs and tool summaries that say "update" or "delete" are not SQL. The
  // statements are looked for first: a line walk rules most texts out before the keywords are counted.
  const std::vector<Statement> statements = find_statements(text);
  if (statements.empty() || !statements_stand_alone(text, statements)) return {};
  const KeywordCount count = count_keywords(text);
  if (count.keywords == 0 || !count.statement) return {};
  float score = static_cast<float>(count.keywords) * KEYWORD_WEIGHT / static_cast<float>(text.size());
  if (score > MAX_SCORE) score = MAX_SCORE;
  if (count.keywords == 1 && score <= SINGLE_KEYWORD_FLOOR) return {};
  return {true, score < MIN_SCORE ? MIN_SCORE : score};
}

// Code between literals and comments: numbers become ?.
void mask_numbers(std::string_view code, std::string& out) {
  if (code.empty()) return;
  out.append(NUM_LITERAL_RE().replace_all_literal(code, "?"));
}

// One line of a statement: literals become '?', numbers ?; "--" comments and quoted names stay.
void mask_line(std::string_view line, std::string& out) {
  size_t copied = 0, i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\'') {
      auto lit = next_string_literal(line, i);
      if (!lit || lit->start != i) {  // an unclosed quote: the rest of the line is not code
        mask_numbers(line.substr(copied, i - copied), out);
        out.append(line.substr(i));
        return;
      }
      mask_numbers(line.substr(copied, i - copied), out);
      out.append("'?'");
      i = copied = lit->end;
      continue;
    }
    if (c == '"' || (c == '-' && i + 1 < line.size() && line[i + 1] == '-')) {
      size_t end = c == '"' ? line.find('"', i + 1) : std::string_view::npos;
      end = end == std::string_view::npos ? line.size() : end + 1;
      mask_numbers(line.substr(copied, i - copied), out);
      out.append(line.substr(i, end - i));
      i = copied = end;
      continue;
    }
    ++i;
  }
  mask_numbers(line.substr(copied), out);
}

// The line around a position, for positions that only move forward: each line is found and tested once, so
// many statements on one long line cost one pass over it.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text), end_(text.find('\n')) {}

  // Whether the line holding `at` carries an error signal.
  bool signal_at(size_t at) {
    while (end_ != std::string_view::npos && end_ < at) {
      start_ = end_ + 1;
      end_ = text_.find('\n', start_);
      tested_ = false;
    }
    if (!tested_) {
      const size_t end = end_ == std::string_view::npos ? text_.size() : end_;
      signal_ = kit::carries_error_signal(text_.substr(start_, end - start_));
      tested_ = true;
    }
    return signal_;
  }
  size_t line_end() const { return end_ == std::string_view::npos ? text_.size() : end_; }

 private:
  std::string_view text_;
  size_t start_ = 0, end_;
  bool tested_ = false, signal_ = false;
};

// A statement's lines masked, except lines that carry an error signal, which stay as written.
void mask_statement(std::string_view text, Span span, LineCursor& lines, std::string& out) {
  size_t at = span.start;
  while (at < span.end) {
    const bool signal = lines.signal_at(at);
    const size_t piece_end = std::min(span.end, lines.line_end() + 1);
    const std::string_view piece = text.substr(at, piece_end - at);
    if (signal)
      out.append(piece);
    else
      mask_line(piece, out);
    at = piece_end;
  }
}

}  // namespace

namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// SQL_KEYWORDS_RE's white space between the words of a keyword, within ASCII.
bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the whole word at `i` ends when it is `upper` in any case; 0 when it is another word.
size_t word_is(std::string_view text, size_t i, std::string_view upper) {
  if (text.size() - i < upper.size() || !core::utils::eq_ignore_ascii_case(text.substr(i, upper.size()), upper))
    return 0;
  const size_t end = i + upper.size();
  return end < text.size() && is_word_byte(text[end]) ? 0 : end;
}

// Where the white space at `i` ends; 0 when there is none.
size_t skip_space(std::string_view text, size_t i) {
  const size_t from = i;
  while (i < text.size() && is_space_byte(text[i])) ++i;
  return i > from ? i : 0;
}

// A word of up to eight ASCII letters in lower case, one byte each from the lowest; 0 for any other.
constexpr uint64_t packed(std::string_view word) {
  uint64_t v = 0;
  for (size_t i = 0; i < word.size() && word.size() <= 8; ++i) {
    const char c = word[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower < 'a' || lower > 'z') return 0;
    v |= static_cast<uint64_t>(static_cast<unsigned char>(lower)) << (8 * i);
  }
  return word.size() <= 8 ? v : 0;
}

// The keywords SQL_KEYWORDS_RE counts, for an ASCII text, one word at a time: its matches are whole words
// (keywords end in letters between word boundaries), and the words after GROUP, ORDER and IS are no keywords.
KeywordCount count_ascii_keywords(std::string_view text) {
  static constexpr std::array<uint64_t, 10> STATEMENTS = {
      packed("select"), packed("insert"), packed("update"),   packed("delete"), packed("create"),
      packed("drop"),   packed("alter"),  packed("truncate"), packed("merge"),  packed("replace")};
  static constexpr std::array<uint64_t, 12> OTHERS = {
      packed("from"),  packed("where"), packed("join"),   packed("having"), packed("limit"),   packed("offset"),
      packed("union"), packed("all"),   packed("exists"), packed("in"),     packed("between"), packed("like")};
  constexpr uint64_t GROUP = packed("group"), ORDER = packed("order"), IS = packed("is");
  KeywordCount count;
  const auto add = [&](bool statement) {
    if (count.keywords != SIZE_MAX) ++count.keywords;
    count.statement = count.statement || statement;
  };
  for (size_t i = 0; i < text.size();) {
    if (!is_word_byte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_word_byte(text[end])) ++end;
    const uint64_t word = packed(text.substr(i, end - i));
    const auto is = [word](uint64_t k) { return word == k; };
    if (word == 0) {  // longer than eight, or not all letters
      i = end;
      continue;
    }
    if (std::any_of(STATEMENTS.begin(), STATEMENTS.end(), is)) {
      add(true);
    } else if (std::any_of(OTHERS.begin(), OTHERS.end(), is)) {
      add(false);
    } else if (word == GROUP || word == ORDER) {
      if (const size_t by = skip_space(text, end); by != 0 && word_is(text, by, "BY") != 0) add(false);
    } else if (word == IS) {
      if (const size_t next = skip_space(text, end); next != 0) {
        if (word_is(text, next, "NULL") != 0) {
          add(false);
        } else if (const size_t after_not = word_is(text, next, "NOT"); after_not != 0) {
          if (const size_t null = skip_space(text, after_not); null != 0 && word_is(text, null, "NULL") != 0)
            add(false);
        }
      }
    }
    i = end;
  }
  return count;
}

}  // namespace

KeywordCount count_keywords(std::string_view text) {
  // Beyond ASCII the pattern's word boundaries, white space and case folding follow Unicode: it decides there.
  if (core::utils::skip_ascii(text) == text.size()) return count_ascii_keywords(text);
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
  return detect_sql(text, config, STATEMENT_WORDS.in(core::utils::to_ascii_lower(text)));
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

void cut_values(std::string_view piece, size_t max_values_len, std::string& out, std::vector<Span>& notes) {
  size_t copied = 0, pos = 0;
  size_t cached_line_end = std::string_view::npos, cached_close = std::string_view::npos;
  // Openings never overlap, so one pass of the pattern yields every place a list may start.
  VALUES_OPEN_RE().for_each(piece, [&](const core::utils::Captures& m) {
    if (m.start() < pos) return true;  // inside a list already cut or kept
    const size_t open = m.end() - 1;
    size_t line_end = piece.find('\n', open);
    if (line_end == std::string_view::npos) line_end = piece.size();
    if (line_end != cached_line_end) {  // one search per line keeps repeated VALUES on a line linear
      cached_line_end = line_end;
      cached_close = piece.substr(0, line_end).rfind(')');
    }
    if (cached_close == std::string_view::npos || cached_close <= open) return true;
    const size_t vals_len = cached_close - open - 1;
    if (vals_len > max_values_len) {
      // A row that reports a failure is a fact the reader needs: it stays whole.
      const size_t line_start = piece.rfind('\n', open);
      const size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
      if (!kit::carries_error_signal(piece.substr(from, line_end - from))) {
        out.append(piece.substr(copied, m.start() - copied));
        const size_t note_start = out.size();
        out.append(m.str(1));
        out.append("(... ");
        out.append(std::to_string(vals_len));
        out.append(" bytes truncated ...)");
        notes.push_back({note_start, out.size()});
        copied = cached_close + 1;
      }
    }
    pos = cached_close + 1;
    return true;
  });
  out.append(piece.substr(copied));
}

std::string compact_sql(std::string_view text, const SqlConfig& config) {
  const std::vector<Statement> statements = find_statements(text);
  if (statements.empty()) return std::string(text);
  // First the cuts; `cut_spans` are the statements' places in `cut`, `notes` the cut notes'.
  std::string cut;
  cut.reserve(text.size());
  std::vector<Span> cut_spans, notes;
  size_t copied = 0;
  for (const Statement& s : statements) {
    cut.append(text.substr(copied, s.span.start - copied));
    const size_t start = cut.size();
    const std::string_view statement = text.substr(s.span.start, s.span.end - s.span.start);
    if (s.insert)
      cut_values(statement, config.max_values_len, cut, notes);
    else
      cut.append(statement);
    cut_spans.push_back({start, cut.size()});
    copied = s.span.end;
  }
  cut.append(text.substr(copied));
  if (!config.mask_literals || cut.size() <= MASK_MIN_LEN) return cut;

  std::string out;
  out.reserve(cut.size());
  const std::string_view c = cut;
  LineCursor lines(c);
  size_t at = 0, note = 0;
  for (const Span& s : cut_spans) {
    out.append(c.substr(at, s.start - at));
    size_t from = s.start;
    // The notes inside this statement keep their digits.
    for (; note < notes.size() && notes[note].start < s.end; ++note) {
      mask_statement(c, {from, notes[note].start}, lines, out);
      out.append(c.substr(notes[note].start, notes[note].end - notes[note].start));
      from = notes[note].end;
    }
    mask_statement(c, {from, s.end}, lines, out);
    at = s.end;
  }
  out.append(c.substr(at));
  return out;
}

std::string normalize_sql(std::string_view text) {
  const std::string numbers = NORMALIZE_NUMBER_RE().replace_all_literal(text, "?");
  return NORMALIZE_STRING_RE().replace_all_literal(numbers, "'?'");
}

core::plugin_dispatcher::Detection SqlPlugin::detect(const core::text_slicer::Slice& slice) const {
  // Only a bare SQL text is masked: what a command printed (a file, a dump, a query's echo) keeps its values.
  if (kit::behind_a_command(slice)) return {false, 0.0f};
  return detect_sql(slice.text, config(), slice.found(STATEMENT_WORDS));
}

core::plugin_dispatcher::CompressResult SqlPlugin::compress(const core::text_slicer::Slice& slice,
                                                            core::dictionary_engine::DictionaryEngine&,
                                                            core::dedup_engine::DedupEngine&,
                                                            std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_sql(slice.text, config()), IDENTITY.name);
}

}  // namespace mossglint::plugins::sql_plugin
