// The literal cues of the plugins' detect, found for all of them in one pass over a slice (Slice::found) instead of
// a walk of the text per plugin and list. Each list is declared once, at namespace scope, so that every list is
// registered before the first slice is read: the first scan joins them all into one automaton (a list registered
// later is a programming error and aborts). A list also answers for texts that are no slice (`in`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.h"

namespace mossglint::core::text_slicer {

class DetectWords {
 public:
  // Exact: byte for byte. Folded: ASCII letters in either case (the words are given in lower case).
  enum class Case : uint8_t { Exact, Folded };

  DetectWords(Case match, std::span<const std::string_view> words);
  DetectWords(Case match, std::initializer_list<std::string_view> words)
      : DetectWords(match, std::span<const std::string_view>(words.begin(), words.size())) {}
  DetectWords(const DetectWords&) = delete;
  DetectWords& operator=(const DetectWords&) = delete;

  Case match() const { return match_; }
  size_t size() const { return words_.size(); }
  std::string_view operator[](size_t i) const { return words_[i]; }
  // Its words' bits in a slice's scan: first_bit() up to first_bit() + size().
  size_t first_bit() const { return first_; }

  // Whether one of the words occurs in `text`, and the indexes of those that do (ascending): for a text that is no
  // slice (a slice's answer comes from its one pass, Slice::found).
  bool in(std::string_view text) const;
  std::vector<size_t> which(std::string_view text) const;

 private:
  const utils::WordMarks& marks() const;

  Case match_;
  std::vector<std::string> words_;  // lower-cased for a Folded list
  size_t first_;
  // The list alone, bit i for word i: made on the first `in` or `which` (slices never need it).
  mutable std::once_flag made_;
  mutable std::unique_ptr<utils::WordMarks> marks_;
};

// The bits of every registered word found in `text`: one bit per word in registration order, `found` holding at
// least detect_word_count() bits, zero on entry.
void mark_detect_words(std::string_view text, uint64_t* found);
// The number of registered words (the union is fixed from the first call on).
size_t detect_word_count();
// How many texts mark_detect_words has read in this process (for tests that count work).
uint64_t detect_passes();

}  // namespace mossglint::core::text_slicer
