// The pipeline's view of its input text. Cuts it into lines (`iter_lines`) or into chunks of whole lines
// (`split_for_parallel`), keeping byte offsets and line numbers. Lines and chunks are views of the reader's
// text: the reader must outlive them. No operation here fails on text input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/hunk_counts.h"

namespace mossglint::core::stream_reader {

class StreamReader;

// The reader's error type; travels inside the pipeline's error. Renders as "E_STREAM_...", with ":detail"
// for the two kinds that carry one.
struct StreamError {
  enum class Kind { Io, Utf8, BinaryDetected, InvalidPath, UnsupportedEncoding, LineTooLong, InvalidArgument };
  Kind kind;
  std::string detail;  // Io and Utf8 only
  std::string to_string() const;
};

// One line, line end excluded.
struct LineItem {
  std::string_view text;
  uint64_t offset = 0;  // byte offset of the line's first byte in the reader's text
  uint64_t line = 0;    // from 1
  const StreamReader* source = nullptr;  // always empty for text input
};

// One chunk, or one slicer input: a view with its byte offset and first line number.
struct SliceInput {
  std::string_view content;
  uint64_t offset = 0;
  uint64_t line = 1;
  const StreamReader* source = nullptr;  // always empty for text input
};

// Lines end at "\n" (one "\r" right before it is dropped unless the line is otherwise empty). Where no "\n"
// follows anywhere in the rest of the text, a lone "\r" ends a line. A final line end gives no extra line.
class LineIterator {
 public:
  explicit LineIterator(std::string_view text) : text_(text) {}
  std::optional<LineItem> next();

 private:
  std::string_view text_;
  uint64_t position_ = 0;
  uint64_t line_ = 1;
};

class StreamReader {
 public:
  // Borrows `text`, which must outlive the reader and everything cut from it.
  static StreamReader from_str(std::string_view text);
  // Owns `text`; views stay valid while the reader (or a moved-to reader) lives.
  static StreamReader from_str_owned(std::string text);

  std::string_view text() const { return text_; }
  LineIterator iter_lines() const;
  // Chunks of whole lines of about len / max(pieces, 1) bytes (at least 128 KiB, at most 5 MiB), each cut
  // moved to a line end and past following lines that start with a space or tab (up to twice the target).
  // With `number_lines` false the chunks' line numbers are left 0, for a caller that counts each chunk's line
  // feeds on its own threads (count_line_feeds) instead of in one pass over the whole text here.
  // A cut that falls inside a diff hunk moves to the hunk's end when that is within twice the target; with
  // `open_hunks` given, it receives per chunk the hunk its first line continues (closed when none), for a
  // hunk longer than that.
  std::vector<SliceInput> split_for_parallel(uint64_t pieces, bool number_lines = true,
                                             std::vector<utils::HunkCounts>* open_hunks = nullptr) const;

 private:
  StreamReader() = default;
  std::shared_ptr<const std::string> owned_;
  std::string_view text_;
};

// The line feeds in `s`.
uint64_t count_line_feeds(std::string_view s);

}  // namespace mossglint::core::stream_reader
