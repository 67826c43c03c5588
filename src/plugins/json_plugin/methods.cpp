#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/utils/json_extract.h"
#include "core/utils/json_value.h"
#include "core/utils/json_writer.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/json_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/repeated_texts.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::json_plugin {
namespace {

namespace json = core::utils::json;
using core::dictionary_manager::DictionaryManager;

template <typename I>
void write_int(std::string& out, I v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

// The document as a flat tree, built from the library's events: names, strings and number texts in one buffer,
// values in one list, each container's children in a list of its own. A member costs some 24 bytes besides
// its text, where a generic tree of strings and variants took about 70: a document of a million short members
// is read in a few times its size.
class Document {
 public:
  enum class Kind : uint8_t { Null, True, False, Unsigned, Negative, Number, String, Array, Object };
  struct Value {
    Kind kind = Kind::Null;
    uint32_t at = 0;    // Number, String: start in texts_; Array, Object: its list; Unsigned, Negative: low half
    uint32_t size = 0;  // Number, String: bytes; Unsigned, Negative: high half
  };
  struct Member {
    uint32_t name_at = 0;
    uint32_t name_size = 0;
    uint32_t value = 0;
  };

  // The one value of `text` under json_value's reading rules (127 open containers, no byte-order mark, no
  // infinite number, none over MAX_NUMBER_CHARS), or false.
  bool read(std::string_view text) {
    if (text.size() >= (size_t{1} << 31) || text.starts_with("\xEF\xBB\xBF") || json::has_overlong_number(text))
      return false;
    texts_.reserve(text.size() / 2);
    Events events(*this);
    const bool read = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &events,
                                                nlohmann::json::input_format_t::json, /*strict=*/true,
                                                /*ignore_comments=*/false) &&
                      !values_.empty();
    read_end_ = static_cast<uint32_t>(texts_.size());
    escaped_dollar_ = text.find("\\u0024") != std::string_view::npos;
    return read;
  }

  // Tokens in walk order: an object's members by name, each name before its value. A name gets a token only
  // when the document holds it at least twice: a token for a text seen once only lengthens the result and
  // costs an entry.
  void walk(DictionaryManager& manager, const JsonConfig& config) {
    kit::RepeatedTexts names;
    if (config.tokenize_keys) {
      for (const Members& members : objects_)
        for (const Member& m : members)
          if (m.name_size >= kit::MIN_TOKEN_TEXT && !needs_escape(name(m))) names.add(name(m));
    }
    walk(0, manager, config, names);
  }

  void write(std::string& out) const { write(out, values_.front()); }

 private:
  using Members = std::vector<Member>;

  std::string_view text(uint32_t at, uint32_t size) const { return std::string_view(texts_).substr(at, size); }

  // Whether the text must be written escaped: by JSON's rules, or, in a document that wrote a "$" as "\u0024",
  // for a "$" (a token holds none of these).
  bool needs_escape(std::string_view s) const {
    return json::needs_escape(s) || (escaped_dollar_ && s.find('$') != std::string_view::npos);
  }

  // A text read from the document, or a token minted for one (stored after the document's texts). In a document
  // that wrote a "$" as "\u0024" every "$" of its own texts keeps that form: decoded, it could read as a dictionary
  // token or a marker that no plugin wrote.
  void write_string(std::string& out, uint32_t at, uint32_t size) const {
    const size_t from = out.size();
    json::write_string(out, text(at, size));
    if (!escaped_dollar_ || at >= read_end_ || out.find('$', from) == std::string::npos) return;
    std::string escaped;
    for (char c : std::string_view(out).substr(from)) {
      if (c == '$') escaped.append("\\u0024");
      else escaped.push_back(c);
    }
    out.resize(from);
    out.append(escaped);
  }
  std::string_view name(const Member& m) const { return text(m.name_at, m.name_size); }

  uint32_t add_text(std::string_view s) {
    const auto at = static_cast<uint32_t>(texts_.size());
    texts_.append(s);
    return at;
  }

  // Sorted by name; of members with the same name only the last stays. Names are stored in document order
  // (a token name in walk order), so the later of two equal names is the one stored later.
  void sort_members(Members& members) const {
    const auto by_name = [this](const Member& a, const Member& b) {
      const int c = name(a).compare(name(b));
      return c < 0 || (c == 0 && a.name_at < b.name_at);
    };
    if (!std::is_sorted(members.begin(), members.end(), by_name))
      std::sort(members.begin(), members.end(), by_name);
    size_t out = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && name(members[i + 1]) == name(members[i])) continue;
      members[out++] = members[i];
    }
    members.resize(out);
  }

  void walk(uint32_t index, DictionaryManager& manager, const JsonConfig& config, const kit::RepeatedTexts& names) {
    Value& v = values_[index];
    if (v.kind == Kind::String) {
      const std::string_view s = text(v.at, v.size);
      if (s.size() > config.max_string_len && !needs_escape(s)) {
        const std::string token = core::dictionary_engine::to_readable_path_token(manager, s);
        v.size = static_cast<uint32_t>(token.size());
        v.at = add_text(token);
      }
    } else if (v.kind == Kind::Array) {
      const uint32_t list = v.at;
      for (size_t i = 0; i < arrays_[list].size(); ++i) walk(arrays_[list][i], manager, config, names);
    } else if (v.kind == Kind::Object) {
      const uint32_t list = v.at;
      for (size_t i = 0; i < objects_[list].size(); ++i) {
        Member& m = objects_[list][i];
        const std::string_view n = name(m);
        if (config.tokenize_keys && names.repeated(n) && !needs_escape(n)) {
          const std::string key = manager.get_or_add_macro(n);
          if (key != n) {
            m.name_size = static_cast<uint32_t>(key.size());
            m.name_at = add_text(key);
          }
        }
        walk(m.value, manager, config, names);
      }
      sort_members(objects_[list]);  // by the new names; a name given twice keeps the later value
    }
  }

  void write(std::string& out, const Value& v) const {
    switch (v.kind) {
      case Kind::Null: out.append("null"); return;
      case Kind::True: out.append("true"); return;
      case Kind::False: out.append("false"); return;
      case Kind::Unsigned: write_int(out, (uint64_t{v.size} << 32) | v.at); return;
      case Kind::Negative: write_int(out, static_cast<int64_t>((uint64_t{v.size} << 32) | v.at)); return;
      case Kind::Number: out.append(text(v.at, v.size)); return;
      case Kind::String: write_string(out, v.at, v.size); return;
      case Kind::Array: {
        out.push_back('[');
        const std::vector<uint32_t>& list = arrays_[v.at];
        for (size_t i = 0; i < list.size(); ++i) {
          if (i) out.push_back(',');
          write(out, values_[list[i]]);
        }
        out.push_back(']');
        return;
      }
      case Kind::Object: {
        out.push_back('{');
        const Members& list = objects_[v.at];
        for (size_t i = 0; i < list.size(); ++i) {
          if (i) out.push_back(',');
          write_string(out, list[i].name_at, list[i].name_size);
          out.push_back(':');
          write(out, values_[list[i].value]);
        }
        out.push_back('}');
        return;
      }
    }
  }

  // The library's events into the lists.
  class Events {
   public:
    explicit Events(Document& doc) : doc_(doc) {}

    bool null() { return add({Kind::Null}); }
    bool boolean(bool b) { return add({b ? Kind::True : Kind::False}); }
    // Only "-0" reads as a negative zero integer. Integers keep their digits; "-0" its sign.
    bool number_integer(int64_t v) { return v == 0 ? number("-0") : integer(Kind::Negative, static_cast<uint64_t>(v)); }
    bool number_unsigned(uint64_t v) { return integer(Kind::Unsigned, v); }
    // `text` is the number as written; a number beyond the float range reads as infinity and is refused.
    bool number_float(double v, const std::string& text) { return std::isfinite(v) && number(text); }
    bool string(std::string& s) { return add({Kind::String, doc_.add_text(s), static_cast<uint32_t>(s.size())}); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(size_t) {
      doc_.objects_.emplace_back();
      return open({Kind::Object, static_cast<uint32_t>(doc_.objects_.size() - 1)});
    }
    bool start_array(size_t) {
      doc_.arrays_.emplace_back();
      return open({Kind::Array, static_cast<uint32_t>(doc_.arrays_.size() - 1)});
    }
    bool key(std::string& k) {
      key_ = {doc_.add_text(k), static_cast<uint32_t>(k.size())};
      return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <typename E>
    bool parse_error(size_t, const std::string&, const E&) {
      return false;
    }

   private:
    bool integer(Kind kind, uint64_t bits) {
      return add({kind, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
    }
    bool number(std::string_view text) {
      return add({Kind::Number, doc_.add_text(text), static_cast<uint32_t>(text.size())});
    }

    bool add(Value v) {
      const auto index = static_cast<uint32_t>(doc_.values_.size());
      doc_.values_.push_back(v);
      if (!open_.empty()) {
        const Value& top = doc_.values_[open_.back()];
        if (top.kind == Kind::Array) {
          doc_.arrays_[top.at].push_back(index);
        } else {
          doc_.objects_[top.at].push_back({key_.name_at, key_.name_size, index});
        }
      }
      return true;
    }

    bool open(Value v) {
      if (open_.size() >= json::MAX_OPEN_CONTAINERS) return false;
      add(v);
      open_.push_back(static_cast<uint32_t>(doc_.values_.size() - 1));
      return true;
    }

    bool close() {
      const Value& top = doc_.values_[open_.back()];
      if (top.kind == Kind::Object) doc_.sort_members(doc_.objects_[top.at]);
      open_.pop_back();
      return true;
    }

    Document& doc_;
    Member key_;  // the last name read
    std::vector<uint32_t> open_;
  };

  std::string texts_;
  uint32_t read_end_ = 0;        // texts_ up to here are the document's own; tokens follow
  bool escaped_dollar_ = false;  // the document wrote a "$" as "\u0024"
  std::vector<Value> values_;  // values_[0] is the document
  std::vector<std::vector<uint32_t>> arrays_;
  std::vector<Members> objects_;
};

// The text without the blanks JSON allows around a value.
std::string_view trim_json_space(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

}  // namespace

namespace {

// Whether the text after an array's "[" opens a JSON value: a prompt such as "[ops@db1 ~]$ " opens with a bracket
// too, and a listing after it may well end in one ("[installed]").
bool opens_array_item(std::string_view after) {
  const size_t at = after.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos) return false;
  const char c = after[at];
  if (c == '{' || c == '[' || c == ']' || c == '"' || c == '-' || (c >= '0' && c <= '9')) return true;
  for (std::string_view literal : {"true", "false", "null"}) {
    if (!after.substr(at).starts_with(literal)) continue;
    const size_t end = at + literal.size();
    return end == after.size() || std::string_view(" \t\r\n,]").find(after[end]) != std::string_view::npos;
  }
  return false;
}

}  // namespace

core::plugin_dispatcher::Detection json_detection(std::string_view text) {
  const std::string_view t = core::utils::trim(text);
  if (t.empty()) return {};
  // A whole object on the first line with more text after it is a stream of records (NDJSON), never one
  // document, and compress could only give it back unchanged: leave it to the stream plugins.
  if (const size_t nl = t.find('\n'); nl != std::string_view::npos && t.front() == '{') {
    const std::string_view first = core::utils::trim(t.substr(0, nl));
    auto found = json::extract_json_object(first);
    if (found && found->end == first.size()) return {};
  }
  if ((t.front() == '[' && t.back() == ']' && opens_array_item(t.substr(1))) || (t.front() == '{' && t.back() == '}'))
    return {true, 1.0f};
  // An object amid other text, or an unclosed one, is never rewritten (its lines would be lost), so claiming it
  // would only keep better plugins, and through the sticky slot every later slice, from the text.
  return {};
}

std::string compact_json(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                         const JsonConfig& config) {
  auto doc = std::make_unique<Document>();
  bool read = doc->read(text);
  if (!read) {
    // An object amid other lines would take their place; only blank surroundings may go. An object that is
    // the whole text already failed to read.
    auto found = json::extract_json_object(text);
    if (found && core::utils::trim(text.substr(0, found->start)).empty() &&
        core::utils::trim(text.substr(found->end)).empty() && found->object != trim_json_space(text)) {
      doc = std::make_unique<Document>();
      read = doc->read(found->object);
    }
  }
  if (!read) return std::string(text);
  if (DictionaryManager* manager = engine.manager.get()) doc->walk(*manager, config);
  std::string candidate;
  candidate.reserve(std::min<size_t>(text.size() + MARKER.size() + 1, 1 << 20));
  candidate.append(MARKER);
  doc->write(candidate);
  doc.reset();
  candidate.push_back('\n');
  return core::utils::roi::prefer_non_expanding(text, std::move(candidate));
}

namespace {

// A "$JSON|" line rebuilt straight into the output: its document with the tokens expanded.
std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(const core::dictionary_engine::Dictionary& dictionary) {
  return kit::line_restorer_into(MARKER, [&dictionary](std::string_view line, std::string& out) {
    kit::append_with_dict(line.substr(MARKER.size()), dictionary, out);
    return true;
  });
}

}  // namespace

std::string restore_json_lines(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> JsonPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

core::plugin_dispatcher::Detection JsonPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A printed file keeps its layout; a piece of a command's output is no document of its own.
  if (kit::holds_no_document(slice)) return {false, 0.0f};
  return json_detection(slice.text);
}

core::plugin_dispatcher::CompressResult JsonPlugin::compress(const core::text_slicer::Slice& slice,
                                                             core::dictionary_engine::DictionaryEngine& dictionary,
                                                             core::dedup_engine::DedupEngine&,
                                                             std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_json(slice.text, dictionary, config_),
                                                     IDENTITY.name);
}

std::string JsonPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_json_lines(text, dictionary);
}

bool JsonPlugin::decompress_needed(std::string_view text) const {
  return text.find(MARKER) != std::string_view::npos;
}

core::plugin_dispatcher::ConfigError JsonPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  const JsonConfig* own = config.get<JsonConfig>();
  if (own == nullptr) return std::string("Invalid config");
  config_ = *own;
  return std::nullopt;
}

}  // namespace mossglint::plugins::json_plugin
