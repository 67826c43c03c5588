// The entries of one token kind: each text is stored once, found by its bytes (and, when asked, by its id).
// Split into shards, each behind its own reader-writer lock. Texts live in a deque, so a text never moves
// once stored and the index can view it; an entry costs its text plus a few dozen bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mossglint::core::dictionary_manager {

class KindTable {
 public:
  struct Entry {
    std::string text;
    uint64_t id;
  };

  explicit KindTable(bool by_id = false) : by_id_(by_id) {}

  // The id of `text`, or nothing.
  std::optional<uint64_t> find(std::string_view text) const {
    const size_t h = hash(text);
    const Shard& s = shards_[shard_of(h)];
    std::shared_lock lock(s.mu);
    auto it = s.by_text.find(text);
    if (it == s.by_text.end()) return std::nullopt;
    return it->second->id;
  }

  // The id of `text`; when new, `mint()` gives its id and `on_new(entry)` runs, both under the shard's lock.
  template <typename Mint, typename OnNew>
  uint64_t get_or_insert(std::string_view text, std::string* owned, Mint&& mint, OnNew&& on_new) {
    const size_t h = hash(text);
    Shard& s = shards_[shard_of(h)];
    std::unique_lock lock(s.mu);
    if (auto it = s.by_text.find(text); it != s.by_text.end()) return it->second->id;
    if (!s.entries) s.entries = std::make_unique<std::deque<Entry>>();
    Entry& e = s.entries->emplace_back(Entry{owned ? std::move(*owned) : std::string(text), mint()});
    s.by_text.emplace(std::string_view(e.text), &e);
    if (by_id_) {
      IdShard& is = id_shards_[e.id % SHARDS];
      std::unique_lock id_lock(is.mu);
      is.map.emplace(e.id, &e.text);
    }
    on_new(e);
    return e.id;
  }

  // The text of `id` (only for a table made with by_id).
  std::optional<std::string> text_of(uint64_t id) const {
    const IdShard& is = id_shards_[id % SHARDS];
    std::shared_lock lock(is.mu);
    auto it = is.map.find(id);
    if (it == is.map.end()) return std::nullopt;
    return *it->second;
  }

  template <typename F>
  void for_each(F&& f) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      if (s.entries)
        for (const Entry& e : *s.entries) f(e);
    }
  }

  // Hands every entry to f (which may move its text away), then forgets them all. No other thread may use
  // the table meanwhile.
  template <typename F>
  void drain(F&& f) {
    for (Shard& s : shards_) {
      s.by_text = {};
      if (s.entries)
        for (Entry& e : *s.entries) f(e);
      s.entries.reset();
    }
    for (IdShard& is : id_shards_) is.map = {};
  }

 private:
  static constexpr size_t SHARDS = 32;

  static size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // Spread the bits so shards do not follow the maps' own bucket choice.
  static size_t shard_of(size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h % SHARDS;
  }

  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string_view, Entry*> by_text;  // views the entries' texts
    std::unique_ptr<std::deque<Entry>> entries;  // made on first use: most shards of most calls stay empty
  };
  struct alignas(64) IdShard {
    mutable std::shared_mutex mu;
    std::unordered_map<uint64_t, const std::string*> map;
  };

  const bool by_id_;
  std::array<Shard, SHARDS> shards_;
  std::array<IdShard, SHARDS> id_shards_;
};

}  // namespace mossglint::core::dictionary_manager
