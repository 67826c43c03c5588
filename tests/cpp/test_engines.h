// Engines a test hands to plugins and the dispatcher, and the small harness plugin tests share: fixture reading
// and one compress call read back as text. Tests use these rather than building their own engines and arena.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/text_slicer/types.h"

namespace test_engines {

namespace pd = mossglint::core::plugin_dispatcher;

// A slice of `text` (viewed, not copied) as plugins receive it outside the slicer.
inline mossglint::core::text_slicer::Slice slice_of(
    std::string_view text, mossglint::core::text_slicer::SliceType type = mossglint::core::text_slicer::SliceType::Line) {
  mossglint::core::text_slicer::Slice s;
  s.text = text;
  s.slice_type = type;
  return s;
}

// Fresh engines and the scratch arena a test lends to one or more calls. Results may view the arena, so they
// live no longer than the Engines (and the text they were given).
struct Engines {
  pd::DictionaryEngine dictionary;
  pd::DedupEngine dedup;
  pd::TimestampConverter timestamps;
  std::pmr::monotonic_buffer_resource arena;

  Engines() = default;
  // Engines whose dictionary works on `manager`; a null manager leaves every text in clear.
  explicit Engines(std::shared_ptr<mossglint::core::dictionary_manager::DictionaryManager> manager)
      : dictionary(std::move(manager)) {}

  pd::CompressResult compress(const pd::Plugin& plugin, std::string_view text) {
    return plugin.compress(slice_of(text), dictionary, dedup, arena);
  }
  // Through compress_with_context, so the plugin also gets the timestamp converter.
  pd::CompressResult compress_with_context(const pd::Plugin& plugin, std::string_view text) {
    const auto slice = slice_of(text);
    pd::CompressContext context{slice, dictionary, dedup, arena, timestamps};
    return plugin.compress_with_context(context);
  }
};

// The bytes of fixture `name` under tests/fixtures/`dir`; a missing file fails the test.
inline std::string read_fixture(std::string_view dir, const std::string& name) {
  std::ifstream in(std::string(MOSSGLINT_TEST_FIXTURES) + "/" + std::string(dir) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of a result that must be one text token ("<no text token>" without one).
inline std::string only_text(const pd::CompressResult& result) {
  EXPECT_EQ(result.tokens.size(), 1u);
  const auto* t = result.tokens.empty() ? nullptr : result.tokens[0].as_text();
  EXPECT_NE(t, nullptr);
  return t ? std::string(t->str()) : "<no text token>";
}

// One compress call on the caller's dictionary engine (fresh dedup and arena): the result's only text. The
// result must carry the plugin name `name`.
inline std::string compress_text(const pd::Plugin& plugin, pd::DictionaryEngine& dictionary, std::string_view text,
                                 std::string_view name) {
  pd::DedupEngine dedup;
  std::pmr::monotonic_buffer_resource arena;
  auto r = plugin.compress(slice_of(text), dictionary, dedup, arena);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>(name));
  return only_text(r);
}

// compress_text with fresh engines: the result's only text and the call's dictionary.
struct Outcome {
  std::string out;
  mossglint::core::dictionary_engine::Dictionary dictionary;
};
inline Outcome compress_outcome(const pd::Plugin& plugin, std::string_view text, std::string_view name) {
  pd::DictionaryEngine dictionary;
  std::string out = compress_text(plugin, dictionary, text, name);
  return {std::move(out), dictionary.manager->snapshot()};
}

// One compress call that must give a single text token and no metadata: the token's text and the plugin name
// the result carries.
struct TextRun {
  std::string text;
  std::optional<std::string_view> plugin_name;
};
inline TextRun compress_slice(const pd::Plugin& plugin, Engines& e, std::string_view text) {
  auto result = e.compress(plugin, text);
  EXPECT_FALSE(result.metadata);
  return {only_text(result), result.plugin_name};
}

}  // namespace test_engines
