// Renumbering at the parallel road's join: each chunk numbered its dictionary tokens from 1 up in a manager of its
// own; the join gives every chunk a map from its tokens to the call's (entry_join.h), and these rewrite the chunk's
// tokens, or its JSON runs as they are copied into the result. Only whole tokens the map knows change; a token
// that keeps its number is not in the map. Renumbered JSON keeps its form: the writer escapes no token character.
//
// A chunk's ids are dense, so the map is a table per kind indexed by the chunk's id, a few bytes per entry where a
// map of token strings cost some hundred; ids past twice the chunk's entries and 4096 (never expected) go to a
// map instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/compression_pipeline/chunk_worker.h"
#include "core/dictionary_engine/token.h"

namespace mossglint::core::compression_pipeline {

// Dictionary tokens of one chunk written under their numbers in the call's manager. A chunk mints ids from 1
// up, so the new ids sit in a table per kind indexed by the chunk's id: a few bytes per entry, where a map of
// token strings cost some hundred.
class Renumbering {
 public:
  using Kind = dictionary_engine::TokenKind;

  bool empty() const { return count_ == 0; }
  // The chunk minted `entries` tokens: ids far beyond that (never expected) go to the map instead.
  void expect(size_t entries) { dense_limit_ = 2 * static_cast<uint64_t>(entries) + 4096; }

  // `local` (a token of the chunk) is written as `kind` and `id` in the call.
  void add(std::string_view local, Kind kind, uint64_t id) {
    if (const auto parsed = dictionary_engine::parse_token(local)) {
      add_id(parsed->kind, parsed->id, kind, id);
      return;
    }
    other_.insert_or_assign(std::string(local), dictionary_engine::make_token(kind, id));
    ++count_;
  }
  // The same for the local token of `local_kind` and `local_id`.
  void add_id(Kind local_kind, uint64_t local_id, Kind kind, uint64_t id) {
    if (local_kind == kind && local_id < dense_limit_) {
      std::vector<uint64_t>& ids = ids_[static_cast<size_t>(kind)];
      if (ids.size() <= local_id) ids.resize(std::max<size_t>(local_id + 1, ids.size() * 3 / 2), 0);
      ids[local_id] = id;
    } else {
      other_.insert_or_assign(dictionary_engine::make_token(local_kind, local_id), dictionary_engine::make_token(kind, id));
    }
    ++count_;
  }

  // The call's token for the whole token `local`, or nothing when it keeps its text.
  std::optional<std::string> find(std::string_view local) const {
    if (const auto parsed = dictionary_engine::parse_token(local)) {
      const std::vector<uint64_t>& ids = ids_[static_cast<size_t>(parsed->kind)];
      if (parsed->id < ids.size() && ids[parsed->id] != 0) return dictionary_engine::make_token(parsed->kind, ids[parsed->id]);
    }
    if (other_.empty()) return std::nullopt;
    auto it = other_.find(std::string(local));
    if (it == other_.end()) return std::nullopt;
    return it->second;
  }

 private:
  uint64_t dense_limit_ = 4096;
  std::vector<uint64_t> ids_[5];
  std::unordered_map<std::string, std::string> other_;  // tokens whose kind changes at the join
  size_t count_ = 0;
};

// `text` renumbered, written at `out`; returns the bytes written.
size_t write_renumbered(char* out, std::string_view text, const Renumbering& map);

// Chunk c's tokens renumbered, on its worker; returns their size estimate. When the road writes JSON, the
// size of each of its runs once renumbered goes to `sizes`, and the estimate moves by as much as the runs grow
// (each token replaced in the JSON is one replaced in a token's text).
uint64_t finish_chunk(ChunkResult& r, const Renumbering& map, bool runs, std::vector<size_t>& sizes);

}  // namespace mossglint::core::compression_pipeline
