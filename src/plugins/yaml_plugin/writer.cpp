#include "plugins/yaml_plugin/writer.h"

#include <algorithm>
#include <cstdint>

#include "core/utils/text.h"

namespace mossglint::plugins::yaml_plugin {
namespace {

constexpr size_t INDENT = 2;
constexpr size_t LONG_KEY_BYTES = 1024;
constexpr std::string_view CORE_TAGS = "tag:yaml.org,2002:";
constexpr std::string_view FUZZY_MARKER = "// [FUZZY_DUP]";
// Marks a tag's reader takes as they are ("#" and, after the handle, "!" and the flow indicators not; "$" is
// written "%24", as decompress would read "$" and capitals as a token or a marker).
constexpr std::string_view TAG_MARKS = ";/?:@&=+_.~*'()";
constexpr std::string_view VERBATIM_MARKS = ";/?:@&=+,_.!~*'()[]";

bool blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A tag's text with every byte a tag cannot hold as it is written "%XX" (the reader decodes it back; a "%" of
// the text is one of them): letters, digits, "-" and the marks in `marks` stay.
void append_tag_text(std::string& out, std::string_view s, std::string_view marks) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : s) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (word || marks.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 0xF]);
    }
  }
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Bytes of marker syntax starting at `i` (holds_marker_syntax), or 0: the "$" (or "// ") to escape.
size_t marker_at(std::string_view s, size_t i) {
  if (s[i] == '/') return s.substr(i).starts_with(FUZZY_MARKER) ? 3 : 0;
  if (s[i] != '$') return 0;
  const std::string_view rest = s.substr(i + 1);
  if (rest.starts_with("FL") || (rest.starts_with("PL") && (rest.size() == 2 || blank_or_break(rest[2])))) return 1;
  size_t j = 0;
  while (j < rest.size() && is_capital(rest[j])) ++j;
  return j > 0 && j < rest.size() && (rest[j] == '|' || (rest[j] >= '0' && rest[j] <= '9')) ? 1 : 0;
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char HEX[] = "0123456789abcdef";
  int digits = 8;
  if (c <= 0xFF) {
    out += "\\x";
    digits = 2;
  } else if (c <= 0xFFFF) {
    out += "\\u";
    digits = 4;
  } else {
    out += "\\U";
  }
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}

}  // namespace

bool document_marker(std::string_view s) {
  return (s.starts_with("---") || s.starts_with("...")) && s.size() > 3 && blank_or_break(s[3]);
}

bool holds_marker_syntax(std::string_view s) {
  for (size_t i = s.find_first_of("$/"); i != std::string_view::npos; i = s.find_first_of("$/", i + 1))
    if (marker_at(s, i) != 0) return true;
  return false;
}

bool opens_with_marker(std::string_view s) {
  size_t j = 1;
  while (j < s.size() && is_capital(s[j])) ++j;
  return s.starts_with('$') && j > 1 && j < s.size() && s[j] == '|';
}

bool plain_allowed(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return false;
  if (blank_or_break(s.front()) || std::string_view(",[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos)
    return false;
  if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || blank_or_break(s[1])))
    return false;
  if (s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ':' && (i + 1 == s.size() || blank_or_break(s[i + 1]))) return false;  // a key's end
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;                          // a comment
    if (c < 0x20 || c == 0x7F) return false;  // control characters, tabs and line breaks
    // C1 controls (NEL among them), the line and paragraph separators (line breaks to a YAML 1.1 reader), the BOM.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
    if (c == 0xE2 && s.substr(i, 3) >= "\xE2\x80\xA8" && s.substr(i, 3) <= "\xE2\x80\xA9") return false;
    if (c == 0xEF && s.substr(i, 3) == "\xEF\xBB\xBF") return false;
  }
  return true;
}

std::string double_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t len = 1;
  for (size_t i = 0; i < s.size(); i += len) {
    if (const size_t marker = marker_at(s, i); marker != 0) {  // "$" as "\x24", "// " as "//\x20"
      len = marker;
      out += marker == 1 ? "\\x24" : "//\\x20";
      continue;
    }
    const char32_t c = core::utils::decode_utf8(s, i, &len);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
      append_escape(out, c);
    } else {
      out.append(s.substr(i, len));
    }
  }
  out += '"';
  return out;
}

std::string single_quoted(std::string_view s) {
  // Characters double_quoted would escape (line breaks, controls, separators, the byte order mark) cannot stand
  // in a single-quoted line; marker syntax could not be escaped there.
  bool fits = !holds_marker_syntax(s);
  for (size_t i = 0; i < s.size() && fits; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    fits = !(c < 0x20 && c != '\t') && c != 0x7F && !(c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0xA0) &&
           !(c == 0xE2 && s.substr(i, 3) >= "\xE2\x80\xA8" && s.substr(i, 3) <= "\xE2\x80\xA9") &&
           !(c == 0xEF && s.substr(i, 3) == "\xEF\xBB\xBF");
  }
  if (!fits) return double_quoted(s);
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (const char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string format_string(std::string_view s) { return plain_allowed(s) ? std::string(s) : double_quoted(s); }

void BlockWriter::put(std::string_view s) {
  out_.append(s);
  const size_t lf = s.rfind('\n');
  column_ = lf == std::string_view::npos ? column_ + s.size() : s.size() - lf - 1;
}

void BlockWriter::indent_to(size_t column) {
  if (column_ < column) put(std::string(column - column_, ' '));
}

void BlockWriter::write_comments(size_t limit) {
  if (comments_ == nullptr) return;
  bool after_comment = false;  // a comment ends the line it is on: one after it starts its own
  for (; next_comment_ < comments_->size() && (*comments_)[next_comment_].at < limit; ++next_comment_) {
    const YamlComment& c = (*comments_)[next_comment_];
    while (next_skipped_ < skipped_.size() && skipped_[next_skipped_].second <= c.at) ++next_skipped_;
    if (next_skipped_ < skipped_.size() && skipped_[next_skipped_].first <= c.at) continue;
    if (in_block_) {
      // After a block scalar's lines a comment starts its line: indented, it could read as one more of them.
      put("\n");
      put(source_.substr(c.at, c.end - c.at));
      in_block_ = false;
      after_comment = true;
      continue;
    }
    if (c.own_line || column_ == 0 || after_comment) {
      if (column_ > 0) put("\n");
    } else {
      put(" ");
    }
    put(source_.substr(c.from, c.end - c.from));
    after_comment = true;
  }
}

void BlockWriter::line_break(size_t limit) {
  write_comments(limit);
  in_block_ = false;
  put("\n");
}

size_t BlockWriter::own_line_column(size_t offset) const {
  if (offset == 0 || offset > source_.size()) return NO_COLUMN;
  size_t start = offset;
  while (start > 0 && (source_[start - 1] == ' ' || source_[start - 1] == '\t')) --start;
  if (start > 0 && source_[start - 1] != '\n' && source_[start - 1] != '\r') return NO_COLUMN;
  return offset - start;
}

void BlockWriter::at(size_t offset, bool note) {
  next_at_ = offset;
  next_note_ = note;
  if (!groups_.empty()) return;
  write_comments(offset);
  if (column_ > 0) put("\n");
}

void BlockWriter::skip_comments(size_t from, size_t through) {
  if (comments_ == nullptr) return;
  size_t end = source_.find_first_of("\r\n", std::min(through > 0 ? through - 1 : 0, source_.size()));
  if (end == std::string_view::npos) end = source_.size();
  // Ranges come in text order; one behind the last (a cut inside an alias written again) has nothing left.
  if (end > from && (skipped_.empty() || from >= skipped_.back().second)) skipped_.emplace_back(from, end);
}

void BlockWriter::directives(std::string_view version,
                             const std::vector<std::pair<std::string, std::string>>& tags, bool start) {
  if (version.empty() && tags.empty() && !start) return;
  if (!version.empty()) put("%YAML " + std::string(version) + "\n");
  for (const auto& [handle, prefix] : tags) {
    std::string line = "%TAG ";
    append_tag_text(line, handle, "!");
    line += ' ';
    append_tag_text(line, prefix, VERBATIM_MARKS);
    put(line + "\n");
    verbatim_local_ = verbatim_local_ || handle == "!";
    verbatim_core_ = verbatim_core_ || handle == "!!";
  }
  put("---\n");
}

std::string BlockWriter::tag_text(std::string_view tag) {
  std::string text;
  if (tag.starts_with(CORE_TAGS) && !verbatim_core_) {
    text = "!!";
    append_tag_text(text, tag.substr(CORE_TAGS.size()), TAG_MARKS);
  } else if (tag.starts_with('!') && (!verbatim_local_ || tag == "!")) {
    text = "!";
    append_tag_text(text, tag.substr(1), TAG_MARKS);
  } else {
    good_ = good_ && !tag.empty();
    text = "!<";
    append_tag_text(text, tag, VERBATIM_MARKS);
    text += '>';
  }
  return text;
}

std::string BlockWriter::properties(std::string_view tag, std::string_view anchor) {
  std::string props;
  if (!anchor.empty()) props.append("&").append(anchor);
  if (!tag.empty()) props.append(anchor.empty() ? "" : " ").append(tag_text(tag));
  return props;
}

void BlockWriter::prepare(Child child, std::string_view props, size_t scalar_size, bool spans_lines) {
  const bool tagged = !props.empty();  // an anchor, a tag or both
  if (groups_.empty()) {  // the root
    if (tagged) {
      put(props);
      put(child == Child::Scalar ? " " : "\n");
    }
    return;
  }
  Group& g = groups_.back();
  const bool key = g.mapping && g.count % 2 == 0;
  ++g.count;
  if (!g.mapping || key) {
    // A key on its line holds 1024 characters at most, its properties included (bytes are counted: never fewer),
    // and no line break (a block scalar).
    if (key)
      g.long_key = child != Child::Scalar || spans_lines || scalar_size + (tagged ? props.size() + 1 : 0) > LONG_KEY_BYTES;
    if (g.count > 1) line_break();
    indent_to(g.indent);
    if (key && !g.long_key) {  // "key: value": the properties and the key on this line
      if (tagged) {
        put(props);
        put(" ");
      }
      return;
    }
    put(key ? "?" : "-");
  } else {
    if (g.long_key) {
      line_break();
      indent_to(g.indent);
    }
    put(":");
  }
  const bool written_value = child == Child::Scalar && scalar_size > 0 && !next_note_ && !spans_lines;
  const size_t own_column = written_value && g.block && !g.long_key ? own_line_column(next_at_) : NO_COLUMN;
  if (tagged && own_column == NO_COLUMN) {
    put(" ");
    put(props);
  }
  if (child == Child::Scalar) {
    // A value the input wrote on a line of its own below its key or "-" stays there (a copyright file's
    // "Copyright:" over its holder), further in than the key or dash.
    if (own_column == NO_COLUMN) {
      put(" ");
    } else {
      line_break(next_at_);
      indent_to(own_column > g.indent ? own_column : g.indent + INDENT);
      if (tagged) {
        put(props);
        put(" ");
      }
    }
  } else if (tagged) {
    line_break(entries_at_);  // the collection starts on the next line, one level in
  } else if (g.mapping && !key && !g.long_key) {
    line_break(entries_at_);  // "key:" and the collection below it
  } else if (child == Child::Sequence && !(g.mapping && g.long_key)) {
    line_break(entries_at_);  // "-" and a sequence below it
  } else if (mapping_below_dash()) {
    line_break(entries_at_);  // a lone "-" over its mapping, as the input had it
  } else if (g.mapping && !key) {
    put(" ");  // ": - item", ": key: value"
  }
}

void BlockWriter::scalar(std::string_view text, std::string_view tag, std::string_view anchor, bool block) {
  prepare(Child::Scalar, properties(tag, anchor), text.size(), block);
  if (text.empty() && out_.ends_with(' ')) {  // an empty value: "key:" or "-" and nothing after
    out_.pop_back();
    --column_;
  }
  put(text);
  in_block_ = block;
}

bool BlockWriter::block_fits(std::string_view block) const {
  const size_t indent = groups_.empty() ? 0 : groups_.back().indent;
  for (size_t nl = block.find('\n'); nl != std::string_view::npos; nl = block.find('\n', nl + 1)) {
    size_t spaces = 0;
    while (nl + 1 + spaces < block.size() && block[nl + 1 + spaces] == ' ') ++spaces;
    if (spaces <= indent) return false;
  }
  return !groups_.empty();
}

void BlockWriter::string(std::string_view value, std::string_view tag, bool quoted, std::string_view anchor) {
  std::string text = quoted ? double_quoted(value) : format_string(value);
  // A root mapping's key starts its line, where "---" or "..." would end the document.
  if (at_root_key() && tag.empty() && text.front() != '"' && document_marker(value)) text = double_quoted(value);
  prepare(Child::Scalar, properties(tag, anchor), text.size());
  put(text);
}

size_t BlockWriter::entry_column(bool mapping, bool tagged, size_t column) const {
  if (groups_.empty()) return column == NO_COLUMN ? 0 : column;
  const Group& g = groups_.back();
  if (column == NO_COLUMN) return g.indent + INDENT;
  // After "-", "?" or ":" on its line a collection's first entry needs a blank before it; below "key:" a sequence
  // may stand in the key's column; on a line of its own, after a tag, entries go further in.
  const bool same_line = !tagged && (g.mapping ? g.count % 2 == 0 || g.long_key : mapping);
  const bool below_key = g.mapping && g.count % 2 == 1 && !g.long_key && !tagged;
  const bool fits = same_line ? column >= g.indent + INDENT
                              : column > g.indent || (below_key && !mapping && column == g.indent);
  return fits ? column : g.indent + INDENT;
}

bool BlockWriter::mapping_below_dash() const {
  return !groups_.empty() && !groups_.back().mapping && groups_.back().block && !next_note_ &&
         own_line_column(entries_at_) != NO_COLUMN;
}

void BlockWriter::begin(bool mapping, std::string_view tag, size_t column, std::string_view anchor, size_t entries) {
  entries_at_ = entries == SIZE_MAX ? next_at_ : entries;
  const std::string props = properties(tag, anchor);
  // Below its "-" a mapping's entries may stand in any column further in than the dash, as after a tag.
  const bool own_line = mapping && props.empty() && mapping_below_dash();
  const size_t indent = entry_column(mapping, !props.empty() || own_line, column);
  if (groups_.empty() && !props.empty()) indent_to(indent);  // the root's properties where its entries start
  prepare(mapping ? Child::Mapping : Child::Sequence, props, 0);
  groups_.push_back(Group{mapping, indent, column != NO_COLUMN});
}

void BlockWriter::end() {
  if (groups_.empty()) {
    good_ = false;
    return;
  }
  const Group g = groups_.back();
  groups_.pop_back();
  if (g.mapping && g.count % 2 != 0) good_ = false;
  if (g.count == 0) {
    indent_to(g.indent);
    put(g.mapping ? "{}" : "[]");
  }
}

}  // namespace mossglint::plugins::yaml_plugin
