#include "core/path_optimizer/methods.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/engine.h"
#include "core/path_optimizer/token_boundary.h"
#include "core/utils/text.h"

namespace mossglint::core::path_optimizer {
namespace {

namespace u = core::utils;

constexpr std::string_view DICT_LINE_PREFIX = "paths: ";
constexpr int64_t REF_COST = 1;  // estimated tokens of "$P1"

struct SharedOptions {
  std::shared_mutex lock;
  PathDictionaryOptions options;
};

SharedOptions& PATH_DICTIONARY_OPTIONS() {
  static SharedOptions shared;
  return shared;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cut after each "\n"; each line loses its "\n" and one "\r" right before it; no empty piece at the end.
std::vector<std::string_view> cut_lines(std::string_view s) { return utils::lines_crlf(s); }

// The number after "$P"; none when it is not a decimal that fits 64 bits (such keys sort last).
std::optional<uint64_t> token_number(std::string_view key) {
  if (key.size() < 3 || key.substr(0, 2) != "$P") return std::nullopt;
  uint64_t v = 0;
  for (char c : key.substr(2)) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool number_less(const std::optional<uint64_t>& a, const std::optional<uint64_t>& b) {
  if (!a) return false;
  if (!b) return true;
  return *a < *b;
}

bool is_canonical_token(std::string_view key) {
  return key.size() >= 3 && key.substr(0, 2) == "$P" && std::all_of(key.begin() + 2, key.end(), is_digit);
}


struct Pair {
  std::string key;
  std::string value;
  std::optional<uint64_t> number;
};

// Replaces every key by its value at token boundaries, longest key first and, for equal lengths, the highest
// number first; a value put in place is itself open to the keys replaced after its own.
class Expander {
 public:
  explicit Expander(std::vector<const Pair*> order) : order_(std::move(order)) {}

  void expand(std::vector<std::string>& lines) const {
    if (!try_single_pass(lines)) sequential(lines);
  }

 private:
  // One scan per line; each value is expanded once, by the keys that come after its own. Texts where the
  // two ways could differ (a token glued to another token) take the sequential way instead.
  bool try_single_pass(std::vector<std::string>& lines) const {
    std::unordered_map<std::string_view, size_t> rank;
    for (size_t i = 0; i < order_.size(); ++i) {
      if (!is_canonical_token(order_[i]->key)) return false;
      rank.emplace(order_[i]->key, i);
    }
    std::vector<std::string> expanded(order_.size());
    for (size_t i = order_.size(); i-- > 0;) {
      auto v = expand_from(order_[i]->value, i + 1, rank, expanded);
      if (!v) return false;
      expanded[i] = std::move(*v);
    }
    std::vector<std::string> out(lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
      auto v = expand_from(lines[l], 0, rank, expanded);
      if (!v) return false;
      out[l] = std::move(*v);
    }
    lines = std::move(out);
    return true;
  }

  static std::optional<std::string> expand_from(std::string_view s, size_t min_rank,
                                                const std::unordered_map<std::string_view, size_t>& rank,
                                                const std::vector<std::string>& expanded) {
    std::string out;
    out.reserve(s.size());
    size_t copied = 0;
    bool failed = false;
    for_each_path_token(s, [&](size_t b, size_t e) {
      if (failed) return;
      auto it = rank.find(s.substr(b, e - b));
      if (it == rank.end() || it->second < min_rank) return;
      if ((e < s.size() && s[e] == '$') || (b > 0 && (s[b - 1] == '$' || s[b - 1] == 'P' || is_digit(s[b - 1])))) {
        failed = true;
        return;
      }
      out.append(s.substr(copied, b - copied));
      out.append(expanded[it->second]);
      copied = e;
    });
    if (failed) return std::nullopt;
    out.append(s.substr(copied));
    return out;
  }

  void sequential(std::vector<std::string>& lines) const {
    for (const Pair* p : order_)
      for (auto& line : lines)
        if (line.find(p->key) != std::string::npos) line = replace_path_token_boundary(line, p->key, p->value);
  }

  std::vector<const Pair*> order_;
};

struct Occurrence {
  size_t line;
  VcsPathOccurrence occ;
};

struct Chosen {
  std::string prefix;
  int64_t score;
  std::vector<size_t> covered;  // occurrence indexes
  size_t node;                  // the prefix's node in the PrefixTrie
  size_t first_line = SIZE_MAX;
  std::string token;
};

// The directory prefixes of the occurrences' paths as a trie of segments, one node per distinct prefix text.
// A prefix is a path up to one of its '/': its leading slashes and single-slash separated segments. Walking a
// path once reaches all its prefixes, so each byte is hashed once and no prefix is copied: a path of many
// thousands of segments costs its length, not its length times its depth.
class PrefixTrie {
 public:
  static constexpr size_t ROOT = SIZE_MAX;

  // Calls f(node, depth, end) for each prefix path[0, end) that a '/' follows, shallowest first, up to an empty
  // segment ("//") or the last segment. With `create` missing nodes are added; otherwise the walk ends at the
  // first prefix without a node.
  template <bool Create, typename F>
  void walk(std::string_view path, F&& f) {
    size_t from = 0;  // start of the current segment; the first one includes the leading slashes
    size_t pos = 0;
    while (pos < path.size() && path[pos] == '/') ++pos;
    size_t node = ROOT;
    for (size_t depth = 0;; ++depth) {
      size_t slash = path.find('/', pos);
      if (slash == std::string_view::npos || slash == pos) return;
      std::string_view seg = path.substr(from, slash - from);
      auto it = children_.find(Key{node, seg});
      if (it == children_.end()) {
        if constexpr (!Create) {
          return;
        } else {
          int64_t chars = static_cast<int64_t>(u::char_count(seg)) + (node == ROOT ? 0 : chars_[node] + 1);
          it = children_.emplace(Key{node, seg}, chars_.size()).first;
          chars_.push_back(chars);
        }
      }
      node = it->second;
      f(node, depth, slash);
      from = pos = slash + 1;
    }
  }

  // Estimated model tokens of the node's prefix text.
  int64_t tokens(size_t node) const { return (chars_[node] + 3) / 4; }

 private:
  struct Key {
    size_t parent;
    std::string_view seg;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = std::hash<std::string_view>{}(k.seg) ^ (k.parent + 0x9e3779b97f4a7c15ULL);
      h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;  // mix, so that parent ids do not cluster in buckets
      h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  std::unordered_map<Key, size_t, KeyHash> children_;
  std::vector<int64_t> chars_;  // characters of each node's prefix text
};

// Greedy choice of prefixes: the candidate with the best score covers its still uncovered occurrences, again
// and again. The candidates of a path are its prefixes that a further segment follows (none for a rename);
// nested ones must hold a '/'. Uncovered counts are kept per candidate and lowered as occurrences get covered;
// a max-heap with lazily refreshed scores finds the best (scores never grow as counts fall). Ties go to the
// candidate met first.
template <typename ScoreFn>
std::vector<Chosen> choose_prefixes(const std::vector<Occurrence>& occs, bool nested, int64_t min_occurrences,
                                    PrefixTrie& trie, ScoreFn score_of) {
  std::vector<size_t> cand_of_node;
  std::vector<size_t> nodes;                 // candidate -> trie node
  std::vector<std::pair<size_t, size_t>> where;  // candidate -> (occurrence, prefix length), to spell it
  std::vector<std::vector<size_t>> cand_occs;
  std::vector<std::vector<size_t>> occ_cands(occs.size());
  for (size_t i = 0; i < occs.size(); ++i) {
    std::string_view path = occs[i].occ.path;
    if (path.find(" -> ") != std::string_view::npos) continue;
    const size_t last = path.find_last_not_of('/');
    const bool leading_slash = !path.empty() && path.front() == '/';
    // A directory holds no blank: prose before a path on a status-like line ("In file included from
    // src/a.h:2:") is no part of one.
    const size_t blank = path.find(' ');
    trie.walk<true>(path, [&](size_t node, size_t depth, size_t end) {
      if (last == std::string_view::npos || last < end) return;  // no segment after it
      if (blank < end) return;
      if (nested && depth == 0 && !leading_slash) return;       // no '/' inside it
      if (node >= cand_of_node.size()) cand_of_node.resize(node + 1, SIZE_MAX);
      size_t& id = cand_of_node[node];
      if (id == SIZE_MAX) {
        id = nodes.size();
        nodes.push_back(node);
        where.emplace_back(i, end);
        cand_occs.emplace_back();
      }
      cand_occs[id].push_back(i);
      occ_cands[i].push_back(id);
    });
  }

  const size_t count = nodes.size();
  std::vector<int64_t> uncovered(count);
  std::vector<int64_t> cost(count);
  using Entry = std::pair<int64_t, size_t>;  // score, candidate
  auto worse = [](const Entry& a, const Entry& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(worse)> heap(worse);
  auto qualifies = [&](size_t id) {
    return uncovered[id] >= 1 && uncovered[id] >= min_occurrences && score_of(uncovered[id], cost[id]) >= 0;
  };
  for (size_t id = 0; id < count; ++id) {
    uncovered[id] = static_cast<int64_t>(cand_occs[id].size());
    cost[id] = trie.tokens(nodes[id]);
    if (qualifies(id)) heap.emplace(score_of(uncovered[id], cost[id]), id);
  }

  std::vector<bool> covered(occs.size(), false);
  std::vector<Chosen> chosen;
  while (!heap.empty()) {
    auto [stored, id] = heap.top();
    heap.pop();
    if (!qualifies(id)) continue;  // counts only fall: it never qualifies again
    int64_t score = score_of(uncovered[id], cost[id]);
    if (score != stored) {
      heap.emplace(score, id);
      continue;
    }
    const auto [occ, len] = where[id];
    Chosen c{occs[occ].occ.path.substr(0, len), score, {}, nodes[id], SIZE_MAX, {}};
    for (size_t o : cand_occs[id]) {
      if (covered[o]) continue;
      covered[o] = true;
      c.covered.push_back(o);
      for (size_t other : occ_cands[o]) --uncovered[other];
    }
    chosen.push_back(std::move(c));
  }
  return chosen;
}

// Numbers the chosen prefixes from `first`: by the first line of any occurrence under the prefix, then shorter
// first, then byte order.
void number_prefixes(std::vector<Chosen>& chosen, const std::vector<Occurrence>& occs, PrefixTrie& trie, size_t first) {
  std::unordered_map<size_t, size_t> index;  // trie node -> chosen
  for (size_t i = 0; i < chosen.size(); ++i) index.emplace(chosen[i].node, i);
  for (const Occurrence& o : occs) {
    trie.walk<false>(o.occ.path, [&](size_t node, size_t, size_t) {
      auto it = index.find(node);
      if (it != index.end()) chosen[it->second].first_line = std::min(chosen[it->second].first_line, o.line);
    });
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
    if (a.first_line != b.first_line) return a.first_line < b.first_line;
    if (a.prefix.size() != b.prefix.size()) return a.prefix.size() < b.prefix.size();
    return a.prefix < b.prefix;
  });
  for (size_t i = 0; i < chosen.size(); ++i) chosen[i].token = "$P" + std::to_string(first + i);
}

void rewrite_covered(std::vector<std::string>& lines, const std::vector<Chosen>& chosen,
                     const std::vector<Occurrence>& occs) {
  for (const Chosen& c : chosen) {
    for (size_t o : c.covered) {
      const VcsPathOccurrence& occ = occs[o].occ;
      std::string line;
      line.reserve(occ.status.size() + c.token.size() + occ.path.size() + occ.suffix.size());
      line.append(occ.status).append(c.token).push_back('/');
      line.append(std::string_view(occ.path).substr(c.prefix.size() + 1)).append(occ.suffix);
      lines[occs[o].line] = std::move(line);
    }
  }
}

std::vector<Occurrence> collect_occurrences(const std::vector<std::string>& lines, bool nested) {
  std::vector<Occurrence> occs;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto occ = parse_vcs_path_line(lines[i]);
    if (!occ || occ->path.find('/') == std::string::npos) continue;
    if (nested && occ->path.rfind("$P", 0) != 0) continue;
    occs.push_back({i, std::move(*occ)});
  }
  return occs;
}

struct OutPair {
  std::string token;
  std::string value;
  bool alive = true;
  std::unordered_set<std::string> refs;  // pair tokens its value holds at a boundary
};

std::unordered_set<std::string> path_tokens_in(std::string_view s) {
  std::unordered_set<std::string> out;
  for_each_path_token(s, [&](size_t b, size_t e) { out.emplace(s.substr(b, e - b)); });
  return out;
}

// Folds a pair whose token is gone from the text and serves exactly one other pair into that pair's value.
void prune_pairs(std::vector<OutPair>& pairs, std::string_view text) {
  const std::unordered_set<std::string> in_text = path_tokens_in(text);
  std::unordered_map<std::string, std::unordered_set<size_t>> users;
  for (size_t i = 0; i < pairs.size(); ++i) {
    pairs[i].refs = path_tokens_in(pairs[i].value);
    for (const auto& t : pairs[i].refs) users[t].insert(i);
  }
  auto single_user = [&](size_t i) -> std::optional<size_t> {
    if (in_text.count(pairs[i].token)) return std::nullopt;
    auto it = users.find(pairs[i].token);
    if (it == users.end()) return std::nullopt;
    std::optional<size_t> found;
    size_t n = 0;
    for (size_t j : it->second) {
      if (j == i) continue;
      ++n;
      found = j;
    }
    if (n != 1) return std::nullopt;
    return found;
  };
  bool again = true;
  while (again) {
    again = false;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (!pairs[i].alive) continue;
      auto j = single_user(i);
      if (!j) continue;
      OutPair& target = pairs[*j];
      for (const auto& t : target.refs) users[t].erase(*j);
      target.value = replace_path_token_boundary(target.value, pairs[i].token, pairs[i].value);
      target.refs = path_tokens_in(target.value);
      for (const auto& t : target.refs) users[t].insert(*j);
      for (const auto& t : pairs[i].refs) users[t].erase(i);
      pairs[i].alive = false;
      again = true;
      break;
    }
  }
}

}  // namespace

int64_t estimate_tokens(std::string_view text) { return (static_cast<int64_t>(u::char_count(text)) + 3) / 4; }

PathDictionaryOptions current_path_dictionary_options() {
  SharedOptions& shared = PATH_DICTIONARY_OPTIONS();
  std::shared_lock guard(shared.lock);
  return shared.options;
}

std::optional<VcsPathOccurrence> split_path_with_suffix(std::string_view status, std::string_view rest) {
  std::string_view r = u::trim(rest);
  if (r.empty()) return std::nullopt;
  if (r.back() == ')') {
    size_t at = r.rfind(" (");
    if (at != std::string_view::npos) {
      std::string_view path = u::trim(r.substr(0, at));
      if (!path.empty()) return VcsPathOccurrence{std::string(status), std::string(path), std::string(r.substr(at))};
    }
  }
  return VcsPathOccurrence{std::string(status), std::string(r), {}};
}

std::optional<VcsPathOccurrence> parse_vcs_path_line(std::string_view line) {
  // Byte offsets of the first three characters.
  std::array<size_t, 4> at{0, 0, 0, 0};
  size_t chars = 0;
  for (size_t pos = 0; pos < line.size() && chars < 3; ++chars) {
    size_t len = 1;
    u::decode_utf8(line, pos, &len);
    pos += len;
    at[chars + 1] = pos;
  }
  if (chars == 3) {
    if (line.substr(at[1], at[2] - at[1]) == " ") return split_path_with_suffix(line.substr(0, at[2]), line.substr(at[2]));
    if (line.substr(at[2], at[3] - at[2]) == " ") return split_path_with_suffix(line.substr(0, at[3]), line.substr(at[3]));
  } else if (chars == 2 && at[2] == line.size() && line.substr(at[1]) == " ") {
    return std::nullopt;
  }

  std::string_view t = u::trim(line);
  if (t.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 11> SKIP = {"commit ", "Author:",  "Date:",      "branch:",
                                                             "changes:", "untracked:", "diff --", "@@",
                                                             "+++",     "---",        "paths: "};
  for (std::string_view s : SKIP)
    if (t.substr(0, s.size()) == s) return std::nullopt;
  bool pathish = u::find_any_of(t, "/\\") != std::string_view::npos || t.front() == '.';
  if (!pathish || t.find(' ') != std::string_view::npos) return std::nullopt;
  return VcsPathOccurrence{{}, std::string(t), {}};
}

std::vector<std::string> generate_prefix_candidates(std::string_view path) {
  if (path.find(" -> ") != std::string_view::npos) return {};
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t n = 0;
  while (n < path.size() && path[n] == '/') ++n;
  std::vector<std::string_view> segments;
  for (std::string_view seg : u::split_char(path.substr(n), '/'))
    if (!seg.empty()) segments.push_back(seg);
  if (segments.size() < 2) return {};
  std::vector<std::string> out;
  out.reserve(segments.size() - 1);
  std::string prefix(n, '/');
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(segments[i]);
    out.push_back(prefix);
  }
  return out;
}

std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const dictionary_engine::DictionaryEngine& engine,
                                                                 const PathDictionaryOptions& options) {
  if (!options.enabled) return std::string(text);
  std::unordered_map<std::string_view, int64_t> counts;
  std::vector<std::string_view> seen_order;
  for_each_path_token(text, [&](size_t b, size_t e) {
    auto [it, fresh] = counts.try_emplace(text.substr(b, e - b), 0);
    if (fresh) seen_order.push_back(it->first);
    ++it->second;
  });
  if (counts.empty()) return std::string(text);

  std::vector<std::string_view> kept;
  for (std::string_view t : seen_order)
    if (counts[t] >= options.min_token_occurrences) kept.push_back(t);
  std::stable_sort(kept.begin(), kept.end(),
                   [](std::string_view a, std::string_view b) { return number_less(token_number(a), token_number(b)); });

  const dictionary_engine::Dictionary dict =
      engine.manager ? engine.manager->snapshot() : dictionary_engine::Dictionary{};
  std::string entries;
  for (std::string_view t : kept) {
    auto it = dict.paths.find(std::string(t));
    if (it == dict.paths.end()) continue;
    if (!entries.empty()) entries.append("; ");
    entries.append(t).push_back('=');
    entries.append(dict.resolve_or_self(it->second));
  }
  if (entries.empty()) return std::string(text);

  std::string out(text);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  out.append(DICT_LINE_PREFIX).append(entries).push_back('\n');
  return optimize_path_dictionary_blocks_with_options(out, options);
}

std::string optimize_path_dictionary_blocks_with_options(std::string_view text, const PathDictionaryOptions& options) {
  if (!options.enabled) return std::string(text);

  // Collect the dictionary lines' pairs; every other line stays.
  std::vector<std::string> lines;
  std::vector<Pair> pairs;
  for (std::string_view line : cut_lines(text)) {
    if (line.substr(0, DICT_LINE_PREFIX.size()) != DICT_LINE_PREFIX) {
      lines.emplace_back(line);
      continue;
    }
    for (std::string_view piece : u::split_char(line.substr(DICT_LINE_PREFIX.size()), ';')) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = u::trim(piece.substr(0, eq));
      std::string_view value = u::trim(piece.substr(eq + 1));
      if (key.substr(0, 2) == "$P" && !value.empty())
        pairs.push_back({std::string(key), std::string(value), token_number(key)});
    }
  }
  if (pairs.empty()) return std::string(text);

  // The first definition of a token wins.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return number_less(a.number, b.number); });
  {
    std::unordered_set<std::string_view> seen;
    std::vector<Pair> unique;
    for (Pair& p : pairs)
      if (seen.insert(p.key).second) unique.push_back(p);
    pairs = std::move(unique);
  }

  // Expand every token back into its path.
  std::vector<const Pair*> order;
  for (const Pair& p : pairs) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const Pair* a, const Pair* b) {
    if (a->key.size() != b->key.size()) return a->key.size() > b->key.size();
    return number_less(b->number, a->number);
  });
  Expander(std::move(order)).expand(lines);

  std::vector<Occurrence> occs = collect_occurrences(lines, false);
  if (occs.empty()) return utils::join(lines, "\n");

  // First level.
  PrefixTrie trie;
  std::vector<Chosen> first =
      choose_prefixes(occs, false, options.min_prefix_occurrences, trie, [&](int64_t k, int64_t c) {
        return k * (c - REF_COST) - c - 1 - options.prefix_cost;
      });
  int64_t total = 0;
  for (const Chosen& c : first) total += c.score;
  if (first.empty() || total < options.min_total_savings) return utils::join(lines, "\n");
  number_prefixes(first, occs, trie, 1);
  rewrite_covered(lines, first, occs);

  // Second level: prefixes that extend a first-level token ("$P1/src").
  std::vector<Chosen> nested;
  if (options.nested_prefixes) {
    std::vector<Occurrence> nocc = collect_occurrences(lines, true);
    PrefixTrie nested_trie;
    nested = choose_prefixes(nocc, true, options.min_nested_prefix_occurrences, nested_trie, [&](int64_t k, int64_t c) {
      return k * (c - options.nested_reference_cost - REF_COST) - c - 1;
    });
    number_prefixes(nested, nocc, nested_trie, first.size() + 1);
    rewrite_covered(lines, nested, nocc);
  }

  std::string out = utils::join(lines, "\n");
  if (out.empty() || out.back() != '\n') out.push_back('\n');

  std::vector<OutPair> out_pairs;
  for (const Chosen& c : first) out_pairs.push_back({c.token, c.prefix, true, {}});
  for (const Chosen& c : nested) out_pairs.push_back({c.token, c.prefix, true, {}});
  prune_pairs(out_pairs, out);
  std::vector<const OutPair*> alive;
  for (const OutPair& p : out_pairs)
    if (p.alive) alive.push_back(&p);
  std::stable_sort(alive.begin(), alive.end(), [](const OutPair* a, const OutPair* b) {
    return number_less(token_number(a->token), token_number(b->token));
  });
  out.append(DICT_LINE_PREFIX);
  for (size_t i = 0; i < alive.size(); ++i) {
    if (i) out.append("; ");
    out.append(alive[i]->token).push_back('=');
    out.append(alive[i]->value);
  }
  out.push_back('\n');
  return out;
}

}  // namespace mossglint::core::path_optimizer
