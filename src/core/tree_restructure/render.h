// Draws a segment trie as indented lines, every line ending with "\n".
#pragma once

#include <string>
#include <string_view>

#include "core/tree_restructure/types.h"

namespace mossglint::core::tree_restructure {

std::string render_tree(const TrieNode& root, TreeStyle style);

// Appends `node` (unless it is the root) and its children. A line is: indent, connector, "prefix " when set,
// name, " suffix" when set.
void render_node(const TrieNode& node, std::string_view indent, bool is_last, std::string& out, TreeStyle style);

}  // namespace mossglint::core::tree_restructure
