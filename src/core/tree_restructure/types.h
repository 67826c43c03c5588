// Records of path-tree restructuring: the caller's configuration, the drawing style and the trie of segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mossglint::core::tree_restructure {

// Characters that draw the tree: a connector before each name, a continuation in front of its descendants.
enum class TreeStyle : uint8_t {
  Unicode = 0,  // "├─ " / "└─ ", continuations "│  " / "   "
  Ascii = 1,    // "|- " / "`- ", continuations "|  " / "   "
  Indent = 2,   // two spaces everywhere
};

struct TreeRestructureConfig {
  std::string pattern;          // capture group 1 is the path in a line
  size_t min_entries = 0;       // fewest matched lines for a tree
  size_t min_common_depth = 0;  // fewest leading segments all matched paths must share
  bool collapse = false;        // merge chains of single directories
  bool sort = false;            // directories first, then byte order, at every level
  TreeStyle style = TreeStyle::Unicode;
};

// One matched line: the path, its segments (split at '/' and '\', no empty ones), and the trimmed text
// before and after the match.
struct MatchedEntry {
  std::string path;
  std::vector<std::string> segments;
  std::string prefix;
  std::string suffix;
};

// One node of the segment trie. Children keep their insertion order; each is stored under the segment it was
// inserted with (a merged chain keeps its first segment as key).
struct TrieNode {
  std::string name;    // empty only for the root
  std::string prefix;  // set when a matched path ends here
  std::string suffix;
  std::vector<std::pair<std::string, std::unique_ptr<TrieNode>>> children;
  bool is_terminal = false;

  TrieNode() = default;
  TrieNode(TrieNode&&) = default;
  TrieNode& operator=(TrieNode&&) = default;
  ~TrieNode();  // without recursion: a single path may be hundreds of thousands of segments deep

  TrieNode* child(const std::string& key) const;
  TrieNode& child_or_insert(const std::string& key);
  void reindex();  // after the children list was rearranged

 private:
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace mossglint::core::tree_restructure
