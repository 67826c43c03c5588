#include "plugins/yaml_plugin/document.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace mossglint::plugins::yaml_plugin {
namespace {

using Kind = YamlNode::Kind;

bool is_digits_from(std::string_view s, size_t i, bool hex = false) {
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(s[i])) || (hex && std::isxdigit(static_cast<unsigned char>(s[i])))))
      return false;
  return true;
}

// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?
bool is_float_text(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    return is_digits_from(s, i);
  }
  return i == s.size();
}

}  // namespace

PlainType plain_type(std::string_view v) {
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return PlainType::Null;
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") return PlainType::Bool;
  if (is_digits_from(v, (v[0] == '-' || v[0] == '+') ? 1 : 0)) return PlainType::Int;
  if ((v.starts_with("0x") && is_digits_from(v, 2, true)) || (v.starts_with("0o") && is_digits_from(v, 2)))
    return PlainType::Int;
  if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF" || v == "-.inf" ||
      v == "-.Inf" || v == "-.INF" || v == ".nan" || v == ".NaN" || v == ".NAN")
    return PlainType::Float;
  return is_float_text(v) ? PlainType::Float : PlainType::String;
}

namespace {

// libyaml's event parser over a text it does not copy; each event lives until the next call.
// The scanner looks ahead (up to a line's end or 1024 characters) and, per token, walks a list as long as the
// flow collections open, so deep flow nesting costs it the square of its depth before any event says so. The
// text is handed over FEED_BYTES at a time, and the parser's own count of open flow collections stops it there.
class Events {
 public:
  explicit Events(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input(&parser_, &Events::feed, this);
  }
  ~Events() {
    if (held_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The next event, or none on a syntax error.
  const yaml_event_t* next() {
    if (held_) yaml_event_delete(&event_);
    held_ = yaml_parser_parse(&parser_, &event_) != 0;
    return held_ ? &event_ : nullptr;
  }

 private:
  static constexpr size_t FEED_BYTES = 16;

  static int feed(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
    auto* self = static_cast<Events*>(data);
    if (self->parser_.flow_level > static_cast<int>(MAX_FLOW_NESTING)) return 0;  // an input error ends it
    const size_t n = std::min({size, FEED_BYTES, self->text_.size() - self->fed_});
    std::memcpy(buffer, self->text_.data() + self->fed_, n);
    self->fed_ += n;
    *size_read = n;
    return 1;
  }

  std::string_view text_;
  size_t fed_ = 0;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool held_ = false;
};

std::string_view str(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Byte offsets of the parser's marks, which count characters: a cursor that moves through the text from where it
// was last asked (the marks of successive events lie close together).
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view text) : text_(text) {
    if (text.starts_with("\xEF\xBB\xBF")) byte_ = 3;  // a leading byte order mark is no character to the parser
    start_ = byte_;
    utf16_ = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  }
  // The byte where character `index` starts, or none when it lies outside the text.
  std::optional<size_t> at(size_t index) {
    if (utf16_) return std::nullopt;  // the parser reads such a text as UTF-16
    for (; char_ > index; --char_) {  // the parser checked the text is UTF-8: continuation bytes end a step back
      if (byte_ <= start_) return std::nullopt;
      do --byte_;
      while (byte_ > start_ && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80);
    }
    for (; char_ < index; ++char_) {
      if (byte_ >= text_.size()) return std::nullopt;
      const auto lead = static_cast<unsigned char>(text_[byte_]);
      byte_ += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    if (byte_ > text_.size()) return std::nullopt;
    return byte_;
  }

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t char_ = 0;
  size_t byte_ = 0;
  bool utf16_ = false;
};

bool line_break_in(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The bytes of a quoted scalar as written (on one line), or of a block scalar ("|" or ">" to its last line, that
// line's end left out): its properties ("&a", "!t") skipped. Empty where they cannot be written again as they are:
// a block scalar with an indentation indicator (it counts from its parent's column), a line break other than a
// line feed, or empty or blank lines last.
std::string_view scalar_source(std::string_view event, YamlNode::Style style) {
  size_t i = 0;
  while (i < event.size() && (event[i] == '&' || event[i] == '!')) {
    while (i < event.size() && event[i] != ' ' && event[i] != '\t') ++i;
    while (i < event.size() && (event[i] == ' ' || event[i] == '\t')) ++i;
  }
  std::string_view s = event.substr(i);
  if (style == YamlNode::Style::Block) {
    // Line breaks other than "\n" (CR, and NEL, LS, PS to this YAML 1.1 parser) would not be lines to decompress.
    if (s.empty() || (s.front() != '|' && s.front() != '>') || s.find('\r') != std::string_view::npos ||
        s.find("\xC2\x85") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
        s.find("\xE2\x80\xA9") != std::string_view::npos)
      return {};
    for (size_t j = 1; j < 3 && j < s.size(); ++j)
      if (s[j] >= '0' && s[j] <= '9') return {};
    if (s.ends_with('\n')) s.remove_suffix(1);
    // A last line of blanks alone would end the scalar, once written, without its line break.
    const size_t last = s.rfind('\n');
    if (last != std::string_view::npos && s.find_first_not_of(" \t", last + 1) == std::string_view::npos) return {};
    return s;
  }
  const char quote = style == YamlNode::Style::Single ? '\'' : '"';
  if (s.size() < 2 || s.front() != quote || s.back() != quote || line_break_in(s)) return {};
  return s;
}

class Builder {
 public:
  explicit Builder(std::string_view text)
      : offsets_(text), max_bytes_(MAX_EXPANSION * text.size() + MAX_EXPANSION_SLACK) {
    doc_.source = text;
  }

  // False when the event ends the reading: an error, a second document, a bound passed.
  bool on(const yaml_event_t& e) {
    if (e.type == YAML_SCALAR_EVENT || e.type == YAML_ALIAS_EVENT || e.type == YAML_SEQUENCE_START_EVENT ||
        e.type == YAML_MAPPING_START_EVENT)
      last_block_.reset();  // a node follows
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ != 1) return false;
        doc_.start = position(e.start_mark.index);
        directives(e);
        return true;
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        YamlNode n;
        n.kind = Kind::Scalar;
        n.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        n.style = n.plain                                      ? YamlNode::Style::Plain
                  : s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ? YamlNode::Style::Single
                  : s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE ? YamlNode::Style::Double
                                                               : YamlNode::Style::Block;
        n.tag = tag_index(str(s.tag));
        n.anchor = anchor_index(s.anchor);
        n.text = static_cast<uint32_t>(doc_.texts.size());
        n.size = static_cast<uint32_t>(s.length);
        entry_column(e);
        place(n, e);
        if (n.style == YamlNode::Style::Block || e.end_mark.line == e.start_mark.line) keep_source(n);
        spans_.push_back({n.at, n.end, static_cast<uint32_t>(doc_.nodes.size())});
        doc_.texts.append(reinterpret_cast<const char*>(s.value), s.length);
        const uint32_t at = add(n);
        doc_.folded = doc_.folded || (n.style != YamlNode::Style::Block && e.end_mark.line > e.start_mark.line);
        const size_t bytes = s.length + NODE_BYTES;
        if (!count(1, bytes)) return false;
        if (s.anchor != nullptr) anchors_.insert_or_assign(std::string(str(s.anchor)), Anchor{at, 1, bytes});
        return true;
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(std::string(str(e.data.alias.anchor)));
        if (it == anchors_.end()) return false;  // unknown, or a collection still open (a cycle)
        YamlNode n;
        n.kind = Kind::Alias;
        n.first = it->second.node;
        entry_column(e);
        place(n, e);
        add(n);
        return count(it->second.expanded, it->second.bytes);
      }
      case YAML_SEQUENCE_START_EVENT:
        entry_column(e);
        return open(Kind::Sequence, str(e.data.sequence_start.tag), e.data.sequence_start.anchor,
                    e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE, e);
      case YAML_MAPPING_START_EVENT:
        entry_column(e);
        return open(Kind::Mapping, str(e.data.mapping_start.tag), e.data.mapping_start.anchor,
                    e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE, e);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      case YAML_DOCUMENT_END_EVENT:
        doc_.explicit_end = e.data.document_end.implicit == 0;
        return true;
      default:
        return true;
    }
  }

  std::optional<YamlDocument> take() {
    if (documents_ != 1 || doc_.nodes.empty() || !open_.empty()) return std::nullopt;
    if (!find_comments()) return std::nullopt;
    // A block scalar that ends the document keeps its last line break only where a line break still follows it
    // once what stood after it (blank lines) is gone: a comment written after it, or the text's own last line
    // break; written again otherwise.
    if (last_block_) {
      const std::string_view rest = doc_.source.substr(last_block_->second);
      const bool ends_broken = doc_.source.ends_with('\n') || doc_.source.ends_with('\r');
      const bool comment_follows = !doc_.comments.empty() && doc_.comments.back().at >= last_block_->second;
      if (!rest.empty() && !comment_follows &&
          (!ends_broken || rest.find_first_not_of(" \t\r\n") == std::string_view::npos))
        doc_.nodes[last_block_->first].source_size = 0;
    }
    return std::move(doc_);
  }

 private:
  static constexpr size_t NODE_BYTES = 2;  // charged for a node besides its text

  struct Open {
    uint32_t node;
    uint32_t last = YamlNode::NONE;  // last child so far
    size_t total_before;             // expanded nodes before this one opened
    size_t bytes_before;             // and their bytes
    std::string anchor;
    bool anchored;
    bool flow;
    bool column_waits;  // a block collection with properties: its first entry gives its column
  };
  struct Anchor {
    uint32_t node;
    size_t expanded;  // nodes of its subtree with every alias expanded
    size_t bytes;     // and the bytes they write
  };

  void directives(const yaml_event_t& e) {
    const auto& d = e.data.document_start;
    doc_.explicit_start = d.implicit == 0;
    if (d.version_directive != nullptr)
      doc_.version = std::to_string(d.version_directive->major) + "." + std::to_string(d.version_directive->minor);
    for (const yaml_tag_directive_t* t = d.tag_directives.start; t != d.tag_directives.end; ++t)
      doc_.tag_directives.emplace_back(str(t->handle), str(t->prefix));
  }

  // The column of the open collection from its first entry (event `e`), when it waits for one: the "-" or "?"
  // before the entry, else a key's own column. Only collections with properties wait: a few a line at the most
  // (MAX_NESTING), each walking back to its line's start once.
  void entry_column(const yaml_event_t& e) {
    if (open_.empty() || !open_.back().column_waits) return;
    Open& parent = open_.back();
    parent.column_waits = false;
    YamlNode& p = doc_.nodes[parent.node];
    const bool mapping = p.kind == Kind::Mapping;
    const std::optional<size_t> at = offsets_.at(e.start_mark.index);
    if (!at || e.start_mark.column >= YamlNode::NONE) return;
    const std::string_view src = doc_.source;
    size_t mark = *at;  // the indicator may stand on an earlier line ("-" and the item below it)
    while (mark > 0 && std::string_view(" \t\r\n").find(src[mark - 1]) != std::string_view::npos) --mark;
    // An indicator stands apart: a blank or a line's start before it (not the end of a tag such as "!a-").
    const bool apart = mark < 2 || std::string_view(" \t\r\n").find(src[mark - 2]) != std::string_view::npos;
    if (mark > 0 && src[mark - 1] == (mapping ? '?' : '-') && apart) {
      size_t line = mark - 1, column = 0;  // characters from its line's start
      for (; line > 0 && src[line - 1] != '\n' && src[line - 1] != '\r'; --line)
        if ((static_cast<unsigned char>(src[line - 1]) & 0xC0) != 0x80) ++column;
      p.column = static_cast<uint32_t>(std::min<size_t>(column, YamlNode::NONE - 1));
    } else if (mapping) {
      p.column = static_cast<uint32_t>(e.start_mark.column);
    }
  }

  // A node's place in the text; an unknown one leaves it at 0 (comments are then refused, find_comments).
  uint32_t position(size_t index) {
    const std::optional<size_t> at = offsets_.at(index);
    if (!at || *at >= UINT32_MAX) {
      positions_known_ = false;
      return 0;
    }
    return static_cast<uint32_t>(*at);
  }

  void place(YamlNode& n, const yaml_event_t& e) {
    n.at = position(e.start_mark.index);
    n.end = std::max(n.at, position(e.end_mark.index));
  }

  void keep_source(YamlNode& n) {
    if (n.style == YamlNode::Style::Plain || !positions_known_) return;
    const std::string_view event = doc_.source.substr(n.at, n.end - n.at);
    const std::string_view s = scalar_source(event, n.style);
    if (s.empty()) return;
    n.source = static_cast<uint32_t>(s.data() - doc_.source.data());
    n.source_size = static_cast<uint32_t>(s.size());
    if (n.style == YamlNode::Style::Block) last_block_ = {doc_.nodes.size(), n.end};
  }

  // The comments of the text: a "#" at a line's start or after a blank, outside every scalar. A "#" on the
  // first line of a block scalar (after "|" or ">") is the scalar's: it stays with the scalar's bytes. False
  // when they cannot be placed: positions unknown, or a comment running over a line break the reader takes
  // and a line of text does not (NEL, LS, PS).
  bool find_comments() {
    const std::string_view src = doc_.source;
    if (src.find('#') == std::string_view::npos) return true;
    if (!positions_known_) return false;
    size_t span = 0, header_end = 0;  // header_end: where the first line of spans_[span] ends
    size_t line = 0, scanned = 0;      // the start of the line holding `hash`, found searching back to `scanned`
    for (size_t hash = src.find('#'); hash != std::string_view::npos; hash = src.find('#', hash + 1)) {
      const size_t brk = src.substr(scanned, hash - scanned).find_last_of("\r\n");
      if (brk != std::string_view::npos) line = scanned + brk + 1;
      scanned = hash;
      if (hash > line && src[hash - 1] != ' ' && src[hash - 1] != '\t') continue;
      for (; span < spans_.size() && spans_[span].end <= hash; ++span) header_end = 0;
      if (span < spans_.size() && spans_[span].start <= hash) {
        YamlNode& n = doc_.nodes[spans_[span].node];
        if (header_end == 0) header_end = std::min(src.find_first_of("\r\n", n.at), src.size());
        if (n.style == YamlNode::Style::Block && hash < header_end) n.header_comment = true;
        continue;
      }
      size_t line_end = src.find_first_of("\r\n", hash);
      if (line_end == std::string_view::npos) line_end = src.size();
      const std::string_view text = src.substr(hash, line_end - hash);
      if (text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
          text.find("\xE2\x80\xA9") != std::string_view::npos)
        return false;
      YamlComment c;
      c.at = static_cast<uint32_t>(hash);
      c.end = static_cast<uint32_t>(line_end);
      while (c.end > c.at && (src[c.end - 1] == ' ' || src[c.end - 1] == '\t')) --c.end;
      c.own_line = src.substr(line, hash - line).find_first_not_of(" \t") == std::string_view::npos;
      c.from = c.own_line ? static_cast<uint32_t>(line) : c.at;
      doc_.comments.push_back(c);
      hash = scanned = line_end;  // the rest of the line is the comment's
      if (hash == src.size()) break;
    }
    return true;
  }

  uint32_t tag_index(std::string_view tag) {
    if (tag.empty()) return 0;
    auto [it, added] = tag_ids_.try_emplace(std::string(tag), static_cast<uint32_t>(doc_.tags.size() + 1));
    if (added) doc_.tags.emplace_back(tag);
    return it->second;
  }

  uint32_t anchor_index(const yaml_char_t* anchor) {
    if (anchor == nullptr) return 0;
    doc_.anchors.emplace_back(str(anchor));
    return static_cast<uint32_t>(doc_.anchors.size());
  }

  uint32_t add(const YamlNode& n) {
    const auto at = static_cast<uint32_t>(doc_.nodes.size());
    doc_.nodes.push_back(n);
    if (!open_.empty()) {
      Open& parent = open_.back();
      YamlNode& p = doc_.nodes[parent.node];
      if (parent.last == YamlNode::NONE) {
        p.first = at;
      } else {
        doc_.nodes[parent.last].next = at;
      }
      parent.last = at;
      ++p.size;
      p.end = std::max(p.end, n.end);
    }
    return at;
  }

  bool count(size_t nodes, size_t bytes) {
    total_ += nodes;
    bytes_ += bytes;
    return total_ <= MAX_NODES && bytes_ <= max_bytes_;
  }

  bool open(Kind kind, std::string_view tag, const yaml_char_t* anchor, bool flow, const yaml_event_t& e) {
    if (open_.size() >= MAX_NESTING || (flow && ++flow_open_ > MAX_FLOW_NESTING)) return false;
    YamlNode n;
    n.kind = kind;
    n.tag = tag_index(tag);
    n.anchor = anchor_index(anchor);
    n.at = n.end = position(e.start_mark.index);
    // A block collection's event starts at its first "-" or key, or at its properties: then its first entry
    // tells the column.
    const bool column_waits = !flow && (anchor != nullptr || !tag.empty());
    if (!flow && !column_waits && e.start_mark.column < YamlNode::NONE)
      n.column = static_cast<uint32_t>(e.start_mark.column);
    const size_t before = total_, bytes_before = bytes_;
    const uint32_t at = add(n);
    open_.push_back(
        Open{at, YamlNode::NONE, before, bytes_before, std::string(str(anchor)), anchor != nullptr, flow, column_waits});
    return count(1, NODE_BYTES);
  }

  bool close() {
    if (open_.empty()) return false;
    Open o = std::move(open_.back());
    open_.pop_back();
    if (o.flow) --flow_open_;
    if (!open_.empty()) {
      uint32_t& end = doc_.nodes[open_.back().node].end;
      end = std::max(end, doc_.nodes[o.node].end);
    }
    if (doc_.nodes[o.node].kind == Kind::Mapping && repeats_a_key(doc_.nodes[o.node])) return false;
    if (o.anchored)
      anchors_.insert_or_assign(std::move(o.anchor), Anchor{o.node, total_ - o.total_before, bytes_ - o.bytes_before});
    return true;
  }

  // Two scalar keys written the same: strings (quoted, tagged, or plain ones that read as strings; the rewrite
  // drops a string key's tag) with the same text, or plain null, boolean or number keys with the same text.
  bool repeats_a_key(const YamlNode& map) {
    keys_.clear();
    bool is_key = true;
    for (uint32_t c = map.first; c != YamlNode::NONE; c = doc_.nodes[c].next, is_key = !is_key) {
      if (!is_key) continue;
      const YamlNode& k = doc_.resolve(doc_.nodes[c]);
      if (k.kind != Kind::Scalar) continue;
      const std::string_view text = doc_.text(k);
      if (doc_.resolves(k) && plain_type(text) != PlainType::String) {
        keys_.emplace_back(1, text.empty() ? "~" : text);
      } else {
        keys_.emplace_back(0, text);
      }
    }
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
  }

  YamlDocument doc_;
  ByteOffsets offsets_;
  size_t max_bytes_;
  std::vector<Open> open_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::unordered_map<std::string, uint32_t> tag_ids_;
  std::vector<std::pair<uint32_t, std::string_view>> keys_;
  std::optional<std::pair<size_t, size_t>> last_block_;  // the last node when a block scalar: its index, its end
  struct Span {
    uint32_t start, end, node;
  };
  std::vector<Span> spans_;  // every scalar's bytes, in text order
  bool positions_known_ = true;
  size_t total_ = 0;
  size_t bytes_ = 0;
  size_t flow_open_ = 0;
  int documents_ = 0;
};

}  // namespace

bool opens_with_plain_scalar(std::string_view text) {
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  size_t pos = 0;
  for (;;) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '#') {
      // A comment line, when no other line break (a lone CR, or NEL, LS, PS) can end it early.
      if (nl == std::string_view::npos) return false;
      for (size_t j = i; j < line.size(); ++j) {
        const auto c = static_cast<unsigned char>(line[j]);
        if (c >= 0x80 || (c == '\r' && j + 1 != line.size())) return false;
      }
      pos = nl + 1;
      continue;
    }
    if (line.substr(i) == "\r" || i == line.size()) {  // a blank line
      if (nl == std::string_view::npos) return false;
      pos = nl + 1;
      continue;
    }
    // A plain scalar opens with a letter, a digit or a character no indicator ("<testsuite", "$ make"), or with
    // "-" before a letter or digit ("-a", "--all"); never "---" nor "...".
    const std::string_view rest = line.substr(i);
    const bool opens = alnum(rest[0]) || std::string_view("$()+/;<=\\^_~").find(rest[0]) != std::string_view::npos ||
                       (rest.size() > 1 && rest[0] == '-' && alnum(rest[1])) ||
                       (rest.size() > 2 && rest[0] == '-' && rest[1] == '-' && alnum(rest[2]));
    if (!opens) return false;
    // A key needs a ":" before a blank or a line break on its own line; a ":" before any other printable ASCII
    // character is the scalar's own.
    for (size_t at = rest.find(':'); at != std::string_view::npos; at = rest.find(':', at + 1)) {
      if (at + 1 == rest.size()) return false;
      const auto next = static_cast<unsigned char>(rest[at + 1]);
      if (next <= 0x20 || next >= 0x7F) return false;
    }
    return true;
  }
}

std::optional<YamlDocument> read_document(std::string_view text) {
  if (text.size() >= UINT32_MAX) return std::nullopt;
  Events events(text);
  Builder builder(text);
  while (const yaml_event_t* e = events.next()) {
    if (e->type == YAML_STREAM_END_EVENT) return builder.take();
    if (!builder.on(*e)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace mossglint::plugins::yaml_plugin
