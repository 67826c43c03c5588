// A concurrent string-to-string hash map split into shards, each behind its own reader-writer lock.
// Look-ups take one shard's read lock; insertions take its write lock. Iteration visits one shard at a
// time, so it may run while other threads insert (entries added meanwhile may or may not be seen).
// The hasher is a value so that callers can supply their own (the de-duplication engine's line hash).
// The shards are made on the first insertion: most calls insert nothing, and making and freeing 32 locked maps
// was a large part of a call on a short text.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace mossglint::core::dictionary_manager {

struct StdStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename Hasher = StdStringHash>
class ShardedStringMap {
 public:
  static constexpr size_t SHARDS = 32;
  using Map = std::unordered_map<std::string, std::string, Hasher, std::equal_to<>>;

  explicit ShardedStringMap(Hasher hasher = Hasher()) : hasher_(hasher) {}
  ShardedStringMap(const ShardedStringMap&) = delete;
  ShardedStringMap& operator=(const ShardedStringMap&) = delete;
  ~ShardedStringMap() { delete shards_.load(std::memory_order_acquire); }

  std::optional<std::string> find(std::string_view key) const {
    const Shards* shards = shards_.load(std::memory_order_acquire);
    if (shards == nullptr) return std::nullopt;
    const Shard& s = (*shards)[shard_of(key)];
    std::shared_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  // Calls f(value&) on the entry of `key` under the shard's write lock; creates the entry with an empty value
  // first when it is absent (`created` tells which). Returns what f returns.
  template <typename F>
  auto with_entry(std::string_view key, F&& f) {
    Shard& s = made()[shard_of(key)];
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    bool created = false;
    if (it == s.map.end()) {
      it = s.map.emplace(std::string(key), std::string()).first;
      created = true;
    }
    return f(it->second, created);
  }

  void insert_or_assign(std::string_view key, std::string value) {
    Shard& s = made()[shard_of(key)];
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end())
      s.map.emplace(std::string(key), std::move(value));
    else
      it->second = std::move(value);
  }

  template <typename F>
  void for_each(F&& f) const {
    const Shards* shards = shards_.load(std::memory_order_acquire);
    if (shards == nullptr) return;
    for (const Shard& s : *shards) {
      std::shared_lock lock(s.mu);
      for (const auto& [k, v] : s.map) f(k, v);
    }
  }

  size_t size() const {
    size_t n = 0;
    const Shards* shards = shards_.load(std::memory_order_acquire);
    if (shards == nullptr) return 0;
    for (const Shard& s : *shards) {
      std::shared_lock lock(s.mu);
      n += s.map.size();
    }
    return n;
  }

 private:
  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    Map map;
  };

  using Shards = std::array<Shard, SHARDS>;

  size_t shard_of(std::string_view key) const { return mix(hasher_(key)) % SHARDS; }
  // The shards, made by the first thread to insert (a racing thread's set is dropped).
  Shards& made() {
    Shards* shards = shards_.load(std::memory_order_acquire);
    if (shards != nullptr) return *shards;
    auto fresh = std::make_unique<Shards>();
    for (Shard& s : *fresh) s.map = Map(0, hasher_);
    if (shards_.compare_exchange_strong(shards, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *shards;
  }
  // Spread the bits so shards do not follow the maps' own bucket choice.
  static size_t mix(size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }

  Hasher hasher_;
  std::atomic<Shards*> shards_{nullptr};
};

using StringMap = ShardedStringMap<>;

}  // namespace mossglint::core::dictionary_manager
