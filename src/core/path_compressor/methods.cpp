#include "core/path_compressor/methods.h"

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

// Rewrites one line's content into `out`; true when something differs from the content.
bool rewrite_line(std::string_view content, utils::FnRef<std::string(std::string_view)>& tokenize, std::string& out) {
  bool changed = false;
  size_t copied = 0;
  PathScanner scanner(content);
  while (auto m = scanner.next()) {
    std::string_view word = content.substr(m->start, m->end - m->start);
    std::string_view before = content.substr(0, m->start);
    if (ends_with(before, "http:") || ends_with(before, "https:")) continue;
    if (utils::find_any_of(word, "@=") != std::string_view::npos) continue;
    std::string token = tokenize(word);
    if (token == word || !dictionary_engine::stays_separate(token, content, m->end)) continue;
    out.append(content.substr(copied, m->start - copied));
    out.append(token);
    copied = m->end;
    changed = true;
  }
  out.append(content.substr(copied));
  return changed;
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
  if (utils::find_any_of(text, "/\\") == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  utils::for_each_line_with_end(text, [&](std::string_view content, std::string_view end) {
    if (is_vcs_diff_header_line(content) || utils::find_any_of(content, "/\\") == std::string_view::npos) {
      out.append(content);
    } else {
      changed |= rewrite_line(content, tokenize, out);
    }
    out.append(end);
  });
  if (!changed) return std::nullopt;
  return out;
}

compression::TokenText replace_paths_in_text_scoped(std::string_view text,
                                                    const dictionary_engine::DictionaryEngine& engine,
                                                    std::pmr::memory_resource* arena) {
  if (!engine.manager) return compression::TokenText::view(text);
  dictionary_manager::DictionaryManager& manager = *engine.manager;
  auto out = rewrite_paths(text, [&](std::string_view path) {
    return dictionary_engine::to_readable_path_token(manager, path);
  });
  if (!out) return compression::TokenText::view(text);
  if (!arena) return compression::TokenText(std::move(*out));
  if (out->empty()) return compression::TokenText::view(std::string_view());
  char* copy = static_cast<char*>(arena->allocate(out->size(), 1));
  std::memcpy(copy, out->data(), out->size());
  return compression::TokenText::view(std::string_view(copy, out->size()));
}

}  // namespace mossglint::core::path_compressor
