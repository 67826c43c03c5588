/*
 * Tests the plugin configuration loader in four areas. read_config_file accepts regular files, and
 * symlinks to them, up to a size cap, and passes over directories, devices and FIFOs. A directory
 * of route capability files is loaded and ordered by priority ahead of the built-in fallback, and
 * one capability is parsed field by field. The tests also cover where the configuration root lies
 * and what cloning a compiled config shares. Each test works in its own scratch directory, so
 * files written by one never reach another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/plugin_config_loader/loader.h"
#include "core/plugin_config_loader/safe_file.h"

namespace fs = std::filesystem;
using namespace mossglint::core::plugin_config_loader;

namespace {

// A scratch directory removed when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mg_cfg_XXXXXX").string();
    // mkdtemp replaces the trailing X's in place, so the buffer must be writable, and returns the
    // name of the directory it created.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Errors go to ec, so cleanup does not throw from the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Binary mode writes the bytes as given, with no line-ending translation. Returns the full path
  // of the file.
  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

}  // namespace

TEST(SafeConfigFile, ReadsRegularFilesOnly) {
  TempDir dir;
  fs::path ok = dir.write("a_route.json", "{\"name\":\"x\"}");
  EXPECT_EQ(read_config_file(ok), std::optional<std::string>("{\"name\":\"x\"}"));
  // An empty file reads as an empty string, not as nothing.
  EXPECT_EQ(read_config_file(dir.write("empty_route.json", "")), std::optional<std::string>(""));

  fs::create_symlink(ok, dir.path() / "link_route.json");
  // A symlink to a regular file is followed.
  EXPECT_TRUE(read_config_file(dir.path() / "link_route.json").has_value());

  fs::create_directory(dir.path() / "dir_route.json");
  EXPECT_FALSE(read_config_file(dir.path() / "dir_route.json"));
  EXPECT_FALSE(read_config_file(dir.path() / "missing_route.json"));
}

TEST(SafeConfigFile, SizeCap) {
  TempDir dir;
  fs::path p = dir.write("big_route.json", std::string(100, ' '));
  // The cap is inclusive: 100 bytes pass a cap of 100 and fail a cap of 99.
  EXPECT_TRUE(read_config_file(p, 100).has_value());
  EXPECT_FALSE(read_config_file(p, 99).has_value());
}

// Reading /dev/zero never ends, and opening a FIFO with no writer blocks. Both must therefore come
// back at once as nothing.
TEST(SafeConfigFile, DevicesAndFifosArePassedOverAtOnce) {
  TempDir dir;
  fs::create_symlink("/dev/zero", dir.path() / "zero_route.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo_route.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_config_file(dir.path() / "zero_route.json"));
  EXPECT_FALSE(read_config_file(dir.path() / "fifo_route.json"));
}

namespace {

// Renders each capability as "name/priority" so a whole list compares in one assertion.
std::vector<std::string> names(const std::vector<RunRouteCapability>& caps) {
  std::vector<std::string> out;
  for (const auto& c : caps) out.push_back(c.name + "/" + std::to_string(c.priority));
  return out;
}

// What any directory without a usable file yields.
const std::vector<std::string> BUILTIN = {"generic_text/0"};
// A minimal valid file; with no priority given, it loads at 10.
constexpr const char* VCS = R"({"name":"vcs","route":{"command_keywords":["git"]}})";

}  // namespace

TEST(RunRouteCapabilities, BuiltinFallback) {
  auto builtin = builtin_run_route_capabilities();
  ASSERT_EQ(builtin.size(), 1u);
  EXPECT_EQ(builtin[0].name, "generic_text");
  EXPECT_EQ(builtin[0].route.route_group, "generic");
  EXPECT_TRUE(builtin[0].enabled);
  EXPECT_TRUE(builtin[0].is_fallback);
  EXPECT_EQ(builtin[0].priority, 0u);

  TempDir empty;
  // A missing directory yields the same as an empty one.
  EXPECT_EQ(names(load_run_route_capabilities(empty.path())), BUILTIN);
  EXPECT_EQ(names(load_run_route_capabilities(empty.path() / "missing")), BUILTIN);
}

TEST(RunRouteCapabilities, WhichFilesLoad) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> want;
  };
  // A file loads only when its name ends in "_route.json" or ".route.json", with case significant.
  // The bare suffix alone counts. A file that sets is_fallback replaces the built-in entry instead
  // of joining it.
  const Case cases[] = {
      {"one vcs file", {{"vcs_route.json", VCS}}, {"vcs/10", "generic_text/0"}},
      {"disabled", {{"vcs_route.json", R"({"name":"vcs","enabled":false,"route":{}})"}}, BUILTIN},
      {"dotted name", {{"vcs.route.json", VCS}}, {"vcs/10", "generic_text/0"}},
      {"other names",
       {{"vcs-route.json", VCS}, {"vcs_route.JSON", VCS}, {"route.json", VCS}, {"x_route.json.bak", VCS}},
       BUILTIN},
      {"bare suffix", {{"_route.json", VCS}}, {"vcs/10", "generic_text/0"}},
      {"missing route, repeated name, negative priority",
       {{"a_route.json", R"({"name":"a"})"},
        {"b_route.json", R"({"name":"b","name":"c","route":{}})"},
        {"c_route.json", R"({"name":"c","priority":-1,"route":{}})"},
        {"d_route.json", R"({"name":"d","priority":3,"route":{}})"}},
       {"d/3", "generic_text/0"}},
      {"priority limits",
       {{"a_route.json", R"({"name":"a","priority":4294967295,"route":{}})"},
        {"b_route.json", R"({"name":"b","priority":4294967296,"route":{}})"},
        {"c_route.json", R"({"name":"c","priority":1.5,"route":{}})"},
        {"d_route.json", R"({"name":"d","priority":"1","route":{}})"}},
       {"a/4294967295", "generic_text/0"}},
      {"own fallback", {{"x_route.json", R"({"name":"mine","is_fallback":true,"priority":1,"route":{}})"}},
       {"mine/1"}},
      {"unknown key", {{"x_route.json", R"({"comment":{"any":[1,2]},"name":"x","route":{"extra":1}})"}},
       {"x/10", "generic_text/0"}},
      {"white space only around the value",
       {{"a_route.json", std::string(" \t\r\n") + VCS + " \n"},
        {"b_route.json", std::string("\xEF\xBB\xBF") + VCS},
        {"c_route.json", std::string(VCS) + " x"},
        {"d_route.json", std::string("\f") + VCS}},
       {"vcs/10", "generic_text/0"}},
      {"array form",
       {{"a_route.json", R"(["vcs", true, 10, {"command_keywords": ["git"]}])"},
        {"b_route.json", R"(["short", true, 10])"}},
       {"vcs/10", "generic_text/0"}},
      {"not UTF-8", {{"a_route.json", "{\"name\":\"\xff\",\"route\":{}}"}}, BUILTIN},
      {"wrong types",
       {{"a_route.json", R"({"name":"a","route":{"command_keywords":"git"}})"},
        {"b_route.json", R"({"name":"b","route":{},"skills":null})"},
        {"c_route.json", R"({"name":"c","route":{"command_arg_prefixes":[{"args":[]}]}})"},
        {"d_route.json", R"({"name":"d","route":{"command_regex":null}})"}},
       {"d/10", "generic_text/0"}},
  };
  // Field rules shown by the cases: a route is required, a repeated "name" key or a negative,
  // fractional, string or above-2^32-1 priority drops the file, and unknown keys are ignored. An
  // array needs all four positions. Only the blanks of case a may surround the value, so one vcs
  // entry comes back. Invalid UTF-8 is refused, as are a string for a list, a null skills field
  // and an arg prefix without a command, while a null command_regex is accepted.
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    EXPECT_EQ(names(load_run_route_capabilities(dir.path())), c.want) << c.what;
  }
}

// Higher priority comes first, and the built-in fallback comes last.
TEST(RunRouteCapabilities, StableOrderByPriority) {
  TempDir dir;
  dir.write("a_route.json", R"({"name":"a","priority":5,"route":{}})");
  dir.write("b_route.json", R"({"name":"b","priority":20,"route":{}})");
  dir.write("c_route.json", R"({"name":"c","priority":5,"route":{}})");
  dir.write("z_route.json", R"({"name":"z","priority":0,"route":{}})");
  // Equal priorities keep the order in which the directory lists the files.
  std::vector<std::string> listed;
  // directory_iterator gives no fixed order, so the expected order of the tie is read from a
  // listing rather than written out.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    if (n == "a_route.json" || n == "c_route.json") listed.push_back(n.substr(0, 1) + "/5");
  }
  std::vector<std::string> want = {"b/20", listed[0], listed[1], "z/0", "generic_text/0"};
  EXPECT_EQ(names(load_run_route_capabilities(dir.path())), want);
}

TEST(RunRouteCapabilities, ReadsEveryField) {
  // Arg prefixes and parse hints each accept an object form and an array form. The bare ["svn"]
  // gives command "svn" with no args, and the second inner array of a hint gives its inline value
  // prefixes.
  auto cap = parse_run_route_capability(R"({
    "name": "vcs", "enabled": true, "priority": 7,
    "route": {"command_keywords": ["git", "svn"], "command_regex": "^git",
              "command_arg_prefixes": [{"command": "git", "args": ["-C"]}, ["svn"]], "route_group": "vcs"},
    "skills": ["s"], "workspace_commands": {"w": ["a", "b"]},
    "run_parse_hints": {"git": {"options_with_value": ["-C"]}, "svn": [["-r"], ["--x="]]},
    "run_tool_aliases": {"g": "git", "g": "git2"},
    "run_intents": {"git": {"st": "status", "lg": "log"}},
    "is_fallback": false})");
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->priority, 7u);
  EXPECT_EQ(cap->route.command_keywords, (std::vector<std::string>{"git", "svn"}));
  EXPECT_EQ(cap->route.command_regex, std::optional<std::string>("^git"));
  ASSERT_EQ(cap->route.command_arg_prefixes.size(), 2u);
  EXPECT_EQ(cap->route.command_arg_prefixes[1].command, "svn");
  EXPECT_TRUE(cap->route.command_arg_prefixes[1].args.empty());
  EXPECT_EQ(cap->workspace_commands.at("w").size(), 2u);
  EXPECT_EQ(cap->run_parse_hints.at("git").options_with_value, std::vector<std::string>{"-C"});
  EXPECT_EQ(cap->run_parse_hints.at("svn").inline_value_prefixes, std::vector<std::string>{"--x="});
  EXPECT_EQ(cap->run_tool_aliases.at("g"), "git2");  // a repeated map key keeps its last value
  EXPECT_EQ(cap->run_intents.at("git").at("lg"), "log");
}

TEST(RunRouteCapabilities, DevicesAndFifosInTheDirectoryArePassedOver) {
  TempDir dir;
  dir.write("vcs_route.json", VCS);
  fs::create_symlink("/dev/zero", dir.path() / "zero_route.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo_route.json").c_str(), 0600), 0);
  // One byte over CONFIG_FILE_CAP skips the whole file, even though a valid value follows the
  // blanks.
  dir.write("huge_route.json", std::string(CONFIG_FILE_CAP + 1, ' ') + VCS);
  EXPECT_EQ(names(load_run_route_capabilities(dir.path())), (std::vector<std::string>{"vcs/10", "generic_text/0"}));
}

TEST(RunRouteCapabilities, ConfigurationRoot) {
  // Route files sit in "plugins" under the root. The override moves the root, and clearing it with
  // nullopt restores the real one.
  EXPECT_EQ(run_route_dir(), config_root() / "plugins");
  for_tests::set_config_root_override(fs::path("/elsewhere"));
  EXPECT_EQ(run_route_dir(), fs::path("/elsewhere/plugins"));
  for_tests::set_config_root_override(std::nullopt);
  EXPECT_NE(config_root(), fs::path("/elsewhere"));
  // Some candidate or the default; never empty.
  EXPECT_FALSE(PluginConfigLoader::find_config_dir().empty());
}

TEST(CompiledPluginConfig, CloneSharesExpressions) {
  CompiledPluginConfig cfg;
  cfg.name = "ansi";
  cfg.priority = 7;
  auto re = std::make_shared<const mossglint::core::utils::Regex>("a+");
  cfg.detect.rules.push_back(re);
  cfg.detect.rules.push_back(std::vector<std::string>{"x"});
  cfg.compress.keep_patterns.push_back(re);
  CompiledPluginConfig copy = cfg.clone();
  // Five owners: re itself, cfg's detect rule and keep pattern, and the copy's two. So clone
  // shares the compiled expressions rather than compiling new ones.
  EXPECT_EQ(re.use_count(), 5);
  EXPECT_EQ(copy.name, "ansi");
  EXPECT_EQ(copy.priority, 7);
  EXPECT_EQ(std::get<SharedRegex>(copy.detect.rules[0]).get(), re.get());
  EXPECT_EQ(std::get<std::vector<std::string>>(copy.detect.rules[1]), std::vector<std::string>{"x"});
}
