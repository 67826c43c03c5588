// Cycles among the entries: a result whose entries name each other in a ring would make every pass of the
// expansion grow or repeat until the pass limit, so decompress refuses it before building anything.
#include <algorithm>
#include <unordered_map>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/token.h"

namespace mossglint::core::dictionary_engine {

std::vector<std::string> Dictionary::entry_cycle() const {
  // Only entries whose text holds a "$" can name another; the others end every path.
  // The token's own text only for the ring named: a map's key, else the macro id.
  struct Node {
    const std::string* value;
    const std::string* key;
    uint64_t id;
    std::string token() const { return key != nullptr ? *key : make_token(TokenKind::Macro, id); }
  };
  std::vector<Node> nodes;
  std::unordered_map<const std::string*, uint32_t> index;
  auto add = [&](const std::string* key, uint64_t id, const std::string& value) {
    if (value.find('$') == std::string::npos) return;
    index.emplace(&value, static_cast<uint32_t>(nodes.size()));
    nodes.push_back({&value, key, id});
  };
  for (const StringMap* map : {&paths, &packages, &macros, &directories, &flags})
    for (const auto& [token, value] : *map) add(&token, 0, value);
  macros_by_id.for_each([&](uint64_t id, const std::string& value) { add(nullptr, id, value); });
  if (nodes.empty()) return {};

  // Iterative depth-first search; each text is scanned once, from where its frame left off.
  enum : uint8_t { Unseen, OnPath, Done };
  std::vector<uint8_t> state(nodes.size(), Unseen);
  struct Frame {
    uint32_t node;
    size_t pos;
  };
  std::vector<Frame> path;
  for (uint32_t root = 0; root < nodes.size(); ++root) {
    if (state[root] != Unseen) continue;
    state[root] = OnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      Frame& top = path.back();
      const std::string_view text = *nodes[top.node].value;
      const size_t dollar = text.find('$', top.pos);
      if (dollar == std::string_view::npos) {
        state[top.node] = Done;
        path.pop_back();
        continue;
      }
      const size_t end = token_end(text, dollar);
      top.pos = end;
      const std::string* found = find_one_level(text.substr(dollar, end - dollar));
      if (found == nullptr) continue;
      const auto it = index.find(found);
      if (it == index.end()) continue;
      const uint32_t next = it->second;
      if (state[next] == Done) continue;
      if (state[next] == OnPath) {
        size_t from = path.size();
        while (path[from - 1].node != next) --from;
        std::vector<std::string> cycle;
        for (size_t i = from - 1; i < path.size(); ++i) cycle.push_back(nodes[path[i].node].token());
        // From its shortest, then lowest token, so the same ring is always named alike.
        const auto first = std::min_element(cycle.begin(), cycle.end(), [](const std::string& x, const std::string& y) {
          return x.size() != y.size() ? x.size() < y.size() : x < y;
        });
        std::rotate(cycle.begin(), first, cycle.end());
        return cycle;
      }
      state[next] = OnPath;
      path.push_back({next, 0});
    }
  }
  return {};
}

}  // namespace mossglint::core::dictionary_engine
