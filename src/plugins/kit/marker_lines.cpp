/*
 * Cuts marker lines into fields and builds the line lists one folding pass returns. LineList::of
 * yields views into the input text, and a pass adds those views, owned note lines or slots it
 * fills later. join then writes each line with its original end when it views the source text, or
 * with "\n" otherwise.
 */
#include "plugins/kit/marker_lines.h"

#include <cstdint>

#include "plugins/kit/cr_pieces.h"

namespace mossglint::plugins::kit {

std::vector<std::string_view> split_marker_fields(std::string_view line, size_t max_fields) {
  std::vector<std::string_view> fields;
  if (max_fields == 0) return fields;
  size_t pos = 0;
  // Leaves room for the final field: with max_fields 3, "a|b|c|d" gives "a", "b" and "c|d".
  while (fields.size() + 1 < max_fields) {
    size_t bar = line.find('|', pos);
    if (bar == std::string_view::npos) break;
    fields.push_back(line.substr(pos, bar - pos));
    pos = bar + 1;
  }
  fields.push_back(line.substr(pos));
  return fields;
}

LineList LineList::of(std::string_view text) {
  LineList list;
  for_each_cr_line(text, [&](std::string_view line) { list.lines_.push_back(line); });
  return list;
}

std::string_view line_end_in(std::string_view source, std::string_view line) {
  const auto at = reinterpret_cast<uintptr_t>(line.data());
  const auto from = reinterpret_cast<uintptr_t>(source.data());
  // Owned notes, and every line when source is empty, fall outside the range, so they get "\n".
  if (source.empty() || at < from || at + line.size() > from + source.size()) return "\n";
  return cr_line_end(source, line);
}

void LineList::add_owned(std::string line) {
  owned_.push_back(std::move(line));
  // A deque keeps earlier strings in place on push_back, so existing views stay valid.
  lines_.push_back(owned_.back());
}

size_t LineList::add_slot() {
  lines_.emplace_back();
  return lines_.size() - 1;
}

void LineList::fill(size_t slot, std::string line) {
  owned_.push_back(std::move(line));
  lines_[slot] = owned_.back();
}

std::string LineList::join(std::string_view source) const {
  // Two bytes per line covers the longest end, "\r\n".
  size_t size = 2 * lines_.size();
  for (std::string_view l : lines_) size += l.size();
  std::string out;
  out.reserve(size);
  for (std::string_view l : lines_) out.append(l).append(line_end_in(source, l));
  return out;
}

std::string run_line_pass(std::string_view text, LineList (*pass)(const std::vector<std::string_view>&)) {
  LineList in = LineList::of(text);
  // The pass's kept lines still view `text`, so joining against it restores their own ends.
  return pass(in.lines()).join(text);
}

}  // namespace mossglint::plugins::kit
