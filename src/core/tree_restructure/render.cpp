/*
 * Draws a segment trie as text. connector and continuation pick the characters for the chosen
 * style. render_node walks the trie depth first with one shared indent string; each frame cuts it
 * back to its own length before a child adds its continuation. render_tree starts the walk at the
 * root with an empty indent.
 */
#include "core/tree_restructure/render.h"

#include <vector>

namespace mossglint::core::tree_restructure {
namespace {

std::string_view connector(TreeStyle style, bool is_last) {
  switch (style) {
    case TreeStyle::Ascii: return is_last ? "`- " : "|- ";
    case TreeStyle::Indent: return "  ";
    case TreeStyle::Unicode: break;
  }
  // Unicode, and any value outside the three named styles, falls through to here.
  return is_last ? "\u2514\u2500 " : "\u251C\u2500 ";
}

std::string_view continuation(TreeStyle style, bool is_last) {
  switch (style) {
    case TreeStyle::Ascii: return is_last ? "   " : "|  ";
    case TreeStyle::Indent: return "  ";
    case TreeStyle::Unicode: break;
  }
  return is_last ? "   " : "\u2502  ";
}

}  // namespace

std::string render_tree(const TrieNode& root, TreeStyle style) {
  std::string out;
  render_node(root, "", true, out, style);
  return out;
}

// Depth first with an explicit stack, so deep trees cannot exhaust the call stack.
void render_node(const TrieNode& node, std::string_view indent, bool is_last, std::string& out, TreeStyle style) {
  struct Frame {
    const TrieNode* node;
    size_t indent_len;  // length of `ind` in front of this node's children
    size_t next = 0;
  };
  std::string ind(indent);
  std::vector<Frame> stack;
  auto open = [&](const TrieNode& n, size_t indent_len, bool last) {
    // Cutting back to the parent's length drops the previous sibling's continuation, so siblings
    // share one indent prefix.
    ind.resize(indent_len);
    if (n.name.empty()) {  // the root draws nothing of its own; its children start unindented
      ind.clear();
    } else {
      out.append(ind).append(connector(style, last));
      if (!n.prefix.empty()) out.append(n.prefix).push_back(' ');
      out.append(n.name);
      if (!n.suffix.empty()) out.append(" ").append(n.suffix);
      out.push_back('\n');
      ind.append(continuation(style, last));
    }
    stack.push_back({&n, ind.size()});
  };
  open(node, ind.size(), is_last);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const size_t i = f.next++;
    const TrieNode& child = *f.node->children[i].second;
    const bool last = i + 1 == f.node->children.size();
    // Copied before open, because open's push_back may move the stack and leave f dangling.
    const size_t len = f.indent_len;
    open(child, len, last);
  }
}

}  // namespace mossglint::core::tree_restructure
