// The text slicer: cuts one road's input, fed one line at a time, into slices.
//   line mode (0): every line is a slice;
//   paragraph mode (1): consecutive non-blank lines form one slice, closed by a blank line, 2000 lines or
//     131072 bytes;
//   tag mode (other): markup, diff headers and indented lines become one-line slices of their own type,
//     the rest is handled as in paragraph mode (an open paragraph comes out after such slices).
// Every slice but a separator is scanned for special content before it is handed out: compiler flags and
// compile commands are registered in the call's dictionary manager and five flags are set on the slice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/stream_reader/types.h"
#include "core/text_slicer/types.h"

namespace mossglint::core::text_slicer {

inline constexpr uint64_t MAX_PARAGRAPH_LINES = 2000;
inline constexpr uint64_t MAX_PARAGRAPH_BYTES = 131072;

// Scans `text` and registers its macros and compile command in `manager` (when given).
ContentFlags detect_and_add_special_content(std::string_view text, dictionary_manager::DictionaryManager* manager);

class TextSlicer {
 public:
  TextSlicer(bool suppress_newline_slices, uint8_t slicer_mode,
             std::shared_ptr<dictionary_manager::DictionaryManager> manager);

  // Takes one line (no line end); appends the slices it finishes to `out`, in output order.
  void push_slices_by_mode(const stream_reader::SliceInput& input, std::vector<Slice>& out);
  std::vector<Slice> push_slices_by_mode(const stream_reader::SliceInput& input) {
    std::vector<Slice> out;
    push_slices_by_mode(input, out);
    return out;
  }
  // The open paragraph, if any, as a list of one.
  std::vector<Slice> flush();

 private:
  std::optional<Slice> slice_paragraph(const stream_reader::SliceInput& input);
  std::optional<Slice> flush_paragraph_buffer(uint64_t last_line, const stream_reader::StreamReader* source);
  Slice one_line_slice(const stream_reader::SliceInput& input, SliceType type);
  Slice separator(const stream_reader::SliceInput& input, size_t count);
  std::optional<Slice> slice_by_tags(const stream_reader::SliceInput& input);

  bool suppress_newline_slices_;
  uint8_t slicer_mode_;
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;
  uint64_t next_id_ = 1;
  std::string paragraph_buffer_;
  std::optional<uint64_t> paragraph_start_line_;
  std::optional<uint64_t> paragraph_start_offset_;
  uint64_t paragraph_lines_ = 0;
  uint64_t paragraph_bytes_ = 0;
};

}  // namespace mossglint::core::text_slicer
