/*
 * Tests that pulls paths out of text and swaps their directory parts for tokens. The hand-written
 * PathScanner is checked against the PATH_SCANNER_RE regex on fixed cases and on random text.
 * rewrite_paths is driven with a local tokenizer to test line endings, diff headers and URL
 * schemes. replace_paths_in_text_scoped is run against a real DictionaryEngine to test which
 * tokens it hands out and whether its result is a view of the input, arena memory or an owned
 * string.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/path_compressor/methods.h"
#include "core/path_compressor/scanner.h"

namespace pc = mossglint::core::path_compressor;
namespace u = mossglint::core::utils;

namespace {

// Drains the scanner with next() until it returns nothing, turning each [start, end) match into a
// copy of that substring.
std::vector<std::string> scan(std::string_view text) {
  std::vector<std::string> out;
  pc::PathScanner s(text);
  while (auto m = s.next()) out.emplace_back(text.substr(m->start, m->end - m->start));
  return out;
}

// Gives the regex's matches in the same form as scan, so the two lists can be compared directly.
std::vector<std::string> regex_scan(std::string_view text) {
  std::vector<std::string> out;
  for (auto m : pc::PATH_SCANNER_RE().find_all(text)) out.emplace_back(text.substr(m.start, m.end - m.start));
  return out;
}

// Stand-in for the dictionary: long directory parts become "<D>" + the file name.
std::string fake_token(std::string_view path) {
  // The cut is the last separator of either kind. For "/home/build/project/src/main.rs" the cut is
  // at 23, which gives "<D>/main.rs". For "src/main.rs" the cut is at 3, which is under 10, so the
  // path comes back unchanged.
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos || cut == 0 || cut < 10) return std::string(path);
  return "<D>" + std::string(path.substr(cut));
}

// rewrite_paths returns an empty optional when no path changed, as the nullptr cases below expect.
std::optional<std::string> rewrite(std::string_view text) { return pc::rewrite_paths(text, [](std::string_view p) { return fake_token(p); }); }

}  // namespace

TEST(PathScanner, Matches) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V expected;
  } cases[] = {
      {"see /home/build/project/src/main.rs now", {"/home/build/project/src/main.rs"}},
      {"C:\\work\\projects\\app\\main.c", {"C:\\work\\projects\\app\\main.c"}},
      {"--out=/home/build/project/out", {"/home/build/project/out"}},
      {"node_modules/@scope/pkg/index.js", {"node_modules/@scope/pkg/index.js"}},
      {"/opt/tools/bin/run=fast", {"/opt/tools/bin/run=fast"}},
      {"3/4 and 2024/01/02", {"3/4", "2024/01/02"}},
      {"---a/b", {"---a/b"}},
      {"https://srv/share/docs/file.txt", {"//srv/share/docs/file.txt"}},
      {"(./a/b) ../c/d; x/ y", {"./a/b", "../c/d"}},
      {"caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", {"caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt"}},
      {"a:/x //  / \\", {"/x"}},
      {"no paths here", {}},
  };
  for (const auto& c : cases) {
    // The scanner and the regex must each produce exactly the expected list, so the fixed cases
    // also pin down the regex.
    EXPECT_EQ(scan(c.text), c.expected) << c.text;
    EXPECT_EQ(regex_scan(c.text), c.expected) << c.text;
  }
}

TEST(PathScanner, SameMatchesAsTheRegex) {
  // Random texts over the characters that matter to the pattern.
  const std::vector<std::string> alphabet = {"a", "Z", "0", "_", ".", "-", "+", "~", "=", "@", "#", "/", "\\", ":",
                                             " ", "(", "c", ".", "/", "\xC3\xA9", "\xE2\x80\x94", "\xD9\xA3"};
  // The fixed seed makes every random text reproducible when an assertion fails.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 23 entries. Each alphabet entry is appended whole, so the multibyte
    // UTF-8 sequences are never split.
    size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    ASSERT_EQ(scan(text), regex_scan(text)) << text;
  }
}

TEST(PathScanner, LinearOnLongWordRuns) {
  // A run of 1 MiB of hex digits with no separator must give no match at all.
  std::string hex(1 << 20, 'a');
  for (size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789abcdef"[i % 16];
  EXPECT_TRUE(scan(hex).empty());
  // Adding one separator must give exactly one match, not a result per position in the run.
  hex += "/x";
  EXPECT_EQ(scan(hex).size(), 1u);
}

TEST(PathCompressor, Lines) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;  // nullptr: unchanged
  } cases[] = {
      {"CRLF kept", "/home/build/project/src/main.rs\r\n", "<D>/main.rs\r\n"},
      {"no line end", "/home/build/project/src/main.rs", "<D>/main.rs"},
      {"mixed ends", "x\r\r\n/home/build/project/a.c\n\n/home/build/project/b.c\r",
       "x\r\r\n<D>/a.c\n\n<D>/b.c\r"},
      {"short directory", "src/main.rs", nullptr},
      {"no separator", "plain text", nullptr},
      {"empty", "", nullptr},
      {"diff header, leading space", " --- a/src/very/long/dir/main.c", nullptr},
      {"diff headers", "+++ b/src/very/long/x\nrename from a/src/very/long/b\nIndex: a/src/very/long/b", nullptr},
      {"no space after dashes", "---a/src/very/long/b.c", "<D>/b.c"},
      {"http kept, ftp tokenised", "http://srv/share/docs/file.txt ftp://srv/share/docs/file.txt",
       "http://srv/share/docs/file.txt ftp:<D>/file.txt"},
      {"https kept", "https://example.com/some/long/path.html", nullptr},
      {"at and equals kept", "node_modules/@scope/pkg/index.js /opt/tools/bin/run=fast", nullptr},
      {"option value", "--out=/home/build/project/out", "--out=<D>/out"},
      {"only header lines untouched", "--- a/src/very/long/x.c\n/home/build/project/y.c\n",
       "--- a/src/very/long/x.c\n<D>/y.c\n"},
  };
  for (const auto& c : cases) {
    auto got = rewrite(c.text);
    // A null expected value means the rewrite must report no change by returning no value at all,
    // not an identical copy.
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << c.name << ": " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.expected) << c.name;
    }
  }
  // A leading U+3000 ideographic space still counts as a header line, but "copy tox" does not,
  // because the keyword needs a following space.
  EXPECT_TRUE(pc::is_vcs_diff_header_line("\u3000copy to x"));
  EXPECT_FALSE(pc::is_vcs_diff_header_line("copy tox"));
}

namespace {

namespace de = mossglint::core::dictionary_engine;
namespace dm = mossglint::core::dictionary_manager;

// Records what the result text is and where its bytes live, so a test can check for an input view,
// arena memory or an owned string.
struct Replaced {
  std::string text;
  bool is_input_view;
  bool in_arena;
};

Replaced replace(std::string_view text, const de::DictionaryEngine& engine, bool with_arena) {
  std::pmr::monotonic_buffer_resource arena;
  auto out = pc::replace_paths_in_text_scoped(text, engine, with_arena ? &arena : nullptr);
  std::string_view v = out.str();
  // The result only counts as the input itself when it points at the same bytes with the same
  // length; any other view is taken to live in the arena.
  bool input_view = out.is_view() && v.data() == text.data() && v.size() == text.size();
  // The arena is destroyed when this function returns, so the view is copied into a std::string
  // first.
  return {std::string(v), input_view, out.is_view() && !input_view};
}

}  // namespace

TEST(PathCompressor, TokensFromTheDictionary) {
  de::DictionaryEngine engine(dm::DictionaryManager::create());
  auto r = replace("/home/build/project/src/main.rs\r\n", engine, true);
  // The first directory seen gets $P1, and the result is placed in the arena that was passed in.
  EXPECT_EQ(r.text, "$P1/main.rs\r\n");
  EXPECT_TRUE(r.in_arena);
  r = replace("see /home/build/project/src/lib.rs", engine, false);
  // The engine keeps state between calls, so the same directory reuses $P1 here.
  EXPECT_EQ(r.text, "see $P1/lib.rs");
  EXPECT_FALSE(r.is_input_view || r.in_arena);  // owned
  r = replace("C:\\work\\projects\\app\\main.c and --out=/home/build/project/out", engine, false);
  EXPECT_EQ(r.text, "$P2\\main.c and --out=$P3/out");
  auto snap = engine.manager->snapshot();
  // The snapshot maps each token back to the full directory it stands for.
  EXPECT_EQ(snap.paths.at("$P1"), "/home/build/project/src");
  EXPECT_EQ(snap.paths.at("$P3"), "/home/build/project");

  // Texts with no path worth replacing, such as short directories, numbers and diff headers, must
  // come back as a view of the input.
  for (const char* same : {"src/main.rs", "3/4 2024/01/02", "--- a/home/build/project/src/x.c", "", "no separator"}) {
    r = replace(same, engine, true);
    EXPECT_TRUE(r.is_input_view) << same;
    EXPECT_EQ(r.text, same);
  }

  // An engine without a manager leaves every path alone.
  de::DictionaryEngine without(nullptr);
  r = replace("/home/build/project/src/main.rs", without, true);
  EXPECT_TRUE(r.is_input_view);
}

TEST(PathCompressor, SameAsTheReadableRuleWordByWord) {
  // The compressor remembers the last directory it named and starts its output at the first change; each text
  // must still read as if every path word went through to_readable_path_token on its own.
  const char* texts[] = {
      "/home/build/project/src/a.rs /home/build/project/src/b.rs\n/home/build/project/lib/c.rs\n"
      "/home/build/project/src/d.rs",
      "src/a.c src/b.c /home/build/project/src/e.c src/f.c /home/build/project/src/g.c",
      "C:\\work\\projects\\app\\main.c C:\\work\\projects\\app/x.c /home/build/project/out/\n",
      "plain line\nno separator here\r\n\r\n  /var/lib/service/data/x.db\r",
      "/home/build/project/src/a.rs\n--- /home/build/project/src/a.rs\n/home/build/project/src/a.rs",
  };
  for (const char* text : texts) {
    // Each text gets a fresh engine and a fresh reference manager, so both number their tokens
    // from the start.
    de::DictionaryEngine engine(dm::DictionaryManager::create());
    auto reference = dm::DictionaryManager::create();
    auto word_by_word =
        pc::rewrite_paths(text, [&](std::string_view p) { return de::to_readable_path_token(*reference, p); });
    // An empty result means the word-by-word rewrite changed nothing, so the text itself is
    // expected.
    const std::string expected = word_by_word.value_or(text);
    EXPECT_EQ(replace(text, engine, false).text, expected) << text;
    // Both sides must also end up with the same token-to-directory table, not just the same output
    // text.
    EXPECT_EQ(engine.manager->snapshot().paths, reference->snapshot().paths) << text;
  }
}
