/*
 * Writes and reads a Dictionary as JSON, and also holds EntriesById and the DictError text.
 * Writing sorts every map by key_order and key_less, so equal dictionaries give equal bytes.
 * DictionaryWriter cuts the sorted entries into pieces; write_piece outputs appended in index
 * order form one JSON object, and write_json writes them all on one thread. read_json sizes each
 * map from a quick count of its entries before filling it, and with `macros_by_id` sends a large
 * macro map's canonical tokens to EntriesById. from_json wraps read_json and turns any failure
 * into a Serialization error.
 */
#include "core/dictionary_engine/dictionary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/utils/json_writer.h"

namespace mossglint::core::dictionary_engine {

namespace {

// The position of each name is its field index everywhere in this file: 2 is macros, 6 is custom
// and 7 is aliases, in both read_json and DictionaryWriter.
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
  // A token needs at least "$", one capital and one digit, so "$P" and "ab" sort as plain keys.
  if (key.size() < 3 || key[0] != '$') return o;
  size_t i = 1;
  while (i < key.size() && key[i] >= 'A' && key[i] <= 'Z') ++i;
  // i == 1 means no capital follows "$"; i == size means no digits follow the capitals.
  if (i == 1 || i == key.size()) return o;
  uint64_t id = 0;
  auto res = std::from_chars(key.data() + i, key.data() + key.size(), id);
  // The number must run to the key's end, so "$P1x" is a plain key; an id too large for uint64_t
  // fails here too.
  if (res.ec != std::errc() || res.ptr != key.data() + key.size()) return o;
  o.is_token = true;
  o.kind = key.substr(1, i - 1);
  o.id = id;
  return o;
}

// Tokens first, by kind and then by number ("$P2" before "$P10"); other keys after them, by their bytes.
bool key_less(const KeyOrder& x, std::string_view a, const KeyOrder& y, std::string_view b) {
  if (x.is_token != y.is_token) return x.is_token;
  if (x.is_token) {
    // Kinds compare as strings, so "$D…" sorts before "$M…", "$M…" before "$P…", and "$P…" before
    // "$PK…".
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.id != y.id) return x.id < y.id;
  }
  // Tokens with equal kind and id, such as "$P01" and "$P1", fall back to byte order.
  return a < b;
}

// The map's entries in key_less order. Each key is parsed once, not at every comparison.
template <typename Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  struct Keyed {
    KeyOrder order;
    const typename Map::value_type* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(map.size());
  // Holds pointers into the map's nodes, so the map must not change while the result is used.
  for (const auto& e : map) keyed.push_back({key_order(e.first), &e});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return key_less(a.order, a.entry->first, b.order, b.entry->first);
  });
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(keyed.size());
  for (const Keyed& k : keyed) entries.push_back(k.entry);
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

// Entries of the object of strings that `text` opens with, counted by skipping from quote to quote: only a hint
// (the read that follows checks the text), so that a map is sized once instead of rehashed as it grows.
size_t count_string_entries(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i >= text.size() || text[i] != '{') return 0;
  size_t strings = 0;
  for (++i; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      size_t q = i;
      for (;;) {
        q = text.find('"', q + 1);
        // An unterminated string ends the count with the pairs completed so far.
        if (q == std::string_view::npos) return strings / 2;
        size_t slashes = 0;
        while (text[q - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
      ++strings;
      i = q + 1;
    } else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else {
      break;  // the end of the object, or no object of strings
    }
  }
  // Each entry is a key string plus a value string. A nested object stops the scan at its "{".
  return strings / 2;
}

// `count`: the entries ahead when already counted.
bool read_string_map(utils::json::Reader& r, StringMap& map, size_t count = SIZE_MAX) {
  // Reserves only into an empty map, so a map that already holds entries keeps its size.
  if (map.empty()) map.reserve(count != SIZE_MAX ? count : count_string_entries(r.rest()));
  return r.read_map([&](std::string&& key) {
    std::string value;
    if (!r.read_string(value)) return false;
    // A repeated key keeps its last value.
    map.insert_or_assign(std::move(key), std::move(value));
    return true;
  });
}

// The macro map, its canonical entries by id when there are many. Ids run from 1 in blocks per compressing
// thread: room for twice the entries and some gaps; the few past that stay in the map.
bool read_macros_by_id(utils::json::Reader& r, Dictionary& d) {
  constexpr size_t MIN_ENTRIES = 256;  // below this a map costs no more
  const size_t count = count_string_entries(r.rest());
  if (count < MIN_ENTRIES) return read_string_map(r, d.macros, count);
  // Ids below 2 * count + 1024 get a slot. For example, 1000 entries give 3024 slots, and a
  // "$M5000" key then goes to `d.macros`.
  d.macros_by_id.reserve(std::min<size_t>(2 * count + 1024, UINT32_MAX - 1), count);
  return r.read_map([&](std::string&& key) {
    std::string value;
    if (!r.read_string(value)) return false;
    const auto parsed = parse_token(key);
    // Keys that are not macro tokens, or whose id has no slot, stay in the plain map.
    if (parsed && parsed->kind == TokenKind::Macro && d.macros_by_id.holds(parsed->id))
      d.macros_by_id.set(parsed->id, std::move(value));
    else
      d.macros.insert_or_assign(std::move(key), std::move(value));
    return true;
  });
}

}  // namespace

void EntriesById::reserve(size_t ids, size_t entries) {
  slot_.assign(ids, 0);
  values_.reserve(entries);
}

void EntriesById::set(uint64_t id, std::string value) {
  uint32_t& slot = slot_[id];
  // A repeated id overwrites its value in place and keeps its slot.
  if (slot != 0) {
    values_[slot - 1] = std::move(value);
    return;
  }
  values_.push_back(std::move(value));
  // The slot stores index + 1, so 0 stays free to mean absent.
  slot = static_cast<uint32_t>(values_.size());
}

bool EntriesById::operator==(const EntriesById& other) const {
  // With equal counts and every id of this list matched in the other, the other can hold no extra
  // ids.
  if (size() != other.size()) return false;
  for (size_t id = 0; id < slot_.size(); ++id) {
    const std::string* mine = find(id);
    const std::string* theirs = other.find(id);
    if (mine == nullptr ? theirs != nullptr : theirs == nullptr || *mine != *theirs) return false;
  }
  return true;
}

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
  // Each code already ends in ":", so the detail follows it directly.
  return std::string(code) + detail;
}

DictionaryWriter::DictionaryWriter(const Dictionary& d, size_t target_pieces, const std::vector<NumberedView>* macros)
    : dict_(d), macros_(macros) {
  // Custom has no flat map; write_piece writes it whole from `dict_.custom`.
  const StringMap* maps[FIELD_COUNT] = {&d.paths, &d.packages, &d.macros, &d.files, &d.directories, &d.flags, nullptr, &d.aliases};
  size_t total = 0;
  for (size_t f = 0; f < FIELD_COUNT; ++f) {
    if (maps[f] == nullptr) continue;
    sorted_[f] = sorted_entries(*maps[f]);
    total += sorted_[f].size();
    for (const auto* e : sorted_[f]) entry_bytes_ += e->first.size() + e->second.size();
  }
  if (macros_) {
    total += macros_->size();
    // Token lengths are counted from the id, without building each token string.
    for (const NumberedView& e : *macros_) entry_bytes_ += token_length(TokenKind::Macro, e.id) + e.text.size();
  }
  for (const auto& [name, map] : d.custom) {
    entry_bytes_ += name.size();
    for (const auto& [k, v] : map) entry_bytes_ += k.size() + v.size();
  }
  // The entries per piece, at least 1024. For example, 10000 entries with 4 targets give 2500 per
  // piece, while 2000 entries give 1024. A target of 0 counts as 1.
  const size_t run = std::max<size_t>(1024, (total + std::max<size_t>(target_pieces, 1) - 1) / std::max<size_t>(target_pieces, 1));
  for (size_t f = 0; f < FIELD_COUNT; ++f) {
    const size_t n = field_size(f);
    size_t from = 0;
    // The do-while gives every field, even an empty one, at least one piece, so its braces are
    // always written.
    do {
      // Custom always gets exactly one piece, with `to` = 0.
      const size_t to = f == CUSTOM ? 0 : std::min(n, from + run);
      pieces_.push_back({f, from, to});
      from = to;
    } while (from < n);
  }
}

void DictionaryWriter::write_piece(size_t index, std::string& out) const {
  const Piece& p = pieces_[index];
  const auto& entries = sorted_[p.field];
  if (p.field == CUSTOM) {
    // This piece writes the whole custom member, braces included. Custom is not the last field, so
    // it never closes the outer object.
    out.append(",\"custom\":{");
    bool first = true;
    for (const auto* e : sorted_entries(dict_.custom)) {
      if (!first) out.push_back(',');
      first = false;
      utils::json::write_string(out, e->first);
      out.push_back(':');
      write_map(out, e->second);
    }
    out.push_back('}');
    return;
  }
  if (p.from == 0) {
    // The first piece of field 0 opens the outer object; every other field's first piece adds the
    // comma before its name.
    out.push_back(p.field == 0 ? '{' : ',');
    utils::json::write_string(out, FIELDS[p.field]);
    out.append(":{");
  }
  const bool listed = p.field == MACROS && macros_;
  for (size_t i = p.from; i < p.to; ++i) {
    // `i` counts across all pieces of the field, so only the field's first entry goes without a
    // comma.
    if (i) out.push_back(',');
    if (listed) {
      const NumberedView& e = (*macros_)[i];
      utils::json::write_string(out, make_token(TokenKind::Macro, e.id));
      out.push_back(':');
      utils::json::write_string(out, e.text);
      continue;
    }
    utils::json::write_string(out, entries[i]->first);
    out.push_back(':');
    utils::json::write_string(out, entries[i]->second);
  }
  // Only the field's last piece closes the field's object, and the aliases field also closes the
  // outer object.
  if (p.to == field_size(p.field)) {
    out.push_back('}');
    if (p.field + 1 == FIELD_COUNT) out.push_back('}');
  }
}

void write_json(std::string& out, const Dictionary& d) {
  // Most short calls make no entry: the empty dictionary's text is written once per process, by the same writer.
  const auto written = [](std::string& to, const Dictionary& dict) {
    const DictionaryWriter writer(dict);
    for (size_t i = 0; i < writer.pieces(); ++i) writer.write_piece(i, to);
  };
  // `macros_by_id` is left out of this test because no writer ever writes it.
  if (d.paths.empty() && d.packages.empty() && d.macros.empty() && d.files.empty() && d.directories.empty() &&
      d.flags.empty() && d.custom.empty() && d.aliases.empty()) {
    // Built on first use by the same writer, so its bytes always match what writing an empty
    // dictionary gives.
    static const std::string EMPTY = [&] {
      std::string text;
      written(text, Dictionary{});
      return text;
    }();
    out.append(EMPTY);
    return;
  }
  written(out, d);
}

std::string to_json(const Dictionary& dict) {
  std::string out;
  write_json(out, dict);
  return out;
}

bool read_json(utils::json::Reader& r, Dictionary& out, bool macros_by_id) {
  static const utils::json::RecordShape SHAPE{"struct Dictionary", FIELDS};
  StringMap* plain[] = {&out.paths, &out.packages, &out.macros, &out.files, &out.directories, &out.flags};
  return r.read_record(SHAPE, [&](size_t i) {
    if (i == 2 && macros_by_id) return read_macros_by_id(r, out);
    // Indices 0 to 5 map to the plain maps in FIELDS order; index 6, custom, falls through to the
    // nested read below.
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
  // A failure from either read_json or finish becomes a Serialization error carrying the reader's
  // message.
  if (!read_json(r, d) || !r.finish()) {
    return utils::json::Result<Dictionary, DictError>::failure(
        DictError{DictErrorKind::Serialization, r.error_message()});
  }
  return d;
}

}  // namespace mossglint::core::dictionary_engine
