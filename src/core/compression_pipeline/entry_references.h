// Which dictionary entries a result uses. A plugin may mint entries in a pass whose result it then gives up (the
// output-size rule keeps the original text), and such entries would cost their legend and rebuild nothing: an
// entry that no token of the result names, directly or through the text of another entry it keeps, is dropped.
// Only the token-keyed maps (paths, packages, macros, directories, flags) are pruned; the carried ones stay.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"

namespace mossglint::core::compression_pipeline {

class EntryReferences {
 public:
  // Room for the ids up to each kind's largest in `d`: tokens beyond them (written by the user) name nothing.
  explicit EntryReferences(const dictionary_engine::Dictionary& d);
  // Room for ids up to `max_ids[kind]`.
  explicit EntryReferences(const std::array<uint64_t, 5>& max_ids);

  // Every whole token in `text` (a token runs as far as its token characters do).
  void add_text(std::string_view text);
  void add_tokens(std::span<const compression::Token> tokens);
  void add(dictionary_engine::TokenKind kind, uint64_t id);
  bool has(dictionary_engine::TokenKind kind, uint64_t id) const;
  // Room for ids up to `max_ids[kind]` too.
  void grow(const std::array<uint64_t, 5>& max_ids);
  // The ids `other` holds too (both sized for the same dictionary).
  void merge(const EntryReferences& other);

 private:
  std::array<std::vector<uint64_t>, 5> bits_;
};

// Removes from `d` the entries `refs` does not name once the tokens inside the kept entries count too; returns the
// bytes they held (keys and values), as the metadata counts a dictionary.
uint64_t drop_unreferenced(dictionary_engine::Dictionary& d, EntryReferences refs);

// The largest id of each kind among the token-keyed maps of `d` (0 for none).
std::array<uint64_t, 5> max_entry_ids(const dictionary_engine::Dictionary& d);

}  // namespace mossglint::core::compression_pipeline
