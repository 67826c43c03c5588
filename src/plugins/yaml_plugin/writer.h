// Writes YAML in block style, two spaces a level, no final line feed: directives and "---" first when there are
// any, then "key: value", "- item", a collection under its key or dash on the next lines, an empty one as "[]" or
// "{}" where its first entry would stand, a key that is a collection or longer than 1024 bytes as written (tag
// included) as "? key" and ": value". Scalars come ready to write (format_string); tags are written "!local",
// "!!core" or "!<verbatim>" (verbatim where a "%TAG" directive gives "!" or "!!" another prefix), bytes a tag
// cannot hold, and "$", as "%XX".
// Decompress reads every line of the output: what the writer makes of a string (its escapes decoded) never holds
// text decompress would rewrite (holds_marker_syntax), escaped where it is double-quoted.
// Comments given with keep_comments are written as they stand, in text order, at the line breaks between nodes:
// each one before the first node that follows it in the text, alone on its line as it was (its indentation
// kept), or after the node it followed on its line (one blank before it); what the writer joins on one line
// ("key:" over its value, "-" over a mapping) takes the comments between them at its end. A value or a mapping
// that stood on a line of its own below its key or "-" in a block collection keeps its own line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/yaml_plugin/document.h"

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
  // The comments of `source` to write among the nodes (none by default); both must outlive the writer.
  void keep_comments(std::string_view source, const std::vector<YamlComment>& comments) {
    source_ = source;
    comments_ = &comments;
  }
  // The next node starts at byte `offset` of the source: the comments before it go at the next line break, or
  // now, each on its line, before the root (and before the directives, given the document's start). `note`: what
  // is written next stands in for that node (a cut's note), so it takes no line of its own from it.
  void at(size_t offset, bool note = false);
  // The comments from byte `from` to the end of the line where `through` falls are not written: they stood among
  // nodes the walk cut away (`from` their first, `through` where the last ends).
  void skip_comments(size_t from, size_t through);
  // After the root: the "..." that ends the document.
  void document_end() {
    write_comments(SIZE_MAX);
    put("\n...");
  }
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
  // `entries`: where the first entry starts in the source; comments before it go on the collection's opening line.
  void begin_sequence(std::string_view tag = {}, size_t column = NO_COLUMN, std::string_view anchor = {},
                      size_t entries = SIZE_MAX) {
    begin(false, tag, column, anchor, entries);
  }
  void begin_mapping(std::string_view tag = {}, size_t column = NO_COLUMN, std::string_view anchor = {},
                     size_t entries = SIZE_MAX) {
    begin(true, tag, column, anchor, entries);
  }
  void end();

  // False once a tag could not be written (an empty verbatim tag) or the calls do not nest.
  bool good() const { return good_; }
  size_t size() const { return out_.size(); }
  // The text, the comments left written at its end.
  std::string take() {
    write_comments(SIZE_MAX);
    return std::move(out_);
  }

 private:
  struct Group {
    bool mapping;
    size_t indent;
    bool block = false;     // a block collection in the input (its entries' column given): its line layout kept
    size_t count = 0;       // children so far (a mapping's keys and values both count)
    bool long_key = false;  // the current key is written "? key"
  };

  enum class Child { Scalar, Sequence, Mapping };

  void begin(bool mapping, std::string_view tag, size_t column, std::string_view anchor, size_t entries);
  // "&anchor !tag" as written; empty for neither.
  std::string properties(std::string_view tag, std::string_view anchor);
  // The column of a collection's entries: `column` where valid below the open group, else the default.
  size_t entry_column(bool mapping, bool tagged, size_t column) const;
  // Writes what stands before a node: line break, indentation, "-", "?" or ":", its properties, and the blank or
  // line break before its first byte.
  void prepare(Child child, std::string_view props, size_t scalar_size, bool spans_lines = false);
  // Whether the mapping about to open under a "-" starts a line of its own in the source (a lone "-" over it).
  bool mapping_below_dash() const;
  // Where the node at byte `offset` of the source starts its line (only blanks before it there), its column;
  // NO_COLUMN when it follows other text on its line, or without a source.
  size_t own_line_column(size_t offset) const;
  // The tag as written: "!local", "!!core" or "!<verbatim>", bytes a tag cannot hold as "%XX".
  std::string tag_text(std::string_view tag);
  void put(std::string_view s);
  void indent_to(size_t column);
  // The comments before `limit` (by default where the node being written starts) not yet written, then a line
  // break.
  void line_break(size_t limit);
  void line_break() { line_break(next_at_); }
  void write_comments(size_t limit);

  std::vector<Group> groups_;
  std::string out_;
  size_t column_ = 0;
  bool good_ = true;
  bool verbatim_local_ = false;  // "!" names another prefix: local tags written "!<!x>"
  bool verbatim_core_ = false;   // "!!" does: core tags written "!<tag:yaml.org,2002:x>"
  std::string_view source_;
  const std::vector<YamlComment>* comments_ = nullptr;
  size_t next_comment_ = 0;
  size_t next_at_ = 0;     // where the node being written starts in the source
  bool next_note_ = false;  // and what is written for it is a note
  size_t entries_at_ = 0;  // and, for a collection, its first entry
  std::vector<std::pair<size_t, size_t>> skipped_;  // byte ranges whose comments are not written, in text order
  size_t next_skipped_ = 0;
  bool in_block_ = false;  // the line written last is a block scalar's: a comment after it takes a line of its own
};

}  // namespace mossglint::plugins::yaml_plugin
