// A small streaming XML tokenizer (test reports, markup probes): no tree, no DTD processing, no namespaces.
//
// Events in document order: Start (<a ...>), Empty (<a .../>), End (</a>) and Text. Text is cut at every entity or
// character reference, which is not expanded but dropped, so "a &amp; b" gives the two texts "a" and "b"; each
// piece is trimmed of XML white space and blank pieces are skipped. Comments, CDATA sections, processing
// instructions, the declaration and the document type are skipped whole. An end tag must match the innermost open
// element; a mismatch, an end tag with nothing open, or an unterminated tag, comment, CDATA section or processing
// instruction is an error and ends the stream. Elements still open at the end of the input are not an error.
// A "&" in text that does not start a reference ("&" name-or-#number ";") is ordinary text.
// In TextMode::Whole a text run is one Text event as written, references in place and its white space kept (only
// runs of white space alone are skipped), and a CDATA section is a Text event of its content with `cdata` set: a
// reader that wants a text's lines and every word of it (a test failure's trace) gets them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossglint::core::utils::xml {

enum class EventKind { Start, Empty, End, Text };
enum class TextMode { Pieces, Whole };

struct Event {
  EventKind kind = EventKind::Text;
  std::string_view name;   // element name (Start, Empty, End)
  std::string_view attrs;  // raw attribute text after the name (Start, Empty)
  std::string_view text;   // trimmed text piece, never empty (Text); in TextMode::Whole the run as written
  bool cdata = false;      // the text is a CDATA section's content (TextMode::Whole only)
};

class Reader {
 public:
  explicit Reader(std::string_view doc, TextMode mode = TextMode::Pieces) : doc_(doc), mode_(mode) {}
  // The next event; false at the end of the input or at the first error (then `failed()` is true).
  bool next(Event& event);
  bool failed() const { return failed_; }
  // Byte offset of the input that the events so far have covered.
  size_t position() const { return pos_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  bool markup(Event& event);
  bool text(Event& event);

  std::string_view doc_;
  TextMode mode_;
  size_t pos_ = 0;
  size_t text_end_ = 0;  // end of the text run being cut into pieces (0: none)
  std::vector<std::string_view> open_;
  bool failed_ = false;
};

// Entity references of XML (lt, gt, amp, apos, quot) and character references expanded; none when the text holds
// any other reference, a "&" without its ";", or a reference to no valid character (NUL, a surrogate, > U+10FFFF).
std::optional<std::string> unescape(std::string_view raw);

// The unescaped value of the first attribute named exactly `name` whose value unescapes; none otherwise.
// Attributes are read up to the first one that is not `name = "value"` or `name = 'value'`.
std::optional<std::string> attribute(std::string_view attrs, std::string_view name);

struct Attribute {
  std::string_view name;
  std::string_view raw;  // the value as written, references in place
};
// The attributes in `attrs` as written, read as `attribute` reads them (up to the first that does not read), into
// `out` (cleared first): a reader asking an element for several values reads its attributes once.
void attributes(std::string_view attrs, std::vector<Attribute>& out);

}  // namespace mossglint::core::utils::xml
