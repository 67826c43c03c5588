#include "core/plugin_dispatcher/error_lines.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

// The missing lines by a key of each (several lines may share one), marked once a text is found to hold it.
class KeyIndex {
 public:
  KeyIndex(const std::vector<std::string_view>& keys, const std::vector<size_t>& missing) : next_(keys.size(), NONE) {
    first_.reserve(missing.size());
    for (size_t i : missing) {
      auto [it, added] = first_.try_emplace(keys[i], i);
      if (!added) {
        next_[i] = it->second;
        it->second = i;
      }
      if (lengths_.size() <= keys[i].size()) lengths_.resize(keys[i].size() + 1, 0);
      lengths_[keys[i].size()] = 1;
    }
  }
  // Whether some key is `n` bytes long: other texts need no hashing.
  bool length_wanted(size_t n) const { return n < lengths_.size() && lengths_[n]; }
  bool mark(std::string_view text, std::vector<char>& marked) const {
    auto it = first_.find(text);
    if (it == first_.end()) return false;
    for (size_t i = it->second; i != NONE; i = next_[i]) marked[i] = 1;
    return true;
  }

 private:
  static constexpr size_t NONE = static_cast<size_t>(-1);
  std::unordered_map<std::string_view, size_t> first_;
  std::vector<size_t> next_;
  std::vector<char> lengths_;
};

void keep_unmarked(const std::vector<char>& marked, std::vector<size_t>& missing) {
  size_t left = 0;
  for (size_t i : missing)
    if (!marked[i]) missing[left++] = i;
  missing.resize(left);
}

// Keeps in `missing` (indexes into `lines`) only the lines no line of the text equals, both trimmed: most plugins
// keep an error line as it stands. Only text lines as long as some missing line are hashed.
void drop_kept_as_written(std::string_view text, const std::vector<std::string_view>& lines,
                          std::vector<size_t>& missing) {
  const KeyIndex index(lines, missing);
  std::vector<char> kept(lines.size(), 0);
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

// Drops from `missing` (indexes into `keys`) every key the text carries: equal to one of its lines, or inside it.
void drop_carried(std::string_view text, const std::vector<std::string_view>& keys, std::vector<size_t>& missing) {
  std::string held;
  const Letters letters(without_controls(text, held));
  const KeyIndex index(keys, missing);
  std::vector<char> carried(keys.size(), 0);
  for (const auto& [from, n] : letters.lines)
    if (index.length_wanted(n)) index.mark(std::string_view(letters.all).substr(from, n), carried);
  // The rest inside the text's letters, in batches of bounded size: the automaton costs some fifty bytes a byte
  // of its strings, and a slice of megabytes of dropped lines must not cost gigabytes. A key longer than the
  // text's letters cannot be inside them.
  for (size_t at = 0; at < missing.size();) {
    std::vector<std::string_view> wanted;
    std::vector<size_t> owner;
    size_t bytes = 0;
    for (; at < missing.size() && bytes < LITERAL_BATCH_BYTES; ++at) {
      const size_t i = missing[at];
      if (carried[i] || keys[i].size() > letters.all.size()) continue;
      wanted.push_back(keys[i]);
      owner.push_back(i);
      bytes += keys[i].size();
    }
    if (wanted.empty()) continue;
    std::vector<char> found(wanted.size(), 0);
    u::LiteralSearch(wanted).mark_found(letters.all, found);
    for (size_t k = 0; k < wanted.size(); ++k)
      if (found[k]) carried[owner[k]] = 1;
  }
  keep_unmarked(carried, missing);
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
    auto [it, added] = index_.try_emplace(line, lines_.size());
    if (added)
      lines_.push_back({line, 1});
    else
      ++lines_[it->second].count;  // at most the slice's line count: no overflow
    pos = end + 1;
  }
}

void keep_error_lines(CompressResult& result, const Slice& slice, const ErrorLines& lines,
                      const PluginList& plugins, const dictionary_manager::TokenLog& log) {
  if (lines.empty()) return;
  std::string joined;
  std::string_view output;  // the tokens' text, viewed where there is one token
  if (result.tokens.size() == 1 && result.tokens.front().as_text()) {
    output = result.tokens.front().as_text()->str();
  } else {
    for (const Token& token : result.tokens) {
      if (const auto* t = token.as_text()) {
        joined.append(t->str());
      } else if (const auto* m = token.get_if<Token::Marker>()) {
        joined.append(m->value.str());
      } else {
        return;
      }
    }
    output = joined;
  }
  if (output == slice.text) return;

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
  drop_kept_as_written(read, seen, missing);
  if (!missing.empty() && output.find('$') != std::string_view::npos) {
    back = rebuilt(std::string(output), plugins, log);
    read = back;
    drop_kept_as_written(read, seen, missing);
  }
  if (!missing.empty()) {
    std::string letters;  // the missing lines' letters and digits, one after another
    std::vector<std::pair<size_t, size_t>> spans(all.size());
    for (size_t i : missing) {
      spans[i].first = letters.size();
      u::append_letters_and_digits(seen[i], letters);
      spans[i].second = letters.size() - spans[i].first;
    }
    std::vector<std::string_view> keys(all.size());
    for (size_t i : missing) keys[i] = std::string_view(letters).substr(spans[i].first, spans[i].second);
    drop_carried(read, keys, missing);
  }
  if (!missing.empty() && !result.counted_lines.empty()) {
    const std::unordered_set<std::string_view> counted(result.counted_lines.begin(), result.counted_lines.end());
    size_t kept = 0;
    for (size_t i : missing)
      if (!counted.contains(seen[i])) missing[kept++] = i;
    missing.resize(kept);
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

}  // namespace mossglint::core::plugin_dispatcher
