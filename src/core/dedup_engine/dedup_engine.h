// De-duplication of repeated lines across the workers of one compress call.
// SharedDedupEngine (shared through std::shared_ptr by every worker): the first sighting of a line of 12 bytes
// or more stays text; every later sighting, by any worker, becomes one DictRef to a "$M" macro holding the
// line. A repeat is confirmed by comparing the line text, so two lines never share a token even when their
// 64-bit hashes collide. No new token is minted once 200,000 lines have one.
// DedupEngine: the per-slice state lent to plugins; it only keeps a copy of the settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/engine.h"
#include "core/dictionary_manager/sharded_map.h"

namespace mossglint::core::dedup_engine {

// The pipeline's de-duplication settings. Carried to every engine; no step reads them.
struct DedupConfig {
  uint64_t min_repeats = 3;
  uint64_t min_run_lines = 3;
  uint64_t window_lines = 3;
  uint64_t max_variants = 3;
  float similarity = 0.9f;
};

// SipHash-1-3 with zero keys over the line's bytes followed by one 0xFF byte.
uint64_t line_hash(std::string_view line);
using LineHashFn = uint64_t (*)(std::string_view);

struct LineHasher {
  using is_transparent = void;
  LineHashFn fn = &line_hash;
  size_t operator()(std::string_view s) const { return static_cast<size_t>(fn(s)); }
};

// A worker's own cache of the tokens it has used: line text -> "$M" token. Created empty for each chunk.
using LocalDedupMap = std::unordered_map<std::string, std::string, dictionary_manager::StdStringHash, std::equal_to<>>;

class SharedDedupEngine {
 public:
  static constexpr size_t MIN_LINE_BYTES = 12;
  static constexpr size_t MAX_TOKENS = 200000;

  // `hash` replaces the line hash (tests force collisions with it).
  explicit SharedDedupEngine(DedupConfig settings = {}, LineHashFn hash = &line_hash);

  // Present (one DictRef of the line's "$M" token) when the line was already seen in this call; absent for
  // its first sighting, for lines under 12 bytes, when the token limit is reached, or when `dict` has no
  // manager to mint with.
  std::optional<std::vector<compression::Token>> dedup_cross_slice_with_local(
      std::string_view line, const dictionary_engine::DictionaryEngine& dict, LocalDedupMap& local) const;

  const DedupConfig& settings() const { return settings_; }

 private:
  DedupConfig settings_;
  // line -> its token, or "" while the line has been seen only once.
  mutable dictionary_manager::ShardedStringMap<LineHasher> lines_;
  mutable std::atomic<size_t> token_count_{0};
};

class DedupEngine {
 public:
  explicit DedupEngine(DedupConfig settings = {}) : settings_(settings) {}
  const DedupConfig& settings() const { return settings_; }

 private:
  DedupConfig settings_;
};

}  // namespace mossglint::core::dedup_engine
