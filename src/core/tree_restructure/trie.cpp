#include "core/tree_restructure/trie.h"

#include <algorithm>

namespace mossglint::core::tree_restructure {

TrieNode* TrieNode::child(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : children[it->second].second.get();
}

TrieNode& TrieNode::child_or_insert(const std::string& key) {
  auto [it, fresh] = index_.try_emplace(key, children.size());
  if (fresh) {
    auto node = std::make_unique<TrieNode>();
    node->name = key;
    children.emplace_back(key, std::move(node));
  }
  return *children[it->second].second;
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

void collapse_single_child(TrieNode& node) {
  for (auto& [key, child] : node.children) collapse_single_child(*child);
  if (node.name.empty() || node.is_terminal) return;
  bool merged = false;
  while (node.children.size() == 1 && !node.children.front().second->is_terminal) {
    std::unique_ptr<TrieNode> only = std::move(node.children.front().second);
    node.name.append("/").append(only->name);
    node.children = std::move(only->children);
    merged = true;
  }
  if (merged) node.reindex();
}

void sort_node(TrieNode& node) {
  for (auto& [key, child] : node.children) sort_node(*child);
  std::stable_sort(node.children.begin(), node.children.end(), [](const auto& a, const auto& b) {
    if (a.second->is_terminal != b.second->is_terminal) return !a.second->is_terminal;
    return a.first < b.first;
  });
  node.reindex();
}

}  // namespace mossglint::core::tree_restructure
