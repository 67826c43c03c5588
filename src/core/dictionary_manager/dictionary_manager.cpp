#include "core/dictionary_manager/dictionary_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/dictionary_engine/dictionary.h"
#include "core/utils/control_sequences.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::dictionary_manager {
namespace {

using dictionary_engine::make_token;
using dictionary_engine::TokenKind;

constexpr uint64_t ID_BLOCK = 100;
constexpr size_t MIN_PATH = 10;
constexpr size_t MIN_MACRO = 10;
constexpr size_t MIN_PACKAGE = 5;
constexpr size_t MIN_COMPILE = 10;
constexpr size_t KIND_COUNT = 5;

std::atomic<uint64_t> NEXT_SERIAL{1};

// The token a run of token characters starts with: "$P1" for "$P1", and also for "$P1C" or "$P1_x". Such a
// run is no token as written, but a plugin that rewrites what follows the digits (a path "C:..." right after
// "$P1" becoming "$P2") leaves the user's "$P1" standing alone, where decompress would expand it.
std::optional<dictionary_engine::ParsedToken> leading_token(std::string_view run) {
  size_t end = run.starts_with("$PK") ? 3 : 2;
  while (end < run.size() && run[end] >= '0' && run[end] <= '9') ++end;
  return dictionary_engine::parse_token(run.substr(0, end));
}

// A thread's reserved ids for one manager. The manager is known by its serial, never by its address, and no
// reference keeps it alive. A few slots let a thread alternate between managers without losing its blocks.
struct IdBlock {
  uint64_t serial = 0;
  uint64_t next = 0;
  uint64_t end = 0;
};
struct IdCache {
  static constexpr size_t SLOTS = 4;
  IdBlock slots[SLOTS];
  size_t victim = 0;
};

// A thread's latest answers, so a text that every worker asks for again and again (the directory of each
// log line's path) is answered without touching the shared shard lock. Valid for good: a text's token never
// changes once given, and a slot names its manager by serial and its kind.
struct HitCache {
  static constexpr size_t SLOTS = 16;
  struct Slot {
    uint64_t serial = 0;
    TokenKind kind = TokenKind::Path;
    std::string text;
    std::string token;
  };
  Slot slots[SLOTS];
};

thread_local HitCache HIT_CACHE;
constexpr size_t HIT_CACHE_MAX = 256;

thread_local IdCache PATH_ID_CACHE;
thread_local IdCache PKG_ID_CACHE;
thread_local IdCache MACRO_ID_CACHE;

uint64_t take_from_block(IdCache& cache, uint64_t serial, std::atomic<uint64_t>& counter) {
  IdBlock* slot = nullptr;
  for (IdBlock& b : cache.slots) {
    if (b.serial == serial) {
      slot = &b;
      break;
    }
  }
  if (slot == nullptr) {
    slot = &cache.slots[cache.victim];
    cache.victim = (cache.victim + 1) % IdCache::SLOTS;
    slot->serial = serial;
    slot->next = slot->end = 0;
  }
  if (slot->next >= slot->end) {
    uint64_t start = counter.fetch_add(ID_BLOCK, std::memory_order_relaxed);
    slot->next = start;
    slot->end = start + ID_BLOCK;
  }
  return slot->next++;
}

// The directory trie of the snapshot keeps only what can matter: a directory qualifies only when more than
// ten paths run through it (or through two of its children), so a node that ten paths or fewer reach, and
// everything below it, is never kept. A path of a million segments shared by nobody costs one look-up.
constexpr uint32_t BUSY = 11;

struct TrieNode {
  std::string_view seg;            // views a path text of the snapshot, then the snapshot's own copy
  uint32_t count = 0;              // paths through this node
  bool has_children = false;       // some path continues below it (kept or not)
  int dir = -1;                    // index of the directory usable for rewriting paths, or -1
  std::vector<uint32_t> children;  // kept children, in byte order of their segments

  const TrieNode* find_child(const std::vector<TrieNode>& nodes, std::string_view s) const {
    auto it = std::lower_bound(children.begin(), children.end(), s,
                               [&](uint32_t c, std::string_view v) { return nodes[c].seg < v; });
    return it != children.end() && nodes[*it].seg == s ? &nodes[*it] : nullptr;
  }
};

// Next non-empty segment of `text` at or after `pos` ('/' separated); false at the end.
bool next_segment(std::string_view text, size_t& pos, std::string_view& seg) {
  while (pos <= text.size()) {
    size_t slash = text.find('/', pos);
    size_t end = slash == std::string_view::npos ? text.size() : slash;
    size_t from = pos;
    pos = slash == std::string_view::npos ? text.size() + 1 : slash + 1;
    if (end > from) {
      seg = text.substr(from, end - from);
      return true;
    }
  }
  return false;
}

// A path on its way down the trie: the segment it took at the current level (none before the first) and the node
// it is in. Three words, with no list of the paths beside them: on a listing of paths the walkers were the largest
// thing a call held.
struct Walker {
  const std::string* text;
  size_t seg_end;     // where the segment taken ends
  uint32_t seg_size;  // its length (never 0), or 0 before the first
  uint32_t node;

  std::string_view seg() const { return std::string_view(*text).substr(seg_end - seg_size, seg_size); }
};

// nodes[0] is the root; `active` holds a walker per absolute path, at the root. Level by level, the paths still
// inside kept nodes are grouped by (node, next segment); a group of more than ten paths becomes a kept node. The
// walkers are filtered in place level by level.
std::vector<TrieNode> build_busy_trie(std::vector<Walker>& active) {
  std::vector<TrieNode> nodes(1);
  nodes[0].count = static_cast<uint32_t>(active.size());
  while (!active.empty()) {
    size_t live = 0;
    for (Walker& w : active) {
      const std::string_view text = *w.text;
      size_t pos = w.seg_size == 0 ? 0 : w.seg_end + 1;
      std::string_view seg;
      if (!next_segment(text, pos, seg)) continue;
      nodes[w.node].has_children = true;
      if (seg.size() > std::numeric_limits<uint32_t>::max()) continue;  // eleven such paths would be 44 GiB
      w.seg_end = static_cast<size_t>(seg.data() - text.data()) + seg.size();
      w.seg_size = static_cast<uint32_t>(seg.size());
      active[live++] = w;
    }
    active.resize(live);
    // Parent then byte order, so each parent's kept children come out sorted.
    std::sort(active.begin(), active.end(), [](const Walker& x, const Walker& y) {
      return x.node != y.node ? x.node < y.node : x.seg() < y.seg();
    });
    size_t kept = 0;
    for (size_t i = 0; i < active.size();) {
      size_t j = i + 1;
      while (j < active.size() && active[j].node == active[i].node && active[j].seg() == active[i].seg()) ++j;
      if (j - i >= BUSY) {
        const auto id = static_cast<uint32_t>(nodes.size());
        TrieNode node;
        node.seg = active[i].seg();
        node.count = static_cast<uint32_t>(j - i);
        nodes[active[i].node].children.push_back(id);
        nodes.push_back(std::move(node));
        for (size_t k = i; k < j; ++k) {
          active[kept] = active[k];
          active[kept++].node = id;
        }
      }
      i = j;
    }
    active.resize(kept);
  }
  return nodes;
}

size_t kind_index(TokenKind k) { return static_cast<size_t>(k); }

}  // namespace

struct DictionaryManager::Reserved {
  std::unordered_set<uint64_t> ids[KIND_COUNT];
  std::vector<uint64_t> sorted[KIND_COUNT];  // the same ids in ascending order
};

DictionaryManager::DictionaryManager(size_t shards)
    : paths_(true, shards),
      packages_(false, shards),
      macros_(false, shards),
      compiles_(false, shards),
      serial_(NEXT_SERIAL.fetch_add(1, std::memory_order_relaxed)) {}

bool DictionaryManager::is_reserved(TokenKind kind, uint64_t id) const {
  if (!reserved_) return false;
  const auto& set = reserved_->ids[kind_index(kind)];
  return !set.empty() && set.count(id) != 0;
}

uint64_t DictionaryManager::next_id(TokenKind kind) {
  for (;;) {
    uint64_t id;
    switch (kind) {
      case TokenKind::Path: id = take_from_block(PATH_ID_CACHE, serial_, path_counter_); break;
      case TokenKind::Package: id = take_from_block(PKG_ID_CACHE, serial_, package_counter_); break;
      case TokenKind::Macro: id = take_from_block(MACRO_ID_CACHE, serial_, macro_counter_); break;
      default: id = compile_counter_.fetch_add(1, std::memory_order_relaxed); break;
    }
    if (!is_reserved(kind, id)) return id;
  }
}

// Look-up first under a read lock; a new text is minted under the shard's write lock, so one text gets one
// token even when threads race on it.
std::string DictionaryManager::get_or_add(KindTable& table, TokenKind kind, std::string_view text, std::string* owned) {
  // Only short texts are remembered per thread: a long one would be held a second time for no gain.
  const bool cacheable = owned == nullptr && text.size() <= HIT_CACHE_MAX;
  HitCache::Slot* hit = nullptr;
  if (cacheable) {
    hit = &HIT_CACHE.slots[(std::hash<std::string_view>{}(text) + kind_index(kind)) % HitCache::SLOTS];
    if (hit->serial == serial_ && hit->kind == kind && hit->text == text) {
      TokenLog::record(kind, hit->token, text);
      return hit->token;
    }
  }
  std::optional<uint64_t> id = owned ? std::nullopt : table.find(text);
  if (!id && untabled_ && kind == TokenKind::Macro) id = untabled_->find(text);
  if (!id) {
    id = table.get_or_insert(
        text, owned, [&] { return next_id(kind); },
        [&](KindTable::Entry& e) {
          if (keeps_order_) {
            std::lock_guard<std::mutex> lock(order_mutex_);
            order_.push_back(static_cast<uint8_t>(kind));
          }
        });
  }
  std::string token = make_token(kind, *id);
  TokenLog::record(kind, token, text);
  if (hit) {
    hit->serial = serial_;
    hit->kind = kind;
    hit->text.assign(text);
    hit->token = token;
  }
  return token;
}

namespace {
thread_local TokenLog* OPEN_LOG = nullptr;
}  // namespace

TokenLog::TokenLog() : outer_(OPEN_LOG) { OPEN_LOG = this; }

TokenLog::~TokenLog() { OPEN_LOG = outer_; }

void TokenLog::record(TokenKind kind, const std::string& token, std::string_view text) {
  TokenLog* log = OPEN_LOG;
  if (log != nullptr && log->entries_.find(token) == log->entries_.end())
    log->entries_.try_emplace(token, kind, std::string(text));
}

void TokenLog::fill(dictionary_engine::Dictionary& dict) const {
  for (const auto& [token, entry] : entries_) {
    switch (entry.first) {
      case TokenKind::Path: dict.paths.insert_or_assign(token, entry.second); break;
      case TokenKind::Package: dict.packages.insert_or_assign(token, entry.second); break;
      case TokenKind::Compile: dict.flags.insert_or_assign(token, entry.second); break;
      default: dict.macros.insert_or_assign(token, entry.second); break;
    }
  }
}

TokenKind DictionaryManager::table_kind(TokenKind kind) {
  return kind == TokenKind::Path || kind == TokenKind::Package || kind == TokenKind::Compile ? kind : TokenKind::Macro;
}

KindTable& DictionaryManager::table_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Path: return paths_;
    case TokenKind::Package: return packages_;
    case TokenKind::Compile: return compiles_;
    default: return macros_;
  }
}

std::string DictionaryManager::get_or_add_path(std::string_view path) {
  if (path.empty()) return {};
  if (path.front() == '$' || path.size() < MIN_PATH) return std::string(path);
  return get_or_add(paths_, TokenKind::Path, path);
}

std::string DictionaryManager::get_or_add_package(std::string_view name) {
  if (name.size() < MIN_PACKAGE) return std::string(name);
  return get_or_add(packages_, TokenKind::Package, name);
}

std::string DictionaryManager::get_or_add_macro(std::string_view text) {
  if (text.size() < MIN_MACRO) return std::string(text);
  return get_or_add(macros_, TokenKind::Macro, text);
}

void DictionaryManager::add_macros(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) get_or_add_macro(t);
}

void DictionaryManager::add_compile_commands(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.size() < MIN_COMPILE) continue;
    get_or_add(compiles_, TokenKind::Compile, line);
  }
}

std::shared_ptr<DictionaryManager> DictionaryManager::create_local(const DictionaryManager& call) {
  auto local = std::make_shared<DictionaryManager>(1);  // the chunk's worker alone uses it
  local->reserved_ = call.reserved_;
  local->keeps_order_ = true;
  return local;
}

template <typename F>
void DictionaryManager::each_in_order(F&& f) {
  KindTable::Blocks::Cursor cursors[KIND_COUNT];
  for (const uint8_t record : order_) {
    if (record == UNTABLED) {
      f(TokenKind::Macro, nullptr);
      continue;
    }
    const auto kind = static_cast<TokenKind>(record);
    KindTable& table = table_of(kind);
    KindTable::Entry* entry = table.next_stored(cursors[kind_index(table_kind(kind))]);
    if (entry == nullptr) throw std::logic_error("E_DICTIONARY_ORDER");
    f(kind, entry);
  }
}

DictionaryManager::MacroId DictionaryManager::mint_untabled_macro(std::string_view text) {
  if (std::optional<uint64_t> id = macros_.find(text)) return {*id, true};
  const uint64_t id = next_id(TokenKind::Macro);
  if (keeps_order_) {
    std::lock_guard<std::mutex> lock(order_mutex_);
    order_.push_back(UNTABLED);
  }
  return {id, false};
}

std::vector<DictionaryManager::Minted> DictionaryManager::take_minted(std::vector<bool>* untabled) {
  std::vector<Minted> out;
  out.reserve(order_.size());
  if (untabled) untabled->reserve(order_.size());
  each_in_order([&](TokenKind kind, KindTable::Entry* entry) {
    if (untabled) untabled->push_back(entry == nullptr);
    if (entry) out.push_back({kind, entry->id, std::move(entry->text)});
  });
  std::vector<uint8_t>().swap(order_);
  for (KindTable* t : {&paths_, &packages_, &macros_, &compiles_}) t->drain([](KindTable::Entry&) {});
  return out;
}

std::vector<DictionaryManager::Held> DictionaryManager::hold_minted() {
  std::vector<Held> out;
  out.reserve(order_.size());
  each_in_order([&](TokenKind kind, KindTable::Entry* entry) { out.push_back({kind, entry}); });
  std::vector<uint8_t>().swap(order_);
  for (KindTable* t : {&paths_, &packages_, &macros_, &compiles_}) t->drop_index();
  return out;
}

std::atomic<uint64_t>& DictionaryManager::counter(TokenKind kind) {
  switch (kind) {
    case TokenKind::Path: return path_counter_;
    case TokenKind::Package: return package_counter_;
    case TokenKind::Compile: return compile_counter_;
    default: return macro_counter_;
  }
}

uint64_t DictionaryManager::nth_unreserved_id(TokenKind kind, uint64_t n) const {
  if (!reserved_) return n;
  const std::vector<uint64_t>& taken = reserved_->sorted[kind_index(kind)];
  // The smallest id with exactly n free ids up to it: id - (reserved ids <= id) grows by one at each free id.
  uint64_t lo = n, hi = n + taken.size();
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const auto below = static_cast<uint64_t>(std::upper_bound(taken.begin(), taken.end(), mid) - taken.begin());
    if (mid - below < n) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void DictionaryManager::move_counter_past(TokenKind kind, uint64_t id) {
  std::atomic<uint64_t>& next = counter(kind);
  for (uint64_t cur = next.load(std::memory_order_relaxed);
       cur <= id && !next.compare_exchange_weak(cur, id + 1, std::memory_order_relaxed);) {
  }
}

void DictionaryManager::insert_numbered(TokenKind kind, uint64_t id, std::string text) {
  move_counter_past(kind, id);
  table_of(kind).get_or_insert(text, &text, [id] { return id; }, [&](KindTable::Entry&) {
    if (keeps_order_) {
      std::lock_guard<std::mutex> lock(order_mutex_);
      order_.push_back(static_cast<uint8_t>(kind));
    }
  });
}

void DictionaryManager::open_joined(size_t lists) {
  for (KindTable* t : {&paths_, &packages_, &macros_, &compiles_}) t->open_lists(lists);
}

void DictionaryManager::reserve_joined(size_t list, TokenKind kind, size_t n) { table_of(kind).reserve_list(list, n); }

void DictionaryManager::add_joined(size_t list, TokenKind kind, uint64_t id, std::string text) {
  move_counter_past(kind, id);
  table_of(kind).append(list, id, std::move(text));
}

std::string DictionaryManager::adopt(TokenKind kind, std::string_view text) {
  return get_or_add(table_of(kind), kind == TokenKind::Directory ? TokenKind::Macro : kind, text);
}

std::string DictionaryManager::adopt(TokenKind kind, std::string&& text) {
  const std::string_view view = text;
  return get_or_add(table_of(kind), kind == TokenKind::Directory ? TokenKind::Macro : kind, view, &text);
}

std::optional<std::string> DictionaryManager::path_text(std::string_view token) const {
  auto parsed = dictionary_engine::parse_token(token);
  if (!parsed || parsed->kind != TokenKind::Path || make_token(TokenKind::Path, parsed->id) != token) return std::nullopt;
  return paths_.text_of(parsed->id);
}

// The token that starts at byte `at` of `input` when a "$" stands in front of it, if any.
static std::optional<dictionary_engine::ParsedToken> token_after(std::string_view input, size_t at) {
  char probe[24] = {'$'};
  const std::string_view rest = input.substr(at, sizeof probe - 1);
  std::memcpy(probe + 1, rest.data(), rest.size());
  return leading_token(std::string_view(probe, rest.size() + 1));
}

// The bytes after `at` that the compress roads and the plugins which clean terminal output strip (every sequence
// of utils::control_sequences, ESC and one byte), so the text after them follows a "$" at `at - 1` once stripped.
static size_t skip_escape_sequences(std::string_view input, size_t at) {
  while (at + 1 < input.size() && input[at] == '\x1b') {
    if (const size_t removed = utils::removed_sequence_length(input, at)) {
      at += removed;
      continue;
    }
    const char c = input[at + 1];
    if (c != '[') {
      if (!((c >= '@' && c <= 'Z') || c == '-' || c == '_')) break;
      at += 2;
      continue;
    }
    size_t k = at + 2;
    while (k < input.size() && input[k] >= '0' && input[k] <= '?') ++k;
    while (k < input.size() && input[k] >= ' ' && input[k] <= '/') ++k;
    if (k == input.size() || input[k] < '@' || input[k] > '~') break;
    at = k + 1;
  }
  return at;
}

// A "$" written in another form that a plugin's rewrite decodes: JSON's and YAML's escapes, XML's character
// references, percent-encoding (YAML tags), each led by one of ENCODED_LEADS.
constexpr std::string_view ENCODED_DOLLARS[] = {"\\u0024", "\\U00000024", "\\x24", "&#36;", "&#x24;", "%24"};
constexpr char ENCODED_LEADS[] = {'\\', '&', '%'};

// The tokens whose "$" lies in [from, to) of `input`, as (kind index, id); a token may run on past `to`. No
// token holds a "$" after its first, so parts cut anywhere together find what one pass over the input finds.
// A token becomes one only once a plugin rewrites the text around it counts too: after a "$" and terminal escape
// sequences, or after an encoded "$" (then the form's first byte lies in [from, to)), so a text that a rewrite turns
// into "$M1" never reads as another entry.
static void find_reserved(std::string_view input, size_t from, size_t to, std::vector<std::pair<size_t, uint64_t>>& out) {
  size_t pos = from;
  while (pos < to) {
    const void* p = std::memchr(input.data() + pos, '$', to - pos);
    if (p == nullptr) break;
    size_t dollar = static_cast<size_t>(static_cast<const char*>(p) - input.data());
    size_t end = dictionary_engine::token_end(input, dollar);
    if (auto tok = leading_token(input.substr(dollar, end - dollar))) out.emplace_back(kind_index(tok->kind), tok->id);
    if (end == dollar + 1 && dollar + 1 < input.size() && input[dollar + 1] == '\x1b')
      if (auto tok = token_after(input, skip_escape_sequences(input, dollar + 1)))
        out.emplace_back(kind_index(tok->kind), tok->id);
    pos = end > dollar + 1 ? end : dollar + 1;
  }
  for (const char lead : ENCODED_LEADS) {
    for (pos = from; pos < to;) {
      const void* p = std::memchr(input.data() + pos, lead, to - pos);
      if (p == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(p) - input.data());
      for (std::string_view form : ENCODED_DOLLARS)
        if (input.substr(at, form.size()) == form) {
          if (auto tok = token_after(input, at + form.size())) out.emplace_back(kind_index(tok->kind), tok->id);
          break;
        }
      pos = at + 1;
    }
  }
}

void DictionaryManager::find_reserved_tokens(std::string_view input, size_t from, size_t to, ReservedFound& out) {
  find_reserved(input, from, std::min(to, input.size()), out);
}

void DictionaryManager::set_reserved_tokens(std::string_view input, size_t workers) {
  constexpr size_t MIN_PART = size_t{4} << 20;  // smaller parts cost more in starting threads than they save
  const size_t parts = std::max<size_t>(1, std::min(workers, input.size() / MIN_PART));
  if (parts == 1) {  // most inputs: one part, which mostly finds nothing
    ReservedFound one;
    find_reserved(input, 0, input.size(), one);
    if (one.empty()) {
      reserved_ = nullptr;
      return;
    }
    std::vector<ReservedFound> found(1);
    found[0] = std::move(one);
    set_reserved_found(found);
    return;
  }
  std::vector<ReservedFound> found(parts);
  auto scan = [&](size_t p) { find_reserved(input, input.size() * p / parts, input.size() * (p + 1) / parts, found[p]); };
  if (parts == 1) scan(0);
  else utils::parallel_for(parts, workers, scan);
  set_reserved_found(found);
}

void DictionaryManager::set_reserved_found(const std::vector<ReservedFound>& found) {
  if (std::all_of(found.begin(), found.end(), [](const ReservedFound& part) { return part.empty(); })) {
    reserved_ = nullptr;  // most inputs hold no token-like text: no tables to build
    return;
  }
  auto reserved = std::make_shared<Reserved>();
  bool any = false;
  for (const auto& part : found)
    for (const auto& [kind, id] : part) {
      reserved->ids[kind].insert(id);
      any = true;
    }
  for (size_t k = 0; k < KIND_COUNT; ++k) {
    reserved->sorted[k].assign(reserved->ids[k].begin(), reserved->ids[k].end());
    std::sort(reserved->sorted[k].begin(), reserved->sorted[k].end());
  }
  reserved_ = any ? std::shared_ptr<const Reserved>(std::move(reserved)) : nullptr;
}

dictionary_engine::Dictionary DictionaryManager::snapshot() const {
  // Reads only: without Consume nothing is changed.
  return const_cast<DictionaryManager*>(this)->build_snapshot<false>();
}

dictionary_engine::Dictionary DictionaryManager::take_snapshot() {
  dictionary_engine::Dictionary dict = build_snapshot<true>();
  std::vector<uint8_t>().swap(order_);
  return dict;
}

std::vector<dictionary_engine::NumberedText> DictionaryManager::take_macros() {
  std::vector<dictionary_engine::NumberedText> out;
  out.reserve(macros_.size());
  macros_.drain([&](KindTable::Entry& e) { out.push_back({e.id, std::move(e.text)}); });
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

template <bool Consume>
dictionary_engine::Dictionary DictionaryManager::build_snapshot() {
  dictionary_engine::Dictionary dict;
  // Most small calls mint nothing: the trie and its walk below are skipped (the writers sort, so an empty map's
  // buckets do not matter).
  if (paths_.untouched() && packages_.untouched() && macros_.untouched() && compiles_.untouched()) return dict;
  // Each entry's text, copied, or moved when the manager is consumed (then its table is emptied as it goes).
  auto visit = [](KindTable& table, auto&& f) {
    if constexpr (Consume) {
      table.drain([&](KindTable::Entry& e) { f(e.id, std::move(e.text)); });
    } else {
      table.for_each([&](const KindTable::Entry& e) { f(e.id, std::string(e.text)); });
    }
  };

  // 1. Trie of the absolute paths (only the nodes that more than ten of them share), children in byte order
  // so that numbering is reproducible. It is built from views of the table's texts and its segments are then
  // copied, so each text can move into the dictionary on its own: a list of them all beside the dictionary was a
  // third of a listing's peak.
  std::vector<TrieNode> nodes;
  std::string segments;
  const size_t path_count = paths_.size();  // each count takes every shard's lock
  {
    std::vector<Walker> walkers;
    walkers.reserve(path_count);
    paths_.for_each([&](const KindTable::Entry& e) {
      if (!e.text.empty() && e.text.front() == '/') walkers.push_back({&e.text, 0, 0, 0});
    });
    nodes = build_busy_trie(walkers);
  }
  {
    size_t bytes = 0;
    for (const TrieNode& n : nodes) bytes += n.seg.size();
    segments.reserve(bytes);  // never grows past this, so the views stay put
    for (TrieNode& n : nodes) {
      const size_t at = segments.size();
      segments.append(n.seg);
      n.seg = std::string_view(segments).substr(at, n.seg.size());
    }
  }

  // 2. Directory tokens, depth first in child order; a token is numbered before the ones below it.
  struct Dir {
    std::string token;
    std::string definition;
    uint32_t node;
  };
  std::vector<Dir> dirs;
  uint64_t next_dir = 1;
  struct Frame {
    uint32_t node;
    size_t next_child;
    std::string prefix;  // token of the nearest qualifying ancestor, or ""
    size_t rel_len;      // byte length of the relative path below it
    size_t rel_from;     // index in `segs` where the relative path starts
  };
  std::vector<std::string_view> segs;  // segments of the node being visited, from the root
  std::vector<Frame> stack;
  stack.push_back({0, 0, std::string(), 0, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child == nodes[top.node].children.size()) {
      stack.pop_back();
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    const uint32_t child_id = nodes[top.node].children[top.next_child++];
    const TrieNode& child = nodes[child_id];
    const std::string_view seg = child.seg;
    const size_t rel_len = top.rel_len == 0 ? seg.size() : top.rel_len + 1 + seg.size();
    const size_t rel_from = top.rel_from;
    std::string prefix = top.prefix;
    segs.push_back(seg);

    bool qualifies = false;
    if (rel_len >= 16) {
      if (!child.has_children) {
        qualifies = child.count > 10;
      } else {
        int busy = 0;
        for (uint32_t g : child.children)
          if (nodes[g].count > 10 && ++busy >= 2) break;
        qualifies = busy >= 2;
      }
    }
    if (qualifies) {
      uint64_t id = next_dir++;
      while (is_reserved(TokenKind::Directory, id)) id = next_dir++;
      std::string token = make_token(TokenKind::Directory, id);
      std::string def = prefix.empty() ? std::string() : prefix;
      for (size_t i = rel_from; i < segs.size(); ++i) {
        def += '/';
        def += segs[i];
      }
      dirs.push_back({token, std::move(def), child_id});
      stack.push_back({child_id, 0, std::move(token), 0, segs.size()});
    } else {
      stack.push_back({child_id, 0, std::move(prefix), rel_len, rel_from});
    }
  }

  // 3.-4. Directories whose definition expands (at most one level) to an absolute path can rewrite paths.
  std::unordered_map<std::string_view, const std::string*> def_by_token;
  for (const Dir& d : dirs) def_by_token.emplace(d.token, &d.definition);
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& def = dirs[i].definition;
    bool absolute_def = !def.empty() && def.front() == '/';
    if (!absolute_def && def.starts_with("$D")) {
      std::string_view head = std::string_view(def).substr(0, def.find('/'));
      auto it = def_by_token.find(head);
      absolute_def = it != def_by_token.end() && !it->second->starts_with("$D");
    }
    if (absolute_def) nodes[dirs[i].node].dir = static_cast<int>(i);
  }

  // 5. Each absolute path takes the deepest usable directory that is a prefix of it at a segment boundary.
  // Walking the trie gives the longest such prefix; an empty segment ("//") ends the walk because no
  // directory path contains one.
  auto deepest_dir = [&](std::string_view text) -> std::pair<int, size_t> {
    std::pair<int, size_t> choice{-1, 0};
    if (dirs.empty() || text.empty() || text.front() != '/') return choice;
    const TrieNode* node = &nodes[0];
    size_t pos = 1;
    while (pos <= text.size()) {
      size_t slash = text.find('/', pos);
      size_t end = slash == std::string::npos ? text.size() : slash;
      if (end == pos) break;
      node = node->find_child(nodes, text.substr(pos, end - pos));
      if (node == nullptr) break;
      if (node->dir >= 0) choice = {node->dir, end};
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    return choice;
  };
  dict.paths.reserve(path_count);
  visit(paths_, [&](uint64_t id, std::string&& text) {
    const auto [dir, cut] = deepest_dir(text);
    if (dir >= 0) {
      std::string rewritten = dirs[static_cast<size_t>(dir)].token;
      rewritten.append(text, cut, std::string::npos);
      std::string().swap(text);
      dict.paths.emplace(make_token(TokenKind::Path, id), std::move(rewritten));
    } else {
      dict.paths.emplace(make_token(TokenKind::Path, id), std::move(text));
    }
  });

  // 6. The other maps are plain copies.
  auto fill = [&](KindTable& table, TokenKind kind, dictionary_engine::StringMap& into) {
    visit(table, [&](uint64_t id, std::string&& text) { into.emplace(make_token(kind, id), std::move(text)); });
  };
  fill(packages_, TokenKind::Package, dict.packages);
  fill(macros_, TokenKind::Macro, dict.macros);
  fill(compiles_, TokenKind::Compile, dict.flags);
  for (Dir& d : dirs) dict.directories.emplace(std::move(d.token), std::move(d.definition));
  return dict;
}

}  // namespace mossglint::core::dictionary_manager
