// The segment trie behind path trees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/tree_restructure/types.h"

namespace mossglint::core::tree_restructure {

// Walks down from `root`, creating missing nodes; the last segment's node becomes terminal and takes copies of
// `prefix` and `suffix` (a path inserted twice keeps the later text). No segments: nothing happens.
void insert_path(TrieNode& root, const std::vector<std::string>& segments, std::string_view prefix,
                 std::string_view suffix);

// Merges a named, non-terminal node with its only child while that child is not terminal ("a" + "x" -> "a/x"),
// after collapsing the children first. The root is never merged.
void collapse_single_child(TrieNode& node);

// Orders children at every level: directories (non-terminal) before terminal nodes, each group in byte order
// of the key they were inserted under.
void sort_node(TrieNode& node);

}  // namespace mossglint::core::tree_restructure
