#include "plugins/kit/tool_helpers.h"

#include <array>

#include "core/dictionary_engine/token.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {
namespace {

namespace u = core::utils;

const u::Regex& SPACE_RE() {
  static const u::Regex re("[ \\t]{2,}", u::Regex::NONE, "E_INFRA_TOOLS_COMMON_REGEX_SPACE_COMPILE");
  return re;
}

const u::Regex& TOKEN_RE() {
  static const u::Regex re(R"((\$[A-Z]*\d+))", u::Regex::NONE, "E_INFRA_TOOLS_COMMON_REGEX_TOKEN_COMPILE");
  return re;
}

constexpr std::array<std::string_view, 5> ERROR_LINE_WORDS = {"error", "fatal", "panic", "failed", "rollback"};
constexpr std::array<std::string_view, 3> ERROR_SIGNAL_WORDS = {"error", "fatal", "panic"};

template <size_t N>
bool contains_word(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (u::contains_ignore_ascii_case(text, w)) return true;
  return false;
}

// Lines split at "\n", one "\r" before it removed; a final line without "\n" counts, an empty rest does not.
template <typename F>
bool find_line(std::string_view text, F&& pred, std::string_view* found) {
  bool hit = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    if (!pred(line)) return true;
    *found = line;
    hit = true;
    return false;
  });
  return hit;
}

}  // namespace

void push_anchor(std::vector<std::string>& out, std::string_view text) {
  std::string_view line;
  if (find_line(text, [](std::string_view l) { return !u::trim(l).empty(); }, &line))
    out.emplace_back(u::trim(line));
}

bool is_error_line(std::string_view line) { return contains_word(line, ERROR_LINE_WORDS); }

std::string compact_spaces(std::string_view text) {
  return SPACE_RE().replace_all_literal(u::trim(text), " ");
}

std::string keep_error_signal(std::string_view input, std::string compacted) {
  if (!contains_word(input, ERROR_SIGNAL_WORDS) || contains_word(compacted, ERROR_SIGNAL_WORDS)) return compacted;
  std::string_view line;
  if (find_line(input, [](std::string_view l) { return contains_word(l, ERROR_SIGNAL_WORDS); }, &line)) {
    compacted.push_back('\n');
    compacted.append(u::trim(line));
  }
  return compacted;
}

std::string decompress_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dict) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  return TOKEN_RE().replace_all(text, [&](const u::Captures& m, std::string& out) {
    std::string_view token = m.str(0);
    size_t end = m.end(0);
    if (end < text.size()) {
      size_t len = 0;
      if (core::dictionary_engine::is_token_char(u::decode_utf8(text, end, &len))) {
        out.append(token);
        return;
      }
    }
    if (auto found = dict.resolve(token)) {
      out.append(*found);
    } else {
      out.append(token);
    }
  });
}

std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input) {
  if (lines.size() < 2) return std::string(input);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

bool has_path_token(std::string_view text) {
  for (size_t i = text.find("$P"); i != std::string_view::npos; i = text.find("$P", i + 2))
    if (i + 2 < text.size() && text[i + 2] >= '0' && text[i + 2] <= '9') return true;
  return false;
}

std::string expand_path_tokens(std::string_view text, const DictionaryEngine& engine) {
  if (!engine.manager || !has_path_token(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t i = text.find("$P"); i != std::string_view::npos; i = text.find("$P", i)) {
    size_t j = i + 2;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i + 2 || !core::path_optimizer::is_token_boundary_at(text, j)) {
      i = j;
      continue;
    }
    if (auto path = engine.manager->path_text(text.substr(i, j - i))) {
      out.append(text.substr(copied, i - copied));
      out.append(*path);
      copied = j;
    }
    i = j;
  }
  out.append(text.substr(copied));
  return out;
}

std::string finalize_with_path_dictionary(std::string_view input, std::string compacted,
                                          const DictionaryEngine& engine, const PathDictionaryOptions& options) {
  std::string out = u::roi::prefer_non_expanding(
      input, append_optimized_inline_path_dictionary_with_options(compacted, engine, options));
  if (out != input || !has_path_token(compacted)) return out;
  return u::roi::prefer_non_expanding(input, expand_path_tokens(compacted, engine));
}

}  // namespace mossglint::plugins::kit
