#include "plugins/yaml_plugin/document.h"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace mossglint::plugins::yaml_plugin {
namespace {

using Kind = YamlNode::Kind;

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

  // Two scalar keys with the same tag (a plain untagged key differs from a quoted one) and text.
  bool repeats_a_key(const YamlNode& map) {
    keys_.clear();
    bool is_key = true;
    for (uint32_t c = map.first; c != YamlNode::NONE; c = doc_.nodes[c].next, is_key = !is_key) {
      if (!is_key) continue;
      const YamlNode& k = doc_.resolve(doc_.nodes[c]);
      if (k.kind != Kind::Scalar) continue;
      // 0: plain untagged, 1: quoted or the non-specific "!", else 1 + the tag's number.
      const uint32_t tag = doc_.tagged(k) ? k.tag + 1 : (k.plain && k.tag == 0) ? 0 : 1;
      keys_.emplace_back(tag, doc_.text(k));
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
