// The entries of one token kind: each text is stored once, found by its bytes (and, when asked, by its id).
// Split into shards, each behind its own reader-writer lock (one shard for a table only one thread uses: a
// chunk's own manager; 32 shards' locks and tables were a chunk's largest fixed cost, and an input is cut into
// four chunks per processor). Texts live in a deque, so a text never moves
// once stored and the index can view it; an entry costs its text plus a few dozen bytes.
#pragma once

#include <algorithm>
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
#include <vector>

namespace mossglint::core::dictionary_manager {

class KindTable {
 public:
  struct Entry {
    std::string text;
    uint64_t id;
    size_t hash;
  };

  static constexpr size_t SHARDS = 32;

  explicit KindTable(bool by_id = false, size_t shards = SHARDS)
      : by_id_(by_id), count_(std::clamp<size_t>(shards, 1, SHARDS)), shards_(count_), id_shards_(count_) {}

  // The id of `text`, or nothing.
  std::optional<uint64_t> find(std::string_view text) const {
    const size_t h = hash(text);
    const Shard& s = shards_[shard_of(h)];
    std::shared_lock lock(s.mu);
    const Entry* e = s.lookup(text, h);
    if (e == nullptr) return std::nullopt;
    return e->id;
  }

  // The id of `text`; when new, `mint()` gives its id and `on_new(entry)` runs, both under the shard's lock.
  template <typename Mint, typename OnNew>
  uint64_t get_or_insert(std::string_view text, std::string* owned, Mint&& mint, OnNew&& on_new) {
    const size_t h = hash(text);
    Shard& s = shards_[shard_of(h)];
    std::unique_lock lock(s.mu);
    if (const Entry* known = s.lookup(text, h)) return known->id;
    if (!s.entries) s.entries = std::make_unique<std::deque<Entry>>();
    Entry& e = s.entries->emplace_back(Entry{owned ? std::move(*owned) : std::string(text), mint(), h});
    s.insert(&e);
    if (by_id_) {
      IdShard& is = id_shards_[e.id % count_];
      std::unique_lock id_lock(is.mu);
      is.map.emplace(e.id, &e.text);
    }
    on_new(e);
    return e.id;
  }

  // The text of `id` (only for a table made with by_id).
  std::optional<std::string> text_of(uint64_t id) const {
    const IdShard& is = id_shards_[id % count_];
    std::shared_lock lock(is.mu);
    auto it = is.map.find(id);
    if (it == is.map.end()) return std::nullopt;
    return *it->second;
  }

  size_t size() const {
    size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      n += s.used;
    }
    return n;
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
      std::vector<Entry*>().swap(s.slots);
      s.used = 0;
      if (s.entries)
        for (Entry& e : *s.entries) f(e);
      s.entries.reset();
    }
    for (IdShard& is : id_shards_) is.map = {};
  }

 private:
  static size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // Spread the bits so shards do not follow the maps' own bucket choice.
  size_t shard_of(size_t h) const {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h % count_;
  }

  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    // Open addressing over the entries (power-of-two size, at most half full, linear probing): a slot is one
    // pointer, where a node-based map would cost a node and a bucket per entry.
    std::vector<Entry*> slots;
    size_t used = 0;
    std::unique_ptr<std::deque<Entry>> entries;  // made on first use: most shards of most calls stay empty

    const Entry* lookup(std::string_view text, size_t h) const {
      if (slots.empty()) return nullptr;
      const size_t mask = slots.size() - 1;
      for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Entry* e = slots[i];
        if (e == nullptr) return nullptr;
        if (e->hash == h && e->text == text) return e;
      }
    }
    void insert(Entry* e) {
      if ((used + 1) * 2 > slots.size()) {
        std::vector<Entry*> old(std::max<size_t>(16, slots.size() * 2), nullptr);
        old.swap(slots);
        for (Entry* o : old)
          if (o) place(o);
      }
      place(e);
      ++used;
    }
    void place(Entry* e) {
      const size_t mask = slots.size() - 1;
      size_t i = e->hash & mask;
      while (slots[i] != nullptr) i = (i + 1) & mask;
      slots[i] = e;
    }
  };
  struct alignas(64) IdShard {
    mutable std::shared_mutex mu;
    std::unordered_map<uint64_t, const std::string*> map;
  };

  const bool by_id_;
  const size_t count_;
  std::vector<Shard> shards_;  // count_ of each, made in place once (a lock does not move)
  std::vector<IdShard> id_shards_;
};

}  // namespace mossglint::core::dictionary_manager
