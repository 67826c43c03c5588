/*
 * Checks how a shell command line becomes a VCS tool name plus its words under the configured
 * route capabilities. ConfigRoot points the loader's configuration root at a directory for one
 * scope. TempRoot builds a throwaway directory with a plugins folder, and a test writes route
 * files there before pointing the root at it. Each test walks a table of inputs through one
 * command_words.h function and streams the input into the failure message, so a broken case names
 * itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/plugin_config_loader/command_words.h"
#include "core/plugin_config_loader/loader.h"

namespace fs = std::filesystem;
using namespace mossglint::core::plugin_config_loader;
using Words = std::vector<std::string>;

namespace {

// Points the configuration root at `root` for the life of the object.
struct ConfigRoot {
  // The destructor clears the override to nullopt rather than restoring an earlier one, so two
  // instances must not overlap; each loop iteration below ends its instance before the next
  // begins.
  explicit ConfigRoot(const fs::path& root) { for_tests::set_config_root_override(root); }
  ~ConfigRoot() { for_tests::set_config_root_override(std::nullopt); }
};

// With this root the cases below parse git and svn lines, but not an hg line.
const fs::path FIXTURE_ROOT = fs::path(MOSSGLINT_TEST_FIXTURES) / "config";

class TempRoot {
 public:
  TempRoot() {
    // mkdtemp rewrites the six trailing X characters in place, so it needs the string's writable
    // buffer; the pointer it returns becomes the directory path.
    std::string tmpl = (fs::temp_directory_path() / "mg_cmd_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    fs::create_directory(path_ / "plugins");
  }
  ~TempRoot() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line runs; binary mode writes the text byte for byte.
    std::ofstream(path_ / "plugins" / name, std::ios::binary) << text;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

TEST(CommandWords, ParsesWithTheConfiguredVcsRoute) {
  ConfigRoot root(FIXTURE_ROOT);
  struct Case {
    const char* line;
    std::optional<ParsedCommand> want;
  };
  // Options before the subcommand are dropped: -C and -c take the next word, while --git-dir
  // without "=" takes none, since its case keeps "status". The tool word is lowercased but
  // arguments keep their case. An empty quoted word is dropped, an unclosed quote fails the whole
  // line, and an unquoted backslash stays inside its word ("fix\" and "typo" remain two words).
  const Case cases[] = {
      {"git status", ParsedCommand{"git", {"status"}}},
      {"git -C repo log -n 5", ParsedCommand{"git", {"log", "-n", "5"}}},
      {"git --no-pager --work-tree=/x diff HEAD", ParsedCommand{"git", {"diff", "HEAD"}}},
      {"git --git-dir status", ParsedCommand{"git", {"status"}}},
      {"git --git-dir=.git status", ParsedCommand{"git", {"status"}}},
      {"git -c core.pager=cat show", ParsedCommand{"git", {"show"}}},
      {"git -- status", ParsedCommand{"git", {"status"}}},
      {"git --", std::nullopt},
      {"git", std::nullopt},
      {"git -C", std::nullopt},
      {"\"/opt/Git Tools/GIT.EXE\" status", ParsedCommand{"git", {"status"}}},
      {"C:\\tools\\git.exe status", std::nullopt},  // "\" is no separator: the tool word is "c:\tools\git"
      {"git commit -m \"fix \\\"quoted\\\" text\"", ParsedCommand{"git", {"commit", "-m", "fix \"quoted\" text"}}},
      {"git log 'a b'", ParsedCommand{"git", {"log", "a b"}}},
      {"git log \"\"", ParsedCommand{"git", {"log"}}},
      {"git commit -m \"oops", std::nullopt},
      {"git commit -m 'oops", std::nullopt},
      {"git commit -m fix\\ typo", ParsedCommand{"git", {"commit", "-m", "fix\\", "typo"}}},
      {"hg status", std::nullopt},
      {"GIT Status", ParsedCommand{"git", {"Status"}}},
      {"\xE3\x80\x80 svn\xC2\xA0update  ", ParsedCommand{"svn", {"update"}}},  // Unicode white space
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_vcs_command_words_from_line(c.line), c.want) << c.line;
}

TEST(CommandWords, NoVcsCapabilityNoResult) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no capability file at all
  };
  const Case cases[] = {
      {"disabled", R"({"name":"vcs","enabled":false,"route":{"command_keywords":["git"]}})"},
      {"fallback", R"({"name":"vcs","is_fallback":true,"route":{"command_keywords":["git"]}})"},
      {"other route", R"({"name":"build","route":{"command_keywords":["git"],"route_group":"build"}})"},
      {"no files", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps one case's route file from reaching the next.
    TempRoot tmp;
    if (c.file) tmp.write("vcs_route.json", c.file);
    ConfigRoot root(tmp.path());
    EXPECT_EQ(parse_vcs_command_words_from_line("git status"), std::nullopt) << c.name;
  }
  // A route grouped "vcs" under another name serves as well.
  TempRoot tmp;
  // The file name differs from the one above and the keyword is upper case, yet "git status" still
  // parses.
  tmp.write("tools.route.json", R"({"name":"scm","route":{"command_keywords":["GIT"],"route_group":"vcs"}})");
  ConfigRoot root(tmp.path());
  EXPECT_EQ(parse_vcs_command_words_from_line("git status"), (ParsedCommand{"git", {"status"}}));
}

TEST(CommandWords, WordSplitting) {
  struct Case {
    const char* line;
    std::optional<Words> want;
  };
  // Touching quoted and unquoted pieces form one word, as a"b c"d gives "ab cd". Inside double
  // quotes a backslash before y is kept, two backslashes become one, and a backslash before the
  // closing quote leaves the quote open. A line of only empty quotes gives nullopt, not an empty
  // list.
  const Case cases[] = {
      {"a\"b c\"d", Words{"ab cd"}},
      {"'it''s' \"x\\y\" \"\\\\\"", Words{"its", "x\\y", "\\"}},
      {"say \"a'b\" 'c\"d'", Words{"say", "a'b", "c\"d"}},
      {"\"ends with backslash\\", std::nullopt},
      {"\"\\\"", std::nullopt},
      {"'' \"\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.line), c.want) << c.line;
}

TEST(CommandWords, ToolWordNormalisation) {
  struct Case {
    const char* word;
    const char* want;
  };
  // The last "/" component is kept after trailing slashes and "." parts are dropped, then
  // lowercased, and one final extension is removed ("x.ps1.exe" keeps ".ps1"). "/", "bin/.." and
  // two bare quotes come back as written. A \xff byte in the last component leaves the whole word,
  // only lowercased; the same byte in an earlier component still yields "hg".
  const Case cases[] = {
      {"git", "git"},
      {"/usr/bin/git/", "git"},
      {"/usr/bin/./git/.", "git"},
      {"\"/opt/Git Tools/GIT.EXE\"", "git"},
      {"C:\\tools\\git.exe", "c:\\tools\\git"},
      {"SVN.Cmd", "svn"},
      {"x.ps1.exe", "x.ps1"},
      {".exe", ""},
      {"exe", "exe"},
      {"/", "/"},
      {"", ""},
      {"bin/..", "bin/.."},
      {"\"\"", "\"\""},
      {"/opt/\xff/HG", "hg"},
      {"/opt/H\xffG", "/opt/h\xffg"},
  };
  for (const Case& c : cases) EXPECT_EQ(command_keyword_for_route(c.word), c.want) << c.word;
}

TEST(CommandWords, SubCommandIndexAndInlineValues) {
  RunRouteCapability cap;
  cap.name = "vcs";
  // Both hint lists for git hold -C; the second also holds "at:", which the index cases show is
  // stepped over without a leading dash.
  cap.run_parse_hints["git"] = RunParseHints{{"-C"}, {"-C", "at:"}};
  EXPECT_TRUE(has_inline_option_value_for_tool(cap, "git", "-Crepo"));
  EXPECT_TRUE(has_inline_option_value_for_tool(cap, "git", "-crepo"));  // ASCII case is ignored
  EXPECT_FALSE(has_inline_option_value_for_tool(cap, "git", "-C"));
  // hg has no hints here, yet "--x=1" still counts as carrying an inline value.
  EXPECT_TRUE(has_inline_option_value_for_tool(cap, "hg", "--x=1"));
  EXPECT_FALSE(has_inline_option_value_for_tool(cap, "GIT", "-Crepo"));  // tool keys are exact

  struct Case {
    Words args;
    std::optional<size_t> want;
  };
  // The index is the first word that is neither an option nor an option's value. In the second
  // case -C takes "x", "-Cy" holds its own value and "-" is skipped, which leaves "log" at 4.
  // After "--" the next word is the subcommand even when it starts with dashes, and no arguments
  // give nullopt.
  const Case cases[] = {
      {{"at:home", "log"}, 1},  // an inline prefix is stepped over without a leading "-"
      {{"-C", "x", "-Cy", "-", "log"}, 4},
      {{"-c", "x", "log"}, 2},  // "-c" equals "-C" ignoring case: takes a value
      {{"-v", "--", "--weird"}, 2},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_subcommand_index_for_route(cap, "git", c.args), c.want);
}
