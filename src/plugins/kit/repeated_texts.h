// Which texts of a slice occur at least twice, for plugins that mint dictionary tokens: a token for a text seen
// once only lengthens the result (token and entry are longer than the text) and costs an entry of some 200 bytes
// in the call's dictionary. Count every candidate in one pass (`add`), then mint only where `repeated`.
// Kept as 63-bit hashes (8 bytes a slot, at most three quarters used), never as copies or views of the texts:
// a million distinct names cost a few megabytes. Two texts whose hashes meet count as one, so a text seen once
// may then get a token: as long a result as before, never a wrong one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mossglint::plugins::kit {

// get_or_add_macro and get_or_add_path leave shorter texts as they are: no need to count them.
inline constexpr size_t MIN_TOKEN_TEXT = 10;

class RepeatedTexts {
 public:
  // Room for `texts` distinct texts without growing.
  void reserve(size_t texts);
  void add(std::string_view text);
  // True when `text` was added at least twice.
  bool repeated(std::string_view text) const;
  bool any_repeated() const { return any_repeated_; }

 private:
  static uint64_t key_of(std::string_view text);
  void grow(size_t slots);

  std::vector<uint64_t> slots_;  // a key with its lowest bit set once seen twice; 0 is empty
  size_t used_ = 0;
  bool any_repeated_ = false;
};

}  // namespace mossglint::plugins::kit
