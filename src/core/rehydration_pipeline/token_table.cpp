#include "core/rehydration_pipeline/token_table.h"

#include <algorithm>

namespace mossglint::core::rehydration_pipeline {

TokenTable::TokenTable(const dictionary_engine::Dictionary& dict) : dict_(dict) {
  const dictionary_engine::StringMap* maps[] = {&dict.paths, &dict.packages, &dict.macros, &dict.directories,
                                                &dict.flags};
  size_t total = 0;
  for (size_t k = 0; k < KINDS; ++k) {
    // Ids come in runs from 1, in blocks per compressing thread: room for twice the entries and some gaps.
    const size_t entries = maps[k]->size() + (maps[k] == &dict.macros ? dict.macros_by_id.size() : 0);
    const size_t n = entries == 0 ? 0 : 2 * entries + std::min<size_t>(entries, 1024) + 16;
    first_[k] = total;
    ids_[k] = n;
    total += n;
  }
  slots_ = std::make_unique<std::atomic<uintptr_t>[]>(total);  // zero: not looked up yet
  size_ = total;
}

}  // namespace mossglint::core::rehydration_pipeline
