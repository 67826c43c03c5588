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

ChunkMask::ChunkMask(const plugin_dispatcher::PluginDispatcher& dispatcher, std::string_view text, bool followed,
                     bool deferred, std::string_view after)
    : text_(text), after_(after.data() == text.data() + text.size() ? after : std::string_view()),
      followed_(followed), alone_pending_(deferred) {
  if (!deferred) mask_alone(dispatcher);
}

std::string_view ChunkMask::after(size_t at) const {
  // The last chunk ends the input; another's text with nothing after it in memory has an unknown sequel.
  if (after_.empty() && followed_) return {};
  return {text_.data() + at, text_.size() - at + after_.size()};
}

void ChunkMask::mask_alone(const plugin_dispatcher::PluginDispatcher& dispatcher) {
  masked_ = followed_ ? dispatcher.mask_secrets(text_, open_, after(text_.size())) : dispatcher.mask_secrets(text_);
  alone_pending_ = false;
}

void ChunkMask::follow(const plugin_dispatcher::PluginDispatcher& dispatcher, const ChunkMask& before) {
  const auto nothing_open = [](const plugin_dispatcher::PluginDispatcher::MaskCarry& carry) {
    return std::ranges::all_of(carry, [](const std::string& s) { return s.empty(); });
  };
  if (nothing_open(before.open_)) {
    if (alone_pending_) mask_alone(dispatcher);
    return;
  }
  // Paragraph by paragraph while the text before is still open (a listing to its blank line, past one inside a key's
  // armour; a printed Markdown file, a printed trace log or a command under way past it), the chunk continues it;
  // from there on it masks as it did alone.
  plugin_dispatcher::PluginDispatcher::MaskCarry open = before.open_;
  std::string head;
  bool head_masked = false;
  size_t head_end = 0;
  size_t read_to = 0;  // how far the masks of the paragraphs so far read on past them
  while (head_end < text_.size() && !nothing_open(open)) {
    // A paragraph, and with it those the masks read on into (one text: each line is read ahead once).
    const size_t from = std::max(head_end, std::min(read_to, text_.size()));
    const size_t end = from + after_first_blank_line(text_.substr(from));
    const std::string_view paragraph = text_.substr(head_end, end - head_end);
    size_t read = 0;
    std::optional<std::string> masked = dispatcher.mask_secrets(paragraph, open, after(end), &read);
    head_masked = head_masked || masked.has_value();
    head.append(masked ? std::string_view(*masked) : paragraph);
    head_end = end;
    read_to = end + read;
  }
  if (head_end == text_.size()) {
    if (head_masked) masked_ = std::move(head);
    else masked_.reset();
    open_ = std::move(open);
    alone_pending_ = false;
    return;
  }
  if (alone_pending_) mask_alone(dispatcher);
  if (!head_masked && !masked_) return;
  // Masking keeps every line end: the rest starts after as many line feeds in either text.
  const std::string_view head_text = text_.substr(0, head_end);
  const auto feeds = static_cast<size_t>(std::count(head_text.begin(), head_text.end(), '\n'));
  const std::string_view rest =
      masked_ ? std::string_view(*masked_).substr(after_line_feeds(*masked_, feeds)) : text_.substr(head_end);
  std::string out;
  out.reserve(head.size() + rest.size());
  out.append(head).append(rest);
  masked_ = std::move(out);
}

}  // namespace mossglint::core::compression_pipeline
