// Reversible one-line markers ("$TAG|field|field|...", fields never escaped) and the multi-pass line lists
// that build them.
// - split_marker_fields: a marker line cut into at most N fields, the last keeping the rest, so a free-text
//   last field (a message) may hold "|".
// - rewrite_lines: a decompress walk that changes only the lines a callback rebuilds and keeps every other byte
//   (line ends included, no final line feed added).
// - LineList: the output of one folding pass: views of input lines and owned note lines, with slots a pass
//   fills once it knows a count (so a note can stand before the lines it counts, in one forward pass);
//   run_line_pass gives a text's lines to one pass and joins what it returns.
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

  // Views of `text`'s lines, a "\r" removed only before a "\n" (lines_crlf); `text` must outlive the list.
  static LineList of(std::string_view text);

  const std::vector<std::string_view>& lines() const { return lines_; }
  void add(std::string_view line) { lines_.push_back(line); }
  void add_owned(std::string line);
  // An empty line now, to be filled later (the index to give `fill`).
  size_t add_slot();
  void fill(size_t slot, std::string line);
  // Every line followed by "\n".
  std::string join() const;

 private:
  std::vector<std::string_view> lines_;
  std::deque<std::string> owned_;  // stable addresses for the views above
};

// `text`'s lines (LineList::of) through `pass`, joined.
std::string run_line_pass(std::string_view text, LineList (*pass)(const std::vector<std::string_view>&));

}  // namespace mossglint::plugins::kit
