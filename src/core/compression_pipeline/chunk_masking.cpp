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

// Where the text after `feeds` line feeds starts.
size_t after_line_feeds(std::string_view text, size_t feeds) {
  size_t at = 0;
  for (; feeds > 0; --feeds) {
    const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
    at = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
  }
  return at;
}

}  // namespace

ChunkMask::ChunkMask(const plugin_dispatcher::PluginDispatcher& dispatcher, std::string_view text) : text_(text) {
  masked_ = dispatcher.mask_secrets(text, open_);
}

void ChunkMask::follow(const plugin_dispatcher::PluginDispatcher& dispatcher, const ChunkMask& before) {
  if (std::ranges::all_of(before.open_, [](const std::string& s) { return s.empty(); })) return;
  // After its first blank line the chunk masks as it did alone; up to it, it continues the open listing.
  const size_t head_end = after_first_blank_line(text_);
  plugin_dispatcher::PluginDispatcher::MaskCarry open = before.open_;
  std::optional<std::string> head = dispatcher.mask_secrets(text_.substr(0, head_end), open);
  if (head_end == text_.size()) {
    masked_ = std::move(head);
    open_ = std::move(open);
    return;
  }
  if (!head && !masked_) return;
  // Masking keeps every line end: the rest starts after as many line feeds in either text.
  const std::string_view head_text = text_.substr(0, head_end);
  const auto feeds = static_cast<size_t>(std::count(head_text.begin(), head_text.end(), '\n'));
  const std::string_view rest =
      masked_ ? std::string_view(*masked_).substr(after_line_feeds(*masked_, feeds)) : text_.substr(head_end);
  std::string out;
  out.reserve((head ? head->size() : head_end) + rest.size());
  out.append(head ? std::string_view(*head) : head_text).append(rest);
  masked_ = std::move(out);
}

}  // namespace mossglint::core::compression_pipeline
