/*
 * Builds and reshapes the segment trie. Each node keeps its children as an ordered list plus a
 * private map from key to list position. child and child_or_insert use that map, and reindex
 * rebuilds it after collapse_single_child or sort_node rearranges the list. The destructor and
 * both passes walk the trie with explicit stacks.
 */
#include "core/tree_restructure/trie.h"

#include <algorithm>

namespace mossglint::core::tree_restructure {

TrieNode* TrieNode::child(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : children[it->second].second.get();
}

TrieNode& TrieNode::child_or_insert(const std::string& key) {
  // The would-be position is the list's current size, so the map entry and the appended child
  // agree.
  auto [it, fresh] = index_.try_emplace(key, children.size());
  if (fresh) {
    auto node = std::make_unique<TrieNode>();
    node->name = key;
    children.emplace_back(key, std::move(node));
  }
  return *children[it->second].second;
}

TrieNode::~TrieNode() {
  std::vector<std::unique_ptr<TrieNode>> pending;
  // Children are moved out before each node dies, so every node is destroyed with null children
  // and its own destructor has nothing to free.
  for (auto& [key, child] : children)
    if (child) pending.push_back(std::move(child));
  while (!pending.empty()) {
    std::unique_ptr<TrieNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& [key, child] : node->children)
      if (child) pending.push_back(std::move(child));
  }
}

void TrieNode::reindex() {
  index_.clear();
  for (size_t i = 0; i < children.size(); ++i) index_.emplace(children[i].first, i);
}

void insert_path(TrieNode& root, const std::vector<std::string>& segments, std::string_view prefix,
                 std::string_view suffix) {
  if (segments.empty()) return;
  TrieNode* node = &root;
  for (const std::string& seg : segments) node = &node->child_or_insert(seg);
  node->is_terminal = true;
  node->prefix.assign(prefix);
  node->suffix.assign(suffix);
}

// Top down with an explicit stack: merging a chain into its head before visiting the rest gives the same tree
// as collapsing the children first, without recursion and without copying ever longer names up a deep chain.
void collapse_single_child(TrieNode& node) {
  std::vector<TrieNode*> pending{&node};
  while (!pending.empty()) {
    TrieNode& n = *pending.back();
    pending.pop_back();
    if (!n.name.empty() && !n.is_terminal) {
      bool merged = false;
      // E.g. a, then x, then y.txt: a becomes "a/x" with child y.txt; a terminal child stops the
      // merge, so a file never folds into its directory.
      while (n.children.size() == 1 && !n.children.front().second->is_terminal) {
        std::unique_ptr<TrieNode> only = std::move(n.children.front().second);
        n.name.append("/").append(only->name);
        n.children = std::move(only->children);
        merged = true;
      }
      if (merged) n.reindex();
    }
    for (auto& [key, child] : n.children) pending.push_back(child.get());
  }
}

void sort_node(TrieNode& node) {
  std::vector<TrieNode*> pending{&node};
  while (!pending.empty()) {
    TrieNode& n = *pending.back();
    pending.pop_back();
    std::stable_sort(n.children.begin(), n.children.end(), [](const auto& a, const auto& b) {
      if (a.second->is_terminal != b.second->is_terminal) return !a.second->is_terminal;
      return a.first < b.first;
    });
    // Positions changed, so the map must be rebuilt or child() would return the wrong node.
    n.reindex();
    for (auto& [key, child] : n.children) pending.push_back(child.get());
  }
}

}  // namespace mossglint::core::tree_restructure
