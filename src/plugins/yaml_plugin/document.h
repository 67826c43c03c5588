// One YAML document read through libyaml's event parser into a flat tree: nodes in document order, children
// linked, scalar texts in one buffer, aliases pointing at their anchored node (walked again, never copied).
// A scalar keeps its style, and a quoted one on one line or a block one ("|", ">") its bytes as written
// (escapes and line layout included); a block collection the column of its entries; an anchored node its anchor's name (written again,
// as a later text may name it); the document keeps its directives.
// Reading does bounded work on any text: it stops at the first error, at a second document, past MAX_NESTING
// open collections or MAX_FLOW_NESTING open flow collections (the parser library's work per token grows with the
// flow collections open), once the tree with every alias expanded would pass MAX_NODES nodes or write more than
// MAX_EXPANSION times the text's bytes (an alias is charged the bytes of what it stands for), and at a mapping
// whose scalar keys would be written the same twice.
// Comments are found where YAML has them (a "#" at a line's start or after a blank, outside scalars) with their
// places, so a writer can put them back beside the nodes they stand among.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossglint::plugins::yaml_plugin {

inline constexpr size_t MAX_NODES = 100000;  // nodes of the tree with every alias expanded
inline constexpr size_t MAX_NESTING = 1000;  // collections open at once
inline constexpr size_t MAX_FLOW_NESTING = 32;  // flow collections ("[", "{") open at once
// Bytes of the tree with every alias expanded (scalar texts and a few a node): at most this many times the
// text's bytes, plus MAX_EXPANSION_SLACK so that small documents may share a block a few times.
inline constexpr size_t MAX_EXPANSION = 4;
inline constexpr size_t MAX_EXPANSION_SLACK = size_t{64} << 10;

struct YamlNode {
  enum class Kind : uint8_t { Scalar, Sequence, Mapping, Alias };
  static constexpr uint32_t NONE = UINT32_MAX;

  enum class Style : uint8_t { Plain, Single, Double, Block };

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;  // scalar: as written ("|" and ">" are Block)
  bool plain = false;          // a scalar written without quotes or block indicator
  bool header_comment = false; // a block scalar whose "|" or ">" line holds a comment (kept in its bytes as written)
  uint32_t tag = 0;            // 1 + index into YamlDocument::tags; 0 without a tag
  uint32_t anchor = 0;         // 1 + index into YamlDocument::anchors; 0 without an anchor
  uint32_t text = 0;           // scalar: start in YamlDocument::texts
  uint32_t size = 0;           // scalar: bytes; collection: children (a mapping's keys and values both count)
  uint32_t first = NONE;       // collection: first child; alias: the anchored node
  uint32_t next = NONE;        // next sibling
  uint32_t source = 0;         // a quoted scalar on one line, a block scalar: start of its bytes as written
  uint32_t source_size = 0;    // and their count (quotes included; a block's last line end not); 0 for none
  uint32_t column = NONE;      // a block collection: the column its entries start in ("-" or the key); NONE for flow
  uint32_t at = 0;             // where the node starts in the text (its properties included), in bytes
  uint32_t end = 0;            // where its last scalar or alias ends
};

// A comment: "#" and the rest of its line, trailing blanks aside.
struct YamlComment {
  uint32_t at = 0;     // the "#"
  uint32_t from = 0;   // what is written: from the line's start for a comment alone on its line, else from "#"
  uint32_t end = 0;
  bool own_line = false;
};

struct YamlDocument {
  std::vector<YamlNode> nodes;  // nodes[0] is the root
  std::string texts;
  std::vector<std::string> tags;  // as the reader resolves them ("!Ref", "tag:yaml.org,2002:str", "!")
  std::vector<std::string> anchors;  // anchor names, one per anchored node
  // A plain or quoted scalar spans several lines: written on one, its line breaks would be lost.
  bool folded = false;
  std::vector<YamlComment> comments;  // in text order
  uint32_t start = 0;                 // where the document starts: its directives or "---", else its root
  std::string_view source;                              // the text read (a quoted scalar's bytes as written)
  std::string version;                                  // "%YAML" directive's version ("1.1"), empty without one
  bool explicit_start = false;                          // opened by "---" (directives always are)
  bool explicit_end = false;                            // closed by "..."
  std::vector<std::pair<std::string, std::string>> tag_directives;  // "%TAG" handle and prefix, as the reader decodes them

  const YamlNode& root() const { return nodes.front(); }
  // An alias resolved to its node; any other node as it is.
  const YamlNode& resolve(const YamlNode& n) const { return n.kind == YamlNode::Kind::Alias ? nodes[n.first] : n; }
  std::string_view text(const YamlNode& n) const { return std::string_view(texts).substr(n.text, n.size); }
  // The tag's text, empty for none.
  std::string_view tag(const YamlNode& n) const { return n.tag == 0 ? std::string_view() : tags[n.tag - 1]; }
  // The anchor's name, empty for none.
  std::string_view anchor(const YamlNode& n) const { return n.anchor == 0 ? std::string_view() : anchors[n.anchor - 1]; }
  // A tag other than the non-specific "!" (which only keeps a plain scalar a string).
  bool tagged(const YamlNode& n) const { return n.tag != 0 && tags[n.tag - 1] != "!"; }
  // A plain scalar without a tag: its type comes from its text (the core schema).
  bool resolves(const YamlNode& n) const { return n.kind == YamlNode::Kind::Scalar && n.plain && n.tag == 0; }
  // A quoted or block scalar's bytes as written (scalar_source in the reader); empty where not kept.
  std::string_view written(const YamlNode& n) const { return source.substr(n.source, n.source_size); }
};

// The type a plain scalar's text reads as (the core schema). Only the type: every scalar is written back as it
// was written ("3.10", "0755", "1234567e1" and a 30-digit id keep their digits).
enum class PlainType { Null, Bool, Int, Float, String };
PlainType plain_type(std::string_view text);

// The one document of `text`, or none when the text is not one YAML document within the bounds above (a
// syntax error, a stream of several documents or of none, an alias to an unknown or still open anchor), or one
// whose comments cannot be placed (a comment running past a line break other than CR or LF, a text whose
// character positions are not known). The document views `text` (YamlDocument::source).
std::optional<YamlDocument> read_document(std::string_view text);

// True when the text's first node, after blank and comment lines, is a plain scalar that no ":" on its line
// makes a key: its document is then a scalar, or a syntax error, or a stream of several, never one collection.
// Decided from the first lines only, so that a reader looking for a collection need not parse such a text.
bool opens_with_plain_scalar(std::string_view text);

}  // namespace mossglint::plugins::yaml_plugin
