/*
 * Records, for each of the five token kinds, a bitset of the entry ids that a result names, and
 * removes the dictionary entries it does not name. An EntryReferences is sized from each kind's
 * largest id and filled by add_text or add_tokens; merge joins the sets of several results.
 * drop_unreferenced takes its own copy of the set and grows it to the dictionary's ids. It then
 * follows tokens inside the values of kept entries until no new id turns up, and erases the rest.
 * add ignores ids past the sized range, so grow must run before ids of a larger dictionary can be
 * recorded.
 */
#include "core/compression_pipeline/entry_references.h"

#include <type_traits>
#include <utility>

namespace mossglint::core::compression_pipeline {
namespace {

using dictionary_engine::Dictionary;
using dictionary_engine::StringMap;
using dictionary_engine::TokenKind;

// Uses the kind's enumerator value as the index into the five-slot arrays.
size_t index_of(TokenKind kind) { return static_cast<size_t>(kind); }

// The maps whose keys are tokens, each with the kind its keys should have.
template <typename D, typename Map = std::conditional_t<std::is_const_v<D>, const StringMap, StringMap>>
std::array<std::pair<Map*, TokenKind>, 5> token_maps(D& d) {
  // The const-ness of the map pointers follows `d`, so one function serves both max_entry_ids and
  // drop_unreferenced; map_of's fallback is the first pair.
  return {{{&d.paths, TokenKind::Path},
           {&d.packages, TokenKind::Package},
           {&d.macros, TokenKind::Macro},
           {&d.directories, TokenKind::Directory},
           {&d.flags, TokenKind::Compile}}};
}

template <typename F>
void for_each_token(std::string_view text, F&& f) {
  dictionary_engine::for_each_token_span(text, [&](size_t dollar, size_t end) {
    // A span that does not parse as a token is skipped.
    if (auto token = dictionary_engine::parse_token(text.substr(dollar, end - dollar))) f(token->kind, token->id);
  });
}

}  // namespace

std::array<uint64_t, 5> max_entry_ids(const Dictionary& d) {
  std::array<uint64_t, 5> max{};
  // A key's kind comes from its parsed token, not from the map it sits in, so a key of another
  // kind raises that kind's maximum.
  for (const auto& [map, kind] : token_maps(d))
    for (const auto& entry : *map)
      if (auto token = dictionary_engine::parse_token(entry.first))
        if (token->id > max[index_of(token->kind)]) max[index_of(token->kind)] = token->id;
  return max;
}

EntryReferences::EntryReferences(const Dictionary& d) : EntryReferences(max_entry_ids(d)) {}

EntryReferences::EntryReferences(const std::array<uint64_t, 5>& max_ids) { grow(max_ids); }

void EntryReferences::grow(const std::array<uint64_t, 5>& max_ids) {
  // Each kind gets max_id / 64 + 1 words, so max id 64 gives 2 words (ids 0 to 127). A kind with
  // maximum 0 is left as it is, and a set never shrinks.
  for (size_t k = 0; k < bits_.size(); ++k)
    if (max_ids[k] > 0 && bits_[k].size() < max_ids[k] / 64 + 1) bits_[k].resize(max_ids[k] / 64 + 1, 0);
}

void EntryReferences::add(TokenKind kind, uint64_t id) {
  std::vector<uint64_t>& bits = bits_[index_of(kind)];
  // An id past the last word is dropped silently; drop_unreferenced checks for that right after
  // its add.
  if (id / 64 < bits.size()) bits[id / 64] |= uint64_t{1} << (id % 64);
}

bool EntryReferences::has(TokenKind kind, uint64_t id) const {
  const std::vector<uint64_t>& bits = bits_[index_of(kind)];
  // An id past the last word reads as not named.
  return id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1) != 0;
}

void EntryReferences::merge(const EntryReferences& other) {
  for (size_t k = 0; k < bits_.size(); ++k) {
    // Widens to `other`'s word count first, so none of its bits is lost.
    if (bits_[k].size() < other.bits_[k].size()) bits_[k].resize(other.bits_[k].size(), 0);
    for (size_t w = 0; w < other.bits_[k].size(); ++w) bits_[k][w] |= other.bits_[k][w];
  }
}

void EntryReferences::add_text(std::string_view text) {
  for_each_token(text, [&](TokenKind kind, uint64_t id) { add(kind, id); });
}

void EntryReferences::add_tokens(std::span<const compression::Token> tokens) {
  using compression::Token;
  for (const Token& t : tokens) {
    switch (t.kind()) {
      case Token::Kind::Text: add_text(t.get_if<Token::Text>()->text.str()); break;
      case Token::Kind::DictRef: add_text(t.get_if<Token::DictRef>()->token.str()); break;
      case Token::Kind::Marker: add_text(t.get_if<Token::Marker>()->value.str()); break;
      case Token::Kind::Diff: {
        const auto* d = t.get_if<Token::Diff>();
        add_text(d->base.str());
        add_text(d->patch.str());
        break;
      }
      case Token::Kind::Repeat: {
        const auto* r = t.get_if<Token::Repeat>();
        // A Repeat's inner token is walked as a one-token span, so its texts count once.
        if (r->token) add_tokens(std::span<const Token>(r->token.get(), 1));
        break;
      }
    }
  }
}

uint64_t drop_unreferenced(Dictionary& d, EntryReferences refs) {
  // Grown so that every existing entry's id can be recorded; the caller's set is unchanged.
  refs.grow(max_entry_ids(d));
  auto maps = token_maps(d);
  auto map_of = [&](TokenKind kind) -> StringMap& {
    for (auto& [map, k] : maps)
      if (k == kind) return *map;
    return *maps[0].first;
  };
  // Named entries whose text holds tokens name more: a worklist, so each entry's text is read once.
  std::vector<const std::string*> pending;
  // Seeds the worklist with the '$'-holding values of entries the result already names.
  for (auto& [map, kind] : maps)
    for (const auto& [key, value] : *map)
      if (value.find('$') != std::string::npos)
        if (auto token = dictionary_engine::parse_token(key); token && refs.has(token->kind, token->id))
          pending.push_back(&value);
  while (!pending.empty()) {
    const std::string* text = pending.back();
    pending.pop_back();
    for_each_token(*text, [&](TokenKind kind, uint64_t id) {
      // Already marked: its entry was queued before or had no tokens, so each value is read once
      // and cycles end.
      if (refs.has(kind, id)) return;
      refs.add(kind, id);
      // The add did not stick, so the id lies past every entry of its kind and names nothing to
      // follow.
      if (!refs.has(kind, id)) return;  // beyond every entry of its kind
      const StringMap& map = map_of(kind);
      auto it = map.find(dictionary_engine::make_token(kind, id));
      if (it != map.end() && it->second.find('$') != std::string::npos) pending.push_back(&it->second);
    });
  }
  uint64_t dropped = 0;
  for (auto& [map, kind] : maps) {
    for (auto it = map->begin(); it != map->end();) {
      const auto token = dictionary_engine::parse_token(it->first);
      // A key that is no token of its map's kind is nothing a token can name: it stays, as it always did.
      if (!token || token->kind != kind || refs.has(token->kind, token->id)) {
        ++it;
        continue;
      }
      // Counts key and value bytes of each erased entry.
      dropped += it->first.size() + it->second.size();
      it = map->erase(it);
    }
  }
  return dropped;
}

}  // namespace mossglint::core::compression_pipeline
