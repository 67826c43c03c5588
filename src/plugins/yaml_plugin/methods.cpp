#include <algorithm>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/yaml_plugin/document.h"
#include "plugins/yaml_plugin/types.h"
#include "plugins/yaml_plugin/writer.h"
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

const u::Regex& TOKEN_RE() {
  static const u::Regex re(R"(\$[MP]\d+)");
  return re;
}

bool is_pattern_space(std::string_view s, size_t i, size_t* len) {
  const char32_t c = u::decode_utf8(s, i, len);
  return c != 0x85 && u::is_white_space(c);
}

// A line that starts with "-" or with a key and a colon, once its leading white space is gone.
bool looks_like_yaml_line(std::string_view line) {
  line = u::trim_start(line);
  if (line.empty()) return false;
  if (line.front() == '-') return true;
  size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '-')) ++i;
  if (i == 0) return false;
  size_t len = 1;
  for (; i < line.size(); i += len) {
    if (line[i] == ':') return true;
    if (!is_pattern_space(line, i, &len)) return false;
  }
  return false;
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
        if (const std::optional<std::string_view> k = token_key(doc_.nodes[c])) keys_.add(*k);
        c = doc_.nodes[c].next;
        count_keys(doc_.nodes[c], depth + 1);
      }
    }
  }

  // A value as it is: tags kept, nothing cut, nothing tokenised.
  void raw(const Node& alias_or_node) {
    if (!step()) return;
    const Node& n = doc_.resolve(alias_or_node);
    const std::string_view tag = doc_.tagged(n) ? doc_.tag(n) : std::string_view();
    if (n.kind == Node::Kind::Sequence) {
      out_.begin_sequence(tag);
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) raw(doc_.nodes[c]);
      out_.end();
    } else if (n.kind == Node::Kind::Mapping) {
      out_.begin_mapping(tag);
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) raw(doc_.nodes[c]);
      out_.end();
    } else {
      scalar(n, tag, false);
    }
  }

  void value(const Node& alias_or_node, size_t depth) {
    if (depth > config_.max_depth) {
      if (step()) out_.string(DEPTH_NOTE);
      return;
    }
    const Node& n = doc_.resolve(alias_or_node);
    if (doc_.tagged(n)) return raw(n);  // tagged values stay whole
    if (!step()) return;
    if (n.kind == Node::Kind::Sequence) {
      out_.begin_sequence();
      size_t i = 0;
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next, ++i) {
        if (i == config_.max_array_len) {
          out_.string("... " + std::to_string(n.size - i) + " more elements truncated ...");
          break;
        }
        value(doc_.nodes[c], depth + 1);
      }
      out_.end();
    } else if (n.kind == Node::Kind::Mapping) {
      out_.begin_mapping();
      for (uint32_t c = n.first; c != Node::NONE; c = doc_.nodes[c].next) {
        key(doc_.nodes[c]);
        c = doc_.nodes[c].next;
        value(doc_.nodes[c], depth + 1);
      }
      out_.end();
    } else {
      scalar(n, {}, true);
    }
  }

 private:
  // Counts a node and stops the walk once the output outgrows the input (it could only be refused).
  bool step() {
    if (failed_ || budget_ == 0 || out_.size() > max_bytes_) failed_ = true;
    if (!failed_) --budget_;
    return !failed_;
  }

  void scalar(const Node& n, std::string_view tag, bool tokens) {
    const std::string_view s = doc_.text(n);
    if (!tag.empty()) return out_.string(s, tag);
    if (doc_.resolves(n)) {
      // Null, booleans and numbers keep their text; an empty value is written "~".
      if (const PlainType kind = plain_type(s); kind != PlainType::String) return out_.scalar(s.empty() ? "~" : s);
    }
    if (tokens && manager_ != nullptr && s.size() > config_.max_string_len && writes_plain(s)) {
      return out_.scalar(core::dictionary_engine::to_readable_path_token(*manager_, s));
    }
    emit_string(s);
  }

  // A string that would read back as another type is quoted.
  void emit_string(std::string_view s) { out_.string(s, {}, plain_type(s) != PlainType::String); }

  static bool is_string_key(const YamlDocument& doc, const Node& k) {
    return k.kind == Node::Kind::Scalar && !(doc.resolves(k) && plain_type(doc.text(k)) != PlainType::String);
  }

  // The text of a key that may become a token: a string written plain, long enough for a macro.
  std::optional<std::string_view> token_key(const Node& alias_or_key) const {
    const Node& k = doc_.resolve(alias_or_key);
    if (!is_string_key(doc_, k) || k.size < kit::MIN_TOKEN_TEXT || !writes_plain(doc_.text(k))) return std::nullopt;
    return doc_.text(k);
  }

  void key(const Node& alias_or_key) {
    const Node& k = doc_.resolve(alias_or_key);
    if (!config_.tokenize_keys || !is_string_key(doc_, k)) return raw(k);
    if (!step()) return;
    const std::string_view text = doc_.text(k);
    if (manager_ != nullptr && keys_.repeated(text) && writes_plain(text)) {
      out_.scalar(manager_->get_or_add_macro(text));
    } else {
      emit_string(text);
    }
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

// Where each line starts, lines counted as the reader counts them (CR LF, CR, LF, NEL, LS and PS end one).
std::vector<size_t> line_starts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    size_t len = 0;
    if (text[i] == '\r') {
      len = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else if (text[i] == '\n') {
      len = 1;
    } else if (text.substr(i, 2) == "\xC2\x85") {
      len = 2;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      len = 3;
    }
    if (len == 0) continue;
    i += len - 1;
    starts.push_back(i + 1);
  }
  return starts;
}

// Text that reads as YAML but is not written as YAML: a list of prose lines (a changelog, notes) whose
// heading comment and line layout the rewrite would drop, or a line folded into a plain scalar although it
// starts like an item or a block's end ("- ami = ...", "}" of a plan block under "- resource ... {").
bool looks_like_prose(std::string_view text, const YamlDocument& doc) {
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
  if (doc.folded_lines.empty()) return false;
  const std::vector<size_t> starts = line_starts(text);
  for (const auto& [first, last] : doc.folded_lines) {
    for (size_t line = first + 1; line <= last && line < starts.size(); ++line) {
      const size_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
      const std::string_view t = u::trim_start(text.substr(starts[line], end - starts[line]));
      if (!t.empty() && std::string_view("-+~}").find(t.front()) != std::string_view::npos) return true;
    }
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

std::optional<YamlDocument> acceptable_document(std::string_view text) {
  if (text.size() > MAX_DETECT_BYTES || looks_like_diff_lines(text)) return std::nullopt;
  auto doc = read_document(text);
  // A root scalar is prose or log lines folded into one string: its line breaks would be lost.
  if (!doc || !(doc->root().kind == Node::Kind::Sequence || doc->root().kind == Node::Kind::Mapping) ||
      looks_like_prose(text, *doc))
    return std::nullopt;
  return doc;
}

}  // namespace

core::plugin_dispatcher::Detection yaml_detection(std::string_view text) {
  if (text.size() > MAX_DETECT_BYTES) return {};
  size_t seen = 0, yaml_lines = 0;
  u::for_each_line(text, [&](std::string_view line) {
    if (looks_like_yaml_line(line)) ++yaml_lines;
    return ++seen < PROBE_LINES;
  });
  if (yaml_lines < MIN_YAML_LINES) return {};
  if (!acceptable_document(text)) return {};
  return {true, CONFIDENCE};
}

std::string compact_yaml(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                         const YamlConfig& config) {
  auto doc = acceptable_document(text);
  if (!doc) return std::string(text);
  BlockWriter out;
  Walker walker(*doc, out, engine.manager.get(), config, text.size());
  walker.count_keys(doc->root(), 0);
  walker.value(doc->root(), 0);
  if (walker.failed()) return std::string(text);
  std::string candidate(HEADER);
  candidate.append(out.take());
  candidate.push_back('\n');
  return u::roi::prefer_non_expanding(text, std::move(candidate));
}

namespace {

// restore_yaml_blocks a line at a time (the same on UTF-8 text): a block is the header line "$YAML|" (dropped)
// and the lines after it up to an empty line; a header inside a block is a block line.
class BlockRestorer final : public core::plugin_dispatcher::LineRestorer {
 public:
  explicit BlockRestorer(const core::dictionary_engine::Dictionary& dictionary) : dictionary_(dictionary) {}

  bool every_line() const override { return true; }
  bool wants_plain_lines() const override { return in_block_; }  // a block opens on the "$YAML|" line

  std::optional<std::string> restore(std::string_view line) override {
    if (!in_block_) {
      if (line != HEADER) return std::nullopt;
      in_block_ = true;
      return std::string();
    }
    const std::string_view content = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    if (content.empty() || content == "\r") {
      in_block_ = false;
      return std::nullopt;
    }
    if (line.find('$') == std::string_view::npos) return std::nullopt;
    std::string out = TOKEN_RE().replace_all(line, [&](const u::Captures& m, std::string& o) {
      if (auto v = dictionary_.resolve(m.str(0))) {
        o += *v;
      } else {
        o += m.str(0);
      }
    });
    if (out == line) return std::nullopt;
    return out;
  }

 private:
  const core::dictionary_engine::Dictionary& dictionary_;
  bool in_block_ = false;
};

}  // namespace

std::string restore_yaml_blocks(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find(HEADER); at != std::string_view::npos; at = text.find(HEADER, at + 1)) {
    if (at < copied || (at != 0 && text[at - 1] != '\n')) continue;
    // The writer's block never holds an empty line; the slice after it starts past one.
    const size_t body = at + HEADER.size();
    size_t end = body;
    while (end < text.size()) {
      size_t nl = text.find('\n', end);
      std::string_view line = text.substr(end, (nl == std::string_view::npos ? text.size() : nl) - end);
      if (line.empty() || line == "\r") break;
      end = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    out.append(text.substr(copied, at - copied));
    out.append(TOKEN_RE().replace_all(text.substr(body, end - body), [&](const u::Captures& m, std::string& o) {
      if (auto v = dictionary.resolve(m.str(0))) {
        o += *v;
      } else {
        o += m.str(0);
      }
    }));
    copied = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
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
  YamlConfig keep_all{SIZE_MAX, SIZE_MAX, SIZE_MAX, false};
  Walker walker(*doc, out, nullptr, keep_all, SIZE_MAX);
  walker.raw(doc->root());
  if (walker.failed()) return std::string(text);
  return out.take();
}

core::plugin_dispatcher::Detection YamlPlugin::detect(const core::text_slicer::Slice& slice) const {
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

bool YamlPlugin::decompress_needed(std::string_view text) const { return text.find(HEADER) != std::string_view::npos; }

}  // namespace mossglint::plugins::yaml_plugin
