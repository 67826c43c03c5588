// Engines a test hands to plugins and the dispatcher for one slice, and the small harness plugin tests share:
// fixture reading and one compress call read back as text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/text_slicer/types.h"

namespace test_engines {

struct Engines {
  mossglint::core::plugin_dispatcher::DictionaryEngine dictionary;
  mossglint::core::plugin_dispatcher::DedupEngine dedup;
  mossglint::core::plugin_dispatcher::TimestampConverter timestamps;
};

// A slice of `text` (viewed, not copied) as plugins receive it outside the slicer.
inline mossglint::core::text_slicer::Slice slice_of(
    std::string_view text, mossglint::core::text_slicer::SliceType type = mossglint::core::text_slicer::SliceType::Line) {
  mossglint::core::text_slicer::Slice s;
  s.text = text;
  s.slice_type = type;
  return s;
}

// The bytes of fixture `name` under tests/fixtures/`dir`; a missing file fails the test.
inline std::string read_fixture(std::string_view dir, const std::string& name) {
  std::ifstream in(std::string(MOSSGLINT_TEST_FIXTURES) + "/" + std::string(dir) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One compress call with fresh engines: the first token's text and the call's dictionary. The result must carry
// the plugin name `name`.
struct Outcome {
  std::string out;
  mossglint::core::dictionary_engine::Dictionary dictionary;
};
inline Outcome compress_outcome(const mossglint::core::plugin_dispatcher::Plugin& plugin, std::string_view text,
                                std::string_view name) {
  Engines e;
  std::pmr::monotonic_buffer_resource arena;
  auto r = plugin.compress(slice_of(text), e.dictionary, e.dedup, arena);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>(name));
  return {std::string(r.tokens.at(0).as_text()->str()), e.dictionary.manager->snapshot()};
}

// One compress call that must give a single text token and no metadata: the token's text ("<no text token>"
// without one) and the plugin name the result carries.
struct TextRun {
  std::string text;
  std::optional<std::string_view> plugin_name;
};
inline TextRun compress_slice(const mossglint::core::plugin_dispatcher::Plugin& plugin, Engines& e,
                              std::string_view text) {
  std::pmr::monotonic_buffer_resource arena;
  auto result = plugin.compress(slice_of(text), e.dictionary, e.dedup, arena);
  EXPECT_EQ(result.tokens.size(), 1u);
  EXPECT_FALSE(result.metadata);
  const auto* t = result.tokens.empty() ? nullptr : result.tokens[0].as_text();
  return {t ? std::string(t->str()) : "<no text token>", result.plugin_name};
}

}  // namespace test_engines
