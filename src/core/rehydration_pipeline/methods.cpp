#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "core/dictionary_engine/token.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/heap.h"
#include "core/utils/regex.h"
#include "core/utils/string_room.h"
#include "core/utils/text.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

void advise_huge_pages(std::string& s) { utils::advise_huge_pages(s.data(), s.capacity()); }

using compression::Token;
using dictionary_engine::Dictionary;

constexpr int MAX_RESOLVE_PASSES = 10;  // as in Dictionary::resolve_recursive
constexpr std::string_view FUZZY_MARKER = "// [FUZZY_DUP]";

// The marker's first position at or after `from`, or npos. The library's two-way search: the generic find stops
// at every "/" of every path and comment.
size_t find_marker(std::string_view text, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, FUZZY_MARKER.data(), FUZZY_MARKER.size());
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}
constexpr size_t STRETCH_BYTES = size_t{1} << 18;  // expanded tokens handed to the line walk at a time

// Byte ranges of a text holding Marker values, in order: no restorer and no pipeline form touches them.
using Ranges = std::vector<std::pair<size_t, size_t>>;

// Finds, from `next` on, the first range ending after `pos`; whether `pos` lies in it.
bool in_ranges(const Ranges* ranges, size_t& next, size_t pos) {
  if (ranges == nullptr) return false;
  while (next < ranges->size() && (*ranges)[next].second <= pos) ++next;
  return next < ranges->size() && (*ranges)[next].first <= pos;
}

// Whether [start, end) meets a range, looking from `next` on (which is kept).
bool meets_ranges(const Ranges* ranges, size_t next, size_t start, size_t end) {
  if (ranges == nullptr) return false;
  while (next < ranges->size() && (*ranges)[next].second <= start) ++next;
  return next < ranges->size() && (*ranges)[next].first < end;
}

// Hashes std::string keys and string views alike, so look-ups take a view without a copy.
struct TokenHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

uint64_t sat_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}


constexpr size_t PARALLEL_MIN_TOKENS = 16384;  // below this tokens are sized on the calling thread

// The dictionary's token entries by kind and id, each looked up once: a token met again is not hashed again.
// Finds what Dictionary::find_one_level finds; a token not in canonical form ("$P01", "$P1x") or with an id far
// past its map's size is left to it. Threads may share a table: a slot is filled by whichever needs it first,
// all with the same value.
class TokenTable {
 public:
  static constexpr uint32_t UNINDEXED = UINT32_MAX;  // ask the dictionary
  struct Entry {
    const std::string* value;  // nullptr: the dictionary does not hold the token
    bool dollar;               // the value holds a "$", so it may name further tokens
  };

  explicit TokenTable(const Dictionary& dict) : dict_(dict) {
    const dictionary_engine::StringMap* maps[] = {&dict.paths, &dict.packages, &dict.macros, &dict.directories,
                                                  &dict.flags};
    size_t total = 0;
    for (size_t k = 0; k < KINDS; ++k) {
      // Ids come in runs from 1, in blocks per compressing thread: room for twice the entries and some gaps.
      const size_t entries = maps[k]->size() + (maps[k] == &dict.macros ? dict.macros_by_id.size() : 0);
      const size_t n = entries == 0 ? 0 : 2 * entries + std::min<size_t>(entries, 1024) + 16;
      first_[k] = total;
      ids_[k] = n;
      total += n;
    }
    slots_ = std::make_unique<std::atomic<uintptr_t>[]>(total);  // zero: not looked up yet
    size_ = total;
  }

  // The slot of `token`, or UNINDEXED.
  uint32_t slot(std::string_view token) const {
    const auto parsed = dictionary_engine::parse_token(token);
    if (!parsed) return UNINDEXED;
    const auto k = static_cast<size_t>(parsed->kind);
    if (parsed->id >= ids_[k]) return UNINDEXED;
    return static_cast<uint32_t>(first_[k] + parsed->id);
  }

  // The entry of `token`, whose slot is `index` (not UNINDEXED).
  Entry entry(uint32_t index, std::string_view token) const {
    uintptr_t v = slots_[index].load(std::memory_order_acquire);
    if (v == 0) {
      const std::string* value = dict_.find_one_level(token);
      v = value == nullptr ? ABSENT
                           : reinterpret_cast<uintptr_t>(value) | FOUND |
                                 (value->find('$') != std::string::npos ? DOLLAR : 0);
      slots_[index].store(v, std::memory_order_release);
    }
    if (v == ABSENT) return {nullptr, false};
    return {reinterpret_cast<const std::string*>(v & ~uintptr_t{7}), (v & DOLLAR) != 0};
  }

  size_t size() const { return size_; }

 private:
  static constexpr size_t KINDS = 5;  // in TokenKind order
  static constexpr uintptr_t ABSENT = 1, FOUND = 2, DOLLAR = 4;  // a std::string's address leaves 3 bits free

  const Dictionary& dict_;
  size_t first_[KINDS] = {}, ids_[KINDS] = {};
  std::unique_ptr<std::atomic<uintptr_t>[]> slots_;
  size_t size_ = 0;
};

// Bytes that resolve_recursive would produce, without building them. Each token is expanded with one
// pass fewer than the text around it, which is what the pass-by-pass expansion amounts to.
class SizeEstimator {
 public:
  SizeEstimator(const Dictionary& dict, uint64_t cap, const TokenTable* table = nullptr)
      : dict_(dict), cap_(cap), table_(table) {}

  uint64_t text_size(std::string_view text, int passes = MAX_RESOLVE_PASSES) {
    if (passes == 0 || text.find('$') == std::string_view::npos) return text.size();
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
      size_t dollar = text.find('$', i);
      if (dollar == std::string_view::npos) {
        total = sat_add(total, text.size() - i);
        break;
      }
      total = sat_add(total, dollar - i);
      size_t end = dictionary_engine::token_end(text, dollar);
      total = sat_add(total, token_size(text.substr(dollar, end - dollar), passes));
      if (total > cap_) return cap_ + 1;
      i = end;
    }
    return total;
  }

 private:
  uint64_t token_size(std::string_view token, int passes) {
    // Only "$P", "$D", "$M" and "$C" tokens name entries ("$PK" included): "$HOME" or "$1" need no look-up.
    if (token.size() < 2 || (token[1] != 'P' && token[1] != 'D' && token[1] != 'M' && token[1] != 'C'))
      return token.size();
    if (table_) {
      const uint32_t index = table_->slot(token);
      if (index != TokenTable::UNINDEXED) {
        const TokenTable::Entry e = table_->entry(index, token);
        if (e.value == nullptr) return token.size();
        if (!e.dollar) return e.value->size();  // the same at every pass count
        const uint64_t key = uint64_t{index} * (MAX_RESOLVE_PASSES + 1) + static_cast<uint64_t>(passes);
        auto it = entry_memo_.find(key);
        if (it != entry_memo_.end()) return it->second;
        const uint64_t size = text_size(*e.value, passes - 1);
        entry_memo_.emplace(key, size);
        return size;
      }
    }
    auto& memo = memo_[passes];
    auto it = memo.find(token);
    if (it != memo.end()) return it->second;
    const std::string* value = dict_.find_one_level(token);
    uint64_t size = value ? text_size(*value, passes - 1) : token.size();
    memo.emplace(std::string(token), size);
    return size;
  }

  const Dictionary& dict_;
  uint64_t cap_;
  const TokenTable* table_;
  std::unordered_map<std::string, uint64_t, TokenHash, std::equal_to<>> memo_[MAX_RESOLVE_PASSES + 1];
  std::unordered_map<uint64_t, uint64_t> entry_memo_;  // table entry and pass count -> size
};

// Thrown inside a rebuild split over threads where only the one-thread rebuild is sure to give the same text.
struct NotSplittable {};

// What threads rebuilding parts of one text share, by table entry: whether the entry was charged, and its
// expansion once one thread has built it.
class SharedEntries {
 public:
  explicit SharedEntries(size_t entries)
      : charged_(std::make_unique<std::atomic<bool>[]>(entries)),
        built_(std::make_unique<std::atomic<std::string*>[]>(entries)),
        size_(entries) {}
  ~SharedEntries() {
    for (size_t i = 0; i < size_; ++i) delete built_[i].load(std::memory_order_relaxed);
  }
  SharedEntries(const SharedEntries&) = delete;
  SharedEntries& operator=(const SharedEntries&) = delete;

  // Whether the entry is met for the first time over every thread. Read first: a hot entry's flag then stays in
  // every thread's cache instead of passing between them.
  bool first_use(uint32_t index) {
    if (charged_[index].load(std::memory_order_relaxed)) return false;
    return !charged_[index].exchange(true, std::memory_order_relaxed);
  }
  const std::string* built(uint32_t index) const { return built_[index].load(std::memory_order_acquire); }
  // `value` as the entry's expansion, or the one another thread gave first (the same text).
  const std::string& publish(uint32_t index, std::string value) {
    auto owned = std::make_unique<std::string>(std::move(value));
    std::string* expected = nullptr;
    if (built_[index].compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) return *owned.release();
    return *expected;
  }

 private:
  std::unique_ptr<std::atomic<bool>[]> charged_;
  std::unique_ptr<std::atomic<std::string*>[]> built_;
  size_t size_;
};

// Each reference token expanded once per call: a repeated line's "$M" token is met thousands of times. Its
// later uses are not charged to the expansion budget, so the text they build is held to `limit` instead.
// Threads that rebuild parts of one text share `shared`: each entry is charged once over all of them, as one
// thread would charge it, and expanded once.
class ResolvedTokens {
 public:
  ResolvedTokens(const Dictionary& dict, uint64_t limit, const TokenTable* table = nullptr,
                 SharedEntries* shared = nullptr)
      : dict_(dict), limit_(limit), table_(table), shared_(shared) {
    if (table_ && !shared_) charged_.assign(table_->size(), false);
  }

  void check(const std::string& out) const {
    if (out.size() + flushed_ > limit_) throw dictionary_engine::ExpansionLimitExceeded();
  }
  // `bytes` of the text being built have moved on from the string that check() is given.
  void flushed(uint64_t bytes) { flushed_ += bytes; }

  // Appends the expansion of `token` to `out`, and checks the limit. An entry whose expansion is large is not
  // kept: it is written straight into `out` at each use (charged at the first, held to the limit at the others),
  // so the text is not built a second time beside it.
  void append(std::string_view token, std::string& out, size_t room_after = 0) {
    if (table_ && !shared_) {
      const uint32_t index = table_->slot(token);
      if (index != TokenTable::UNINDEXED) {
        const TokenTable::Entry e = table_->entry(index, token);
        if (e.value == nullptr) {
          out += token;
          check(out);
          return;
        }
        if (!e.dollar) {
          if (first_use(index)) dictionary_engine::charge_substitution(token, *e.value);
          out += *e.value;
          check(out);
          return;
        }
        auto it = by_entry_.find(index);
        if (it == by_entry_.end()) {
          if (!sizes_) sizes_.emplace(dict_, limit_, table_);
          const uint64_t size = sizes_->text_size(token);
          if (size > KEPT_BYTES) {
            if (out.size() + flushed_ + size > limit_) throw dictionary_engine::ExpansionLimitExceeded();
            if (out.capacity() - out.size() < size + room_after) {
              out.reserve(out.size() + size + room_after);
              utils::advise_huge_pages(out.data(), out.capacity());
            }
            if (first_use(index)) {
              dict_.append_resolved(token, out);
            } else {
              dictionary_engine::ExpansionBudget held(limit_);
              dict_.append_resolved(token, out);
            }
            check(out);
            return;
          }
          it = by_entry_.emplace(index, dict_.resolve_recursive(token)).first;
        }
        out += it->second;
        check(out);
        return;
      }
    }
    out += get(token);
    check(out);
  }

  std::string_view get(std::string_view token) {
    if (table_) {
      const uint32_t index = table_->slot(token);
      if (index != TokenTable::UNINDEXED) {
        const TokenTable::Entry e = table_->entry(index, token);
        if (e.value == nullptr) return token;
        if (!e.dollar) {
          // What resolve_recursive would charge: its one substitution.
          if (first_use(index)) dictionary_engine::charge_substitution(token, *e.value);
          return *e.value;
        }
        if (shared_) {
          if (const std::string* built = shared_->built(index)) return *built;
          if (first_use(index)) return shared_->publish(index, dict_.resolve_recursive(token));
          // Another thread charges it. Its passes may still grow past the limit before they shrink, where that
          // thread fails as one thread would: this one stops there too instead of building all of it.
          dictionary_engine::ExpansionBudget uncharged(limit_);
          return shared_->publish(index, dict_.resolve_recursive(token));
        }
        auto it = by_entry_.find(index);
        if (it == by_entry_.end()) it = by_entry_.emplace(index, dict_.resolve_recursive(token)).first;
        return it->second;
      }
    }
    if (shared_) throw NotSplittable();  // charged by text: the threads would each charge it
    auto it = cache_.find(token);
    if (it == cache_.end()) it = cache_.emplace(std::string(token), dict_.resolve_recursive(token)).first;
    return it->second;
  }

 private:
  // Whether the entry at `index` is met for the first time (in the call, over every thread).
  bool first_use(uint32_t index) {
    if (shared_) return shared_->first_use(index);
    if (charged_[index]) return false;
    charged_[index] = true;
    return true;
  }

  static constexpr uint64_t KEPT_BYTES = uint64_t{1} << 20;  // larger expansions are written at each use

  const Dictionary& dict_;
  uint64_t limit_;
  const TokenTable* table_;
  SharedEntries* shared_;
  std::optional<SizeEstimator> sizes_;  // made on the first entry that names others
  uint64_t flushed_ = 0;
  std::vector<bool> charged_;  // by table entry
  std::unordered_map<uint32_t, std::string> by_entry_;
  std::unordered_map<std::string, std::string, TokenHash, std::equal_to<>> cache_;
};

// With `expand_text`, dictionary tokens inside Text count as expanded, as plugins' decompress expands them.
uint64_t token_size(const Token& token, SizeEstimator& est, uint64_t cap, bool expand_text = false) {
  switch (token.kind()) {
    case Token::Kind::Text: {
      std::string_view text = token.get_if<Token::Text>()->text.str();
      return expand_text ? est.text_size(text) : text.size();
    }
    case Token::Kind::DictRef: return est.text_size(token.get_if<Token::DictRef>()->token.str());
    case Token::Kind::Marker: return token.get_if<Token::Marker>()->value.size();
    case Token::Kind::Diff: {
      const auto* d = token.get_if<Token::Diff>();
      return sat_add(est.text_size(d->base.str()), d->patch.size());
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      if (!r->token || r->count == 0) return 0;
      uint64_t inner = token_size(*r->token, est, cap, expand_text);
      return sat_mul(inner, r->count);
    }
  }
  return 0;
}

void append_token(std::string& out, const Token& token, const Dictionary& dict, ResolvedTokens& resolved) {
  switch (token.kind()) {
    case Token::Kind::Text: out += token.get_if<Token::Text>()->text.str(); break;
    case Token::Kind::DictRef: resolved.append(token.get_if<Token::DictRef>()->token.str(), out, STRETCH_BYTES); break;
    case Token::Kind::Marker: out += token.get_if<Token::Marker>()->value.str(); break;
    case Token::Kind::Diff: {
      const auto* d = token.get_if<Token::Diff>();
      out += apply_patch(dict.resolve_recursive(d->base.str()), d->patch.str());
      break;
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      if (!r->token || r->count == 0) break;
      std::string once;
      append_token(once, *r->token, dict, resolved);
      if (once.empty()) break;  // a count near 2^64 must not spin over nothing
      for (uint64_t i = 0; i < r->count; ++i) {
        out += once;
        resolved.check(out);
      }
      break;
    }
  }
}

// A Marker token, or a Repeat of one: written as it stands, out of the restorers' reach.
bool shielded_token(const Token& token) {
  if (token.kind() == Token::Kind::Marker) return true;
  const auto* r = token.get_if<Token::Repeat>();
  return r != nullptr && r->token && shielded_token(*r->token);
}

// The text of a shielded token (the caller has checked its size).
void append_shielded(const Token& token, std::string& out) {
  if (const auto* m = token.get_if<Token::Marker>()) {
    out += m->value.str();
    return;
  }
  const auto* r = token.get_if<Token::Repeat>();
  std::string once;
  append_shielded(*r->token, once);
  if (once.empty()) return;
  for (uint64_t i = 0; i < r->count; ++i) out += once;
}

bool is_utf8(const Token& token) {
  switch (token.kind()) {
    case Token::Kind::Text: return utils::is_valid_utf8(token.get_if<Token::Text>()->text.str());
    case Token::Kind::DictRef: return utils::is_valid_utf8(token.get_if<Token::DictRef>()->token.str());
    case Token::Kind::Marker: return utils::is_valid_utf8(token.get_if<Token::Marker>()->value.str());
    case Token::Kind::Diff: {
      const auto* d = token.get_if<Token::Diff>();
      return utils::is_valid_utf8(d->base.str()) && utils::is_valid_utf8(d->patch.str());
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      return !r->token || is_utf8(*r->token);
    }
  }
  return false;
}

bool dictionary_utf8(const Dictionary& dict) {
  auto map_ok = [](const dictionary_engine::StringMap& m) {
    for (const auto& [key, value] : m)
      if (!utils::is_valid_utf8(key) || !utils::is_valid_utf8(value)) return false;
    return true;
  };
  if (!map_ok(dict.paths) || !map_ok(dict.packages) || !map_ok(dict.macros) || !map_ok(dict.files) ||
      !map_ok(dict.directories) || !map_ok(dict.flags) || !map_ok(dict.aliases))
    return false;
  for (const auto& [name, m] : dict.custom)
    if (!map_ok(m)) return false;
  for (const std::string& value : dict.macros_by_id.values())
    if (!utils::is_valid_utf8(value)) return false;
  return true;
}

// The timestamp converter writes "$PL" only before a blank or a line end, so "$PL" followed by anything
// else ("$PLATFORM", "\"$PL\"") is the user's own text and stays.
void restore_pipeline_tags(std::string& text) {
  constexpr std::string_view TAG = "$PL";
  auto ends_tag = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
  std::string out;
  size_t i = 0;
  for (size_t hit = text.find(TAG); hit != std::string::npos; hit = text.find(TAG, hit + TAG.size())) {
    size_t after = hit + TAG.size();
    if (after < text.size() && !ends_tag(text[after])) continue;
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text, i, hit - i);
    out += "[Pipeline]";
    i = after;
  }
  if (i == 0) return;
  out.append(text, i, std::string::npos);
  text = std::move(out);
}

RehydrationError too_large(uint64_t size, uint64_t cap) {
  return {RehydrationError::Kind::DictResolutionFailed,
          "rebuilt text would exceed " + std::to_string(cap) + " bytes" +
              (size == UINT64_MAX ? std::string() : " (" + std::to_string(size) + ")")};
}

// Rebuilds fuzzy-duplicate lines one line at a time.
class FuzzyLines {
 public:
  FuzzyLines(const Dictionary& dict, uint64_t cap) : dict_(dict), cap_(cap), est_(dict, cap) {}

  // Appends `line` (no line feed), rebuilt when it is a marker line with a usable base, and a line feed.
  // `before`: bytes of the rebuilt text that precede `out`, for the size check.
  std::optional<RehydrationError> append(std::string_view line, std::string& out, uint64_t before = 0) {
    size_t marker = find_marker(line);
    bool rebuilt = false;
    if (marker != std::string_view::npos) {
      std::string_view rest = utils::trim(line.substr(marker + FUZZY_MARKER.size()));
      std::string base;
      std::string_view patch;
      size_t start = 0;
      while (start <= rest.size()) {
        size_t sep = rest.find(", ", start);
        std::string_view part = rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part.size() >= 5 && part.starts_with("base=")) {
          std::string_view raw = part.substr(5);
          // Repeated marker lines usually name the same base: resolve it once.
          if (raw != last_raw_ || !have_last_) {
            if (est_.text_size(raw) > cap_) return too_large(UINT64_MAX, cap_);
            last_resolved_ = dict_.resolve_recursive(raw);
            last_raw_.assign(raw);
            have_last_ = true;
          }
          base = last_resolved_;
        } else if (part.size() > 5 && part.starts_with("patch=")) {
          patch = part.substr(6);
        }
        if (sep == std::string_view::npos) break;
        start = sep + 2;
      }
      // A token base the dictionary does not hold (the user's own "// [FUZZY_DUP]" text) leaves the line as
      // written; a literal base is used as it stands.
      const bool unknown_token = last_raw_.starts_with('$') && base == last_raw_;
      if (!base.empty() && !unknown_token) {
        out += apply_patch(base, patch);
        rebuilt = true;
      }
    }
    if (!rebuilt) out += line;
    out += '\n';
    if (before + out.size() > cap_) return too_large(before + out.size(), cap_);
    return std::nullopt;
  }

 private:
  const Dictionary& dict_;
  uint64_t cap_;
  SizeEstimator est_;
  std::string last_raw_, last_resolved_;
  bool have_last_ = false;
};

// Ranges of a text and what replaces them, collected in order and applied at once: in place when no
// replacement is longer than its range, or none shorter, as a copy of a large text costs a fresh page per 4 KiB.
class Splices {
 public:
  // Replaces [start, end) of the text, after every range added before; equal text is no change.
  void add(std::string_view text, size_t start, size_t end, std::string replacement) {
    if (text.substr(start, end - start) == replacement) return;
    const int64_t grown = static_cast<int64_t>(replacement.size()) - static_cast<int64_t>(end - start);
    grows_ |= grown > 0;
    shrinks_ |= grown < 0;
    delta_ += grown;
    changes_.push_back({start, end, std::move(replacement)});
  }
  // Rebuilt size less the original, so far.
  int64_t delta() const { return delta_; }

  // `extra`: bytes the caller adds after, room for which a copy reserves. `kept`: ranges of the text no change
  // touches, moved to where they stand after the changes.
  void apply(std::string& text, size_t extra = 0, Ranges* kept = nullptr) {
    if (kept) {
      size_t c = 0;
      int64_t shift = 0;
      for (auto& [start, end] : *kept) {
        for (; c < changes_.size() && changes_[c].end <= start; ++c)
          shift += static_cast<int64_t>(changes_[c].line.size()) - static_cast<int64_t>(changes_[c].end - changes_[c].start);
        start = static_cast<size_t>(static_cast<int64_t>(start) + shift);
        end = static_cast<size_t>(static_cast<int64_t>(end) + shift);
      }
    }
    if (changes_.empty()) {
    } else if (!grows_) {
      // Forward: the write position never passes the read position.
      size_t w = changes_.front().start, r = w;
      for (const Change& c : changes_) {
        std::memmove(text.data() + w, text.data() + r, c.start - r);
        w += c.start - r;
        std::memcpy(text.data() + w, c.line.data(), c.line.size());
        w += c.line.size();
        r = c.end;
      }
      std::memmove(text.data() + w, text.data() + r, text.size() - r);
      text.resize(w + (text.size() - r));
    } else if (!shrinks_) {
      // Backward from the end of the longer text: the write position never falls behind the read position.
      size_t r = text.size();
      text.resize(text.size() + static_cast<size_t>(delta_));
      size_t w = text.size();
      for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
        const size_t tail = r - c->end;
        std::memmove(text.data() + w - tail, text.data() + c->end, tail);
        w -= tail;
        std::memcpy(text.data() + w - c->line.size(), c->line.data(), c->line.size());
        w -= c->line.size();
        r = c->start;
      }
    } else {
      std::string out;
      out.reserve(static_cast<size_t>(static_cast<int64_t>(text.size()) + delta_) + extra);
      advise_huge_pages(out);
      size_t r = 0;
      for (const Change& c : changes_) {
        out.append(text, r, c.start - r);
        out += c.line;
        r = c.end;
      }
      out.append(text, r, std::string::npos);
      text = std::move(out);
    }
    changes_.clear();
  }

 private:
  struct Change {
    size_t start, end;
    std::string line;
  };
  std::vector<Change> changes_;
  int64_t delta_ = 0;
  bool grows_ = false, shrinks_ = false;
};

// Rebuilds fuzzy-duplicate lines; every output line ends with a line feed. Only the marker lines are taken one
// by one and spliced into the text.
Result<std::string> rebuild_fuzzy_lines(std::string text, const Dictionary& dict, uint64_t cap,
                                        const Ranges* shielded = nullptr) {
  Splices splices;
  FuzzyLines fuzzy(dict, cap);
  std::string rebuilt;
  size_t pos = 0;  // end of the last marker line
  size_t range = 0;
  for (size_t hit = find_marker(text); hit != std::string::npos; hit = find_marker(text, pos)) {
    const size_t before = text.rfind('\n', hit);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const size_t nl = text.find('\n', hit);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (meets_ranges(shielded, range, start, end)) {  // a Marker value's line stays as it is
      in_ranges(shielded, range, start);
      pos = end;
      if (pos >= text.size()) break;
      continue;
    }
    rebuilt.clear();
    const std::string_view line = std::string_view(text).substr(start, (nl == std::string::npos ? text.size() : nl) - start);
    if (auto failure = fuzzy.append(line, rebuilt, static_cast<uint64_t>(static_cast<int64_t>(start) + splices.delta())))
      return *std::move(failure);
    splices.add(text, start, end, rebuilt);
    pos = end;
    if (pos >= text.size()) break;
  }
  const bool end_line = pos < text.size() && text.back() != '\n';
  const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(text.size()) + splices.delta()) + (end_line ? 1 : 0);
  if (size > cap) return too_large(size, cap);
  splices.apply(text, end_line ? 1 : 0);
  if (end_line) text += '\n';
  return text;
}

// The pipeline's own forms after the plugins: "$PL"/"$FL" tags (then every dictionary token) and fuzzy-duplicate
// lines, in one pass over the lines, as both work line by line. A marker line that only the token expansion
// brings in sends the result through the fuzzy rebuild afterwards.
// Which of the pipeline's own forms a text holds.
struct FinishForms {
  bool tags = false;   // "$PL" or "$FL"
  bool fuzzy = false;  // a fuzzy-duplicate marker

  void add(std::string_view text) {
    tags = tags || text.find("$PL") != std::string_view::npos || text.find("$FL") != std::string_view::npos;
    fuzzy = fuzzy || find_marker(text) != std::string_view::npos;
  }
};

// `known`: the forms of `text` when the caller found them while building it; `table`: the caller's, if any;
// `shielded`: the ranges of Marker values, whose lines stay as they are (and whose forms `known` leaves out).
Result<std::string> finish_text(std::string text, const Dictionary& dict, uint64_t cap, const FinishForms* known = nullptr,
                                const TokenTable* table = nullptr, Ranges shielded = {}) {
  FinishForms forms;
  if (known) {
    forms = *known;
  } else {
    size_t from = 0;
    for (const auto& [start, end] : shielded) {
      forms.add(std::string_view(text).substr(from, start - from));
      from = end;
    }
    forms.add(std::string_view(text).substr(from));
  }
  const bool tags = forms.tags;
  // Expanding tokens never takes the marker apart: it holds no token character next to a "$".
  const bool fuzzy = forms.fuzzy;
  if (!tags && !fuzzy) return text;
  const Ranges* kept = shielded.empty() ? nullptr : &shielded;
  if (!tags) return rebuild_fuzzy_lines(std::move(text), dict, cap, kept);
  {
    SizeEstimator est(dict, cap, table);
    if (est.text_size(text) > cap) return too_large(UINT64_MAX, cap);
  }
  // A line holding a "$": its tags restored and its tokens expanded, with its end.
  std::string line_text;
  auto rebuild_line = [&](std::string_view line, std::string_view end) {
    // "$PL" before the line end is a tag, as before a line feed in the whole text.
    line_text.assign(line);
    if (end == "\r") line_text += '\r';  // a text ending in "\r" keeps it in its last line
    if (end == "\r\n") line_text += '\r';
    restore_pipeline_tags(line_text);
    std::string resolved = dict.resolve_recursive(line_text);
    if (end.ends_with('\n')) resolved += '\n';
    return resolved;
  };
  if (!fuzzy) {
    // Only the lines holding a "$" change: they are spliced into the text.
    Splices splices;
    bool late_marker = false;
    const std::string_view all(text);
    std::string region;
    size_t range = 0;
    for (size_t pos = 0; pos < all.size();) {
      const size_t hit = all.find('$', pos);
      if (hit == std::string_view::npos) break;
      const size_t before = all.rfind('\n', hit);
      const size_t start = before == std::string_view::npos || before < pos ? pos : before + 1;
      const size_t nl = all.find('\n', hit);
      pos = nl == std::string_view::npos ? all.size() : nl + 1;
      if (meets_ranges(kept, range, start, pos)) {
        in_ranges(kept, range, start);
        continue;
      }
      region.clear();
      utils::for_each_line_with_end(all.substr(start, pos - start), [&](std::string_view line, std::string_view end) {
        std::string resolved = rebuild_line(line, end);
        late_marker = late_marker || find_marker(resolved) != std::string::npos;
        region += resolved;
        return true;
      });
      splices.add(all, start, pos, std::move(region));
      region = std::string();
    }
    splices.apply(text, 0, kept ? &shielded : nullptr);
    if (late_marker) return rebuild_fuzzy_lines(std::move(text), dict, cap, kept);
    return text;
  }
  // Tags and fuzzy-duplicate lines: the lines holding a "$" or a marker are rebuilt and spliced into the text, and
  // every line ends with a line feed. The size of the text so far is counted as if it were copied line by line.
  Splices splices;
  FuzzyLines fuzzy_lines(dict, cap);
  std::optional<RehydrationError> failure;
  uint64_t out_size = 0;
  std::string region;  // what the lines of one hit become
  auto finish_line = [&](std::string_view line, std::string_view end) {
    const std::string resolved = rebuild_line(line, end);
    // A token's text may hold line feeds: the fuzzy rebuild goes by the lines of the expanded text.
    utils::for_each_line_keep_cr(resolved, [&](std::string_view piece) {
      failure = fuzzy_lines.append(piece, region, out_size);
      return !failure;
    });
    return !failure;
  };
  // Whole lines that stay as they are. The fuzzy rebuild checks the size after each line: a failure names the
  // size at the first line past the cap.
  auto copy_lines = [&](std::string_view lines) -> std::optional<RehydrationError> {
    const uint64_t before = out_size;
    out_size += lines.size();
    if (out_size <= cap) return std::nullopt;
    const size_t nl = before >= cap ? 0 : lines.find('\n', cap - before);
    return too_large(nl == std::string_view::npos ? out_size + 1 : before + nl + 1, cap);
  };
  const std::string_view all(text);
  size_t pos = 0;  // start of the text not yet gone through, a line start
  size_t dollar = all.find('$'), marker = find_marker(all);
  size_t range = 0;
  while (pos < all.size()) {
    if (dollar < pos) dollar = all.find('$', pos);
    if (marker < pos) marker = find_marker(all, pos);
    const size_t hit = std::min(dollar, marker);
    if (hit == std::string_view::npos) break;
    const size_t before = all.rfind('\n', hit);
    const size_t start = before == std::string_view::npos || before < pos ? pos : before + 1;
    if (auto failure = copy_lines(all.substr(pos, start - pos))) return *std::move(failure);
    const size_t nl = all.find('\n', hit);
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    if (meets_ranges(kept, range, start, pos)) {  // a Marker value's line is kept as it stands
      in_ranges(kept, range, start);
      if (auto failure = copy_lines(all.substr(start, pos - start))) return *std::move(failure);
      continue;
    }
    region.clear();
    utils::for_each_line_with_end(all.substr(start, pos - start), finish_line);
    if (failure) return *std::move(failure);
    out_size += region.size();
    splices.add(all, start, pos, std::move(region));
    region = std::string();
  }
  bool end_line = false;
  if (pos < all.size()) {
    if (auto failure = copy_lines(all.substr(pos))) return *std::move(failure);
    // The fuzzy rebuild ends every line, the last one too.
    if (all.back() != '\n') {
      end_line = true;
      ++out_size;
      if (out_size > cap) return too_large(out_size, cap);
    }
  }
  splices.apply(text, end_line ? 1 : 0);
  if (end_line) text += '\n';
  return text;
}

// The line-wise plugins (in registry order) over a text given in pieces of whole lines: each line goes
// through the plugins in turn, and a rebuilt line (which may now be several, or none) goes on to the later
// ones only, just as whole-text passes one after another would see it. Restorers keep their state from one
// piece to the next. Only lines holding a "$" are offered, except to restorers that see every line.
class LineWalk {
 public:
  struct Stage {
    const plugin_dispatcher::Plugin* plugin;
    std::unique_ptr<plugin_dispatcher::LineRestorer> restorer;
  };

  explicit LineWalk(std::vector<Stage> stages) : stages_(std::move(stages)) {
    for (const Stage& s : stages_) {
      const bool watcher = s.restorer->every_line();
      if (watcher) watchers_.push_back(s.restorer.get());
      traits_.push_back({s.restorer->writes_into(), watcher, s.restorer->line_prefix()});
    }
  }

  bool empty() const { return stages_.empty(); }
  // The plugin that rebuilt the latest changed line, for messages.
  const plugin_dispatcher::Plugin* last() const { return last_; }

  // `text` (whole lines, or the end of the text) restored, appended to `out` (a string, or what has its append).
  template <typename Out>
  void run(std::string_view text, Out& out) { feed(text, 0, out); }
  // No restorer carries anything on to the next line: a fresh walk from here gives the same lines.
  bool at_rest() const { return !plain_lines_wanted(); }

 private:
  bool plain_lines_wanted() const {
    for (const plugin_dispatcher::LineRestorer* w : watchers_)
      if (w->wants_plain_lines()) return true;
    return false;
  }

  // f(line) for the lines holding a "$", and for every line while a restorer wants lines without one.
  template <typename F>
  void for_each_offered_line(std::string_view text, F&& f) {
    for (size_t pos = 0; pos < text.size();) {  // pos starts a line
      size_t start = pos;
      if (!plain_lines_wanted()) {
        const size_t hit = text.find('$', pos);
        if (hit == std::string_view::npos) return;
        const size_t before = text.rfind('\n', hit);
        start = before == std::string_view::npos || before < pos ? pos : before + 1;
      }
      const size_t nl = text.find('\n', start);
      const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      f(text.substr(start, end - start));
      pos = end;
    }
  }

  // The first stage from `stage` on that rebuilds `line` (its index left in `stage`): the rebuilt line, or nothing.
  // With `into`, a stage that writes into the output itself appends its line there (after `before_write`), and
  // `wrote` is set.
  template <typename BeforeWrite>
  std::optional<std::string> restore_from(std::string_view line, size_t& stage, std::string* into, bool& wrote,
                                          BeforeWrite&& before_write) {
    const bool dollar = line.find('$') != std::string_view::npos;
    for (; stage < stages_.size(); ++stage) {
      Stage& s = stages_[stage];
      if (!dollar && !s.restorer->wants_plain_lines()) continue;
      if (traits_[stage].into && into != nullptr) {
        if (!line.starts_with(traits_[stage].prefix)) continue;
        before_write();
        if (s.restorer->restore_into(line, *into)) {
          wrote = true;
          return std::nullopt;
        }
        continue;
      }
      if (auto rebuilt = s.restorer->restore(line)) return rebuilt;
    }
    return std::nullopt;
  }

  // Whether a stage after `stage` may rebuild a line without a "$".
  bool later_wants_plain_lines(size_t stage) const {
    if (watchers_.empty()) return false;
    for (size_t s = stage + 1; s < stages_.size(); ++s)
      if (traits_[s].watcher && stages_[s].restorer->wants_plain_lines()) return true;
    return false;
  }

  // The lines of `text` through the stages from `first` on, appended to `out`.
  template <typename Out>
  void feed(std::string_view text, size_t first, Out& out) {
    size_t pending = 0;  // start of the text not yet written to `out`
    for_each_offered_line(text, [&](std::string_view line) {
      size_t stage = first;
      const size_t at = static_cast<size_t>(line.data() - text.data());
      bool wrote = false;
      size_t mark = 0;
      std::optional<std::string> rebuilt;
      if constexpr (std::is_same_v<Out, std::string>) {
        rebuilt = restore_from(line, stage, &out, wrote, [&] {
          out.append(text.substr(pending, at - pending));
          pending = at;
          mark = out.size();
        });
      } else {
        rebuilt = restore_from(line, stage, nullptr, wrote, [] {});
      }
      if (wrote) {
        // Written straight into `out`; taken back out only for the later stages that could rebuild it again.
        last_ = stages_[stage].plugin;
        pending = at + line.size();
        if constexpr (std::is_same_v<Out, std::string>) {
          const std::string_view written = std::string_view(out).substr(mark);
          if (written.find('$') != std::string_view::npos || later_wants_plain_lines(stage)) {
            std::string again(written);
            out.resize(mark);
            feed(again, stage + 1, out);
          }
        }
        return;
      }
      if (!rebuilt) return;
      out.append(text.substr(pending, at - pending));
      last_ = stages_[stage].plugin;
      feed(*rebuilt, stage + 1, out);
      pending = at + line.size();
    });
    out.append(text.substr(pending));
  }

  struct Traits {
    bool into;                // the restorer writes into the walk's output itself
    bool watcher;             // it may want lines without a "$"
    std::string_view prefix;  // what every line it rebuilds starts with
  };
  std::vector<Stage> stages_;
  std::vector<Traits> traits_;  // by stage
  std::vector<const plugin_dispatcher::LineRestorer*> watchers_;  // restorers that may want lines without a "$"
  const plugin_dispatcher::Plugin* last_ = nullptr;
};

// The rebuild of a large text split over threads: each takes a run of the tokens, expands it and walks the lines
// that start in it (the line running on from the run before belongs to that run's thread, which expands on
// into the next run to finish it). Each writes into its own slot of the one text buffer, sized from the run's
// estimate with room to spare (what overflows a slot is kept aside); the parts are then moved together. Wherever
// the one-thread rebuild could differ or fail (a block open at a part's end, a token charged by its text, a
// budget or size limit reached), nothing is returned and the caller rebuilds on one thread.
class SplitRebuild {
 public:
  // A text past this is left to one thread: restorers' own caps (spaces a code plugin restores) lie above it.
  static constexpr uint64_t MAX_BYTES = uint64_t{1} << 28;

  SplitRebuild(std::span<const Token> tokens, const Dictionary& dict, const plugin_dispatcher::PluginList& plugins,
               const TokenTable& table, uint64_t cap)
      : tokens_(tokens), dict_(dict), plugins_(plugins), table_(table), cap_(cap) {}

  // `hints`: the expected size of each run's text (their count is the number of runs). `shielded` gets the ranges
  // of Marker values in the text.
  std::optional<std::string> run(const std::vector<uint64_t>& hints, size_t workers, FinishForms& forms,
                                 Ranges& shielded) {
    const size_t runs = hints.size();
    parts_ = std::vector<Part>(runs);
    uint64_t slots = 0;
    for (size_t r = 0; r < runs; ++r) {
      parts_[r].slot_at = slots;
      parts_[r].slot = hints[r] + hints[r] / 8 + (size_t{64} << 10);
      slots += parts_[r].slot;
    }
    if (slots > MAX_BYTES) return std::nullopt;
    std::string text;
    // Room for the pipeline forms after, as the one-thread rebuild leaves.
    text.reserve(std::max<uint64_t>(slots, std::min<uint64_t>(slots + slots / 8, cap_)));
    advise_huge_pages(text);
    utils::resize_for_overwrite(text, slots);
    shared_ = std::make_unique<SharedEntries>(table_.size());
    std::atomic<size_t> next = 0;
    try {
      // Runs taken in order by whichever thread is free; each keeps its scratch buffers from one run to the next.
      utils::parallel_for(std::min(workers, runs), workers, [&](size_t) {
        Scratch scratch;
        for (size_t r = next++; r < runs; r = next++) rebuild_run(r, text.data(), scratch);
      });
    } catch (const dictionary_engine::ExpansionLimitExceeded&) {
      return std::nullopt;
    } catch (const NotSplittable&) {
      return std::nullopt;
    }
    uint64_t raw = 0, size = 0, charged = 0;
    bool in_place = true;  // every part moves left, never onto a part not yet moved
    for (const Part& p : parts_) {
      if (p.open && !p.at_end) return std::nullopt;
      raw += p.raw;
      size += p.written + p.spill.size();
      charged = sat_add(charged, p.charged);
      in_place = in_place && size <= p.slot_at + p.slot;
      forms.tags = forms.tags || p.forms.tags;
      forms.fuzzy = forms.fuzzy || p.forms.fuzzy;
    }
    if (raw > cap_ || size > cap_ || size > MAX_BYTES || charged > dictionary_engine::expansion_budget_left())
      return std::nullopt;
    dictionary_engine::charge_expansion(charged);  // what the one thread would have spent
    uint64_t part_at = 0;
    for (const Part& p : parts_) {
      for (const auto& [start, end] : p.shielded) shielded.emplace_back(part_at + start, part_at + end);
      part_at += p.written + p.spill.size();
    }
    if (in_place) {
      size_t at = 0;
      for (Part& p : parts_) {
        if (at != p.slot_at) std::memmove(text.data() + at, text.data() + p.slot_at, p.written);
        std::memcpy(text.data() + at + p.written, p.spill.data(), p.spill.size());
        at += p.written + p.spill.size();
      }
      text.resize(size);
      return text;
    }
    std::string joined;
    joined.reserve(std::min<uint64_t>(size + size / 4, std::max(cap_, size)));
    advise_huge_pages(joined);
    for (const Part& p : parts_) {
      joined.append(text, p.slot_at, p.written);
      joined += p.spill;
    }
    return joined;
  }

 private:
  struct Part {
    uint64_t slot_at = 0, slot = 0;  // where the part's slot lies in the buffer, and its size
    uint64_t written = 0;            // bytes written to the slot
    std::string spill;               // what did not fit in the slot
    FinishForms forms;
    uint64_t raw = 0;      // expanded bytes walked
    uint64_t charged = 0;  // expansion budget spent
    bool open = false;     // a restorer carries a block on past the part's end
    bool at_end = false;   // the part ends the text
    Ranges shielded;       // Marker values, in the part's own bytes
    uint64_t plain_from = 0;  // the forms are looked for from here on (not in a Marker value)
  };

  struct Scratch {
    std::string stretch;
  };

  // Appends to a part's slot, and past its end to the part's spill.
  struct SlotWriter {
    char* slot;
    Part& part;
    void append(std::string_view bytes) {
      const size_t fits = std::min<uint64_t>(bytes.size(), part.slot - part.written);
      std::memcpy(slot + part.written, bytes.data(), fits);
      part.written += fits;
      if (fits < bytes.size()) part.spill.append(bytes.substr(fits));
    }
  };

  void rebuild_run(size_t r, char* buffer, Scratch& scratch) {
    Part& part = parts_[r];
    const size_t n = tokens_.size(), runs = parts_.size();
    const size_t own_end = n * (r + 1) / runs;
    dictionary_engine::ExpansionBudget budget(cap_);
    auto fresh_walk = [&] {
      std::vector<LineWalk::Stage> stages;
      for (const auto& plugin : plugins_) {
        if (plugin->decompress_keeps_text()) continue;
        auto restorer = plugin->line_restorer(dict_);
        if (!restorer) throw NotSplittable();
        stages.push_back({plugin.get(), std::move(restorer)});
      }
      return LineWalk(std::move(stages));
    };
    LineWalk walk = fresh_walk();
    ResolvedTokens resolved(dict_, cap_, &table_, shared_.get());
    std::string& stretch = scratch.stretch;
    stretch.clear();
    SlotWriter out{buffer + part.slot_at, part};
    // The forms in the part's bytes from `from` on (slot, then spill), not before the end of its last Marker value.
    auto look_for_forms = [&](uint64_t from) {
      from = std::max(from, part.plain_from);
      const std::string_view slot(buffer + part.slot_at, part.written);
      if (from < slot.size()) {
        part.forms.add(slot.substr(from));
        if (part.spill.empty()) return;
        // A form across the slot's end and the spill's start.
        std::string seam(slot.substr(std::max<uint64_t>(from, slot.size() < FUZZY_MARKER.size() ? 0 : slot.size() - FUZZY_MARKER.size())));
        seam.append(std::string_view(part.spill).substr(0, FUZZY_MARKER.size()));
        part.forms.add(seam);
        from = slot.size();
      }
      part.forms.add(std::string_view(part.spill).substr(from - slot.size()));
    };
    auto walk_lines = [&](size_t cut) {
      const uint64_t before = part.written + part.spill.size();
      walk.run(std::string_view(stretch).substr(0, cut), out);
      // Whole lines: a form spans no two calls; from a little before them, should one straddle.
      look_for_forms(before < FUZZY_MARKER.size() ? 0 : before - FUZZY_MARKER.size());
      part.raw += cut;
      resolved.flushed(cut);
      stretch.erase(0, cut);
    };
    // A Marker value: written as it stands, after the lines before it; the restorers start afresh after it.
    auto write_shielded = [&](const Token& token) {
      std::string value;
      append_shielded(token, value);
      const uint64_t at = part.written + part.spill.size();
      out.append(value);
      part.shielded.emplace_back(at, at + value.size());
      part.plain_from = at + value.size();
      part.raw += value.size();
      resolved.flushed(value.size());
      walk = fresh_walk();
    };
    size_t i = n * r / runs;
    bool started = r == 0;  // the text before the run's first line end belongs to the run before
    for (; i < own_end; ++i) {
      if (shielded_token(tokens_[i])) {
        // The run before ends its last line here.
        if (started) walk_lines(stretch.size());
        else stretch.clear();
        started = true;
        write_shielded(tokens_[i]);
        continue;
      }
      if (!started && charges_each_use(tokens_[i])) {
        // The thread before expands this token too, and charges it (past the limit it fails, and so does this).
        dictionary_engine::ExpansionBudget uncharged(cap_);
        append_token(stretch, tokens_[i], dict_, resolved);
      } else {
        append_token(stretch, tokens_[i], dict_, resolved);
      }
      if (!started) {
        const size_t nl = stretch.find('\n');
        resolved.flushed(nl == std::string::npos ? stretch.size() : nl + 1);
        stretch.erase(0, nl == std::string::npos ? std::string::npos : nl + 1);
        started = nl != std::string::npos;
      }
      if (stretch.size() >= STRETCH_BYTES) {
        const size_t cut = stretch.rfind('\n') + 1;  // npos + 1 == 0: no whole line yet
        if (cut > 0) walk_lines(cut);
      }
    }
    if (started) {
      // On into the next runs up to the end of the line that runs past this one, or to a Marker, which ends it.
      const size_t own = stretch.size();
      size_t nl = std::string::npos;
      while (i < n && !shielded_token(tokens_[i]) && (nl = stretch.find('\n', own)) == std::string::npos)
        append_token(stretch, tokens_[i++], dict_, resolved);
      if (nl == std::string::npos) nl = stretch.find('\n', own);
      const bool at_marker = nl == std::string::npos && i < n;
      part.at_end = nl == std::string::npos && !at_marker;
      walk_lines(nl == std::string::npos ? stretch.size() : nl + 1);
      part.open = !at_marker && !walk.at_rest();  // a Marker ends every block, on one thread too
    }
    part.charged = cap_ - dictionary_engine::expansion_budget_left();
  }

  // Whether expanding `token` charges the budget at every use, not only at a dictionary entry's first.
  static bool charges_each_use(const Token& token) {
    if (token.kind() == Token::Kind::Diff) return true;
    const auto* r = token.get_if<Token::Repeat>();
    return r != nullptr && r->token && charges_each_use(*r->token);
  }

  std::span<const Token> tokens_;
  const Dictionary& dict_;
  const plugin_dispatcher::PluginList& plugins_;
  const TokenTable& table_;
  uint64_t cap_;
  std::vector<Part> parts_;
  std::unique_ptr<SharedEntries> shared_;
};

}  // namespace

std::string RehydrationError::to_string() const {
  switch (kind) {
    case Kind::UnknownToken: return "E_REHYDRATION_UNKNOWN_TOKEN:" + detail;
    case Kind::DictResolutionFailed: return "E_REHYDRATION_DICT_RESOLUTION_FAILED:" + detail;
    case Kind::PluginNotFound: return "E_REHYDRATION_PLUGIN_NOT_FOUND:" + detail;
    case Kind::PluginDecompressFailed: return "E_REHYDRATION_PLUGIN_DECOMPRESS_FAILED:" + detail;
    case Kind::AstReconstructionFailed: return "E_REHYDRATION_AST_RECONSTRUCTION_FAILED";
  }
  return "E_REHYDRATION_AST_RECONSTRUCTION_FAILED";
}

RehydrationPipeline::RehydrationPipeline(Dictionary dictionary, plugin_dispatcher::PluginList plugins,
                                         uint64_t max_output)
    : dictionary_(std::move(dictionary)), max_output_(max_output) {
  for (auto& plugin : plugins) {
    bool replaced = false;
    for (auto& kept : plugins_) {
      if (kept->name() == plugin->name()) {
        kept = std::move(plugin);
        replaced = true;
        break;
      }
    }
    if (!replaced) plugins_.push_back(std::move(plugin));
  }
}

uint64_t RehydrationPipeline::expanded_size(std::span<const Token> tokens, uint64_t cap, bool expand_text) const {
  SizeEstimator est(dictionary_, cap);
  uint64_t total = 0;
  for (const Token& token : tokens) {
    total = sat_add(total, token_size(token, est, cap, expand_text));
    if (total > cap) return cap + 1;
  }
  return total;
}

std::string RehydrationPipeline::rehydrate_tokens(const std::vector<Token>& tokens) const {
  std::string out;
  ResolvedTokens resolved(dictionary_, max_output_);
  for (const Token& token : tokens) append_token(out, token, dictionary_, resolved);
  return out;
}

Result<std::string> RehydrationPipeline::rehydrate(const compression::CompressionOutput& output, bool texts_utf8) const {
  // The estimate below catches the common blow-ups before anything is built; the budget catches the rest
  // (tokens formed across substitutions, tokens that plugins expand inside text).
  dictionary_engine::ExpansionBudget budget(max_output_);
  try {
    return rehydrate_checked(output.tokens, texts_utf8);
  } catch (const dictionary_engine::ExpansionLimitExceeded&) {
    return too_large(UINT64_MAX, max_output_);
  }
}

Result<std::string> RehydrationPipeline::rehydrate_checked(std::span<const Token> tokens, bool texts_utf8) const {
  // Tokens inside Text are counted too: plugins expand them later, past what the first size would show. The
  // same walk over the tokens checks their texts are UTF-8.
  const TokenTable table(dictionary_);
  const size_t workers = tokens.size() >= PARALLEL_MIN_TOKENS ? utils::processors() : 1;
  // Runs of tokens sized on up to `workers` threads; the running total only grows, so the sum of the runs is past
  // the limit exactly when the running total would have passed it somewhere.
  const size_t runs = tokens.size() >= PARALLEL_MIN_TOKENS && workers > 1 ? 4 * workers : 1;
  struct Run {
    uint64_t size = 0;
    bool utf8 = true;
  };
  std::vector<Run> sized(runs);
  std::atomic<bool> past_limit = false;
  auto size_run = [&](size_t r) {
    SizeEstimator est(dictionary_, max_output_, &table);
    Run& run = sized[r];
    const size_t n = tokens.size();
    for (size_t i = n * r / runs, end = n * (r + 1) / runs; i < end; ++i) {
      const Token& token = tokens[i];
      run.size = sat_add(run.size, token_size(token, est, max_output_, true));
      if (run.size > max_output_ || past_limit.load(std::memory_order_relaxed)) {
        past_limit = true;
        return;
      }
      run.utf8 = run.utf8 && (texts_utf8 || is_utf8(token));
    }
  };
  if (runs == 1) size_run(0);
  else utils::parallel_for(runs, workers, size_run);
  // Every text the rebuilt text is made of is UTF-8, so every text on the way is too: plugins cut lines only at
  // ASCII bytes. Some plugins' whole-text decompress leaves a text that is not UTF-8 alone, which a walk over its
  // lines cannot know.
  uint64_t expanded = 0;
  bool utf8 = texts_utf8 || dictionary_utf8(dictionary_);
  for (const Run& run : sized) {
    expanded = sat_add(expanded, run.size);
    utf8 = utf8 && run.utf8;
  }
  if (past_limit || expanded > max_output_) return too_large(UINT64_MAX, max_output_);

  std::vector<LineWalk::Stage> stages;
  bool by_line = utf8;
  for (const auto& plugin : plugins_) {
    if (!by_line) break;
    if (plugin->decompress_keeps_text()) continue;
    auto restorer = plugin->line_restorer(dictionary_);
    if (!restorer) {
      by_line = false;
      break;
    }
    stages.push_back({plugin.get(), std::move(restorer)});
  }

  std::string text;
  if (by_line && runs > 1 && expanded <= SplitRebuild::MAX_BYTES) {
    std::vector<uint64_t> hints(runs);
    for (size_t r = 0; r < runs; ++r) hints[r] = sized[r].size;
    FinishForms forms;
    Ranges shielded;
    SplitRebuild split(tokens, dictionary_, plugins_, table, max_output_);
    if (auto built = split.run(hints, workers, forms, shielded))
      return finish_text(std::move(*built), dictionary_, max_output_, &forms, &table, std::move(shielded));
  }
  if (by_line) {
    // Every plugin restores line by line: the tokens are expanded a stretch of lines at a time and each stretch
    // goes through the walk at once, so the text is built once, in its final form.
    LineWalk walk(std::move(stages));
    auto line_stages = [&] {
      std::vector<LineWalk::Stage> fresh;
      for (const auto& plugin : plugins_)
        if (!plugin->decompress_keeps_text()) fresh.push_back({plugin.get(), plugin->line_restorer(dictionary_)});
      return fresh;
    };
    Ranges shielded;
    size_t plain_from = 0;  // the forms are looked for from here on (not in a Marker value)
    // Plugins' own markers rebuild more than the estimate counts: room for a quarter more, as growing a large
    // text by doubling copies it into memory that is touched a page at a time. Never past the size limit.
    text.reserve(std::min(expanded + expanded / 4, max_output_));
    advise_huge_pages(text);
    std::string stretch;
    ResolvedTokens resolved(dictionary_, max_output_, &table);
    FinishForms forms;
    std::optional<RehydrationError> failure;
    auto flush = [&](bool all) {
      const size_t cut = all ? stretch.size() : stretch.rfind('\n') + 1;  // npos + 1 == 0: no whole line yet
      if (cut == 0) return;
      const uint64_t room = std::min<uint64_t>(text.capacity() + std::max(text.capacity() / 2, 2 * cut), max_output_);
      if (text.capacity() - text.size() < 2 * cut && room > text.capacity()) {
        text.reserve(room);
        advise_huge_pages(text);
      }
      const size_t before = text.size();
      walk.run(std::string_view(stretch).substr(0, cut), text);
      // Searched while the new lines are in cache; from a little before them, should a form straddle.
      const size_t from = before < FUZZY_MARKER.size() ? 0 : before - FUZZY_MARKER.size();
      forms.add(std::string_view(text).substr(std::max(from, plain_from)));
      resolved.flushed(cut);
      stretch.erase(0, cut);
      if (text.size() > max_output_ && !failure) {
        const plugin_dispatcher::Plugin* last = walk.last();
        failure = RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                                   std::string(last ? last->name() : "") + ": rebuilt text exceeds the size limit"};
      }
    };
    for (const Token& token : tokens) {
      if (shielded_token(token)) {
        // A Marker value, as it stands, after the lines before it; the restorers start afresh after it.
        flush(true);
        if (failure) return *std::move(failure);
        const size_t at = text.size();
        append_shielded(token, text);
        shielded.emplace_back(at, text.size());
        plain_from = text.size();
        resolved.flushed(text.size() - at);
        if (text.size() > max_output_)
          return RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                                  std::string(walk.last() ? walk.last()->name() : "") + ": rebuilt text exceeds the size limit"};
        walk = LineWalk(line_stages());
        continue;
      }
      append_token(stretch, token, dictionary_, resolved);
      if (stretch.size() >= STRETCH_BYTES) flush(false);
      if (failure) return *std::move(failure);
    }
    flush(true);
    if (failure) return *std::move(failure);
    return finish_text(std::move(text), dictionary_, max_output_, &forms, &table, std::move(shielded));
  }
  text.reserve(expanded_size(tokens, max_output_));
  Ranges shielded;
  {
    ResolvedTokens resolved(dictionary_, max_output_, &table);
    for (const Token& token : tokens) {
      if (!shielded_token(token)) {
        append_token(text, token, dictionary_, resolved);
        continue;
      }
      const size_t at = text.size();
      append_shielded(token, text);
      shielded.emplace_back(at, text.size());
    }
  }
  if (shielded.empty()) {
    if (auto failure = restore_plugin_markers(text, utf8)) return *std::move(failure);
    return finish_text(std::move(text), dictionary_, max_output_);
  }
  // The text between Marker values restored piece by piece, the values kept as they stand.
  std::string restored;
  size_t from = 0;
  for (auto& [start, end] : shielded) {
    std::string piece = text.substr(from, start - from);
    if (auto failure = restore_plugin_markers(piece, utf8)) return *std::move(failure);
    restored += piece;
    from = end;
    const size_t at = restored.size();
    restored.append(text, start, end - start);
    start = at;
    end = restored.size();
  }
  std::string piece = text.substr(from);
  if (auto failure = restore_plugin_markers(piece, utf8)) return *std::move(failure);
  restored += piece;
  if (restored.size() > max_output_) return too_large(restored.size(), max_output_);
  return finish_text(std::move(restored), dictionary_, max_output_, nullptr, nullptr, std::move(shielded));
}

std::optional<RehydrationError> RehydrationPipeline::restore_plugin_markers(std::string& text, bool by_line) const {
  // Consecutive line-wise plugins share one walk; a whole-text plugin runs on the text as it stands.
  std::vector<LineWalk::Stage> stages;
  auto too_big = [&](const plugin_dispatcher::Plugin* plugin) -> std::optional<RehydrationError> {
    if (text.size() <= max_output_) return std::nullopt;
    return RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                            std::string(plugin ? plugin->name() : "") + ": rebuilt text exceeds the size limit"};
  };
  auto walk = [&]() -> std::optional<RehydrationError> {
    if (stages.empty()) return std::nullopt;
    LineWalk lines(std::move(stages));
    stages.clear();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    lines.run(text, out);
    text = std::move(out);
    return too_big(lines.last());
  };
  for (const auto& plugin : plugins_) {
    if (plugin->decompress_keeps_text()) continue;
    if (by_line) {
      if (auto restorer = plugin->line_restorer(dictionary_)) {
        stages.push_back({plugin.get(), std::move(restorer)});
        continue;
      }
    }
    if (auto failure = walk()) return failure;
    if (!plugin->decompress_needed(text)) continue;  // none of its markers: decompress would copy the text
    text = plugin->decompress(text, dictionary_);
    if (auto failure = too_big(plugin.get())) return failure;
  }
  return walk();
}

bool is_utf8_text(std::string_view text) {
  constexpr size_t PART_BYTES = size_t{1} << 20;
  const size_t workers = text.size() >= 4 * PART_BYTES ? utils::processors() : 1;
  if (workers == 1) return utils::is_valid_utf8(text);
  // Parts start at a character's first byte (a stray continuation byte fails in the part it starts).
  const size_t parts = std::min(4 * workers, text.size() / PART_BYTES);
  std::vector<size_t> cuts(parts + 1, text.size());
  cuts[0] = 0;
  for (size_t i = 1; i < parts; ++i) {
    size_t cut = text.size() / parts * i;
    for (int k = 0; k < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) ++cut;
    cuts[i] = cut;
  }
  std::atomic<bool> valid = true;
  utils::parallel_for(parts, workers, [&](size_t i) {
    if (valid.load(std::memory_order_relaxed) && !utils::is_valid_utf8(text.substr(cuts[i], cuts[i + 1] - cuts[i])))
      valid = false;
  });
  return valid;
}

std::string apply_patch(std::string_view base, std::string_view patch) {
  if (patch.empty()) return std::string(base);
  std::vector<std::string_view> words = utils::split_white_space(base);
  for (std::string_view entry : utils::split_char(patch, ',')) {
    std::vector<std::string_view> parts = utils::split_char(entry, ':');
    if (parts.size() != 2) continue;
    uint64_t index = utils::parse_u64(parts[0]).value_or(9999);
    // Split at every "->"; exactly two pieces or the entry is skipped.
    std::string_view change = parts[1];
    size_t arrow = change.find("->");
    if (arrow == std::string_view::npos || change.find("->", arrow + 2) != std::string_view::npos) continue;
    if (index < words.size()) words[index] = change.substr(arrow + 2);
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace mossglint::core::rehydration_pipeline
