/*
 * Checks the Node error plugin's three steps against tables of cases. detect_node_error scores a
 * text by the Node-style headers and stack frames in its first lines. mark_node_error rewrites
 * each recognised header as a $ND|EX marker and each frame as a $ND|FL marker, whose file may
 * become a dictionary path token. restore_node_markers turns markers back into the written lines
 * using a dictionary snapshot. Each round trip restores with a snapshot of the same
 * DictionaryEngine that did the marking, taken after marking so it holds every token that marking
 * added.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugin_config_loader/types.h"
#include "plugins/node_error_plugin/types.h"
#include "test_engines.h"

namespace ne = mossglint::plugins::node_error_plugin;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::dictionary_engine::DictionaryEngine;

namespace {

// Reads a named file from the node_error fixture set that test_engines provides.
std::string fixture(const std::string& name) { return test_engines::read_fixture("node_error", name); }

// Builds an optional TypeError header, then `frames` frame lines, then `others` plain lines, each
// ending in a line feed. For example, lines_of(1, 8, true) gives ten lines, exactly the span
// detection reads, so the table's counts are shares of that span.
std::string lines_of(int frames, int others, bool header) {
  std::string s = header ? "TypeError: x is not a function\n" : "";
  for (int i = 0; i < frames; ++i) s += "    at f" + std::to_string(i) + " (/srv/app/a.js:1:2)\n";
  for (int i = 0; i < others; ++i) s += "plain line " + std::to_string(i) + "\n";
  return s;
}

}  // namespace

// The expected scores fit the share of frame lines among the lines read: four frames in ten lines
// give 0.4 and match, three give 0.3 and do not, and one frame in two lines gives 0.5. A header
// recognised at a line's start lifts the score to 0.8, while a space after ')' or none after the
// colon leaves a line unrecognised.
TEST(NodeErrorPlugin, Detection) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {lines_of(4, 6, false), true, 0.4f},
      {lines_of(1, 8, true), true, 0.8f},
      {lines_of(3, 7, false), false, 0.3f},
      {lines_of(0, 1, false), false, 0.0f},
      {"", false, 0.8f},
      // Only the first ten lines count.
      {lines_of(0, 10, false) + lines_of(5, 0, true), false, 0.0f},
      // A header's class ends at the line's first colon; a frame ends its line with ')'.
      {"Caught: TypeError: x\n    at f (/a.js:1:2)\n", true, 0.5f},
      {"RangeError: x\n    at f (/a.js:1:2)\n", true, 0.8f},
      {"RangeError:x\n    at f (/a.js:1:2) \n", false, 0.0f},
      {"x\n\u3000at f (/a.js:1:2)\n", true, 0.5f},
  };
  // One plugin serves every case, so its answer must not depend on earlier calls.
  ne::NodeErrorPlugin plugin;
  for (const Case& c : cases) {
    auto d = ne::detect_node_error(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, c.confidence) << c.text;
    // The plugin's keyword gate gives the same answer.
    auto p = plugin.detect(test_engines::slice_of(c.text));
    // The verdict and the exact score must both agree with detect_node_error on every row,
    // including the rows that do not match.
    EXPECT_EQ(p.matched, d.matched) << c.text;
    EXPECT_EQ(p.confidence, d.confidence) << c.text;
  }
}

TEST(NodeErrorPlugin, MarkersAndRoundTrip) {
  DictionaryEngine engine;
  // add_path_layered registers the file and returns its token; the first three characters are
  // taken as the directory's token, which the frame marker below pairs with the bare "/server.js".
  const std::string dir_token = engine.add_path_layered("/srv/app/src/x.js").substr(0, 3);
  struct Case {
    std::string line, marker;
  };
  // Frame markers hold indentation, function, file, then line and column when present. Four spaces
  // are written as 4 and any other indentation as a quoted literal, so two spaces, none and a tab
  // all survive the round trip. A header's message is the last field and may carry its own "|".
  const std::vector<Case> cases = {
      {"TypeError: Cannot read properties of undefined (reading 'x')",
       "$ND|EX|TypeError|Cannot read properties of undefined (reading 'x')"},
      {"ValidationError: missing id | field \"id\"", "$ND|EX|ValidationError|missing id | field \"id\""},
      {"    at handler (/srv/app/src/server.js:42:13)", "$ND|FL|4|handler|" + dir_token + "/server.js|42|13"},
      {"  at main (a.js)", "$ND|FL|\"  \"|main|a.js"},
      {"at Object.<anonymous> (<anonymous>)", "$ND|FL|\"\"|Object.<anonymous>|<anonymous>"},
      {"\tat run (<anonymous>:3:7)", "$ND|FL|\"\t\"|run|<anonymous>|3|7"},
      // Not a header or frame of this shape: passes through.
      {"Warning: foo", "Warning: foo"},
      {"Error: plain", "Error: plain"},
      {"    at new Foo (file.js:1:2)", "    at new Foo (file.js:1:2)"},
      {"    at async run (file.js:1:2)", "    at async run (file.js:1:2)"},
      {"    at file.js:1:2", "    at file.js:1:2"},
      {"    at load (node:internal/modules/cjs/loader:1:2)", "    at load (node:internal/modules/cjs/loader:1:2)"},
      // A "|" in a field would move the fields of the marker: the frame stays as written.
      {"    at a|b (/srv/app/a.js:1:2)", "    at a|b (/srv/app/a.js:1:2)"},
      {"    at f (/srv/a|b/a.js:1:2)", "    at f (/srv/a|b/a.js:1:2)"},
  };
  for (const Case& c : cases) {
    // A line given without a line feed is marked with one, so "\n" is appended to each expected
    // marker and restored line.
    const std::string marked = ne::mark_node_error(c.line, engine);
    EXPECT_EQ(marked, c.marker + "\n") << c.line;
    EXPECT_EQ(ne::restore_node_markers(marked, engine.manager->snapshot()), c.line + "\n") << c.line;
  }
  // "<anonymous>" is no path, even where a manager would make one.
  EXPECT_EQ(ne::mark_node_error("    at x (<anonymous>)\n", engine), "$ND|FL|4|x|<anonymous>\n");
  // Without a manager the file stays as written.
  DictionaryEngine none{nullptr};
  // With a null manager no token can be made: the frame is still marked, but its file stays in
  // full.
  EXPECT_EQ(ne::mark_node_error("    at h (/srv/app/src/server.js:4:2)", none),
            "$ND|FL|4|h|/srv/app/src/server.js|4|2\n");
}

TEST(NodeErrorPlugin, DecompressTouchesOnlyItsOwnLines) {
  // The token is cut out as a whole field before it is resolved, so the "|" inside the path it
  // stands for cannot shift the line and column fields.
  DictionaryEngine engine;
  // A path holding "|": the fields are cut before the token is resolved.
  const std::string file = engine.add_path_layered("/srv/odd|dir/app.js");
  const Dictionary dict = engine.manager->snapshot();
  struct Case {
    std::string in, out;
  };
  // Only lines that start with a complete marker are restored. CRLF endings, plain lines holding
  // "|", markers with too few fields, markers later in a line and blank lines all come back as
  // given.
  const std::vector<Case> cases = {
      {"$ND|FL|4|fn|" + file + "|1|2", "    at fn (/srv/odd|dir/app.js:1:2)"},
      {"$ND|EX|TypeError|a | b\r\nkeep|this\r\n$ND|FL|4|f|a.js\r\nlast", "TypeError: a | b\r\nkeep|this\r\n    at f (a.js)\r\nlast"},
      {"$ND|EX|TypeError", "$ND|EX|TypeError"},
      {"$ND|FL|4|f", "$ND|FL|4|f"},
      {"x $ND|EX|A|b\n", "x $ND|EX|A|b\n"},
      {"$ND|FL|\"  \"|f|a.js|9|8\n\n", "  at f (a.js:9:8)\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ne::restore_node_markers(c.in, dict), c.out) << c.in;
}

// next_plugins names smart_path alone and the priority is 85. load_config refuses a non-config
// value with a message but accepts a default CompiledPluginConfig. decompress_needed is false for
// a bare header and true once a marker line appears.
TEST(NodeErrorPlugin, PluginContract) {
  ne::NodeErrorPlugin plugin;
  ASSERT_EQ(plugin.next_plugins().size(), 1u);
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
  EXPECT_EQ(plugin.priority(), 85);
  using mossglint::core::plugin_dispatcher::ConfigRef;
  EXPECT_EQ(plugin.load_config(ConfigRef(42)), std::optional<std::string>("Invalid config type"));
  const mossglint::core::plugin_config_loader::CompiledPluginConfig compiled{};
  EXPECT_EQ(plugin.load_config(ConfigRef(compiled)), std::nullopt);
  EXPECT_FALSE(plugin.decompress_needed("TypeError: x\n"));
  EXPECT_TRUE(plugin.decompress_needed("a\n$ND|EX|TypeError|x\n"));

  test_engines::Engines e;
  // No marker and no final line feed: the copy with a line feed would be longer, so the slice stays.
  const std::string plain = "nothing to mark here";
  EXPECT_EQ(e.compress(plugin, plain).tokens.at(0).as_text()->str(), plain);
}

// Each fixture must yield at least five frame markers, come out shorter than it went in, and
// restore byte for byte.
TEST(NodeErrorPlugin, RealTracesRoundTrip) {
  for (const char* name : {"nested_causes.txt", "async_cause.txt"}) {
    const std::string trace = fixture(name);
    DictionaryEngine engine;
    const std::string marked = ne::mark_node_error(trace, engine);
    size_t frames = 0;
    for (size_t p = marked.find("$ND|FL|"); p != std::string::npos; p = marked.find("$ND|FL|", p + 1)) ++frames;
    EXPECT_GE(frames, 5u) << name;
    EXPECT_LT(marked.size(), trace.size()) << name;
    EXPECT_EQ(ne::restore_node_markers(marked, engine.manager->snapshot()), trace) << name;
  }
}
