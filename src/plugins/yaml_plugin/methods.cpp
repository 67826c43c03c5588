#include <yaml-cpp/yaml.h>

#include <unordered_set>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/utils/json_writer.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/yaml_plugin/types.h"
#include "plugins/kit/line_restore.h"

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

std::optional<YAML::Node> load_one(std::string_view text) {
  // YAML allows no NUL character, and the parser library never returns on some texts holding one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
    if (docs.size() != 1) return std::nullopt;
    return docs.front();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Walks the tree with every alias expanded, at most `budget` nodes; false on a repeated mapping key or when the
// budget runs out (a few hundred bytes of aliases can stand for billions of nodes).
bool acceptable(const YAML::Node& node, size_t& budget) {
  if (budget == 0) return false;
  --budget;
  if (node.IsSequence()) {
    for (const YAML::Node& e : node)
      if (!acceptable(e, budget)) return false;
  } else if (node.IsMap()) {
    std::unordered_set<std::string> keys;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it->first.IsScalar() && !keys.insert(it->first.Tag() + '\n' + it->first.Scalar()).second) return false;
      if (!acceptable(it->first, budget) || !acceptable(it->second, budget)) return false;
    }
  }
  return true;
}

enum class Kind { Null, Bool, Int, Float, String };
struct Resolved {
  Kind kind = Kind::String;
  std::string text;  // how a non-string is written
};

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

// The type a plain scalar reads as (the core schema).
Resolved resolve_plain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return {Kind::Null, "null"};
  if (s == "true" || s == "True" || s == "TRUE") return {Kind::Bool, "true"};
  if (s == "false" || s == "False" || s == "FALSE") return {Kind::Bool, "false"};
  const std::string_view v(s);
  const size_t sign = (v[0] == '-' || v[0] == '+') ? 1 : 0;
  if (is_digits_from(v, sign)) {
    if (v[0] == '-') {
      if (auto n = u::parse_i64(v)) return {Kind::Int, std::to_string(*n)};
    } else if (auto n = u::parse_u64(v.substr(sign))) {
      return {Kind::Int, std::to_string(*n)};
    }
    if (auto f = u::parse_f64(v.substr(v[0] == '+' ? 1 : 0))) return {Kind::Float, u::json::format_f64(*f)};
    return {Kind::Float, s};
  }
  if ((v.starts_with("0x") && is_digits_from(v, 2, true)) || (v.starts_with("0o") && is_digits_from(v, 2)))
    return {Kind::Int, s};
  if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF") return {Kind::Float, ".inf"};
  if (v == "-.inf" || v == "-.Inf" || v == "-.INF") return {Kind::Float, "-.inf"};
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return {Kind::Float, ".nan"};
  if (is_float_text(v)) {
    auto f = u::parse_f64(v.substr(v[0] == '+' ? 1 : 0));
    return {Kind::Float, f && std::isfinite(*f) ? u::json::format_f64(*f) : s};
  }
  return {};
}

// True when the writer leaves the string plain on one line, so a token standing for it can be expanded in place.
bool writes_plain(const std::string& s) {
  if (s.empty() || resolve_plain(s).kind != Kind::String) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(s.front()) != std::string_view::npos) return false;
  if (s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  if (s.starts_with("...") || s.starts_with("---")) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
  }
  return u::is_valid_utf8(s) && !u::contains_any(s, {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf"});
}

void emit_string(YAML::Emitter& out, const std::string& s) {
  // A string that would read back as another type is quoted.
  if (resolve_plain(s).kind != Kind::String) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

void emit_tag(YAML::Emitter& out, const std::string& tag) {
  constexpr std::string_view CORE = "tag:yaml.org,2002:";
  if (tag.starts_with(CORE)) {
    out << YAML::SecondaryTag(tag.substr(CORE.size()));
  } else if (tag.starts_with('!')) {
    out << YAML::LocalTag(tag.substr(1));
  } else {
    out << YAML::VerbatimTag(tag);
  }
}

class Walker {
 public:
  Walker(YAML::Emitter& out, DictionaryManager* manager, const YamlConfig& config, size_t max_bytes)
      : out_(out), manager_(manager), config_(config), max_bytes_(max_bytes) {}

  bool failed() const { return failed_ || !out_.good(); }

  // A value as it is: tags kept, nothing cut, nothing tokenised.
  void raw(const YAML::Node& node) {
    if (!step()) return;
    const std::string& tag = node.Tag();
    const bool tagged = !tag.empty() && tag != "?" && tag != "!";
    if (tagged) emit_tag(out_, tag);
    if (node.IsSequence()) {
      out_ << YAML::BeginSeq;
      for (const YAML::Node& e : node) raw(e);
      out_ << YAML::EndSeq;
    } else if (node.IsMap()) {
      out_ << YAML::BeginMap;
      for (auto it = node.begin(); it != node.end(); ++it) {
        out_ << YAML::Key;
        raw(it->first);
        out_ << YAML::Value;
        raw(it->second);
      }
      out_ << YAML::EndMap;
    } else {
      scalar(node, tagged, false);
    }
  }

  void value(const YAML::Node& node, size_t depth) {
    if (depth > config_.max_depth) {
      if (step()) out_ << std::string(DEPTH_NOTE);
      return;
    }
    const std::string& tag = node.Tag();
    if (!tag.empty() && tag != "?" && tag != "!") return raw(node);  // tagged values stay whole
    if (!step()) return;
    if (node.IsSequence()) {
      out_ << YAML::BeginSeq;
      size_t i = 0;
      for (const YAML::Node& e : node) {
        if (i == config_.max_array_len) {
          out_ << "... " + std::to_string(node.size() - i) + " more elements truncated ...";
          break;
        }
        value(e, depth + 1);
        ++i;
      }
      out_ << YAML::EndSeq;
    } else if (node.IsMap()) {
      out_ << YAML::BeginMap;
      for (auto it = node.begin(); it != node.end(); ++it) {
        out_ << YAML::Key;
        key(it->first);
        out_ << YAML::Value;
        value(it->second, depth + 1);
      }
      out_ << YAML::EndMap;
    } else {
      scalar(node, false, true);
    }
  }

 private:
  // Counts a node and stops the walk once the output outgrows the input (it could only be refused).
  bool step() {
    if (failed_ || budget_ == 0 || out_.size() > max_bytes_) failed_ = true;
    if (!failed_) --budget_;
    return !failed_;
  }

  void scalar(const YAML::Node& node, bool tagged, bool tokens) {
    if (node.IsNull()) {
      out_ << YAML::Null;
      return;
    }
    const std::string& s = node.Scalar();
    if (tagged) {
      out_ << s;
      return;
    }
    if (node.Tag() == "?") {
      const Resolved r = resolve_plain(s);
      if (r.kind == Kind::Bool) {
        out_ << (r.text == "true");
        return;
      }
      if (r.kind == Kind::Null) {
        out_ << YAML::Null;
        return;
      }
      if (r.kind != Kind::String) {
        out_ << r.text;
        return;
      }
    }
    if (tokens && manager_ != nullptr && s.size() > config_.max_string_len && writes_plain(s)) {
      out_ << core::dictionary_engine::to_readable_path_token(*manager_, s);
      return;
    }
    emit_string(out_, s);
  }

  void key(const YAML::Node& k) {
    const bool string_key = k.IsScalar() && (k.Tag() != "?" || resolve_plain(k.Scalar()).kind == Kind::String);
    if (!config_.tokenize_keys || !string_key) return raw(k);
    if (!step()) return;
    const std::string& text = k.Scalar();
    if (manager_ != nullptr && writes_plain(text)) {
      out_ << manager_->get_or_add_macro(text);
    } else {
      emit_string(out_, text);
    }
  }

  YAML::Emitter& out_;
  DictionaryManager* manager_;
  const YamlConfig& config_;
  size_t max_bytes_;
  size_t budget_ = MAX_NODES;
  bool failed_ = false;
};

std::optional<YAML::Node> acceptable_document(std::string_view text) {
  if (text.size() > MAX_DETECT_BYTES) return std::nullopt;
  auto doc = load_one(text);
  size_t budget = MAX_NODES;
  // A root scalar is prose or log lines folded into one string: its line breaks would be lost.
  if (!doc || !(doc->IsMap() || doc->IsSequence()) || !acceptable(*doc, budget)) return std::nullopt;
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
  YAML::Emitter out;
  Walker walker(out, engine.manager.get(), config, text.size());
  walker.value(*doc, 0);
  if (walker.failed()) return std::string(text);
  std::string candidate(HEADER);
  candidate.append(out.c_str(), out.size());
  if (candidate.back() != '\n') candidate.push_back('\n');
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
  YAML::Emitter out;
  YamlConfig keep_all{SIZE_MAX, SIZE_MAX, SIZE_MAX, false};
  Walker walker(out, nullptr, keep_all, SIZE_MAX);
  walker.raw(*doc);
  if (walker.failed()) return std::string(text);
  return std::string(out.c_str(), out.size());
}

core::plugin_dispatcher::Detection YamlPlugin::detect(const core::text_slicer::Slice& slice) const {
  return yaml_detection(slice.text);
}

core::plugin_dispatcher::CompressResult YamlPlugin::compress(const core::text_slicer::Slice& slice,
                                                             core::dictionary_engine::DictionaryEngine& dictionary,
                                                             core::dedup_engine::DedupEngine&,
                                                             std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_yaml(slice.text, dictionary, config_),
                                                     IDENTITY.name);
}

std::string YamlPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_yaml_blocks(text, dictionary);
}

bool YamlPlugin::decompress_needed(std::string_view text) const { return text.find(HEADER) != std::string_view::npos; }

}  // namespace mossglint::plugins::yaml_plugin
