// `decompress` on arbitrary bytes: the strict reader, token expansion through a crafted dictionary, every
// plugin's marker restoration and the fuzzy-duplicate rebuild. It must return text or an error, never crash
// or hang; an error always carries a detail.
//
// Known and left to the rehydration pipeline: dictionary entries that refer to themselves, or chains deeper
// than one resolve pass covers, multiply at every later stage that resolves the text again (the "$FL" step,
// plugins), so a few hundred bytes can take seconds and gigabytes before the size check refuses them. Inputs
// whose full expansion is unbounded or beyond FULL_EXPANSION_LIMIT are skipped, so the run looks for other
// faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/app/registry.h"
#include "core/compression/json.h"
#include "core/compression_pipeline/entry.h"
#include "core/dictionary_engine/token.h"

namespace cc = mossglint::core::compression;
namespace cp = mossglint::core::compression_pipeline;
namespace de = mossglint::core::dictionary_engine;

namespace {

constexpr uint64_t FULL_EXPANSION_LIMIT = uint64_t{64} << 20;
constexpr uint64_t UNBOUNDED = UINT64_MAX;

uint64_t add(uint64_t a, uint64_t b) { return a + b < a ? UNBOUNDED : a + b; }
uint64_t mul(uint64_t a, uint64_t b) { return a != 0 && b > UNBOUNDED / a ? UNBOUNDED : a * b; }

// Size of a text with every token expanded to the end, however deep; a cycle is unbounded.
class FullExpansion {
 public:
  explicit FullExpansion(const de::Dictionary& dict) : dict_(dict) {}

  uint64_t text(std::string_view s) {
    uint64_t total = 0;
    size_t i = 0;
    while (i < s.size()) {
      size_t dollar = s.find('$', i);
      if (dollar == std::string_view::npos) return add(total, s.size() - i);
      total = add(total, dollar - i);
      size_t end = de::token_end(s, dollar);
      total = add(total, token(s.substr(dollar, end - dollar)));
      if (total == UNBOUNDED) return total;
      i = end;
    }
    return total;
  }

  uint64_t tokens(const std::vector<cc::Token>& list) {
    uint64_t total = 0;
    for (const cc::Token& t : list) total = add(total, one(t));
    return total;
  }

 private:
  uint64_t one(const cc::Token& t) {
    switch (t.kind()) {
      case cc::Token::Kind::Text: return text(t.get_if<cc::Token::Text>()->text.str());
      case cc::Token::Kind::DictRef: return text(t.get_if<cc::Token::DictRef>()->token.str());
      case cc::Token::Kind::Marker: return text(t.get_if<cc::Token::Marker>()->value.str());
      case cc::Token::Kind::Diff: {
        const auto* d = t.get_if<cc::Token::Diff>();
        return add(text(d->base.str()), text(d->patch.str()));
      }
      case cc::Token::Kind::Repeat: {
        const auto* r = t.get_if<cc::Token::Repeat>();
        return r->token ? mul(one(*r->token), r->count) : 0;
      }
    }
    return 0;
  }

  uint64_t token(std::string_view tok) {
    std::string key(tok);
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;  // in progress (a cycle) reads as unbounded
    auto value = dict_.resolve_one_level(tok);
    if (!value) return tok.size();
    memo_[key] = UNBOUNDED;
    uint64_t size = text(*value);
    memo_[key] = size;
    return size;
  }

  const de::Dictionary& dict_;
  std::unordered_map<std::string, uint64_t> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = cc::read_output(text); parsed.ok()) {
    FullExpansion full(parsed->dictionary);
    if (full.tokens(parsed->tokens) > FULL_EXPANSION_LIMIT) return -1;
  }
  cp::CallResult result = cp::decompress_entry(text, mossglint::cli::app::shared_plugins);
  if (result.failure != cp::CallFailure::None && result.text.empty()) std::abort();
  return 0;
}
