/*
 * Tests the plugin dispatcher with fake plugins whose detection is fixed and whose compress wraps
 * the slice text as "<name>(<text>)", so the text of a result shows which plugins ran and how they
 * nest. A Fixture moves the fakes into a dispatcher but keeps raw pointers to them, so a test can
 * read each fake's detect count after dispatching. Its dispatch sends a slice with id 7 through
 * dispatch_slice_sticky, and a caller-supplied sticky slot shows afterwards which plugin the
 * dispatcher remembered. The cases check metadata tiers, ranking against the confidence threshold,
 * the quick skip, sticky reuse, chains built from next_plugins, and the unwrap depth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

#include "core/plugin_dispatcher/methods.h"
#include "test_engines.h"

namespace pd = mossglint::core::plugin_dispatcher;
using pd::CompressResult;
using pd::Detection;
using pd::ParseTier;
using pd::Plugin;
using pd::PluginList;
using pd::Slice;
using pd::Token;

namespace {

// A plugin whose detection is fixed and whose compress wraps the text as "<name>(<text>)" in the arena,
// so a chain's result shows which plugins ran and in which order.
class FakePlugin final : public Plugin {
 public:
  // The name is held as a string_view, so the caller's string must outlive the plugin; every call
  // here passes a string literal.
  FakePlugin(std::string_view name, Detection detection, std::vector<std::string_view> next = {})
      : name_(name), detection_(detection), next_(std::move(next)) {}

  std::string_view name() const override { return name_; }
  uint8_t priority() const override { return 1; }
  // Returns the same detection whatever the slice, and counts each call so that tests can tell
  // whether ranking or a chain link asked this plugin.
  Detection detect(const Slice&) const override {
    ++detect_calls;
    return detection_;
  }
  // With no compress_fn, the text "<name>(<text>)" becomes one text token. The slice id goes into
  // the metadata as "seen_id", so a test can tell whether the plugin got the original slice (id 7
  // from the Fixture) or a chained slice.
  CompressResult compress(const Slice& slice, pd::DictionaryEngine&, pd::DedupEngine&,
                          std::pmr::memory_resource& arena) const override {
    CompressResult r;
    if (compress_fn) {
      r.tokens = compress_fn(slice, arena);
    } else {
      std::string out = std::string(name_) + "(" + std::string(slice.text) + ")";
      // The local string out is destroyed on return, so the token must view a copy that lives in
      // the arena.
      r.tokens.push_back(Token::text_view(pd::copy_to_arena(arena, out)));
    }
    r.plugin_name = name_;
    r.metadata = pd::ResultMetadata{{"seen_id", std::to_string(slice.id)}};
    return r;
  }
  std::string decompress(std::string_view text, const pd::Dictionary&) const override { return std::string(text); }
  std::span<const std::string_view> next_plugins() const override { return next_; }
  // Strips one outer pair of angle brackets, and only when the unwraps flag is set: "<<x>>" gives
  // "<x>". Texts shorter than two bytes, or not both opening with '<' and closing with '>', give
  // nullopt.
  std::optional<std::string> unwrap(std::string_view text) const override {
    if (!unwraps || text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
    return std::string(text.substr(1, text.size() - 2));
  }

  // When set, replaces the default wrapping, letting a test emit dictionary references or capture
  // the slice it was handed.
  std::function<std::vector<Token>(const Slice&, std::pmr::memory_resource&)> compress_fn;
  bool unwraps = false;
  // Mutable because detect is a const member.
  mutable int detect_calls = 0;

 private:
  std::string_view name_;
  Detection detection_;
  std::vector<std::string_view> next_;
};

// Owns the dispatcher and the engines that dispatch passes it, and keeps raw pointers to the fakes
// for inspecting them later.
struct Fixture {
  std::vector<FakePlugin*> fakes;
  std::unique_ptr<pd::PluginDispatcher> dispatcher;
  test_engines::Engines engines;

  explicit Fixture(std::vector<std::unique_ptr<FakePlugin>> plugins) {
    PluginList list;
    for (auto& p : plugins) {
      // The pointer has to be taken before the move, because p is null afterwards.
      fakes.push_back(p.get());
      list.push_back(std::move(p));
    }
    dispatcher = std::make_unique<pd::PluginDispatcher>(std::move(list));
  }

  // Fixes the slice id at 7, which the tests compare against the "seen_id" metadata the chosen
  // plugin writes.
  CompressResult dispatch(std::string_view text, pd::StickySlot& sticky) {
    Slice s;
    s.text = text;
    s.id = 7;
    return dispatcher->dispatch_slice_sticky(s, engines.dictionary, engines.dedup, engines.arena,
                                             engines.timestamps, sticky);
  }
  // Uses a fresh, empty sticky slot, so each call ranks plugins without any remembered plugin.
  CompressResult dispatch(std::string_view text) {
    pd::StickySlot sticky;
    return dispatch(text, sticky);
  }
  int total_detect_calls() const {
    int n = 0;
    for (auto* f : fakes) n += f->detect_calls;
    return n;
  }
};

std::unique_ptr<FakePlugin> fake(std::string_view name, bool matched, float confidence,
                                 std::vector<std::string_view> next = {}) {
  return std::make_unique<FakePlugin>(name, Detection{matched, confidence}, std::move(next));
}

// Non-text tokens show as "[ref]": the tokens ref, "mid", ref give "[ref]mid[ref]".
std::string joined_text(const CompressResult& r) {
  std::string out;
  for (const Token& t : r.tokens) {
    const auto* s = t.as_text();
    out += s ? std::string(s->str()) : "[ref]";
  }
  return out;
}

std::string meta(const CompressResult& r, const std::string& key) {
  if (!r.metadata) return "<none>";
  auto it = r.metadata->find(key);
  return it == r.metadata->end() ? "<absent>" : it->second;
}

}  // namespace

// with_parse_tier sets parse_tier and parse_reason, replacing any values the plugin wrote, and
// leaves other keys and the plugin name as they were. On a result with no metadata it creates a
// map holding exactly those two entries.
TEST(WithParseTier, SetsBothEntriesAndKeepsTheRest) {
  CompressResult bare;
  bare = pd::with_parse_tier(std::move(bare), ParseTier::Passthrough, "no_plugin_candidate");
  ASSERT_TRUE(bare.metadata);
  EXPECT_EQ(*bare.metadata, (pd::ResultMetadata{{"parse_tier", "passthrough"},
                                                {"parse_reason", "no_plugin_candidate"}}));

  CompressResult own;
  own.plugin_name = "vcs";
  own.metadata = pd::ResultMetadata{{"parse_tier", "mine"}, {"parse_reason", "x"}, {"tool", "git"}};
  own = pd::with_parse_tier(std::move(own), ParseTier::Full, "plugin_match");
  EXPECT_EQ(*own.metadata, (pd::ResultMetadata{{"parse_tier", "full"}, {"parse_reason", "plugin_match"},
                                               {"tool", "git"}}));
  EXPECT_EQ(own.plugin_name, "vcs");
  EXPECT_EQ(pd::parse_tier_text(ParseTier::Degraded), "degraded");
}

// A plugin that overrides only compress gives the same text through compress_with_context as
// through compress. The default normalize returns its input unchanged, CRLF included.
TEST(PluginDefaults, ForwardAndPassThrough) {
  FakePlugin p("p", {true, 1.0f});
  test_engines::Engines e;
  EXPECT_EQ(joined_text(e.compress_with_context(p, "abc")), joined_text(e.compress(p, "abc")));

  EXPECT_EQ(static_cast<const Plugin&>(p).normalize("a\r\nb"), "a\r\nb");
  // A plugin that keeps the defaults accepts any configuration and never unwraps.
  class Minimal final : public Plugin {
    std::string_view name() const override { return "minimal"; }
    uint8_t priority() const override { return 0; }
    Detection detect(const Slice&) const override { return {}; }
    CompressResult compress(const Slice&, pd::DictionaryEngine&, pd::DedupEngine&,
                            std::pmr::memory_resource&) const override {
      return {};
    }
    std::string decompress(std::string_view t, const pd::Dictionary&) const override { return std::string(t); }
  } minimal;
  EXPECT_FALSE(minimal.load_config(pd::ConfigRef(std::string("rules"))).has_value());
  EXPECT_FALSE(minimal.load_config(pd::ConfigRef(42)).has_value());
  EXPECT_FALSE(minimal.unwrap("").has_value());
  EXPECT_FALSE(minimal.unwrap("<x>").has_value());
  EXPECT_TRUE(minimal.next_plugins().empty());
}

// get<T> returns a pointer only when T is exactly the stored type: a std::string is not reachable
// as a string_view or an int.
TEST(ConfigRef, ChecksTheConcreteType) {
  std::string toml = "x = 1";
  pd::ConfigRef ref(toml);
  ASSERT_NE(ref.get<std::string>(), nullptr);
  EXPECT_EQ(*ref.get<std::string>(), "x = 1");
  EXPECT_EQ(ref.get<std::string_view>(), nullptr);
  EXPECT_EQ(ref.get<int>(), nullptr);
}

// Both plugins reject every case, so the only thing that varies is whether the dispatcher asked
// them at all (2 detect calls) or skipped them (0). Going by the cases, only slices shorter than
// 1000 bytes that lack a keyword are skipped. The bytes that count as keywords here include ':',
// '.', a backslash, "at" followed by a space, and an upper-case "SELECT"; "select", "cat" and
// "Error" without a colon do not count.
TEST(Dispatcher, QuickSkipOnlyForShortSlicesWithoutKeywords) {
  struct Case {
    std::string label;
    std::string text;
    std::string reason;  // with no plugin matching
    bool detect_asked;
  };
  // A space at positions 5, 11, 17 and so on makes the 999 bytes read as words with no keyword.
  // Appending one "a" gives 1000 bytes, which is enough to stop the quick skip.
  std::string letters999(999, 'a');
  for (size_t i = 5; i < letters999.size(); i += 6) letters999[i] = ' ';
  const Case cases[] = {
      {"999 bytes of letters", letters999, "quick_skip_no_keyword", false},
      {"1000 bytes of letters", letters999 + "a", "no_plugin_candidate", true},
      {"single colon", ":", "no_plugin_candidate", true},
      {"single dot", ".", "no_plugin_candidate", true},
      {"Error: via the colon", "Error: x", "no_plugin_candidate", true},
      {"Error without colon", "Error happened", "quick_skip_no_keyword", false},
      {"backslash", "a\\b", "no_plugin_candidate", true},
      {"at with space", "look at this", "no_plugin_candidate", true},
      {"at without space", "cat", "quick_skip_no_keyword", false},
      {"case-sensitive select", "select all", "quick_skip_no_keyword", false},
      {"SELECT", "SELECT all", "no_plugin_candidate", true},
      {"empty", "", "quick_skip_no_keyword", false},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    ps.push_back(fake("a", false, 0.9f));
    ps.push_back(fake("b", false, 0.0f));
    Fixture f(std::move(ps));
    CompressResult r = f.dispatch(c.text);
    EXPECT_EQ(meta(r, "parse_tier"), "passthrough") << c.label;
    EXPECT_EQ(meta(r, "parse_reason"), c.reason) << c.label;
    EXPECT_EQ(f.total_detect_calls(), c.detect_asked ? 2 : 0) << c.label;
    EXPECT_FALSE(r.plugin_name) << c.label;
    ASSERT_EQ(r.tokens.size(), 1u) << c.label;
    ASSERT_NE(r.tokens[0].as_text(), nullptr) << c.label;
    // Comparing data pointers checks that the pass-through token views the slice's own bytes and
    // does not view a copy.
    EXPECT_EQ(r.tokens[0].as_text()->str().data(), c.text.data()) << c.label << ": pass-through must view the slice";
    EXPECT_EQ(r.metadata->size(), 2u) << c.label;
  }
}

// A plugin must report matched with a confidence strictly above 0.1 to be kept. Among the kept
// plugins the highest confidence wins, a tie goes to the plugin registered first, and NaN never
// wins. A plugin that did not match is ignored whatever confidence it reports.
TEST(Dispatcher, RanksMatchesAboveThreshold) {
  struct Entry {
    std::string_view name;
    bool matched;
    float confidence;
  };
  struct Case {
    std::string label;
    std::vector<Entry> plugins;
    std::string winner;  // empty: pass-through
  };
  const Case cases[] = {
      {"highest wins", {{"a", true, 0.3f}, {"b", true, 0.9f}, {"c", true, 0.5f}}, "b"},
      {"tie goes to first registered", {{"a", true, 0.2f}, {"b", true, 0.7f}, {"c", true, 0.7f}}, "b"},
      {"exactly 0.1 is dropped", {{"a", true, 0.1f}}, ""},
      {"0.1001 is kept", {{"a", true, 0.1f}, {"b", true, 0.1001f}}, "b"},
      {"unmatched confidence ignored", {{"a", false, 1.0f}, {"b", true, 0.2f}}, "b"},
      {"nothing matched", {{"a", false, 1.0f}, {"b", false, 0.9f}}, ""},
      {"not a number never wins", {{"a", true, std::nanf("")}, {"b", true, 0.2f}}, "b"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    for (const Entry& e : c.plugins) ps.push_back(fake(e.name, e.matched, e.confidence));
    Fixture f(std::move(ps));
    pd::StickySlot sticky;
    // The colon keeps the quick skip from applying, so ranking always runs.
    CompressResult r = f.dispatch("x: y", sticky);
    if (c.winner.empty()) {
      EXPECT_EQ(meta(r, "parse_reason"), "no_plugin_candidate") << c.label;
      // With no winner, the slot stays empty, as it was before the call.
      EXPECT_FALSE(sticky) << c.label;
      continue;
    }
    EXPECT_EQ(joined_text(r), c.winner + "(x: y)") << c.label;
    EXPECT_EQ(r.plugin_name, c.winner) << c.label;
    EXPECT_EQ(meta(r, "parse_tier"), "full") << c.label;
    EXPECT_EQ(meta(r, "parse_reason"), "plugin_match") << c.label;
    EXPECT_EQ(meta(r, "seen_id"), "7") << c.label << ": the chosen plugin gets the slice itself";
    EXPECT_EQ(sticky, c.winner) << c.label;
  }
}

// A remembered plugin is used, with reason "sticky_plugin", when it matches with confidence above
// 0.5, even if another plugin scores higher. A remembered name that is not registered is ignored.
// In every case the slot ends up naming the plugin that ran.
TEST(Dispatcher, StickyPluginNeedsMoreThanHalf) {
  struct Case {
    std::string label;
    float sticky_confidence;
    std::string sticky_name;
    std::string winner;
    std::string reason;
  };
  const Case cases[] = {
      {"0.5 is not enough", 0.5f, "s", "other", "plugin_match"},
      {"0.51 is used despite a better match", 0.51f, "s", "s", "sticky_plugin"},
      {"unknown sticky name ignored", 0.9f, "gone", "other", "plugin_match"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    ps.push_back(fake("s", true, c.sticky_confidence));
    ps.push_back(fake("other", true, 0.95f));
    Fixture f(std::move(ps));
    pd::StickySlot sticky = c.sticky_name;
    std::string text(2000, 'z');  // long enough to skip the keyword check
    CompressResult r = f.dispatch(text, sticky);
    EXPECT_EQ(r.plugin_name, c.winner) << c.label;
    EXPECT_EQ(meta(r, "parse_reason"), c.reason) << c.label;
    EXPECT_EQ(sticky, c.winner) << c.label;
  }
}

TEST(Dispatcher, OnlyAPieceTheLimitCutOffKeepsTheStickyPlugin) {
  // Within an output, a new paragraph is ranked as on a road that keeps no plugin; a piece the slicer's limit cut
  // off is offered to the plugin of the piece before first.
  struct Case {
    std::string label;
    bool continues_output;
    bool after_limit_cut;
    std::string winner;
    std::string reason;
  };
  const Case cases[] = {
      {"paragraph of the same output", true, false, "best", "plugin_match"},
      {"piece after the limit", true, true, "s", "sticky_plugin"},
      {"new output", false, false, "best", "plugin_match"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    ps.push_back(fake("s", true, 0.6f));
    ps.push_back(fake("best", true, 0.95f));
    Fixture f(std::move(ps));
    std::string text(2000, 'z');
    Slice slice;
    slice.text = text;
    slice.continues_output = c.continues_output;
    slice.after_limit_cut = c.after_limit_cut;
    // The slot starts at "s" and the paragraph slot starts empty. Of the three cases, only a
    // continuing output that was cut at the limit is handed to "s", even though "best" scores
    // 0.95.
    pd::StickySlot sticky = std::string_view("s"), paragraph;
    CompressResult r = f.dispatcher->dispatch_in_paragraph(slice, f.engines.dictionary, f.engines.dedup,
                                                           f.engines.arena, f.engines.timestamps, sticky, paragraph);
    EXPECT_EQ(r.plugin_name, c.winner) << c.label;
    EXPECT_EQ(meta(r, "parse_reason"), c.reason) << c.label;
  }
}

// A slice that ends in pass-through must neither clear nor replace the remembered name.
TEST(Dispatcher, PassThroughKeepsTheStickySlot) {
  std::vector<std::unique_ptr<FakePlugin>> ps;
  ps.push_back(fake("s", true, 0.3f));
  ps.push_back(fake("t", false, 0.0f));
  Fixture f(std::move(ps));
  pd::StickySlot sticky = std::string_view("t");
  CompressResult r = f.dispatch("plain words", sticky);  // sticky "t" does not match, quick skip
  EXPECT_EQ(meta(r, "parse_reason"), "quick_skip_no_keyword");
  EXPECT_EQ(sticky, "t");
}

// After the winner compresses, each registered name in its next list is offered the text produced
// so far, so each result wraps the one before it. In the depth case p0 through p5 run and p6 does
// not, which gives six nested wrappers around "x:".
TEST(Dispatcher, ChainsFollowNextPlugins) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> plugins;  // first one matches
    std::string expected;
  };
  const Case cases[] = {
      {"no next list", {{"a", {}}}, "a(x:)"},
      {"one link", {{"a", {"b"}}, {"b", {}}}, "b(a(x:))"},
      {"unknown names skipped", {{"a", {"nope", "b", "gone"}}, {"b", {}}}, "b(a(x:))"},
      {"several names in order", {{"a", {"b", "c"}}, {"b", {}}, {"c", {}}}, "c(b(a(x:)))"},
      {"depth five still runs, six does not",
       {{"p0", {"p1"}}, {"p1", {"p2"}}, {"p2", {"p3"}}, {"p3", {"p4"}}, {"p4", {"p5"}}, {"p5", {"p6"}},
        {"p6", {"p7"}}, {"p7", {}}},
       "p5(p4(p3(p2(p1(p0(x:))))))"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    // The chained plugins recognise the text too, below the first plugin's confidence.
    for (size_t i = 0; i < c.plugins.size(); ++i)
      ps.push_back(fake(c.plugins[i].first, true, i == 0 ? 0.9f : 0.2f, c.plugins[i].second));
    Fixture f(std::move(ps));
    CompressResult r = f.dispatch("x:");
    EXPECT_EQ(joined_text(r), c.expected) << c.label;
    EXPECT_EQ(r.plugin_name, c.plugins[0].first) << c.label << ": metadata and name stay the first plugin's";
    EXPECT_EQ(meta(r, "seen_id"), "7") << c.label;
    // Once in the ranking, once more for each link offered to it (up to the one past the depth limit).
    for (size_t i = 1; i < f.fakes.size(); ++i) EXPECT_EQ(f.fakes[i]->detect_calls, i <= 6 ? 2 : 1) << c.label;
  }
}

// Each link's detect decides whether that link runs: a link that declines leaves the text as it
// was, and the next name is then tried.
TEST(Dispatcher, ChainedPluginsTakeOnlyTextTheyRecognise) {
  // A chained summariser handed text it does not recognise would cut lines out of it; the text stays instead,
  // and the chain goes on to the next names.
  struct Case {
    std::string label;
    bool b_matches;
    bool c_matches;
    std::string expected;
  };
  const Case cases[] = {
      {"both recognise", true, true, "c(b(a(x:)))"},
      {"first declines", false, true, "c(a(x:))"},
      {"second declines", true, false, "b(a(x:))"},
      {"both decline", false, false, "a(x:)"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    ps.push_back(fake("a", true, 0.9f, {"b", "c"}));
    ps.push_back(fake("b", c.b_matches, 0.2f));
    ps.push_back(fake("c", c.c_matches, 0.2f));
    Fixture f(std::move(ps));
    EXPECT_EQ(joined_text(f.dispatch("x:")), c.expected) << c.label;
  }
}

// Only text tokens are handed down the chain: "mid" is wrapped by b and then by c, while the two
// references keep their places.
TEST(Dispatcher, ChainReplacesOnlyTextTokens) {
  std::vector<std::unique_ptr<FakePlugin>> ps;
  ps.push_back(fake("a", true, 0.9f, {"b", "c"}));
  ps.push_back(fake("b", true, 0.2f));
  ps.push_back(fake("c", true, 0.2f));
  // "a" emits ref, text, ref.
  ps[0]->compress_fn = [](const Slice&, std::pmr::memory_resource&) {
    std::vector<Token> t;
    t.push_back(Token::dict_ref("$P1"));
    t.push_back(Token::text_view("mid"));
    t.push_back(Token::dict_ref("$P2"));
    return t;
  };
  Fixture f(std::move(ps));
  CompressResult r = f.dispatch("x:");
  EXPECT_EQ(joined_text(r), "[ref]c(b(mid))[ref]");

  // Only references: the chain stops after the first known name, so "c" is never reached either way.
  std::vector<std::unique_ptr<FakePlugin>> qs;
  qs.push_back(fake("a", true, 0.9f, {"b", "c"}));
  qs.push_back(fake("b", false, 0.0f));
  qs.push_back(fake("c", false, 0.0f));
  // Counts runs of c's compress, to show that c is never called.
  int c_runs = 0;
  qs[0]->compress_fn = [](const Slice&, std::pmr::memory_resource&) {
    std::vector<Token> t;
    t.push_back(Token::dict_ref("$P1"));
    return t;
  };
  qs[2]->compress_fn = [&c_runs](const Slice& s, std::pmr::memory_resource&) {
    ++c_runs;
    std::vector<Token> t;
    t.push_back(Token::text_view(s.text));
    return t;
  };
  Fixture g(std::move(qs));
  EXPECT_EQ(joined_text(g.dispatch("x:")), "[ref]");
  EXPECT_EQ(c_runs, 0);
}

// A chained slice carries the previous plugin's output as its text and id 0. Its offset, line
// range, has_path and slice_type are copied from the original slice.
TEST(Dispatcher, ChainSlicesCarryTheOriginalFieldsWithIdZero) {
  std::vector<std::unique_ptr<FakePlugin>> ps;
  ps.push_back(fake("a", true, 0.9f, {"b"}));
  ps.push_back(fake("b", true, 0.2f));
  Slice seen;
  ps[1]->compress_fn = [&seen](const Slice& s, std::pmr::memory_resource&) {
    seen = s;
    std::vector<Token> t;
    t.push_back(Token::text_view(s.text));
    return t;
  };
  Fixture f(std::move(ps));
  Slice s;
  s.text = "body:";
  s.id = 3;
  s.start_offset = 10;
  s.start_line = 4;
  s.end_line = 6;
  s.has_path = true;
  s.slice_type = mossglint::core::text_slicer::SliceType::LogBlock;
  pd::StickySlot sticky;
  f.dispatcher->dispatch_slice_sticky(s, f.engines.dictionary, f.engines.dedup, f.engines.arena,
                                      f.engines.timestamps, sticky);
  EXPECT_EQ(seen.text, "a(body:)");
  EXPECT_EQ(seen.id, 0u);
  EXPECT_EQ(seen.start_offset, 10u);
  EXPECT_EQ(seen.start_line, 4u);
  EXPECT_EQ(seen.end_line, 6u);
  EXPECT_TRUE(seen.has_path);
  EXPECT_EQ(seen.slice_type, mossglint::core::text_slicer::SliceType::LogBlock);
}

// unwrap_recursive strips envelopes over repeated passes, five at most. It gives nullopt when no
// plugin unwraps even once, so six envelopes leave one envelope in place.
TEST(Dispatcher, UnwrapsAtMostFivePasses) {
  struct Case {
    std::string label;
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no envelope", "plain", std::nullopt},
      {"one envelope", "<x>", "x"},
      {"five envelopes", "<<<<<x>>>>>", "x"},
      {"six envelopes give five unwraps", "<<<<<<x>>>>>>", "<x>"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<FakePlugin>> ps;
    ps.push_back(fake("a", false, 0.0f));
    ps.push_back(fake("envelope", false, 0.0f));
    ps[1]->unwraps = true;
    Fixture f(std::move(ps));
    EXPECT_EQ(f.dispatcher->unwrap_recursive(c.text), c.expected) << c.label;
  }
}
