/*
 * The bodies of EntryJoin's steps, which run calls in a fixed order: take turns each chunk's
 * minted entries into per-entry tables and shard lists, find_firsts matches plain texts shard by
 * shard in input order, count_new ranks each chunk's new entries by kind, join_dollar_entry
 * rewrites and numbers texts holding "$" one by one, and reserve_new and finish enter the new
 * entries in the call's manager and build each chunk's renumbering. All state sits in the
 * per-chunk Chunk vectors, and each step frees what later steps no longer read.
 */
#include "core/compression_pipeline/entry_join.h"

#include <stdexcept>

namespace mossglint::core::compression_pipeline {

// Copies the lists in chunk order, swapping each chunk's list with an empty vector as it goes so
// its capacity is freed and the lists are never held twice in full.
std::vector<dictionary_engine::NumberedView> EntryJoin::take_listed() {
  size_t count = 0;
  for (const auto& l : listed_) count += l.size();
  std::vector<dictionary_engine::NumberedView> out;
  out.reserve(count);
  for (auto& l : listed_) {
    out.insert(out.end(), l.begin(), l.end());
    std::vector<dictionary_engine::NumberedView>().swap(l);
  }
  return out;
}

void EntryJoin::take(size_t c) {
  Chunk& ch = chunks_[c];
  std::vector<Held> held;
  // Minted entries with a null entry stand for the chunk's untabled line macros, in the same order
  // as `lines`.
  if (results_[c].manager) held = results_[c].manager->hold_minted();
  ch.holder = std::move(results_[c].manager);
  ch.lines = std::move(results_[c].lines);
  const size_t count = held.size();
  // LINE is bit 31 of `order`, so an index must stay below it or it would read as a line flag.
  if (count >= LINE) throw std::length_error("E_PIPELINE_DICTIONARY_ENTRIES");
  ch.order.resize(count);
  uint32_t stored = 0, lines = 0;
  // The stored entries move to the front of the list, which becomes the chunk's list of them.
  for (size_t i = 0; i < count; ++i) {
    // Compaction in place is sound because `stored` never passes `i`: held [A, null, B] gives
    // order [0, LINE|0, 1] and entries [A, B].
    if (held[i].entry == nullptr) {
      ch.order[i] = LINE | lines++;
    } else {
      held[stored] = held[i];
      ch.order[i] = stored++;
    }
  }
  held.resize(stored);
  ch.entries = std::move(held);
  // Every null slot must match one line macro, or `line(i)` would index past `lines`.
  if (lines != ch.lines.size()) throw std::logic_error("E_PIPELINE_DICTIONARY_ORDER");
  ch.hashes.assign(count, 0);
  ch.first.assign(count, NONE);
  ch.new_rank.assign(count, 0);
  ch.kinds.assign(count, static_cast<uint8_t>(Kind::Macro));
  ch.shard_entries.resize(SHARDS);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ch.is_line(i)) {
      ch.stored(i).kind = dictionary_manager::DictionaryManager::table_kind(ch.stored(i).kind);
      ch.kinds[i] = static_cast<uint8_t>(ch.stored(i).kind);
    }
    const std::string_view text = ch.text(i);
    // These get no hash and no shard, so their `first` stays NONE, which is how token_of and
    // count_new tell them apart.
    if (text.find('$') != std::string_view::npos) {
      ch.dollar.push_back(i);
      continue;
    }
    // Mixing in the kind keeps equal texts of different kinds apart; bits 40 and up pick the
    // shard.
    const uint64_t h = std::hash<std::string_view>{}(text) * 31 + k(ch.kind(i));
    ch.hashes[i] = h;
    ch.shard_entries[(h >> 40) % SHARDS].push_back(i);
  }
  if (!ch.dollar.empty()) {
    ch.dollar_token.resize(ch.dollar.size());
    // Ids below the bound go into the by_id vectors and the rest into by_token, so a huge id
    // cannot force a huge vector: 100 entries give a bound of 4296.
    const uint64_t dense = 2 * static_cast<uint64_t>(count) + 4096;
    for (uint32_t i = 0; i < count; ++i) {
      std::optional<dictionary_engine::ParsedToken> parsed;
      if (ch.is_line(i)) parsed = dictionary_engine::ParsedToken{Kind::Macro, ch.line(i).id};
      else parsed = dictionary_engine::parse_token(ch.stored(i).token());
      if (parsed && parsed->id < dense) {
        std::vector<uint32_t>& ids = ch.by_id[k(parsed->kind)];
        if (ids.size() <= parsed->id) ids.resize(std::max<size_t>(parsed->id + 1, ids.size() * 3 / 2), 0);
        // Indices are stored plus one so zero means absent; the first entry with a given id wins.
        if (ids[parsed->id] == 0) ids[parsed->id] = i + 1;
      } else {
        ch.by_token.emplace(ch.local_token(i), i + 1);
      }
    }
  }
}

// Chunks are walked in input order, so try_emplace keeps the earliest position of each text and
// every later duplicate receives it.
void EntryJoin::find_firsts(size_t shard) {
  std::unordered_map<Key, uint64_t, KeyHash> seen;
  for (size_t c = 0; c < n_; ++c) {
    Chunk& ch = chunks_[c];
    for (uint32_t i : ch.shard_entries[shard])
      ch.first[i] = seen.try_emplace(Key{ch.text(i), ch.hashes[i], ch.kind(i)}, position(c, i)).first->second;
    std::vector<uint32_t>().swap(ch.shard_entries[shard]);
  }
}

void EntryJoin::count_new(size_t c) {
  Chunk& ch = chunks_[c];
  std::vector<uint64_t>().swap(ch.hashes);
  uint32_t rank[KINDS] = {};
  ch.new_lines = 0;
  for (uint32_t i = 0; i < ch.size(); ++i) {
    const size_t kind = k(ch.kind(i));
    ch.new_rank[i] = rank[kind];
    // An entry is new when its text's first entry is itself; "$" entries, whose first is NONE, are
    // never counted here.
    if (ch.first[i] == position(c, i)) {
      ++rank[kind];
      if (ch.is_line(i)) ++ch.new_lines;
    }
  }
  for (size_t kind = 0; kind < KINDS; ++kind) ch.plain_new[kind] = rank[kind];
}

void EntryJoin::reserve_new(size_t c) {
  const Chunk& ch = chunks_[c];
  uint64_t fresh[KINDS] = {};
  for (size_t kind = 0; kind < KINDS; ++kind) fresh[kind] = ch.plain_new[kind];
  // With listed lines, new line macros never enter the manager, so no room is reserved for them.
  if (list_lines_) fresh[k(Kind::Macro)] -= ch.new_lines;  // listed, not entered
  for (uint32_t i : ch.dollar_new) ++fresh[k(ch.kind(i))];
  for (size_t kind = 0; kind < KINDS; ++kind)
    if (fresh[kind] > 0) call_.reserve_joined(c, static_cast<Kind>(kind), fresh[kind]);
}

void EntryJoin::join_dollar_entry(size_t c, uint32_t d) {
  Chunk& ch = chunks_[c];
  const uint32_t i = ch.dollar[d];
  Held& e = ch.stored(i);
  // The chunk's tokens in the text, as the call numbers them (a text names only tokens minted before it).
  std::string text;
  size_t copied = 0;
  const std::string_view src = e.entry->text;
  // `copied` marks where the unappended source resumes; the text is rebuilt only if some token
  // actually changed.
  for (size_t pos = 0; pos < src.size();) {
    const size_t dollar = src.find('$', pos);
    if (dollar == std::string_view::npos) break;
    const size_t end = dictionary_engine::token_end(src, dollar);
    const std::string_view local = src.substr(dollar, end - dollar);
    if (const auto j = entry_of_token(ch, local); j && *j < i) {
      std::string token = token_of(c, *j);
      if (token != local) {
        text.append(src.substr(copied, dollar - copied)).append(token);
        copied = end;
      }
    }
    // Advancing at least one byte past the "$" keeps the scan moving when token_end finds no
    // token.
    pos = end > dollar + 1 ? end : dollar + 1;
  }
  if (copied > 0) {
    text.append(src.substr(copied));
    e.entry->text = std::move(text);
  }
  auto [it, fresh] = dollar_texts_[k(e.kind)].try_emplace(e.entry->text);
  // A new final text's id counts every new entry of its kind before it; run calls this in input
  // order, so positions enter dollar_new_ ascending and lower_bound stays valid.
  if (fresh) {
    const uint64_t pos = position(c, i);
    it->second = call_.nth_unreserved_id(
        e.kind, ch.plain_before[k(e.kind)] + ch.new_rank[i] + dollar_new_before(e.kind, pos) + 1);
    dollar_new_[k(e.kind)].push_back(pos);
    ch.dollar_new.push_back(i);
  }
  ch.dollar_token[d] = dictionary_engine::make_token(e.kind, it->second);
}

void EntryJoin::finish(size_t c, Renumbering& map) {
  Chunk& ch = chunks_[c];
  map.expect(ch.size());
  // Other chunks read only the kinds and ranks of this one's entries meanwhile, never their texts or tokens.
  for (uint32_t i = 0; i < ch.size(); ++i) {
    if (ch.is_line(i)) {
      const LineMacro& line = ch.line(i);
      // Zero marks a line macro that repeats an earlier text; its number then comes from that
      // text's first entry through token_of.
      const uint64_t id = ch.first[i] == position(c, i) ? plain_id(c, i) : 0;
      if (id != 0 && list_lines_) listed_[c].push_back({id, line.text});
      else if (id != 0) call_.add_joined(c, Kind::Macro, id, std::string(line.text));
      const auto parsed = id != 0 ? dictionary_engine::ParsedToken{Kind::Macro, id}
                                  : *dictionary_engine::parse_token(token_of(c, i));
      if (parsed.kind != Kind::Macro || parsed.id != line.id) map.add_id(Kind::Macro, line.id, parsed.kind, parsed.id);
      continue;
    }
    Held& e = ch.stored(i);
    if (ch.first[i] == position(c, i)) {
      const uint64_t id = plain_id(c, i);
      call_.add_joined(c, e.kind, id, std::move(e.entry->text));
      if (id != e.entry->id) map.add(e.token(), e.kind, id);
      continue;
    }
    // Repeats and "$" entries take their first entry's call token; only a changed token enters the
    // map.
    if (std::string token = token_of(c, i); token != e.token()) {
      const auto parsed = dictionary_engine::parse_token(token);
      map.add(e.token(), parsed->kind, parsed->id);
    }
  }
  // New "$" entries are entered after the loop with the ids join_dollar_entry gave their final
  // texts.
  for (uint32_t i : ch.dollar_new) {
    Held& e = ch.stored(i);
    const uint64_t id = dollar_texts_[k(e.kind)].at(e.entry->text);
    call_.add_joined(c, e.kind, id, std::move(e.entry->text));
  }
  // Other chunks read only kinds, ranks and first entries from here on: the rest goes now, not at release.
  std::vector<Held>().swap(ch.entries);
  ch.holder.reset();
  std::vector<LineMacro>().swap(ch.lines);
  std::vector<uint32_t>().swap(ch.dollar);
  std::vector<std::string>().swap(ch.dollar_token);
  std::vector<uint32_t>().swap(ch.dollar_new);
  for (std::vector<uint32_t>& ids : ch.by_id) std::vector<uint32_t>().swap(ids);
  std::unordered_map<std::string, uint32_t>().swap(ch.by_token);
}

}  // namespace mossglint::core::compression_pipeline
