// Which of many byte strings occur in a text, in one pass over it (Aho-Corasick). Unlike KeywordSet, whose dense
// rows cost 1 KiB a node (right for a few fixed words), transitions sit in one hash table, so memory follows the
// strings' total length: made per use, for thousands of lines if need be. Building is linear in the strings' total
// length, a search in the text's length plus the matches (each matching node is reported once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mossglint::core::utils {

class LiteralSearch {
 public:
  // The strings are read during construction only. An empty string occurs in every text.
  explicit LiteralSearch(const std::vector<std::string_view>& strings);

  // Sets found[i] (found has one entry per string) for every string i that occurs in `text`; other entries are
  // left as they are.
  void mark_found(std::string_view text, std::vector<char>& found) const;

 private:
  struct Node {
    int32_t fail = 0;
    int32_t first = -1;     // first string ending here (more through same_), or -1
    int32_t out_link = -1;  // nearest node on the fail chain where a string ends, or -1
    int32_t child = -1;     // first child, then through `sibling`
    int32_t sibling = -1;
    unsigned char byte = 0;  // the byte leading here from the parent
  };
  int32_t child_of(int32_t node, unsigned char byte) const;
  void add_edge(int32_t node, unsigned char byte, int32_t child);

  std::vector<Node> nodes_;
  std::vector<int32_t> same_;  // per string: the next string ending at the same node, or -1
  // Open addressing: key (node << 8 | byte) + 1, 0 free; value the child.
  std::vector<uint64_t> keys_;
  std::vector<int32_t> values_;
  uint64_t mask_ = 0;
  std::vector<int32_t> empty_;  // the empty strings
};

}  // namespace mossglint::core::utils
