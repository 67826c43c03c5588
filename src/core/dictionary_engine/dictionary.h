// The dictionary of one output: eight maps from short "$" tokens (and a few free-form keys) back to their
// texts. Built once (empty, by the manager's snapshot, or read from JSON) and read-only afterwards, so any
// number of threads may resolve through it. Resolution never fails: a token it does not know is absent or
// stays in the text unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary_engine/token.h"
#include "core/utils/json_reader.h"

namespace mossglint::core::dictionary_engine {

// Hashes owned keys and views alike, so a token met in text is looked up without copying it. Not noexcept, so the
// map keeps each node's hash as it does for std::hash<std::string>.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StringMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Entries of one kind by id, in a list: where a result holds a hundred thousand of them, a map node and a hash
// per entry cost more to build and free than rebuilding the text does.
class EntriesById {
 public:
  // Room for ids below `ids` and for `entries` values.
  void reserve(size_t ids, size_t entries);
  bool holds(uint64_t id) const { return id < slot_.size(); }
  // `id` must be held; replaces an earlier value of the id.
  void set(uint64_t id, std::string value);
  const std::string* find(uint64_t id) const {
    if (id >= slot_.size() || slot_[id] == 0) return nullptr;
    return &values_[slot_[id] - 1];
  }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<std::string>& values() const { return values_; }
  // f(id, value) for every entry, by ascending id.
  template <typename F>
  void for_each(F&& f) const {
    for (size_t id = 0; id < slot_.size(); ++id)
      if (slot_[id] != 0) f(uint64_t{id}, values_[slot_[id] - 1]);
  }
  bool operator==(const EntriesById& other) const;  // the same ids with the same values

 private:
  std::vector<uint32_t> slot_;  // by id: 0 when absent, else 1 + the value's index
  std::vector<std::string> values_;
};

struct Dictionary {
  StringMap paths;        // "$P<n>"  -> path, or "$D<n>" + rest of the path
  StringMap packages;     // "$PK<n>" -> package or identifier name
  StringMap macros;       // "$M<n>"  -> long recurring value or line
  StringMap files;        // carried, never consulted
  StringMap directories;  // "$D<n>"  -> "/abs/dir" or "$D<m>/more/segments"
  StringMap flags;        // "$C<n>"  -> compile command line
  std::unordered_map<std::string, StringMap> custom;  // carried, never consulted
  StringMap aliases;      // carried, never consulted
  // A result read to be rebuilt (read_json's `macros_by_id`) keeps its canonical "$M<n>" entries here instead of
  // in `macros`; look-ups consult both, the writers neither this.
  EntriesById macros_by_id;

  // One lookup of a whole token; the stored text, not expanded further.
  std::optional<std::string> resolve_one_level(std::string_view token) const;
  // The same, as a view of the stored text (valid while the dictionary lives), without a copy.
  const std::string* find_one_level(std::string_view token) const;
  // Every token inside `text` expanded, nested ones too, within a fixed pass limit.
  std::string resolve_recursive(std::string_view text) const;
  // The same, appended to `out` (which `text` must not view). Nested entries are sized from their lengths and,
  // where they are large, written straight into `out` with each entry's later copies taken from its first.
  void append_resolved(std::string_view text, std::string& out) const;
  // The bytes resolve_recursive(text) gives, from lengths (a hint where tokens run into each other across entries).
  uint64_t resolved_size(std::string_view text) const;
  // A whole token to its fully expanded text; absent when the token is unknown.
  std::optional<std::string> resolve(std::string_view token) const;
  // What resolve gives for `token` once its stored text `found` (find_one_level) is in hand, charged alike:
  // `found` itself when it holds no "$", else its expansion, kept in `holder`.
  const std::string& expand_found(std::string_view token, const std::string& found, std::string& holder) const;
  // `text` with its tokens expanded, or `text` itself when it holds no "$".
  std::string resolve_or_self(std::string_view text) const;
  // The tokens of a cycle among the entries that resolution consults (each entry's text names the next token,
  // the last names the first; one token for an entry naming itself), or nothing when there is none. Decided from
  // the tokens the texts name, in one pass linear in the entries' bytes.
  std::vector<std::string> entry_cycle() const;

  bool operator==(const Dictionary&) const = default;
};

// While a budget lives on a thread, the bytes that resolution adds on that thread (over all calls, every
// pass) are counted against it; past the budget resolution throws ExpansionLimitExceeded instead of
// building the text. decompress sets one so a crafted dictionary cannot exhaust memory.
struct ExpansionLimitExceeded : std::runtime_error {
  ExpansionLimitExceeded() : std::runtime_error("dictionary expansion exceeds the size limit") {}
};

class ExpansionBudget {
 public:
  explicit ExpansionBudget(uint64_t bytes);
  ~ExpansionBudget();
  ExpansionBudget(const ExpansionBudget&) = delete;
  ExpansionBudget& operator=(const ExpansionBudget&) = delete;

 private:
  uint64_t previous_;
  bool previous_active_;
};

// For tests: the size of a pass (1 MiB by default) from which resolution on this thread goes by entry lengths.
void set_direct_expansion_bytes(size_t bytes);

// What is left of the thread's budget; UINT64_MAX without one.
uint64_t expansion_budget_left();

// Counts `bytes` that an expansion outside the dictionary (a plugin's own markers) is about to add against the
// thread's budget; throws ExpansionLimitExceeded past it. Without a budget it does nothing.
void charge_expansion(uint64_t bytes);
// Charges what putting `found` in place of `token` adds: the one rule every dictionary substitution follows.
void charge_substitution(std::string_view token, std::string_view found);

enum class DictErrorKind : uint8_t { TokenConflict, TypeNotRegistered, Serialization, Io, EntryNotFound, TypeNotFound };

// Error of the dictionary component; shown as "E_DICT_<KIND>:<detail>".
struct DictError {
  DictErrorKind kind = DictErrorKind::Serialization;
  std::string detail;
  std::string to_string() const;
};

// Compact JSON object: the eight members in record order, entries of each map in a fixed order (token keys by
// kind and numeric id, then other keys by bytes), so equal dictionaries give equal bytes.
void write_json(std::string& out, const Dictionary& dict);
std::string to_json(const Dictionary& dict);

// The bytes of write_json cut into pieces that can be written independently (on several threads) and joined
// in order: each map's sorted entries in runs of about a `target_pieces`-th of all entries. Views the
// dictionary, which must stay unchanged while the writer lives.
class DictionaryWriter {
 public:
  // With `macros` (ascending ids), those are the macro map, not the dictionary's own (left empty): a list
  // costs a fraction of a map's memory. It must stay unchanged while the writer lives too.
  explicit DictionaryWriter(const Dictionary& dict, size_t target_pieces = 1,
                            const std::vector<NumberedView>* macros = nullptr);
  size_t pieces() const { return pieces_.size(); }
  void write_piece(size_t index, std::string& out) const;
  // Bytes of the keys and values of every map (custom names included), as the metadata counts them.
  uint64_t entry_bytes() const { return entry_bytes_; }

 private:
  static constexpr size_t FIELD_COUNT = 8;
  static constexpr size_t CUSTOM = 6;
  struct Piece {
    size_t field;
    size_t from, to;  // entries of the field's sorted list
  };
  const Dictionary& dict_;
  static constexpr size_t MACROS = 2;
  size_t field_size(size_t field) const { return field == MACROS && macros_ ? macros_->size() : sorted_[field].size(); }
  std::vector<const StringMap::value_type*> sorted_[FIELD_COUNT];  // custom's stays empty
  const std::vector<NumberedView>* macros_ = nullptr;
  std::vector<Piece> pieces_;
  uint64_t entry_bytes_ = 0;
};

// Reads a dictionary value (object with all eight members, or an array of exactly eight maps) at the reader's
// position. On failure the reader holds the error. With `macros_by_id`, a large macro map's canonical entries go
// to Dictionary::macros_by_id (for a dictionary that is only looked up, never written).
bool read_json(utils::json::Reader& reader, Dictionary& out, bool macros_by_id = false);

// Reads a text that holds one dictionary and nothing else. A failure is a Serialization error whose detail is
// the reader's message with its position.
utils::json::Result<Dictionary, DictError> from_json(std::string_view text);

}  // namespace mossglint::core::dictionary_engine
