/*
 * Turns an XML text into a stream of events without copying it: every name, attribute text and
 * text piece is a view into the input, which must outlive them. next() switches between text runs
 * and markup, keeping the current run's end in text_end_ so text() can hand out one piece per
 * call; markup() skips comments, processing instructions and document types, checks end tags
 * against the open_ stack and emits start and empty tags with their attribute text unparsed.
 * unescape expands references afterwards, and attribute and attributes walk the raw attribute text
 * one name = value pair at a time.
 */
#include "core/utils/xml_reader.h"

#include <cstdint>

#include "core/utils/text.h"

namespace mossglint::core::utils::xml {
namespace {

constexpr size_t NPOS = std::string_view::npos;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// Any byte from 0x80 up is taken, so a name in UTF-8 passes whole without being decoded.
bool is_ref_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the reference starting with the "&" at `at` ("&name;", "&#10;", "&#x1F;"), or 0 when there is none.
size_t reference_length(std::string_view s, size_t at) {
  size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    bool hex = i < s.size() && s[i] == 'x';
    if (hex) ++i;
    size_t start = i;
    while (i < s.size() && (hex ? is_hex(s[i]) : is_digit(s[i]))) ++i;
    if (i == start) return 0;
  } else {
    size_t start = i;
    while (i < s.size() && is_ref_name_char(s[i])) ++i;
    if (i == start) return 0;
  }
  // Counts from the "&" through the ";": "&#x1F;" at 0 stops its digits at 5, finds ";" there and
  // gives 5 + 1 - 0 = 6.
  return i < s.size() && s[i] == ';' ? i + 1 - at : 0;
}

std::optional<char32_t> char_reference(std::string_view body) {  // body without "&#" and ";"
  bool hex = !body.empty() && body[0] == 'x';
  if (hex) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : body) {
    uint32_t digit;
    if (is_digit(c)) {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && is_hex(c)) {
      // OR-ing in 0x20 lowers an ASCII letter, so 'F' and 'f' both give 15.
      digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checked after every digit, so the value never passes 0x10FFFF * 16 + 15 and cannot wrap a
    // uint32.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

bool Reader::next(Event& event) {
  // Loops while a blank piece, a skipped markup or a finished run gave no event; a failure ends
  // the stream for good.
  while (!failed_) {
    if (text_end_ > pos_) {
      if (text(event)) return true;
      continue;
    }
    // A run is over once pos_ has reached its end; 0 marks no run, as pos_ is never below it.
    text_end_ = 0;
    if (pos_ >= doc_.size()) return false;
    if (doc_[pos_] == '<') {
      if (markup(event)) return true;
      continue;
    }
    // A text run stops at the next "<", or at the end of the input when there is none.
    size_t lt = doc_.find('<', pos_);
    text_end_ = lt == NPOS ? doc_.size() : lt;
  }
  return false;
}

// Emits the next non-blank piece of the text run [pos_, text_end_), cut at references (in TextMode::Whole: the
// run whole, when it is not blank).
bool Reader::text(Event& event) {
  event.kind = EventKind::Text;
  event.name = {};
  event.attrs = {};
  event.cdata = false;
  if (mode_ == TextMode::Whole) {
    event.text = doc_.substr(pos_, text_end_ - pos_);
    pos_ = text_end_;
    return !trim_xml(event.text).empty();
  }
  size_t start = pos_;
  size_t search = pos_;
  for (;;) {
    // Searching a prefix of doc_ keeps offsets absolute while stopping at the run's end; a "&"
    // that starts no reference is passed over and stays in the piece.
    size_t amp = doc_.substr(0, text_end_).find('&', search);
    if (amp == NPOS) {
      pos_ = text_end_;
      event.text = trim_xml(doc_.substr(start, text_end_ - start));
      break;
    }
    size_t len = reference_length(doc_.substr(0, text_end_), amp);
    if (len == 0) {
      search = amp + 1;
      continue;
    }
    // The reference itself is dropped: "a &amp; b" gives "a" here with pos_ after ";", and the
    // next call gives "b". A blank piece returns false and next() calls again from pos_.
    pos_ = amp + len;
    event.text = trim_xml(doc_.substr(start, amp - start));
    break;
  }
  return !event.text.empty();
}

// Reads the markup at pos_ ("<"); true when it gave an event, false when it was skipped or malformed.
bool Reader::markup(Event& event) {
  std::string_view rest = doc_.substr(pos_);
  // Returns false both when it skipped and when it failed; only failed_ tells them apart.
  auto skip_past = [&](std::string_view open, std::string_view close) {
    size_t end = doc_.find(close, pos_ + open.size());
    if (end == NPOS) return fail();
    pos_ = end + close.size();
    return false;
  };
  if (rest.starts_with("<!--")) return skip_past("<!--", "-->");
  if (rest.starts_with("<![CDATA[")) {
    // 9 is the length of "<![CDATA["; below, pos_ - 3 leaves out "]]>". In TextMode::Pieces the
    // section is only skipped.
    const size_t from = pos_ + 9;
    skip_past("<![CDATA[", "]]>");
    if (failed_ || mode_ != TextMode::Whole) return false;
    event.kind = EventKind::Text;
    event.name = {};
    event.attrs = {};
    event.text = doc_.substr(from, pos_ - 3 - from);
    event.cdata = true;
    return !trim_xml(event.text).empty();
  }
  if (rest.starts_with("<?")) return skip_past("<?", "?>");
  if (rest.starts_with("<!")) {  // document type, possibly with an internal subset in brackets
    // Brackets of an internal subset are counted so a ">" inside it does not end the declaration;
    // quoted text is jumped over whole.
    int depth = 0;
    for (size_t i = pos_ + 2; i < doc_.size(); ++i) {
      char c = doc_[i];
      if (c == '"' || c == '\'') {
        size_t q = doc_.find(c, i + 1);
        if (q == NPOS) return fail();
        i = q;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        pos_ = i + 1;
        return false;
      }
    }
    return fail();
  }
  if (rest.starts_with("</")) {
    size_t gt = doc_.find('>', pos_ + 2);
    if (gt == NPOS) return fail();
    std::string_view name = trim_xml(doc_.substr(pos_ + 2, gt - pos_ - 2));
    // Only the innermost open element may be closed, so "<a><b></a>" fails at "</a>".
    if (open_.empty() || open_.back() != name) return fail();
    open_.pop_back();
    pos_ = gt + 1;
    event.kind = EventKind::End;
    event.name = name;
    event.attrs = {};
    event.text = {};
    event.cdata = false;
    return true;
  }
  // Start or empty element; ">" inside a quoted attribute value does not end the tag.
  size_t gt = NPOS;
  for (size_t i = pos_ + 1; i < doc_.size(); ++i) {
    char c = doc_[i];
    if (c == '"' || c == '\'') {
      size_t q = doc_.find(c, i + 1);
      if (q == NPOS) return fail();
      i = q;
    } else if (c == '>') {
      gt = i;
      break;
    }
  }
  if (gt == NPOS) return fail();
  std::string_view body = doc_.substr(pos_ + 1, gt - pos_ - 1);
  const bool empty = body.ends_with('/');
  if (empty) body.remove_suffix(1);
  size_t name_end = 0;
  while (name_end < body.size() && !is_xml_space(body[name_end])) ++name_end;
  // "<>" or "< a>" has no name at its start and is malformed.
  if (name_end == 0) return fail();
  pos_ = gt + 1;
  event.kind = empty ? EventKind::Empty : EventKind::Start;
  event.name = body.substr(0, name_end);
  event.attrs = body.substr(name_end);
  event.text = {};
  event.cdata = false;
  // Only a start tag is pushed, so an empty element needs no end tag.
  if (!empty) open_.push_back(event.name);
  return true;
}

std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t pos = 0;
  for (;;) {
    size_t amp = raw.find('&', pos);
    out.append(raw.substr(pos, amp == NPOS ? NPOS : amp - pos));
    if (amp == NPOS) return out;
    // The ";" is sought anywhere further on, so "&lt x;" reads the reference "lt x" and fails.
    size_t semi = raw.find(';', amp + 1);
    if (semi == NPOS) return std::nullopt;
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref.starts_with('#')) {
      auto c = char_reference(ref.substr(1));
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
    pos = semi + 1;
  }
}

namespace {

// The attribute at `i` (`name = "value"` or `name = 'value'`, after any white space); false at the end or at one
// that does not read.
bool next_attribute(std::string_view attrs, size_t& i, Attribute& out) {
  // On false, i may already have moved; callers stop reading there, so the attributes after a
  // malformed one are never seen.
  const size_t n = attrs.size();
  auto skip_space = [&] {
    while (i < n && is_xml_space(attrs[i])) ++i;
  };
  skip_space();
  size_t start = i;
  while (i < n && !is_xml_space(attrs[i]) && attrs[i] != '=') ++i;
  if (i == start) return false;
  out.name = attrs.substr(start, i - start);
  skip_space();
  if (i >= n || attrs[i] != '=') return false;
  ++i;
  skip_space();
  if (i >= n || (attrs[i] != '"' && attrs[i] != '\'')) return false;
  // The value ends at the next quote of the same kind, so "a='say \"hi\"'" reads as one value.
  size_t close = attrs.find(attrs[i], i + 1);
  if (close == NPOS) return false;
  out.raw = attrs.substr(i + 1, close - i - 1);
  i = close + 1;
  return true;
}

}  // namespace

std::optional<std::string> attribute(std::string_view attrs, std::string_view name) {
  size_t i = 0;
  Attribute a;
  while (next_attribute(attrs, i, a))
    if (a.name == name)
      if (auto v = unescape(a.raw)) return v;
  return std::nullopt;
}

void attributes(std::string_view attrs, std::vector<Attribute>& out) {
  // Cleared first so the vector can be reused for element after element without holding earlier
  // attributes.
  out.clear();
  size_t i = 0;
  Attribute a;
  while (next_attribute(attrs, i, a)) out.push_back(a);
}

}  // namespace mossglint::core::utils::xml
