// Cycles among the entries: a result whose entries name each other in a ring would make every pass of the
// expansion grow or repeat until the pass limit, so decompress refuses it before building anything. So too an entry
// whose expansion runs one token into the next part: the token read there is named by no text, a ring the names
// alone do not show ("$M3" -> "$M1$M2" -> "$M" "3" -> "$M3").
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/entry_join.h"
#include "core/dictionary_engine/token.h"

namespace mossglint::core::dictionary_engine {
namespace {

// Only entries whose text holds a "$" can name another; the others end every path.
// The token's own text only for the entry reported: a map's key, else the macro id.
struct Node {
  const std::string* value;
  const std::string* key;
  uint64_t id;
  std::string token() const { return key != nullptr ? *key : make_token(TokenKind::Macro, id); }
};

struct Nodes {
  std::vector<Node> list;
  std::unordered_map<const std::string*, uint32_t> index;  // by the entry's stored text
};

Nodes naming_entries(const Dictionary& d) {
  Nodes nodes;
  auto add = [&](const std::string* key, uint64_t id, const std::string& value) {
    if (value.find('$') == std::string::npos) return;
    nodes.index.emplace(&value, static_cast<uint32_t>(nodes.list.size()));
    nodes.list.push_back({&value, key, id});
  };
  for (const StringMap* map : {&d.paths, &d.packages, &d.macros, &d.directories, &d.flags})
    for (const auto& [token, value] : *map) add(&token, 0, value);
  d.macros_by_id.for_each([&](uint64_t id, const std::string& value) { add(nullptr, id, value); });
  return nodes;
}

struct Frame {
  uint32_t node;
  size_t pos;  // where the scan of its text goes on
};

// Walks the entries depth first without recursion, each text scanned once from where its frame left off.
// `on_ring(path, from)` is called where a text names an entry still on the path (`path[from..]` is the ring);
// `on_done(n)` once everything entry `n` names is done. Either ends the walk by returning true.
template <class OnRing, class OnDone>
void walk_entries(const Dictionary& d, const Nodes& nodes, OnRing on_ring, OnDone on_done) {
  enum : uint8_t { Unseen, OnPath, Done };
  std::vector<uint8_t> state(nodes.list.size(), Unseen);
  std::vector<Frame> path;
  for (uint32_t root = 0; root < nodes.list.size(); ++root) {
    if (state[root] != Unseen) continue;
    state[root] = OnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      Frame& top = path.back();
      const std::string_view text = *nodes.list[top.node].value;
      const size_t dollar = text.find('$', top.pos);
      if (dollar == std::string_view::npos) {
        const uint32_t n = top.node;
        path.pop_back();
        state[n] = Done;
        if (on_done(n)) return;
        continue;
      }
      const size_t end = token_end(text, dollar);
      top.pos = end;
      const std::string* found = d.find_one_level(text.substr(dollar, end - dollar));
      if (found == nullptr) continue;
      const auto it = nodes.index.find(found);
      if (it == nodes.index.end()) continue;
      const uint32_t next = it->second;
      if (state[next] == Done) continue;
      if (state[next] == OnPath) {
        size_t from = path.size();
        while (path[from - 1].node != next) --from;
        if (on_ring(path, from - 1)) return;
        continue;
      }
      state[next] = OnPath;
      path.push_back({next, 0});
    }
  }
}

// A byte that may continue a token: an ASCII token character, or any byte beyond ASCII (some are letters).
bool token_byte(unsigned char b) {
  return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The letter after "$" of every token an entry's map can hold.
bool kind_letter(char c) { return c == 'P' || c == 'D' || c == 'M' || c == 'C'; }

// How a text ends for the text after it: no token left open, a "$" alone, or an open token that may name an entry
// ("$P", "$M1"; "$HOME" can name none whatever follows).
enum class Tail : uint8_t { Closed, Bare, Kinded };

// Where the open token of `run`'s end starts, or npos.
size_t open_tail(std::string_view run) {
  size_t k = run.size();
  while (k > 0 && token_byte(static_cast<unsigned char>(run[k - 1]))) --k;
  return k > 0 && run[k - 1] == '$' ? k - 1 : std::string_view::npos;
}

Tail tail_of(std::string_view run) {
  const size_t at = open_tail(run);
  if (at == std::string_view::npos) return Tail::Closed;
  if (at + 1 == run.size()) return Tail::Bare;
  return kind_letter(run[at + 1]) ? Tail::Kinded : Tail::Closed;
}

// An entry's expansion at the edges, over every pass count k: with k below `start_pass` it starts with a "$" (a token
// not yet expanded), from it on with `start_char` for good; below `end_pass` it ends in a token that names an entry,
// from it on as `tail` says. An entry whose every part expands to nothing (`vanishes`) holds only tokens below
// `vanish_pass` and nothing from it on: it never starts with a token character, and lets its neighbours meet.
struct Shape {
  uint64_t start_pass = 1, end_pass = 1, vanish_pass = 0;
  char start_char = 0;
  bool start_token = false;  // start_char continues a token
  Tail tail = Tail::Closed;
  bool vanishes = false;
};

Shape text_shape(std::string_view text) {
  Shape s;
  if (text.empty()) {
    s.vanishes = true;
    s.vanish_pass = 1;
    return s;
  }
  s.start_char = text.front();
  s.start_token = token_byte(static_cast<unsigned char>(text.front()));
  s.tail = tail_of(text);
  return s;
}

// What stands before a part of a text, for the join test: ends in a token below `end_pass`, then as `tail`.
struct Left {
  uint64_t end_pass;
  Tail tail;
};

uint64_t next_pass(uint64_t k) { return k + 1; }  // at most one more than the entries: no ring is left

// Whether, at some pass count, `left` ends in a token that the start of `right` continues into one that may name
// an entry. Both sides of one text are expanded alike, pass for pass.
bool runs_into(const Left& left, const Shape& right) {
  if (!right.start_token) return false;
  if (left.tail == Tail::Kinded || (left.tail == Tail::Bare && kind_letter(right.start_char))) return true;
  return right.start_pass < left.end_pass;  // still a token on the left when the right starts for good
}

std::vector<std::string> ring_of(const Dictionary& d, const Nodes& nodes) {
  std::vector<std::string> cycle;
  walk_entries(
      d, nodes,
      [&](const std::vector<Frame>& path, size_t from) {
        for (size_t i = from; i < path.size(); ++i) cycle.push_back(nodes.list[path[i].node].token());
        // From its shortest, then lowest token, so the same ring is always named alike.
        const auto first = std::min_element(cycle.begin(), cycle.end(), [](const std::string& x, const std::string& y) {
          return x.size() != y.size() ? x.size() < y.size() : x < y;
        });
        std::rotate(cycle.begin(), first, cycle.end());
        return true;
      },
      [](uint32_t) { return false; });
  return cycle;
}

std::optional<EntryJoin> join_of(const Dictionary& dict, const Nodes& found_nodes) {
  const std::vector<Node>& nodes = found_nodes.list;
  const auto& index = found_nodes.index;

  // Entries after the entries they name, each shaped from its parts' shapes and its parts tested where they meet.
  // Entries without a "$" are shaped from their text when first named.
  std::vector<Shape> shapes(nodes.size());
  std::unordered_map<const std::string*, Shape> plain;
  auto shape_of = [&](const std::string* value) -> const Shape& {
    if (const auto it = index.find(value); it != index.end()) return shapes[it->second];
    auto [it, added] = plain.try_emplace(value);
    if (added) it->second = text_shape(*value);
    return it->second;
  };
  // Shapes entry `n` (every entry it names is shaped); a join found in it is returned. Its parts stand one pass
  // behind it: what ends before each part (`left`, from the part's pass) is followed across them.
  auto shape_entry = [&](uint32_t n) -> std::optional<EntryJoin> {
    const std::string_view text = *nodes[n].value;
    Shape s;
    bool started = false;      // a part that stays was met: the start is known
    uint64_t leading = 0;      // the passes the parts before it take to vanish
    std::optional<Left> left;  // what ends before the part at hand
    std::string_view left_text;
    auto start_with = [&](uint64_t pass, char c, bool token) {
      if (started) return;
      s.start_pass = std::max(leading, pass);
      s.start_char = c;
      s.start_token = token;
      started = true;
    };
    auto run = [&](std::string_view r) {
      start_with(1, r.front(), r.front() != '$' && token_byte(static_cast<unsigned char>(r.front())));
      left = Left{0, tail_of(r)};
      const size_t at = open_tail(r);
      left_text = at == std::string_view::npos ? r : r.substr(at);
    };
    size_t from = 0;
    for (size_t dollar = text.find('$'); dollar != std::string_view::npos; dollar = text.find('$', dollar)) {
      const size_t end = token_end(text, dollar);
      const std::string_view token = text.substr(dollar, end - dollar);
      if (const std::string* found = dict.find_one_level(token)) {
        if (dollar > from) run(text.substr(from, dollar - from));
        const Shape& p = shape_of(found);
        if (left && runs_into(*left, p)) {
          constexpr size_t SHOWN = 32;
          return EntryJoin{nodes[n].token(), std::string(left_text.substr(0, SHOWN)), std::string(token)};
        }
        if (p.vanishes) {
          // Tokens until it vanishes, then what stood before it shows through.
          if (!started) leading = std::max(leading, next_pass(p.vanish_pass));
          if (!left) left_text = token;
          left = left ? Left{std::max(left->end_pass, p.vanish_pass), left->tail} : Left{p.vanish_pass, Tail::Closed};
        } else {
          start_with(next_pass(p.start_pass), p.start_char, p.start_token);
          left = Left{p.end_pass, p.tail};
          left_text = token;
        }
        from = end;
      }
      dollar = end;
    }
    if (from < text.size()) run(text.substr(from));
    if (!started) {
      s.vanishes = true;
      s.vanish_pass = leading;
    } else {
      s.end_pass = next_pass(left->end_pass);
      s.tail = left->tail;
    }
    shapes[n] = s;
    return std::nullopt;
  };

  std::optional<EntryJoin> join;
  walk_entries(
      dict, found_nodes, [](const std::vector<Frame>&, size_t) { return false; },  // entry_cycle refused rings
      [&](uint32_t n) { return (join = shape_entry(n)).has_value(); });
  return join;
}

}  // namespace

std::vector<std::string> Dictionary::entry_cycle() const { return ring_of(*this, naming_entries(*this)); }

std::optional<EntryJoin> entry_join(const Dictionary& dict) { return join_of(dict, naming_entries(dict)); }

EntryFault entry_fault(const Dictionary& dict) {
  const Nodes nodes = naming_entries(dict);
  EntryFault fault{ring_of(dict, nodes), std::nullopt};
  if (fault.ring.empty()) fault.join = join_of(dict, nodes);
  return fault;
}

}  // namespace mossglint::core::dictionary_engine
