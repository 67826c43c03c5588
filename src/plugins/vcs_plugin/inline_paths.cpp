#include "plugins/vcs_plugin/inline_paths.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dictionary_engine/dictionary.h"
#include "core/path_optimizer/methods.h"
#include "core/path_optimizer/token_boundary.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

using core::dictionary_engine::Dictionary;
using core::dictionary_engine::DictionaryEngine;
using core::path_optimizer::is_token_boundary_at;
using core::path_optimizer::PathDictionaryOptions;
using core::utils::Captures;
using core::utils::Regex;

constexpr std::string_view LEGEND_PREFIX = "[paths] ";

struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TokenMap = std::unordered_map<std::string, V, ViewHash, std::equal_to<>>;
using TokenSet = std::unordered_set<std::string, ViewHash, std::equal_to<>>;

struct Entry {
  std::string token;
  std::string path;
};

const Regex& depot_path_re() {
  static const Regex re(R"(//[\w./\-]+(?:\.[\w-]+)?)");
  return re;
}

// Every token of `with` in `text` replaced in one pass; the text put in is not read again for tokens.
std::string replace_tokens(std::string_view text, const TokenMap<std::string>& with) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  core::path_optimizer::for_each_path_token(text, [&](size_t b, size_t e) {
    auto it = with.find(text.substr(b, e - b));
    if (it == with.end()) return;
    out.append(text.substr(copied, b - copied)).append(it->second);
    copied = e;
  });
  out.append(text.substr(copied));
  return out;
}

// The number after "$P"; none when it does not fit 64 bits (such tokens sort last).
std::optional<uint64_t> token_number(std::string_view token) {
  uint64_t v = 0;
  for (char c : token.substr(2)) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool at_least(uint64_t count, int64_t minimum) { return minimum <= 0 || count >= static_cast<uint64_t>(minimum); }

// An entry whose token is gone from the text and that exactly one other entry's path still uses is folded into
// that path; then the scan starts again from the first entry.
void fold_unused_entries(std::vector<Entry>& entries, std::string_view text) {
  TokenSet present;
  core::path_optimizer::for_each_path_token(text, [&](size_t b, size_t e) { present.emplace(text.substr(b, e - b)); });
  std::vector<size_t> absent;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!present.contains(entries[i].token)) absent.push_back(i);
  if (absent.empty()) return;

  // users[token]: the live entries whose path holds the token.
  TokenMap<std::set<size_t>> users;
  auto index = [&](size_t i, bool add) {
    std::string_view p = entries[i].path;
    core::path_optimizer::for_each_path_token(p, [&](size_t b, size_t e) {
      std::set<size_t>& u = users[std::string(p.substr(b, e - b))];
      if (add)
        u.insert(i);
      else
        u.erase(i);
    });
  };
  for (size_t i = 0; i < entries.size(); ++i) index(i, true);

  std::vector<bool> alive(entries.size(), true);
  for (bool again = true; again;) {
    again = false;
    for (size_t i : absent) {
      if (!alive[i]) continue;
      auto it = users.find(entries[i].token);
      if (it == users.end()) continue;
      size_t others = 0;
      size_t j = 0;
      for (size_t u : it->second) {
        if (u == i) continue;
        j = u;
        if (++others > 1) break;
      }
      if (others != 1) continue;
      index(i, false);
      index(j, false);
      entries[j].path = core::path_optimizer::replace_path_token_boundary(entries[j].path, entries[i].token,
                                                                          entries[i].path);
      index(j, true);
      alive[i] = false;
      again = true;
      break;
    }
  }
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (alive[i]) kept.push_back(std::move(entries[i]));
  entries = std::move(kept);
}

// Depot paths under a listed path shortened to its token, as if each entry (longest path first) rewrote the
// text in turn, done in one pass: a match takes the first entry that fits, and only what follows that entry's
// path is left to the entries after it.
class DepotShortener {
 public:
  explicit DepotShortener(const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
      if (e.path.find('/') != std::string::npos) order_.push_back(&e);
    std::stable_sort(order_.begin(), order_.end(),
                     [](const Entry* a, const Entry* b) { return a->path.size() > b->path.size(); });
    for (size_t k = 0; k < order_.size(); ++k) {
      by_path_[order_[k]->path].push_back(k);
      if (lengths_.size() <= order_[k]->path.size()) lengths_.resize(order_[k]->path.size() + 1, false);
      lengths_[order_[k]->path.size()] = true;
    }
  }

  std::string run(std::string_view text, size_t from = 0) const {
    if (from >= order_.size() || text.find("//") == std::string_view::npos) return std::string(text);
    return depot_path_re().replace_all(text, [&](const Captures& c, std::string& out) {
      const std::string_view m = c.str(0);
      const std::optional<size_t> k = first_fit(m, from);
      if (!k) {
        out += m;
        return;
      }
      out += order_[*k]->token;
      const std::string_view rest = m.substr(order_[*k]->path.size());
      if (!rest.empty()) out += run(rest, *k + 1);
    });
  }

 private:
  // The first entry from `from` on whose path is `m`, or a prefix of `m` followed by "/" or "\".
  std::optional<size_t> first_fit(std::string_view m, size_t from) const {
    auto pick = [&](std::string_view path) -> std::optional<size_t> {
      if (path.size() >= lengths_.size() || !lengths_[path.size()]) return std::nullopt;
      auto it = by_path_.find(path);
      if (it == by_path_.end()) return std::nullopt;
      for (size_t k : it->second)
        if (k >= from) return k;
      return std::nullopt;
    };
    if (auto k = pick(m)) return k;
    for (size_t i = std::min(m.size(), lengths_.size()); i-- > 1;)
      if (m[i] == '/' || m[i] == '\\')
        if (auto k = pick(m.substr(0, i))) return k;
    return std::nullopt;
  }

  std::vector<const Entry*> order_;
  std::unordered_map<std::string_view, std::vector<size_t>> by_path_;
  std::vector<bool> lengths_;
};

void drop_leading_line_breaks(std::string& text) {
  const size_t n = text.find_first_not_of("\r\n");
  text.erase(0, n == std::string::npos ? text.size() : n);
}

// A line that may stand inside a diff hunk: a legend before it could split one.
bool reads_as_hunk_line(std::string_view line) {
  if (line.empty()) return false;
  const char c = line.front();
  if (c == '+' || c == '-') return !line.starts_with("+++ ") && !line.starts_with("--- ");
  return c == ' ' || c == '\\' || line.starts_with("< ") || line.starts_with("> ");
}

}  // namespace

size_t decompressed_size(std::string_view text, const DictionaryEngine& engine) {
  size_t size = text.size();
  if (!engine.manager || text.find("$P") == std::string_view::npos) return size;
  core::path_optimizer::for_each_path_token(text, [&](size_t b, size_t e) {
    if (std::optional<std::string> path = engine.manager->path_text(text.substr(b, e - b)))
      size += path->size() - std::min(path->size(), e - b);
  });
  return size;
}

std::string append_inline_path_dictionary(std::string text, const DictionaryEngine& engine, size_t limit) {
  return append_inline_path_dictionary(std::move(text), engine, core::path_optimizer::current_path_dictionary_options(),
                                       limit);
}

std::string append_inline_path_dictionary(std::string text, const DictionaryEngine& engine,
                                          const PathDictionaryOptions& options, size_t limit) {
  if (!options.enabled) return text;
  TokenMap<uint64_t> counts;
  core::path_optimizer::for_each_path_token(text, [&](size_t b, size_t e) {
    const std::string_view token = std::string_view(text).substr(b, e - b);
    auto it = counts.find(token);
    if (it == counts.end()) it = counts.emplace(std::string(token), 0).first;
    if (it->second != UINT64_MAX) ++it->second;
  });
  if (counts.empty()) return text;

  const Dictionary dict = engine.manager ? engine.manager->snapshot() : Dictionary{};
  TokenMap<std::string> rare;
  std::vector<std::string_view> frequent;
  for (const auto& [token, count] : counts) {
    if (at_least(count, options.min_prefix_occurrences) && at_least(count, options.min_token_occurrences)) {
      frequent.push_back(token);
    } else if (auto it = dict.paths.find(token); it != dict.paths.end()) {
      rare.emplace(token, it->second);
    }
  }
  if (!rare.empty()) text = replace_tokens(text, rare);
  if (frequent.empty()) return text;

  std::sort(frequent.begin(), frequent.end(), [](std::string_view a, std::string_view b) {
    const std::optional<uint64_t> na = token_number(a);
    const std::optional<uint64_t> nb = token_number(b);
    if (na != nb) return nb ? (na && *na < *nb) : true;
    return a < b;
  });
  std::vector<Entry> entries;
  for (std::string_view token : frequent)
    if (auto it = dict.paths.find(std::string(token)); it != dict.paths.end())
      entries.push_back({std::string(token), dict.resolve_or_self(it->second)});
  if (entries.empty()) return text;

  fold_unused_entries(entries, text);
  // An entry pays only for a path longer than its token: the others are written out.
  TokenMap<std::string> short_paths;
  std::erase_if(entries, [&](const Entry& e) {
    if (e.path.size() > e.token.size()) return false;
    short_paths.emplace(e.token, e.path);
    return true;
  });
  if (!short_paths.empty()) text = replace_tokens(text, short_paths);
  if (entries.empty()) return text;
  text = DepotShortener(entries).run(text);

  std::string legend(LEGEND_PREFIX);
  TokenMap<std::string> expansions;
  size_t legend_given_back = 0;  // the legend line as decompress writes it, tokens written out
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) legend += "; ";
    legend.append(entries[i].token).append(1, '=').append(entries[i].path);
    expansions.emplace(entries[i].token, entries[i].path);
    legend_given_back += entries[i].path.size() - entries[i].token.size();
  }
  legend_given_back += legend.size() + 1;

  std::string expanded = replace_tokens(text, expansions);
  drop_leading_line_breaks(expanded);
  drop_leading_line_breaks(text);

  // After the echoed command line, else first; never where it could stand between the lines of a hunk (a text
  // that starts inside one): the paths are written out then.
  const size_t nl = text.find('\n');
  const size_t at = nl != std::string::npos && vcs_kit::first_explicit_command_line(text) ? nl + 1 : 0;
  if (at == 0 && reads_as_hunk_line(std::string_view(text).substr(0, nl))) return expanded;
  // Decompress writes the legend out too (each path twice): that must not make the text larger than allowed. The
  // entries are the only tokens left that it expands, so `expanded` is the text as it gives it back.
  const size_t text_given_back = expanded.size();
  if (text_given_back > limit || legend_given_back > limit - text_given_back) return expanded;
  std::string candidate;
  candidate.reserve(text.size() + legend.size() + 1);
  candidate.append(text, 0, at).append(legend).append(1, '\n').append(text, at);
  return candidate.size() < expanded.size() ? candidate : expanded;
}

}  // namespace mossglint::plugins::vcs_plugin
