#include "core/plugin_dispatcher/error_lines.h"

#include <cstring>
#include <string>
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

// Drops from `missing` (indexes into `keys`) every key the text carries: equal to one of its lines, or inside it.
void drop_carried(std::string_view text, const std::vector<std::string_view>& keys, std::vector<size_t>& missing) {
  std::string held;
  const Letters letters(without_controls(text, held));
  std::unordered_set<std::string_view> whole;
  whole.reserve(letters.lines.size());
  for (const auto& [from, n] : letters.lines) whole.insert(std::string_view(letters.all).substr(from, n));
  std::vector<size_t> left;
  for (size_t i : missing)
    if (!whole.contains(keys[i])) left.push_back(i);
  if (!left.empty()) {
    std::vector<std::string_view> wanted;
    wanted.reserve(left.size());
    for (size_t i : left) wanted.push_back(keys[i]);
    std::vector<char> found(wanted.size(), 0);
    u::LiteralSearch(wanted).mark_found(letters.all, found);
    size_t kept = 0;
    for (size_t k = 0; k < left.size(); ++k)
      if (!found[k]) left[kept++] = left[k];
    left.resize(kept);
  }
  missing = std::move(left);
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
  for (size_t pos = 0; pos < text.size();) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (u::carries_error_signal(line)) {
      auto [it, added] = index_.try_emplace(line, lines_.size());
      if (added)
        lines_.push_back({line, 1});
      else
        ++lines_[it->second].count;  // at most the slice's line count: no overflow
    }
    pos = end + 1;
  }
}

void keep_error_lines(CompressResult& result, const Slice& slice, const ErrorLines& lines,
                      const PluginList& plugins, const dictionary_manager::TokenLog& log) {
  if (lines.empty()) return;
  std::string output;
  for (const Token& token : result.tokens) {
    if (const auto* t = token.as_text()) {
      output.append(t->str());
    } else if (const auto* m = token.get_if<Token::Marker>()) {
      output.append(m->value.str());
    } else {
      return;
    }
  }
  if (output == slice.text) return;

  // Each line's key: its letters and digits as a reader sees it (controls removed), all in one buffer.
  const std::vector<ErrorLines::Line>& all = lines.lines();
  std::string letters;
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(all.size());
  std::string held;
  for (const ErrorLines::Line& line : all) {
    const size_t from = letters.size();
    u::append_letters_and_digits(without_controls(line.text, held), letters);
    spans.emplace_back(from, letters.size() - from);
  }
  std::vector<std::string_view> keys;
  keys.reserve(all.size());
  for (const auto& [from, n] : spans) keys.push_back(std::string_view(letters).substr(from, n));

  std::vector<size_t> missing(all.size());
  for (size_t i = 0; i < all.size(); ++i) missing[i] = i;
  drop_carried(output, keys, missing);
  if (!missing.empty() && output.find('$') != std::string::npos)
    drop_carried(rebuilt(output, plugins, log), keys, missing);
  if (!missing.empty() && !result.counted_lines.empty()) {
    const std::unordered_set<std::string_view> counted(result.counted_lines.begin(), result.counted_lines.end());
    size_t kept = 0;
    for (size_t i : missing)
      if (!counted.contains(u::trim(without_controls(all[i].text, held)))) missing[kept++] = i;
    missing.resize(kept);
  }
  if (missing.empty()) return;

  std::string value;
  for (size_t i : missing) {
    if (!value.empty()) value.push_back('\n');
    value.append(without_controls(all[i].text, held));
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
