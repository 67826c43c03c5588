#include "core/utils/control_sequences.h"

#include <algorithm>
#include <cstring>

namespace mossglint::core::utils {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

bool in(char c, char lo, char hi) { return c >= lo && c <= hi; }

size_t csi_length(std::string_view text, size_t at) {
  size_t k = at + 2;
  while (k < text.size() && in(text[k], '0', '?')) ++k;
  while (k < text.size() && in(text[k], ' ', '/')) ++k;
  return k < text.size() && in(text[k], '@', '~') ? k + 1 - at : 0;
}

// A string sequence: its introducer, bytes that are no control byte, then ESC "\" (or BEL after ESC "]"). A scan
// stops at the first control byte, ESC included, so scans never overlap and the pass stays linear.
size_t string_length(std::string_view text, size_t at) {
  const bool bel_ends = text[at + 1] == ']';
  const size_t limit = std::min(text.size(), at + MAX_STRING_SEQUENCE);
  for (size_t k = at + 2; k < limit; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20) continue;
    if (c == BEL && bel_ends) return k + 1 - at;
    if (c == ESC && k + 1 < limit && text[k + 1] == '\\') return k + 2 - at;
    return 0;
  }
  return 0;
}

// ESC, one or two intermediate bytes, a final byte: designations such as ESC "(B" or ESC "%G".
size_t designation_length(std::string_view text, size_t at) {
  size_t k = at + 1;
  while (k < text.size() && k < at + 3 && in(text[k], ' ', '/')) ++k;
  return k < text.size() && in(text[k], '0', '~') ? k + 1 - at : 0;
}

// Calls emit(piece) for each kept piece of `text` from `from` on, in order. A piece is emitted only after the
// bytes past its end that decide it have been read, so emit may move it towards the front of the same buffer.
template <typename Emit>
void for_each_kept_piece(std::string_view text, size_t from, Emit&& emit) {
  size_t r = from;
  while (r < text.size()) {
    const void* hit = std::memchr(text.data() + r, ESC, text.size() - r);
    const size_t at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    if (at == text.size()) {
      emit(text.substr(r));
      return;
    }
    const size_t len = removed_sequence_length(text, at);
    // An ESC that starts no removed sequence stays with the piece before it.
    emit(text.substr(r, at - r + (len == 0 ? 1 : 0)));
    r = at + (len == 0 ? 1 : len);
  }
}

}  // namespace

size_t removed_sequence_length(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at] != ESC) return 0;
  const char c = text[at + 1];
  if (c == '[') return csi_length(text, at);
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') return string_length(text, at);
  if (in(c, ' ', '/')) return designation_length(text, at);
  return in(c, '0', '~') ? 2 : 0;
}

size_t find_removed_sequence(std::string_view text) {
  size_t at = text.find(ESC);
  while (at != std::string_view::npos && removed_sequence_length(text, at) == 0) at = text.find(ESC, at + 1);
  return at;
}

size_t remove_control_sequences_in_place(char* data, size_t size, size_t from) {
  size_t w = from;
  // Pieces only move towards the front, so each is moved before anything it held is written over.
  for_each_kept_piece(std::string_view(data, size), from, [&](std::string_view piece) {
    if (data + w != piece.data()) std::memmove(data + w, piece.data(), piece.size());
    w += piece.size();
  });
  return w;
}

}  // namespace mossglint::core::utils
