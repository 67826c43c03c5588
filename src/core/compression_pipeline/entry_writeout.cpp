#include "core/compression_pipeline/entry_writeout.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary_engine/token.h"
#include "core/rehydration_pipeline/shield.h"

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;
using dictionary_engine::StringMap;

struct Entry {
  StringMap* map;
  std::string_view text;
  uint64_t uses = 0;
  bool movable = true;  // every use so far on a plain line
};

using Entries = std::unordered_map<std::string_view, Entry>;

// Uses that cannot be written out: in markers, diffs, repeats, references and other entries' texts.
void count_fixed(std::string_view text, Entries& entries) {
  dictionary_engine::for_each_token_span(text, [&](size_t from, size_t to) {
    auto it = entries.find(text.substr(from, to - from));
    if (it == entries.end()) return;
    ++it->second.uses;
    it->second.movable = false;
  });
}

void count_fixed(const Token& t, Entries& entries) {
  switch (t.kind()) {
    case Token::Kind::Text: break;
    case Token::Kind::DictRef: count_fixed(t.get_if<Token::DictRef>()->token.str(), entries); break;
    case Token::Kind::Marker: count_fixed(t.get_if<Token::Marker>()->value.str(), entries); break;
    case Token::Kind::Diff:
      count_fixed(t.get_if<Token::Diff>()->base.str(), entries);
      count_fixed(t.get_if<Token::Diff>()->patch.str(), entries);
      break;
    case Token::Kind::Repeat:
      if (const auto& inner = t.get_if<Token::Repeat>()->token) {
        count_fixed(*inner, entries);
        // Its text stands count times: never written out.
        if (const auto* text = inner->as_text()) count_fixed(text->str(), entries);
      }
      break;
  }
}

bool pays(const Entry& e, size_t token_size) {
  // Written out, the text grows by uses x (text - token) and the legend shrinks by token + text.
  return e.uses * (e.text.size() - token_size) > token_size + e.text.size();
}

// Whether decompress would rewrite some line of `text` other than by expanding its tokens.
bool has_claimed_line(std::string_view text, rehydration_pipeline::LineShield& shield) {
  if (!shield.look_at(text)) return false;
  if (shield.holds_marker()) return true;
  // Without a marker only a line holding a "$" can be claimed: the dollars are walked, not the lines.
  for (size_t pos = 0; pos < text.size();) {
    const void* dollar = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (dollar == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(dollar) - text.data());
    const size_t before = text.rfind('\n', at);
    const size_t from = before == std::string_view::npos || before < pos ? pos : before + 1;
    const size_t nl = text.find('\n', at);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    if (shield.claims(text.substr(from, next - from))) return true;
    pos = next;
  }
  return false;
}

// A use of an entry in a Text token: the token, where its token text stands in it, and the entry.
struct Use {
  size_t token;
  size_t from, to;
  const Entry* entry;
};

// `text` with the movable entries among `uses` (those of this text, in order) written out; empty when it holds
// none.
std::string written_out(std::string_view text, std::span<const Use> uses) {
  std::string out;
  size_t copied = 0;
  for (const Use& u : uses) {
    if (!u.entry->movable) continue;
    out.append(text.substr(copied, u.from - copied)).append(u.entry->text);
    copied = u.to;
  }
  if (copied > 0) out.append(text.substr(copied));
  return out;
}

}  // namespace

uint64_t write_out_unpaid_entries(std::vector<Token>& tokens, dictionary_engine::Dictionary& d,
                                  const plugin_dispatcher::PluginList& plugins) {
  Entries entries;
  for (StringMap* map : {&d.paths, &d.packages, &d.macros, &d.directories, &d.flags})
    for (const auto& [key, value] : *map) {
      // A text holding a token or a line end could read differently where it is written.
      const bool plain = value.find_first_of("$\n\r") == std::string::npos && !value.empty();
      entries.try_emplace(key, Entry{map, value, 0, plain});
    }
  if (entries.empty()) return 0;
  for (StringMap* map : {&d.paths, &d.packages, &d.macros, &d.directories, &d.flags})
    for (const auto& [key, value] : *map) count_fixed(value, entries);
  for (const Token& t : tokens) count_fixed(t, entries);
  // The texts' uses are kept, in order, for writing them out below without looking them up again.
  std::vector<Use> uses;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].as_text()) continue;
    const std::string_view s = tokens[i].as_text()->str();
    dictionary_engine::for_each_token_span(s, [&](size_t from, size_t to) {
      auto it = entries.find(s.substr(from, to - from));
      if (it == entries.end()) return;
      ++it->second.uses;
      // A "$" before it would make a token of what the entry's text starts with.
      if (from > 0 && s[from - 1] == '$') it->second.movable = false;
      uses.push_back({i, from, to, &it->second});
    });
  }
  bool any = false;
  for (auto& [key, e] : entries) {
    if (e.movable && pays(e, key.size())) e.movable = false;
    any = any || e.movable;
  }
  if (!any) return 0;

  // Only where no line is one decompress rewrites other than by expanding tokens (a plugin's marker line may open
  // a block of lines it reads itself), before and after: then every use is a plain expansion, written out as is.
  rehydration_pipeline::LineShield shield(plugins);
  std::vector<std::string> out(tokens.size());
  size_t first_use = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].as_text()) continue;
    const std::string_view s = tokens[i].as_text()->str();
    if (has_claimed_line(s, shield)) return 0;
    size_t end_use = first_use;
    while (end_use < uses.size() && uses[end_use].token == i) ++end_use;
    out[i] = written_out(s, std::span<const Use>(uses).subspan(first_use, end_use - first_use));
    first_use = end_use;
    if (!out[i].empty() && has_claimed_line(out[i], shield)) return 0;
  }
  uint64_t grown = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (out[i].empty()) continue;
    grown += out[i].size() - tokens[i].as_text()->str().size();
    tokens[i] = Token::text(std::move(out[i]));
  }
  for (auto& [key, e] : entries)
    if (e.movable) e.map->erase(std::string(key));
  return grown;
}

}  // namespace mossglint::core::compression_pipeline
