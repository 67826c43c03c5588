#include "core/compression_pipeline/chunk_masking.h"

#include <algorithm>
#include <cstring>

namespace mossglint::core::compression_pipeline {
namespace {

// Whether a line holds only ASCII white space (a paragraph break for every reader of the text).
bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// The end of `text`'s first blank line (its line feed included), or the text's size when it has none.
size_t after_first_blank_line(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    if (is_blank_line(text.substr(pos, lf - pos))) return lf + 1;
    pos = lf + 1;
  }
  return text.size();
}

}  // namespace

std::string_view open_paragraph(std::string_view text, size_t limit) {
  if (text.empty() || text.back() != '\n') return {};  // cut inside a line: no whole lines to add
  if (text.size() > limit) {
    text.remove_prefix(text.size() - limit);
    text.remove_prefix(text.find('\n') + 1);
  }
  size_t start = text.size();
  while (start > 0) {
    const size_t line_end = start - 1;  // the line feed of the line before `start`
    const void* prev = line_end == 0 ? nullptr : memrchr(text.data(), '\n', line_end);
    const size_t line_start = prev ? static_cast<size_t>(static_cast<const char*>(prev) - text.data()) + 1 : 0;
    if (is_blank_line(text.substr(line_start, line_end - line_start))) break;
    start = line_start;
  }
  return text.substr(start);
}

std::optional<std::string> mask_chunk(const plugin_dispatcher::PluginDispatcher& dispatcher, std::string_view before,
                                      std::string_view text) {
  if (before.empty()) return dispatcher.mask_secrets(text);
  const size_t head_end = after_first_blank_line(text);
  // `before` ends where `text` starts (both view the input), so the two read as one text without a copy.
  std::optional<std::string> head = dispatcher.mask_secrets(std::string_view(before.data(), before.size() + head_end));
  std::optional<std::string> rest = dispatcher.mask_secrets(text.substr(head_end));
  std::string_view masked_head = text.substr(0, head_end);
  if (head) {
    // Masking rewrites values inside lines and keeps every line end: the chunk's part follows as many line
    // feeds as `before` holds.
    size_t at = 0;
    for (size_t feeds = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')); feeds > 0; --feeds)
      at = head->find('\n', at) + 1;
    masked_head = std::string_view(*head).substr(at);
  }
  if (!rest && masked_head == text.substr(0, head_end)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 64);
  out.append(masked_head).append(rest ? std::string_view(*rest) : text.substr(head_end));
  return out;
}

}  // namespace mossglint::core::compression_pipeline
