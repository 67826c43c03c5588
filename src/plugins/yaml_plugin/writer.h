// Writes YAML in block style, two spaces a level, no final line feed: directives and "---" first when there are
// any, then "key: value", "- item", a collection under its key or dash on the next lines, an empty one as "[]" or
// "{}" where its first entry would stand, a key that is a collection or longer than 1024 bytes as written (tag
// included) as "? key" and ": value". Scalars come ready to write (format_string); tags are written "!local",
// "!!core" or "!<verbatim>" (verbatim where a "%TAG" directive gives "!" or "!!" another prefix), bytes a tag
// cannot hold, and "$", as "%XX".
// Decompress reads every line of the output: what the writer makes of a string (its escapes decoded, lines
// folded) never holds text decompress would rewrite (holds_marker_syntax), escaped where it is double-quoted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossglint::plugins::yaml_plugin {

// The string plain when it reads back as the same string in block context, else double-quoted with escapes.
std::string format_string(std::string_view s);
// The string double-quoted: the quote, the backslash and characters that cannot stand in a line escaped, and the
// "$" or blank that would make marker syntax of it (holds_marker_syntax).
std::string double_quoted(std::string_view s);
// The string single-quoted ("'" doubled) when it can stand so on one line, else double_quoted.
std::string single_quoted(std::string_view s);
// Whether `s` reads back plain as the same string (a plain scalar in block context, not one that reads as null).
bool plain_allowed(std::string_view s);
// Whether `s` holds what decompress would rebuild: a dictionary token or a plugin's marker ("$" and capitals,
// then a digit or "|"), a pipeline tag ("$PL" and a blank, "$FL") or a fuzzy-duplicate marker.
bool holds_marker_syntax(std::string_view s);
// Whether `s` opens with a plugin's marker ("$" and capitals, then "|"), which a line may not start with.
bool opens_with_marker(std::string_view s);
// A key that would start its line with "---" or "..." and a blank: a document marker ("---: x" is not one).
bool document_marker(std::string_view s);

class BlockWriter {
 public:
  static constexpr size_t NO_COLUMN = SIZE_MAX;

  // Before anything else: the "%YAML" version (empty for none) and the "%TAG" handles and prefixes, then "---"
  // when there are any or `start` says so.
  void directives(std::string_view version, const std::vector<std::pair<std::string, std::string>>& tags,
                  bool start);
  // After the root: the "..." that ends the document.
  void document_end() { put("\n..."); }
  // Whether a block scalar's bytes as written ("|" or ">", then its lines) can stand as the next scalar: each of
  // its lines further in than the collection it goes into.
  bool block_fits(std::string_view block) const;
  // Whether the next scalar is a mapping key.
  bool at_key() const { return !groups_.empty() && groups_.back().mapping && groups_.back().count % 2 == 0; }
  // Whether the next scalar is a key of the root mapping (it starts its line).
  bool at_root_key() const { return groups_.size() == 1 && groups_.back().mapping && groups_.back().count % 2 == 0; }

  // `tag` as the reader resolves it, `anchor` the name after "&"; empty for none. scalar writes `text` as it is
  // (a number, "~", a token, a quoted string); string writes a string plain or quoted as it needs (`quoted`:
  // always quoted).
  // `block`: `text` is a block scalar ("|" or ">" and its lines), which no key holds on its line.
  void scalar(std::string_view text, std::string_view tag = {}, std::string_view anchor = {}, bool block = false);
  void string(std::string_view value, std::string_view tag = {}, bool quoted = false, std::string_view anchor = {});
  // `column`: where the input had the entries (a block collection), kept where it is valid here; by default two
  // columns in from the parent, the root at 0. A document cut at a blank line stays in place among its neighbours.
  void begin_sequence(std::string_view tag = {}, size_t column = NO_COLUMN, std::string_view anchor = {}) {
    begin(false, tag, column, anchor);
  }
  void begin_mapping(std::string_view tag = {}, size_t column = NO_COLUMN, std::string_view anchor = {}) {
    begin(true, tag, column, anchor);
  }
  void end();

  // False once a tag could not be written (an empty verbatim tag) or the calls do not nest.
  bool good() const { return good_; }
  size_t size() const { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  struct Group {
    bool mapping;
    size_t indent;
    size_t count = 0;       // children so far (a mapping's keys and values both count)
    bool long_key = false;  // the current key is written "? key"
  };

  enum class Child { Scalar, Sequence, Mapping };

  void begin(bool mapping, std::string_view tag, size_t column, std::string_view anchor);
  // "&anchor !tag" as written; empty for neither.
  std::string properties(std::string_view tag, std::string_view anchor);
  // The column of a collection's entries: `column` where valid below the open group, else the default.
  size_t entry_column(bool mapping, bool tagged, size_t column) const;
  // Writes what stands before a node: line break, indentation, "-", "?" or ":", its properties, and the blank or
  // line break before its first byte.
  void prepare(Child child, std::string_view props, size_t scalar_size, bool spans_lines = false);
  // The tag as written: "!local", "!!core" or "!<verbatim>", bytes a tag cannot hold as "%XX".
  std::string tag_text(std::string_view tag);
  void put(std::string_view s);
  void indent_to(size_t column);

  std::vector<Group> groups_;
  std::string out_;
  size_t column_ = 0;
  bool good_ = true;
  bool verbatim_local_ = false;  // "!" names another prefix: local tags written "!<!x>"
  bool verbatim_core_ = false;   // "!!" does: core tags written "!<tag:yaml.org,2002:x>"
};

}  // namespace mossglint::plugins::yaml_plugin
