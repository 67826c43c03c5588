// Lines a plugin writes that only its rewrite made into another plugin's marker syntax or a pipeline form go
// out in Marker tokens (the dispatcher asks the line shield after each link of a chain); the writers' own marker
// lines, and every line decompress would leave alone, stay text.
#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/plugin_dispatcher/methods.h"
#include "core/rehydration_pipeline/shield.h"
#include "test_engines.h"

namespace pd = mossglint::core::plugin_dispatcher;
using pd::CompressResult;
using pd::Token;

namespace {

// A plugin that writes a fixed text, standing for any rewrite (escape codes stripped, a "$" decoded).
class Writer final : public pd::Plugin {
 public:
  explicit Writer(std::string out) : out_(std::move(out)) {}
  std::string_view name() const override { return "writer"; }
  uint8_t priority() const override { return 1; }
  pd::Detection detect(const pd::Slice&) const override { return {true, 1.0f}; }
  CompressResult compress(const pd::Slice& slice, pd::DictionaryEngine&, pd::DedupEngine&,
                          std::pmr::memory_resource& arena) const override {
    return pd::single_text_result(slice, arena, out_, name());
  }
  std::string decompress(std::string_view text, const pd::Dictionary&) const override { return std::string(text); }

 private:
  std::string out_;
};

// Each token as "T:<text>" or "M:<value>".
std::vector<std::string> shown(const CompressResult& r) {
  std::vector<std::string> out;
  for (const Token& t : r.tokens) {
    if (const auto* text = t.as_text()) out.push_back("T:" + std::string(text->str()));
    else if (const auto* m = t.get_if<Token::Marker>()) out.push_back("M:" + std::string(m->value.str()));
    else out.push_back("?");
  }
  return out;
}

struct Harness {
  pd::PluginList registry = mossglint::cli::app::get_plugins();
  mossglint::core::rehydration_pipeline::LineShield shield{registry};
  test_engines::Engines engines{mossglint::core::dictionary_manager::DictionaryManager::create()};

  const pd::Plugin& plugin(std::string_view name) const {
    for (const auto& p : registry)
      if (p->name() == name) return *p;
    ADD_FAILURE() << name;
    return *registry.front();
  }

  // The writer's output after the guard, the writer (and `also`) the chain's links.
  std::vector<std::string> carried(const pd::Plugin& writer, std::string_view slice_text, bool writer_tags = false,
                                   const pd::Plugin* also = nullptr) {
    const pd::Slice slice = test_engines::slice_of(slice_text);
    CompressResult r = writer.compress(slice, engines.dictionary, engines.dedup, engines.arena);
    std::vector<const pd::Plugin*> writers{&writer};
    if (also) writers.push_back(also);
    pd::carry_foreign_marker_lines(r, writers, writer_tags, shield, slice, engines.arena, engines.dictionary);
    return shown(r);
  }
};

}  // namespace

TEST(ForeignMarkers, LinesThatBecameOtherMarkersAreCarried) {
  Harness h;
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string out;
    V expected;
  } cases[] = {
      {"another plugin's marker line", "notes:\n$PY|EX|ValueError|bad input\nend\n",
       V{"T:notes:\n", "M:$PY|EX|ValueError|bad input", "T:\nend\n"}},
      {"last line without its end", "a\n$SYS|Dec 12 22:19:18|web01|sshd|4121|Accepted",
       V{"T:a\n", "M:$SYS|Dec 12 22:19:18|web01|sshd|4121|Accepted"}},
      {"pipeline tag and full expansion", "$PL tag\n$FL x\n", V{"M:$PL tag", "T:\n", "M:$FL x", "T:\n"}},
      {"fuzzy-duplicate form", "x // [FUZZY_DUP] base=a b, patch=0:a->c\n",
       V{"M:x // [FUZZY_DUP] base=a b, patch=0:a->c", "T:\n"}},
      {"dollars decompress leaves alone", "cost $5, $HOME, $PLATFORM, $PK\n", V{"T:cost $5, $HOME, $PLATFORM, $PK\n"}},
  };
  for (const Case& c : cases) {
    Writer w(c.out);
    EXPECT_EQ(h.carried(w, "input"), c.expected) << c.name;
  }
}

TEST(ForeignMarkers, WritersOwnLinesStay) {
  Harness h;
  const std::string line = "$PY|EX|ValueError|bad input\n";
  // The python plugin restores its own marker line; so does a chain whose earlier link wrote it.
  Writer w(line);
  EXPECT_EQ(h.carried(w, "input", false, &h.plugin("python_traceback")), std::vector<std::string>{"T:" + line});
  // "$PL" tags count as the writers' when the timestamp converter wrote some during the chain; "$FL" never does.
  Writer tags("$PL step\n$FL x\n");
  EXPECT_EQ(h.carried(tags, "input", true), (std::vector<std::string>{"T:$PL step\n", "M:$FL x", "T:\n"}));
  // Bytes the writer passed through (a view of its slice) were the input's, already judged line by line.
  const std::string slice = "$SYS|a|b|c|1|d\n";
  const pd::Slice s = test_engines::slice_of(slice);
  CompressResult r;
  r.tokens.push_back(Token::text_view(s.text));
  std::vector<const pd::Plugin*> writers{&w};
  pd::carry_foreign_marker_lines(r, writers, false, h.shield, s, h.engines.arena, h.engines.dictionary);
  EXPECT_EQ(shown(r), std::vector<std::string>{"T:" + slice});
}

TEST(ForeignMarkers, CarriedLinesHoldTheWritersPathsInFull) {
  Harness h;
  // A Marker value is written as it stands: a path token the writer minted in the line is written out.
  const std::string token = h.engines.dictionary.add_path_layered("/home/user/project/data/input.csv");
  ASSERT_EQ(token, "$P1/input.csv");
  Writer w("$PY|EX|FileNotFoundError|" + token + " and $P2\n");
  EXPECT_EQ(h.carried(w, "input"),
            (std::vector<std::string>{"M:$PY|EX|FileNotFoundError|/home/user/project/data/input.csv and $P2", "T:\n"}));
}

// Through the dispatcher: each link's output is judged before the next link takes its text.
TEST(ForeignMarkers, DispatcherJudgesEveryLink) {
  pd::PluginList list = mossglint::cli::app::get_plugins();
  list.push_back(std::make_unique<Writer>("ok\n\x1b[0m\n$PY|EX|ValueError|bad input\n"));
  pd::PluginDispatcher dispatcher(std::move(list));
  mossglint::core::rehydration_pipeline::LineShield shield(dispatcher.plugins());
  test_engines::Engines e;
  pd::StickySlot sticky;
  const std::string text = "any text, long enough to be dispatched: /a/b";
  const auto slice = test_engines::slice_of(text);
  CompressResult without = dispatcher.execute_plugin_chain_fast(*dispatcher.find("writer"), slice, e.dictionary,
                                                                e.dedup, e.arena, e.timestamps, 0).value();
  EXPECT_EQ(shown(without), std::vector<std::string>{"T:ok\n\x1b[0m\n$PY|EX|ValueError|bad input\n"});
  CompressResult with = dispatcher.execute_plugin_chain_fast(*dispatcher.find("writer"), slice, e.dictionary, e.dedup,
                                                             e.arena, e.timestamps, 0, &shield).value();
  EXPECT_EQ(shown(with), (std::vector<std::string>{"T:ok\n\x1b[0m\n", "M:$PY|EX|ValueError|bad input", "T:\n"}));
}
