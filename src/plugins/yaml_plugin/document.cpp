#include "plugins/yaml_plugin/document.h"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace mossglint::plugins::yaml_plugin {
namespace {

using Kind = YamlNode::Kind;

bool is_digits_from(std::string_view s, size_t i, bool hex = false) {
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(s[i])) || (hex && std::isxdigit(static_cast<unsigned char>(s[i])))))
      return false;
  return true;
}

// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?
bool is_float_text(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    return is_digits_from(s, i);
  }
  return i == s.size();
}

}  // namespace

PlainType plain_type(std::string_view v) {
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return PlainType::Null;
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") return PlainType::Bool;
  if (is_digits_from(v, (v[0] == '-' || v[0] == '+') ? 1 : 0)) return PlainType::Int;
  if ((v.starts_with("0x") && is_digits_from(v, 2, true)) || (v.starts_with("0o") && is_digits_from(v, 2)))
    return PlainType::Int;
  if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF" || v == "-.inf" ||
      v == "-.Inf" || v == "-.INF" || v == ".nan" || v == ".NaN" || v == ".NAN")
    return PlainType::Float;
  return is_float_text(v) ? PlainType::Float : PlainType::String;
}

namespace {

// libyaml's event parser over a text it does not copy; each event lives until the next call.
class Events {
 public:
  explicit Events(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Events() {
    if (held_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The next event, or none on a syntax error.
  const yaml_event_t* next() {
    if (held_) yaml_event_delete(&event_);
    held_ = yaml_parser_parse(&parser_, &event_) != 0;
    return held_ ? &event_ : nullptr;
  }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool held_ = false;
};

std::string_view str(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

class Builder {
 public:
  // False when the event ends the reading: an error, a second document, a bound passed.
  bool on(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        return ++documents_ == 1;
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        YamlNode n;
        n.kind = Kind::Scalar;
        n.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        n.multiline = n.plain && e.end_mark.line > e.start_mark.line;
        n.tag = tag_index(str(s.tag));
        n.text = static_cast<uint32_t>(doc_.texts.size());
        n.size = static_cast<uint32_t>(s.length);
        doc_.texts.append(reinterpret_cast<const char*>(s.value), s.length);
        const uint32_t at = add(n);
        if (n.multiline) doc_.folded_lines.emplace_back(e.start_mark.line, e.end_mark.line);
        if (!count(1)) return false;
        if (s.anchor != nullptr) anchors_.insert_or_assign(std::string(str(s.anchor)), Anchor{at, 1});
        return true;
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(std::string(str(e.data.alias.anchor)));
        if (it == anchors_.end()) return false;  // unknown, or a collection still open (a cycle)
        YamlNode n;
        n.kind = Kind::Alias;
        n.first = it->second.node;
        add(n);
        return count(it->second.expanded);
      }
      case YAML_SEQUENCE_START_EVENT:
        return open(Kind::Sequence, str(e.data.sequence_start.tag), e.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return open(Kind::Mapping, str(e.data.mapping_start.tag), e.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      default:
        return true;
    }
  }

  std::optional<YamlDocument> take() {
    if (documents_ != 1 || doc_.nodes.empty() || !open_.empty()) return std::nullopt;
    return std::move(doc_);
  }

 private:
  struct Open {
    uint32_t node;
    uint32_t last = YamlNode::NONE;  // last child so far
    size_t total_before;             // expanded nodes before this one opened
    std::string anchor;
    bool anchored;
  };
  struct Anchor {
    uint32_t node;
    size_t expanded;  // nodes of its subtree with every alias expanded
  };

  uint32_t tag_index(std::string_view tag) {
    if (tag.empty()) return 0;
    auto [it, added] = tag_ids_.try_emplace(std::string(tag), static_cast<uint32_t>(doc_.tags.size() + 1));
    if (added) doc_.tags.emplace_back(tag);
    return it->second;
  }

  uint32_t add(const YamlNode& n) {
    const auto at = static_cast<uint32_t>(doc_.nodes.size());
    doc_.nodes.push_back(n);
    if (!open_.empty()) {
      Open& parent = open_.back();
      YamlNode& p = doc_.nodes[parent.node];
      if (parent.last == YamlNode::NONE) {
        p.first = at;
      } else {
        doc_.nodes[parent.last].next = at;
      }
      parent.last = at;
      ++p.size;
    }
    return at;
  }

  bool count(size_t nodes) {
    total_ += nodes;
    return total_ <= MAX_NODES;
  }

  bool open(Kind kind, std::string_view tag, const yaml_char_t* anchor) {
    if (open_.size() >= MAX_NESTING) return false;
    YamlNode n;
    n.kind = kind;
    n.tag = tag_index(tag);
    const size_t before = total_;
    const uint32_t at = add(n);
    open_.push_back(Open{at, YamlNode::NONE, before, std::string(str(anchor)), anchor != nullptr});
    return count(1);
  }

  bool close() {
    if (open_.empty()) return false;
    Open o = std::move(open_.back());
    open_.pop_back();
    if (doc_.nodes[o.node].kind == Kind::Mapping && repeats_a_key(doc_.nodes[o.node])) return false;
    if (o.anchored) anchors_.insert_or_assign(std::move(o.anchor), Anchor{o.node, total_ - o.total_before});
    return true;
  }

  // Two scalar keys written the same: strings (quoted, tagged, or plain ones that read as strings; the rewrite
  // drops a string key's tag) with the same text, or plain null, boolean or number keys with the same text.
  bool repeats_a_key(const YamlNode& map) {
    keys_.clear();
    bool is_key = true;
    for (uint32_t c = map.first; c != YamlNode::NONE; c = doc_.nodes[c].next, is_key = !is_key) {
      if (!is_key) continue;
      const YamlNode& k = doc_.resolve(doc_.nodes[c]);
      if (k.kind != Kind::Scalar) continue;
      const std::string_view text = doc_.text(k);
      if (doc_.resolves(k) && plain_type(text) != PlainType::String) {
        keys_.emplace_back(1, text.empty() ? "~" : text);
      } else {
        keys_.emplace_back(0, text);
      }
    }
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
  }

  YamlDocument doc_;
  std::vector<Open> open_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::unordered_map<std::string, uint32_t> tag_ids_;
  std::vector<std::pair<uint32_t, std::string_view>> keys_;
  size_t total_ = 0;
  int documents_ = 0;
};

}  // namespace

std::optional<YamlDocument> read_document(std::string_view text) {
  if (text.size() >= UINT32_MAX) return std::nullopt;
  Events events(text);
  Builder builder;
  while (const yaml_event_t* e = events.next()) {
    if (e->type == YAML_STREAM_END_EVENT) return builder.take();
    if (!builder.on(*e)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace mossglint::plugins::yaml_plugin
