#include "core/path_compressor/methods.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/dictionary_engine/token.h"
#include "core/path_compressor/scanner.h"
#include "core/utils/text.h"

namespace mossglint::core::path_compressor {
namespace {

constexpr std::array<std::string_view, 11> DIFF_HEADER_PREFIXES = {
    "--- ", "+++ ", "*** ", "=== ", "Index: ", "diff --git ", "diff -r ", "rename from ", "rename to ", "copy from ",
    "copy to "};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The first '/' or '\\' of a text at or after a place that only moves forward: '/' looked for each time, '\\'
// (seldom in a text) only once the last one found is passed, so neither is read twice.
class Separators {
 public:
  explicit Separators(std::string_view text) : text_(text) {}
  size_t next(size_t pos) {
    if (!searched_ || backslash_ < pos) {
      searched_ = true;
      const void* b = std::memchr(text_.data() + pos, '\\', text_.size() - pos);
      backslash_ = b ? static_cast<size_t>(static_cast<const char*>(b) - text_.data()) : std::string_view::npos;
    }
    const size_t until = std::min(backslash_, text_.size());
    const void* slash = std::memchr(text_.data() + pos, '/', until - pos);
    return slash ? static_cast<size_t>(static_cast<const char*>(slash) - text_.data()) : backslash_;
  }

 private:
  std::string_view text_;
  bool searched_ = false;
  size_t backslash_ = 0;  // once searched: the first '\\' at or after the place searched from, or npos
};

// The text with each eligible path word replaced; none when nothing changed. `tokenize(word, token)` appends
// the word's replacement to an empty `token` and returns true, or returns false when the word stays. Only lines
// holding a separator are visited, and the output is started at the first replacement, so a text without one
// costs a scan for separators and no copy.
template <typename Tokenize>
std::optional<std::string> rewrite_paths_with(std::string_view text, Tokenize&& tokenize) {
  std::string out;
  std::string token;
  size_t copied = 0;  // text before this is in `out`
  bool changed = false;
  size_t pos = 0;     // start of a line
  Separators separators(text);
  while (pos < text.size()) {
    const size_t sep = separators.next(pos);
    if (sep == std::string_view::npos) break;
    const void* nl_before = memrchr(text.data() + pos, '\n', sep - pos);
    const size_t start = nl_before ? static_cast<size_t>(static_cast<const char*>(nl_before) - text.data()) + 1 : pos;
    const size_t nl = text.find('\n', sep);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // The line without its end ("\n", "\r\n", or a final "\r").
    const std::string_view content = text.substr(start, (end > start && text[end - 1] == '\r' ? end - 1 : end) - start);
    if (is_vcs_diff_header_line(content)) continue;
    PathScanner scanner(content, sep - start);
    while (auto m = scanner.next()) {
      std::string_view word = content.substr(m->start, m->end - m->start);
      std::string_view before = content.substr(0, m->start);
      if (ends_with(before, "http:") || ends_with(before, "https:")) continue;
      if (utils::find_any_of(word, "@=") != std::string_view::npos) continue;
      token.clear();
      if (!tokenize(word, token) || !dictionary_engine::stays_separate(token, content, m->end)) continue;
      if (!changed) out.reserve(text.size());
      out.append(text.substr(copied, start + m->start - copied));
      out.append(token);
      copied = start + m->end;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

bool is_vcs_diff_header_line(std::string_view content) {
  // A line that opens with a printable ASCII byte needs no trimming, and most open with none of the prefixes' bytes.
  const bool plain = !content.empty() && static_cast<unsigned char>(content[0]) > ' ' &&
                     static_cast<unsigned char>(content[0]) < 0x80;
  std::string_view t = plain ? content : utils::trim_start(content);
  if (t.empty()) return false;
  static const std::array<bool, 256> FIRST_BYTES = [] {
    std::array<bool, 256> first{};
    for (std::string_view p : DIFF_HEADER_PREFIXES) first[static_cast<unsigned char>(p[0])] = true;
    return first;
  }();
  if (!FIRST_BYTES[static_cast<unsigned char>(t[0])]) return false;
  for (std::string_view p : DIFF_HEADER_PREFIXES)
    if (t.substr(0, p.size()) == p) return true;
  return false;
}

std::optional<std::string> rewrite_paths(std::string_view text,
                                         utils::FnRef<std::string(std::string_view)> tokenize) {
  return rewrite_paths_with(text, [&](std::string_view word, std::string& token) {
    token = tokenize(word);
    return token != word;
  });
}

compression::TokenText replace_paths_in_text_scoped(std::string_view text,
                                                    const dictionary_engine::DictionaryEngine& engine,
                                                    std::pmr::memory_resource* arena) {
  if (!engine.manager) return compression::TokenText::view(text);
  dictionary_manager::DictionaryManager& manager = *engine.manager;
  dictionary_engine::ReadablePathTokens tokens(manager);
  auto out = rewrite_paths_with(text, [&](std::string_view word, std::string& token) { return tokens.append(word, token); });
  if (!out) return compression::TokenText::view(text);
  if (!arena) return compression::TokenText(std::move(*out));
  if (out->empty()) return compression::TokenText::view(std::string_view());
  char* copy = static_cast<char*>(arena->allocate(out->size(), 1));
  std::memcpy(copy, out->data(), out->size());
  return compression::TokenText::view(std::string_view(copy, out->size()));
}

}  // namespace mossglint::core::path_compressor
