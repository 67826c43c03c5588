/*
 * Builds a byte trie of the strings whose edges live in an open-addressed hash table rather than
 * in the nodes, then adds fail and output links, and mark_found walks a text through them. The
 * constructor fills nodes_, same_ and the table in one pass over the strings, then sets the links
 * breadth first from the root. child_of and add_edge share the key layout and the probing order,
 * and both depend on the table keeping free slots. After construction the object is only read, so
 * mark_found keeps its per-call state in locals.
 */
#include "core/utils/literal_search.h"

namespace mossglint::core::utils {
namespace {

// Mixes the key's high bits into its low ones with a shift, xor and multiply, so nearby node
// numbers land far apart once the caller masks the result to a slot.
uint64_t slot_of(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key;
}

}  // namespace

LiteralSearch::LiteralSearch(const std::vector<std::string_view>& strings) : same_(strings.size(), -1) {
  size_t total = 0;
  for (std::string_view s : strings) total += s.size();
  nodes_.reserve(total + 1);
  nodes_.emplace_back();
  // The table has a power of two slots, at least 2 * total + 2; a trie has at most `total` edges,
  // so it stays under half full and every probe reaches a free slot. Example: strings of total
  // length 10 need 22, giving 32 slots.
  size_t room = 16;
  while (room < 2 * total + 2) room *= 2;
  keys_.assign(room, 0);
  values_.assign(room, 0);
  mask_ = room - 1;

  for (size_t i = 0; i < strings.size(); ++i) {
    if (strings[i].empty()) {
      empty_.push_back(static_cast<int32_t>(i));
      continue;
    }
    int32_t cur = 0;
    for (unsigned char b : strings[i]) {
      int32_t next = child_of(cur, b);
      if (next < 0) {
        next = static_cast<int32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().byte = b;
        nodes_.back().sibling = nodes_[cur].child;
        nodes_[cur].child = next;
        add_edge(cur, b, next);
      }
      cur = next;
    }
    // Strings ending at one node are chained through same_, newest first, so duplicates are all
    // reported.
    same_[i] = nodes_[cur].first;
    nodes_[cur].first = static_cast<int32_t>(i);
  }

  // Fail and output links, breadth first.
  std::vector<int32_t> queue;
  queue.reserve(nodes_.size());
  for (int32_t c = nodes_[0].child; c >= 0; c = nodes_[c].sibling) queue.push_back(c);
  for (size_t q = 0; q < queue.size(); ++q) {
    const int32_t u = queue[q];
    const int32_t f = nodes_[u].fail;
    // Breadth first, the fail node is shallower and already has its out_link, so this takes the
    // fail node itself when a string ends there and its link otherwise.
    nodes_[u].out_link = nodes_[f].first >= 0 ? f : nodes_[f].out_link;
    for (int32_t v = nodes_[u].child; v >= 0; v = nodes_[v].sibling) {
      int32_t g = f;
      int32_t to = child_of(g, nodes_[v].byte);
      while (to < 0 && g != 0) {
        g = nodes_[g].fail;
        to = child_of(g, nodes_[v].byte);
      }
      // Falls back to the root when no shorter suffix continues with this byte.
      nodes_[v].fail = to >= 0 && to != v ? to : 0;
      queue.push_back(v);
    }
  }
}

int32_t LiteralSearch::child_of(int32_t node, unsigned char byte) const {
  // Shifting the node number by 8 keeps the byte distinct, and adding 1 keeps every key nonzero,
  // since 0 marks a free slot.
  const uint64_t key = (static_cast<uint64_t>(node) << 8 | byte) + 1;
  for (uint64_t i = slot_of(key) & mask_;; i = (i + 1) & mask_) {
    if (keys_[i] == key) return values_[i];
    if (keys_[i] == 0) return -1;
  }
}

void LiteralSearch::add_edge(int32_t node, unsigned char byte, int32_t child) {
  const uint64_t key = (static_cast<uint64_t>(node) << 8 | byte) + 1;
  uint64_t i = slot_of(key) & mask_;
  while (keys_[i] != 0) i = (i + 1) & mask_;
  keys_[i] = key;
  values_[i] = child;
}

void LiteralSearch::mark_found(std::string_view text, std::vector<char>& found) const {
  // Empty strings are marked before the walk, even for an empty text.
  for (int32_t i : empty_) found[static_cast<size_t>(i)] = 1;
  if (nodes_.size() == 1) return;
  // A node once reported has had its whole output chain reported: the walk stops there, so every node is walked
  // at most once however often it matches.
  std::vector<char> reported(nodes_.size(), 0);
  int32_t state = 0;
  for (unsigned char b : text) {
    int32_t to = child_of(state, b);
    // Follows fail links to the longest suffix that continues with this byte, stopping at the
    // root.
    while (to < 0 && state != 0) {
      state = nodes_[state].fail;
      to = child_of(state, b);
    }
    state = to < 0 ? 0 : to;
    for (int32_t n = nodes_[state].first >= 0 ? state : nodes_[state].out_link; n >= 0 && !reported[n];
         n = nodes_[n].out_link) {
      reported[n] = 1;
      for (int32_t s = nodes_[n].first; s >= 0; s = same_[s]) found[static_cast<size_t>(s)] = 1;
    }
  }
}

}  // namespace mossglint::core::utils
