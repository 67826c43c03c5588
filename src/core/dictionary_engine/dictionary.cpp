#include "core/dictionary_engine/dictionary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/utils/json_writer.h"

namespace mossglint::core::dictionary_engine {

namespace {

constexpr std::array<std::string_view, 8> FIELDS = {"paths", "packages", "macros", "files",
                                                     "directories", "flags", "custom", "aliases"};

// Token keys ("$" capitals digits) sort by kind, then id; other keys follow in byte order.
struct KeyOrder {
  bool is_token = false;
  std::string_view kind;
  uint64_t id = 0;
};

KeyOrder key_order(std::string_view key) {
  KeyOrder o;
  if (key.size() < 3 || key[0] != '$') return o;
  size_t i = 1;
  while (i < key.size() && key[i] >= 'A' && key[i] <= 'Z') ++i;
  if (i == 1 || i == key.size()) return o;
  uint64_t id = 0;
  auto res = std::from_chars(key.data() + i, key.data() + key.size(), id);
  if (res.ec != std::errc() || res.ptr != key.data() + key.size()) return o;
  o.is_token = true;
  o.kind = key.substr(1, i - 1);
  o.id = id;
  return o;
}

bool key_less(std::string_view a, std::string_view b) {
  KeyOrder x = key_order(a);
  KeyOrder y = key_order(b);
  if (x.is_token != y.is_token) return x.is_token;
  if (x.is_token) {
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.id != y.id) return x.id < y.id;
  }
  return a < b;
}

template <typename Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& e : map) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return key_less(a->first, b->first); });
  return entries;
}

void write_map(std::string& out, const StringMap& map) {
  out.push_back('{');
  bool first = true;
  for (const auto* e : sorted_entries(map)) {
    if (!first) out.push_back(',');
    first = false;
    utils::json::write_string(out, e->first);
    out.push_back(':');
    utils::json::write_string(out, e->second);
  }
  out.push_back('}');
}

bool read_string_map(utils::json::Reader& r, StringMap& map) {
  return r.read_map([&](std::string&& key) {
    std::string value;
    if (!r.read_string(value)) return false;
    map.insert_or_assign(std::move(key), std::move(value));
    return true;
  });
}

}  // namespace

std::string DictError::to_string() const {
  std::string_view code;
  switch (kind) {
    case DictErrorKind::TokenConflict: code = "E_DICT_TOKEN_CONFLICT:"; break;
    case DictErrorKind::TypeNotRegistered: code = "E_DICT_TYPE_NOT_REGISTERED:"; break;
    case DictErrorKind::Serialization: code = "E_DICT_SERIALIZATION:"; break;
    case DictErrorKind::Io: code = "E_DICT_IO:"; break;
    case DictErrorKind::EntryNotFound: code = "E_DICT_ENTRY_NOT_FOUND:"; break;
    case DictErrorKind::TypeNotFound: code = "E_DICT_TYPE_NOT_FOUND:"; break;
  }
  return std::string(code) + detail;
}

void write_json(std::string& out, const Dictionary& d) {
  const StringMap* plain[] = {&d.paths, &d.packages, &d.macros, &d.files, &d.directories, &d.flags};
  out.push_back('{');
  for (size_t i = 0; i < 6; ++i) {
    if (i) out.push_back(',');
    utils::json::write_string(out, FIELDS[i]);
    out.push_back(':');
    write_map(out, *plain[i]);
  }
  out.append(",\"custom\":{");
  bool first = true;
  for (const auto* e : sorted_entries(d.custom)) {
    if (!first) out.push_back(',');
    first = false;
    utils::json::write_string(out, e->first);
    out.push_back(':');
    write_map(out, e->second);
  }
  out.append("},\"aliases\":");
  write_map(out, d.aliases);
  out.push_back('}');
}

std::string to_json(const Dictionary& dict) {
  std::string out;
  write_json(out, dict);
  return out;
}

bool read_json(utils::json::Reader& r, Dictionary& out) {
  static const utils::json::RecordShape SHAPE{"struct Dictionary", FIELDS};
  StringMap* plain[] = {&out.paths, &out.packages, &out.macros, &out.files, &out.directories, &out.flags};
  return r.read_record(SHAPE, [&](size_t i) {
    if (i < 6) return read_string_map(r, *plain[i]);
    if (i == 7) return read_string_map(r, out.aliases);
    return r.read_map([&](std::string&& name) {
      StringMap inner;
      if (!read_string_map(r, inner)) return false;
      out.custom.insert_or_assign(std::move(name), std::move(inner));
      return true;
    });
  });
}

utils::json::Result<Dictionary, DictError> from_json(std::string_view text) {
  utils::json::Reader r(text);
  Dictionary d;
  if (!read_json(r, d) || !r.finish()) {
    return utils::json::Result<Dictionary, DictError>::failure(
        DictError{DictErrorKind::Serialization, r.error_message()});
  }
  return d;
}

}  // namespace mossglint::core::dictionary_engine
