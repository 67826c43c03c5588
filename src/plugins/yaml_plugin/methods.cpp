#include <algorithm>
#include <cctype>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/yaml_plugin/document.h"
#include "plugins/yaml_plugin/types.h"
#include "plugins/yaml_plugin/writer.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/repeated_texts.h"

namespace mossglint::plugins::yaml_plugin {
namespace {

namespace u = core::utils;
using core::dictionary_manager::DictionaryManager;

constexpr float CONFIDENCE = 0.85f;
constexpr size_t PROBE_LINES = 20;
constexpr size_t MIN_YAML_LINES = 4;
constexpr std::string_view DEPTH_NOTE = "...depth limit...";

bool is_pattern_space(std::string_view s, size_t i, size_t* len) {
  const char32_t c = u::decode_utf8(s, i, len);
  return c != 0x85 && u::is_white_space(c);
}

// Where a line's leading key (ASCII letters and digits, "_", "-"; the same in every locale) ends; 0 when it has
// none.
size_t key_end(std::string_view line) {
  size_t i = 0;
  const auto key_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  while (i < line.size() && key_char(line[i])) ++i;
  return i;
}

// A line that starts with "-" or with a key and a colon, once its leading white space is gone.
bool looks_like_yaml_line(std::string_view line) {
  // Leading ASCII blanks skipped here, the rest decoded only where a byte is not ASCII.
  size_t lead = 0;
  while (lead < line.size() && u::is_ascii_white_space(static_cast<unsigned char>(line[lead]))) ++lead;
  line.remove_prefix(lead);
  if (!line.empty() && static_cast<unsigned char>(line.front()) >= 0x80) line = u::trim_start(line);
  if (line.empty()) return false;
  if (line.front() == '-') return true;
  size_t i = key_end(line);
  if (i == 0) return false;
  size_t len = 1;
  for (; i < line.size(); i += len) {
    if (line[i] == ':') return true;
    if (!is_pattern_space(line, i, &len)) return false;
  }
  return false;
}

// Values aligned with tabs after their keys ("tab-width:\t\t\t8") belong to another format's configuration
// (gnucobol, Unix tables): YAML written by hand keeps tabs out, and the rewrite would close up the file's
// columns.
bool tab_aligned(std::string_view text) {
  if (text.find(":\t") == std::string_view::npos) return false;
  bool found = false;
  u::for_each_line(text, [&](std::string_view line) {
    line = u::trim_start(line);
    const size_t i = key_end(line);
    found = i > 0 && line.substr(i, 2) == ":\t";
    return !found;
  });
  return found;
}

// Declarations of code read as keys ("size_syms   : Word;" in a Pascal record, "x : Integer;" in a var section):
// YAML written by hand puts the colon right after its key, so a text where keys stand apart from their colon at
// least as often belongs to another format, whose lines the rewrite would close up.
bool colons_apart(std::string_view text) {
  size_t apart = 0, close = 0;
  u::for_each_line(text, [&](std::string_view line) {
    line = u::trim_start(line);
    const size_t i = key_end(line);
    if (i == 0) return;
    size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j >= line.size() || line[j] != ':' || (j + 1 < line.size() && line[j + 1] != ' ' && line[j + 1] != '\t'))
      return;
    ++(j > i ? apart : close);
  });
  return apart > 0 && apart >= close;
}

// True when the writer leaves the string plain on one line, so a token standing for it can be expanded in place.
bool writes_plain(std::string_view s) {
  if (s.empty() || plain_type(s) != PlainType::String || !plain_allowed(s)) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(s.front()) != std::string_view::npos) return false;
  if (s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  return !(s.starts_with("...") || s.starts_with("---"));
}

using Node = YamlNode;

class Walker {
 public:
  Walker(const YamlDocument& doc, BlockWriter& out, DictionaryManager* manager, const YamlConfig& config,
         size_t max_bytes)
      : doc_(doc), out_(out), manager_(manager), config_(config), max_bytes_(max_bytes) {}

  bool failed() const { return failed_ || !out_.good(); }

  // Counts the keys `value` would tokenise, over the same nodes (the tree with aliases expanded is bounded by
  // the reader): a key gets a token only when written at least twice, as a token for a text seen once only
  // lengthens the result and costs an entry.
  void count_keys(const Node& alias_or_node, size_t depth) {
    if (depth > config_.max_depth || manager_ == nullptr || !config_.tokenize_keys) return;
    const Node& n = doc_.resolve(alias_or_node);
    if (doc_.tagged(n)) return;
    if (n.kind == Node::Kind::Sequence) {
      size_t i = 0;
      for (uint32_t c = n.first; c != Node::NONE && i < config_.max_array_len; c = doc_.nodes[c].next, ++i)
        count_keys(doc_.nodes[c], depth + 1);
    } else if (n.kind == Node::Kind::Mapping) {
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) {
        const Node& k = doc_.resolve(doc_.nodes[c]);
        if (is_string_key(doc_, k) && k.size >= kit::MIN_TOKEN_TEXT) {
          const Form f = form(k);
          if (const std::optional<std::string_view> inner = token_text(k, f)) keys_.add(*inner);
        }
        c = doc_.nodes[c].next;
        count_keys(doc_.nodes[c], depth + 1);
      }
    }
  }

  // A value as it is: properties kept, nothing cut, nothing tokenised.
  void raw(const Node& alias_or_node) {
    out_.at(alias_or_node.at);
    if (!step()) return;
    const Node& n = doc_.resolve(alias_or_node);
    const std::string_view tag = doc_.tag(n), anchor = anchor_of(alias_or_node);
    if (n.kind == Node::Kind::Sequence) {
      out_.begin_sequence(tag, column(n), anchor, entries_at(n));
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) raw(doc_.nodes[c]);
      out_.end();
    } else if (n.kind == Node::Kind::Mapping) {
      out_.begin_mapping(tag, column(n), anchor, entries_at(n));
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) raw(doc_.nodes[c]);
      out_.end();
    } else {
      scalar(n, false, anchor, &alias_or_node != &n);
    }
  }

  void value(const Node& alias_or_node, size_t depth) {
    const std::string_view anchor = anchor_of(alias_or_node);
    out_.at(alias_or_node.at, depth > config_.max_depth);
    if (depth > config_.max_depth) {
      if (step()) out_.string(DEPTH_NOTE, {}, false, anchor);
      out_.skip_comments(alias_or_node.at, alias_or_node.end);  // they go with what the note stands for
      return;
    }
    const Node& n = doc_.resolve(alias_or_node);
    if (doc_.tagged(n)) return raw(alias_or_node);  // tagged values stay whole
    if (!step()) return;
    const std::string_view tag = doc_.tag(n);  // none, or the non-specific "!"
    if (n.kind == Node::Kind::Sequence) {
      out_.begin_sequence(tag, column(n), anchor, entries_at(n));
      size_t i = 0;
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next, ++i) {
        if (i == config_.max_array_len) {
          const Node& first_cut = doc_.nodes[c];
          out_.at(first_cut.at);
          out_.string("... " + std::to_string(n.size - i) + " more elements truncated ...");
          out_.skip_comments(first_cut.at, n.end);
          break;
        }
        value(doc_.nodes[c], depth + 1);
      }
      out_.end();
    } else if (n.kind == Node::Kind::Mapping) {
      out_.begin_mapping(tag, column(n), anchor, entries_at(n));
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) {
        key(doc_.nodes[c]);
        c = doc_.nodes[c].next;
        value(doc_.nodes[c], depth + 1);
      }
      out_.end();
    } else {
      scalar(n, true, anchor, &alias_or_node != &n);
    }
  }

 private:
  // Counts a node and stops the walk once the output outgrows the input (it could only be refused).
  bool step() {
    if (failed_ || budget_ == 0 || out_.size() > max_bytes_) failed_ = true;
    if (!failed_) --budget_;
    return !failed_;
  }

  // A scalar as it is written: its text, quotes included, and whether it is quoted. A plain one keeps its text
  // (null, booleans and numbers included: a YAML 1.1 reader types "yes", "22:22" or "0b101" as the input gives
  // them; an empty value stays empty, as a later text cut at a blank line may hold what it opens), a quoted one on
  // one line and a block one their bytes as written; a string that cannot stand so is double-quoted. Null,
  // booleans and numbers keep their type, strings stay strings to either reader.
  struct Form {
    std::string_view text;
    std::string owned;  // the text, when it is not the node's own
    bool quoted = false;
    bool block = false;  // "|" or ">" and its lines
  };

  Form form(const Node& n) const {
    const std::string_view s = doc_.text(n);
    Form f;
    auto make = [&](std::string text) {
      f.owned = std::move(text);
      f.text = f.owned;
      f.quoted = true;
    };
    switch (n.style) {
      case Node::Style::Plain:
        if (s.empty() && !out_.at_key()) {
          f.text = s;  // an empty value, tagged or not
        } else if (doc_.resolves(n) && plain_type(s) != PlainType::String) {
          f.text = s.empty() && out_.at_key() ? std::string_view("~") : s;  // an empty key is written "~"
        } else if (plain_allowed(s) && !(out_.at_root_key() && document_marker(s)) && !opens_with_marker(s)) {
          f.text = s;
        } else {
          make(double_quoted(s));
        }
        break;
      case Node::Style::Single:
      case Node::Style::Double:
        if (n.source_size != 0) {
          f.text = doc_.written(n);
          f.quoted = true;
        } else {
          make(n.style == Node::Style::Single ? single_quoted(s) : double_quoted(s));
        }
        break;
      case Node::Style::Block:
        // Not a key: its value follows on the next line, which may end the block's last line where nothing did.
        if (n.source_size != 0 && !out_.at_key() && out_.block_fits(doc_.written(n))) {
          f.text = doc_.written(n);
          f.block = true;
        } else {
          make(double_quoted(s));
        }
        break;
    }
    return f;
  }

  // The part of a string's written form a token may stand for: the text between its quotes, or a plain text the
  // writer leaves plain (so a token expanded in place gives the same document); none for other scalars.
  std::optional<std::string_view> token_text(const Node& n, const Form& f) const {
    if (f.block) return std::nullopt;
    if (f.quoted) return f.text.substr(1, f.text.size() - 2);
    if (doc_.resolves(n) && plain_type(doc_.text(n)) != PlainType::String) return std::nullopt;
    if (!writes_plain(f.text)) return std::nullopt;
    return f.text;
  }

  void put(std::string_view tag, std::string_view anchor, const Form& f, std::string_view token = {}) {
    if (token.empty()) return out_.scalar(f.text, tag, anchor, f.block);
    if (!f.quoted) return out_.scalar(token, tag, anchor);
    std::string text;
    text.reserve(token.size() + 2);
    text.append(1, f.text.front()).append(token).append(1, f.text.back());
    out_.scalar(text, tag, anchor);
  }

  // The form a scalar is written in; a block scalar whose first line holds a comment keeps it only in its bytes
  // as written, so the walk fails where it would be written otherwise (not where an alias writes it again).
  Form written_form(const Node& n, bool again = false) {
    Form f = form(n);
    if (n.header_comment && !f.block && !again) failed_ = true;
    return f;
  }

  void scalar(const Node& n, bool tokens, std::string_view anchor, bool again) {
    const Form f = written_form(n, again);
    if (tokens && manager_ != nullptr && n.size > config_.max_string_len && doc_.tag(n).empty()) {
      if (const std::optional<std::string_view> inner = token_text(n, f)) {
        const std::string token = core::dictionary_engine::to_readable_path_token(*manager_, *inner);
        if (token != *inner) return put({}, anchor, f, token);
      }
    }
    put(doc_.tag(n), anchor, f);
  }

  // A node's anchor where the node stands (an alias writes its node again, without it).
  std::string_view anchor_of(const Node& alias_or_node) const {
    return alias_or_node.kind == Node::Kind::Alias ? std::string_view() : doc_.anchor(alias_or_node);
  }

  static size_t column(const Node& n) { return n.column == Node::NONE ? BlockWriter::NO_COLUMN : n.column; }

  // Where a collection's first entry starts (its end when empty): comments before it go on its opening line.
  size_t entries_at(const Node& n) const { return n.first != Node::NONE ? doc_.nodes[n.first].at : n.end; }

  static bool is_string_key(const YamlDocument& doc, const Node& k) {
    return k.kind == Node::Kind::Scalar && !(doc.resolves(k) && plain_type(doc.text(k)) != PlainType::String);
  }

  // A string key written twice or more (counted by count_keys) becomes a macro token, inside its quotes if it
  // has them; its tag stays.
  void key(const Node& alias_or_key) {
    const Node& k = doc_.resolve(alias_or_key);
    if (!config_.tokenize_keys || !is_string_key(doc_, k)) return raw(alias_or_key);
    out_.at(alias_or_key.at);
    if (!step()) return;
    const std::string_view anchor = anchor_of(alias_or_key);
    const Form f = written_form(k, &alias_or_key != &k);
    if (manager_ != nullptr && k.size >= kit::MIN_TOKEN_TEXT) {
      const std::optional<std::string_view> inner = token_text(k, f);
      if (inner && keys_.repeated(*inner)) return put(doc_.tag(k), anchor, f, manager_->get_or_add_macro(*inner));
    }
    put(doc_.tag(k), anchor, f);
  }

  const YamlDocument& doc_;
  BlockWriter& out_;
  DictionaryManager* manager_;
  const YamlConfig& config_;
  size_t max_bytes_;
  size_t budget_ = MAX_NODES;
  bool failed_ = false;
  kit::RepeatedTexts keys_;
};

// Text that reads as YAML but is not written as YAML, or whose lines the rewrite would join: a list of prose
// lines (a changelog, notes) whose line layout the rewrite would change, or a scalar folded from several lines (a
// Pascal procedure's body under "procedure X(var h : T);", a Debian copyright file's continuation lines, a
// description wrapped by hand): written on one line, its line breaks would be lost.
bool looks_like_prose(const YamlDocument& doc) {
  if (doc.folded) return true;
  const Node& root = doc.root();
  if (root.kind == Node::Kind::Sequence && root.size > 0) {
    bool all_plain = true, words = false;
    for (uint32_t c = root.first; c != Node::NONE && all_plain; c = doc.nodes[c].next) {
      const Node& e = doc.nodes[c];
      all_plain = e.kind == Node::Kind::Scalar && e.plain && e.tag == 0;
      words = words || (all_plain && doc.text(e).find(' ') != std::string_view::npos);
    }
    if (all_plain && words) return true;
  }
  return false;
}

// Lines of a unified diff cut from its headers (a slice after a blank context line): a line opening with "+",
// or with "-" and no blank after it, is a plain scalar to YAML but a changed line to the reader, and the
// rewrite would fold the hunk into a sequence and lose its columns. YAML written by hand has neither.
bool looks_like_diff_lines(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > start) {
      const char first = text[start];
      if (first == '+') return true;
      if (first == '-' && end > start + 1 && std::string_view(" \t\r-").find(text[start + 1]) == std::string_view::npos)
        return true;
    }
    start = end + 1;
  }
  return false;
}

// A Mercurial history entry ("changeset:   3:f0cd21aacb0f" over "user:", "date:", "summary:"), as hg log,
// heads, parents and incoming write it: a tool's listing whose aligned columns the rewrite would close up.
bool opens_hg_changeset(std::string_view text) {
  constexpr std::string_view KEY = "changeset:";
  if (!text.starts_with(KEY)) return false;
  const std::string_view rest = text.substr(KEY.size());
  size_t i = 0;
  while (i < rest.size() && rest[i] == ' ') ++i;
  size_t digits = i;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (i == 0 || digits == i || digits == rest.size() || rest[digits] != ':') return false;
  size_t hex = digits + 1;
  while (hex < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[hex]))) ++hex;
  return hex - digits - 1 >= 12 && (hex == rest.size() || rest[hex] == '\n' || rest[hex] == '\r');
}

// The writer set to keep the document's comments, the comments before its start and its directives written.
void start_document(const YamlDocument& doc, BlockWriter& out) {
  out.keep_comments(doc.source, doc.comments);
  out.at(doc.start);
  out.directives(doc.version, doc.tag_directives, doc.explicit_start);
}

// What refuses a text before it is read: cheap line tests, so that detect parses only what may be accepted.
bool refused_unread(std::string_view text) {
  return text.size() > MAX_DETECT_BYTES || opens_with_plain_scalar(text) || looks_like_diff_lines(text) ||
         tab_aligned(text) || colons_apart(text) || opens_hg_changeset(text);
}

// The document of a text refused_unread lets through, when it is one the rewrite may take.
std::optional<YamlDocument> readable_document(std::string_view text) {
  auto doc = read_document(text);
  // A root scalar is prose or log lines folded into one string: its line breaks would be lost.
  if (!doc || !(doc->root().kind == Node::Kind::Sequence || doc->root().kind == Node::Kind::Mapping) ||
      looks_like_prose(*doc))
    return std::nullopt;
  return doc;
}

std::optional<YamlDocument> acceptable_document(std::string_view text) {
  if (refused_unread(text)) return std::nullopt;
  return readable_document(text);
}

// The document detect last accepted on this thread, with a copy of its text: compress, which as a rule follows on
// the same thread for the slice that won, takes it instead of reading the text again. One per thread, compared by
// its bytes (a slice's text may be freed and another one put where it stood).
struct AcceptedDocument {
  std::string text;
  std::optional<YamlDocument> doc;
};

AcceptedDocument& last_accepted() {
  thread_local AcceptedDocument last;
  return last;
}

// acceptable_document, taken from what detect kept when it read the same text.
std::optional<YamlDocument> accepted_document(std::string_view text) {
  AcceptedDocument& last = last_accepted();
  if (last.doc && last.text == text) {
    std::optional<YamlDocument> doc = std::move(last.doc);
    last.doc.reset();
    last.text.clear();
    doc->source = text;  // it viewed the text detect was given
    return doc;
  }
  return acceptable_document(text);
}

}  // namespace

core::plugin_dispatcher::Detection yaml_detection(std::string_view text) {
  if (text.size() > MAX_DETECT_BYTES) return {};
  size_t seen = 0, yaml_lines = 0;
  u::for_each_line(text, [&](std::string_view line) {
    if (looks_like_yaml_line(line)) ++yaml_lines;
    ++seen;
    // Read on only while the count may still change the answer.
    return seen < PROBE_LINES && yaml_lines < MIN_YAML_LINES && yaml_lines + (PROBE_LINES - seen) >= MIN_YAML_LINES;
  });
  if (yaml_lines < MIN_YAML_LINES) return {};
  // grep -n hits of one file ("616:      set_property(...)") read as a mapping of line numbers.
  if (refused_unread(text) || kit::reads_as_listing(text)) return {};
  std::optional<YamlDocument> doc = readable_document(text);
  if (!doc) return {};
  AcceptedDocument& last = last_accepted();
  last.text.assign(text);
  last.doc = std::move(doc);
  return {true, CONFIDENCE};
}

std::string compact_yaml(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                         const YamlConfig& config) {
  auto doc = accepted_document(text);
  if (!doc) return std::string(text);
  BlockWriter out;
  start_document(*doc, out);
  Walker walker(*doc, out, engine.manager.get(), config, text.size());
  walker.count_keys(doc->root(), 0);
  walker.value(doc->root(), 0);
  if (doc->explicit_end) out.document_end();
  if (walker.failed()) return std::string(text);
  std::string candidate(HEADER);
  candidate.append(out.take());
  candidate.push_back('\n');
  return u::roi::prefer_non_expanding(text, std::move(candidate));
}

namespace {

// restore_yaml_blocks a line at a time (the same on UTF-8 text): a block is the header line "$YAML|" (dropped
// with its line end) and the lines after it up to an empty line or the next header. Line
// ends are those the input had: "\n", "\r\n" or a lone "\r"; lines are offered up to a "\n", so one offered
// line may hold several lines ended by lone "\r"s.
class BlockRestorer final : public core::plugin_dispatcher::LineRestorer {
 public:
  explicit BlockRestorer(const core::dictionary_engine::Dictionary& dictionary) : dictionary_(dictionary) {}

  bool every_line() const override { return true; }
  bool wants_plain_lines() const override { return in_block_; }  // a block opens on the "$YAML|" line

  std::optional<std::string> restore(std::string_view line) override {
    std::string out;
    return restore_into(line, out) ? std::optional<std::string>(std::move(out)) : std::nullopt;
  }

  bool writes_into() const override { return true; }

  bool restore_into(std::string_view line, std::string& out) override {
    if (!in_block_ && line.find(MARK) == std::string_view::npos) return false;
    const bool lf = line.ends_with('\n');
    const std::string_view body = lf ? line.substr(0, line.size() - 1) : line;
    const size_t start = out.size();
    bool changed = false;
    for (size_t pos = 0;;) {
      const size_t cr = body.find('\r', pos);
      const bool last = cr == std::string_view::npos;
      const std::string_view piece = body.substr(pos, (last ? body.size() : cr) - pos);
      // The piece's line end: "\r", "\r\n" (the "\r" that ends the offered line), "\n", or none.
      const size_t end = !last ? (cr + 1 == body.size() && lf ? cr + 2 : cr + 1) : (lf ? body.size() + 1 : body.size());
      const bool is_line = !last || !piece.empty() || (pos == 0 && lf);
      if (is_line) {
        if (piece == MARK && (!last || lf)) {  // the header always has its line end
          // A block's own lines never read so (the writer escapes a "$" that opens a key or plain value, and
          // a block scalar's lines are indented): a header inside a block opens the next slice's block, where
          // a long document was cut into several without a blank line between.
          in_block_ = true;
          changed = true;  // the header goes with its line end
        } else if (!in_block_) {
          out.append(line.substr(pos, end - pos));
        } else if (piece.empty()) {
          in_block_ = false;
          out.append(line.substr(pos, end - pos));
        } else if (append_expanded(piece, out)) {
          changed = true;
          out.append(line.substr(pos + piece.size(), end - pos - piece.size()));
        } else {
          out.append(line.substr(pos, end - pos));
        }
      }
      if (last || end >= line.size()) break;
      pos = end;
    }
    if (!changed) out.resize(start);
    return changed;
  }

 private:
  // `piece` with its "$M" and "$P" tokens expanded appended to `out`; false, `out` as it was, when none resolves.
  bool append_expanded(std::string_view piece, std::string& out) const {
    size_t copied = 0;
    for (size_t at = piece.find('$'); at != std::string_view::npos; at = piece.find('$', at + 1)) {
      size_t end = at + 2;
      while (end < piece.size() && piece[end] >= '0' && piece[end] <= '9') ++end;
      if (end == at + 2 || end > piece.size() || (piece[at + 1] != 'M' && piece[at + 1] != 'P')) continue;
      const std::optional<std::string> v = dictionary_.resolve(piece.substr(at, end - at));
      if (!v) continue;
      out.append(piece.substr(copied, at - copied)).append(*v);
      copied = end;
      at = end - 1;
    }
    if (copied == 0) return false;
    out.append(piece.substr(copied));
    return true;
  }

  const core::dictionary_engine::Dictionary& dictionary_;
  bool in_block_ = false;
};

}  // namespace

std::string restore_yaml_blocks(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  if (text.find(MARK) == std::string_view::npos) return std::string(text);
  BlockRestorer restorer(dictionary);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, next - pos);
    if (!restorer.restore_into(line, out)) out.append(line);
    pos = next;
  }
  return out;
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> YamlPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return std::make_unique<BlockRestorer>(dictionary);
}

std::string normalize_yaml(std::string_view text) {
  auto doc = acceptable_document(text);
  if (!doc) return std::string(text);
  BlockWriter out;
  start_document(*doc, out);
  YamlConfig keep_all{SIZE_MAX, SIZE_MAX, SIZE_MAX, false};
  Walker walker(*doc, out, nullptr, keep_all, SIZE_MAX);
  walker.raw(doc->root());
  if (doc->explicit_end) out.document_end();
  if (walker.failed()) return std::string(text);
  return out.take();
}

core::plugin_dispatcher::Detection YamlPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A printed file keeps its comments and layout; a piece of a command's output is no document of its own.
  if (kit::holds_no_document(slice)) return {false, 0.0f};
  return yaml_detection(slice.text);
}

core::plugin_dispatcher::CompressResult YamlPlugin::compress(const core::text_slicer::Slice& slice,
                                                             core::dictionary_engine::DictionaryEngine& dictionary,
                                                             core::dedup_engine::DedupEngine&,
                                                             std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_yaml(slice.text, dictionary, config()),
                                                     IDENTITY.name);
}

std::string YamlPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_yaml_blocks(text, dictionary);
}

bool YamlPlugin::decompress_needed(std::string_view text) const { return text.find(MARK) != std::string_view::npos; }

}  // namespace mossglint::plugins::yaml_plugin
