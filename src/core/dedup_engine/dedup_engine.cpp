#include "core/dedup_engine/dedup_engine.h"

#include <cstring>

namespace mossglint::core::dedup_engine {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL;
  uint64_t v1 = 0x646f72616e646f6dULL;
  uint64_t v2 = 0x6c7967656e657261ULL;
  uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

uint64_t line_hash(std::string_view line) {
  // Keys are zero, so the initial state is the bare constants.
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();
  const size_t total = n + 1;  // the trailing 0xFF byte
  size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le64(p + i));
  // Tail: the remaining line bytes, then 0xFF, possibly spilling into one more full word.
  unsigned char tail[16] = {0};
  size_t rest = n - i;
  std::memcpy(tail, p + i, rest);
  tail[rest] = 0xFF;
  if (rest + 1 == 8) {
    s.compress(load_le64(tail));
    std::memset(tail, 0, 8);
  }
  uint64_t last = (static_cast<uint64_t>(total & 0xFF) << 56);
  if (rest + 1 < 8) last |= load_le64(tail);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SharedDedupEngine::SharedDedupEngine(DedupConfig settings, LineHashFn hash)
    : settings_(settings), lines_(LineHasher{hash}) {}

std::optional<std::vector<compression::Token>> SharedDedupEngine::dedup_cross_slice_with_local(
    std::string_view line, const dictionary_engine::DictionaryEngine& dict, LocalDedupMap& local) const {
  if (line.size() < MIN_LINE_BYTES) return std::nullopt;
  auto hit = [](std::string token) {
    std::vector<compression::Token> out;
    out.push_back(compression::Token::dict_ref(std::move(token)));
    return out;
  };
  if (auto it = local.find(line); it != local.end()) return hit(it->second);
  // One look-up under the line's lock: the first sighting inserts the line; a later one takes its token, or
  // mints it while holding the entry, so racing workers agree on one token.
  std::string token = lines_.with_entry(line, [&](std::string& stored, bool created) -> std::string {
    if (created || !stored.empty()) return stored;
    if (token_count_.load(std::memory_order_relaxed) >= MAX_TOKENS || !dict.manager) return {};
    std::string minted = dict.add_macro(line);
    if (minted == line) return {};
    stored = minted;
    token_count_.fetch_add(1, std::memory_order_relaxed);
    return minted;
  });
  if (token.empty()) return std::nullopt;
  local.emplace(std::string(line), token);
  return hit(std::move(token));
}

}  // namespace mossglint::core::dedup_engine
