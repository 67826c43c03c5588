// The entries of one token kind: each text is stored once, found by its bytes (and, when asked, by its id).
// Split into shards, each behind its own reader-writer lock (one shard for a table only one thread uses: a
// chunk's own manager; 32 shards' locks and tables were a chunk's largest fixed cost, and an input is cut into
// four chunks per processor). The shards are made on the first insert: most tables of most calls stay empty, and
// making and freeing 32 locked shards per table was half of a call on a short text. Entries live in blocks that never move (Blocks), so the index can point at them; an
// entry costs its text plus a few dozen bytes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/heap.h"

namespace mossglint::core::dictionary_manager {

class KindTable {
 public:
  struct Entry {
    std::string text;
    uint64_t id;
    size_t hash;
  };

  static constexpr size_t SHARDS = 32;

  // Entries in blocks that never move, so the index can point at them: 8 in the first, twice as many in each
  // next up to 1,024 (48 KiB). A table of many entries then holds a few large blocks, not a small one per ten
  // entries between their texts: once the table is drained, those left holes the heap could not give back. A
  // large block's pages go back as it is freed (a worker's heap would keep them).
  class Blocks {
   public:
    static constexpr size_t FIRST = 8, LARGEST = 1024;

    Blocks() = default;
    Blocks(Blocks&& o) noexcept : blocks_(std::move(o.blocks_)), room_(o.room_), used_(o.used_) { o.forget(); }
    Blocks& operator=(Blocks&& o) noexcept {
      if (this != &o) {
        release();
        blocks_ = std::move(o.blocks_);
        room_ = o.room_;
        used_ = o.used_;
        o.forget();
      }
      return *this;
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() { release(); }

    Entry& push(Entry e) {
      if (blocks_.empty() || used_ == room_) {
        const size_t room = blocks_.empty() ? FIRST : std::min(room_ * 2, LARGEST);
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back(static_cast<Entry*>(::operator new(room * sizeof(Entry))));
        room_ = room;
        used_ = 0;
      }
      Entry* at = new (blocks_.back() + used_) Entry(std::move(e));
      ++used_;
      return *at;
    }
    template <typename F>
    void each(F&& f) {
      size_t room = FIRST;
      for (size_t b = 0; b < blocks_.size(); ++b) {
        const size_t n = b + 1 == blocks_.size() ? used_ : room;
        for (size_t i = 0; i < n; ++i) f(blocks_[b][i]);
        room = std::min(room * 2, LARGEST);
      }
    }
    template <typename F>
    void each(F&& f) const {
      const_cast<Blocks*>(this)->each([&](const Entry& e) { f(e); });
    }

    // Walks the entries in the order they were pushed: `next` gives each, then nullptr.
    struct Cursor {
      size_t block = 0, index = 0, room = FIRST;
      Entry* next(Blocks& blocks) {
        if (block >= blocks.blocks_.size() || (block + 1 == blocks.blocks_.size() && index == blocks.used_)) return nullptr;
        Entry* e = blocks.blocks_[block] + index;
        if (++index == room) {
          ++block;
          index = 0;
          room = std::min(room * 2, LARGEST);
        }
        return e;
      }
    };

   private:
    void forget() {
      blocks_.clear();
      room_ = used_ = 0;
    }
    void release() {
      size_t room = FIRST;
      for (size_t b = 0; b < blocks_.size(); ++b) {
        std::destroy_n(blocks_[b], b + 1 == blocks_.size() ? used_ : room);
        if (room == LARGEST) utils::discard_pages(blocks_[b], room * sizeof(Entry));
        ::operator delete(blocks_[b]);
        room = std::min(room * 2, LARGEST);
      }
      forget();
    }

    std::vector<Entry*> blocks_;
    size_t room_ = 0;  // of the last block
    size_t used_ = 0;  // of the last block
  };

  explicit KindTable(bool by_id = false, size_t shards = SHARDS)
      : by_id_(by_id), count_(std::clamp<size_t>(shards, 1, SHARDS)) {}
  KindTable(const KindTable&) = delete;
  KindTable& operator=(const KindTable&) = delete;
  ~KindTable() { delete store_.load(std::memory_order_acquire); }

  // The id of `text`, or nothing.
  std::optional<uint64_t> find(std::string_view text) const {
    const Store* store = stored();
    if (store == nullptr) return std::nullopt;
    const size_t h = hash(text);
    const Shard& s = store->shards[shard_of(h)];
    std::shared_lock lock(s.mu);
    const Entry* e = s.lookup(text, h);
    if (e == nullptr) return std::nullopt;
    return e->id;
  }

  // The id of `text`; when new, `mint()` gives its id and `on_new(entry)` runs, both under the shard's lock.
  template <typename Mint, typename OnNew>
  uint64_t get_or_insert(std::string_view text, std::string* owned, Mint&& mint, OnNew&& on_new) {
    Store& store = made();
    const size_t h = hash(text);
    Shard& s = store.shards[shard_of(h)];
    std::unique_lock lock(s.mu);
    if (const Entry* known = s.lookup(text, h)) return known->id;
    Entry& e = s.entries.push(Entry{owned ? std::move(*owned) : std::string(text), mint(), h});
    s.insert(&e);
    if (by_id_) {
      IdShard& is = store.id_shards[e.id % count_];
      std::unique_lock id_lock(is.mu);
      is.put(e.id / count_, e.id, &e.text);
    }
    on_new(e);
    return e.id;
  }

  // The next entry in the order they were stored, for a table of one shard (a chunk's own), or nullptr.
  Entry* next_stored(Blocks::Cursor& cursor) {
    Store* store = stored();
    return store == nullptr ? nullptr : cursor.next(store->shards[0].entries);
  }

  // The text of `id` (only for a table made with by_id).
  std::optional<std::string> text_of(uint64_t id) const {
    const Store* store = stored();
    if (store == nullptr || !by_id_) return std::nullopt;
    const IdShard& is = store->id_shards[id % count_];
    std::shared_lock lock(is.mu);
    const std::string* text = is.get(id / count_, id);
    if (text == nullptr) return std::nullopt;
    return *text;
  }

  // Frees the indexes: entries stay where they are (for_each, drain and size see them), find and text_of find
  // nothing, and nothing may be inserted afterwards.
  void drop_index() {
    Store* store = stored();
    if (store == nullptr) return;
    for (Shard& s : store->shard_span()) std::vector<Entry*>().swap(s.slots);
    for (IdShard& is : store->id_span()) {
      std::vector<const std::string*>().swap(is.dense);
      is.map = {};
    }
  }

  // Entries new to the table and numbered elsewhere, kept in `lists` plain lists without an index: find and
  // text_of never see them, for_each, drain and size do. Each list is filled by one thread at a time, after
  // `open_lists` and `reserve_list`.
  void open_lists(size_t lists) { lists_.assign(lists, {}); }
  void reserve_list(size_t list, size_t n) { lists_[list].reserve(lists_[list].size() + n); }
  void append(size_t list, uint64_t id, std::string text) { lists_[list].push_back(Entry{std::move(text), id, 0}); }

  // Whether nothing was ever put in (an empty table whose entries were taken is not).
  bool untouched() const { return stored() == nullptr && lists_.empty(); }

  size_t size() const {
    size_t n = 0;
    if (const Store* store = stored()) {
      for (const Shard& s : store->shard_span()) {
        std::shared_lock lock(s.mu);
        n += s.used;
      }
    }
    for (const std::vector<Entry>& list : lists_) n += list.size();
    return n;
  }

  template <typename F>
  void for_each(F&& f) const {
    if (const Store* store = stored()) {
      for (const Shard& s : store->shard_span()) {
        std::shared_lock lock(s.mu);
        s.entries.each(f);
      }
    }
    for (const std::vector<Entry>& list : lists_)
      for (const Entry& e : list) f(e);
  }

  // Hands every entry to f (which may move its text away), then forgets them all. No other thread may use
  // the table meanwhile.
  template <typename F>
  void drain(F&& f) {
    Store* store = stored();
    if (store != nullptr) {
      for (Shard& s : store->shard_span()) {
        std::vector<Entry*>().swap(s.slots);
        s.used = 0;
        s.entries.each(f);
        s.entries = Blocks();
      }
    }
    for (std::vector<Entry>& list : lists_) {
      for (Entry& e : list) f(e);
      // Its pages go back now: a worker's heap would keep them beside what f builds from the texts.
      utils::discard_pages(list.data(), list.size() * sizeof(Entry));
      std::vector<Entry>().swap(list);
    }
    lists_.clear();
    if (store == nullptr) return;
    for (IdShard& is : store->id_span()) {
      std::vector<const std::string*>().swap(is.dense);
      is.map = {};
    }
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
    Blocks entries;  // none until first use: most shards of most calls stay empty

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
  // A shard's ids (id % count_ picks the shard) by id / count_: in a list while they come densely, as minted
  // ids do (a pointer each, where a map's node and bucket cost five times that), in a map beyond it.
  struct alignas(64) IdShard {
    mutable std::shared_mutex mu;
    std::vector<const std::string*> dense;
    std::unordered_map<uint64_t, const std::string*> map;

    void put(uint64_t index, uint64_t id, const std::string* text) {
      if (index >= dense.size() && index < 2 * dense.size() + 1024) {
        // A quarter more at a time: doubling left a third of a listing's lists unused.
        dense.reserve(std::max<uint64_t>(index + 1, dense.size() + dense.size() / 4 + 256));
        dense.resize(dense.capacity(), nullptr);
      }
      if (index < dense.size()) dense[index] = text;
      else map.emplace(id, text);
    }
    const std::string* get(uint64_t index, uint64_t id) const {
      if (index < dense.size() && dense[index] != nullptr) return dense[index];
      auto it = map.find(id);
      return it == map.end() ? nullptr : it->second;
    }
  };

  // count_ shards, and as many id shards for a table made with by_id (none otherwise), made in place once (a lock
  // does not move).
  struct Store {
    Store(size_t count, bool by_id)
        : count(count), shards(new Shard[count]), id_shards(by_id ? new IdShard[count] : nullptr) {}
    std::span<Shard> shard_span() const { return {shards.get(), count}; }
    std::span<IdShard> id_span() const { return {id_shards.get(), id_shards ? count : 0}; }
    size_t count;
    std::unique_ptr<Shard[]> shards;
    std::unique_ptr<IdShard[]> id_shards;
  };
  Store* stored() const { return store_.load(std::memory_order_acquire); }
  // The store, made by the first thread that needs it (a thread that loses the race frees its own).
  Store& made() {
    Store* store = stored();
    if (store != nullptr) return *store;
    auto fresh = std::make_unique<Store>(count_, by_id_);
    if (store_.compare_exchange_strong(store, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *store;
  }

  const bool by_id_;
  const size_t count_;
  std::atomic<Store*> store_{nullptr};
  std::vector<std::vector<Entry>> lists_;
};

}  // namespace mossglint::core::dictionary_manager
