/*
 * Rewrites a chunk's dictionary tokens under the call's numbering. A scanner finds each "$", takes
 * the token ending there and asks the Renumbering map; only known tokens reach its callback. One
 * caller builds a new string, one only sums the byte change, and write_renumbered copies into a
 * caller buffer. finish_chunk either sizes the JSON runs from that growth alone or rewrites every
 * token in place.
 */
#include "core/compression_pipeline/renumbering.h"

#include <cstring>

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;

// Calls f(start, end, token) for each whole token in `text` that `map` knows, in order.
template <typename F>
void for_each_renumbered(std::string_view text, const Renumbering& map, F&& f) {
  for (size_t pos = 0; pos < text.size();) {
    const void* p = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (p == nullptr) break;
    const size_t dollar = static_cast<size_t>(static_cast<const char*>(p) - text.data());
    const size_t end = dictionary_engine::token_end(text, dollar);
    if (auto token = map.find(text.substr(dollar, end - dollar))) f(dollar, end, *token);
    // When the token span is no longer than the "$" itself, scanning resumes one byte later, so
    // the loop always advances.
    pos = end > dollar + 1 ? end : dollar + 1;
  }
}

// `text` with every whole token that `map` knows replaced; nothing when none is.
std::optional<std::string> renumber_text(std::string_view text, const Renumbering& map) {
  std::optional<std::string> out;
  size_t copied = 0;
  for_each_renumbered(text, map, [&](size_t dollar, size_t end, const std::string& token) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, dollar - copied)).append(token);
    copied = end;
  });
  // Bytes after the last replaced token.
  if (out) out->append(text.substr(copied));
  return out;
}

// How many bytes longer renumbering makes `text` (negative when shorter).
int64_t renumbered_growth(std::string_view text, const Renumbering& map) {
  int64_t growth = 0;
  for_each_renumbered(text, map, [&](size_t dollar, size_t end, const std::string& token) {
    // A 2-byte token replaced by a 5-byte one adds 3; a shorter replacement makes growth negative.
    growth += static_cast<int64_t>(token.size()) - static_cast<int64_t>(end - dollar);
  });
  return growth;
}

void renumber(compression::TokenText& text, const Renumbering& map) {
  if (auto changed = renumber_text(text.str(), map)) text = compression::TokenText(std::move(*changed));
}

void renumber(Token& t, const Renumbering& map) {
  switch (t.kind()) {
    case Token::Kind::Text: renumber(t.get_if<Token::Text>()->text, map); break;
    case Token::Kind::DictRef: renumber(t.get_if<Token::DictRef>()->token, map); break;
    case Token::Kind::Marker: renumber(t.get_if<Token::Marker>()->value, map); break;
    case Token::Kind::Diff: {
      auto* d = t.get_if<Token::Diff>();
      renumber(d->base, map);
      renumber(d->patch, map);
      break;
    }
    case Token::Kind::Repeat: {
      auto* r = t.get_if<Token::Repeat>();
      // A Repeat may hold no token.
      if (r->token) renumber(*r->token, map);
      break;
    }
  }
}

}  // namespace

// `out` must have room for the renumbered size, as finish_chunk records in `sizes`; no bound is
// checked here.
size_t write_renumbered(char* out, std::string_view text, const Renumbering& map) {
  size_t copied = 0, at = 0;
  auto put = [&](std::string_view bytes) {
    std::memcpy(out + at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  for_each_renumbered(text, map, [&](size_t dollar, size_t end, const std::string& token) {
    put(text.substr(copied, dollar - copied));
    put(token);
    copied = end;
  });
  put(text.substr(copied));
  return at;
}

uint64_t finish_chunk(ChunkResult& r, const Renumbering& map, bool runs, std::vector<size_t>& sizes) {
  if (runs) {
    int64_t growth = 0;
    sizes.reserve(r.runs.size());
    for (const compression::TokenRun& run : r.runs) {
      const std::string_view text = run.json;
      // An empty map skips the scan: the run keeps its size.
      const int64_t g = map.empty() ? 0 : renumbered_growth(text, map);
      sizes.push_back(static_cast<size_t>(static_cast<int64_t>(text.size()) + g));
      growth += g;
    }
    // Signed sum, so shrinking runs lower the estimate.
    return static_cast<uint64_t>(static_cast<int64_t>(r.estimate) + growth);
  }
  // On the token road the tokens are rewritten in place, then measured again.
  if (!map.empty())
    for (Token& t : r.tokens) renumber(t, map);
  return tokens_size_estimate(r.tokens);
}

}  // namespace mossglint::core::compression_pipeline
