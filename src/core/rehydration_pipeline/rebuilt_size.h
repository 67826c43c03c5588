// The size of a rebuilt text, known before it is built: SizeEstimator gives the bytes Dictionary::resolve_recursive
// would produce, without building them and never walking far past the cap, so decompress refuses a crafted result
// (huge Repeat counts, self-multiplying entries) before it builds anything, and reserves the text once. Counts
// saturate; too_large is the error every size limit gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/token.h"
#include "core/rehydration_pipeline/token_table.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/heap.h"
#include "core/utils/saturating.h"

namespace mossglint::core::rehydration_pipeline {

inline constexpr int MAX_RESOLVE_PASSES = 10;  // as in Dictionary::resolve_recursive

using utils::saturating_add;
using utils::saturating_mul;

// Asks for huge pages under the string's whole capacity (a rebuilt text is reserved before it is written).
inline void advise_huge_pages(std::string& s) { utils::advise_huge_pages(s.data(), s.capacity()); }

// Bytes that resolve_recursive would produce, without building them. Each token is expanded with one
// pass fewer than the text around it, which is what the pass-by-pass expansion amounts to.
class SizeEstimator {
 public:
  SizeEstimator(const dictionary_engine::Dictionary& dict, uint64_t cap, const TokenTable* table = nullptr)
      : dict_(dict), cap_(cap), table_(table) {}

  uint64_t text_size(std::string_view text, int passes = MAX_RESOLVE_PASSES) {
    if (passes == 0 || text.find('$') == std::string_view::npos) return text.size();
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
      size_t dollar = text.find('$', i);
      if (dollar == std::string_view::npos) {
        total = saturating_add(total, text.size() - i);
        break;
      }
      total = saturating_add(total, dollar - i);
      size_t end = dictionary_engine::token_end(text, dollar);
      total = saturating_add(total, token_size(text.substr(dollar, end - dollar), passes));
      if (total > cap_) return cap_ + 1;
      i = end;
    }
    return total;
  }

 private:
  uint64_t token_size(std::string_view token, int passes) {
    // Only "$P", "$D", "$M" and "$C" tokens name entries ("$PK" included): "$HOME" or "$1" need no look-up.
    if (token.size() < 2 || (token[1] != 'P' && token[1] != 'D' && token[1] != 'M' && token[1] != 'C'))
      return token.size();
    if (table_) {
      const uint32_t index = table_->slot(token);
      if (index != TokenTable::UNINDEXED) {
        const TokenTable::Entry e = table_->entry(index, token);
        if (e.value == nullptr) return token.size();
        if (!e.dollar) return e.value->size();  // the same at every pass count
        const uint64_t key = uint64_t{index} * (MAX_RESOLVE_PASSES + 1) + static_cast<uint64_t>(passes);
        auto it = entry_memo_.find(key);
        if (it != entry_memo_.end()) return it->second;
        const uint64_t size = text_size(*e.value, passes - 1);
        entry_memo_.emplace(key, size);
        return size;
      }
    }
    auto& memo = memo_[passes];
    auto it = memo.find(token);
    if (it != memo.end()) return it->second;
    const std::string* value = dict_.find_one_level(token);
    uint64_t size = value ? text_size(*value, passes - 1) : token.size();
    memo.emplace(std::string(token), size);
    return size;
  }

  const dictionary_engine::Dictionary& dict_;
  uint64_t cap_;
  const TokenTable* table_;
  std::unordered_map<std::string, uint64_t, TokenHash, std::equal_to<>> memo_[MAX_RESOLVE_PASSES + 1];
  std::unordered_map<uint64_t, uint64_t> entry_memo_;  // table entry and pass count -> size
};

// The error of a rebuilt text past `cap`: `size` when known, UINT64_MAX when not.
RehydrationError too_large(uint64_t size, uint64_t cap);

}  // namespace mossglint::core::rehydration_pipeline
