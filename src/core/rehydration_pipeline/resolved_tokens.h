// The dictionary-token pass: the tokens of a result expanded into text, each dictionary entry expanded once per call
// and charged to the call's expansion budget once, as Dictionary::resolve_recursive would charge it; its later uses
// are held to the output limit instead. Threads that rebuild parts of one text share the charges (SharedEntries),
// so they charge what one thread would; where they cannot (a token charged by its text) NotSplittable is thrown.
// Marker tokens (and Repeats of them) are the user's lines that decompress must not rewrite: they are told apart
// here and written as they stand.
//
// Entries expanding past 1 MiB (KEPT_BYTES) are not kept but written straight into the output at each use, so such
// a text is not built a second time beside it; the walk is handed the expanded tokens 256 KiB (STRETCH_BYTES) at a
// time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"
#include "core/rehydration_pipeline/rebuilt_size.h"
#include "core/rehydration_pipeline/token_table.h"

namespace mossglint::core::rehydration_pipeline {

inline constexpr size_t STRETCH_BYTES = size_t{1} << 18;  // expanded tokens handed to the line walk at a time

// Thrown inside a rebuild split over threads where only the one-thread rebuild is sure to give the same text.
struct NotSplittable {};

// What threads rebuilding parts of one text share, by table entry: whether the entry was charged, and its
// expansion once one thread has built it.
class SharedEntries {
 public:
  explicit SharedEntries(size_t entries)
      : charged_(std::make_unique<std::atomic<bool>[]>(entries)),
        built_(std::make_unique<std::atomic<std::string*>[]>(entries)),
        size_(entries) {}
  ~SharedEntries() {
    for (size_t i = 0; i < size_; ++i) delete built_[i].load(std::memory_order_relaxed);
  }
  SharedEntries(const SharedEntries&) = delete;
  SharedEntries& operator=(const SharedEntries&) = delete;

  // Whether the entry is met for the first time over every thread. Read first: a hot entry's flag then stays in
  // every thread's cache instead of passing between them.
  bool first_use(uint32_t index) {
    if (charged_[index].load(std::memory_order_relaxed)) return false;
    return !charged_[index].exchange(true, std::memory_order_relaxed);
  }
  const std::string* built(uint32_t index) const { return built_[index].load(std::memory_order_acquire); }
  // `value` as the entry's expansion, or the one another thread gave first (the same text).
  const std::string& publish(uint32_t index, std::string value) {
    auto owned = std::make_unique<std::string>(std::move(value));
    std::string* expected = nullptr;
    if (built_[index].compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) return *owned.release();
    return *expected;
  }

 private:
  std::unique_ptr<std::atomic<bool>[]> charged_;
  std::unique_ptr<std::atomic<std::string*>[]> built_;
  size_t size_;
};

// Each reference token expanded once per call: a repeated line's "$M" token is met thousands of times. Its
// later uses are not charged to the expansion budget, so the text they build is held to `limit` instead.
// Threads that rebuild parts of one text share `shared`: each entry is charged once over all of them, as one
// thread would charge it, and expanded once.
class ResolvedTokens {
 public:
  ResolvedTokens(const dictionary_engine::Dictionary& dict, uint64_t limit, const TokenTable* table = nullptr,
                 SharedEntries* shared = nullptr)
      : dict_(dict), limit_(limit), table_(table), shared_(shared) {
    if (table_ && !shared_) charged_.assign(table_->size(), false);
  }

  void check(const std::string& out) const {
    if (out.size() + flushed_ > limit_) throw dictionary_engine::ExpansionLimitExceeded();
  }
  // The same before `more` bytes are added to `out`.
  void check_room(const std::string& out, uint64_t more) const {
    if (more > limit_ || out.size() + flushed_ > limit_ - more) throw dictionary_engine::ExpansionLimitExceeded();
  }
  // `bytes` of the text being built have moved on from the string that check() is given.
  void flushed(uint64_t bytes) { flushed_ += bytes; }

  // Appends the expansion of `token` to `out`, and checks the limit. An entry whose expansion is large is not
  // kept: it is written straight into `out` at each use (charged at the first, held to the limit at the others),
  // so the text is not built a second time beside it.
  void append(std::string_view token, std::string& out, size_t room_after = 0) {
    if (table_ && !shared_) {
      const uint32_t index = table_->slot(token);
      if (index != TokenTable::UNINDEXED) {
        const TokenTable::Entry e = table_->entry(index, token);
        if (e.value == nullptr) {
          out += token;
          check(out);
          return;
        }
        if (!e.dollar) {
          if (first_use(index)) dictionary_engine::charge_substitution(token, *e.value);
          out += *e.value;
          check(out);
          return;
        }
        auto it = by_entry_.find(index);
        if (it == by_entry_.end()) {
          if (!sizes_) sizes_.emplace(dict_, limit_, table_);
          const uint64_t size = sizes_->text_size(token);
          if (size > KEPT_BYTES) {
            if (out.size() + flushed_ + size > limit_) throw dictionary_engine::ExpansionLimitExceeded();
            if (out.capacity() - out.size() < size + room_after) {
              out.reserve(out.size() + size + room_after);
              utils::advise_huge_pages(out.data(), out.capacity());
            }
            if (first_use(index)) {
              dict_.append_resolved(token, out);
            } else {
              dictionary_engine::ExpansionBudget held(limit_);
              dict_.append_resolved(token, out);
            }
            check(out);
            return;
          }
          it = by_entry_.emplace(index, dict_.resolve_recursive(token)).first;
        }
        out += it->second;
        check(out);
        return;
      }
    }
    out += get(token);
    check(out);
  }

  std::string_view get(std::string_view token) {
    if (table_) {
      const uint32_t index = table_->slot(token);
      if (index != TokenTable::UNINDEXED) {
        const TokenTable::Entry e = table_->entry(index, token);
        if (e.value == nullptr) return token;
        if (!e.dollar) {
          // What resolve_recursive would charge: its one substitution.
          if (first_use(index)) dictionary_engine::charge_substitution(token, *e.value);
          return *e.value;
        }
        if (shared_) {
          if (const std::string* built = shared_->built(index)) return *built;
          if (first_use(index)) return shared_->publish(index, dict_.resolve_recursive(token));
          // Another thread charges it. Its passes may still grow past the limit before they shrink, where that
          // thread fails as one thread would: this one stops there too instead of building all of it.
          dictionary_engine::ExpansionBudget uncharged(limit_);
          return shared_->publish(index, dict_.resolve_recursive(token));
        }
        auto it = by_entry_.find(index);
        if (it == by_entry_.end()) it = by_entry_.emplace(index, dict_.resolve_recursive(token)).first;
        return it->second;
      }
    }
    if (shared_) throw NotSplittable();  // charged by text: the threads would each charge it
    auto it = cache_.find(token);
    if (it == cache_.end()) it = cache_.emplace(std::string(token), dict_.resolve_recursive(token)).first;
    return it->second;
  }

 private:
  // Whether the entry at `index` is met for the first time (in the call, over every thread).
  bool first_use(uint32_t index) {
    if (shared_) return shared_->first_use(index);
    if (charged_[index]) return false;
    charged_[index] = true;
    return true;
  }

  static constexpr uint64_t KEPT_BYTES = uint64_t{1} << 20;  // larger expansions are written at each use

  const dictionary_engine::Dictionary& dict_;
  uint64_t limit_;
  const TokenTable* table_;
  SharedEntries* shared_;
  std::optional<SizeEstimator> sizes_;  // made on the first entry that names others
  uint64_t flushed_ = 0;
  std::vector<bool> charged_;  // by table entry
  std::unordered_map<uint32_t, std::string> by_entry_;
  std::unordered_map<std::string, std::string, TokenHash, std::equal_to<>> cache_;
};

// Appends the expansion of `token` to `out` (a Marker's value as it stands).
void append_token(std::string& out, const compression::Token& token, const dictionary_engine::Dictionary& dict,
                  ResolvedTokens& resolved);

// A Marker token, or a Repeat of one: written as it stands, out of the restorers' reach.
bool shielded_token(const compression::Token& token);

// The text of a shielded token (the caller has checked its size).
void append_shielded(const compression::Token& token, std::string& out);

}  // namespace mossglint::core::rehydration_pipeline
