// The parallel road's join of dictionary entries: every chunk's entries move into the call's manager, numbered as
// if one thread had adopted them chunk by chunk in input order. Takes the chunks' results (their managers' minted
// entries and their untabled line macros); gives, per chunk, the renumbering of its tokens (renumbering.h), and
// enters the call's new entries in its manager (or lists the new line macros, whose texts view the input, to be
// written from the list). The numbers depend on the input only, never on which thread ran first.
//
// Entries are matched by text in 64 shards on the workers, and numbered from per-chunk counts of new entries;
// only texts holding a "$" are taken one by one in input order, as their final text waits on the numbers of the
// tokens in them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/compression_pipeline/chunk_worker.h"
#include "core/compression_pipeline/renumbering.h"
#include "core/dictionary_engine/token.h"
#include "core/dictionary_manager/dictionary_manager.h"

namespace mossglint::core::compression_pipeline {

// Moves every chunk's dictionary entries into the call's manager, numbered as if one thread had adopted them
// chunk by chunk in input order, each chunk's in the order it minted them: an entry whose text (after its
// own chunk's tokens in it are renumbered) an earlier entry already has takes that entry's token, any other
// takes the next free id of its kind. The numbers depend on the input only, not on which thread ran first.
// The work runs on the workers; only entries whose text holds a "$" are taken one by one, since their final
// text waits on the numbers of the tokens in it. A text without "$" never equals one with it, so the two
// sorts are told apart independently. Each chunk's tokens are rewritten to the numbers by `finish_chunks`.
class EntryJoin {
 public:
  using Kind = dictionary_engine::TokenKind;
  using Held = dictionary_manager::DictionaryManager::Held;
  static constexpr size_t KINDS = 5;
  static constexpr size_t SHARDS = 64;

  // With `list_lines`, line macros new to the call are listed (`take_listed`) instead of entered in its manager:
  // their texts, views of the input, are then written from the list without a copy.
  EntryJoin(std::vector<ChunkResult>& results, dictionary_manager::DictionaryManager& call, size_t workers,
            bool list_lines = false)
      : results_(results), call_(call), workers_(workers), n_(results.size()), chunks_(n_), list_lines_(list_lines),
        listed_(n_) {}

  // The listed line macros of every chunk.
  std::vector<dictionary_engine::NumberedView> take_listed();

  // 1. Chunk c's entries, hashed and sent to their shards; texts with "$" wait for step 3. For every chunk, on
  // the workers, before `run` (once all chunks are done: taken earlier, the new lists would sit beside the
  // chunks' freed but still resident tables).
  void take(size_t c);

  // Steps 2 to 4 once every chunk is taken; finished(c, map) is called on a worker once chunk c's renumbering
  // is complete. Chunks are let go by `release`, once the numbers are no longer needed.
  template <typename Finished>
  std::vector<Renumbering> run(Finished&& finished) {
    // 2. Per shard, in input order: the first entry of each text without "$".
    for_each_chunk(SHARDS, workers_, [&](size_t shard) { find_firsts(shard); });
    for_each_chunk(n_, workers_, [&](size_t c) { count_new(c); });
    for (size_t c = 0; c + 1 < n_; ++c)
      for (size_t k = 0; k < KINDS; ++k) chunks_[c + 1].plain_before[k] = chunks_[c].plain_before[k] + chunks_[c].plain_new[k];
    // 3. Texts with "$", in input order.
    for (size_t c = 0; c < n_; ++c)
      for (uint32_t d = 0; d < chunks_[c].dollar.size(); ++d) join_dollar_entry(c, d);
    // 4. Every other token, the call's new entries (a list per chunk) and each chunk's renumbering.
    call_.open_joined(n_);
    for (size_t c = 0; c < n_; ++c) reserve_new(c);
    std::vector<Renumbering> maps(n_);
    for_each_chunk(n_, workers_, [&](size_t c) {
      finish(c, maps[c]);
      finished(c, maps[c]);
    });
    return maps;
  }

  size_t chunks() const { return n_; }
  void release(size_t c) { chunks_[c] = Chunk(); }  // on the workers too, once `run` returned

 private:
  static constexpr uint64_t NONE = ~uint64_t{0};
  static constexpr uint32_t LINE = uint32_t{1} << 31;

  // A chunk's entries in minting order are its manager's stored entries and its untabled line macros,
  // interleaved as `order` says.
  struct Chunk {
    std::vector<Held> entries;       // stored entries, in order, left in their chunk's manager
    std::shared_ptr<dictionary_manager::DictionaryManager> holder;  // until the chunk's entries have moved
    std::vector<LineMacro> lines;    // untabled line macros, in order (never with "$")
    std::vector<uint32_t> order;     // per entry: index in `entries`, or LINE | index in `lines`
    std::vector<uint8_t> kinds;      // per entry, what other chunks read of it with its rank
    std::vector<uint64_t> hashes;    // per entry without "$", until the first entries of each text are found
    std::vector<uint64_t> first;     // per entry: position (chunk << 32 | index) of its text's first entry
    std::vector<uint32_t> new_rank;  // per entry: new entries of its kind before it in this chunk, "$" excluded
    std::vector<uint32_t> dollar;    // entries with "$", in order
    std::vector<std::string> dollar_token;  // per entry of `dollar`: its token in the call
    std::vector<uint32_t> dollar_new;  // entries with "$" whose text no earlier entry has
    std::vector<std::vector<uint32_t>> shard_entries;  // per shard: entries without "$", in order
    // Local token -> entry + 1, when `dollar` is not empty: by kind and id, and by text beyond dense ids.
    std::vector<uint32_t> by_id[KINDS];
    std::unordered_map<std::string, uint32_t> by_token;
    uint64_t plain_new[KINDS] = {};
    uint64_t new_lines = 0;  // of this chunk's new entries, the line macros
    uint64_t plain_before[KINDS] = {};  // new entries without "$" in earlier chunks

    uint32_t size() const { return static_cast<uint32_t>(order.size()); }
    bool is_line(uint32_t i) const { return (order[i] & LINE) != 0; }
    const LineMacro& line(uint32_t i) const { return lines[order[i] & ~LINE]; }
    Held& stored(uint32_t i) { return entries[order[i]]; }
    const Held& stored(uint32_t i) const { return entries[order[i]]; }
    Kind kind(uint32_t i) const { return static_cast<Kind>(kinds[i]); }
    std::string_view text(uint32_t i) const { return is_line(i) ? line(i).text : std::string_view(stored(i).entry->text); }
    std::string local_token(uint32_t i) const {
      return is_line(i) ? dictionary_engine::make_token(Kind::Macro, line(i).id) : stored(i).token();
    }
  };

  static size_t k(Kind kind) { return static_cast<size_t>(kind); }
  static uint64_t position(size_t c, size_t i) { return (static_cast<uint64_t>(c) << 32) | i; }

  // The entry whose local token is `token`, or nothing.
  static std::optional<uint32_t> entry_of_token(const Chunk& ch, std::string_view token) {
    if (const auto parsed = dictionary_engine::parse_token(token)) {
      const std::vector<uint32_t>& ids = ch.by_id[k(parsed->kind)];
      if (parsed->id < ids.size() && ids[parsed->id] != 0) return ids[parsed->id] - 1;
    }
    if (ch.by_token.empty()) return std::nullopt;
    auto it = ch.by_token.find(std::string(token));
    if (it == ch.by_token.end()) return std::nullopt;
    return it->second - 1;
  }

  struct Key {
    std::string_view text;
    uint64_t hash;
    Kind kind;
    bool operator==(const Key& o) const { return hash == o.hash && kind == o.kind && text == o.text; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return key.hash; }
  };

  void find_firsts(size_t shard);
  // Room in the call's list for chunk c's new entries, counted, made on the calling thread before the workers
  // fill it: the dictionary, built on that thread too, reuses it as the lists are emptied into it (room a
  // worker's heap held stayed beside it).
  void reserve_new(size_t c);
  void count_new(size_t c);

  // New entries with "$" of `kind` before position `pos`.
  uint64_t dollar_new_before(Kind kind, uint64_t pos) const {
    const auto& list = dollar_new_[k(kind)];
    return static_cast<uint64_t>(std::lower_bound(list.begin(), list.end(), pos) - list.begin());
  }

  // The id of a new entry without "$".
  uint64_t plain_id(size_t c, uint32_t i) const {
    const Chunk& ch = chunks_[c];
    const Kind kind = ch.kind(i);
    return call_.nth_unreserved_id(kind, ch.plain_before[k(kind)] + ch.new_rank[i] + dollar_new_before(kind, position(c, i)) + 1);
  }

  // The call's token of entry i of chunk c (for an entry with "$", once it is joined).
  std::string token_of(size_t c, uint32_t i) const {
    const Chunk& ch = chunks_[c];
    if (ch.first[i] == NONE) {
      const auto d = std::lower_bound(ch.dollar.begin(), ch.dollar.end(), i) - ch.dollar.begin();
      return ch.dollar_token[static_cast<size_t>(d)];
    }
    const auto fc = static_cast<size_t>(ch.first[i] >> 32);
    const auto fi = static_cast<uint32_t>(ch.first[i]);
    return dictionary_engine::make_token(ch.kind(i), plain_id(fc, fi));
  }

  // Entry `d` of chunk c's entries with "$" (a stored entry: line macros never hold one).
  void join_dollar_entry(size_t c, uint32_t d);

  void finish(size_t c, Renumbering& map);

  std::vector<ChunkResult>& results_;
  dictionary_manager::DictionaryManager& call_;
  const size_t workers_;
  const size_t n_;
  std::vector<Chunk> chunks_;
  std::vector<uint64_t> dollar_new_[KINDS];                          // positions of new entries with "$"
  std::unordered_map<std::string, uint64_t> dollar_texts_[KINDS];    // final text -> id, entries with "$"
  const bool list_lines_;
  std::vector<std::vector<dictionary_engine::NumberedView>> listed_;  // per chunk, with `list_lines_`
};

}  // namespace mossglint::core::compression_pipeline
