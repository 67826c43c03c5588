#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dictionary_engine/engine.h"
#include "core/utils/text.h"
#include "plugins/xcode_log_plugin/types.h"
#include "test_engines.h"

namespace xc = mossglint::plugins::xcode_log_plugin;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::dictionary_engine::DictionaryEngine;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("xcode_log", name); }

std::string lines_of(int n, const std::string& line) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "\n";
  return s;
}

// `text` compacted with a fresh dictionary and restored through that call's dictionary.
std::string round_trip(const std::string& text, std::string* compacted = nullptr) {
  DictionaryEngine engine;
  std::string out = xc::compact_xcode_log(text, engine);
  if (compacted) *compacted = out;
  return xc::restore_xcode_markers(out, engine.manager->snapshot());
}

// The line with every white-space run made one blank, as restored step lines read.
std::string single_blanks(std::string_view line) {
  std::string out;
  for (std::string_view w : mossglint::core::utils::split_white_space(line)) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

}  // namespace

TEST(XcodeLogPlugin, Detection) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {lines_of(2, "Linking App") + lines_of(8, "plain"), true, 0.2f},
      {lines_of(1, "Linking App") + lines_of(9, "plain"), false, 0.1f},
      {lines_of(20, "plain") + lines_of(20, "Linking App"), false, 0.0f},
      {"Stamp /src/App/build/app.stamp (in target App of the workspace)\nplain\n", true, 0.5f},
      {"    /usr/bin/clang -x c -c a.c\n", true, 1.0f},
      {"/Applications/Xcode.app/Contents/Developer/usr/bin/ld -o a\nplain\n", true, 0.5f},
      {"xcodebuild -scheme App\nplain\n", true, 0.5f},
      {"CompileC a.o a.c normal\nplain\n", true, 0.5f},
      {"", false, 0.0f},
  };
  xc::XcodeLogPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(test_engines::slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, c.confidence) << c.text;
  }
  EXPECT_EQ(plugin.next_plugins().size(), 1u);
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
}

TEST(XcodeLogPlugin, MarkersAndTheirLines) {
  DictionaryEngine engine;
  const std::string stamp = "/src/App/build/app.stamp";
  const std::string tail = "(in target App of the workspace)";
  const std::string in = "Stamp   " + stamp + "   " + tail + "\n" +
                         lines_of(3, "/usr/bin/clang -E -x c /dev/null") +
                         "    /usr/bin/clang -x c -c a.c\n"
                         "  cd /src/Project\n"
                         "\tUsing response file: /src/Project/build/objects.LinkFileList\n"
                         "clang: error: unable to read /dev/null from clang\n"
                         "ld: error\n";
  const std::string out = xc::compact_xcode_log(in, engine);
  const std::string expected = "$XC|C|Stamp|" + engine.add_path_layered(stamp) + "||" + engine.add_macro(tail) +
                               "\n$XC|PROBE|x3\n$XC|B|4|" + engine.add_path_layered("/usr/bin/clang") + "|" +
                               engine.add_macro("-x c -c a.c") + "\n$XC|CD|2|" +
                               engine.add_path_layered("/src/Project") + "\n$XC|RF|1|" +
                               engine.add_path_layered("/src/Project/build/objects.LinkFileList") +
                               // A probe line that reports an error is not folded.
                               "\nclang: error: unable to read /dev/null from clang\nld: error\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(xc::restore_xcode_markers(out, engine.manager->snapshot()),
            "Stamp " + stamp + " " + tail +
                "\n$XC|PROBE|x3\n    /usr/bin/clang -x c -c a.c\n  cd /src/Project\n"
                " Using response file: /src/Project/build/objects.LinkFileList\n"
                "clang: error: unable to read /dev/null from clang\nld: error\n");
}

TEST(XcodeLogPlugin, RestoreRules) {
  Dictionary none;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"$XC|B|x|a|b", "a b"},
      {"$XC|B|+3|a|b", "   a b"},
      {"$XC|C|Ld|dest|src|rest|with|bars", "Ld dest src rest|with|bars"},
      {"$XC|C|Ld|dest|rest", "$XC|C|Ld|dest|rest"},
      {"$XC|CD|2", "$XC|CD|2"},
      {"$XC|PROBE|x3", "$XC|PROBE|x3"},
      {"$XC|", "$XC|"},
      // Own lines only; line ends as they were, no final line feed added.
      {"a\r\n$XC|CD|2|/src\r\n$XC|RF|0|f.txt\r\nlast", "a\r\n  cd /src\r\nUsing response file: f.txt\r\nlast"},
  };
  for (const Case& c : cases) EXPECT_EQ(xc::restore_xcode_markers(c.in, none), c.out) << c.in;
}

// A marker asks for at most MAX_INDENT blanks; a bigger count leaves it as text, and compress never writes one.
TEST(XcodeLogPlugin, IndentIsCapped) {
  Dictionary none;
  const std::string cap = std::to_string(xc::MAX_INDENT);
  const std::string over = std::to_string(xc::MAX_INDENT + 1);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"$XC|B|" + cap + "|a|b", std::string(xc::MAX_INDENT, ' ') + "a b"},
      {"$XC|B|" + over + "|a|b", "$XC|B|" + over + "|a|b"},
      {"$XC|B|18446744073709551615|a|b", "$XC|B|18446744073709551615|a|b"},
      {"$XC|CD|99999999999999999999999|d", "$XC|CD|99999999999999999999999|d"},
      {"$XC|RF|+" + over + "|f", "$XC|RF|+" + over + "|f"},
  };
  for (const Case& c : cases) EXPECT_EQ(xc::restore_xcode_markers(c.in, none), c.out) << c.in.substr(0, 40);

  for (const std::string& deep : {std::string(xc::MAX_INDENT + 1, ' ') + "/usr/bin/clang -x c -c a.c",
                                  std::string(xc::MAX_INDENT + 1, '\t') + "cd /src/Project/directory"}) {
    std::string compacted;
    EXPECT_EQ(round_trip(deep + "\n", &compacted), deep + "\n");
    EXPECT_EQ(compacted.find("$XC|"), std::string::npos);
  }
}

// Decompress may meet a marker with its tokens already expanded (the pipeline expands them before the plugins
// rebuild their lines), so a path field holding "|" keeps its line as written, token or not; the last field (a
// tool's arguments, a step's tail, a directory) may hold one.
TEST(XcodeLogPlugin, FieldsHoldingBarsStayAsWritten) {
  const std::string steps = fixture("build_steps.log");
  const std::string base = "/Users/dev/Library/Developer/Xcode/DerivedData/Shop-abcdefghijklmnop/Build";
  std::string in;
  for (std::string_view line : mossglint::core::utils::lines(steps)) {
    std::string l(line);
    for (size_t at = l.find(base); at != std::string::npos; at = l.find(base, at)) l.replace(at, base.size(), "/Users/dev/Build|v2");
    in += l + "\n";
  }
  in += "    /usr/bin/touch -c /Users/dev/Build|v2/Products/Debug/Shop.app\n"
        "    cd /Users/dev/Build|v2/Products\n";
  ASSERT_NE(in.find("Ld /Users/dev/Build|v2/Products/"), std::string::npos);
  DictionaryEngine engine;
  const std::string compacted = xc::compact_xcode_log(in, engine);
  const Dictionary dict = engine.manager->snapshot();
  // Mend: "Ld /Users/dev/Build|v2/... normal (in target ...)" came back as "Ld /Users/dev/Build v2/... normal|(in
  // target ...)": the field test ran on the path token, the split on the expanded path.
  for (const std::string& marked : {compacted, dict.resolve_recursive(compacted)})
    EXPECT_EQ(xc::restore_xcode_markers(marked, dict), in) << marked;
  EXPECT_EQ(compacted.find("$XC|C|"), std::string::npos) << compacted;
  EXPECT_NE(compacted.find("$XC|B|4|/usr/bin/touch|"), std::string::npos) << compacted;
  EXPECT_NE(compacted.find("$XC|CD|4|"), std::string::npos) << compacted;
}

// A lone "\r" ends a line as "\n" does: every step between them gets a marker of its own and comes back with
// its own end (CRLF comes back from the pipeline, which gives each rewritten line its end).
TEST(XcodeLogPlugin, LoneCarriageReturnsEndMarkerLines) {
  const std::string steps = fixture("build_steps.log");
  const auto lines = mossglint::core::utils::lines(steps);
  ASSERT_GE(lines.size(), 4u);
  const std::string probe = "/usr/bin/clang -v -E -dM -x c -c /dev/null";
  for (const char* ends : {"\r", "\n\r", "\r\r\n"}) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text.append(lines[i]).push_back(ends[i % std::strlen(ends)]);
    text += probe + "\r" + probe + "\r";
    std::string compacted;
    const std::string back = round_trip(text, &compacted);
    EXPECT_EQ(compacted.find("(in target"), std::string::npos) << ends << ": " << compacted;
    std::string want = text;
    want.replace(want.find(probe), 2 * probe.size() + 2, "$XC|PROBE|x2\r\n");
    EXPECT_EQ(back, want) << ends;
  }
}

TEST(XcodeLogPlugin, FixtureRoundTrip) {
  const std::string in = fixture("build.log");
  std::string compacted;
  const std::string back = round_trip(in, &compacted);
  EXPECT_LT(compacted.size(), in.size());
  auto in_lines = mossglint::core::utils::lines(in);
  auto back_lines = mossglint::core::utils::lines(back);
  // Probe runs are the only lines that do not come back; every other line reads the same, blanks aside.
  size_t b = 0;
  for (std::string_view line : in_lines) {
    if (line.find("/dev/null") != std::string_view::npos) continue;
    while (b < back_lines.size() && back_lines[b].starts_with("$XC|PROBE|")) ++b;
    ASSERT_LT(b, back_lines.size()) << line;
    EXPECT_EQ(single_blanks(back_lines[b]), single_blanks(line));
    if (line.find("error") != std::string_view::npos) {
      EXPECT_EQ(back_lines[b], line);
    }
    ++b;
  }
  EXPECT_NE(back.find("$XC|PROBE|x3"), std::string::npos);
}

TEST(XcodeLogPlugin, PluginContract) {
  xc::XcodeLogPlugin plugin;
  test_engines::Engines e;
  // Markers longer than the line: the slice comes back.
  const std::string short_one = "  cd /a\n";
  auto r = e.compress(plugin, short_one);
  EXPECT_EQ(r.plugin_name, "xcode_log");
  EXPECT_EQ(r.tokens.at(0).as_text()->str(), short_one);
  EXPECT_FALSE(plugin.decompress_needed("no markers"));
  EXPECT_TRUE(plugin.decompress_needed("x\n$XC|CD|0|/a"));
  EXPECT_EQ(plugin.normalize("/Users/d/Library/DerivedData/Shop-abc123/Build and /DerivedData/Shop/x"),
            "/Users/d/Library/DerivedData/[PROJECT]/Build and /DerivedData/Shop/x");
}

TEST(XcodeLogPlugin, LongLinesStayLinear) {
  DictionaryEngine engine;
  const std::string hostile[] = {
      "Abc" + std::string(200000, ' ') + "x (in target",
      "Abc " + std::string(200000, 'x') + " y z (in target",
      std::string(200000, ' ') + "/usr/bin/" + std::string(100000, 'a'),
      "/DerivedData/" + std::string(100000, '-') + "/",
      "/DerivedData/" + [] { std::string s; for (int i = 0; i < 30000; ++i) s += "-a1"; return s; }(),
  };
  xc::XcodeLogPlugin plugin;
  for (const std::string& s : hostile) {
    xc::xcode_hit_ratio(s);
    xc::compact_xcode_log(s, engine);
    plugin.normalize(s);
  }
}
