#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/engine.h"
#include "core/dictionary_engine/entry_join.h"
#include "core/dictionary_engine/token.h"
#include "core/dictionary_manager/dictionary_manager.h"

namespace de = mossglint::core::dictionary_engine;
namespace dm = mossglint::core::dictionary_manager;

namespace {

de::Dictionary sample_dictionary() {
  de::Dictionary d;
  d.paths = {{"$P1", "src/components"}, {"$P4", "$D2/handlers"}};
  d.packages = {{"$PK2", "computeChecksum"}};
  d.directories = {{"$D1", "/home/build/project"}, {"$D2", "$D1/services/payments-api"}};
  d.macros = {{"$M1", "$M1"}, {"$M2", "repeated warning line"}};
  d.flags = {{"$C1", "gcc -c a.c -o a.o"}};
  return d;
}

}  // namespace

TEST(TokenGrammar, ParsesOnlyCanonicalTokens) {
  struct Case {
    const char* text;
    bool ok;
    de::TokenKind kind;
    uint64_t id;
  };
  const Case cases[] = {
      {"$P1", true, de::TokenKind::Path, 1},         {"$PK12", true, de::TokenKind::Package, 12},
      {"$M7", true, de::TokenKind::Macro, 7},        {"$D3", true, de::TokenKind::Directory, 3},
      {"$C18446744073709551615", true, de::TokenKind::Compile, UINT64_MAX},
      {"$C18446744073709551616", false, {}, 0},      {"$P01", false, {}, 0},
      {"$P1x", false, {}, 0},                        {"$PK", false, {}, 0},
      {"$P", false, {}, 0},                          {"$X1", false, {}, 0},
      {"P1", false, {}, 0},                          {"$P0", false, {}, 0},
  };
  for (const Case& c : cases) {
    auto t = de::parse_token(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (t && c.ok) {
      EXPECT_EQ(t->kind, c.kind) << c.text;
      EXPECT_EQ(t->id, c.id) << c.text;
    }
  }
  // A token runs to the first non-token character, counting Unicode letters and digits.
  std::string s = "x $P1/y $M1é! $P2_a ${x} $١٢ end";
  EXPECT_EQ(de::token_end(s, 2), 5u);
  size_t m = s.find("$M1");
  EXPECT_EQ(s.substr(m, de::token_end(s, m) - m), "$M1é");
  size_t p = s.find("$P2");
  EXPECT_EQ(s.substr(p, de::token_end(s, p) - p), "$P2_a");
  size_t b = s.find("${");
  EXPECT_EQ(de::token_end(s, b), b + 1);
  size_t a = s.find("$١");
  EXPECT_EQ(s.substr(a, de::token_end(s, a) - a), "$١٢");  // Arabic-Indic digits are Nd
  EXPECT_TRUE(de::is_token_char(U'\u24B6'));  // circled letter: Alphabetic but not a letter category
  EXPECT_FALSE(de::is_token_char(U'-'));
}

TEST(Resolve, ExpandsTokensInText) {
  const de::Dictionary d = sample_dictionary();
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"cost: $", "cost: $"},
      {"a $ b", "a $ b"},
      {"see $P1/main.rs", "see src/components/main.rs"},
      {"see $P1x", "see $P1x"},
      {"see $P12", "see $P12"},
      {"call $PK2()", "call computeChecksum()"},
      {"$P4/x.rs", "/home/build/project/services/payments-api/handlers/x.rs"},
      {"$M1", "$M1"},    // self reference stops after the pass limit
      {"$M1é", "$M1é"},  // looked up whole, not found
      {"$M2 and $C1.", "repeated warning line and gcc -c a.c -o a.o."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.resolve_recursive(c.in), c.out) << c.in;
    EXPECT_EQ(d.resolve_or_self(c.in), c.out) << c.in;
  }
}

TEST(Resolve, WholeTokenLookups) {
  const de::Dictionary d = sample_dictionary();
  EXPECT_EQ(d.resolve_one_level("$P4"), "$D2/handlers");
  EXPECT_EQ(d.resolve_one_level("$PK2"), "computeChecksum");
  EXPECT_FALSE(d.resolve_one_level("$P2").has_value());  // "$PK2" never resolves through paths
  EXPECT_FALSE(d.resolve_one_level("$").has_value());
  EXPECT_FALSE(d.resolve_one_level("$X1").has_value());
  EXPECT_EQ(d.resolve("$P4"), "/home/build/project/services/payments-api/handlers");
  EXPECT_EQ(d.resolve("$P1"), "src/components");
  EXPECT_FALSE(d.resolve("$P9").has_value());
  EXPECT_FALSE(d.resolve("P1").has_value());
}

TEST(Resolve, NestedDirectoriesTakeThreePasses) {
  de::Dictionary d = sample_dictionary();
  // Passes: $P4 -> $D2/handlers -> $D1/services/... -> /home/...; a fourth pass finds nothing.
  EXPECT_EQ(d.resolve_recursive("$P4/x.rs"), "/home/build/project/services/payments-api/handlers/x.rs");
  // With a chain longer than the pass limit the text is returned as it stands after ten passes.
  de::Dictionary chain;
  for (int i = 1; i <= 12; ++i) chain.macros["$M" + std::to_string(i)] = "$M" + std::to_string(i + 1) + "!";
  EXPECT_EQ(chain.resolve_recursive("$M1"), "$M11!!!!!!!!!!");
}

TEST(EntryCycle, RingsAmongTheEntriesAreNamed) {
  auto cycle = [](de::Dictionary d) {
    std::string ring;
    for (const std::string& token : d.entry_cycle()) ring += token + " ";
    return ring;
  };
  de::Dictionary self;
  self.macros = {{"$M1", "a $M1 b"}};
  EXPECT_EQ(cycle(self), "$M1 ");
  de::Dictionary across;  // through every map resolution consults, named from its shortest, lowest token
  across.paths = {{"$P1", "$D1/x"}};
  across.directories = {{"$D1", "$C1/y"}};
  across.flags = {{"$C1", "cc $PK12"}};
  across.packages = {{"$PK12", "$M3"}};
  across.macros = {{"$M3", "z $P1"}};
  EXPECT_EQ(cycle(across), "$C1 $PK12 $M3 $P1 $D1 ");
  // Shared entries, chains, unknown tokens, longer tokens ("$M1x") and the maps no resolution reads make no ring.
  de::Dictionary none = sample_dictionary();
  none.macros = {{"$M1", "$M2 $M3 $M9 $M1x"}, {"$M2", "$M4"}, {"$M3", "$M4"}, {"$M4", "leaf"}};
  none.aliases = {{"$M1", "$M1"}};
  none.files = {{"$M4", "$M1"}};
  EXPECT_EQ(cycle(none), "");
  EXPECT_EQ(cycle(de::Dictionary{}), "");
}

TEST(EntryCycle, FoundInAMapReadById) {
  std::string macros;
  for (int id = 1; id <= 600; ++id) macros += "\"$M" + std::to_string(id) + "\":\"$M" + std::to_string(id + 1) + " \",";
  macros += R"("$M601":"end")";
  auto read = [](const std::string& maps) {
    de::Dictionary d;
    const std::string json = R"({"paths":{},"packages":{},"macros":{)" + maps +
                             R"(},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";
    mossglint::core::utils::json::Reader r(json);
    EXPECT_TRUE(de::read_json(r, d, true) && r.finish()) << r.error_message();
    EXPECT_EQ(d.macros_by_id.size(), 601u);
    return d;
  };
  EXPECT_TRUE(read(macros).entry_cycle().empty());  // a chain of 600 entries
  const std::vector<std::string> ring = read(macros.substr(0, macros.rfind("\"end\"")) + "\"$M1\"").entry_cycle();
  ASSERT_EQ(ring.size(), 601u);
  EXPECT_EQ(ring.front(), "$M1");
  EXPECT_EQ(ring.back(), "$M601");
}

TEST(DictionaryManager, FloorsAndRepeats) {
  dm::DictionaryManager m;
  EXPECT_EQ(m.get_or_add_path(""), "");
  EXPECT_EQ(m.get_or_add_path("src/a.rs"), "src/a.rs");
  EXPECT_EQ(m.get_or_add_path("$P3"), "$P3");
  EXPECT_EQ(m.get_or_add_path("$already/a/long/token"), "$already/a/long/token");
  EXPECT_EQ(m.get_or_add_path("/usr/include/stdio.h"), "$P1");
  EXPECT_EQ(m.get_or_add_path("/usr/include/stdio.h"), "$P1");
  EXPECT_EQ(m.get_or_add_package("core"), "core");
  EXPECT_EQ(m.get_or_add_package("java.util.List"), "$PK1");
  EXPECT_EQ(m.get_or_add_package("java.util.List"), "$PK1");
  EXPECT_EQ(m.get_or_add_macro("too short"), "too short");
  EXPECT_EQ(m.get_or_add_macro("long enough!"), "$M1");
  m.add_macros({"long enough!", "another long one"});
  m.add_compile_commands({"gcc -c a.c -o a.o", "cc", "gcc -c a.c -o a.o"});
  de::Dictionary d = m.snapshot();
  EXPECT_EQ(d.paths, (de::StringMap{{"$P1", "/usr/include/stdio.h"}}));
  EXPECT_EQ(d.packages, (de::StringMap{{"$PK1", "java.util.List"}}));
  EXPECT_EQ(d.macros, (de::StringMap{{"$M1", "long enough!"}, {"$M2", "another long one"}}));
  EXPECT_EQ(d.flags, (de::StringMap{{"$C1", "gcc -c a.c -o a.o"}}));
  EXPECT_TRUE(d.files.empty() && d.custom.empty() && d.aliases.empty() && d.directories.empty());
  EXPECT_EQ(dm::DictionaryManager().snapshot(), de::Dictionary());
}

TEST(DictionaryManager, SequentialIdsOnOneThread) {
  dm::DictionaryManager m;
  std::set<std::string> seen;
  for (int i = 1; i <= 250; ++i) {
    std::string tok = m.get_or_add_path("/data/file-number-" + std::to_string(i));
    EXPECT_EQ(tok, "$P" + std::to_string(i));
    seen.insert(tok);
  }
  EXPECT_EQ(seen.size(), 250u);
}

TEST(DictionaryManager, EachNewManagerStartsAtOne) {
  for (int round = 0; round < 3; ++round) {
    // Heap managers are often placed at the address the previous one had.
    auto m = dm::DictionaryManager::create();
    EXPECT_EQ(m->get_or_add_path("/usr/include/stdio.h"), "$P1");
    EXPECT_EQ(m->get_or_add_macro("some repeated text"), "$M1");
    EXPECT_EQ(m->get_or_add_package("java.util.List"), "$PK1");
  }
  // Alternating between two live managers keeps both sequences unbroken.
  dm::DictionaryManager a, b;
  EXPECT_EQ(a.get_or_add_path("/first/path/one"), "$P1");
  EXPECT_EQ(b.get_or_add_path("/first/path/one"), "$P1");
  EXPECT_EQ(a.get_or_add_path("/second/path/two"), "$P2");
  EXPECT_EQ(b.get_or_add_path("/second/path/two"), "$P2");
}

TEST(DictionaryManager, RememberedAnswersStayWithTheirManagerAndKind) {
  dm::DictionaryManager a, b;
  const std::string text = "/var/log/app/service";
  EXPECT_EQ(a.get_or_add_path("/some/other/path"), "$P1");
  EXPECT_EQ(a.get_or_add_path(text), "$P2");
  EXPECT_EQ(b.get_or_add_path(text), "$P1");
  EXPECT_EQ(a.get_or_add_path(text), "$P2");
  EXPECT_EQ(a.get_or_add_macro(text), "$M1");
  EXPECT_EQ(a.get_or_add_package(text), "$PK1");
  for (int i = 0; i < 100; ++i) a.get_or_add_path("/filler/path/" + std::to_string(i));
  std::string other_thread;
  std::thread([&] { other_thread = a.get_or_add_path(text); }).join();
  EXPECT_EQ(other_thread, "$P2");
  EXPECT_EQ(a.get_or_add_path(text), "$P2");
  EXPECT_EQ(b.snapshot().paths, (de::StringMap{{"$P1", text}}));
}

TEST(DictionaryManager, ManagerIsNotKeptAliveByThreadCaches) {
  std::weak_ptr<dm::DictionaryManager> weak;
  {
    auto m = dm::DictionaryManager::create();
    m->get_or_add_path("/usr/include/stdio.h");
    weak = m;
  }
  EXPECT_TRUE(weak.expired());
}

TEST(DictionaryManager, ConcurrentThreadsMintUniqueTokens) {
  auto m = dm::DictionaryManager::create();
  constexpr int THREADS = 8;
  constexpr int PATHS = 500;
  std::vector<std::vector<std::string>> got(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Every thread adds the same paths, each starting at a different place.
      for (int i = 0; i < PATHS; ++i) {
        int k = (i + t * 61) % PATHS;
        got[t].push_back(m->get_or_add_path("/shared/tree/file-" + std::to_string(k)) + "#" + std::to_string(k));
        m->get_or_add_macro("macro text number " + std::to_string(k));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::map<std::string, std::string> token_of_path;
  for (const auto& list : got) {
    for (const std::string& entry : list) {
      std::string token = entry.substr(0, entry.find('#'));
      std::string k = entry.substr(entry.find('#') + 1);
      auto [it, inserted] = token_of_path.emplace(k, token);
      EXPECT_EQ(it->second, token) << "path " << k << " got two tokens";
    }
  }
  de::Dictionary d = m->snapshot();
  EXPECT_EQ(d.paths.size(), static_cast<size_t>(PATHS));
  EXPECT_EQ(d.macros.size(), static_cast<size_t>(PATHS));
  std::set<std::string> tokens;
  for (const auto& [k, tok] : token_of_path) {
    EXPECT_TRUE(tokens.insert(tok).second) << tok << " names two paths";
    EXPECT_EQ(d.paths.at(tok), "/shared/tree/file-" + k);
  }
}

TEST(DictionaryManager, SnapshotDirectoryThresholds) {
  for (int per_dir : {11, 10}) {
    dm::DictionaryManager m;
    std::vector<std::pair<std::string, std::string>> added;
    for (const char* sub : {"a", "b"})
      for (int i = 0; i < per_dir; ++i) {
        std::string path = std::string("/home/build/project/src/") + sub + "/file" + std::to_string(i) + ".c";
        added.emplace_back(m.get_or_add_path(path), path);
      }
    // A sibling that shares the text but not the segment boundary is never rewritten.
    std::string srcs_tok = m.get_or_add_path("/home/build/project/srcs/x.c");
    de::Dictionary d = m.snapshot();
    if (per_dir == 11) {
      ASSERT_EQ(d.directories, (de::StringMap{{"$D1", "/home/build/project/src"}}));
      for (const auto& [tok, path] : added) {
        EXPECT_EQ(d.paths.at(tok), "$D1" + path.substr(std::string("/home/build/project/src").size()));
        EXPECT_EQ(d.resolve(tok), path);
      }
    } else {
      EXPECT_TRUE(d.directories.empty());
      for (const auto& [tok, path] : added) EXPECT_EQ(d.paths.at(tok), path);
    }
    EXPECT_EQ(d.paths.at(srcs_tok), "/home/build/project/srcs/x.c");
    EXPECT_EQ(m.snapshot(), d);  // an unchanged manager gives the same snapshot
  }
}

TEST(DictionaryManager, SnapshotNestedDirectories) {
  dm::DictionaryManager m;
  std::vector<std::pair<std::string, std::string>> added;
  // /opt/workspace/monorepo qualifies (two busy children); below it services/payments-api/* again has two
  // busy children and a relative path of 16 bytes or more.
  for (const char* sub : {"services/payments-api/handlers", "services/payments-api/models", "tools"})
    for (int i = 0; i < 11; ++i) {
      std::string path = std::string("/opt/workspace/monorepo/") + sub + "/f" + std::to_string(i) + ".go";
      added.emplace_back(m.get_or_add_path(path), path);
    }
  de::Dictionary d = m.snapshot();
  EXPECT_EQ(d.directories.at("$D1"), "/opt/workspace/monorepo");
  EXPECT_EQ(d.directories.at("$D2"), "$D1/services/payments-api");
  for (const auto& [tok, path] : added) {
    EXPECT_EQ(d.resolve(tok), path);
    const std::string& stored = d.paths.at(tok);
    if (path.find("payments-api") != std::string::npos)
      EXPECT_TRUE(stored.starts_with("$D2/")) << stored;
    else
      EXPECT_TRUE(stored.starts_with("$D1/tools/")) << stored;
  }
}

TEST(DictionaryManager, SnapshotOfVeryDeepPaths) {
  // One path word of a megabyte holds half a million segments; the snapshot's trie must not recurse on them.
  dm::DictionaryManager m;
  std::string deep;
  for (int i = 0; i < 500000; ++i) deep += "/a";
  std::vector<std::pair<std::string, std::string>> added;
  for (const char* sub : {"/x/f", "/y/f"})
    for (int i = 0; i < 11; ++i) {
      std::string path = deep + sub + std::to_string(i);
      added.emplace_back(m.get_or_add_path(path), path);
    }
  de::Dictionary d = m.snapshot();
  EXPECT_EQ(d.directories, (de::StringMap{{"$D1", deep}}));
  for (const auto& [tok, path] : added) EXPECT_EQ(d.resolve(tok), path);
}

TEST(DictionaryManager, ReservedTokensAreNeverMinted) {
  dm::DictionaryManager m;
  // "$P3x" is no token, but a plugin may rewrite its "x" and leave "$P3" alone, so 3 is taken as well.
  m.set_reserved_tokens("user wrote $P1 and $P2, $PK1 $M1:$C1 ($D1) but $P3x and $P04 are no tokens");
  EXPECT_EQ(m.get_or_add_path("/usr/include/stdio.h"), "$P4");
  EXPECT_EQ(m.get_or_add_path("/usr/include/stdlib.h"), "$P5");
  EXPECT_EQ(m.get_or_add_package("java.util.List"), "$PK2");
  EXPECT_EQ(m.get_or_add_macro("some repeated text"), "$M2");
  m.add_compile_commands({"gcc -c a.c -o a.o"});
  for (int i = 0; i < 11; ++i) {
    m.get_or_add_path("/home/build/project/src/a/f" + std::to_string(i) + ".c");
    m.get_or_add_path("/home/build/project/src/b/f" + std::to_string(i) + ".c");
  }
  de::Dictionary d = m.snapshot();
  EXPECT_EQ(d.flags, (de::StringMap{{"$C2", "gcc -c a.c -o a.o"}}));
  EXPECT_EQ(d.directories, (de::StringMap{{"$D2", "/home/build/project/src"}}));
}

// Text that only becomes a token once a plugin rewrites it (escape codes stripped, an encoded "$" decoded) is
// reserved as well: the rewritten "$M1" must stay as written, never read as another entry.
TEST(DictionaryManager, TokensARewriteCompletesAreReserved) {
  struct Case {
    std::string text;
    bool reserved;
  } cases[] = {
      {"{\"note\": \"\\u0024M1 x\"}", true},           // JSON and YAML escapes
      {"key: \"\\U00000024M1\"", true},
      {"key: \"\\x24M1\"", true},
      {"<failure message=\"&#36;M1\"/>", true},            // XML character references
      {"<failure message=\"&#x24;M1\"/>", true},
      {"tag: !%24M1 x", true},                             // percent-encoded (YAML tags)
      {"see $\x1b[0mM1 here", true},                       // colour and cursor sequences between
      {"see $\x1b[01;31m\x1b[KM1 here", true},
      {"see $\x1b(B\x1b]0;t\x07M1 here", true},            // a designation, a window title
      {"see $\x1b\x01M1 here", false},                     // a lone ESC stays
      {"\\u0024X1 \\u0024M and &#36; 100%24", false},      // no token follows
      {"\\u0025M1 &#37;M1 %25M1", false},                  // another character
  };
  for (const Case& c : cases) {
    dm::DictionaryManager m;
    m.set_reserved_tokens(c.text);
    EXPECT_EQ(m.get_or_add_macro("some repeated text"), c.reserved ? "$M2" : "$M1") << c.text;
  }
  // The encoded forms and escape sequences are read in parts as in one pass (a form straddling a part's end).
  const std::string text = "ab\\u0024M7 &#36;M8 $\x1b[1mM9 %24M10";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::vector<dm::DictionaryManager::ReservedFound> found(2);
    dm::DictionaryManager::find_reserved_tokens(text, 0, cut, found[0]);
    dm::DictionaryManager::find_reserved_tokens(text, cut, text.size(), found[1]);
    dm::DictionaryManager read;
    read.set_reserved_found(found);
    ASSERT_EQ(read.nth_unreserved_id(de::TokenKind::Macro, 7), 11u) << cut;
  }
}

// A large input is read for reserved tokens in parts on several threads: a token that straddles a part's end
// (whose leading digits would make another, unreserved id) is found whole, as one pass finds it.
TEST(DictionaryManager, ReservedTokensReadInPartsMatchOnePass) {
  std::string text(16 * 1024 * 1024 + 123, 'x');
  std::vector<uint64_t> probes;  // where a token cut short would show: the ids its leading digits make
  uint64_t next = 1234567;
  for (size_t parts : {2, 3, 4})
    for (size_t p = 1; p < parts; ++p) {
      const std::string token = (next % 2 ? " $M" : " $P") + std::to_string(next);
      text.replace(text.size() * p / parts - 5, token.size(), token);
      for (uint64_t id = next; id > 0; id /= 10) probes.push_back(id);
      next += 1111;
    }
  dm::DictionaryManager one;
  one.set_reserved_tokens(text);
  for (size_t workers : {2, 3, 8}) {
    dm::DictionaryManager parts;
    parts.set_reserved_tokens(text, workers);
    for (uint64_t n : probes)
      for (de::TokenKind kind : {de::TokenKind::Macro, de::TokenKind::Path})
        ASSERT_EQ(parts.nth_unreserved_id(kind, n), one.nth_unreserved_id(kind, n)) << workers << " n=" << n;
  }
  // Parts a caller reads itself, cut inside the tokens (after their "$" and in their digits).
  for (size_t shift : {5u, 7u}) {
    std::vector<dm::DictionaryManager::ReservedFound> found(1);
    size_t from = 0;
    for (size_t parts : {2, 3, 4})
      for (size_t p = 1; p < parts; ++p) {
        const size_t cut = text.size() * p / parts - 5 + shift;
        dm::DictionaryManager::find_reserved_tokens(text, from, cut, found.back());
        found.emplace_back();
        from = cut;
      }
    dm::DictionaryManager::find_reserved_tokens(text, from, text.size(), found.back());
    dm::DictionaryManager read;
    read.set_reserved_found(found);
    for (uint64_t n : probes)
      for (de::TokenKind kind : {de::TokenKind::Macro, de::TokenKind::Path})
        ASSERT_EQ(read.nth_unreserved_id(kind, n), one.nth_unreserved_id(kind, n)) << shift << " n=" << n;
  }
  EXPECT_GT(one.nth_unreserved_id(de::TokenKind::Macro, next), next);  // the tokens were reserved
}

// The parallel road numbers entries itself: its n-th id must be the one a lone thread's n-th mint gets, with
// and without reserved ids, and entries it enters resolve like minted ones.
TEST(DictionaryManager, NthUnreservedIdMatchesMinting) {
  struct Case {
    const char* reserved;
  } cases[] = {{""}, {"$M1"}, {"$M2 $M3 $M5 $M9 $M10 $M11 $M40"}, {"$M1 $M2 $M3 $M4 $M5 $M6 $M7"}, {"$P1 $PK2 $M70"}};
  for (const auto& c : cases) {
    dm::DictionaryManager minting, numbering;
    minting.set_reserved_tokens(c.reserved);
    numbering.set_reserved_tokens(c.reserved);
    for (uint64_t n = 1; n <= 60; ++n) {
      const std::string text = "repeated line number " + std::to_string(n);
      const std::string token = minting.get_or_add_macro(text);
      const uint64_t id = numbering.nth_unreserved_id(de::TokenKind::Macro, n);
      ASSERT_EQ(de::make_token(de::TokenKind::Macro, id), token) << c.reserved << " n=" << n;
      numbering.insert_numbered(de::TokenKind::Macro, id, text);
    }
    EXPECT_EQ(numbering.snapshot().macros, minting.snapshot().macros) << c.reserved;
    EXPECT_EQ(numbering.get_or_add_macro("repeated line number 7"), minting.get_or_add_macro("repeated line number 7"));
    EXPECT_EQ(numbering.get_or_add_macro("a later new line"), minting.get_or_add_macro("a later new line")) << c.reserved;
  }
}

// Untabled macros (the parallel road's repeated lines) take their ids in minting order among stored ones, and a
// macro call for an untabled text answers its id instead of storing the text: the same tokens and order as a
// manager that stores everything, with a stored text never minted twice.
TEST(DictionaryManager, UntabledMacrosNumberLikeStoredOnes) {
  struct Untabled final : dm::DictionaryManager::UntabledMacros {
    std::map<std::string, uint64_t, std::less<>> ids;
    std::optional<uint64_t> find(std::string_view text) const override {
      auto it = ids.find(text);
      if (it == ids.end()) return std::nullopt;
      return it->second;
    }
  } untabled;
  dm::DictionaryManager call;
  call.set_reserved_tokens("the user wrote $M2");
  auto local = dm::DictionaryManager::create_local(call);
  auto stored = dm::DictionaryManager::create_local(call);
  local->set_untabled(&untabled);
  auto line = [&](const std::string& text) {
    const auto [id, was_stored] = local->mint_untabled_macro(text);
    if (!was_stored) untabled.ids.emplace(text, id);
    return de::make_token(de::TokenKind::Macro, id);
  };
  EXPECT_EQ(local->get_or_add_macro("a plugin's macro text"), stored->get_or_add_macro("a plugin's macro text"));
  EXPECT_EQ(line("a repeated input line\n"), stored->get_or_add_macro("a repeated input line\n"));
  EXPECT_EQ(local->get_or_add_path("/usr/lib/libfoo.so"), stored->get_or_add_path("/usr/lib/libfoo.so"));
  // A plugin asking for the line's text gets the line's token; a line whose text is stored takes its token.
  EXPECT_EQ(local->get_or_add_macro("a repeated input line\n"), "$M3");
  EXPECT_EQ(line("a plugin's macro text"), "$M1");
  EXPECT_EQ(line("another repeated line\n"), stored->get_or_add_macro("another repeated line\n"));
  EXPECT_EQ(local->get_or_add_macro("a last stored text"), stored->get_or_add_macro("a last stored text"));

  std::vector<bool> flags;
  const auto minted = local->take_minted(&flags);
  const auto all = stored->take_minted();
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false, true, false}));
  ASSERT_EQ(minted.size(), 3u);
  ASSERT_EQ(all.size(), 5u);
  for (size_t i = 0, m = 0; i < all.size(); ++i) {
    if (flags[i]) {
      EXPECT_EQ(untabled.ids.at(all[i].text), de::parse_token(all[i].token())->id) << i;
      continue;
    }
    EXPECT_EQ(minted[m].token(), all[i].token()) << i;
    EXPECT_EQ(minted[m].text, all[i].text) << i;
    ++m;
  }
}

// A chunk's manager gives its entries back in minting order across kinds and over many blocks of entries, taken or
// held in place; a path is found by its token, ids far apart included, until its entries are held.
TEST(DictionaryManager, MintingOrderAndPathsByToken) {
  dm::DictionaryManager call;
  auto local = dm::DictionaryManager::create_local(call);
  auto twin = dm::DictionaryManager::create_local(call);
  std::vector<std::pair<std::string, std::string>> minted;  // token, text
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    std::string text, token;
    if (i % 3 == 0) {
      text = "/usr/lib/dir" + n + "/";
      token = local->get_or_add_path(text);
      twin->get_or_add_path(text);
    } else if (i % 3 == 1) {
      text = "a repeated line, number " + n;
      token = local->get_or_add_macro(text);
      twin->get_or_add_macro(text);
    } else {
      text = "package" + n;
      token = local->get_or_add_package(text);
      twin->get_or_add_package(text);
    }
    minted.emplace_back(token, text);
  }
  for (const auto& [token, text] : minted) {
    if (de::parse_token(token)->kind == de::TokenKind::Path) {
      ASSERT_EQ(local->path_text(token), text) << token;
    }
  }
  const auto taken = twin->take_minted();
  const auto held = local->hold_minted();
  ASSERT_EQ(taken.size(), minted.size());
  ASSERT_EQ(held.size(), minted.size());
  for (size_t i = 0; i < minted.size(); ++i) {
    ASSERT_EQ(taken[i].token(), minted[i].first) << i;
    ASSERT_EQ(taken[i].text, minted[i].second) << i;
    ASSERT_EQ(held[i].token(), minted[i].first) << i;
    ASSERT_EQ(held[i].entry->text, minted[i].second) << i;
  }
  EXPECT_FALSE(local->path_text(minted[0].first));

  dm::DictionaryManager shared;
  shared.insert_numbered(de::TokenKind::Path, 7, "/opt/seven/lib");
  shared.insert_numbered(de::TokenKind::Path, 5'000'000, "/opt/far/away/lib");
  const std::string next = shared.get_or_add_path("/opt/next/one/");
  EXPECT_EQ(shared.path_text("$P7"), "/opt/seven/lib");
  EXPECT_EQ(shared.path_text("$P5000000"), "/opt/far/away/lib");
  EXPECT_EQ(shared.path_text(next), "/opt/next/one/");
  EXPECT_FALSE(shared.path_text("$P8"));
  EXPECT_FALSE(shared.path_text("$P4999999"));
}

// Pieces written one by one (as threads would) join to the whole dictionary's JSON, map borders and a map cut
// into several pieces included.
TEST(DictionaryWriter, PiecesJoinToTheWholeJson) {
  de::Dictionary d = sample_dictionary();
  for (int i = 1; i <= 3000; ++i) d.macros["$M" + std::to_string(i * 7)] = "line \"" + std::to_string(i) + "\"\n";
  for (int i = 1; i <= 1500; ++i) d.paths["$P" + std::to_string(i)] = "/src/p" + std::to_string(i);
  d.macros["plain key"] = "not a token";
  d.custom = {{"zeta", {{"$Z1", "z"}}}, {"alpha", {{"k", "v"}, {"$A2", "a"}}}};
  d.aliases = {{"b", "2"}, {"a", "1"}};
  const std::string whole = de::to_json(d);
  for (size_t target : {1u, 3u, 10u, 100u}) {
    const de::DictionaryWriter writer(d, target);
    std::string joined;
    for (size_t i = 0; i < writer.pieces(); ++i) {
      std::string piece;
      writer.write_piece(i, piece);
      joined += piece;
    }
    EXPECT_TRUE(joined == whole) << target;
    if (target >= 10) EXPECT_GT(writer.pieces(), 10u);
  }
  auto back = de::from_json(whole);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, d);
  EXPECT_TRUE(whole.find(R"("$M2":"repeated warning line","$M7":"line \"1\"\n","$M14":)") != std::string::npos);
}

// Macros handed to the writer as a list by id write the bytes (and count the entry bytes) the same macros in
// the map do, around the other maps and at every piece count.
TEST(DictionaryWriter, MacroListWritesLikeTheMap) {
  de::Dictionary listed = sample_dictionary();
  listed.macros.clear();
  for (int i = 1; i <= 1500; ++i) listed.paths["$P" + std::to_string(i)] = "/src/p" + std::to_string(i);
  de::Dictionary mapped = listed;
  std::vector<de::NumberedText> owned;
  for (uint64_t id : {1u, 2u, 9u, 10u, 11u, 99u, 100u, 101u, 1000u, 4321u})
    for (int k = 0; k < 300; ++k) {
      const uint64_t n = id + 10000u * static_cast<uint64_t>(k);
      owned.push_back({n, "line \"" + std::to_string(n) + "\"\n"});
      mapped.macros["$M" + std::to_string(n)] = owned.back().text;
    }
  std::vector<de::NumberedView> macros;
  for (const auto& m : owned) macros.push_back({m.id, m.text});
  std::sort(macros.begin(), macros.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const std::string whole = de::to_json(mapped);
  for (size_t target : {1u, 3u, 10u, 100u}) {
    const de::DictionaryWriter writer(listed, target, &macros);
    std::string joined;
    for (size_t i = 0; i < writer.pieces(); ++i) writer.write_piece(i, joined);
    EXPECT_TRUE(joined == whole) << target;
    EXPECT_EQ(writer.entry_bytes(), de::DictionaryWriter(mapped).entry_bytes()) << target;
  }
}

TEST(DictionaryEngine, ReadablePathTokens) {
  de::DictionaryEngine e;
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"$P3/a.c", "$P3/a.c"},
      {"src/a.rs", "src/a.rs"},
      {"src/main.rs", "src/main.rs"},
      {"/home/build/project/src/main.rs", "$P1/main.rs"},
      {"/home/build/project/src/lib.rs", "$P1/lib.rs"},
      {"C:\\work\\projects\\app\\main.c", "$P2\\main.c"},
      {"/home/build/project/src/", "$P3"},
      {"/etc", "/etc"},
      {"/etc/hosts", "/etc/hosts"},
      {"/averylongfilename.txt", "$P4"},  // the only separator is the first byte: tokenised whole
      {"C:\\work\\projects/app\\main.c", "$P5\\main.c"},     // cut at the last "\"
      {"averyveryverylongname", "$P6"},
  };
  for (const Case& c : cases) EXPECT_EQ(e.add_path_layered(c.in), c.out) << c.in;
  de::Dictionary d = e.manager->snapshot();
  EXPECT_EQ(d.paths.at("$P5"), "C:\\work\\projects/app");
}

TEST(DictionaryEngine, SkeletonizeAndNoManager) {
  de::DictionaryEngine e;
  std::string abs = e.manager->get_or_add_path("/usr/include/stdio.h");
  std::string rel = e.manager->get_or_add_path("include/stdio.h");
  std::string win = e.manager->get_or_add_path("C:\\work\\app\\main.c");
  std::string pkg = e.add_package("java.util.List");
  EXPECT_EQ(e.skeletonize_path(abs), "/.../stdio.h");
  EXPECT_EQ(e.skeletonize_path(rel), rel);
  EXPECT_EQ(e.skeletonize_path(win), "C:/.../main.c");
  EXPECT_EQ(e.skeletonize_path(pkg), pkg);
  EXPECT_EQ(e.skeletonize_path("$P99"), "$P99");
  EXPECT_EQ(e.skeletonize_path("plain"), "plain");

  de::DictionaryEngine none(nullptr);
  for (const char* in : {"java.util.List", "a long macro text", "/home/build/project/src/main.rs", "$P1"}) {
    EXPECT_EQ(none.add_package(in), in);
    EXPECT_EQ(none.add_macro(in), in);
    EXPECT_EQ(none.add_path_layered(in), in);
    EXPECT_EQ(none.skeletonize_path(in), in);
  }
  EXPECT_EQ(e.add_package("core"), "core");
  EXPECT_EQ(e.add_macro("too short"), "too short");
}

TEST(DictionaryManager, SnapshotSurvivesJsonRoundTrip) {
  dm::DictionaryManager m;
  std::vector<std::pair<std::string, std::string>> added;
  for (const char* sub : {"lib/core", "lib/util", "bin"})
    for (int i = 0; i < 11; ++i) {
      std::string path = std::string("/srv/builds/nightly/") + sub + "/x" + std::to_string(i) + ".o";
      added.emplace_back(m.get_or_add_path(path), path);
    }
  std::string pkg = m.get_or_add_package("org.example.Widget");
  de::Dictionary d = m.snapshot();
  ASSERT_FALSE(d.directories.empty());
  auto back = de::from_json(de::to_json(d));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), d);
  for (const auto& [tok, path] : added) EXPECT_EQ(back.value().resolve_or_self("at " + tok + ":3"), "at " + path + ":3");
  EXPECT_EQ(back.value().resolve(pkg), "org.example.Widget");
}

// A dictionary read to be rebuilt keeps a large macro map's canonical entries by id: every look-up must find what
// the maps find, whatever the keys (not canonical, ids far past the count, repeated, in the array form).
TEST(ReadForRebuild, LooksUpWhatTheMapsHold) {
  std::string macros;
  for (int id = 1; id <= 600; ++id)
    macros += "\"$M" + std::to_string(id) + "\":\"line " + std::to_string(id) + (id % 7 ? "\\n\"," : " $M1\\t\\\"q\\\"\",");
  macros += R"("$M0":"zero","$M01":"first","$M01":"second","$Mx":"x","$M5":"again","$M999999999":"far",)";
  macros += R"("$M18446744073709551615":"max","$M18446744073709551616":"over","$M600":"")";
  const std::string forms[] = {
      R"({"paths":{"$P1":"/src"},"packages":{},"macros":{)" + macros +
          R"(},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})",
      R"([{"$P1":"/src"},{},{)" + macros + R"(},{},{},{},{},{}])",
  };
  std::vector<std::string> probes = {"$M0", "$M01", "$M1", "$M5", "$M7", "$M600", "$M601", "$M1201", "$Mx",
                                     "$M999999999", "$M18446744073709551615", "$M18446744073709551616", "$P1"};
  for (int id = 1; id <= 700; id += 13) probes.push_back("$M" + std::to_string(id));
  for (const std::string& form : forms) {
    de::Dictionary plain, by_id;
    mossglint::core::utils::json::Reader a(form), b(form);
    ASSERT_TRUE(de::read_json(a, plain) && a.finish()) << a.error_message();
    ASSERT_TRUE(de::read_json(b, by_id, true) && b.finish()) << b.error_message();
    EXPECT_EQ(by_id.macros_by_id.size(), 600u);
    EXPECT_EQ(by_id.macros.size(), 6u);  // the keys that are not canonical or lie far past the count
    std::string text;
    for (const std::string& token : probes) {
      const std::string* want = plain.find_one_level(token);
      const std::string* got = by_id.find_one_level(token);
      ASSERT_EQ(want == nullptr, got == nullptr) << token;
      if (want) EXPECT_EQ(*want, *got) << token;
      text += token + " ";
    }
    EXPECT_EQ(by_id.resolve_recursive(text), plain.resolve_recursive(text));
    EXPECT_EQ(*by_id.find_one_level("$M5"), "again");
  }
  // A small map stays a map.
  de::Dictionary small;
  mossglint::core::utils::json::Reader r(R"({"paths":{},"packages":{},"macros":{"$M1":"a"},"files":{},)"
                                         R"("directories":{},"flags":{},"custom":{},"aliases":{}})");
  ASSERT_TRUE(de::read_json(r, small, true));
  EXPECT_TRUE(small.macros_by_id.empty());
  EXPECT_EQ(small.macros.size(), 1u);
}

TEST(Token, LengthIsThatOfTheMadeToken) {
  for (const auto kind : {de::TokenKind::Path, de::TokenKind::Package, de::TokenKind::Macro, de::TokenKind::Directory,
                          de::TokenKind::Compile})
    for (const uint64_t id : {uint64_t{0}, uint64_t{9}, uint64_t{10}, uint64_t{99}, uint64_t{100}, uint64_t{123456},
                              UINT64_MAX})
      EXPECT_EQ(de::token_length(kind, id), de::make_token(kind, id).size()) << id;
}

namespace {

// Pass by pass, as the token grammar reads: the expansion and what it adds over all substitutions; nothing once a
// pass passes `cap` bytes.
struct Passes {
  std::string text;
  uint64_t added = 0;
};
std::optional<Passes> by_passes(const de::Dictionary& d, std::string text, size_t cap = SIZE_MAX) {
  Passes r;
  for (int pass = 0; pass < 10 && text.find('$') != std::string::npos; ++pass) {
    std::string next;
    bool changed = false;
    for (size_t i = 0; i < text.size();) {
      const size_t dollar = text.find('$', i);
      if (dollar == std::string::npos) {
        next.append(text, i);
        break;
      }
      next.append(text, i, dollar - i);
      const size_t end = de::token_end(text, dollar);
      const std::string_view token = std::string_view(text).substr(dollar, end - dollar);
      if (const std::string* found = d.find_one_level(token)) {
        r.added += found->size() > token.size() ? found->size() - token.size() : 0;
        next += *found;
        changed = true;
        if (next.size() > cap) return std::nullopt;
      } else {
        next += token;
      }
      i = end;
    }
    if (!changed) break;
    text = std::move(next);
  }
  r.text = std::move(text);
  return r;
}

// Large texts are expanded from their entries' lengths instead of pass by pass (here every text, and texts large
// enough on their own); wherever tokens may run into each other across entries ("x$P" before "1"), an empty entry
// lets its neighbours meet, or a letter beyond ASCII continues a token, the result and what it charges must still
// be those of the passes.
TEST(Resolve, ExpansionByLengthsIsThatOfThePasses) {
  // Half the rounds also draw pieces that make tokens run across entries.
  const std::vector<std::string> parts = {"$M1", "$M2", "$M3", "$M4", "$M5", "$P1", "$D1", "x", "1", " ", "/",
                                          "_",   "\n", "2",   "$P",  "$",   "é",   "$M"};
  std::mt19937 rng(7);
  size_t kinds = parts.size();
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += parts[rng() % kinds];
    return s;
  };
  size_t compared = 0;
  for (int round = 0; round < 20000; ++round) {
    kinds = round % 2 ? parts.size() : parts.size() - 4;
    de::Dictionary d;
    for (int i = 1; i <= 5; ++i) d.macros["$M" + std::to_string(i)] = random_text(rng() % 5);
    d.paths["$P1"] = random_text(rng() % 3);
    d.directories["$D1"] = "/home/" + random_text(rng() % 2);
    d.macros["$M12"] = "tail";
    const std::string text = random_text(1 + rng() % 8);
    const std::optional<Passes> expected = by_passes(d, text, size_t{1} << 20);
    if (!expected) continue;  // entries that double at every pass
    for (size_t direct : {size_t{0}, size_t{1} << 20}) {
      de::set_direct_expansion_bytes(direct);
      const uint64_t budget = uint64_t{1} << 40;
      de::ExpansionBudget scope(budget);
      EXPECT_EQ(d.resolve_recursive(text), expected->text) << text;
      EXPECT_EQ(budget - de::expansion_budget_left(), expected->added) << text;
      std::string appended = "kept ";
      d.append_resolved(text, appended);
      EXPECT_EQ(appended, "kept " + expected->text) << text;
    }
    de::set_direct_expansion_bytes(size_t{1} << 20);
    ++compared;
  }
  EXPECT_GT(compared, 15000u);
  // Large on its own: a line of references to a line of references.
  de::Dictionary d;
  d.macros["$M1"] = "$D1/x.c $P1";
  d.paths["$P1"] = "$D1/lib";
  d.directories["$D1"] = "/srv";
  std::string refs;
  for (int i = 0; i < 40000; ++i) refs += i % 3 ? "$M1, " : "$P1/$M1\n";
  d.macros["$M2"] = refs;
  const std::string text = "a $M2 b $M2$M1";
  EXPECT_EQ(d.resolve_recursive(text), by_passes(d, text)->text);
}

// Three levels of a thousand references over a line: sized from lengths before anything is built, refused at once
// past the budget (the passes would build gigabytes first), and written entry by entry within it.
TEST(Resolve, NestedEntriesAreSizedBeforeTheyAreBuilt) {
  de::Dictionary d;
  std::string refs2, refs3;
  for (int i = 0; i < 1000; ++i) {
    refs2 += "$M1 ";
    refs3 += "$M2\n";
  }
  d.macros["$M1"] = std::string(300, 'a');
  d.macros["$M2"] = refs2;
  d.macros["$M3"] = refs3;
  EXPECT_EQ(d.resolved_size("$M3"), 1000u * (1000u * 301u + 1u));
  {
    de::ExpansionBudget tight(uint64_t{100} << 20);
    EXPECT_THROW(d.resolve_recursive("<$M3>"), de::ExpansionLimitExceeded);
    // Only the first level was built and charged: the rest was refused from its length.
    EXPECT_GT(de::expansion_budget_left(), (uint64_t{100} << 20) - 10000);
  }
  // A level whose passes grow past the budget and shrink to nothing again: refused from lengths too.
  de::Dictionary shrinking;
  for (int i = 1; i < 10; ++i) {
    std::string value;
    for (int k = 0; k < 16; ++k) value += "$M" + std::to_string(i + 1);
    shrinking.macros["$M" + std::to_string(i)] = value;
  }
  shrinking.macros["$M10"] = "";
  {
    de::ExpansionBudget budget(uint64_t{1} << 30);
    EXPECT_THROW(shrinking.resolve_recursive("$M1"), de::ExpansionLimitExceeded);
  }
  EXPECT_EQ(shrinking.resolve_recursive("$M3"), "");
  d.macros["$M1"] = "abc";
  const std::string small = d.resolve_recursive("$M3");
  EXPECT_EQ(small.size(), 1000u * (1000u * 4u + 1u));
  EXPECT_EQ(small.substr(0, 8), "abc abc ");
  EXPECT_EQ(small, by_passes(d, "$M3")->text);
}


// Each token expanded on its own, that many levels down: what the passes give where no token runs from one part of
// a text into the next.
std::string by_parts(const de::Dictionary& d, std::string_view text, int levels = 10) {
  if (levels == 0) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, dollar - i));
    const size_t end = de::token_end(text, dollar);
    const std::string_view token = text.substr(dollar, end - dollar);
    const std::string* found = d.find_one_level(token);
    out += found ? by_parts(d, *found, levels - 1) : std::string(token);
    i = end;
  }
  return out;
}

std::string join_of(const de::Dictionary& d) {
  const auto join = de::entry_join(d);
  return join ? join->entry + ": " + join->left + " runs into " + join->right : "";
}

// A chain of `length` macros from `$M<first>` to `end`.
void chain(de::Dictionary& d, int first, int length, const std::string& end) {
  for (int i = first; i < first + length - 1; ++i) d.macros["$M" + std::to_string(i)] = "$M" + std::to_string(i + 1);
  d.macros["$M" + std::to_string(first + length - 1)] = end;
}

TEST(EntryJoin, TokensRunFromOnePartIntoTheNext) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> macros;
    const char* join;  // "" for none
  };
  const std::vector<Case> cases = {
      {"two entries make a third", {{"$M1", "$M"}, {"$M2", "3"}, {"$M3", "$M1$M2"}}, "$M3: $M1 runs into $M2"},
      {"the entry's own text before a token", {{"$M2", "3"}, {"$M3", "x$M$M2"}}, "$M3: $M runs into $M2"},
      {"a lone $ before a kind letter", {{"$M1", "a $"}, {"$M2", "M3"}, {"$M3", "$M1$M2"}}, "$M3: $M1 runs into $M2"},
      {"still a token when the next starts", {{"$M1", "$M4"}, {"$M4", "x"}, {"$M2", "3"}, {"$M3", "$M1$M2"}},
       "$M3: $M1 runs into $M2"},
      {"an empty entry between", {{"$M1", ""}, {"$M2", "3"}, {"$M3", "x$M$M1$M2"}}, "$M3: $M runs into $M2"},
      {"tokens before they vanish", {{"$M1", "$M2"}, {"$M2", ""}, {"$M4", "3"}, {"$M3", "$M1$M4"}},
       "$M3: $M1 runs into $M4"},
      {"found at any depth", {{"$M1", "$M"}, {"$M2", "3"}, {"$M3", "$M4"}, {"$M4", "a $M1$M2"}},
       "$M4: $M1 runs into $M2"},
      // Tokens that name no entry whatever follows, separated parts, and edges that never meet at one pass.
      {"a lone $ before a digit", {{"$M1", "cost $"}, {"$M2", "5 USD"}, {"$M3", "$M1$M2"}}, ""},
      {"a shell variable", {{"$M1", "echo $HOME"}, {"$M2", "abc"}, {"$M3", "$M1$M2"}}, ""},
      {"separated", {{"$M1", "$M"}, {"$M2", "3"}, {"$M3", "$M1 $M2 $M1/$M2"}}, ""},
      {"expanded before the next starts",
       {{"$M1", "$M4"}, {"$M4", "x"}, {"$M2", "$M5"}, {"$M5", "y"}, {"$M3", "$M1$M2"}},
       ""},
      {"no token before", {{"$M1", "abc"}, {"$M2", "3"}, {"$M3", "$M1$M2"}}, ""},
      {"entries that only vanish", {{"$M1", "$M2$M2"}, {"$M2", ""}, {"$M3", "$M1$M1 $M1$M2"}}, ""},
      {"vanished before the next starts", {{"$M1", ""}, {"$M4", "$M5"}, {"$M5", "3"}, {"$M3", "$M1$M4"}}, ""},
  };
  for (const Case& c : cases) {
    de::Dictionary d = sample_dictionary();
    d.macros.clear();
    for (const auto& [token, value] : c.macros) d.macros[token] = value;
    EXPECT_EQ(join_of(d), c.join) << c.name;
  }
  // Chains longer than a decompress's passes: the edges meet wherever both sides stand at one pass count.
  de::Dictionary late;
  chain(late, 1, 12, "x");  // ends in a token for 12 passes
  chain(late, 20, 5, "3");  // starts with "3" from the 5th
  late.macros["$M30"] = "$M1$M20";
  EXPECT_EQ(join_of(late), "$M30: $M1 runs into $M20");
  de::Dictionary never;
  chain(never, 1, 5, "x");
  chain(never, 20, 12, "3");
  never.macros["$M30"] = "$M1$M20";
  EXPECT_EQ(join_of(never), "");
  // Paths and directories as compress writes them.
  EXPECT_EQ(join_of(sample_dictionary()), "");
}

// Wherever no join is reported, the passes read no token across two parts: each token's expansion is its own,
// however the parts fall (random entries of tokens, open tokens, lone "$", letters, digits and empty entries).
TEST(EntryJoin, WithoutOneThePassesExpandEachPartOnItsOwn) {
  const std::vector<std::string> parts = {"$M1", "$M2", "$M3", "$M4", "$M5", "$P1", "x", "1", " ",
                                          "M",   "$",   "$M",  "$P",  "é",   "_",   "$H"};
  std::mt19937 rng(11);
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += parts[rng() % parts.size()];
    return s;
  };
  size_t clean = 0, joined = 0;
  for (int round = 0; round < 20000; ++round) {
    de::Dictionary d;
    for (int i = 1; i <= 5; ++i) d.macros["$M" + std::to_string(i)] = random_text(rng() % 4);
    d.paths["$P1"] = random_text(rng() % 3);
    if (!d.entry_cycle().empty()) continue;
    if (de::entry_join(d)) {
      ++joined;
      continue;
    }
    ++clean;
    for (const char* token : {"$M1", "$M2", "$M3", "$M4", "$M5", "$P1"})
      ASSERT_EQ(by_passes(d, token)->text, by_parts(d, token)) << token;
  }
  EXPECT_GT(clean, 3000u);
  EXPECT_GT(joined, 1000u);
}

// 100,000 entries in a chain and 100,000 that name the same one: decided in linear time.
TEST(EntryJoin, LargeDictionariesAreDecidedInLinearTime) {
  de::Dictionary d;
  chain(d, 1, 100000, "end");
  for (int i = 300000; i < 400000; ++i) d.macros["$M" + std::to_string(i)] = "$M1 $M1 $M1";
  EXPECT_EQ(join_of(d), "");
  d.macros["$M100000"] = "$M";
  d.macros["$M500000"] = "3";
  d.macros["$M400000"] = "$M1$M500000";
  EXPECT_EQ(join_of(d), "$M400000: $M1 runs into $M500000");
}

}  // namespace
