// Reversible one-line markers ("$TAG|field|field|...", fields never escaped) and the multi-pass line lists
// that build them.
// - split_marker_fields: a marker line cut into at most N fields, the last keeping the rest, so a free-text
//   last field (a message) may hold "|".
// - rewrite_lines: a decompress walk that changes only the lines a callback rebuilds and keeps every other byte
//   (line ends included, no final line feed added).
// - LineList: the output of one folding pass: views of input lines and owned note lines, with slots a pass
//   fills once it knows a count (so a note can stand before the lines it counts, in one forward pass);
//   run_line_pass gives a text's lines to one pass and joins what it returns. A lone "\r" ends a line, and a
//   kept input line is written with its own end (plugins/kit/cr_pieces.h).
// Free functions and plain values; safe on any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.h"

namespace mossglint::plugins::kit {

// The fields of `line` split at "|", at most `max_fields` of them; the last field keeps the rest of the line.
std::vector<std::string_view> split_marker_fields(std::string_view line, size_t max_fields);

// `text` with each line for which `rebuild(line)` gives a text replaced by it; lines and their ends as
// core::utils::for_each_line_with_end gives them, every end written back as it was.
template <typename Rebuild>
std::string rewrite_lines(std::string_view text, Rebuild&& rebuild) {
  // Output is built only from the first rebuilt line on: most texts carry none of a plugin's markers.
  std::string out;
  bool started = false;
  size_t pending = 0;  // start of the text not yet written to `out`
  core::utils::for_each_line_with_end(text, [&](std::string_view line, std::string_view) {
    std::optional<std::string> rebuilt = rebuild(line);
    if (!rebuilt) return;
    size_t at = static_cast<size_t>(line.data() - text.data());
    if (!started) {
      out.reserve(text.size() + text.size() / 4);
      started = true;
    }
    out.append(text.substr(pending, at - pending));
    out += *rebuilt;
    pending = at + line.size();
  });
  if (!started) return std::string(text);
  out.append(text.substr(pending));
  return out;
}

class LineList {
 public:
  LineList() = default;
  LineList(LineList&&) = default;  // moving keeps the owned lines where the views point
  LineList& operator=(LineList&&) = default;
  LineList(const LineList&) = delete;
  LineList& operator=(const LineList&) = delete;

  // Views of `text`'s lines, a lone "\r" ending a line as "\n" does (for_each_cr_line); `text` must outlive
  // the list.
  static LineList of(std::string_view text);

  const std::vector<std::string_view>& lines() const { return lines_; }
  void add(std::string_view line) { lines_.push_back(line); }
  void add_owned(std::string line);
  // An empty line now, to be filled later (the index to give `fill`).
  size_t add_slot();
  void fill(size_t slot, std::string line);
  // Every line followed by its end: a line viewing `source` by its own (cr_line_end), any other by "\n".
  std::string join(std::string_view source = {}) const;

 private:
  std::vector<std::string_view> lines_;
  std::deque<std::string> owned_;  // stable addresses for the views above
};

// The end a pass writes after `line`: its own (cr_line_end) when it views `source`, else "\n".
std::string_view line_end_in(std::string_view source, std::string_view line);

// `text`'s lines (LineList::of) through `pass`, joined with their own ends.
std::string run_line_pass(std::string_view text, LineList (*pass)(const std::vector<std::string_view>&));

}  // namespace mossglint::plugins::kit
