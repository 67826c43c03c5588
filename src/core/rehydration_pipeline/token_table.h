// The dictionary's token entries by kind and id, for one decompress call: each entry is looked up (hashed) once
// however often its token is met, and kept with whether its value names further tokens. Takes the call's
// dictionary, which must outlive it; gives for a token what Dictionary::find_one_level gives. Tokens it cannot
// index (not in canonical form, like "$P01", or with ids far past their map's size) are left to the dictionary.
// Threads may share one table.
//
// Room per kind: twice its entries, as many again up to 1024, and 16, as ids come in runs from 1, in blocks per
// compressing thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/token.h"

namespace mossglint::core::rehydration_pipeline {

// Hashes std::string keys and string views alike, so look-ups take a view without a copy.
struct TokenHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The dictionary's token entries by kind and id, each looked up once: a token met again is not hashed again.
// Finds what Dictionary::find_one_level finds; a token not in canonical form ("$P01", "$P1x") or with an id far
// past its map's size is left to it. Threads may share a table: a slot is filled by whichever needs it first,
// all with the same value.
class TokenTable {
 public:
  static constexpr uint32_t UNINDEXED = UINT32_MAX;  // ask the dictionary
  struct Entry {
    const std::string* value;  // nullptr: the dictionary does not hold the token
    bool dollar;               // the value holds a "$", so it may name further tokens
  };

  explicit TokenTable(const dictionary_engine::Dictionary& dict);

  // The slot of `token`, or UNINDEXED.
  uint32_t slot(std::string_view token) const {
    const auto parsed = dictionary_engine::parse_token(token);
    if (!parsed) return UNINDEXED;
    const auto k = static_cast<size_t>(parsed->kind);
    if (parsed->id >= ids_[k]) return UNINDEXED;
    return static_cast<uint32_t>(first_[k] + parsed->id);
  }

  // The entry of `token`, whose slot is `index` (not UNINDEXED).
  Entry entry(uint32_t index, std::string_view token) const {
    uintptr_t v = slots_[index].load(std::memory_order_acquire);
    if (v == 0) {
      const std::string* value = dict_.find_one_level(token);
      v = value == nullptr ? ABSENT
                           : reinterpret_cast<uintptr_t>(value) | FOUND |
                                 (value->find('$') != std::string::npos ? DOLLAR : 0);
      slots_[index].store(v, std::memory_order_release);
    }
    if (v == ABSENT) return {nullptr, false};
    return {reinterpret_cast<const std::string*>(v & ~uintptr_t{7}), (v & DOLLAR) != 0};
  }

  size_t size() const { return size_; }

 private:
  static constexpr size_t KINDS = 5;  // in TokenKind order
  static constexpr uintptr_t ABSENT = 1, FOUND = 2, DOLLAR = 4;  // a std::string's address leaves 3 bits free

  const dictionary_engine::Dictionary& dict_;
  size_t first_[KINDS] = {}, ids_[KINDS] = {};
  std::unique_ptr<std::atomic<uintptr_t>[]> slots_;
  size_t size_ = 0;
};

}  // namespace mossglint::core::rehydration_pipeline
