#include "core/dictionary_engine/dictionary.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/dictionary_engine/token.h"
#include "core/utils/saturating.h"
#include "core/utils/heap.h"

namespace mossglint::core::dictionary_engine {
namespace {

constexpr int MAX_PASSES = 10;
// A pass that would build more than this is worked out from lengths first and, where it can, written straight
// into its destination: pass by pass, nested entries cost a copy of the whole text per level.
constexpr size_t DIRECT_BYTES = size_t{1} << 20;
thread_local size_t direct_bytes = DIRECT_BYTES;

thread_local bool budget_active = false;
thread_local uint64_t budget_left = 0;

// Charges `grown` added bytes; throws when the thread's budget is spent.
void charge(uint64_t grown) {
  if (!budget_active) return;
  if (grown > budget_left) throw ExpansionLimitExceeded();
  budget_left -= grown;
}

using utils::saturating_add;

const std::string* lookup(const StringMap& map, std::string_view token) {
  auto it = map.find(token);
  return it == map.end() ? nullptr : &it->second;
}

uint64_t growth(size_t token, size_t found) { return found > token ? found - token : 0; }

// A byte that may continue a token: an ASCII token character, or any byte of a character beyond ASCII (some are
// letters; counting them all errs on the side of a pass-by-pass rebuild).
bool token_class(unsigned char b) {
  return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The nested expansion worked out from lengths. Pass by pass, a text is made of regions: its runs between found
// tokens, written as they stand, and for each found token the entry's text, itself expanded one pass less. Written
// entry by entry, each region expanded on its own, the result is the same unless a token runs from one region
// into the next in some pass ("x$P" before "1 y" reads "$P1" on the next pass). The edges of every region are
// followed pass by pass; where a token could run across, the caller goes on pass by pass instead.
class Expander {
 public:
  explicit Expander(const Dictionary& dict) : dict_(dict) {}

  struct Totals {
    uint64_t size = 0;    // bytes of the expansion
    uint64_t charge = 0;  // what the passes would charge: every substitution of every pass
  };

  // The expansion of `text` with `passes` passes (1 to MAX_PASSES) left, unless a token could run across regions.
  std::optional<Totals> analyse(std::string_view text, int passes) {
    Totals t;
    RunState runs(passes);
    bool safe = true;
    for_each_region(text, [&](size_t from, size_t len, int32_t entry) {
      if (!safe) return;
      if (entry < 0) {
        t.size = saturating_add(t.size, len);
        runs.add([&](int) { return gap_edges(text.substr(from, len)); });
        return;
      }
      const Stage& s = info(entry, passes - 1);
      safe = s.safe;
      t.size = saturating_add(t.size, s.size);
      t.charge = saturating_add(t.charge, saturating_add(growth(len, entries_[static_cast<size_t>(entry)].value->size()), s.charge));
      runs.add([&](int stage) { return stage_edges(entry, stage); });
    });
    if (!safe || runs.crossed) return std::nullopt;
    return t;
  }

  // Appends the expansion of `text`, analysed last. `out` must have room for all of it: later copies of an entry
  // are taken from where it was first written, which a reallocation would not move.
  void append(std::string_view text, int passes, std::string& out) {
    for_each_region(text, [&](size_t from, size_t len, int32_t entry) {
      if (entry < 0) out.append(text.substr(from, len));
      else write(entry, passes - 1, out);
    });
  }

 private:
  enum class Edge : uint8_t { Empty, Closed, Open, AllToken };  // AllToken: token characters only (ends only)
  struct Edges {
    Edge start = Edge::Empty, end = Edge::Empty;
  };
  struct Ref {  // a found token in an entry's text
    uint32_t at, len;
    int32_t entry;
  };
  // An entry's text expanded with k passes.
  struct Stage {
    bool known = false;
    bool safe = true;  // no token of it runs from one of its regions into the next
    Edges edges;
    uint64_t size = 0, charge = 0;
    uint64_t written_at = UINT64_MAX;  // where the output holds it already
  };
  struct Entry {
    const std::string* value;
    std::vector<Ref> refs;
    bool parsed = false;
    std::array<Stage, MAX_PASSES + 1> stages{};
  };

  // Follows the regions of one text left to right at every stage 1..passes-1 at once: whether, that many passes
  // after the text's tokens were substituted, a token would run from one region into the next.
  struct RunState {
    explicit RunState(int passes) : stages(passes) {}
    template <typename EdgesAt>
    void add(EdgesAt&& edges_at) {
      for (int stage = 1; stage < stages; ++stage) {
        const Edges e = edges_at(stage);
        if (e.start == Edge::Empty) continue;
        bool& run = open[static_cast<size_t>(stage)];
        if (run && e.start == Edge::Open) crossed = true;
        if (e.end == Edge::Open) run = true;
        else if (e.end == Edge::Closed) run = false;
      }
    }
    int stages;
    std::array<bool, MAX_PASSES + 1> open{};  // by stage: a token's run reaches the current position
    bool crossed = false;
  };

  // f(from, len, entry) for each region of `text` in order: runs between found tokens (entry -1) and found tokens.
  template <typename F>
  void for_each_region(std::string_view text, F&& f) {
    size_t run = 0;  // start of the run not yet given
    for (size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i)) {
      const size_t end = token_end(text, i);
      const int32_t entry = entry_of(text.substr(i, end - i));
      if (entry >= 0) {
        if (i > run) f(run, i - run, int32_t{-1});
        f(i, end - i, entry);
        run = end;
      }
      i = end;
    }
    if (run < text.size()) f(run, text.size() - run, int32_t{-1});
  }

  int32_t entry_of(std::string_view token) {
    const std::string* value = dict_.find_one_level(token);
    if (value == nullptr) return -1;
    auto [it, added] = index_.try_emplace(value, static_cast<int32_t>(entries_.size()));
    if (added) entries_.push_back(Entry{value, {}, false, {}});
    return it->second;
  }

  // The edges of a run written as it stands (unknown tokens in it included).
  static Edges gap_edges(std::string_view run) {
    if (run.empty()) return {};
    Edges e;
    const auto first = static_cast<unsigned char>(run.front());
    e.start = first != '$' && token_class(first) ? Edge::Open : Edge::Closed;
    e.end = Edge::AllToken;
    for (size_t k = run.size(); k > 0; --k) {
      const auto b = static_cast<unsigned char>(run[k - 1]);
      if (b == '$') {
        e.end = Edge::Open;  // a token as it stands runs to the end
        break;
      }
      if (!token_class(b)) {
        e.end = Edge::Closed;
        break;
      }
    }
    return e;
  }

  // The edges of a found token's region `stage` passes after it was substituted (0: the token as it stands).
  Edges stage_edges(int32_t entry, int stage) {
    if (stage == 0) return {Edge::Closed, Edge::Open};
    return info(entry, stage - 1).edges;
  }

  const Stage& info(int32_t index, int k) {
    Entry& e = entries_[static_cast<size_t>(index)];  // a deque: additions leave it in place
    if (e.stages[static_cast<size_t>(k)].known) return e.stages[static_cast<size_t>(k)];
    const std::string_view value = *e.value;
    if (!e.parsed) {
      if (value.size() > UINT32_MAX) throw ExpansionLimitExceeded();
      for_each_region(value, [&](size_t from, size_t len, int32_t entry) {
        if (entry >= 0) e.refs.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(len), entry});
      });
      e.parsed = true;
    }
    Stage s;
    s.size = value.size();
    if (k > 0)
      for (const Ref& r : e.refs) s.size -= r.len;  // the runs between them, then what each token becomes
    for (const Ref& r : e.refs) {
      if (k == 0) break;
      const Stage& c = info(r.entry, k - 1);
      s.safe = s.safe && c.safe;
      s.size = saturating_add(s.size, c.size);
      s.charge = saturating_add(s.charge, saturating_add(growth(r.len, entries_[static_cast<size_t>(r.entry)].value->size()), c.charge));
    }
    // Edges at stage k and runs across regions at stages 1..k-1, region by region.
    RunState runs(k);
    bool first = true;
    Edges whole;
    auto region = [&](Edges at_k, auto&& edges_at) {
      runs.add(edges_at);
      if (at_k.start == Edge::Empty) return;
      if (first) whole.start = at_k.start;
      first = false;
      if (at_k.end == Edge::AllToken && whole.end != Edge::Empty) return;  // an earlier end shows through
      whole.end = at_k.end;
    };
    size_t run = 0;
    for (const Ref& r : e.refs) {
      if (r.at > run) {
        const Edges g = gap_edges(value.substr(run, r.at - run));
        region(g, [&](int) { return g; });
      }
      region(stage_edges(r.entry, k), [&](int stage) { return stage_edges(r.entry, stage); });
      run = r.at + r.len;
    }
    if (run < value.size()) {
      const Edges g = gap_edges(value.substr(run));
      region(g, [&](int) { return g; });
    }
    s.edges = whole;
    s.safe = s.safe && !runs.crossed;
    s.known = true;
    e.stages[static_cast<size_t>(k)] = s;
    return e.stages[static_cast<size_t>(k)];
  }

  void write(int32_t index, int k, std::string& out) {
    Entry& e = entries_[static_cast<size_t>(index)];
    Stage& s = e.stages[static_cast<size_t>(k)];
    if (s.written_at != UINT64_MAX) {
      out.append(out.data() + s.written_at, s.size);
      return;
    }
    const uint64_t at = out.size();
    const std::string_view value = *e.value;
    if (k == 0) {
      out.append(value);
    } else {
      size_t run = 0;
      for (const Ref& r : e.refs) {
        out.append(value.substr(run, r.at - run));
        write(r.entry, k - 1, out);
        run = r.at + r.len;
      }
      out.append(value.substr(run));
    }
    s.written_at = at;
  }

  const Dictionary& dict_;
  std::deque<Entry> entries_;
  std::unordered_map<const std::string*, int32_t> index_;
};

}  // namespace

ExpansionBudget::ExpansionBudget(uint64_t bytes) : previous_(budget_left), previous_active_(budget_active) {
  budget_active = true;
  budget_left = bytes;
}

ExpansionBudget::~ExpansionBudget() {
  budget_active = previous_active_;
  budget_left = previous_;
}

std::optional<std::string> Dictionary::resolve_one_level(std::string_view token) const {
  const std::string* found = find_one_level(token);
  if (found == nullptr) return std::nullopt;
  return *found;
}

const std::string* Dictionary::find_one_level(std::string_view token) const {
  if (token.size() < 2 || token.front() != '$') return nullptr;
  if (token.starts_with("$PK")) return lookup(packages, token);
  if (token.starts_with("$P")) return lookup(paths, token);
  if (token.starts_with("$D")) return lookup(directories, token);
  if (token.starts_with("$M")) {
    if (!macros_by_id.empty()) {
      const auto parsed = parse_token(token);
      if (parsed && parsed->kind == TokenKind::Macro) {
        if (const std::string* found = macros_by_id.find(parsed->id)) return found;
      }
    }
    return lookup(macros, token);
  }
  if (token.starts_with("$C")) return lookup(flags, token);
  return nullptr;
}

namespace {

// One pass over `current` into `next` (cleared first): each token the dictionary holds replaced by its stored text.
// Returns whether one was found; `charged` gets what the substitutions add. With `limit`, stops once `next` holds
// more than that (`limit` is then set to 0).
bool one_pass(const Dictionary& dict, std::string_view current, std::string& next, uint64_t& charged, size_t* limit) {
  next.clear();
  next.reserve(current.size());
  bool changed = false;
  size_t i = 0;
  while (i < current.size()) {
    size_t dollar = current.find('$', i);
    if (dollar == std::string_view::npos) {
      next.append(current, i, std::string_view::npos);
      break;
    }
    next.append(current, i, dollar - i);
    size_t end = token_end(current, dollar);
    std::string_view token = current.substr(dollar, end - dollar);
    if (const std::string* found = dict.find_one_level(token)) {
      if (limit == nullptr) charge_substitution(token, *found);  // charged as it is built
      else charged = saturating_add(charged, growth(token.size(), found->size()));
      next += *found;
      changed = true;
      if (limit != nullptr && next.size() > *limit) {
        *limit = 0;
        return true;
      }
    } else {
      next += token;
    }
    i = end;
  }
  return changed;
}

}  // namespace

namespace {

// Room in `out` for `bytes` more and what a caller writes after them (the rest of a marker line), so a large
// expansion is not copied again by the next small append; on huge pages, as a page fault per 4 KiB costs more
// than the copy.
void make_room(std::string& out, uint64_t bytes) {
  if (out.capacity() - out.size() >= bytes) return;
  out.reserve(out.size() + bytes + bytes / 64 + 256);
  utils::advise_huge_pages(out.data(), out.capacity());
}

}  // namespace

void Dictionary::append_resolved(std::string_view text, std::string& out) const {
  if (text.find('$') == std::string_view::npos) {
    if (text.size() >= DIRECT_BYTES) make_room(out, text.size());
    out.append(text);
    return;
  }
  std::string current, next;
  std::string_view cur = text;
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    if (pass > 0 && cur.find('$') == std::string_view::npos) break;
    uint64_t charged = 0;
    size_t limit = direct_bytes;
    bool changed = one_pass(*this, cur, next, charged, &limit);
    if (limit == 0) {
      // Large: worked out from lengths and written straight into `out`, unless tokens run across entries.
      Expander expander(*this);
      if (const auto totals = expander.analyse(cur, MAX_PASSES - pass)) {
        charge(totals->charge);
        make_room(out, totals->size);
        expander.append(cur, MAX_PASSES - pass, out);
        return;
      }
      changed = one_pass(*this, cur, next, charged, nullptr);
    } else {
      charge(charged);
    }
    if (!changed) break;
    current.swap(next);
    cur = current;
  }
  if (out.empty() && cur.data() == current.data()) out = std::move(current);
  else out.append(cur);
}

std::string Dictionary::resolve_recursive(std::string_view text) const {
  std::string out;
  append_resolved(text, out);
  return out;
}

uint64_t Dictionary::resolved_size(std::string_view text) const {
  if (text.find('$') == std::string_view::npos) return text.size();
  Expander expander(*this);
  const auto totals = expander.analyse(text, MAX_PASSES);
  return totals ? totals->size : text.size();
}

void set_direct_expansion_bytes(size_t bytes) { direct_bytes = bytes; }

void charge_expansion(uint64_t bytes) { charge(bytes); }

uint64_t expansion_budget_left() { return budget_active ? budget_left : UINT64_MAX; }

void charge_substitution(std::string_view token, std::string_view found) {
  if (found.size() > token.size()) charge(found.size() - token.size());
}

const std::string& Dictionary::expand_found(std::string_view token, const std::string& found, std::string& holder) const {
  charge_substitution(token, found);
  if (found.find('$') == std::string::npos) return found;
  holder = resolve_recursive(found);
  return holder;
}

std::optional<std::string> Dictionary::resolve(std::string_view token) const {
  const std::string* found = find_one_level(token);
  if (found == nullptr) return std::nullopt;
  std::string holder;
  const std::string& expanded = expand_found(token, *found, holder);
  if (&expanded == found) return *found;
  return holder;
}

std::string Dictionary::resolve_or_self(std::string_view text) const {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  return resolve_recursive(text);
}

}  // namespace mossglint::core::dictionary_engine
