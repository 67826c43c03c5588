// Hands out the dictionary tokens of one compress call: "$P<n>" for paths, "$PK<n>" for packages, "$M<n>" for
// macros and "$C<n>" for compile commands. Shared by every engine and worker of the call through
// std::shared_ptr; every operation may run on any thread at the same time. Entries only grow.
// A text that is not tokenised (too short, or a path that already is a token) comes back unchanged, so the
// result can always replace the text. A returned token resolves in every later snapshot.
// Ids come from per-manager atomic counters, taken by each thread in blocks of 100 (compile commands one at a
// time): one thread alone gets 1, 2, 3, ... in call order; several threads get unique ids with gaps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dictionary_engine/token.h"
#include "core/dictionary_manager/kind_table.h"

namespace mossglint::core::dictionary_engine {
struct Dictionary;
}

namespace mossglint::core::dictionary_manager {

// The tokens any manager hands out on one thread while a log is open there, each with its text: what a plugin's
// output names, known before the call's dictionary exists (the dispatcher reads a slice's output back with it).
// Opening a log sets it aside for the thread until it closes; logs nest. Asked for tokens it never saw, it knows
// nothing; answers for tokens of several managers would mix, so open one only around one manager's use.
class TokenLog {
 public:
  TokenLog();
  ~TokenLog();
  TokenLog(const TokenLog&) = delete;
  TokenLog& operator=(const TokenLog&) = delete;

  bool empty() const { return entries_.empty(); }
  // Every token seen, entered into `dict` under its kind.
  void fill(dictionary_engine::Dictionary& dict) const;

 private:
  friend class DictionaryManager;
  static void record(dictionary_engine::TokenKind kind, const std::string& token, std::string_view text);

  std::unordered_map<std::string, std::pair<dictionary_engine::TokenKind, std::string>> entries_;
  TokenLog* outer_;
};

class DictionaryManager {
 public:
  // `shards`: of each kind's table (one for a manager only one thread uses).
  explicit DictionaryManager(size_t shards = KindTable::SHARDS);
  DictionaryManager(const DictionaryManager&) = delete;
  DictionaryManager& operator=(const DictionaryManager&) = delete;

  static std::shared_ptr<DictionaryManager> create() { return std::make_shared<DictionaryManager>(); }

  // A manager for one thread's share of a call: it knows the same reserved tokens as `call` and keeps the
  // order in which it minted, so its entries can later be moved into `call` (see `hold_minted`).
  static std::shared_ptr<DictionaryManager> create_local(const DictionaryManager& call);

  // The kind whose table holds `kind`'s entries (Directory and any other kind share the macros').
  static dictionary_engine::TokenKind table_kind(dictionary_engine::TokenKind kind);

  struct Minted {
    dictionary_engine::TokenKind kind;
    uint64_t id;  // the token is made when asked for: a listing of paths mints one entry per line
    std::string text;

    std::string token() const { return dictionary_engine::make_token(kind, id); }
  };
  // Entries in the order they were minted (only for a manager made by `create_local`), with the texts moved out:
  // the manager is left empty. A text refers only to tokens minted before it. Untabled macros (below) are left
  // out; with `untabled`, one flag per minted entry in order, set for an untabled macro. No other thread may use
  // the manager meanwhile.
  std::vector<Minted> take_minted(std::vector<bool>* untabled = nullptr);
  // A minted entry left in its table: its kind and the entry (nullptr for an untabled macro).
  struct Held {
    dictionary_engine::TokenKind kind;
    KindTable::Entry* entry;

    std::string token() const { return dictionary_engine::make_token(kind, entry->id); }
  };
  // take_minted without moving the texts: every minted entry in order, left where it is stored until the manager
  // goes (its text may be moved away). The indexes go now, so nothing is found in the manager afterwards: a
  // chunk's entries then move once, into the call's lists, instead of through a copy made beside them.
  std::vector<Held> hold_minted();

  // Macros a local manager mints in order but does not store: texts its owner keeps (repeated input lines,
  // which would otherwise cost an entry each in every chunk). `find` gives the id of such a text, so the
  // macro calls answer it as if it were stored.
  class UntabledMacros {
   public:
    virtual std::optional<uint64_t> find(std::string_view text) const = 0;

   protected:
    ~UntabledMacros() = default;
  };
  // Set before use by a single owner thread; cleared (nullptr) before the lookup goes away.
  void set_untabled(const UntabledMacros* untabled) { untabled_ = untabled; }
  struct MacroId {
    uint64_t id;
    bool stored;  // the text was a stored macro: nothing new was minted
  };
  // The id of the stored macro `text`, or a new macro id minted in order for an untabled text.
  MacroId mint_untabled_macro(std::string_view text);

  // The id the n-th (from 1) token of `kind` minted by one thread alone gets: n-th among the ids not reserved.
  uint64_t nth_unreserved_id(dictionary_engine::TokenKind kind, uint64_t n) const;
  // Enters `text` under the token of `kind` and `id`, numbered elsewhere (on another manager's behalf), as if
  // minted here: the counter of `kind` moves past `id`. The text must be new to this manager.
  void insert_numbered(dictionary_engine::TokenKind kind, uint64_t id, std::string text);
  // The same for a manager whose entries are only taken afterwards (take_snapshot, take_macros), never looked up:
  // the parallel road's join enters each chunk's new entries in list `list` of `lists` (open_joined), one thread
  // a list at a time, without the tables' indexes (on a listing of paths they were twice the texts' room).
  void open_joined(size_t lists);
  void reserve_joined(size_t list, dictionary_engine::TokenKind kind, size_t n);
  void add_joined(size_t list, dictionary_engine::TokenKind kind, uint64_t id, std::string text);

  // The token of `text` of the given kind (not Directory), minted when new; unlike the get_or_add_* calls it
  // applies no length or "$" rule, because the text was already accepted elsewhere.
  std::string adopt(dictionary_engine::TokenKind kind, std::string_view text);
  std::string adopt(dictionary_engine::TokenKind kind, std::string&& text);

  // Texts under 10 bytes and texts starting with "$" come back unchanged; "" gives "".
  std::string get_or_add_path(std::string_view path);
  // Names under 5 bytes come back unchanged.
  std::string get_or_add_package(std::string_view name);
  // Texts under 10 bytes come back unchanged.
  std::string get_or_add_macro(std::string_view text);
  void add_macros(const std::vector<std::string>& texts);
  // Lines under 10 bytes are skipped; tokens are not returned.
  void add_compile_commands(const std::vector<std::string>& lines);

  // The current entries as a Dictionary. Absolute paths sharing a long prefix under enough files are
  // rewritten onto "$D<n>" directory tokens, numbered afresh (deterministically) by each snapshot.
  dictionary_engine::Dictionary snapshot() const;
  // The same snapshot, with the texts moved into it: the manager is left empty (a text asked for later gets a
  // new token). For the end of a call, so the texts are not held twice. No other thread may use it meanwhile.
  dictionary_engine::Dictionary take_snapshot();
  // The macros alone, by ascending id, with their texts moved out (a later snapshot has none). No other thread
  // may use the manager meanwhile.
  std::vector<dictionary_engine::NumberedText> take_macros();

  // Marks every "$P<n>", "$PK<n>", "$M<n>", "$D<n>" and "$C<n>" token written in `input` as taken, so no token
  // minted later (directory tokens of snapshots included) equals text the user wrote; a token run on into
  // letters ("$P1C") is taken too, and so is a token that only a plugin's rewrite completes: after a "$" and
  // terminal escape sequences, or after a "$" written encoded ("\u0024", "\x24", "&#36;", "%24", ...). Call it once,
  // before the manager is shared with other threads. A large input is read in parts on up to `workers` threads
  // (utils/worker_pool.h).
  void set_reserved_tokens(std::string_view input, size_t workers = 1);
  // The same in two steps, for a caller that reads the input in parts on its own threads: the tokens whose "$"
  // lies in [from, to) of `input` (a token may run on past `to`; parts cut anywhere find together what one
  // pass finds), then those of every part marked as taken.
  using ReservedFound = std::vector<std::pair<size_t, uint64_t>>;
  static void find_reserved_tokens(std::string_view input, size_t from, size_t to, ReservedFound& out);
  void set_reserved_found(const std::vector<ReservedFound>& parts);

  // The stored text of a minted "$P" token.
  std::optional<std::string> path_text(std::string_view token) const;

  // Process-wide unique number of this manager; thread-local id blocks use it to recognise their manager.
  uint64_t serial() const { return serial_; }

 private:
  struct Reserved;
  using TokenKind = dictionary_engine::TokenKind;
  uint64_t next_id(TokenKind kind);
  std::atomic<uint64_t>& counter(TokenKind kind);
  bool is_reserved(TokenKind kind, uint64_t id) const;
  std::string get_or_add(KindTable& table, TokenKind kind, std::string_view text, std::string* owned = nullptr);
  KindTable& table_of(TokenKind kind);
  void move_counter_past(TokenKind kind, uint64_t id);  // the next id of `kind` minted here is above `id`
  // f(kind, entry) for each minted entry in order (entry nullptr for an untabled macro), when keeps_order_.
  template <typename F>
  void each_in_order(F&& f);
  template <bool Consume>
  dictionary_engine::Dictionary build_snapshot();

  KindTable paths_;
  KindTable packages_;
  KindTable macros_;
  KindTable compiles_;
  std::atomic<uint64_t> path_counter_{1};
  std::atomic<uint64_t> package_counter_{1};
  std::atomic<uint64_t> macro_counter_{1};
  std::atomic<uint64_t> compile_counter_{1};
  const uint64_t serial_;
  std::shared_ptr<const Reserved> reserved_;
  bool keeps_order_ = false;
  mutable std::mutex order_mutex_;
  // Per minted entry, in order, when keeps_order_: its kind (its table's entries come in the same order), or
  // UNTABLED. A byte each, where a pointer and a kind took 16 and as much again unused as the list grew.
  static constexpr uint8_t UNTABLED = 0xFF;
  std::vector<uint8_t> order_;
  const UntabledMacros* untabled_ = nullptr;
};

}  // namespace mossglint::core::dictionary_manager
