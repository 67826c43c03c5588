// The pipeline's own forms, restored after the plugins: "$PL" tags (a text holding "$PL" or "$FL" also has the
// dictionary tokens of its lines expanded) and fuzzy-duplicate lines ("// [FUZZY_DUP] base=..., patch=..."). Takes
// the rebuilt text and the ranges of its Marker values, whose lines stay as they are; gives the final text, or the
// size error at the first line past the cap. The lines that change are rebuilt one by one and spliced into the
// text, in place where no replacement grows or none shrinks: on a large text fresh pages for a copy, not the
// copying, are what a decompress would spend its time on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_engine/dictionary.h"
#include "core/rehydration_pipeline/token_table.h"
#include "core/rehydration_pipeline/types.h"

namespace mossglint::core::rehydration_pipeline {

inline constexpr std::string_view FUZZY_MARKER = "// [FUZZY_DUP]";

// The marker's first position at or after `from`, or npos. The library's two-way search: the generic find stops
// at every "/" of every path and comment.
inline size_t find_marker(std::string_view text, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, FUZZY_MARKER.data(), FUZZY_MARKER.size());
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

// Byte ranges of a text holding Marker values, in order: no restorer and no pipeline form touches them.
using Ranges = std::vector<std::pair<size_t, size_t>>;

// Which of the pipeline's own forms a text holds.
struct FinishForms {
  bool tags = false;   // "$PL" or "$FL"
  bool fuzzy = false;  // a fuzzy-duplicate marker

  void add(std::string_view text) {
    tags = tags || text.find("$PL") != std::string_view::npos || text.find("$FL") != std::string_view::npos;
    fuzzy = fuzzy || find_marker(text) != std::string_view::npos;
  }
};

// The pipeline's own forms after the plugins: "$PL"/"$FL" tags (then every dictionary token) and fuzzy-duplicate
// lines, in one pass over the lines, as both work line by line. A marker line that only the token expansion
// brings in sends the result through the fuzzy rebuild afterwards.
// `known`: the forms of `text` when the caller found them while building it; `table`: the caller's, if any;
// `shielded`: the ranges of Marker values, whose lines stay as they are (and whose forms `known` leaves out).
Result<std::string> finish_text(std::string text, const dictionary_engine::Dictionary& dict, uint64_t cap,
                                const FinishForms* known = nullptr, const TokenTable* table = nullptr,
                                Ranges shielded = {});

}  // namespace mossglint::core::rehydration_pipeline
