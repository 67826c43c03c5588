#include "core/tree_restructure/render.h"

namespace mossglint::core::tree_restructure {
namespace {

std::string_view connector(TreeStyle style, bool is_last) {
  switch (style) {
    case TreeStyle::Ascii: return is_last ? "`- " : "|- ";
    case TreeStyle::Indent: return "  ";
    case TreeStyle::Unicode: break;
  }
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

void render_node(const TrieNode& node, std::string_view indent, bool is_last, std::string& out, TreeStyle style) {
  std::string child_indent;
  if (!node.name.empty()) {  // the root draws nothing of its own; its children start unindented
    out.append(indent).append(connector(style, is_last));
    if (!node.prefix.empty()) out.append(node.prefix).push_back(' ');
    out.append(node.name);
    if (!node.suffix.empty()) out.append(" ").append(node.suffix);
    out.push_back('\n');
    child_indent.assign(indent).append(continuation(style, is_last));
  }
  for (size_t i = 0; i < node.children.size(); ++i)
    render_node(*node.children[i].second, child_indent, i + 1 == node.children.size(), out, style);
}

}  // namespace mossglint::core::tree_restructure
