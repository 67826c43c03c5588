#include <optional>
#include <string>
#include <unordered_map>

#include "core/dictionary_engine/token.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/text.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

using compression::Token;
using dictionary_engine::Dictionary;

constexpr int MAX_RESOLVE_PASSES = 10;  // as in Dictionary::resolve_recursive
constexpr std::string_view FUZZY_MARKER = "// [FUZZY_DUP]";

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

// Bytes that resolve_recursive would produce, without building them. Each token is expanded with one
// pass fewer than the text around it, which is what the pass-by-pass expansion amounts to.
class SizeEstimator {
 public:
  SizeEstimator(const Dictionary& dict, uint64_t cap) : dict_(dict), cap_(cap) {}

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
    auto& memo = memo_[passes];
    auto it = memo.find(token);
    if (it != memo.end()) return it->second;
    auto value = dict_.resolve_one_level(token);
    uint64_t size = value ? text_size(*value, passes - 1) : token.size();
    memo.emplace(std::string(token), size);
    return size;
  }

  const Dictionary& dict_;
  uint64_t cap_;
  std::unordered_map<std::string, uint64_t, TokenHash, std::equal_to<>> memo_[MAX_RESOLVE_PASSES + 1];
};

// Each reference token expanded once per call: a repeated line's "$M" token is met thousands of times. Its
// later uses are not charged to the expansion budget, so the text they build is held to `limit` instead.
class ResolvedTokens {
 public:
  ResolvedTokens(const Dictionary& dict, uint64_t limit) : dict_(dict), limit_(limit) {}

  void check(const std::string& out) const {
    if (out.size() > limit_) throw dictionary_engine::ExpansionLimitExceeded();
  }

  const std::string& get(std::string_view token) {
    auto it = cache_.find(token);
    if (it == cache_.end()) it = cache_.emplace(std::string(token), dict_.resolve_recursive(token)).first;
    return it->second;
  }

 private:
  const Dictionary& dict_;
  uint64_t limit_;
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
    case Token::Kind::DictRef:
      out += resolved.get(token.get_if<Token::DictRef>()->token.str());
      resolved.check(out);
      break;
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

// Rebuilds fuzzy-duplicate lines; every output line ends with a line feed.
Result<std::string> rebuild_fuzzy_lines(const std::string& text, const Dictionary& dict, uint64_t cap) {
  std::string out;
  out.reserve(text.size());
  SizeEstimator est(dict, cap);
  // Repeated marker lines usually name the same base: resolve it once.
  std::string last_raw, last_resolved;
  bool have_last = false;
  std::optional<RehydrationError> failure;
  utils::for_each_line_keep_cr(text, [&](std::string_view line) {
    size_t marker = line.find(FUZZY_MARKER);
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
          if (raw != last_raw || !have_last) {
            if (est.text_size(raw) > cap) {
              failure = too_large(UINT64_MAX, cap);
              return false;
            }
            last_resolved = dict.resolve_recursive(raw);
            last_raw.assign(raw);
            have_last = true;
          }
          base = last_resolved;
        } else if (part.size() > 5 && part.starts_with("patch=")) {
          patch = part.substr(6);
        }
        if (sep == std::string_view::npos) break;
        start = sep + 2;
      }
      // A token base the dictionary does not hold (the user's own "// [FUZZY_DUP]" text) leaves the line as
      // written; a literal base is used as it stands.
      const bool unknown_token = last_raw.starts_with('$') && base == last_raw;
      if (!base.empty() && !unknown_token) {
        out += apply_patch(base, patch);
        rebuilt = true;
      }
    }
    if (!rebuilt) out += line;
    out += '\n';
    if (out.size() > cap) {
      failure = too_large(out.size(), cap);
      return false;
    }
    return true;
  });
  if (failure) return *std::move(failure);
  return out;
}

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

uint64_t RehydrationPipeline::expanded_size(const std::vector<Token>& tokens, uint64_t cap, bool expand_text) const {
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

Result<std::string> RehydrationPipeline::rehydrate(const compression::CompressionOutput& output) const {
  // The estimate below catches the common blow-ups before anything is built; the budget catches the rest
  // (tokens formed across substitutions, tokens that plugins expand inside text).
  dictionary_engine::ExpansionBudget budget(max_output_);
  try {
    return rehydrate_checked(output);
  } catch (const dictionary_engine::ExpansionLimitExceeded&) {
    return too_large(UINT64_MAX, max_output_);
  }
}

Result<std::string> RehydrationPipeline::rehydrate_checked(const compression::CompressionOutput& output) const {
  // Tokens inside Text are counted too: plugins expand them later, past what the first size would show.
  if (expanded_size(output.tokens, max_output_, true) > max_output_) return too_large(UINT64_MAX, max_output_);
  uint64_t size = expanded_size(output.tokens, max_output_);
  std::string text;
  text.reserve(size);
  {
    ResolvedTokens resolved(dictionary_, max_output_);
    for (const Token& token : output.tokens) append_token(text, token, dictionary_, resolved);
  }

  for (const auto& plugin : plugins_) {
    if (!plugin->decompress_needed(text)) continue;  // none of its markers: decompress would copy the text
    text = plugin->decompress(text, dictionary_);
    if (text.size() > max_output_) {
      return RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                              std::string(plugin->name()) + ": rebuilt text exceeds the size limit"};
    }
  }

  if (text.find("$PL") != std::string::npos || text.find("$FL") != std::string::npos) {
    restore_pipeline_tags(text);
    SizeEstimator est(dictionary_, max_output_);
    if (est.text_size(text) > max_output_) return too_large(UINT64_MAX, max_output_);
    text = dictionary_.resolve_recursive(text);
  }

  if (text.find(FUZZY_MARKER) != std::string::npos) return rebuild_fuzzy_lines(text, dictionary_, max_output_);
  return text;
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
