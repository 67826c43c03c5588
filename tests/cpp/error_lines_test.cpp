#include <gtest/gtest.h>

#include <functional>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "core/plugin_dispatcher/error_lines.h"
#include "core/plugin_dispatcher/methods.h"
#include "core/utils/error_signal.h"
#include "core/utils/literal_search.h"
#include "core/utils/regex.h"
#include "plugins/kit/tool_helpers.h"
#include "test_engines.h"

namespace pd = mossglint::core::plugin_dispatcher;
namespace u = mossglint::core::utils;
using pd::CompressResult;
using pd::Token;

namespace {

// A plugin that matches every slice and writes what `rewrite` makes of it; its decompress turns "$F|" + text back
// into "F: " + text and expands dictionary tokens, as a plugin with markers of its own would.
class Rewriter final : public pd::Plugin {
 public:
  using Rewrite = std::function<CompressResult(const pd::Slice&, pd::DictionaryEngine&, std::pmr::memory_resource&)>;
  explicit Rewriter(Rewrite rewrite) : rewrite_(std::move(rewrite)) {}
  std::string_view name() const override { return "rewriter"; }
  uint8_t priority() const override { return 1; }
  pd::Detection detect(const pd::Slice&) const override { return {true, 0.9f}; }
  CompressResult compress(const pd::Slice& slice, pd::DictionaryEngine& dictionary, pd::DedupEngine&,
                          std::pmr::memory_resource& arena) const override {
    CompressResult r = rewrite_(slice, dictionary, arena);
    r.plugin_name = name();
    return r;
  }
  std::string decompress(std::string_view text, const pd::Dictionary& dictionary) const override {
    std::string out = mossglint::plugins::kit::decompress_with_dict(text, dictionary);
    for (size_t at = out.find("$F|"); at != std::string::npos; at = out.find("$F|", at)) out.replace(at, 3, "F: ");
    return out;
  }
  bool decompress_needed(std::string_view text) const override { return text.find('$') != std::string_view::npos; }

 private:
  Rewrite rewrite_;
};

CompressResult text_result(std::pmr::memory_resource& arena, std::string_view out) {
  CompressResult r;
  r.tokens.push_back(Token::text_view(pd::copy_to_arena(arena, out)));
  return r;
}

// What decompress writes for the tokens: Text as it stands, a Marker's value as it stands.
std::string written(const CompressResult& r) {
  std::string out;
  for (const Token& t : r.tokens) {
    if (const auto* s = t.as_text()) out += s->str();
    else if (const auto* m = t.get_if<Token::Marker>()) out.append("<").append(m->value.str()).append(">");
  }
  return out;
}

struct Dispatched {
  CompressResult result;
  std::string out;
};

Dispatched dispatch(const Rewriter::Rewrite& rewrite, std::string_view text, test_engines::Engines& engines) {
  pd::PluginList plugins;
  plugins.push_back(std::make_unique<Rewriter>(rewrite));
  pd::PluginDispatcher dispatcher(std::move(plugins));
  pd::StickySlot sticky;
  pd::Slice slice = test_engines::slice_of(text);
  CompressResult r = dispatcher.dispatch_slice_sticky(slice, engines.dictionary, engines.dedup, engines.arena,
                                                      engines.timestamps, sticky);
  std::string out = written(r);
  return {std::move(r), std::move(out)};
}

// The first line of the slice only, as a summariser that keeps its anchor would.
CompressResult first_line(const pd::Slice& s, pd::DictionaryEngine&, std::pmr::memory_resource& arena) {
  return text_result(arena, s.text.substr(0, s.text.find('\n')));
}

const std::string FILLER(400, '.');

}  // namespace

TEST(ErrorLines, DistinctLinesInInputOrderWithTheirRepeats) {
  const pd::ErrorLines lines("ok\nE: disk FULL error\r\nfine\nE: disk FULL error\nNullPointerException at x\n"
                             "E: disk FULL error\nPanic!\nlast fatal");
  std::vector<std::pair<std::string, uint64_t>> got;
  for (const auto& l : lines.lines()) got.emplace_back(std::string(l.text), l.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                     {"E: disk FULL error", 3}, {"NullPointerException at x", 1}, {"Panic!", 1}, {"last fatal", 1}}));
  EXPECT_TRUE(pd::ErrorLines("all good\nnothing to see\n").empty());
  EXPECT_TRUE(pd::ErrorLines("").empty());

  // Past a handful of distinct lines the repeats are still counted on the line first seen, whenever they come.
  std::string many;
  std::vector<std::pair<std::string, uint64_t>> want;
  for (int i = 0; i < 40; ++i) {
    want.emplace_back("error " + std::to_string(i), 1);
    many += want.back().first + "\n";
    if (i % 7 == 3) {
      const int again = i * 5 % (i + 1);  // earlier lines, the first ones too
      many += "error " + std::to_string(again) + "\n";
      ++want[again].second;
    }
  }
  std::vector<std::pair<std::string, uint64_t>> got_many;
  const pd::ErrorLines many_lines(many);
  for (const auto& l : many_lines.lines()) got_many.emplace_back(std::string(l.text), l.count);
  EXPECT_EQ(got_many, want);
}

// The word search gives the pattern's leftmost match on texts long enough for the sixteen-byte steps, from any start.
TEST(ErrorLines, WordSearchAgreesWithPattern) {
  static const u::Regex SIGNAL("(?i)error|failed|failure|fatal|exception|panic|traceback");
  const std::string_view parts[] = {"err", "or", "ERR", "OR", "fa", "FA", "il", "IL", "ed", "ure", "tal", "ex", "cep",
                                    "tion", "pa", "nic", "PANIC", "trace", "back", " ", "\n", "\xC3\xA9", "le", "al",
                                    "ic", "ce", "ep", "lu", "o", "r", "xxxxxxxxxxxxxxxx"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = static_cast<int>(rng() % 60); i > 0; --i) text += parts[rng() % std::size(parts)];
    const size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    auto m = SIGNAL.find(text, from);
    const size_t want = m ? m->start : std::string_view::npos;
    ASSERT_EQ(u::find_error_signal(text, from), want) << text << " from " << from;
  }
}

// A slice's lines are searched only when its keyword pass found a word: the pass must see every word the search
// does, in any case and inside longer words.
TEST(ErrorLines, SliceSkipsOnlyTextsWithoutWords) {
  const std::string_view parts[] = {"err", "or", "ERR", "OR", "fa", "FA", "il", "IL", "ed", "ure", "tal", "ex", "cep",
                                    "tion", "TION", "pa", "nic", "Trace", "back", " ", "\n", "\xC3\xA9", "E", "r"};
  std::mt19937 rng(13);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int i = static_cast<int>(rng() % 24); i > 0; --i) text += parts[rng() % std::size(parts)];
    const pd::ErrorLines by_text(text), by_slice(pd::Slice::viewing(text));
    ASSERT_EQ(by_text.lines().size(), by_slice.lines().size()) << text;
    for (size_t i = 0; i < by_text.lines().size(); ++i)
      ASSERT_EQ(by_text.lines()[i].text, by_slice.lines()[i].text) << text;
  }
}

TEST(ErrorLines, LiteralSearchAgreesWithFind) {
  std::mt19937 rng(11);
  const char alphabet[] = "abcab";
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> strings(1 + rng() % 12);
    for (auto& s : strings)
      for (int i = static_cast<int>(rng() % 6); i > 0; --i) s += alphabet[rng() % 5];
    std::string text;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) text += alphabet[rng() % 5];
    std::vector<std::string_view> views(strings.begin(), strings.end());
    std::vector<char> found(views.size(), 0);
    u::LiteralSearch(views).mark_found(text, found);
    for (size_t i = 0; i < strings.size(); ++i)
      ASSERT_EQ(found[i] != 0, text.find(strings[i]) != std::string::npos) << strings[i] << " in " << text;
  }
}

TEST(ErrorLines, LettersAndDigitsLeaveTheRestOut) {
  std::string out;
  u::append_letters_and_digits("E:  a-b_c 42 \xC3\xA9t\xC3\xA9 \xE2\x80\x94 x\x1b", out);
  EXPECT_EQ(out, "Eabc42\xC3\xA9t\xC3\xA9x");
  // Eight ASCII bytes are read at once: a character past 0x7F inside such a stretch, and a malformed byte.
  out.clear();
  u::append_letters_and_digits("ab-cd:ef\xC3\xA9gh ij-kl\xFFmn op,qr.st", out);
  EXPECT_EQ(out, "abcdef\xC3\xA9ghijklmnopqrst");
}

// The dispatcher adds what the winner's output lacks, after it, in one Marker; what it carries in any form stays
// as the plugin wrote it.
TEST(ErrorLines, MissingLinesFollowTheOutput) {
  const std::string text = "run started " + FILLER + "\ncfg.c:10:41: error: no member named 'prot'\nbuilding\n"
                           "make: *** [cfg.o] Error 1\nmake: *** [cfg.o] Error 1\nmake: *** [cfg.o] Error 1\n"
                           "\x1b[31mFAILED\x1b[0m tests/a.py::t\n";
  struct Case {
    const char* name;
    Rewriter::Rewrite rewrite;
    std::string out;
  } cases[] = {
      {"dropped lines come back as written, repeats counted, controls left out", first_line,
       "run started " + FILLER + "\n<cfg.c:10:41: error: no member named 'prot'\nmake: *** [cfg.o] Error 1 [x3]\n"
       "FAILED tests/a.py::t>"},
      {"lines kept with other spacing, inside longer lines or without their controls are carried",
       [](const pd::Slice& s, pd::DictionaryEngine&, std::pmr::memory_resource& arena) {
         return text_result(arena, "run started\nsummary: cfg.c:10:41:  error: no member named 'prot' (1 of 1)\n"
                                   "make:  ***  [cfg.o]  Error 1\nFAILED tests/a.py::t\n");
       },
       "run started\nsummary: cfg.c:10:41:  error: no member named 'prot' (1 of 1)\nmake:  ***  [cfg.o]  Error 1\n"
       "FAILED tests/a.py::t\n"},
      {"lines carried in tokens and markers are read back as decompress gives them",
       [](const pd::Slice& s, pd::DictionaryEngine& dictionary, std::pmr::memory_resource& arena) {
         const std::string out = "run\n" + dictionary.add_macro("cfg.c:10:41: error: no member named 'prot'") +
                                 "\n$F|make: *** [cfg.o] Error 1\nFAILED tests/a.py::t";
         return text_result(arena, out);
       },
       "run\n$M1\n$F|make: *** [cfg.o] Error 1\nFAILED tests/a.py::t"},
      {"lines the plugin counts stay out",
       [](const pd::Slice& s, pd::DictionaryEngine&, std::pmr::memory_resource& arena) {
         CompressResult r = text_result(arena, "run started\n");
         r.counted_lines = {"make: *** [cfg.o] Error 1", "FAILED tests/a.py::t"};
         return r;
       },
       "run started\n<cfg.c:10:41: error: no member named 'prot'>"},
      {"a plugin that gives the slice back is left alone",
       [](const pd::Slice& s, pd::DictionaryEngine&, std::pmr::memory_resource&) {
         CompressResult r;
         r.tokens.push_back(Token::text_view(s.text));
         return r;
       },
       text},
  };
  for (const Case& c : cases) {
    test_engines::Engines engines;
    const Dispatched run = dispatch(c.rewrite, text, engines);
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.result.plugin_name, "rewriter") << c.name;
  }
}

// Lines added back must leave the result shorter than the slice; otherwise the slice stays as it is.
TEST(ErrorLines, NoGainKeepsTheSlice) {
  const std::string text = "header line\nerror: one thing broke here\nerror: another thing broke there\n";
  test_engines::Engines engines;
  const Dispatched run = dispatch(first_line, text, engines);
  ASSERT_EQ(run.result.tokens.size(), 1u);
  EXPECT_EQ(run.result.tokens.front().as_text()->str().data(), text.data());  // a view of the slice itself
  EXPECT_EQ(run.out, text);
}

// A line of more than 4 KiB is looked for by its error records: each piece (cut at "," and ";") of the text around
// each word, up to the nearest bracket or 256 bytes away, must come back in its letters and digits. A rewrite that
// reorders members and records is taken as the plugin wrote it; one that loses a piece of a record is not.
TEST(ErrorLines, LongLinesAreJudgedByTheirErrorRecords) {
  std::string records;
  for (int i = 0; i < 400; ++i) records += "{\"state\":\"done " + std::to_string(i) + "\",\"id\":" + std::to_string(i) + "},";
  const std::string error = "{\"note\":\"disk failed\",\"code\":7}";
  const std::string text = "[" + records + error + "," + records + "{\"id\":1}]";
  ASSERT_GT(text.size(), 4096u * 2);
  // Every record with its members reversed, as a rewriter that sorts them might write them.
  const auto reversed_members = [](std::string_view line, std::string_view drop) {
    std::string out;
    for (size_t at = 0; (at = line.find('{', at)) != std::string_view::npos;) {
      const size_t end = line.find('}', at);
      std::string_view body = line.substr(at + 1, end - at - 1);
      std::vector<std::string_view> members;
      for (size_t p = 0; p <= body.size();) {
        const size_t comma = std::min(body.find(',', p), body.size());
        if (body.substr(p, comma - p) != drop) members.push_back(body.substr(p, comma - p));
        p = comma + 1;
      }
      out += out.empty() ? "[{" : ",{";
      for (size_t k = members.size(); k-- > 0;) out.append(members[k]).append(k ? "," : "");
      out += "}";
      at = end;
    }
    return out + "]";
  };
  struct Case {
    const char* name;
    std::string out;
    bool taken;
  } cases[] = {
      {"members reordered", reversed_members(text, ""), true},
      {"spaced out over lines", "[\n" + records + "\n  { \"note\": \"disk failed\",\n    \"code\": 7 }\n]", true},
      {"a member of the error record lost", reversed_members(text, "\"code\":7"), false},
      {"the error record lost", reversed_members(text, "\"note\":\"disk failed\""), false},
  };
  for (const Case& c : cases) {
    test_engines::Engines engines;
    const std::string out = c.out;
    const Dispatched run = dispatch(
        [&](const pd::Slice&, pd::DictionaryEngine&, std::pmr::memory_resource& arena) { return text_result(arena, out); },
        text, engines);
    EXPECT_EQ(run.out, c.taken ? c.out : text) << c.name;
  }
}

// Past 4,096 records on one line nothing of it is looked for but the line as written; a word cut off by a record's
// reach starts a record of its own, so its own text is looked for too.
TEST(ErrorLines, ManyRecordsAndRecordsCutByTheReach) {
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) many += "{\"s\":\"failed " + std::to_string(i) + "\"},";
  many.back() = ']';
  std::string spaced = many;
  for (size_t at = 0; (at = spaced.find("},{", at)) != std::string::npos; at += 4) spaced.replace(at, 3, "}, {");
  // "fatal" starts 253 bytes after "error": the first record's reach ends inside it.
  const std::string wide = std::string(6000, 'a') + " error " + std::string(246, 'b') + " fatal: disk gone " +
                           std::string(6000, 'c');
  struct Case {
    const char* name;
    std::string text;
    std::string out;
    bool taken;
  } cases[] = {
      {"more records than are looked for", many, spaced, false},
      {"both records kept", wide, "x " + std::string(300, 'a') + " error " + std::string(246, 'b') +
       " fatal: disk gone " + std::string(300, 'c'), true},
      {"the text after the cut word lost", wide, "x " + std::string(300, 'a') + " error " + std::string(246, 'b') +
       " fatal " + std::string(300, 'c'), false},
  };
  for (const Case& c : cases) {
    test_engines::Engines engines;
    const std::string out = c.out;
    const Dispatched run = dispatch(
        [&](const pd::Slice&, pd::DictionaryEngine&, std::pmr::memory_resource& arena) { return text_result(arena, out); },
        c.text, engines);
    EXPECT_EQ(run.out, c.taken ? c.out : c.text) << c.name;
  }
}
