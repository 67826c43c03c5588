/*
 * Tests the engine that swaps repeated lines for macro tokens. Every check goes through a helper
 * that passes a line to the shared engine, together with a dictionary engine and a per-worker
 * local map, and reduces a hit to its token text. A line's first sighting passes through, and
 * later sightings get a macro minted by the dictionary manager. The suite also covers colliding
 * hashes, eight threads sharing one engine and manager, the cap on tokens, and an engine with no
 * manager.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/dictionary.h"

namespace dd = mossglint::core::dedup_engine;
namespace de = mossglint::core::dictionary_engine;
namespace c = mossglint::core::compression;

namespace {

// The DictRef text of a hit, or "" when the line is left to normal processing.
std::string dedup(const dd::SharedDedupEngine& shared, const de::DictionaryEngine& dict, dd::LocalDedupMap& local,
                  std::string_view line) {
  // An empty result leaves the line alone. A hit must hold exactly one DictRef, whose text is
  // returned.
  auto r = shared.dedup_cross_slice_with_local(line, dict, local);
  if (!r) return "";
  EXPECT_EQ(r->size(), 1u);
  const auto* ref = (*r)[0].get_if<c::Token::DictRef>();
  EXPECT_NE(ref, nullptr);
  return ref ? std::string(ref->token.str()) : "";
}

// Gives every line the same hash, so the engine has to tell lines apart by their text.
uint64_t constant_hash(std::string_view) { return 42; }

}  // namespace

TEST(LineHash, SipHash13WithZeroKeysAndTrailingFF) {
  // Reference values: SipHash-1-3, keys zero, over the bytes followed by 0xFF.
  EXPECT_EQ(dd::line_hash(""), 0x30406ea523c53defULL);
  EXPECT_EQ(dd::line_hash("abc"), 0xef09e0f4895a251dULL);
  EXPECT_EQ(dd::line_hash("hello world, this is a line\n"), 0x79a5c355d3a18279ULL);
  EXPECT_EQ(dd::line_hash("1234567"), dd::line_hash("1234567"));  // tail fills exactly one word
  EXPECT_NE(dd::line_hash("1234567"), dd::line_hash("1234568"));
}

TEST(SharedDedup, FirstSightingStaysSecondBecomesMacro) {
  de::DictionaryEngine dict;
  dd::SharedDedupEngine shared;
  dd::LocalDedupMap local;
  // Eleven bytes never earns a token however often it repeats, while twelve bytes does, matching
  // the macro length floor the dictionary tests show.
  const std::string line12 = "hello world\n";  // 12 bytes
  const std::string line11 = "hello worl\n";   // 11 bytes
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dedup(shared, dict, local, line11), "");
  EXPECT_EQ(dedup(shared, dict, local, line12), "");
  EXPECT_EQ(dedup(shared, dict, local, line12), "$M1");
  EXPECT_EQ(dedup(shared, dict, local, line12), "$M1");
  // Another worker with an empty local map gets the same token from the shared map.
  dd::LocalDedupMap other;
  EXPECT_EQ(dedup(shared, dict, other, line12), "$M1");
  de::Dictionary d = dict.manager->snapshot();
  // Only the twelve-byte line was stored; the repeated eleven-byte line left no entry.
  EXPECT_EQ(d.macros, (de::StringMap{{"$M1", line12}}));
}

TEST(SharedDedup, HashCollisionNeverMergesDifferentLines) {
  de::DictionaryEngine dict;
  dd::SharedDedupEngine shared(dd::DedupConfig{}, &constant_hash);
  dd::LocalDedupMap local;
  const std::string a = "first line of text\n";
  const std::string b = "second line, other text\n";
  EXPECT_EQ(dedup(shared, dict, local, a), "");
  EXPECT_EQ(dedup(shared, dict, local, b), "");  // same hash, still a first sighting
  // Token numbers follow the order of second sightings, not first ones.
  EXPECT_EQ(dedup(shared, dict, local, a), "$M1");
  EXPECT_EQ(dedup(shared, dict, local, b), "$M2");
  EXPECT_EQ(dedup(shared, dict, local, a), "$M1");
  de::Dictionary d = dict.manager->snapshot();
  EXPECT_EQ(d.macros, (de::StringMap{{"$M1", a}, {"$M2", b}}));
}

TEST(SharedDedup, WorkersAgreeOnOneTokenPerLine) {
  auto manager = mossglint::core::dictionary_manager::DictionaryManager::create();
  dd::SharedDedupEngine shared;
  constexpr int THREADS = 8;
  constexpr int LINES = 200;
  std::vector<std::vector<std::string>> results(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // Each worker has its own dictionary engine over the shared manager and its own local map.
    // Three rounds of 200 lines give 600 results per worker.
    threads.emplace_back([&, t] {
      de::DictionaryEngine dict(manager);
      dd::LocalDedupMap local;
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < LINES; ++i)
          results[t].push_back(dedup(shared, dict, local, "repeated log line " + std::to_string(i) + "\n"));
    });
  }
  for (auto& th : threads) th.join();
  // Exactly one first sighting per line across all workers; every other sighting is a reference.
  size_t firsts = 0;
  std::vector<std::string> token_of(LINES);
  for (const auto& r : results)
    for (size_t k = 0; k < r.size(); ++k) {
      if (r[k].empty()) {
        ++firsts;
        continue;
      }
      std::string& tok = token_of[k % LINES];
      if (tok.empty()) tok = r[k];
      EXPECT_EQ(tok, r[k]);
    }
  // Out of 8 × 600 = 4800 results, exactly 200 are first sightings.
  EXPECT_EQ(firsts, static_cast<size_t>(LINES));
  de::Dictionary d = manager->snapshot();
  EXPECT_EQ(d.macros.size(), static_cast<size_t>(LINES));
  for (int i = 0; i < LINES; ++i) EXPECT_EQ(d.resolve(token_of[i]), "repeated log line " + std::to_string(i) + "\n");
}

TEST(SharedDedup, TokenLimitStopsMintingButKeepsOldTokens) {
  de::DictionaryEngine dict;
  dd::SharedDedupEngine shared;
  dd::LocalDedupMap local;
  const std::string early = "line that got a token early\n";
  dedup(shared, dict, local, early);
  EXPECT_EQ(dedup(shared, dict, local, early), "$M1");
  // Together with early, this fills exactly MAX_TOKENS tokens.
  for (size_t i = 1; i < dd::SharedDedupEngine::MAX_TOKENS; ++i) {
    std::string line = "filler line number " + std::to_string(i) + "\n";
    dedup(shared, dict, local, line);
    ASSERT_FALSE(dedup(shared, dict, local, line).empty());
  }
  const std::string late = "line seen after the limit\n";
  // Past the cap, even a repeated line gets no token.
  EXPECT_EQ(dedup(shared, dict, local, late), "");
  EXPECT_EQ(dedup(shared, dict, local, late), "");
  EXPECT_EQ(dedup(shared, dict, local, late), "");
  dd::LocalDedupMap fresh;
  // An empty local map still finds the old token through the shared map.
  EXPECT_EQ(dedup(shared, dict, fresh, early), "$M1");
}

TEST(SharedDedup, EngineWithoutManagerNeverReplaces) {
  // With no manager, no macro can be minted, so nothing is replaced.
  de::DictionaryEngine none(nullptr);
  dd::SharedDedupEngine shared;
  dd::LocalDedupMap local;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dedup(shared, none, local, "a line long enough\n"), "");
  // These checks pin the defaults of an empty DedupConfig.
  dd::DedupEngine per_slice(dd::DedupConfig{});
  EXPECT_EQ(per_slice.settings().min_repeats, 3u);
  EXPECT_FLOAT_EQ(per_slice.settings().similarity, 0.9f);
}
