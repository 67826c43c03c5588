#include "core/plugin_dispatcher/error_lines.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/dictionary_engine/dictionary.h"
#include "core/utils/ansi.h"
#include "core/utils/error_signal.h"
#include "core/utils/literal_search.h"
#include "core/utils/text.h"

namespace mossglint::core::plugin_dispatcher {
namespace {

namespace u = core::utils;

// A Marker costs its value and four bytes by the result's own measure.
constexpr size_t MARKER_COST = 4;
// Letters of missing lines looked for in one pass of an automaton (some 12 MiB of it at the most).
constexpr size_t LITERAL_BATCH_BYTES = size_t{1} << 18;
// Passes over the output are bounded by this many times the bytes of slice and output together: what is left
// unsearched then counts as missing (the line is added, or the slice kept), so no slice costs more than linear time.
constexpr size_t SEARCH_WORK_FACTOR = 8;
// Few letters to look for in little output are looked for one by one: building the automaton costs some fifty
// instructions a byte of its strings, many times what a skipping search of a short text costs.
constexpr size_t DIRECT_SEARCH_WORK = size_t{1} << 20;
// A line longer than this (a minified document, a log without line feeds) is looked for by its error records:
// around each word the text up to the nearest of RECORD_ENDS or RECORD_REACH bytes away, in pieces cut at
// PIECE_ENDS; every piece's letters and digits must be found. A rewrite that reorders the members of a document
// keeps each member whole, and a key holding a line of megabytes would cost an automaton of gigabytes.
constexpr size_t LONG_LINE_BYTES = 4096;
constexpr size_t RECORD_REACH = 256;
constexpr std::string_view RECORD_ENDS = "{}[]<>";
constexpr std::string_view PIECE_ENDS = ",;";
// More records than this on one long line and the line counts as missing when not kept as written.
constexpr size_t MAX_RECORDS_PER_LINE = 4096;
constexpr size_t LONGEST_WORD = 9;  // "exception", "traceback"

// The words of carries_error_signal, for the slice's keyword pass: a slice without them holds no error line.
const text_slicer::DetectWords ERROR_WORDS(text_slicer::DetectWords::Case::Folded, u::ERROR_SIGNAL_WORDS);

// The line as a reader sees it: terminal control sequences removed (`held` keeps a rewritten text).
std::string_view without_controls(std::string_view line, std::string& held) {
  if (line.find('\x1b') == std::string_view::npos) return line;
  held = u::strip_ansi(line);
  return held;
}

// The letters and digits of a text, all of them and line by line (spans of `all`).
struct Letters {
  std::string all;
  std::vector<std::pair<size_t, size_t>> lines;

  explicit Letters(std::string_view text) {
    all.reserve(text.size());
    size_t pos = 0;
    while (pos <= text.size()) {
      const void* nl = pos < text.size() ? std::memchr(text.data() + pos, '\n', text.size() - pos) : nullptr;
      const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
      const size_t from = all.size();
      u::append_letters_and_digits(text.substr(pos, end - pos), all);
      if (all.size() > from) lines.emplace_back(from, all.size() - from);
      pos = end + 1;
    }
  }
};

// Distinct texts by a number: compared one by one while few (most slices hold a handful of error lines, and
// hashing each and a node for each cost more than the comparisons), hashed past that.
class ViewIndex {
 public:
  void reserve(size_t n) {
    if (n > LINEAR) {
      big_ = true;
      map_.reserve(n);
    } else {
      small_.reserve(n);
    }
  }
  // The number kept for `key` (`value` when it is new), and whether it is new; valid until the next call.
  std::pair<size_t*, bool> try_emplace(std::string_view key, size_t value) {
    if (!big_) {
      for (auto& [k, v] : small_)
        if (same(k, key)) return {&v, false};
      if (small_.size() < LINEAR) {
        small_.emplace_back(key, value);
        return {&small_.back().second, true};
      }
      big_ = true;
      map_.reserve(2 * LINEAR);
      map_.insert(small_.begin(), small_.end());
      small_.clear();
    }
    auto [it, added] = map_.try_emplace(key, value);
    return {&it->second, added};
  }
  const size_t* find(std::string_view key) const {
    if (!big_) {
      for (const auto& [k, v] : small_)
        if (same(k, key)) return &v;
      return nullptr;
    }
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  static constexpr size_t LINEAR = 8;
  // Lengths and last bytes first: lines of a slice seldom share both.
  static bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a.back() == b.back() && std::memcmp(a.data(), b.data(), a.size()) == 0));
  }
  bool big_ = false;
  std::vector<std::pair<std::string_view, size_t>> small_;
  std::unordered_map<std::string_view, size_t> map_;
};

// The missing lines by a key of each (several lines may share one), marked once a text is found to hold it.
class KeyIndex {
 public:
  KeyIndex(const std::vector<std::string_view>& keys, const std::vector<size_t>& missing) : next_(keys.size(), NONE) {
    first_.reserve(missing.size());
    for (size_t i : missing) {
      auto [head, added] = first_.try_emplace(keys[i], i);
      if (!added) {
        next_[i] = *head;
        *head = i;
      }
      if (lengths_.size() <= keys[i].size()) lengths_.resize(keys[i].size() + 1, 0);
      lengths_[keys[i].size()] = 1;
    }
  }
  // Whether some key is `n` bytes long: other texts need no hashing.
  bool length_wanted(size_t n) const { return n < lengths_.size() && lengths_[n]; }
  bool mark(std::string_view text, std::vector<char>& marked) const {
    const size_t* head = first_.find(text);
    if (head == nullptr) return false;
    for (size_t i = *head; i != NONE; i = next_[i]) marked[i] = 1;
    return true;
  }

 private:
  static constexpr size_t NONE = static_cast<size_t>(-1);
  ViewIndex first_;
  std::vector<size_t> next_;
  std::vector<char> lengths_;
};

void keep_unmarked(const std::vector<char>& marked, std::vector<size_t>& missing) {
  size_t left = 0;
  for (size_t i : missing)
    if (!marked[i]) missing[left++] = i;
  missing.resize(left);
}

// Keeps in `missing` (indexes into the `lines` lines `index` was made of) only the lines no line of the text equals,
// both trimmed: most plugins keep an error line as it stands. Only text lines as long as some indexed line are
// hashed. `index` may hold lines no longer missing: marking one changes nothing.
void drop_kept_as_written(std::string_view text, const KeyIndex& index, size_t lines, std::vector<size_t>& missing) {
  std::vector<char> kept(lines, 0);
  bool any = false;
  for (size_t pos = 0; pos < text.size();) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Lines that start and end in ASCII other than white space need no trimming (most of them).
    const auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (line.empty() || !plain(line.front()) || !plain(line.back())) line = u::trim(line);
    if (index.length_wanted(line.size())) any = index.mark(line, kept) || any;
    pos = end + 1;
  }
  if (any) keep_unmarked(kept, missing);
}

// What must be found of each missing line: its letters and digits whole, or for a long line those of each piece
// of its error records. Probes are distinct (several lines may share one); `first` and `ids` give each missing line's
// (in `missing` order), and `never` marks long lines with more records than are looked for.
struct Probes {
  std::string letters;
  std::vector<std::string_view> probes;  // views of `letters`
  std::vector<size_t> first;             // per missing line and one past the last: into `ids`
  std::vector<size_t> ids;
  std::vector<char> never;
};

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The pieces of the error records of a long line, as [from, to) spans of it; false past MAX_RECORDS_PER_LINE.
bool record_pieces(std::string_view line, std::vector<std::pair<size_t, size_t>>& out) {
  size_t records = 0;
  for (size_t pos = 0;;) {
    const size_t hit = u::find_error_signal(line, pos);
    if (hit == std::string_view::npos) return true;
    if (++records > MAX_RECORDS_PER_LINE) return false;
    size_t from = u::floor_char_boundary(line, hit > RECORD_REACH ? hit - RECORD_REACH : 0);
    for (size_t k = hit; k > from; --k)
      if (is_one_of(line[k - 1], RECORD_ENDS)) {
        from = k;
        break;
      }
    const size_t limit = u::floor_char_boundary(line, std::min(line.size(), hit + RECORD_REACH));
    size_t to = limit;
    for (size_t k = hit; k < limit; ++k)
      if (is_one_of(line[k], RECORD_ENDS)) {
        to = k;
        break;
      }
    const size_t end = to;
    for (size_t k = from; k <= end; ++k)
      if (k == end || is_one_of(line[k], PIECE_ENDS)) {
        if (k > from) out.emplace_back(from, k);
        from = k + 1;
      }
    // A word the reach cuts off starts a record of its own.
    pos = std::max(hit + 1, end == limit && end >= LONGEST_WORD ? end - (LONGEST_WORD - 1) : end);
  }
}

// `missing` indexes `seen`.
Probes probes_of(const std::vector<std::string_view>& seen, const std::vector<size_t>& missing) {
  Probes p;
  std::vector<std::pair<size_t, size_t>> spans;  // every probe's letters in `p.letters`, repeats included
  std::vector<std::pair<size_t, size_t>> pieces;
  p.first.reserve(missing.size() + 1);
  p.never.assign(missing.size(), 0);
  for (size_t m = 0; m < missing.size(); ++m) {
    p.first.push_back(spans.size());
    const std::string_view line = seen[missing[m]];
    pieces.clear();
    if (line.size() <= LONG_LINE_BYTES) {
      pieces.emplace_back(0, line.size());
    } else if (!record_pieces(line, pieces)) {
      p.never[m] = 1;
      continue;
    }
    for (const auto& [from, to] : pieces) {
      const size_t at = p.letters.size();
      u::append_letters_and_digits(line.substr(from, to - from), p.letters);
      if (p.letters.size() > at) spans.emplace_back(at, p.letters.size() - at);
    }
  }
  p.first.push_back(spans.size());
  // Views are taken once the letters no longer move.
  ViewIndex distinct;
  distinct.reserve(spans.size());
  p.ids.reserve(spans.size());
  for (const auto& [at, n] : spans) {
    const std::string_view probe = std::string_view(p.letters).substr(at, n);
    auto [id, added] = distinct.try_emplace(probe, p.probes.size());
    if (added) p.probes.push_back(probe);
    p.ids.push_back(*id);
  }
  return p;
}

// Drops from `missing` (indexes into `seen`) every line the text carries: each probe of it equal to a line of the
// text's letters and digits, or inside them. `budget` bounds the bytes the automaton passes may walk.
void drop_carried(std::string_view text, const std::vector<std::string_view>& seen, std::vector<size_t>& missing,
                  size_t budget) {
  const Probes p = probes_of(seen, missing);
  std::string held;
  const Letters letters(without_controls(text, held));
  std::vector<size_t> all(p.probes.size());
  for (size_t k = 0; k < all.size(); ++k) all[k] = k;
  std::vector<char> found(p.probes.size(), 0);
  {
    const KeyIndex index(p.probes, all);
    for (const auto& [from, n] : letters.lines)
      if (index.length_wanted(n)) index.mark(std::string_view(letters.all).substr(from, n), found);
  }
  // The rest inside the text's letters, in batches of bounded size: the automaton costs some fifty bytes a byte
  // of its strings, and a slice of megabytes of dropped lines must not cost gigabytes. A key longer than the
  // text's letters cannot be inside them.
  size_t spent = 0;
  for (size_t at = 0; at < all.size();) {
    std::vector<std::string_view> wanted;
    std::vector<size_t> owner;
    size_t bytes = 0;
    for (; at < all.size() && bytes < LITERAL_BATCH_BYTES; ++at) {
      const size_t k = all[at];
      if (found[k] || p.probes[k].size() > letters.all.size()) continue;
      wanted.push_back(p.probes[k]);
      owner.push_back(k);
      bytes += p.probes[k].size();
    }
    if (wanted.empty()) continue;
    spent += bytes + letters.all.size();
    if (spent > budget) break;
    std::vector<char> hit(wanted.size(), 0);
    if (wanted.size() * letters.all.size() <= DIRECT_SEARCH_WORK) {
      for (size_t k = 0; k < wanted.size(); ++k)
        hit[k] = ::memmem(letters.all.data(), letters.all.size(), wanted[k].data(), wanted[k].size()) != nullptr;
    } else {
      u::LiteralSearch(wanted).mark_found(letters.all, hit);
    }
    for (size_t k = 0; k < wanted.size(); ++k)
      if (hit[k]) found[owner[k]] = 1;
  }
  size_t left = 0;
  for (size_t m = 0; m < missing.size(); ++m) {
    bool carried = !p.never[m];
    for (size_t j = p.first[m]; j < p.first[m + 1] && carried; ++j) carried = found[p.ids[j]] != 0;
    if (!carried) missing[left++] = missing[m];
  }
  missing.resize(left);
}

// The output as decompress gives it back, as far as these plugins and tokens go.
std::string rebuilt(std::string text, const PluginList& plugins, const dictionary_manager::TokenLog& log) {
  dictionary_engine::Dictionary dictionary;
  log.fill(dictionary);
  for (const PluginPtr& p : plugins)
    if (!p->decompress_keeps_text() && p->decompress_needed(text)) text = p->decompress(text, dictionary);
  // The timestamp converter's tag: decompress writes "[Pipeline]" for it.
  if (text.find("$PL") != std::string::npos) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t pos = 0;;) {
      const size_t hit = text.find("$PL", pos);
      if (hit == std::string::npos) {
        out.append(text, pos);
        break;
      }
      out.append(text, pos, hit - pos).append("[Pipeline]");
      pos = hit + 3;
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace

ErrorLines::ErrorLines(std::string_view text) {
  ViewIndex index;
  // The words are searched in the whole text; only the lines they stand in are cut out.
  for (size_t pos = 0;;) {
    const size_t hit = u::find_error_signal(text, pos);
    if (hit == std::string_view::npos) break;
    const void* before = hit > pos ? ::memrchr(text.data() + pos, '\n', hit - pos) : nullptr;
    const size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - text.data()) + 1 : pos;
    const void* nl = std::memchr(text.data() + hit, '\n', text.size() - hit);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto [at, added] = index.try_emplace(line, lines_.size());
    if (added)
      lines_.push_back({line, 1});
    else
      ++lines_[*at].count;  // at most the slice's line count: no overflow
    pos = end + 1;
  }
}

ErrorLines::ErrorLines(const Slice& slice) : ErrorLines(slice.found(ERROR_WORDS) ? slice.text : std::string_view()) {}

namespace {

// The result's text, viewed where there is one token (else joined in `joined`); none when a token is neither Text
// nor Marker.
std::optional<std::string_view> output_of(const CompressResult& result, std::string& joined) {
  if (result.tokens.size() == 1 && result.tokens.front().as_text()) return result.tokens.front().as_text()->str();
  for (const Token& token : result.tokens) {
    if (const auto* t = token.as_text()) {
      joined.append(t->str());
    } else if (const auto* m = token.get_if<Token::Marker>()) {
      joined.append(m->value.str());
    } else {
      return std::nullopt;
    }
  }
  return std::string_view(joined);
}

// keep_error_lines past its early exits: `output` (the result's text) differs from the slice's.
void keep_missing(CompressResult& result, const Slice& slice, std::string_view output, const ErrorLines& lines,
                  const PluginList& plugins, const dictionary_manager::TokenLog& log) {
  const std::vector<ErrorLines::Line>& all = lines.lines();
  std::vector<std::string> stripped(all.size());
  std::vector<std::string_view> seen;  // each line as a reader sees it: controls removed, trimmed
  seen.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) seen.push_back(u::trim(without_controls(all[i].text, stripped[i])));
  std::vector<size_t> missing(all.size());
  for (size_t i = 0; i < all.size(); ++i) missing[i] = i;

  // Output holding tokens or markers is read as decompress gives it back.
  std::string back;
  std::string_view read = output;
  // One index of every line serves both readings.
  const KeyIndex index(seen, missing);
  drop_kept_as_written(read, index, seen.size(), missing);
  if (!missing.empty() && output.find('$') != std::string_view::npos) {
    back = rebuilt(std::string(output), plugins, log);
    read = back;
    drop_kept_as_written(read, index, seen.size(), missing);
  }
  if (!missing.empty())
    drop_carried(read, seen, missing, SEARCH_WORK_FACTOR * (slice.text.size() + read.size()) + LITERAL_BATCH_BYTES);
  if (!missing.empty() && !result.counted_lines.empty()) {
    // The lines' index looks the counted lines up: only those as long as some error line are hashed.
    std::vector<char> counted(seen.size(), 0);
    bool any = false;
    for (std::string_view line : result.counted_lines)
      if (index.length_wanted(line.size())) any = index.mark(line, counted) || any;
    if (any) keep_unmarked(counted, missing);
  }
  if (missing.empty()) return;

  std::string value;
  for (size_t i : missing) {
    if (!value.empty()) value.push_back('\n');
    value.append(stripped[i].empty() ? all[i].text : std::string_view(stripped[i]));
    if (all[i].count > 1) value.append(" [x").append(std::to_string(all[i].count)).push_back(']');
  }
  const bool line_feed = !output.empty() && output.back() != '\n';
  if (output.size() + (line_feed ? 1 : 0) + value.size() + MARKER_COST >= slice.text.size()) {
    result.tokens.clear();
    result.tokens.push_back(Token::text_view(slice.text));
    return;
  }
  if (line_feed) result.tokens.push_back(Token::text("\n"));
  result.tokens.push_back(Token::marker(compression::MarkerKind::LogLine, std::move(value)));
}

}  // namespace

bool may_hold_error_lines(const Slice& slice) { return slice.found(ERROR_WORDS); }

void keep_error_lines(CompressResult& result, const Slice& slice, const PluginList& plugins,
                      const dictionary_manager::TokenLog& log) {
  std::string joined;
  const std::optional<std::string_view> output = output_of(result, joined);
  // A slice given back as written keeps its lines: they are not looked for.
  if (!output || *output == slice.text) return;
  const ErrorLines lines(slice);
  if (!lines.empty()) keep_missing(result, slice, *output, lines, plugins, log);
}

}  // namespace mossglint::core::plugin_dispatcher
