#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>

#include "core/rehydration_pipeline/types.h"

namespace {

using namespace mossglint::core;
using compression::CompressionOutput;
using compression::Token;
using rehydration_pipeline::apply_patch;
using rehydration_pipeline::RehydrationError;
using rehydration_pipeline::RehydrationPipeline;

std::variant<std::string, RehydrationError> rebuild(std::vector<Token> tokens, dictionary_engine::Dictionary d = {}) {
  RehydrationPipeline pipeline(d, {});
  CompressionOutput out;
  out.tokens = std::move(tokens);
  return pipeline.rehydrate(out);
}

std::string text_of(std::variant<std::string, RehydrationError> r) {
  if (auto* e = std::get_if<RehydrationError>(&r)) return "ERROR " + e->to_string();
  return std::get<std::string>(r);
}

TEST(ApplyPatch, Table) {
  struct Case {
    const char* base;
    const char* patch;
    const char* out;
  } cases[] = {
      {"one two three", "1:two->TWO", "one TWO three"},
      {"one two three", "1:two->TWO,9:a->b", "one TWO three"},
      {"one  two   three", "x:a->b", "one two three"},
      {"one  two ", "", "one  two "},
      {"a b c", "1:a->b->c", "a b c"},
      {"a b c", "1:2:3", "a b c"},
      {"a b c", "+2:c->z", "a b z"},
      {"a b c", "-1:a->z", "a b c"},
      {"a b c", "99999999999999999999:a->z", "a b c"},
      {"a b c", "0:q->", " b c"},
      {"a b c", "0:a->x,0:a->y", "y b c"},             // a later entry for a word wins
      {"a b c", "2:c->z,0:a->q,1:b->", "q  z"},        // in any order
      {"\u00a0a\u3000b\u2028c ", "1:b->B", "a B c"},  // Unicode white space
      {"", "0:a->b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_patch(c.base, c.patch), c.out) << c.base << " / " << c.patch;
}

// The words of the base in a list, each entry applied in turn: what patching word by word must give.
std::string patched_by_list(std::string_view base, std::string_view patch) {
  if (patch.empty()) return std::string(base);
  std::vector<std::string_view> words = mossglint::core::utils::split_white_space(base);
  for (std::string_view entry : mossglint::core::utils::split_char(patch, ',')) {
    std::vector<std::string_view> parts = mossglint::core::utils::split_char(entry, ':');
    if (parts.size() != 2) continue;
    const uint64_t index = mossglint::core::utils::parse_u64(parts[0]).value_or(9999);
    const size_t arrow = parts[1].find("->");
    if (arrow == std::string_view::npos || parts[1].find("->", arrow + 2) != std::string_view::npos) continue;
    if (index < words.size()) words[index] = parts[1].substr(arrow + 2);
  }
  return mossglint::core::utils::join(words, " ");
}

TEST(ApplyPatch, WordByWordAsInAList) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "bb", " ", "  ", "\t", "\u00a0", "\u3000", "x", ",", ":", "->", "1", "0", "é"};
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string base = random_text(rng() % 30);
    std::string patch;
    const int entries = round % 50 == 0 ? 5000 : static_cast<int>(rng() % 6);  // past the few kept without a count
    for (int e = 0; e < entries; ++e) {
      if (e) patch += ',';
      patch += rng() % 8 ? std::to_string(rng() % 12) + ":" + random_text(rng() % 2) + "->" + random_text(rng() % 2)
                         : random_text(rng() % 4);
    }
    ASSERT_EQ(apply_patch(base, patch), patched_by_list(base, patch)) << base << " / " << patch.substr(0, 200);
  }
}

TEST(Rehydrate, RefusesEntriesInARing) {
  dictionary_engine::Dictionary d;
  d.macros = {{"$M1", "$M2$M2$M2$M2"}, {"$M2", "$M1$M1$M1$M1"}, {"$M3", "fine"}};
  RehydrationPipeline pipeline(d, {});
  CompressionOutput out;
  out.tokens = {Token::text("x $M3\n")};  // the ring is refused even where no token names it
  auto r = pipeline.rehydrate(out);
  ASSERT_TRUE(std::holds_alternative<RehydrationError>(r));
  EXPECT_EQ(std::get<RehydrationError>(r).kind, RehydrationError::Kind::DictCycle);
  EXPECT_EQ(std::get<RehydrationError>(r).to_string(), "E_REHYDRATION_DICT_CYCLE:$M1 -> $M2 -> $M1");
}

TEST(Rehydrate, RefusesEntriesThatMakeATokenWhereTheyMeet) {
  // "$M3" -> "$M1$M2" -> "$M" "3" -> "$M3": a ring through a token no entry names.
  dictionary_engine::Dictionary d;
  d.macros = {{"$M1", "$M"}, {"$M2", "3"}, {"$M3", "$M1$M2$M1$M2"}};
  RehydrationPipeline pipeline(d, {});
  CompressionOutput out;
  out.tokens = {Token::text("x $M3 y")};
  auto r = pipeline.rehydrate(out);
  ASSERT_TRUE(std::holds_alternative<RehydrationError>(r));
  EXPECT_EQ(std::get<RehydrationError>(r).to_string(), "E_REHYDRATION_DICT_CYCLE:$M3: $M1 runs into $M2");
}

TEST(Rehydrate, TokenKinds) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "a c";
  d.paths["$P1"] = "$D1/src";
  d.directories["$D1"] = "/home/build";
  EXPECT_EQ(text_of(rebuild({Token::repeat(Token::text("ab"), 3)})), "ababab");
  EXPECT_EQ(text_of(rebuild({Token::repeat(Token::text("ab"), 0)})), "");
  EXPECT_EQ(text_of(rebuild({Token::dict_ref("$P1"), Token::text("/x.c")}, d)), "/home/build/src/x.c");
  EXPECT_EQ(text_of(rebuild({Token::diff("$M1", "0:a->b")}, d)), "b c");
  EXPECT_EQ(text_of(rebuild({Token::marker(compression::MarkerKind::LogLine, "kept $M1")}, d)), "kept $M1");
  EXPECT_EQ(text_of(rebuild({})), "");
}

TEST(Rehydrate, PipelineTagsAndFuzzyLines) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "a c";
  EXPECT_EQ(text_of(rebuild({Token::text("$PL step $PLx")}, d)), "[Pipeline] step $PLx");
  EXPECT_EQ(text_of(rebuild({Token::text("[T+5ms] $PL\r\n$PL\n\"$PL\" $PL. $PLATFORM $PL_DIR $PL9 $PL")}, d)),
            "[T+5ms] [Pipeline]\r\n[Pipeline]\n\"$PL\" $PL. $PLATFORM $PL_DIR $PL9 [Pipeline]");
  EXPECT_EQ(text_of(rebuild({Token::text("$FL $M1")}, d)), "$FL a c");
  EXPECT_EQ(text_of(rebuild({Token::text("x // [FUZZY_DUP] base=$M1, patch=0:a->b")}, d)), "b c\n");
  EXPECT_EQ(text_of(rebuild({Token::text("y // [FUZZY_DUP] patch=0:a->b\nlast")}, d)),
            "y // [FUZZY_DUP] patch=0:a->b\nlast\n");
  // An unknown base is no marker of ours: the line stays whole instead of becoming the bare patch text.
  EXPECT_EQ(text_of(rebuild({Token::text("keep\nx // [FUZZY_DUP] base=$M9, patch=0:alpha->beta")}, d)),
            "keep\nx // [FUZZY_DUP] base=$M9, patch=0:alpha->beta\n");
}

TEST(Rehydrate, RefusesOutputPastTheLimit) {
  auto huge = rebuild({Token::repeat(Token::text("x"), uint64_t{1} << 60)});
  ASSERT_TRUE(std::holds_alternative<RehydrationError>(huge));
  EXPECT_TRUE(std::get<RehydrationError>(huge).to_string().starts_with("E_REHYDRATION_"));

  // Each pass doubles the text: 2^10 copies of a 2 MiB value is past 1 GiB.
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "$M1 $M1 " + std::string(2 << 20, 'x');
  auto doubling = rebuild({Token::dict_ref("$M1")}, d);
  EXPECT_TRUE(std::holds_alternative<RehydrationError>(doubling));

  auto nested = rebuild({Token::repeat(Token::repeat(Token::text("xy"), uint64_t{1} << 20), uint64_t{1} << 20)});
  EXPECT_TRUE(std::holds_alternative<RehydrationError>(nested));
}

}  // namespace

namespace {

TEST(Rehydrate, BudgetCatchesWhatTheEstimateCannotSee) {
  using mossglint::core::dictionary_engine::Dictionary;
  // "$M$M1" only becomes "$M5" after a substitution, so the estimate sees 5 bytes per token.
  Dictionary d;
  d.macros["$M1"] = "5";
  d.macros["$M5"] = std::string(1000, 'y');
  std::vector<Token> tokens;
  for (int i = 0; i < 20; ++i) tokens.push_back(Token::dict_ref("$M$M1"));
  CompressionOutput out;
  out.tokens = tokens;
  RehydrationPipeline small(d, {}, 10000);
  auto r = small.rehydrate(out);
  ASSERT_TRUE(std::holds_alternative<RehydrationError>(r));
  EXPECT_TRUE(std::get<RehydrationError>(r).to_string().starts_with("E_REHYDRATION_DICT_RESOLUTION_FAILED:"));
  RehydrationPipeline roomy(d, {}, 100000);
  auto ok = roomy.rehydrate(out);
  ASSERT_TRUE(std::holds_alternative<std::string>(ok));
  EXPECT_EQ(std::get<std::string>(ok).size(), 20000u);
}

TEST(Rehydrate, BudgetEndsWithTheCall) {
  using mossglint::core::dictionary_engine::Dictionary;
  using mossglint::core::dictionary_engine::ExpansionBudget;
  using mossglint::core::dictionary_engine::ExpansionLimitExceeded;
  Dictionary d;
  d.macros["$M1"] = std::string(100, 'z');
  {
    ExpansionBudget budget(150);
    EXPECT_EQ(d.resolve_recursive("$M1").size(), 100u);
    EXPECT_THROW(d.resolve_recursive("$M1"), ExpansionLimitExceeded);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.resolve_recursive("$M1 $M1").size(), 201u);
}

}  // namespace

#include "cli/app/registry.h"

namespace {

// Plugins expand path tokens inside Text tokens; the size check and the budget must see those bytes too.
TEST(Rehydrate, TokensInsideTextAreCountedBeforeTheyAreBuilt) {
  using mossglint::core::dictionary_engine::Dictionary;
  Dictionary d;
  d.paths["$P1"] = "/" + std::string(4000, 'a');
  d.packages["$PK1"] = std::string(4000, 'b');
  struct Case {
    const char* name;
    std::string unit;
  };
  const Case cases[] = {
      {"path token", "$P1 "},
      {"package token", "$PK1 "},
      {"path token in a line", "x $P1\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += c.unit;
    CompressionOutput out;
    out.tokens.push_back(Token::text(text));
    RehydrationPipeline small(d, mossglint::cli::app::get_plugins(), 1 << 20);
    auto r = small.rehydrate(out);
    ASSERT_TRUE(std::holds_alternative<RehydrationError>(r)) << c.name;
    // Refused by the size check, before any plugin built the text.
    EXPECT_TRUE(std::get<RehydrationError>(r).to_string().starts_with("E_REHYDRATION_DICT_RESOLUTION_FAILED:"))
        << c.name << std::get<RehydrationError>(r).to_string();
    RehydrationPipeline roomy(d, mossglint::cli::app::get_plugins(), 64 << 20);
    EXPECT_TRUE(std::holds_alternative<std::string>(roomy.rehydrate(out))) << c.name;
  }
}

TEST(Rehydrate, EveryResolutionIsCharged) {
  using mossglint::core::dictionary_engine::Dictionary;
  using mossglint::core::dictionary_engine::ExpansionBudget;
  using mossglint::core::dictionary_engine::ExpansionLimitExceeded;
  Dictionary d;
  d.paths["$P1"] = std::string(100, 'p');
  ExpansionBudget budget(250);
  EXPECT_TRUE(d.resolve("$P1").has_value());
  EXPECT_TRUE(d.resolve("$P1").has_value());
  EXPECT_THROW(d.resolve("$P1"), ExpansionLimitExceeded);
}

}  // namespace

namespace {

// Upper-cases its input and counts its calls; says it is needed only when the text holds "#".
class MarkerPlugin final : public plugin_dispatcher::Plugin {
 public:
  explicit MarkerPlugin(int* calls) : calls_(calls) {}
  std::string_view name() const override { return "marker"; }
  uint8_t priority() const override { return 1; }
  plugin_dispatcher::Detection detect(const text_slicer::Slice&) const override { return {}; }
  plugin_dispatcher::CompressResult compress(const text_slicer::Slice&, plugin_dispatcher::DictionaryEngine&,
                                             plugin_dispatcher::DedupEngine&,
                                             std::pmr::memory_resource&) const override {
    return {};
  }
  std::string decompress(std::string_view text, const dictionary_engine::Dictionary&) const override {
    ++*calls_;
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  bool decompress_needed(std::string_view text) const override { return text.find('#') != std::string_view::npos; }

 private:
  int* calls_;
};

}  // namespace

TEST(Rehydrate, PluginsWithoutTheirMarkersAreSkipped) {
  struct Case { const char* text; int calls; const char* out; };
  const Case cases[] = {{"plain\r\nline", 0, "plain\r\nline"}, {"has # marker", 1, "HAS # MARKER"}};
  for (const auto& c : cases) {
    int calls = 0;
    plugin_dispatcher::PluginList plugins;
    plugins.push_back(std::make_unique<MarkerPlugin>(&calls));
    RehydrationPipeline pipeline({}, std::move(plugins));
    CompressionOutput out;
    out.tokens.push_back(Token::text(c.text));
    EXPECT_EQ(text_of(pipeline.rehydrate(out)), c.out);
    EXPECT_EQ(calls, c.calls) << c.text;
  }
}

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/compression/json.h"
#include "core/compression_pipeline/entry.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace {

namespace fs = std::filesystem;

// The plugins' whole-text decompress calls one after another: what the walk over the lines must give.
std::string by_passes(std::string text, const plugin_dispatcher::PluginList& plugins,
                      const dictionary_engine::Dictionary& d) {
  for (const auto& p : plugins)
    if (p->decompress_needed(text)) text = p->decompress(text, d);
  return text;
}

struct Rebuilt {
  CompressionOutput output;
  std::vector<std::string> lines;  // lines of the expanded tokens
};

// Each fixture compressed as a whole call, read back; the lines of its expanded tokens carry the markers of the
// plugins that took it.
std::vector<Rebuilt> fixture_outputs() {
  std::vector<Rebuilt> all;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(MOSSGLINT_TEST_FIXTURES))) {
    if (!entry.is_regular_file() || entry.file_size() > 256 * 1024) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (!utils::is_valid_utf8(text)) continue;
    auto json = compression_pipeline::compress_entry(text, mossglint::cli::app::shared_plugins);
    auto parsed = compression::read_output(json.text);
    if (!parsed) continue;
    Rebuilt r{std::move(*parsed), {}};
    const std::string expanded = RehydrationPipeline(r.output.dictionary, {}).rehydrate_tokens(r.output.tokens);
    utils::for_each_line(expanded, [&](std::string_view line) { r.lines.emplace_back(line); });
    all.push_back(std::move(r));
  }
  return all;
}

bool has_pipeline_forms(std::string_view text) {
  return text.find("$PL") != std::string_view::npos || text.find("$FL") != std::string_view::npos ||
         text.find("// [FUZZY_DUP]") != std::string_view::npos;
}

// Random mixes of marker lines (CRLF or LF ends, the last line with or without one), and tokens whose text is
// several marker lines, so a rebuilt line goes on through the later plugins.
TEST(Rehydrate, OneWalkGivesWhatPluginPassesGive) {
  const std::vector<Rebuilt> outputs = fixture_outputs();
  ASSERT_GT(outputs.size(), 20u);
  const plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
  std::mt19937 rng(20);
  size_t compared = 0, changed = 0;
  for (const Rebuilt& r : outputs) {
    if (r.lines.empty()) continue;
    dictionary_engine::Dictionary d = r.output.dictionary;
    for (int i = 0; i < 8; ++i)
      d.macros["$M" + std::to_string(900000 + i)] =
          r.lines[rng() % r.lines.size()] + (i % 2 ? "\r\n" : "\n") + r.lines[rng() % r.lines.size()];
    for (int round = 0; round < 12; ++round) {
      std::string text;
      for (int n = 1 + static_cast<int>(rng() % 30); n > 0; --n) {
        if (rng() % 6 == 0)
          text += "$M" + std::to_string(900000 + rng() % 8) + " ";
        else
          text += r.lines[rng() % r.lines.size()];
        text += rng() % 3 == 0 ? "\r\n" : "\n";
      }
      if (rng() % 2) text.pop_back();
      const std::string expected = by_passes(text, plugins, d);
      if (has_pipeline_forms(expected)) continue;
      CompressionOutput out;
      out.tokens.push_back(Token::text(text));
      RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins());
      ASSERT_EQ(text_of(pipeline.rehydrate(out)), expected) << text;
      ++compared;
      changed += expected != text;
    }
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(changed, 300u);  // the mixes do carry markers that the plugins restore
}

// A plugin that needs the whole text splits the walk: the plugins before it restore first, the later ones after.
TEST(Rehydrate, WholeTextPluginRunsInItsPlace) {
  dictionary_engine::Dictionary d;
  d.paths["$P1"] = "/src/app";
  const std::string text = "$PY|TB\r\n# $P1/x\n$PY|EX|ValueError|bad\nplain";
  for (size_t at : {size_t{0}, size_t{5}, size_t{100}}) {
    int calls = 0;
    plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
    plugins.insert(plugins.begin() + static_cast<std::ptrdiff_t>(std::min(at, plugins.size())),
                   std::make_unique<MarkerPlugin>(&calls));
    const std::string expected = by_passes(text, plugins, d);
    RehydrationPipeline pipeline(d, std::move(plugins));
    CompressionOutput out;
    out.tokens.push_back(Token::text(text));
    EXPECT_EQ(text_of(pipeline.rehydrate(out)), expected) << at;
  }
}

// A block opened by a marker line runs over lines without a "$" up to its empty line: the walk offers those too,
// and skips ahead to the next "$" again once the block is closed.
TEST(Rehydrate, OneWalkFollowsBlocksOverLinesWithoutTokens) {
  dictionary_engine::Dictionary d;
  d.packages["$PK1"] = "alpha";
  const plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
  const std::string texts[] = {
      "$YAML|\nkey: $PK1\nplain: v\n\nafter: $PK1\n",
      "x\n$YAML|\r\na: 1\r\n\r\nb: $PK1\r\n$YAML|\nc: $PK1\nd: 2",
      "$YAML|\nplain\n$YAML|\nk: $PK1\n\n$YAML|\n\nk: $PK1\n",
  };
  for (const std::string& text : texts) {
    CompressionOutput out;
    out.tokens.push_back(Token::text(text));
    RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins());
    EXPECT_EQ(text_of(pipeline.rehydrate(out)), by_passes(text, plugins, d)) << text;
  }
}

// Text that is not UTF-8 keeps the whole-text passes (some plugins leave such a text alone as a whole).
TEST(Rehydrate, TextThatIsNotUtf8KeepsWholeTextPasses) {
  dictionary_engine::Dictionary d;
  d.packages["$PK1"] = "alpha";
  const std::string text = "$S|3x $PK1\n\xFF\n$PY|TB\n";
  const plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
  CompressionOutput out;
  out.tokens.push_back(Token::text(text));
  RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins());
  EXPECT_EQ(text_of(pipeline.rehydrate(out)), by_passes(text, plugins, d));
}

// Tags, token expansion and fuzzy-duplicate lines in one pass, also when only the expansion brings a marker line in.
TEST(Rehydrate, PipelineFormsAfterTheWalk) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "a c";
  d.macros["$M2"] = "first\nx // [FUZZY_DUP] base=$M1, patch=0:a->b";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"$PL go\r\n$M1 // [FUZZY_DUP] base=$M1, patch=1:c->d\r\nend", "[Pipeline] go\r\na d\nend\n"},
      {"$PL\n$M2\nlast", "[Pipeline]\nfirst\nb c\nlast\n"},
      {"$FL $M2", "$FL first\nb c\n"},
      {"$PL $M1\r\n", "[Pipeline] a c\r\n"},
      // Lines without a "$" or a marker between them are kept as they stand; the fuzzy rebuild ends the last line.
      {"a\n$PL b\nc d\r\n\n$M1\nlast", "a\n[Pipeline] b\nc d\r\n\na c\nlast"},
      {"a\r\n$PL\nx // [FUZZY_DUP] base=$M1, patch=0:a->b\n\nplain\r", "a\r\n[Pipeline]\nb c\n\nplain\r\n"},
      {"$PL\nx // [FUZZY_DUP] base=$M1, patch=0:a->b\r\ntail", "[Pipeline]\nb c\ntail\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(rebuild({Token::text(c.in)}, d)), c.out) << c.in;
}

// Marker lines rebuilt shorter, longer, both, or left as they are, among lines kept as they stand.
TEST(Rehydrate, FuzzyLinesShorterLongerOrKept) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "a c";
  d.macros["$M3"] = "x";
  d.macros["$M4"] = "one two three four five six seven eight nine ten eleven twelve";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"keep\nlong prefix // [FUZZY_DUP] base=$M3, patch=0:x->y\nmid\nz // [FUZZY_DUP] base=$M1, patch=0:a->b\nend",
       "keep\ny\nmid\nb c\nend\n"},
      {"q // [FUZZY_DUP] base=$M4, patch=1:two->2\nmid\r\nq // [FUZZY_DUP] base=$M4\n",
       "one 2 three four five six seven eight nine ten eleven twelve\nmid\r\n"
       "one two three four five six seven eight nine ten eleven twelve\n"},
      {"long prefix // [FUZZY_DUP] base=$M3, patch=0:x->y\nq // [FUZZY_DUP] base=$M4\nend\r",
       "y\none two three four five six seven eight nine ten eleven twelve\nend\r\n"},
      {"u // [FUZZY_DUP] base=$M9, patch=0:a->b\nplain", "u // [FUZZY_DUP] base=$M9, patch=0:a->b\nplain\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(rebuild({Token::text(c.in)}, d)), c.out) << c.in;
}

// Tags (and the line feed the fuzzy rebuild ends the text with) lengthen the text past what the estimate saw; the
// fuzzy rebuild fails at the first line past the limit, naming the size there, also for a line kept as it stands.
TEST(Rehydrate, PipelineFormsPastTheLimit) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"$PL\n// [FUZZY_DUP]\nplain\nwords\nmore\n", "rebuilt text would exceed 36 bytes (38)"},
      {"$PL\n// [FUZZY_DUP]\nplain\nwordsmore", "rebuilt text would exceed 34 bytes (42)"},
      {"$PL $PL\n// [FUZZY_DUP]\nplain\n", "rebuilt text would exceed 29 bytes (37)"},
      {"// [FUZZY_DUP]\nplain", "rebuilt text would exceed 20 bytes (21)"},
  };
  for (const Case& c : cases) {
    CompressionOutput out;
    out.tokens.push_back(Token::text(c.in));
    RehydrationPipeline pipeline({}, {}, c.in.size());
    EXPECT_EQ(text_of(pipeline.rehydrate(out)), "ERROR E_REHYDRATION_DICT_RESOLUTION_FAILED:" + c.out) << c.in;
  }
}

}  // namespace

namespace {

// Enough tokens to be sized on several threads; every token must still resolve as the dictionary resolves it,
// whether the flat table indexes it or not.
TEST(Rehydrate, ManyTokensResolveAsTheDictionaryDoes) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "first line\n";
  d.macros["$M2"] = "uses $P1 and $PK2\n";
  d.macros["$M4000000000"] = "far id\n";  // past the table: looked up by text
  d.paths["$P1"] = "/src/a.c";
  d.paths["$P01"] = "not canonical";  // only "$P01" itself finds it
  d.paths["$M3"] = "wrong map";       // "$M3" goes to the macros, which lack it
  d.packages["$PK2"] = "pkg.name";
  d.directories["$D1"] = "/home";
  const std::vector<std::string> refs = {"$M1", "$M2", "$M4000000000", "$P1", "$P01", "$M3",   "$PK2",
                                         "$P2", "$D1", "$M1x",         "$HOME", "$C1", "$PK02"};
  std::vector<Token> tokens;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    for (const std::string& r : refs) {
      tokens.push_back(Token::dict_ref(r));
      expected += d.resolve_recursive(r);
    }
    tokens.push_back(Token::text(" $P1 $M1\n"));  // tokens inside text stay for plugins to expand
    expected += " $P1 $M1\n";
  }
  ASSERT_GT(tokens.size(), 20000u);
  EXPECT_EQ(text_of(rebuild(tokens, d)), expected);

  RehydrationPipeline tight(d, {}, expected.size() - 1);
  CompressionOutput out;
  out.tokens = tokens;
  EXPECT_EQ(text_of(tight.rehydrate(out)),
            "ERROR E_REHYDRATION_DICT_RESOLUTION_FAILED:rebuilt text would exceed " +
                std::to_string(expected.size() - 1) + " bytes");
}

}  // namespace

#include "core/utils/regex.h"
#include "one_processor.h"

namespace {

// Large texts are checked in parts on several threads; the parts must agree with one pass wherever a
// character or a fault falls.
TEST(Rehydrate, Utf8CheckInPartsAgreesWithOnePass) {
  const std::string units[] = {"\xC3\xA9", "a\xE2\x82\xAC", "\xF0\x9F\x98\x80" "bc", "abcdefg"};
  for (const std::string& unit : units) {
    std::string text;
    while (text.size() < (size_t{9} << 20)) text += unit;
    EXPECT_TRUE(rehydration_pipeline::is_utf8_text(text)) << unit.size();
    for (size_t at : {size_t{0}, text.size() / 3, text.size() / 2 + 1, text.size() - 1}) {
      for (const char* fault : {"\x80", "\xC3", "\xFF", "\xED\xA0\x80"}) {
        std::string bad = text;
        bad.replace(at, std::string_view(fault).size(), fault);
        EXPECT_EQ(rehydration_pipeline::is_utf8_text(bad), mossglint::core::utils::is_valid_utf8(bad))
            << unit.size() << " at " << at;
      }
    }
  }
  EXPECT_TRUE(rehydration_pipeline::is_utf8_text(""));
}

}  // namespace

namespace {

// With "$PL"/"$FL" in the text, the lines holding a "$" are rebuilt and spliced back: lines that only grow, only
// shrink, or both in one text, and a marker that only the expansion brings in.
TEST(Rehydrate, TaggedLinesSplicedIntoTheText) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "a c";
  d.macros["$M12"] = "x";
  d.macros["$M2"] = "// [FUZZY_DUP] base=$M1, patch=0:a->b";
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"$FL $M12\nkeep\n$FL $M12\n", "$FL x\nkeep\n$FL x\n"},
      {"$PL $M1\nkeep\r\n$PL", "[Pipeline] a c\nkeep\r\n[Pipeline]"},
      {"$FL $M12\nkeep\n$PL $M1\nend $HOME", "$FL x\nkeep\n[Pipeline] a c\nend $HOME"},
      {"head\n$FL $M2\nz", "head\nb c\nz\n"},
      {"$FL $M9 \r\n", "$FL $M9 \r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(rebuild({Token::text(c.text)}, d)), c.out) << c.text;
}

}  // namespace

namespace {

std::string rebuilt_by(const CompressionOutput& out, const dictionary_engine::Dictionary& d, uint64_t cap,
                       bool one_processor) {
  std::optional<OneProcessor> pin;
  if (one_processor) pin.emplace();
  RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins(), cap);
  return text_of(pipeline.rehydrate(out));
}

// A large result is rebuilt in parts on several threads; it must give what one thread gives, byte for byte and
// error for error: marker lines of every plugin, lines and blocks that run over many tokens and over the parts'
// seams, entries that name further entries, patched and repeated tokens, pipeline forms, and limits reached.
TEST(Rehydrate, PartsOnThreadsGiveWhatOneThreadGives) {
  const std::vector<Rebuilt> outputs = fixture_outputs();
  ASSERT_GT(outputs.size(), 20u);
  std::vector<std::string> lines;
  for (const Rebuilt& r : outputs)
    for (const std::string& line : r.lines)
      if (line.find('$') != std::string::npos && !line.starts_with("$YAML|")) lines.push_back(line);  // blocks below
  ASSERT_GT(lines.size(), 200u);
  dictionary_engine::Dictionary d;
  for (int i = 1; i <= 400; ++i) {
    d.paths["$P" + std::to_string(i)] = "/src/mod" + std::to_string(i) + "/file.c";
    d.packages["$PK" + std::to_string(i)] = "pkg" + std::to_string(i);
    d.macros["$M" + std::to_string(i)] =
        i % 3 ? "macro line " + std::to_string(i) + "\n" : "uses $P" + std::to_string(i) + " and $PK2\n";
  }
  std::mt19937 rng(43);
  struct Shape {
    const char* name;
    int yaml_every;     // a YAML block every so many tokens (0: none)
    bool long_line;     // one line of several megabytes over many tokens
    bool pipeline;      // "$PL" tags and fuzzy-duplicate lines
    bool shielded;      // Marker values (kept as they stand) among the lines, and now and then inside one
  } shapes[] = {
      {"marker lines", 0, false, false, false},
      {"short yaml blocks", 97, false, false, false},
      {"yaml block over the seams", 0, false, false, false},
      {"long line", 0, true, false, false},
      {"pipeline forms", 0, false, true, false},
      {"marker values", 97, false, true, true},
  };
  for (const Shape& shape : shapes) {
    const bool seams = std::string_view(shape.name) == "yaml block over the seams";
    CompressionOutput out;
    for (int t = 0; t < 40000; ++t) {
      const unsigned pick = rng() % 10;
      if (seams) {  // block lines only, none empty: the block runs to the end, a header in it is a block line
        out.tokens.push_back(t % 100 == 0 ? Token::text("$YAML|\n")
                             : t % 2 ? Token::dict_ref("$M" + std::to_string(1 + rng() % 400))
                                     : Token::text("k: $PK1 v\n"));
      } else if (shape.yaml_every && t % shape.yaml_every == 0) {
        out.tokens.push_back(Token::text("$YAML|\nkey: $PK1\nplain: v\n\n"));
      } else if (pick < 4) {
        out.tokens.push_back(Token::text(lines[rng() % lines.size()] + (rng() % 4 ? "\n" : "\r\n")));
        if (rng() % 8 == 0 && !shape.long_line) out.tokens.push_back(Token::text("\n"));  // closes a block
      } else if (pick < 7) {
        out.tokens.push_back(Token::dict_ref("$M" + std::to_string(1 + rng() % 400)));
      } else if (pick == 7) {
        out.tokens.push_back(Token::text("part of a line $P" + std::to_string(1 + rng() % 400) + " "));
      } else if (pick == 8) {
        out.tokens.push_back(Token::repeat(Token::text("rep $PK3\n"), 1 + rng() % 3));
      } else {
        out.tokens.push_back(Token::diff("$M" + std::to_string(1 + rng() % 400), "0:macro->patched"));
      }
      if (shape.pipeline && t % 501 == 0) out.tokens.push_back(Token::text("$PL step $M1\n// [FUZZY_DUP] base=$M2\n"));
      if (shape.shielded && rng() % 40 == 0)
        out.tokens.push_back(Token::marker(compression::MarkerKind::LogLine,
                                           lines[rng() % lines.size()] + (rng() % 5 ? "\n" : " $PL ")));
    }
    if (shape.long_line)
      for (size_t at = 5000; at < 15000; at += 3) out.tokens[at] = Token::text(std::string(1000, 'x') + " $P7 ");
    const std::string one = rebuilt_by(out, d, rehydration_pipeline::MAX_OUTPUT_BYTES, true);
    ASSERT_FALSE(one.starts_with("ERROR")) << shape.name << one;
    EXPECT_EQ(rebuilt_by(out, d, rehydration_pipeline::MAX_OUTPUT_BYTES, false), one) << shape.name;
    for (uint64_t cap : {uint64_t{one.size()} - 1, uint64_t{one.size()} / 2})
      EXPECT_EQ(rebuilt_by(out, d, cap, false), rebuilt_by(out, d, cap, true)) << shape.name << " cap " << cap;
  }
}

// An entry whose passes grow past the limit before they shrink to nothing (ten levels of sixteen references, the
// last empty) fails on one thread as it passes the limit; split over threads, the threads that find another one
// charging it must stop at the limit too, not build the hundreds of gigabytes between.
TEST(Rehydrate, PartsOnThreadsStopAtTheLimitInsideAnEntry) {
  dictionary_engine::Dictionary d;
  for (int i = 1; i < 10; ++i) {
    std::string value;
    for (int k = 0; k < 16; ++k) value += "$M" + std::to_string(i + 1);
    d.macros["$M" + std::to_string(i)] = value;
  }
  d.macros["$M10"] = "";
  CompressionOutput out;
  for (int t = 0; t < 40000; ++t) out.tokens.push_back(t % 2 ? Token::dict_ref("$M1") : Token::text("line\n"));
  const uint64_t cap = uint64_t{1} << 20;
  const std::string one = rebuilt_by(out, d, cap, true);
  EXPECT_TRUE(one.starts_with("ERROR")) << one.substr(0, 200);
  EXPECT_EQ(rebuilt_by(out, d, cap, false), one);
}

}  // namespace

namespace {

// Marker values are written as they stand: no restorer and no pipeline form reaches them, and the restorers start
// afresh after each.
TEST(Rehydrate, MarkerValuesStayAsTheyStand) {
  dictionary_engine::Dictionary d;
  d.macros["$M1"] = "a c";
  d.paths["$P1"] = "/src/app";
  using compression::MarkerKind;
  const std::vector<Token> tokens = {
      Token::text("$PY|TB\n$S|2x $P1\n"),
      Token::dict_ref("$M1"),
      Token::text("\n$PL go\n"),
      Token::marker(MarkerKind::LogLine, "$PY|TB\n$PL go\n"),
      Token::text("x // [FUZZY_DUP] base=$M1, patch=0:a->b\n"),
      Token::repeat(Token::marker(MarkerKind::CodeBlock, "$S|3 $M1 // [FUZZY_DUP] base=$M1\n"), 2),
      Token::text("$JST|com.acme|Service.run|(Service.java:42)"),
  };
  const std::string expected =
      "Traceback (most recent call last):\n  x /src/app\na c\n[Pipeline] go\n"
      "$PY|TB\n$PL go\n"
      "b c\n"
      "$S|3 $M1 // [FUZZY_DUP] base=$M1\n$S|3 $M1 // [FUZZY_DUP] base=$M1\n"
      "\tat com.acme.Service.run(Service.java:42)\n";  // the fuzzy rebuild ends the text's last line
  for (bool one_processor : {true, false}) {
    std::optional<OneProcessor> pin;
    if (one_processor) pin.emplace();
    RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins());
    CompressionOutput out;
    out.tokens = tokens;
    EXPECT_EQ(text_of(pipeline.rehydrate(out)), expected);
  }
  // Text that is not UTF-8 takes the whole-text passes, between the Marker values.
  RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins());
  CompressionOutput out;
  out.tokens = {Token::text("\xFF$S|2x\n"), Token::marker(MarkerKind::LogLine, "$S|2y\n"), Token::text("$S|2z")};
  const plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
  EXPECT_EQ(text_of(pipeline.rehydrate(out)), by_passes("\xFF$S|2x\n", plugins, d) + "$S|2y\n" + by_passes("$S|2z", plugins, d));
  // Marker values count toward the size limit like any text.
  EXPECT_EQ(text_of(rebuild({Token::text("a"), Token::repeat(Token::marker(MarkerKind::LogLine, "xy"), uint64_t{1} << 40)})),
            "ERROR E_REHYDRATION_DICT_RESOLUTION_FAILED:rebuilt text would exceed 1073741824 bytes");
}

// Three levels of references over a short value, in a reference token, inside text, and in the fields of syslog
// and Java markers: expanded from the entries' lengths, they give what the passes give, text for text and error
// for error at limits below the size.
TEST(Rehydrate, NestedEntriesGiveWhatThePassesGive) {
  dictionary_engine::Dictionary d;
  std::string refs2, refs3;
  for (int i = 0; i < 200; ++i) {
    refs2 += i ? ".$M1" : "$M1";
    refs3 += i ? ".$M2" : "$M2";
  }
  d.macros["$M1"] = std::string(30, 'h');
  d.macros["$M2"] = refs2;
  d.macros["$M3"] = refs3;
  const std::vector<Token> shapes[] = {
      {Token::dict_ref("$M3"), Token::text("\n"), Token::dict_ref("$M3")},
      {Token::text("x $M3\n")},
      {Token::text("$SYS|Dec 12 22:19:18|$M3|sshd|4121|Accepted publickey\n")},
      {Token::text("$JST|$M3|Service.run|(Service.java:42)\n"), Token::dict_ref("$M2")},
  };
  for (const auto& tokens : shapes) {
    CompressionOutput out;
    out.tokens = tokens;
    auto by = [&](uint64_t cap, bool passes) {
      dictionary_engine::set_direct_expansion_bytes(passes ? SIZE_MAX : size_t{1} << 20);
      RehydrationPipeline pipeline(d, mossglint::cli::app::get_plugins(), cap);
      std::string text = text_of(pipeline.rehydrate(out));
      dictionary_engine::set_direct_expansion_bytes(size_t{1} << 20);
      return text;
    };
    const std::string whole = by(rehydration_pipeline::MAX_OUTPUT_BYTES, false);
    ASSERT_GT(whole.size(), 200u * 200u * 31u);
    EXPECT_EQ(whole.find('$'), std::string::npos) << whole.substr(0, 100);
    EXPECT_EQ(whole, by(rehydration_pipeline::MAX_OUTPUT_BYTES, true));
    for (uint64_t cap : {uint64_t{whole.size()} - 1, uint64_t{whole.size()} / 2, uint64_t{1000}})
      EXPECT_EQ(by(cap, false), by(cap, true)) << cap;
  }
}

}  // namespace
