#include "plugins/kit/tool_helpers.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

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
  const std::string_view line = u::first_non_empty_line(text);
  if (!line.empty()) out.emplace_back(u::trim_end(line));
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
    compacted.append(u::trim_end(line));
  }
  return compacted;
}

namespace {

// A decimal digit as the token pattern's "\d" reads it (any Unicode decimal digit); `len` gets its bytes.
bool digit_at(std::string_view text, size_t i, size_t* len) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    *len = 1;
    return b >= '0' && b <= '9';
  }
  return u::is_decimal_digit(u::decode_utf8(text, i, len));
}

// End of the match of "\$[A-Z]*\d+" (digits as Unicode reads them) from the "$" at `dollar`, or npos.
size_t token_match_end(std::string_view text, size_t dollar) {
  size_t i = dollar + 1;
  while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') ++i;
  size_t len = 0;
  size_t start = i;
  while (i < text.size() && digit_at(text, i, &len)) i += len;
  return i == start ? std::string_view::npos : i;
}

}  // namespace

// A scanner with the matches of "\$[A-Z]*\d+": this pass runs over every rebuilt text, a regex walk cost most of it.
// Writes nothing until a token resolves, so a line without one costs no copy.
bool append_if_dict_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dict, std::string& out) {
  bool started = false;
  size_t pending = 0;  // start of the text not yet written to `out`
  for (size_t dollar = text.find('$'); dollar != std::string_view::npos; dollar = text.find('$', dollar + 1)) {
    size_t end = token_match_end(text, dollar);
    if (end == std::string_view::npos) continue;
    std::string_view token = text.substr(dollar, end - dollar);
    size_t next = end - 1;  // the search goes on after the match
    if (end < text.size()) {
      size_t len = 0;
      if (core::dictionary_engine::is_token_char(u::decode_utf8(text, end, &len))) {
        dollar = next;
        continue;
      }
    }
    // Dictionary::resolve, expanded straight into the output.
    if (const std::string* found = dict.find_one_level(token)) {
      if (!started) {
        if (!u::is_valid_utf8(text)) return false;  // as the pattern, which matches nothing there
        started = true;
        if (out.empty()) out.reserve(text.size() + text.size() / 4);
      }
      out.append(text.substr(pending, dollar - pending));
      core::dictionary_engine::charge_substitution(token, *found);
      dict.append_resolved(*found, out);
      pending = end;
    }
    dollar = next;
  }
  if (started) out.append(text.substr(pending));
  return started;
}

std::optional<std::string> expand_dict_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dict) {
  std::optional<std::string> out;
  if (!append_if_dict_tokens(text, dict, out.emplace())) out.reset();
  return out;
}

void append_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dict, std::string& out) {
  if (!append_if_dict_tokens(text, dict, out)) out.append(text);
}

std::string decompress_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dict) {
  std::string out;
  append_with_dict(text, dict, out);
  return out;
}

namespace {

// expand_dict_tokens line by line. A line whose every "$" opens a token is rebuilt straight into the walk's output
// (a plain line holding a large entry is then written once); one holding another "$" (a plugin's marker, which a
// later restorer takes up) is handed on.
class DictTokenRestorer final : public core::plugin_dispatcher::LineRestorer {
 public:
  explicit DictTokenRestorer(const core::dictionary_engine::Dictionary& dict) : dict_(dict) {}
  std::optional<std::string> restore(std::string_view line) override { return expand_dict_tokens(line, dict_); }
  bool writes_into() const override { return true; }
  bool into_suits(std::string_view line) const override {
    for (size_t dollar = line.find('$'); dollar != std::string_view::npos; dollar = line.find('$', dollar + 1))
      if (token_match_end(line, dollar) == std::string_view::npos) return false;
    return true;
  }
  bool restore_into(std::string_view line, std::string& out) override { return append_if_dict_tokens(line, dict_, out); }

 private:
  const core::dictionary_engine::Dictionary& dict_;
};

}  // namespace

std::unique_ptr<core::plugin_dispatcher::LineRestorer> dict_token_restorer(const core::dictionary_engine::Dictionary& dict) {
  return std::make_unique<DictTokenRestorer>(dict);
}

std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input) {
  if (lines.size() < 2) return std::string(input);
  return u::join(lines, "\n");
}

namespace {

// Calls f(begin, end) for every "$P<digits>" of `text` that a token boundary follows.
template <typename F>
void for_each_path_token(std::string_view text, F&& f) {
  for (size_t i = text.find("$P"); i != std::string_view::npos; i = text.find("$P", i)) {
    size_t j = i + 2;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > i + 2 && core::path_optimizer::is_token_boundary_at(text, j)) f(i, j);
    i = j;
  }
}

// `text` with every whole token found in `map` replaced by its value, in one pass.
template <typename Map>
std::string replace_path_tokens(std::string_view text, const Map& map) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for_each_path_token(text, [&](size_t b, size_t e) {
    auto it = map.find(std::string(text.substr(b, e - b)));
    if (it == map.end()) return;
    out.append(text.substr(copied, b - copied));
    out.append(it->second);
    copied = e;
  });
  out.append(text.substr(copied));
  return out;
}

// True when `text` holds a "$P" token the engine's manager never minted (text of the input's own).
bool has_foreign_path_token(std::string_view text, const DictionaryEngine& engine) {
  bool foreign = false;
  for_each_path_token(text, [&](size_t b, size_t e) {
    if (!foreign && (!engine.manager || !engine.manager->path_text(text.substr(b, e - b)))) foreign = true;
  });
  return foreign;
}

constexpr std::string_view DICT_LINE = "paths: ";

// True when a line of `text` starts with "paths: " (the optimiser would read it as a dictionary).
bool has_dictionary_line(std::string_view text) {
  return text.starts_with(DICT_LINE) || text.find(std::string("\n").append(DICT_LINE)) != std::string_view::npos;
}

// Tokens used fewer than `min` times written out as their paths; the others stay.
std::string expand_rare_path_tokens(std::string_view text, const DictionaryEngine& engine, int64_t min) {
  if (min <= 1) return std::string(text);
  std::unordered_map<std::string, int64_t> counts;
  for_each_path_token(text, [&](size_t b, size_t e) { ++counts[std::string(text.substr(b, e - b))]; });
  std::unordered_map<std::string, std::string> rare;
  for (const auto& [token, n] : counts) {
    if (n >= min) continue;
    if (auto path = engine.manager->path_text(token)) rare.emplace(token, std::move(*path));
  }
  return rare.empty() ? std::string(text) : replace_path_tokens(text, rare);
}

}  // namespace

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
  for_each_path_token(text, [&](size_t b, size_t e) {
    if (auto path = engine.manager->path_text(text.substr(b, e - b))) {
      out.append(text.substr(copied, b - copied));
      out.append(*path);
      copied = e;
    }
  });
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> adopt_call_path_tokens(std::string_view text, const DictionaryEngine& engine) {
  size_t line = text.starts_with(DICT_LINE) ? 0 : text.rfind(std::string("\n").append(DICT_LINE));
  if (line == std::string_view::npos) return std::string(text);
  if (line != 0) ++line;
  if (!engine.manager) return std::nullopt;
  size_t line_end = std::min(text.find('\n', line), text.size());
  std::vector<std::pair<std::string, std::string>> pairs;  // local token, value as written
  for (std::string_view piece : u::split_char(text.substr(line + DICT_LINE.size(), line_end - line - DICT_LINE.size()), ';')) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    pairs.emplace_back(u::trim(piece.substr(0, eq)), u::trim(piece.substr(eq + 1)));
  }
  // Values may name earlier tokens ("$P2=$P1/sub"): expand in listing order, then mint the call's token.
  std::unordered_map<std::string, std::string> expanded, adopted;
  for (const auto& [token, value] : pairs) {
    std::string full = replace_path_tokens(value, expanded);
    std::string call_token = engine.manager->get_or_add_path(full);
    if (!call_token.starts_with("$P") || has_path_token(full)) return std::nullopt;
    expanded.emplace(token, std::move(full));
    adopted.emplace(token, std::move(call_token));
  }
  std::string out = replace_path_tokens(text.substr(0, line), adopted);
  out.append(DICT_LINE);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.append("; ");
    out.append(adopted[pairs[i].first]).push_back('=');
    out.append(replace_path_tokens(pairs[i].second, adopted));
  }
  out.append(text.substr(line_end));
  return out;
}

std::string finalize_with_path_dictionary(std::string_view input, std::string compacted,
                                          const DictionaryEngine& engine, const PathDictionaryOptions& options) {
  std::string candidate;
  if (!options.enabled || !has_path_token(compacted) || has_dictionary_line(compacted)) {
    candidate = compacted;  // nothing to list, or a "paths: " line of the input's own the optimiser would take
  } else if (has_foreign_path_token(compacted, engine)) {
    // The optimiser's fresh numbers could equal the input's own "$P" text.
    candidate = expand_path_tokens(compacted, engine);
  } else {
    // Tokens too rare to be listed would stay beside the freshly numbered ones: write them out first.
    compacted = expand_rare_path_tokens(compacted, engine, options.min_token_occurrences);
    auto adopted =
        adopt_call_path_tokens(append_optimized_inline_path_dictionary_with_options(compacted, engine, options), engine);
    candidate = adopted ? std::move(*adopted) : expand_path_tokens(compacted, engine);
  }
  std::string out = u::roi::prefer_non_expanding(input, std::move(candidate));
  if (out != input || !has_path_token(compacted)) return out;
  return u::roi::prefer_non_expanding(input, expand_path_tokens(compacted, engine));
}

}  // namespace mossglint::plugins::kit
