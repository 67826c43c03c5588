// Which parts of a text are SQL statements. A statement opens with a statement keyword at the start of a line
// (or after the ";" of one before it), written in upper or lower case, followed by the clauses that keyword
// takes ("INSERT INTO t", "UPDATE t SET", "DELETE FROM t", "SELECT ... FROM t", "CREATE TABLE t", ...). It runs
// to its ";", or, without one, over the lines that continue it. Prose that opens with "Update the" or a diff
// line holding "DELETE = 'DELETE'" is no statement.
#include <algorithm>
#include <array>

#include "core/utils/text.h"
#include "plugins/sql_plugin/types.h"

namespace mossglint::plugins::sql_plugin {
namespace {

namespace u = core::utils;

bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// All upper or all lower case: prose capitalises the first word of a sentence, SQL rarely does.
bool keyword_case(std::string_view w) {
  bool upper = false, lower = false;
  for (char c : w) {
    if (c >= 'A' && c <= 'Z') upper = true;
    if (c >= 'a' && c <= 'z') lower = true;
  }
  return !(upper && lower);
}

template <typename Words>
bool is_one_of_list(std::string_view w, const Words& words) {
  for (std::string_view k : words)
    if (u::eq_ignore_ascii_case(w, k)) return true;
  return false;
}
bool is_one_of(std::string_view w, std::initializer_list<std::string_view> words) { return is_one_of_list(w, words); }

// A word at `i`, or an empty view.
std::string_view word_at(std::string_view text, size_t i) {
  if (i >= text.size() || !is_word_start(text[i])) return {};
  size_t j = i + 1;
  while (j < text.size() && is_word_char(text[j])) ++j;
  // "select_all" or "update2" is one identifier, never a keyword.
  return text.substr(i, j - i);
}

// Words that open a line continuing the statement above it.
bool is_clause_word(std::string_view w) {
  return keyword_case(w) &&
         is_one_of(w, {"FROM",   "WHERE",  "AND",       "OR",     "JOIN",   "INNER",  "LEFT",   "RIGHT",
                       "FULL",   "CROSS",  "NATURAL",   "ON",     "USING",  "GROUP",  "ORDER",  "HAVING",
                       "LIMIT",  "OFFSET", "FETCH",     "UNION",  "INTERSECT", "EXCEPT", "VALUES", "SET",
                       "RETURNING", "WINDOW", "SELECT", "ADD",    "ALTER",  "RENAME", "OWNER",  "WHEN",
                       "THEN",   "ELSE",   "END"});
}

struct Extent {
  size_t end = 0;
  bool terminated = false;  // ends with its ";"
};

// Does the line after the line feed at `nl` go on with the statement?
bool continues(std::string_view text, size_t line_start, size_t nl, size_t depth) {
  size_t next = nl + 1;
  while (next < text.size() && is_blank(text[next])) ++next;
  if (next >= text.size() || text[next] == '\n') return false;  // a blank line ends it
  if (depth > 0) return true;
  const char first = text[next];
  if (first == '(' || first == ')') return true;
  size_t last = nl;
  while (last > line_start && is_blank(text[last - 1])) --last;
  if (last > line_start) {
    const char c = text[last - 1];
    if (c == ',' || c == '(' || c == '=') return true;
  }
  return is_clause_word(word_at(text, next));
}

// From the keyword at `start` to the statement's ";" (included), or to the end of its last line.
Extent statement_extent(std::string_view text, size_t start) {
  size_t depth = 0, line_start = start, i = start;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const size_t close = text.find_first_of(c == '\'' ? std::string_view("'\n") : std::string_view("\"\n"), i + 1);
      // An unclosed quote holds the rest of its line.
      if (close == std::string_view::npos) return {n, false};
      i = text[close] == '\n' ? close : close + 1;
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return {n, false};
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ';') return {i + 1, true};
    if (c == '\n') {
      if (!continues(text, line_start, i, depth)) return {i, false};
      line_start = i + 1;
    }
    ++i;
  }
  return {n, false};
}

// Reads the tokens of one statement: words, quoted names, numbers, literals and single punctuation marks,
// skipping white space and "--" comments.
class Tokens {
 public:
  Tokens(std::string_view text, size_t from, size_t end) : text_(text.substr(0, end)), i_(from) {}

  // The next token, or an empty view at the end of the statement.
  std::string_view next() {
    skip();
    if (i_ >= text_.size()) return {};
    const size_t start = i_;
    const char c = text_[i_];
    if (is_word_start(c) || (c >= '0' && c <= '9')) {
      while (i_ < text_.size() && is_word_char(text_[i_])) ++i_;
    } else if (c == '"' || c == '`' || c == '\'') {
      const size_t close = text_.find(c, i_ + 1);
      i_ = close == std::string_view::npos ? text_.size() : close + 1;
    } else {
      ++i_;
    }
    return text_.substr(start, i_ - start);
  }
  std::string_view peek() {
    const size_t at = i_;
    const std::string_view t = next();
    i_ = at;
    return t;
  }

 private:
  void skip() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (is_blank(c) || c == '\n') {
        ++i_;
      } else if (c == '-' && i_ + 1 < text_.size() && text_[i_ + 1] == '-') {
        const size_t nl = text_.find('\n', i_);
        i_ = nl == std::string_view::npos ? text_.size() : nl;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  size_t i_;
};

bool is_name(std::string_view t) {
  return !t.empty() && (is_word_start(t[0]) || t[0] == '"' || t[0] == '`');
}
bool is_word(std::string_view t, std::string_view w) { return u::eq_ignore_ascii_case(t, w); }

// A name, qualified by "." any number of times ("public.builds"); false when none stands here.
bool take_name(Tokens& tokens) {
  if (!is_name(tokens.next())) return false;
  while (tokens.peek() == ".") {
    tokens.next();
    if (!is_name(tokens.next())) return false;
  }
  return true;
}

enum Follow : unsigned { CLAUSE_ONLY = 0, MAY_END = 1, MAY_OPEN = 2 };

// A table after its keyword: optional ONLY, the name, an optional alias, then one of `followers`, or (with
// MAY_END) the end of the statement, ";", ")" or ",", or (with MAY_OPEN) "(".
bool table_then(Tokens& tokens, std::initializer_list<std::string_view> followers, unsigned follow) {
  if (is_word(tokens.peek(), "ONLY")) tokens.next();
  if (!take_name(tokens)) return false;
  std::string_view t = tokens.next();
  auto is_follower = [&](std::string_view w) {
    if (w.empty() || w == ";" || w == ")" || w == ",") return (follow & MAY_END) != 0;
    return ((follow & MAY_OPEN) != 0 && w == "(") || is_one_of(w, followers);
  };
  if (is_follower(t)) return true;
  if (is_word(t, "AS")) t = tokens.next();
  if (!is_name(t)) return false;  // an alias
  return is_follower(tokens.next());
}

constexpr std::array<std::string_view, 24> OBJECT_KINDS = {
    "TABLE",  "INDEX",   "VIEW",      "SEQUENCE",  "SCHEMA",      "DATABASE",     "FUNCTION", "PROCEDURE",
    "TRIGGER", "TYPE",   "EXTENSION", "ROLE",      "USER",        "DOMAIN",       "POLICY",   "AGGREGATE",
    "COLLATION", "SERVER", "TABLESPACE", "PUBLICATION", "SUBSCRIPTION", "RULE", "EVENT", "STATISTICS"};

// "CREATE [OR REPLACE] [modifiers] KIND [IF [NOT] EXISTS] name", and the same without the first two for DROP
// and ALTER.
bool object_statement(Tokens& tokens, bool create) {
  std::string_view t = tokens.next();
  if (create && is_word(t, "OR")) {
    if (!is_word(tokens.next(), "REPLACE")) return false;
    t = tokens.next();
  }
  while (create && is_one_of(t, {"TEMP", "TEMPORARY", "UNIQUE", "UNLOGGED", "MATERIALIZED", "GLOBAL", "LOCAL",
                                 "RECURSIVE", "FOREIGN"}))
    t = tokens.next();
  if (!is_one_of_list(t, OBJECT_KINDS)) return false;
  for (int i = 0; i < 3; ++i) {
    const std::string_view p = tokens.peek();
    if (!is_one_of(p, {"IF", "NOT", "EXISTS", "ONLY", "CONCURRENTLY"})) break;
    tokens.next();
  }
  return take_name(tokens);
}

bool select_statement(Tokens& tokens, const Extent& extent) {
  // A select list, then FROM and a table outside any parentheses; or a whole statement closed by ";".
  size_t depth = 0, items = 0;
  for (std::string_view t = tokens.next(); !t.empty(); t = tokens.next()) {
    if (t == "(") ++depth;
    if (t == ")" && depth > 0) --depth;
    if (depth == 0 && is_word(t, "FROM")) {
      if (items == 0) return false;
      if (tokens.peek() == "(") return true;
      return table_then(tokens, {"WHERE", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "GROUP",
                                 "ORDER", "HAVING", "LIMIT", "OFFSET", "UNION", "INTERSECT", "EXCEPT", "WINDOW",
                                 "FETCH", "FOR", "ON", "USING", "TABLESAMPLE"},
                        MAY_END);
    }
    ++items;
  }
  return items > 0 && extent.terminated;
}

enum class Kind { None, Insert, Other };

// The first letters of the statement keywords below, in either case.
bool may_open_keyword(char c) {
  switch (c | 0x20) {
    case 'a': case 'c': case 'd': case 'i': case 'm': case 'r': case 's': case 't': case 'u': return true;
    default: return false;
  }
}

Kind statement_kind(std::string_view keyword) {
  // "drop" to "truncate": a word of another length is none of them.
  if (keyword.size() < 4 || keyword.size() > 8 || !keyword_case(keyword)) return Kind::None;
  if (is_word(keyword, "INSERT")) return Kind::Insert;
  return is_one_of(keyword, {"SELECT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "TRUNCATE", "MERGE",
                             "REPLACE"})
             ? Kind::Other
             : Kind::None;
}

bool has_structure(std::string_view text, size_t start, std::string_view keyword, const Extent& extent) {
  Tokens tokens(text, start + keyword.size(), extent.end);
  if (is_word(keyword, "INSERT") || is_word(keyword, "MERGE") || is_word(keyword, "REPLACE")) {
    if (!is_word(tokens.next(), "INTO")) return false;
    return table_then(tokens, {"VALUES", "SELECT", "DEFAULT", "OVERRIDING", "USING", "SET", "WITH"}, MAY_OPEN);
  }
  if (is_word(keyword, "UPDATE")) return table_then(tokens, {"SET"}, CLAUSE_ONLY);
  if (is_word(keyword, "DELETE")) {
    if (!is_word(tokens.next(), "FROM")) return false;
    return table_then(tokens, {"WHERE", "USING", "RETURNING"}, MAY_END);
  }
  if (is_word(keyword, "TRUNCATE")) {
    if (is_word(tokens.peek(), "TABLE")) tokens.next();
    return table_then(tokens, {"RESTART", "CONTINUE", "CASCADE", "RESTRICT"}, MAY_END);
  }
  if (is_word(keyword, "SELECT")) return select_statement(tokens, extent);
  return object_statement(tokens, is_word(keyword, "CREATE"));
}

}  // namespace

std::vector<Statement> find_statements(std::string_view text, size_t limit) {
  std::vector<Statement> found;
  size_t pos = 0;
  const size_t n = text.size();
  // The first ";" and line feed at or after some place before `pos`: each sought again only once passed, so each
  // is found once (a long line holds many statements' ends).
  size_t semicolon = text.find(';');
  size_t line_feed = text.find('\n');
  while (pos < n && found.size() < limit) {
    size_t q = pos;
    while (q < n && is_blank(text[q])) ++q;
    // Most lines open with no keyword's first letter: no word need be read.
    const std::string_view keyword = q < n && may_open_keyword(text[q]) ? word_at(text, q) : std::string_view();
    const Kind kind = keyword.empty() ? Kind::None : statement_kind(keyword);
    if (kind != Kind::None) {
      // Every candidate resumes the search after its own extent, so each byte is read a bounded number of times.
      const Extent extent = statement_extent(text, q);
      if (has_structure(text, q, keyword, extent)) found.push_back({{q, extent.end}, kind == Kind::Insert});
      pos = extent.end > q ? extent.end : q + 1;
      continue;
    }
    if (semicolon != std::string_view::npos && semicolon < q) semicolon = text.find(';', q);
    if (line_feed != std::string_view::npos && line_feed < q) line_feed = text.find('\n', q);
    const size_t stop = std::min(line_feed, semicolon);
    if (stop == std::string_view::npos) break;
    pos = stop + 1;
  }
  return found;
}

}  // namespace mossglint::plugins::sql_plugin
