/*
 * Tracks which texts were added at least twice, using an open-addressed table of text hashes with
 * linear probing. The lowest bit of each slot marks a hash added a second time. add grows the
 * table, whose size is a power of two, before it passes three quarters full, so some slot is
 * always empty. repeated follows the same probe path and stops at the first empty slot.
 */
#include "plugins/kit/repeated_texts.h"

#include <bit>
#include <functional>

namespace mossglint::plugins::kit {

uint64_t RepeatedTexts::key_of(std::string_view text) {
  // The lowest bit is cleared to make room for the seen-twice mark, and a hash that ends up 0
  // becomes 2, since 0 means an empty slot.
  const uint64_t key = static_cast<uint64_t>(std::hash<std::string_view>{}(text)) & ~uint64_t{1};
  return key == 0 ? 2 : key;
}

void RepeatedTexts::grow(size_t slots) {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (const uint64_t s : old) {
    if (s == 0) continue;
    // Only the key bits choose the slot, and the whole word is copied, so the seen-twice mark
    // survives the move.
    size_t i = static_cast<size_t>(s >> 1) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void RepeatedTexts::reserve(size_t texts) {
  // For example, 100 texts give 100 + 33 + 1 = 134, which rounds up to 256 slots, well under three
  // quarters full.
  const size_t slots = std::bit_ceil(texts + texts / 3 + 1);
  if (slots > slots_.size()) grow(slots);
}

void RepeatedTexts::add(std::string_view text) {
  // With 64 slots, adding the 49th distinct key gives 4 * 49 = 196 > 192, so the table doubles to
  // 128 before the insert.
  if (4 * (used_ + 1) > 3 * slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
  const uint64_t key = key_of(text);
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(key >> 1) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++used_;
      return;
    }
    if ((slots_[i] & ~uint64_t{1}) == key) {
      slots_[i] |= 1;
      any_repeated_ = true;
      return;
    }
  }
}

bool RepeatedTexts::repeated(std::string_view text) const {
  if (!any_repeated_) return false;
  const uint64_t key = key_of(text);
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(key >> 1) & mask; slots_[i] != 0; i = (i + 1) & mask)
    if ((slots_[i] & ~uint64_t{1}) == key) return (slots_[i] & 1) != 0;
  return false;
}

}  // namespace mossglint::plugins::kit
