/*
 * Checks the version-control plugin from end to end: tool keys and default tables, the layered
 * configuration and its environment variable, reading of echoed command lines, the per-tool output
 * detectors, detection scores, family routing and output rewriting. The helpers at the top wrap a
 * text in a VcsText, using either the builtin capabilities (no "vcs" capability) or one that lists
 * every tool, and run the plugin's free functions on it with the default whitelists and
 * signatures. Configuration checks run in a fixture that pins English diagnostics, clears
 * MOSSGLINT_VCS_CONFIG and works in a scratch directory per process, then restores all of them.
 * Several checks compare a quick path with a plain reference over thousands of random texts from
 * fixed seeds, so any disagreement can be reproduced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory_resource>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/app/registry.h"
#include "core/plugin_config_loader/loader.h"
#include "core/plugin_config_loader/safe_file.h"
#include "core/utils/call_serial.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/command_line.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/config.h"
#include "plugins/vcs_plugin/detectors.h"
#include "plugins/vcs_plugin/diff_end.h"
#include "plugins/vcs_plugin/output.h"
#include "plugins/vcs_plugin/path_scan.h"
#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/score.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"

namespace vp = mossglint::plugins::vcs_plugin;
namespace cfg = mossglint::core::plugin_config_loader;
namespace fs = std::filesystem;
namespace vk = mossglint::plugins::vcs_kit;
using vp::VcsTool;

namespace {

// The default tables are shared, so every helper here reads the same whitelists and signatures;
// AppliedOverrides checks that a plugin's own override leaves them as they were.
const vp::ToolLists& WL() { return *vp::default_command_whitelists(); }
const vp::ToolLists& SIG() { return *vp::default_signatures(); }

// No "vcs" capability: command words are never read.
const vp::LazyCapabilities& NO_CAPS() {
  // A function-local static, built on the first call and reused by every later one; it holds only
  // the builtin run-route capabilities.
  static const vp::LazyCapabilities caps{cfg::builtin_run_route_capabilities()};
  return caps;
}

// The route keywords list all eight tool words. The parse hints name the global options that take
// a value (git's -C and -c, cvs's -d), so "git -C repo log" steps over "repo" and reads "log" as
// the sub-command.
cfg::RunRouteCapability vcs_capability() {
  cfg::RunRouteCapability c;
  c.name = "vcs";
  c.route.command_keywords = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs"};
  c.run_parse_hints["git"].options_with_value = {"-C", "-c"};
  c.run_parse_hints["cvs"].options_with_value = {"-d"};
  return c;
}

// A "vcs" capability listing every tool, as a capability file would give it.
const vp::LazyCapabilities& VCS_CAPS() {
  // The lambda runs once and builds the list with the "vcs" capability first and the builtin ones
  // after it; the static then keeps that list for every later caller.
  static const vp::LazyCapabilities caps{[] {
    vp::Capabilities list{vcs_capability()};
    for (auto& c : cfg::builtin_run_route_capabilities()) list.push_back(c);
    return list;
  }()};
  return caps;
}

// Wraps text in a VcsText with the given capabilities and the default whitelists, hands it to f
// and returns what f returns. The VcsText lives only for this call, which is why each caller
// returns a value and not the view itself.
template <typename F>
auto on(std::string_view text, F&& f, const vp::LazyCapabilities& caps = NO_CAPS()) {
  vp::VcsText in(text, caps, WL());
  return f(in);
}

// The tool that the signatures and whitelists pick for text, read with no "vcs" capability;
// nullopt when no tool is named.
std::optional<VcsTool> classify(std::string_view text) {
  return on(text, [](const vp::VcsText& in) { return vp::classify_tool(in, SIG(), WL()); });
}

// The plugin's detection result for text: matched plus a confidence, read with no "vcs"
// capability.
mossglint::core::plugin_dispatcher::Detection score(std::string_view text) {
  return on(text, [](const vp::VcsText& in) { return vp::detection_score(in, SIG(), WL()); });
}

}  // namespace

// --- tool table and defaults ---

TEST(VcsTool, FromKeyAndNames) {
  struct Case {
    const char* key;
    std::optional<VcsTool> tool;
  };
  // Keys match without regard to case and after surrounding blanks are trimmed, and the long names
  // map to the same tool ("subversion", "Mercurial", "Perforce", "bazaar"). A near miss such as
  // "git2" or "subversions" names no tool, and neither does the empty key.
  const Case cases[] = {
      {"git", VcsTool::Git},        {"SVN", VcsTool::Svn},          {"subversion", VcsTool::Svn},
      {" Mercurial \t", VcsTool::Hg}, {"hg", VcsTool::Hg},          {"Perforce", VcsTool::P4},
      {"p4", VcsTool::P4},          {"cvs", VcsTool::Cvs},          {"bazaar", VcsTool::Bzr},
      {"BZR", VcsTool::Bzr},        {"fossil", VcsTool::Fossil},    {"darcs", VcsTool::Darcs},
      {"", std::nullopt},           {"git2", std::nullopt},         {"subversions", std::nullopt},
      {"\xC2\xA0hg\xE2\x80\x83", VcsTool::Hg},  // Unicode blanks are trimmed too
  };
  for (const Case& c : cases) EXPECT_EQ(vp::from_key(c.key), c.tool) << c.key;
  const char* names[] = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs"};
  // ALL_TOOLS is in enum order: each entry's underlying value equals its index, and as_str and
  // from_key map a tool to its short name and back.
  for (size_t i = 0; i < vp::ALL_TOOLS.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(vp::ALL_TOOLS[i]), i);
    EXPECT_EQ(vp::as_str(vp::ALL_TOOLS[i]), names[i]);
    EXPECT_EQ(vp::from_key(names[i]), vp::ALL_TOOLS[i]);
  }
}

TEST(VcsPlugin, DefaultsAndTables) {
  // DefaultsOnly builds the plugin without reading any configuration layer, unlike the default
  // constructor, which reads the layers under the current directory (see LayersAndEnvironment).
  vp::VcsPlugin plugin{vp::VcsPlugin::DefaultsOnly{}};
  EXPECT_EQ(plugin.name(), "vcs");
  EXPECT_EQ(plugin.priority(), 150);
  EXPECT_EQ(plugin.settings().max_blank_lines, 1u);
  EXPECT_TRUE(plugin.settings().dictionaryize_paths);
  EXPECT_TRUE(plugin.settings().compact_leading_ws);
  EXPECT_TRUE(plugin.settings().collapse_blank_lines);
  // Whitelist sizes in ALL_TOOLS order: git 23, svn 28, hg 44, p4 35, cvs 14, bzr 14, fossil 14,
  // darcs 16. Each tool also has exactly three signatures.
  const size_t counts[] = {23, 28, 44, 35, 14, 14, 14, 16};
  ASSERT_EQ(plugin.command_whitelists().size(), 8u);
  ASSERT_EQ(plugin.signatures().size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_NE(plugin.commands_for(vp::ALL_TOOLS[i]), nullptr);
    EXPECT_EQ(plugin.commands_for(vp::ALL_TOOLS[i])->size(), counts[i]) << vp::as_str(vp::ALL_TOOLS[i]);
    EXPECT_EQ(plugin.signatures().at(vp::ALL_TOOLS[i]).size(), 3u);
  }
  EXPECT_EQ(plugin.commands_for(VcsTool::Git)->front(), "status");
  EXPECT_EQ(plugin.commands_for(VcsTool::Git)->back(), "submodule");
  EXPECT_EQ(plugin.signatures().at(VcsTool::P4)[2], "... //");
  // decompress gives back each input unchanged: the empty text, CR and CRLF endings, and even a
  // text that opens with "$P1", the placeholder form that path rewriting writes.
  for (std::string_view text : {std::string_view(""), std::string_view("a\r\nb\r"), std::string_view("$P1 x")})
    EXPECT_EQ(plugin.decompress(text, {}), text);
}

// A ScopedCompactMode sets the mode and the profile for its lifetime. Nested scopes stack, and
// each one puts back the outer values when it ends.
TEST(VcsPlugin, CompactSwitchIsPerThreadAndScoped) {
  EXPECT_FALSE(vp::compact_mode_on());
  EXPECT_EQ(vp::compact_profile(), 0);
  {
    vp::ScopedCompactMode on(true, 3);
    EXPECT_TRUE(vp::compact_mode_on());
    EXPECT_EQ(vp::compact_profile(), 3);
    {
      vp::ScopedCompactMode high(true, 5);
      EXPECT_EQ(vp::compact_profile(), 0);  // above 4 reads as 0
    }
    // The inner scope has ended, so the outer profile 3 is back; the values are restored, not
    // reset to the defaults.
    EXPECT_EQ(vp::compact_profile(), 3);
  }
  EXPECT_FALSE(vp::compact_mode_on());
  EXPECT_EQ(vp::compact_profile(), 0);
}

// --- configuration ---

namespace {

// All five are saved and cleared, so only AI_CONTROL_PLANE_LOCALE=en picks the language and the
// expected messages below match word for word.
constexpr std::array<const char*, 5> LOCALE_VARS = {"AI_CONTROL_PLANE_LOCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                    "LANG"};

// English diagnostics, a scratch directory, and MOSSGLINT_VCS_CONFIG restored afterwards.
class VcsConfigTest : public ::testing::Test {
 protected:
  // Each variable is saved before it is unset, so TearDown can rebuild the exact earlier state,
  // including a variable that was absent (nullopt leads to unsetenv).
  void SetUp() override {
    for (size_t i = 0; i < LOCALE_VARS.size(); ++i) {
      const char* v = std::getenv(LOCALE_VARS[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(LOCALE_VARS[i]);
    }
    ::setenv("AI_CONTROL_PLANE_LOCALE", "en", 1);
    const char* env = std::getenv("MOSSGLINT_VCS_CONFIG");
    saved_env_ = env ? std::optional<std::string>(env) : std::nullopt;
    ::unsetenv("MOSSGLINT_VCS_CONFIG");
    // The process id in the name keeps test processes that run at the same time from sharing a
    // folder; remove_all first clears anything left by an earlier run that had the same id.
    dir_ = fs::temp_directory_path() / ("vcs_config_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override {
    for (size_t i = 0; i < LOCALE_VARS.size(); ++i) {
      if (saved_[i])
        ::setenv(LOCALE_VARS[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(LOCALE_VARS[i]);
    }
    if (saved_env_)
      ::setenv("MOSSGLINT_VCS_CONFIG", saved_env_->c_str(), 1);
    else
      ::unsetenv("MOSSGLINT_VCS_CONFIG");
    // Runs after every check; the checks that move into this folder move back to their earlier
    // directory before they return.
    fs::remove_all(dir_);
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode writes the text byte for byte, with no line-ending translation, so each
    // candidate holds exactly the bytes given.
    std::ofstream(p, std::ios::binary) << text;
  }
  // Candidate order matters: apply_first_valid_in_layer tries the JSON file before the TOML one
  // and stops at the first that parses.
  std::vector<fs::path> repo_candidates() {
    return {dir_ / "config" / "vcs_plugin.json", dir_ / "config" / "vcs_plugin.toml"};
  }
  // Runs f and returns what it wrote to standard error.
  template <typename F>
  std::string stderr_of(F&& f) {
    ::testing::internal::CaptureStderr();
    // The capture collects everything f prints to standard error until GetCapturedStderr ends it
    // and returns the text.
    f();
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path dir_;
  std::array<std::optional<std::string>, 5> saved_;
  std::optional<std::string> saved_env_;
};

}  // namespace

TEST_F(VcsConfigTest, FirstValidCandidateOfALayer) {
  const std::string json = (dir_ / "config" / "vcs_plugin.json").string();
  struct Case {
    const char* name;
    std::optional<std::string> json_text, toml_text;
    std::string expected_stderr;
    size_t max_blank_lines;
  };
  // Cases, in order: "{}" is valid, so the broken TOML is never opened and nothing is printed. A
  // broken JSON is reported and the TOML's 4 applies. A negative count is refused, and with no
  // other candidate a second line says defaults stay. An empty JSON is invalid while an empty TOML
  // is a valid, empty config. No files means silence.
  const Case cases[] = {
      {"empty object wins, broken toml never read", "{}", "= broken", "", 1},
      {"broken json, then valid toml", "{", "max_blank_lines = 4",
       "[mossglint:vcs] invalid repo config " + json + ": EOF while parsing an object at line 1 column 1\n", 4},
      {"broken json alone", "{\"max_blank_lines\": -1}", std::nullopt,
       "[mossglint:vcs] invalid repo config " + json +
           ": invalid value: integer `-1`, expected u64 at line 1 column 22\n"
           "[mossglint:vcs] no valid repo vcs_plugin config found; using previous defaults/overrides\n",
       1},
      {"empty json is invalid, empty toml valid", "", "",
       "[mossglint:vcs] invalid repo config " + json + ": EOF while parsing a value at line 1 column 0\n", 1},
      {"nothing there, nothing said", std::nullopt, std::nullopt, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The config folder is recreated for each case so that one case's files cannot linger into the
    // next.
    fs::remove_all(dir_ / "config");
    fs::create_directories(dir_ / "config");
    if (c.json_text) write(repo_candidates()[0], *c.json_text);
    if (c.toml_text) write(repo_candidates()[1], *c.toml_text);
    // A fresh plugin for each case starts from the default max_blank_lines of 1, the value that
    // every case expecting no applied config checks.
    vp::VcsPlugin plugin{vp::VcsPlugin::DefaultsOnly{}};
    std::string err = stderr_of([&] { vp::apply_first_valid_in_layer(plugin, repo_candidates(), "repo"); });
    EXPECT_EQ(err, c.expected_stderr);
    EXPECT_EQ(plugin.settings().max_blank_lines, c.max_blank_lines);
  }
}

TEST_F(VcsConfigTest, UnreadableCandidatesAreReportedAndNeverBlock) {
  // A directory, a FIFO (opening it could block) and a file past the size cap are refused with the reason.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  // Each case makes a candidate that cannot be read as text. The oversized one holds
  // CONFIG_FILE_CAP letters plus 9 bytes of JSON around them (7 before, 2 after), so it is past
  // the cap by exactly those 9 bytes.
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"too large",
       [](const fs::path& p) { std::ofstream(p) << "{\"x\": \"" << std::string(cfg::CONFIG_FILE_CAP, 'a') << "\"}"; },
       "larger than 1048576 bytes"},
      {"not UTF-8", [](const fs::path& p) { std::ofstream(p) << "{\"x\": \"\xff\"}"; },
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir_ / "config" / "vcs_plugin.json";
    // remove_all, not remove: the previous case may have left a directory at this path.
    fs::remove_all(p);
    c.make(p);
    // read_override_file returns a variant; the string side carries "E_VCS_OVERRIDE_READ:", the
    // path, a colon and the reason.
    auto r = vp::read_override_file(p);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "E_VCS_OVERRIDE_READ:" + p.string() + ":" + c.reason);
    vp::VcsPlugin plugin{vp::VcsPlugin::DefaultsOnly{}};
    std::string err = stderr_of([&] { vp::apply_first_valid_in_layer(plugin, {p}, "repo"); });
    EXPECT_NE(err.find("[mossglint:vcs] invalid repo config " + p.string() + ": E_VCS_OVERRIDE_READ:"),
              std::string::npos);
    // A refused candidate changes nothing, so the default of 1 remains.
    EXPECT_EQ(plugin.settings().max_blank_lines, 1u);
  }
  fs::remove_all(dir_ / "config" / "vcs_plugin.json");
}

TEST_F(VcsConfigTest, ParsingRules) {
  struct Case {
    const char* path;
    const char* text;
    bool ok;
  };
  // Unknown keys are ignored even when nested; a repeated key, a fraction or trailing text is
  // refused. null leaves a setting unset, yet null for replace_signatures is refused. A top-level
  // JSON array is accepted. A whitelist must be an array of strings, in JSON and in TOML alike.
  // The extension is matched without regard to case; ".yaml" and a bare ".json" are refused.
  const Case cases[] = {
      {"a.json", R"({"unknown": [1, {"x": null}], "max_blank_lines": 2})", true},
      {"a.json", R"({"max_blank_lines": 2, "max_blank_lines": 3})", false},
      {"a.json", R"({"max_blank_lines": 2.5})", false},
      {"a.json", R"({"max_blank_lines": null, "dictionaryize_paths": null})", true},
      {"a.json", R"([true, false, null, 3, {"git": ["a"]}])", true},
      {"a.json", R"({"command_whitelists": {"git": "status"}})", false},
      {"a.json", R"({"replace_signatures": null})", false},
      {"a.json", R"({} x)", false},
      {"a.JSON", R"({})", true},
      {"a.toml", "max_blank_lines = -1", false},
      {"a.toml", "[command_whitelists]\ngit = [\"status\", 1]", false},
      {"a.toml", "unknown = 1\n[signatures]\nsvn = []", true},
      {"a.yaml", "{}", false},
      {".json", "{}", false},
  };
  for (const Case& c : cases) {
    auto r = vp::parse_override_from_path(c.path, c.text);
    EXPECT_EQ(std::holds_alternative<vp::VcsOverrideConfig>(r), c.ok) << c.path << " " << c.text;
  }
  // An unsupported extension yields this exact message, which the environment-variable case in
  // LayersAndEnvironment also prints.
  EXPECT_EQ(std::get<std::string>(vp::parse_override_from_path("a.yaml", "{}")), "Unsupported VCS config format");
  // Array form is read by position: true goes to dictionaryize_paths, false to compact_leading_ws,
  // null leaves collapse_blank_lines unset, and 3 goes to max_blank_lines.
  auto arr = std::get<vp::VcsOverrideConfig>(vp::parse_override_from_path("a.json", R"([true, false, null, 3])"));
  EXPECT_EQ(arr.dictionaryize_paths, true);
  EXPECT_EQ(arr.compact_leading_ws, false);
  EXPECT_EQ(arr.collapse_blank_lines, std::nullopt);
  EXPECT_EQ(arr.max_blank_lines, 3u);
}

TEST_F(VcsConfigTest, AppliedOverrides) {
  vp::VcsPlugin plugin{vp::VcsPlugin::DefaultsOnly{}};
  vp::VcsOverrideConfig o;
  // "Git" matches git despite its capital; "gti" is no tool, so it is reported while the rest of
  // the override still applies.
  o.command_whitelists = {{"Git", {"only"}}, {"gti", {"x"}}};
  // With replace_signatures set, the given signatures replace the whole table instead of merging
  // into it, so only hg remains, with an empty list.
  o.replace_signatures = true;
  o.signatures = {{"hg", {}}};
  o.max_blank_lines = 0;
  // load_config returns an optional error; the unknown key is only a warning on standard error, so
  // the result is still empty.
  std::string err = stderr_of([&] { EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(o))); });
  EXPECT_EQ(err, "[mossglint:vcs] unknown VCS tool key in command_whitelists: gti\n");
  EXPECT_EQ(*plugin.commands_for(VcsTool::Git), std::vector<std::string>{"only"});
  // Only git's whitelist was overridden, so svn keeps its default 28 commands.
  EXPECT_EQ(plugin.commands_for(VcsTool::Svn)->size(), 28u);
  ASSERT_EQ(plugin.signatures().size(), 1u);
  EXPECT_TRUE(plugin.signatures().at(VcsTool::Hg).empty());
  EXPECT_EQ(plugin.settings().max_blank_lines, 0u);
  // The shared defaults are untouched.
  EXPECT_EQ(vp::default_command_whitelists()->at(VcsTool::Git).size(), 23u);

  // A settings struct replaces the settings as a whole; its first field is max_blank_lines, as the
  // next check shows.
  vp::VcsPluginSettings s{7, false, false, false};
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(s)));
  EXPECT_EQ(plugin.settings().max_blank_lines, 7u);
  // A config of any other type is refused with this message and leaves the settings of the
  // previous call in place.
  EXPECT_EQ(*plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(42)), "Invalid config type");
  EXPECT_EQ(plugin.settings().max_blank_lines, 7u);
}

TEST_F(VcsConfigTest, LayersAndEnvironment) {
  // The layers are read relative to the current directory.
  fs::path previous = fs::current_path();
  fs::current_path(dir_);
  // Two layers: config/ sets max_blank_lines 3 and an svn list, .mossglint/ sets max_blank_lines
  // 0.
  write(dir_ / "config" / "vcs_plugin.json", R"({"max_blank_lines": 3, "command_whitelists": {"svn": ["st"]}})");
  write(dir_ / ".mossglint" / "vcs_plugin.toml", "max_blank_lines = 0\n");
  std::string err = stderr_of([&] {
    vp::VcsPlugin plugin;
    // The .mossglint layer's 0 wins over config's 3, while config's svn list, which .mossglint
    // does not set, survives; layers merge field by field.
    EXPECT_EQ(plugin.settings().max_blank_lines, 0u);
    EXPECT_EQ(*plugin.commands_for(VcsTool::Svn), std::vector<std::string>{"st"});
  });
  EXPECT_EQ(err, "");

  struct Case {
    const char* name;
    std::string value;
    std::string expected_stderr;
  };
  write(dir_ / "env.yaml", "{}");
  write(dir_ / "env.JSON", R"({"collapse_blank_lines": false})");
  // A value of blanks only counts as unset and prints nothing. A missing file reports the read
  // error with its reason. A ".yaml" file is refused as a format. An upper-case ".JSON" is
  // accepted.
  const Case cases[] = {
      {"blanks only", " \t ", ""},
      {"missing file", "nowhere.json",
       "[mossglint:vcs] invalid MOSSGLINT_VCS_CONFIG: E_VCS_OVERRIDE_READ:nowhere.json:No such file or directory\n"},
      {"unsupported extension", "env.yaml", "[mossglint:vcs] invalid MOSSGLINT_VCS_CONFIG: Unsupported VCS config format\n"},
      {"capital extension", "env.JSON", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("MOSSGLINT_VCS_CONFIG", c.value.c_str(), 1);
    std::string got = stderr_of([&] { vp::VcsPlugin plugin; });
    EXPECT_EQ(got, c.expected_stderr);
  }
  ::setenv("MOSSGLINT_VCS_CONFIG", "env.JSON", 1);
  // The file named by the variable applies on top of the layers: env.JSON turns
  // collapse_blank_lines off.
  EXPECT_FALSE(vp::VcsPlugin().settings().collapse_blank_lines);
  fs::current_path(previous);
}

TEST_F(VcsConfigTest, SharedPluginsFollowTheConfiguration) {
  // Calls share the plugins built for the configuration state they find; a change to a layer's file or to the
  // variable gives the next call plugins that read it, and a shared plugin's reports are written for every call.
  fs::path previous = fs::current_path();
  fs::current_path(dir_);
  fs::remove_all(dir_ / "config");
  // Finds the "vcs" plugin in a dispatcher; dynamic_cast gives null if the plugin under that name
  // has another type.
  auto vcs_of = [](const mossglint::core::plugin_dispatcher::SharedDispatcher& d) {
    return dynamic_cast<const vp::VcsPlugin*>(d->find("vcs"));
  };
  const auto defaults = mossglint::cli::app::shared_plugins();
  // Compared as shared handles: the same configuration state gives back the same dispatcher
  // object.
  EXPECT_EQ(mossglint::cli::app::shared_plugins(), defaults);  // a second call builds nothing
  EXPECT_EQ(vcs_of(defaults)->settings().max_blank_lines, 1u);

  write(dir_ / "config" / "vcs_plugin.json", R"({"max_blank_lines": 3})");
  const auto three = mossglint::cli::app::shared_plugins();
  EXPECT_NE(three, defaults);
  EXPECT_EQ(vcs_of(three)->settings().max_blank_lines, 3u);
  EXPECT_EQ(mossglint::cli::app::shared_plugins(), three);
  // Changing 3 to 12 also changes the file's size, so the state sees the change and a plugin that
  // reads 12 is built.
  write(dir_ / "config" / "vcs_plugin.json", R"({"max_blank_lines": 12})");  // another size
  EXPECT_EQ(vcs_of(mossglint::cli::app::shared_plugins())->settings().max_blank_lines, 12u);

  write(dir_ / "config" / "vcs_plugin.json", "{");
  const std::string report = "[mossglint:vcs] invalid repo config " + (dir_ / "config" / "vcs_plugin.json").string();
  // A broken file falls back to the default of 1, and the report heads standard error on both
  // calls, though the second call may be served by a dispatcher that is already built.
  for (int call = 0; call < 2; ++call) {
    std::string err = stderr_of([&] { EXPECT_EQ(vcs_of(mossglint::cli::app::shared_plugins())->settings().max_blank_lines, 1u); });
    EXPECT_EQ(err.find(report), 0u) << call << ": " << err;
  }

  fs::remove_all(dir_ / "config");
  write(dir_ / "env.json", R"({"max_blank_lines": 5})");
  ::setenv("MOSSGLINT_VCS_CONFIG", "env.json", 1);
  EXPECT_EQ(vcs_of(mossglint::cli::app::shared_plugins())->settings().max_blank_lines, 5u);
  ::unsetenv("MOSSGLINT_VCS_CONFIG");
  // With the variable gone and no layer left, the state is the one that existed at the start, and
  // the dispatcher built for it then comes back.
  EXPECT_EQ(mossglint::cli::app::shared_plugins(), defaults);
  fs::current_path(previous);
}

TEST_F(VcsConfigTest, StateSeesCandidatesInASettledFolder) {
  // A layer's folder that has long held no candidate is looked at alone: a candidate written into it, or the file a
  // dangling link in it names, must still change the state.
  fs::path previous = fs::current_path();
  fs::current_path(dir_);
  // settle is the quiet time passed to configuration_state; settled sleeps twice that long so the
  // folder counts as settled before the next look.
  constexpr auto settle = std::chrono::milliseconds(50);
  auto settled = [&] { std::this_thread::sleep_for(settle * 2); };
  settled();
  const std::string empty = vp::configuration_state(settle);
  // The config folder exists (SetUp made it) but holds no candidate, and the state string starts
  // with "config:-|-|".
  EXPECT_EQ(empty.rfind("config:-|-|", 0), 0u) << empty;
  EXPECT_EQ(vp::configuration_state(settle), empty);
  write(dir_ / "config" / "vcs_plugin.toml", "max_blank_lines = 2\n");
  EXPECT_NE(vp::configuration_state(settle), empty);
  fs::remove(dir_ / "config" / "vcs_plugin.toml");
  // Removing the file gives back the very same string, so the state follows what is on disk rather
  // than counting changes.
  EXPECT_EQ(vp::configuration_state(settle), empty);

  // A dangling link in the folder counts as no candidate: two looks after settling both match the
  // empty state.
  fs::create_symlink("../elsewhere.json", dir_ / "config" / "vcs_plugin.json");
  settled();
  EXPECT_EQ(vp::configuration_state(settle), empty);
  EXPECT_EQ(vp::configuration_state(settle), empty);
  write(dir_ / "elsewhere.json", R"({"max_blank_lines": 4})");
  // Once the link's target exists, the state changes, even though the folder itself was settled.
  EXPECT_NE(vp::configuration_state(settle), empty);
  fs::current_path(previous);
}

TEST_F(VcsConfigTest, StateSeesLayersAppearInASettledDirectory) {
  // A current directory that has long held neither layer is looked at alone: a layer's folder made in it, a link
  // that comes to name one, or a move to another directory must still change the state.
  fs::path previous = fs::current_path();
  // here holds no layer; there holds a .mossglint layer; both sit in the scratch folder.
  const fs::path here = dir_ / "here", there = dir_ / "there";
  fs::create_directories(here);
  write(there / ".mossglint" / "vcs_plugin.toml", "max_blank_lines = 2\n");
  fs::current_path(here);
  constexpr auto settle = std::chrono::milliseconds(50);
  auto settled = [&] { std::this_thread::sleep_for(settle * 2); };
  settled();
  // With neither layer in the current directory the state is the empty string, on every look.
  for (int look = 0; look < 3; ++look) EXPECT_EQ(vp::configuration_state(settle), "") << look;

  write(here / ".mossglint" / "vcs_plugin.json", R"({"max_blank_lines": 3})");
  EXPECT_EQ(vp::configuration_state(settle).rfind(".mossglint:", 0), 0u);
  fs::remove_all(here / ".mossglint");
  EXPECT_EQ(vp::configuration_state(settle), "");

  settled();
  EXPECT_EQ(vp::configuration_state(settle), "");
  // The link's target is taken from the link's own folder, so "../elsewhere" names dir_/elsewhere,
  // which does not exist yet.
  fs::create_directory_symlink("../elsewhere", here / "config");  // dangling: no layer yet
  settled();
  EXPECT_EQ(vp::configuration_state(settle), "");
  EXPECT_EQ(vp::configuration_state(settle), "");
  write(dir_ / "elsewhere" / "vcs_plugin.json", R"({"max_blank_lines": 4})");
  // Once the target folder holds a candidate, the link is a config layer and the state starts with
  // "config:".
  EXPECT_EQ(vp::configuration_state(settle).rfind("config:", 0), 0u);

  fs::remove(here / "config");
  settled();
  EXPECT_EQ(vp::configuration_state(settle), "");
  // Moving to another directory changes the state as well: there carries its .mossglint layer, and
  // moving back to here returns the empty string.
  fs::current_path(there);
  EXPECT_EQ(vp::configuration_state(settle).rfind(".mossglint:", 0), 0u);
  fs::current_path(here);
  EXPECT_EQ(vp::configuration_state(settle), "");
  fs::current_path(previous);
}

TEST(VcsCapabilities, ReadAgainInEachCall) {
  // A plugin serves many calls: the capability directory is read on the first need of each call, once.
  const fs::path root = fs::temp_directory_path() / ("vcs_caps_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "plugins");
  // Points the capability loader at root, so the capability files are read from root/plugins; the
  // override is cleared before returning.
  cfg::for_tests::set_config_root_override(root);
  const vp::LazyCapabilities caps;
  // begin_call marks the start of a call. Within one call, get reads the folder on its first use
  // and gives back the same list afterwards.
  mossglint::core::utils::begin_call();
  const auto first = caps.get();
  std::ofstream(root / "plugins" / "vcs_route.json") << R"({"name":"vcs","route":{"command_keywords":["git"]}})";
  EXPECT_EQ(caps.get(), first);  // the same call
  mossglint::core::utils::begin_call();
  const auto second = caps.get();
  EXPECT_NE(second, first);
  // The next call reads the folder again and finds the route file written in between, one
  // capability more than before.
  EXPECT_EQ(second->size(), first->size() + 1);
  EXPECT_EQ(caps.get(), second);
  cfg::for_tests::set_config_root_override(std::nullopt);
  fs::remove_all(root);
}

// --- echoed command lines ---

TEST(VcsCommandLine, Tokens) {
  struct Case {
    const char* line;
    std::optional<std::vector<std::string>> words;
  };
  // Double quotes accept \" as an escaped quote; single quotes keep backslashes as typed, and so
  // does "\n" inside double quotes. Quoted pieces that touch join into one word, while empty
  // quotes standing alone make no word. An unclosed quote, or a backslash at the end inside one,
  // gives nullopt. Blanks only give an empty list, which is not nullopt.
  const Case cases[] = {
      {R"(git commit -m "fix \"x\" now")", std::vector<std::string>{"git", "commit", "-m", R"(fix "x" now)"}},
      {R"(echo 'a\nb' "c\nd")", std::vector<std::string>{"echo", R"(a\nb)", R"(c\nd)"}},
      {R"(a"b c"d '' "")", std::vector<std::string>{"ab cd"}},
      {"git log 'unclosed", std::nullopt},
      {R"(x "a\)", std::nullopt},
      {"  \t ", std::vector<std::string>{}},
  };
  for (const Case& c : cases) EXPECT_EQ(vk::parse_command_line_tokens(c.line), c.words) << c.line;

  // Quotes, folders and an .exe or .cmd suffix are dropped and the rest is lowered; ".EXE" alone
  // leaves nothing.
  EXPECT_EQ(vk::normalize_command_keyword(R"("C:/Program Files/Git/bin/GIT.EXE")"), "git");
  EXPECT_EQ(vk::normalize_command_keyword("/usr/bin/git"), "git");
  EXPECT_EQ(vk::normalize_command_keyword("git.cmd"), "git");
  EXPECT_EQ(vk::normalize_command_keyword(".EXE"), "");
  // Equivalence ignores case and repeated blanks, but an extra argument makes the lines differ.
  EXPECT_TRUE(vk::command_lines_equivalent("git  STATUS   -sb", "git status -sb"));
  EXPECT_FALSE(vk::command_lines_equivalent("git status", "git status -sb"));
}

// The sub-command as echoed, read without any run-route capability: global options and their values skipped.
TEST(VcsCommandLine, EchoedSubcommand) {
  // Without any capability, git's -C and -c and hg's -R and --config still take their values. A
  // prompt and a "cd ... &&" in front are stepped over, and what comes after a pipe is ignored.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"git grep -p -n -e 'total = add'", "grep"},
      {"git -C repo -c color.ui=always range-diff main a b", "range-diff"},
      {"/usr/bin/git --no-pager grep x", "grep"},
      {"hg -R repo --config ui.x=1 grep --diff 'a = b'", "grep"},
      {"  svn blame src/main.c", "blame"},
      {"grep -n x src", std::nullopt},        // no tool word
      {"git --no-pager", std::nullopt},       // no sub-command
      {"git grep 'unclosed", std::nullopt},   // not a command line
      {"$ cd repo && git -C sub range-diff a b c | less", "range-diff"},  // behind a prompt and a set-up command
  };
  for (const auto& [line, sub] : cases) EXPECT_EQ(vk::echoed_subcommand(line), sub) << line;
}

// Every version-control command of the echoed line, whatever runs before or between them.
TEST(VcsCommandLine, EchoedSubcommandsOfAList) {
  using Runs = std::vector<std::pair<VcsTool, std::string>>;
  // Every tool command of a list joined by &&, ; or | is returned in order, through sudo and over
  // a backslash continuation; lines of output after the command line are not read, and an unclosed
  // quote gives no command at all.
  const std::pair<const char*, Runs> cases[] = {
      {"svn resolve --accept theirs-conflict f && svn status && svn ci -m x && svn mergeinfo ^/b\nM f\n",
       {{VcsTool::Svn, "resolve"}, {VcsTool::Svn, "status"}, {VcsTool::Svn, "ci"}, {VcsTool::Svn, "mergeinfo"}}},
      {"\n$ make && git -C repo grep -n x; hg -R r status | less\n", {{VcsTool::Git, "grep"}, {VcsTool::Hg, "status"}}},
      {"sudo git \\\n  show-branch\n", {{VcsTool::Git, "show-branch"}}},  // a wrapper, a continuation line
      {"make test\n", {}},
      {"git grep 'unclosed\n", {}},
  };
  for (const auto& [text, runs] : cases) EXPECT_EQ(vk::echoed_subcommands(text), runs) << text;
}

// Commands read in turn keep their own answers: texts that share a first line, and one that ends where another
// goes on, read again in every order.
TEST(VcsCommandLine, CommandsReadInTurnKeepTheirOwnLines) {
  // The texts share the prefix "cd repo && \" and cut off at different places.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"cd repo && \\\n  git diff\nM a\n", "diff"},
      {"cd repo && \\\n  hg status\nM a\n", "status"},
      {"cd repo && \\", std::nullopt},
      {"cd repo && \\\n  git log", "log"},
      {"cd repo && \\\n  make", std::nullopt},
      {"cd repo && \\\n  svn info\n", "info"},
  };
  // Two rounds, forward then backward: the text that ends at the continuation is read right after
  // the texts that go on past it, so an answer carried over from an earlier text would show.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, sub] : cases) EXPECT_EQ(vk::echoed_subcommand(text), sub) << text;
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
      EXPECT_EQ(vk::echoed_subcommand(it->first), it->second) << it->first;
  }
}

TEST(VcsCommandLine, HeadNamesTheTool) {
  struct Case {
    const char* text;
    std::optional<VcsTool> tool;
    bool non_vcs;
  };
  // non_vcs is true when the first word is a command that is not a tool; both fields stay empty
  // when the line has no word. Three spaces of indent still count as an echoed command, while a
  // tab or seven spaces read as a page's body.
  const Case cases[] = {
      {"git status\nM a", VcsTool::Git, false},
      {"\n\n  \xEF\xBB\xBFgit status -sb\r\n", VcsTool::Git, false},
      {"/usr/bin/svn st\n", VcsTool::Svn, false},
      {"git worktree list\n", VcsTool::Git, false},
      {"On branch main\n", std::nullopt, true},
      // Prose whose first word is a tool's name is no command.
      {"Git is a distributed system.\n", std::nullopt, true},
      {"Fossil fuels are burning.\n", std::nullopt, true},
      {"CVS Health said on Monday\n", std::nullopt, true},
      {"Darcs\n", std::nullopt, true},
      // Written otherwise, a tool word still names the tool before an option or a known sub-command.
      {"Git status\n", VcsTool::Git, false},
      {"GIT.EXE --no-pager log\n", VcsTool::Git, false},
      {"SVN -q update\n", VcsTool::Svn, false},
      // An apostrophe leaves the quote open: the first blank-separated word still decides.
      {"It's done.\n2024 was a good year\n", std::nullopt, true},
      {"git commit -m \"wip\n", VcsTool::Git, false},
      // Indented as a page's body (a man page, a code block): a command shown in a text, no echoed one.
      {"       git reset [-q] [<tree-ish>] [--] <pathspec>...\n", std::nullopt, true},
      {"\tgit status\n", std::nullopt, true},
      {"   git status\n", VcsTool::Git, false},
      // The tool's command among the commands the line runs: after set-up commands, through wrappers, a subshell,
      // assignments and a continuation line; not after a command with output of its own, nor in prose.
      {"$ cd /srv/app && git diff | head -100\n", VcsTool::Git, false},
      {"dev@box:~/proj$ (GIT_PAGER=cat git log -p)\n", VcsTool::Git, false},
      {"sudo -u app timeout 60 svn up\n", VcsTool::Svn, false},
      {"$ printf 'y\\n' | git add -p\n", VcsTool::Git, false},
      {"$ cd /srv/app && \\\n  hg diff\n", VcsTool::Hg, false},
      {"$ make && git status\n", std::nullopt, true},
      {"Use cd repo && git status to check.\n", std::nullopt, true},
      {"  >>> mydata.number\n", std::nullopt, true},
      // No word at all: neither.
      {"''\nx\n", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    vk::CommandHead h = vk::read_command_head(c.text, WL());
    EXPECT_EQ(h.tool, c.tool) << c.text;
    EXPECT_EQ(h.non_vcs, c.non_vcs) << c.text;
  }
}

namespace {

// The head read straight from its definition: the shell words of the line, or its blank-separated words when a
// quote stays open; the first names the tool when typed as a command or followed by an option or sub-command.
vk::CommandHead reference_head(std::string_view line) {
  std::vector<std::string> words;
  if (auto tokens = vk::parse_command_line_tokens(line)) {
    words = *tokens;
  } else {
    for (std::string_view w : mossglint::core::utils::split_white_space(line)) words.emplace_back(w);
  }
  if (words.empty()) return {};
  std::string keyword = vk::normalize_command_keyword(words[0]);
  // A word that normalizes to nothing, such as ".EXE", gives neither a tool nor a non-tool
  // command.
  if (keyword.empty()) return {};
  auto tool = vk::vcs_tool_from_keyword(keyword);
  if (!tool) return {std::nullopt, true};
  // Quotes and trailing slashes are trimmed and only the part after the last '/' is kept, so
  // "/usr/bin/GIT" is judged by "GIT". A word with no capital was typed as a command and names the
  // tool outright.
  std::string_view last = words[0];
  while (!last.empty() && last.front() == '"') last.remove_prefix(1);
  while (!last.empty() && (last.back() == '"' || last.back() == '/')) last.remove_suffix(1);
  if (last.rfind('/') != std::string_view::npos) last.remove_prefix(last.rfind('/') + 1);
  if (std::none_of(last.begin(), last.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return {tool, false};
  if (words.size() >= 2) {
    const std::string& w = words[1];
    std::string_view opt = w;
    // "--x" becomes "-x", so short and long options pass the one test: a dash followed by an ASCII
    // letter or digit. "-" alone and "--" alone fail it.
    if (opt.starts_with("--")) opt.remove_prefix(1);
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    bool option = opt.size() >= 2 && opt[0] == '-' && alnum(opt[1]);
    // The second word is looked up in the tool's default whitelist exactly as written, capitals
    // included.
    const auto& list = WL().at(*tool);
    if (option || std::find(list.begin(), list.end(), w) != list.end()) return {tool, false};
  }
  return {std::nullopt, true};
}

}  // namespace

TEST(VcsCommandLine, HeadAgreesWithItsDefinition) {
  const std::vector<std::string> pieces = {"git", "Git", "SVN", "hg", "p4.exe", "/usr/bin/", "\"", "'", " ", "\t",
                                           "status", "-C", "--x", "-", "It", "s", "\\", "x", ".EXE", "é"};
  // Seed 7 makes the 20000 lines the same on every run. Each line has 0 to 6 pieces, and ASSERT
  // stops at the first disagreement and prints the line.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    size_t n = rng() % 7;
    for (size_t i = 0; i < n; ++i) line += pieces[rng() % pieces.size()];
    vk::CommandHead got = vk::head_of_line(line, WL());
    vk::CommandHead want = reference_head(line);
    ASSERT_EQ(got.tool, want.tool) << line;
    ASSERT_EQ(got.non_vcs, want.non_vcs) << line;
  }
}

TEST(VcsCommandLine, SliceHeadAgreesWithTextHead) {
  // A slice's head skips the name tests when its keyword pass finds no tool's name: the answer stays the same,
  // behind any prompt, for a word that is only a program suffix (no keyword), over continuation lines.
  const std::vector<std::string> pieces = {"git", "Git", "SVN", "Bazaar", "p4.exe", "/usr/bin/", "\"", "'", " ",
                                           "\t", "status", "-C", "It", "s", "\\", "x", ".EXE", "é", "|", "&&",
                                           "cd", "$ ", "\n", "\n  hg", ".cmd", "/", "dev@box ~/p> ", "❯ ", "(",
                                           "#", "\x1b[0m", "\b", "for f in a; do", "\r", ".", "g\\it"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    size_t n = rng() % 8;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    // The same text read once through a Slice and once as a bare string; their heads must match
    // field for field.
    const auto slice = mossglint::core::text_slicer::Slice::viewing(text);
    const vk::CommandHead of_slice = vp::VcsText(slice, NO_CAPS(), WL()).head();
    const vk::CommandHead of_text = on(text, [](const vp::VcsText& in) { return in.head(); });
    ASSERT_EQ(of_slice.tool, of_text.tool) << text;
    ASSERT_EQ(of_slice.non_vcs, of_text.non_vcs) << text;
  }
}

TEST(VcsDetectors, SliceMarkersAgreeWithText) {
  // A slice's status and score words come from its keyword pass, a bare text's from its lowered copy: a marker in
  // any case, cut short or split across lines, reads the same both ways.
  const std::vector<std::string> pieces = {"git status\n", "git log\n", "On Branch ", "ON BRANCH", "Untracked files:",
                                           "untracked files", "(use \"git add", "(USE \"GIT RESTORE",
                                           "Changes not staged for commit:", "changes not staged", "Changes to be committed:",
                                           "Updating files:", "Restored Files:", "STATUS", "Revision", "changeset",
                                           "revisio", "\n", " ", "x", "status:", "\r\n"};
  // Seed 5, 5000 texts of 0 to 5 pieces, mixing cases and line breaks so that markers come cut
  // short or split.
  std::mt19937 rng(5);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const auto slice = mossglint::core::text_slicer::Slice::viewing(text);
    const vp::VcsText of_slice(slice, NO_CAPS(), WL());
    ASSERT_EQ(vp::is_git_status_block(of_slice), on(text, vp::is_git_status_block)) << text;
    ASSERT_EQ(vp::is_git_status_fragment(of_slice), on(text, vp::is_git_status_fragment)) << text;
    const auto by_slice = vp::detection_score(of_slice, SIG(), WL());
    const auto by_text = score(text);
    ASSERT_EQ(by_slice.matched, by_text.matched) << text;
    ASSERT_EQ(by_slice.confidence, by_text.confidence) << text;
  }
}

TEST(VcsCommandLine, WholeTextQuestions) {
  // The shipped configuration has no "vcs" capability: git's commands are read off the echoed line as typed,
  // another tool's not at all, and no intent is looked up.
  EXPECT_EQ(vk::infer_tool_from_explicit_command("\n\xEF\xBB\xBFhg log\n"), VcsTool::Hg);
  // The quote stays open, so the line falls back to its blank-separated words and "git" still
  // names the tool.
  EXPECT_EQ(vk::infer_tool_from_explicit_command("git 'log\n"), VcsTool::Git);
  EXPECT_TRUE(vk::has_non_vcs_explicit_command_head("On branch main\n"));
  EXPECT_FALSE(vk::has_non_vcs_explicit_command_head("git status\n"));
  // Leading blank lines and indent are dropped, and so are the line's trailing carriage returns.
  EXPECT_EQ(vk::first_explicit_command_line("\n  git status -sb\r\r\nx"), std::optional<std::string>("git status -sb"));
  EXPECT_EQ(vk::first_explicit_command_line("make\n"), std::nullopt);
  EXPECT_EQ(vk::parse_command_from_raw("git log\n")->subcommand, "log");
  EXPECT_FALSE(vk::parse_command_from_raw("make all\n"));
  EXPECT_FALSE(vk::parse_command_from_raw("svn log\n"));
  EXPECT_TRUE(vk::command_is("git log\n", "git", "log"));
  EXPECT_TRUE(vk::command_first_arg_is("git log -n 1\n", "log", "-n"));
  EXPECT_EQ(vk::explicit_intent_from_command("git log\n"), vp::CommandIntent::Unspecified);
}

TEST(VcsCommandLine, CommandWordsThroughTheCapability) {
  struct Case {
    const char* text;
    std::optional<std::string> sub;
    std::vector<std::string> args;
  };
  // With the capability: hint options take their values, "--" ends the global options, and
  // "--git-dir=.git" carries its value in the same word. A trailing "-C" with no value leaves no
  // command, and so does an unclosed quote.
  const Case cases[] = {
      {"git -C repo -c x=y log -n 5\n", "log", {"-n", "5"}},
      {"\"C:/Git/bin/git.exe\" --no-pager status\n", "status", {}},
      {"git -- status\n", "status", {}},
      {"GIT --git-dir=.git diff HEAD\n", "diff", {"HEAD"}},
      {"cvs -d :pserver:x history -a\n", "history", {"-a"}},
      {"git -C\n", std::nullopt, {}},
      {"git 'log\n", std::nullopt, {}},
      {"make all\n", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto cmd = on(c.text, [](const vp::VcsText& in) { return in.command(); }, VCS_CAPS());
    ASSERT_EQ(cmd.has_value(), c.sub.has_value()) << c.text;
    if (!cmd) continue;
    EXPECT_EQ(cmd->subcommand, *c.sub) << c.text;
    EXPECT_EQ(cmd->args, c.args) << c.text;
  }
  // Without a "vcs" capability git's words are read off the line as typed, the tools' common global options
  // stepped over; an option only a capability's hints know takes no value then.
  auto sub = [](const vp::VcsText& in) { return in.command() ? in.command()->subcommand : std::string("-"); };
  EXPECT_EQ(on("git log\n", sub), "log");
  EXPECT_EQ(on("git -C repo --no-pager log\n", sub), "log");
  // No capability knows --exec-path here, so it takes no value and "/opt/git" is read as the
  // sub-command.
  EXPECT_EQ(on("git --exec-path /opt/git log\n", sub), "/opt/git");
  EXPECT_EQ(on("make all\n", sub), "-");
  // The capability names its tools in route.command_keywords and its group in route.route_group (the loader's
  // fields); workspace_commands is not read.
  cfg::RunRouteCapability grouped;
  grouped.name = "version-control";
  grouped.route.route_group = "vcs";
  grouped.route.command_keywords = {"git"};
  grouped.run_parse_hints["git"].options_with_value = {"--exec-path"};
  cfg::RunRouteCapability workspace_only = grouped;
  workspace_only.name = "vcs";
  workspace_only.route = {};
  workspace_only.workspace_commands = {{"git", {"status"}}};
  struct Route {
    cfg::RunRouteCapability capability;
    const char* sub;
  };
  // The grouped capability counts through route_group "vcs" despite its name, so its hint applies
  // and "log" is read. The workspace_only copy has the same hints but an empty route, so it names
  // no tool and its hints go unused.
  for (const Route& r : {Route{grouped, "log"}, Route{workspace_only, "/opt/git"}}) {
    vp::LazyCapabilities caps{vp::Capabilities{r.capability}};
    EXPECT_EQ(on("git --exec-path /opt/git log\n", sub, caps), r.sub) << r.capability.name;
  }
  EXPECT_TRUE(on("git log -n 1\n", [](const vp::VcsText& in) { return in.command_first_arg_is("log", "-n"); },
                 VCS_CAPS()));
  // A sub-command spelled with quotes is still the parsed word.
  struct Is {
    const char* text;
    bool clean;
  };
  // Quotes are removed before the comparison; "clean" inside the value of -c is not the
  // sub-command.
  for (const Is& c : {Is{"git clean -n\n", true}, Is{"git cl''ean\n", true}, Is{"git \"clean\"\n", true},
                      Is{"git status\n", false}, Is{"git -c clean=1 status\n", false}})
    EXPECT_EQ(on(c.text, [](const vp::VcsText& in) { return in.command_is("git", "clean"); }, VCS_CAPS()), c.clean)
        << c.text;
}

TEST(VcsCommandLine, ExplicitIntent) {
  cfg::RunRouteCapability route = vcs_capability();
  // run_intents maps a sub-command to an intent name, matched without regard to case ("STATUS"
  // gives Status); "annotate" is no known intent.
  route.run_intents["git"] = {{"status", "STATUS"}, {"log", "log"}, {"diff", "diff"}, {"blame", "annotate"}};
  route.run_intents["svn"] = {};
  struct Case {
    const char* text;
    vp::CommandIntent intent;
  };
  // A listed tool with an unlisted sub-command, or an unknown intent name, gives Other, and so
  // does svn with its empty map. hg, which has no entry, and text with no command give
  // Unspecified.
  const Case cases[] = {
      {"git status\n", vp::CommandIntent::Status}, {"git log\n", vp::CommandIntent::Log},
      {"git diff\n", vp::CommandIntent::Diff},     {"git blame x\n", vp::CommandIntent::Other},
      {"git push\n", vp::CommandIntent::Other},    {"svn status\n", vp::CommandIntent::Other},
      {"hg status\n", vp::CommandIntent::Unspecified}, {"plain text\n", vp::CommandIntent::Unspecified},
  };
  for (const Case& c : cases) {
    vp::VcsText in(c.text, VCS_CAPS(), WL(), &route);
    EXPECT_EQ(in.explicit_intent(), c.intent) << c.text;
    // Without a route, no intent is looked up at all, whatever the text.
    vp::VcsText none(c.text, VCS_CAPS(), WL(), nullptr);
    EXPECT_EQ(none.explicit_intent(), vp::CommandIntent::Unspecified) << c.text;
  }
  // Alias names are lowered ("G" becomes "g"); an alias whose target is no tool ("nothing") is
  // dropped.
  route.run_tool_aliases = {{"G", "git"}, {"svnx", "nothing"}};
  auto aliases = vk::build_tool_aliases(&route);
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0], (std::pair<std::string, VcsTool>{"g", VcsTool::Git}));
}

// --- detection ---

TEST(VcsScore, PartExamples) {
  struct Case {
    const char* name;
    std::string text;
    bool matched;
    float confidence;
  };
  // Status-word confidence is 0.65 + min(0.20, n * 0.04) for n words found. A word at the very end
  // of the text is not counted, so the clean tree without its final line feed scores 1 word (0.69)
  // and with it 2 (0.73). Five svn words give 0.85, and ten stay capped at 0.85.
  const Case cases[] = {
      {"git status under its echoed line", "git status\nOn branch main\nnothing to commit\n", true, 0.99f},
      {"same output without the echoed line", "On branch main\nnothing to commit\n", false, 0.0f},
      {"clean tree, no final line feed", "git status\nnothing to commit, working tree clean", true,
       0.65f + std::min(0.20f, 1.0f * 0.04f)},
      {"clean tree, final line feed", "git status\nnothing to commit, working tree clean\n", true,
       0.65f + std::min(0.20f, 2.0f * 0.04f)},
      {"git log", "git log\ncommit 1a2b3c4d\nAuthor: x\n", true, 0.95f},
      // A diff under its echoed command is taken at the unified-diff plugin's full score, a log beside it too.
      {"git show holds diff --git", "git show\ncommit 1a2b3c4d\n\ndiff --git a/x.c b/x.c\n", true, 1.0f},
      // A diff under its echoed command is that command's output (level with the unified-diff plugin, listed
      // before it); a bare diff is not this plugin's.
      {"git diff", "git diff\ndiff --git a/x.c b/x.c\n--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-a\n+b\n", true, 1.0f},
      {"git diff, status words", "git diff\nstatus revision\ndiff --git a/x b/x\n", true, 1.0f},
      {"bare diff", "diff --git a/x.c b/x.c\n--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-a\n+b\n", false, 0.0f},
      // So is a diff the list's version-control command prints after an edit or a build, bare or behind a prompt; a
      // list that runs no such command leaves a diff to the unified-diff plugin.
      {"edit, then git diff", "sed -i '70s/max/Max/' equate.go && git diff\ndiff --git a/x.c b/x.c\n", true, 1.0f},
      {"make, then git diff HEAD", "$ make x; git diff HEAD\ngo build ./...\ndiff --git a/x.c b/x.c\n", true, 1.0f},
      {"a check, then git diff HEAD", "dev@box:~/app$ go vet ./... && git diff HEAD\ndiff --git a/x b/x\n", true, 1.0f},
      {"over a continuation line", "gofmt -w . && \\\n  git diff\ndiff --git a/x b/x\n", true, 1.0f},
      {"edit, then a diff no tool printed", "sed -i 's/a/b/' x.c && diff -u x.c.orig x.c\ndiff --git a/x b/x\n", false,
       0.0f},
      {"edit, then git status, no diff", "sed -i 's/a/b/' x.c && git status\nOn branch main\n", false, 0.0f},
      {"svn status, five words", "svn status\nx add delete move copy\n", true,
       0.65f + std::min(0.20f, 5.0f * 0.04f)},
      {"svn status, ten words", "svn status\nx add delete move copy commit update checkout revert merge\n", true,
       0.65f + 0.20f},
      {"prose", "The build finished in 3 minutes.\n", false, 0.0f},
      // A tool's name opening prose names no tool, nor does an apostrophe leave the text to the content tests
      // (which took these for svn blame and cvs status output).
      {"capitalised tool name", "Git is a distributed version control system.\nIt tracks changes.\n", false, 0.0f},
      {"fossil fuels", "Fossil fuels are burned; status: unchanged.\n", false, 0.0f},
      {"apostrophe and digits", "It's done.\n2024 was a good year\n", false, 0.0f},
      {"apostrophe and a capital", "It's done.\nA cat sat on the mat\n", false, 0.0f},
      {"typed commands keep their rule", "git worktree list\n/repo  1a2b3c4 [main]\n", true, 0.45f},
      {"svn st", "svn st\nM       x\n", true, 0.45f},
  };
  for (const Case& c : cases) {
    auto d = score(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.name;
    if (c.matched) {
      // Floats are compared exactly, so each expected value is the same float expression the score
      // uses.
      EXPECT_EQ(d.confidence, c.confidence) << c.name;
    }
  }
}

TEST(VcsScore, CompactModeTakesEverything) {
  {
    vp::ScopedCompactMode on3(true, 3);
    // Profile 3 under compact mode takes any text at full confidence, even an empty one.
    auto d = score("");
    EXPECT_TRUE(d.matched);
    EXPECT_EQ(d.confidence, 1.0f);
  }
  // Profile 5 reads as 0, so neither profile takes the empty text.
  for (uint8_t profile : {0, 5}) {
    vp::ScopedCompactMode on(true, profile);
    EXPECT_FALSE(score("").matched);
    // The default road's rule for a list's diff stays the default road's.
    EXPECT_FALSE(score("sed -i 's/a/b/' x.c && git diff\ndiff --git a/x.c b/x.c\n").matched);
  }
}

TEST(VcsScore, ClassificationWithoutACommandWord) {
  // A first line without any word ("''") leaves the content tests and the marker phrases to decide.
  struct Case {
    const char* name;
    std::string text;
    std::optional<VcsTool> tool;
  };
  // The echoed command decides before any content test. Otherwise markers are counted per tool,
  // and a tie goes to the tool earlier in ALL_TOOLS, so git wins over svn. "on branchy" still
  // counts as git's marker.
  const Case cases[] = {
      {"echoed command beats content", "hg log\ndiff --git a/x b/x\n", VcsTool::Hg},
      {"hunks without diff --git are svn", "''\n@@ -1 +1 @@\n-a\n+b\n", VcsTool::Svn},
      {"two svn markers beat one git marker", "''\nsvn: warning\nchecked out revision 5.\non branch x\n", VcsTool::Svn},
      {"a tie goes to the earlier tool", "''\nsvn: x\non branchy\n", VcsTool::Git},
      {"no marker, no tool", "''\nnothing here\n", std::nullopt},
      {"status-like paths are git", "''\nA ./new.hs\n", VcsTool::Git},
      {"status letters without paths are cvs", "''\nM foo.c\n", VcsTool::Cvs},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.text), c.tool) << c.name;
  // A word counts only with a blank before it and a blank or line feed after it: at the very end
  // of the text it does not count. List words are lowered before the search, so "STATUS" counts
  // too; an empty list counts 0.
  EXPECT_EQ(vp::command_hits("x status\n", {"status"}), 1u);
  EXPECT_EQ(vp::command_hits("status", {"status"}), 0u);
  EXPECT_EQ(vp::command_hits(" a status b\n", {"status", "STATUS", "b"}), 3u);
  EXPECT_EQ(vp::command_hits("x status\n", {}), 0u);
}

TEST(VcsDetectors, EachKind) {
  using Fn = bool (*)(const vp::VcsText&);
  struct Case {
    const char* name;
    Fn fn;
    const char* yes;
    const char* no;
  };
  // Each detector gets a text it must accept and a near miss it must refuse, and no detector
  // accepts the empty text. The near misses differ by one detail: a hash one digit short or not
  // hex, a one-digit month, a missing second line, a space in a depot path.
  const Case cases[] = {
      {"git status", vp::is_git_status_block, "On branch main\n", "branch main\n"},
      {"git status fragment", vp::is_git_status_fragment, "\tmodified:   src/a.rs\n", "M a.rs\n"},
      {"git status fragment short", vp::is_git_status_fragment, " M src/main.rs\n", "Made it\n"},
      {"git log", vp::is_git_log_block, "commit (1a2b3c4)\n", "commit 1a2b3c\ncommit 1a2b3cg\n"},
      {"git show", vp::is_git_show_block, "commit 1a2b3c4\n 1 file changed\n", " 1 file changed\n"},
      {"git diff", vp::is_git_diff_block, "M src/a.rs\nsrc/b.rs\n", "M src/a.rs\nhello\n"},
      {"svn log", vp::is_svn_log_block, "Running SVN LOG now\n", "x | y\n"},
      {"svn diff", vp::is_svn_diff_block, "Index: a.c\n", "index a.c\n"},
      {"svn info", vp::is_svn_info_block, "Path: .\nURL: x\n", "Path: .\n"},
      {"svn list", vp::is_svn_list_block, "trunk/\n", "trunk\n"},
      {"svn list long", vp::is_svn_list_block, "2024-01-02 alice 12 src/a.c\n", "2024-1-02 alice 12 src/a.c\n"},
      {"svn prop", vp::is_svn_prop_block, "  Properties on 'a':\n", "Property on 'a':\n"},
      {"svn blame", vp::is_svn_blame_block, "   12 alice x\n", "12 alice\n"},
      {"svn status", vp::is_svn_status_block, "W155007: x\nM  src/x.c\n", "M  src/x.c\n"},
      {"hg log", vp::is_hg_log_block, "summary: x\n", "summary x\n"},
      {"hg diff", vp::is_hg_diff_block, "diff -r abc x\n", "diff -rabc\n"},
      {"hg status", vp::is_hg_status_block, "? new/file\n", "m src/a.rs\n"},
      {"p4 changes", vp::is_p4_changes_block, "Change 1 on 2024/01/01 by a@w\n", "Change 1 by a\n"},
      {"p4 describe", vp::is_p4_describe_block, "Change 1 by a\nAffected files ...\n", "Change 1 by a\n"},
      {"p4 labels", vp::is_p4_labels_block, "Label rel\n", "Labels\n"},
      {"p4 fstat", vp::is_p4_fstat_block, "... headChange 3\n", "... headChange\n"},
      {"p4 where", vp::is_p4_where_block, "//a //b /c\n", "//a /b /c\n"},
      {"p4 info", vp::is_p4_info_block, "User name: x\nClient root: /w\n", "User name: x\n"},
      {"p4 dirs", vp::is_p4_dirs_block, "//depot/a\n//depot/b\n", "//depot/a\n//depot/my dir\n"},
      {"p4 opened", vp::is_p4_opened_block, "... //depot/a#1 edit\n", "//depot/a#1 edit\n"},
      {"cvs log", vp::is_cvs_log_block, "revision 1.2\ndate: x\n", "revision 1.2\n"},
      {"cvs diff", vp::is_cvs_diff_block, "Index: a.c\n--- a.c\n", "Index: a.c\n"},
      {"cvs status", vp::is_cvs_status_block, "M foo.c\n", "U foo.c\nM\n"},
      {"bzr log", vp::is_bzr_log_block, "revno: 2\ncommitter: x\n", "revno: 2\n"},
      {"bzr diff", vp::is_bzr_diff_block, "=== modified file 'a'\n@@ -1 +1 @@\n", "=== modified file 'a'\n"},
      {"bzr status", vp::is_bzr_status_block, "run bzr stash\n", "modified\n"},
      {"fossil log", vp::is_fossil_log_block, "[abc] x (user: bob)\n", "(user: bob)\n"},
      {"fossil diff", vp::is_fossil_diff_block, "Index: a.c\n+++ a.c\n", "+++ a.c\n"},
      {"fossil status", vp::is_fossil_status_block, "EDITED a.c\n", "edited a.c\n"},
      {"darcs log", vp::is_darcs_log_block, "Author: x\nDate: y\n", "Author: x\n"},
      {"darcs diff", vp::is_darcs_diff_block, "--- a\n+++ b\n", "--- a\n"},
      {"darcs status", vp::is_darcs_status_block, "A ./x\n", "a ./x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(on(c.yes, c.fn)) << c.name;
    EXPECT_FALSE(on(c.no, c.fn)) << c.name;
    EXPECT_FALSE(on("", c.fn)) << c.name;
  }
  // "@@ -" alone is a git, svn and hg diff at once.
  for (Fn fn : {vp::is_git_diff_block, vp::is_svn_diff_block, vp::is_hg_diff_block}) EXPECT_TRUE(on("@@ -1 +1 @@\n", fn));
  // Under an echoed darcs log or changes, status lines are no status block.
  EXPECT_FALSE(on("darcs changes\nA ./x\n", vp::is_darcs_status_block, VCS_CAPS()));
  EXPECT_TRUE(on("darcs whatsnew\nA ./x\n", vp::is_darcs_status_block, VCS_CAPS()));
}

// The one-pass word count and the status lines' quick rejections answer as the plain searches they replace, on
// random texts of blanks, the code letters, the words and other scripts' blanks.
TEST(VcsDetectors, QuickPathsAnswerAsThePlainSearches) {
  // Reference for command_hits on lowered text: a word framed by a blank on the left and a blank
  // or line feed on the right, or by a line feed on the left and a blank on the right. An empty
  // word counts when the text holds two blanks together, a blank before a line feed, or a line
  // feed before a blank.
  const auto framed = [](std::string_view lowered, std::string_view w) {
    if (w.empty())
      return lowered.find("  ") != std::string_view::npos || lowered.find(" \n") != std::string_view::npos ||
             lowered.find("\n ") != std::string_view::npos;
    for (size_t pos = lowered.find(w); pos != std::string_view::npos; pos = lowered.find(w, pos + 1)) {
      if (pos == 0 || pos + w.size() >= lowered.size()) continue;
      const char before = lowered[pos - 1], after = lowered[pos + w.size()];
      if ((before == ' ' && (after == ' ' || after == '\n')) || (before == '\n' && after == ' ')) return true;
    }
    return false;
  };
  // Reference for one status line: carriage returns at the end are stripped. A full STATUS_PATH_RE
  // match passes; otherwise the first non-blank character must be one of the short-status letters,
  // and the captured path must look like a version-control path.
  const auto status_line = [](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (vp::STATUS_PATH_RE().is_match(line)) return true;
    std::string_view t = mossglint::core::utils::trim_start(line);
    if (t.empty() || std::string_view("MADRCU?!~I").find(t.front()) == std::string_view::npos) return false;
    auto caps = vp::SHORT_STATUS_RE().captures(t);
    return caps && vp::looks_like_vcs_path(caps->str("path"));
  };
  const std::vector<std::string> pieces = {" ", "\n", "\t", "a", "b", "ab", "M", "A", "?", "x", "modified", "new file",
                                           "deleted", "copied", ":", "src/a.rs", "\xC2\xA0", "\xE3\x80\x80", "Co"};
  const std::vector<std::string> words = {"a", "b", "ab", "AB", "", "a b", "x", "modified", "ab"};
  std::mt19937 rng(100);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(0, 12)(rng); k > 0; --k)
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    std::vector<std::string> list;
    for (int k = std::uniform_int_distribution<int>(0, 5)(rng); k > 0; --k)
      list.push_back(words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)]);
    // command_hits receives the lowered text, and the reference lowers each word the same way.
    const std::string lowered = mossglint::core::utils::to_ascii_lower(text);
    uint32_t want = 0;
    for (const std::string& w : list) want += framed(lowered, mossglint::core::utils::to_ascii_lower(w)) ? 1 : 0;
    ASSERT_EQ(vp::command_hits(lowered, list), want) << text;
    bool any = false;
    for (std::string_view line : mossglint::core::utils::split_char(text, '\n')) any = any || status_line(line);
    ASSERT_EQ(on(text, vp::is_git_status_fragment), any) << text;
  }
}

// Dotted and well-known names pass; names such as README.md, Cargo.lock and .gitignore, version
// numbers, URLs and the empty string do not.
TEST(VcsDetectors, PathsAndNameStatusLines) {
  for (const char* yes : {"src/main.rs", "Cargo.toml", "Makefile", "a.b.c", "...", "\"docs/x y.md\"", ".foo.bar"})
    EXPECT_TRUE(vp::looks_like_vcs_path(yes)) << yes;
  for (const char* no : {"README.md", "Cargo.lock", ".gitignore", ".COM", "1.2.3", "main", "a@b/c",
                         "https://x.org/a", "f(x)", ""})
    EXPECT_FALSE(vp::looks_like_vcs_path(no)) << no;
  // A name-status line needs an upper-case code and a path the path test accepts; "a.rs" alone is
  // too short, and so is a line holding only the code.
  for (const char* yes : {"M src/a.rs", "?? new/file"}) EXPECT_TRUE(vp::looks_like_git_name_status_line(yes)) << yes;
  for (const char* no : {"M a.rs", "R100 a b", "m src/a.rs", "M"})
    EXPECT_FALSE(vp::looks_like_git_name_status_line(no)) << no;
  EXPECT_FALSE(vp::is_git_name_only_or_status_block(" \n\n"));
  const std::array<std::string_view, 2> p = {"User name:", "Client root:"};
  // Both prefixes must head a line; a leading blank before "Client root:" still counts.
  EXPECT_FALSE(vp::has_prefixed_lines("User name: x\n", p, 2));
  EXPECT_TRUE(vp::has_prefixed_lines("User name: x\n Client root: /w\n", p, 2));
}

// --- output ---

TEST(VcsOutput, HeaderAndTrailingLineBreak) {
  // If the output already starts with the raw text's command, even with extra flags, it is kept.
  // Otherwise the raw command line is put on top and the output's leading line breaks are dropped;
  // an empty output gives just the command. Raw text with no command leaves the output as it is.
  auto header = [](std::string_view raw, std::string out) {
    return on(raw, [&](const vp::VcsText& in) { return vp::ensure_explicit_command_header(in, out); });
  };
  EXPECT_EQ(header("git status\nM a\n", "git status -sb\nx"), "git status -sb\nx");
  EXPECT_EQ(header("git status\nM a\n", "BR:main\n"), "git status\nBR:main\n");
  EXPECT_EQ(header("git status\nM a\n", "\r\n\nBR:main"), "git status\nBR:main");
  EXPECT_EQ(header("git status\nM a\n", ""), "git status");
  EXPECT_EQ(header("On branch x\n", "y"), "y");
  // Raw text that ends in a line feed gets exactly one at the end of the output; otherwise
  // trailing breaks are removed, as the examples show: "x\r\n\n" becomes "x", while "x\r\r"
  // becomes "x\r".
  EXPECT_EQ(vp::align_trailing_newline_with_raw("a\n", "x"), "x\n");
  EXPECT_EQ(vp::align_trailing_newline_with_raw("a\n", ""), "\n");
  EXPECT_EQ(vp::align_trailing_newline_with_raw("a", "x\r\n\n"), "x");
  EXPECT_EQ(vp::align_trailing_newline_with_raw("a", "x\r\r"), "x\r");
}

TEST(VcsOutput, WhitespaceContextAndCompaction) {
  struct Step {
    const char* line;
    bool indent_sensitive;
  };
  // indent_sensitive follows the latest file header: ".py" in any case sets it, ".md" and ".c"
  // clear it. "/dev/null" and a path with an unclosed quote leave it as it was.
  vp::WsContext ctx;
  const Step steps[] = {
      {"+++ b/tool.py", true},  {"+++ b/README.md", false}, {"+++ b/tool.py", true},
      {"+++ /dev/null", true},  {"diff --git a/x b/x.PY", true}, {"diff --git a/x \"b/unclosed", true},
      {"diff --git a/x b/y.c", false},
  };
  for (const Step& s : steps) {
    vp::update_ws_context_from_line(s.line, ctx);
    EXPECT_EQ(ctx.indent_sensitive, s.indent_sensitive) << s.line;
  }
  EXPECT_TRUE(ctx.in_diff);

  vp::WsContext plain;
  struct Case {
    std::string line;
    std::string out;
  };
  // Compaction examples without a language guard: nine spaces become three, "+" plus six spaces
  // becomes "+   ", four spaces stay, five become two. Two tabs become one space and one tab
  // stays. Blanks before "src..dst" go; "@@", "---" lines and blanks-only lines are kept.
  const Case cases[] = {
      {" " + std::string(8, ' ') + "x", "   x"}, {"+" + std::string(6, ' ') + "x", "+   x"},
      {"    x", "    x"},                      {"     x", "  x"},
      {"\t\tx", " x"},                         {"\tx", "\tx"},
      {"  src..dst", "src..dst"},              {"@@", "@@"},
      {"--- a", "--- a"},                      {"  ", "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(vp::compact_leading_ws_with_language_guard(c.line, plain), c.out) << c.line;
  vp::WsContext py;
  py.indent_sensitive = true;
  // Under an indent-sensitive file, leading tabs are kept as written.
  EXPECT_EQ(vp::compact_leading_ws_with_language_guard("\t\tx", py), "\t\tx");

  EXPECT_EQ(vp::parse_git_path_token("\"a\\\"b\\\\c\" rest"), (std::pair<std::string, size_t>{"a\"b\\c", 9}));
  // A lone high byte inside quotes comes back as two bytes while three bytes are consumed.
  EXPECT_EQ(vp::parse_git_path_token("\"\xE9\""), (std::pair<std::string, size_t>{"\xC3\xA9", 3}));
  EXPECT_EQ(vp::parse_git_path_token("a/b c"), (std::pair<std::string, size_t>{"a/b", 3}));
  // No path: empty input, a quote that never closes, a trailing backslash, or a leading blank.
  for (const char* none : {"", "\"", "\"abc", "\"ab\\", " a"}) EXPECT_FALSE(vp::parse_git_path_token(none)) << none;
}

TEST(VcsOutput, PathRewriting) {
  vp::VcsPluginSettings settings;
  mossglint::core::plugin_dispatcher::DictionaryEngine dict;
  const std::string dir = "src/components/widgets";
  // The long folder goes into the dictionary as $P1 and the line refers to it from then on.
  EXPECT_EQ(vp::rewrite_line_with_paths(settings, "\tmodified:   " + dir + "/main.rs", dict), "\tmodified:   $P1/main.rs");
  // The folder inside a URL and the folder on a diff's "+" line are left as written.
  EXPECT_EQ(vp::rewrite_line_with_paths(settings, "see " + dir + "/a.c and https://host/" + dir + "/b.c", dict),
            "see $P1/a.c and https://host/" + dir + "/b.c");
  EXPECT_EQ(vp::rewrite_line_with_paths(settings, "+" + dir + "/a.c", dict), "+" + dir + "/a.c");
  // The same dictionary goes on, so the depot folder becomes the next entry, $P2.
  EXPECT_EQ(vp::rewrite_line_with_paths(settings, "... //depot/main/long/dir/x.c#3 - edit", dict),
            "... $P2/x.c#3 - edit");
  // An engine built on nullptr rewrites nothing, and dictionaryize_paths set to false rewrites
  // nothing either.
  mossglint::core::plugin_dispatcher::DictionaryEngine none(nullptr);
  EXPECT_EQ(vp::rewrite_line_with_paths(settings, "\tmodified:   " + dir + "/main.rs", none),
            "\tmodified:   " + dir + "/main.rs");
  settings.dictionaryize_paths = false;
  EXPECT_EQ(vp::rewrite_line_with_paths(settings, "x " + dir + "/a.c", dict), "x " + dir + "/a.c");
}

TEST(VcsOutput, GenericPathScannerAgreesWithThePattern) {
  const std::vector<std::string> pieces = {"a", "Z", "9", "_", ".", "-", "/", "\\", ":", " ", "C:\\", "//", "é",
                                           "\xE2\x82\xAC" /* € */, "\xD9\xA3" /* Arabic-Indic 3 */, "x/", "..", "#"};
  // Seed 18, 4000 texts of 0 to 23 pieces; the scanner must report the same spans, in the same
  // order, as the pattern's find_all.
  std::mt19937 rng(18);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    size_t n = rng() % 24;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    std::vector<mossglint::core::utils::Span> expected = vp::GENERIC_PATH_RE().find_all(text);
    std::vector<mossglint::core::utils::Span> got;
    vp::GenericPathScanner scanner(text);
    while (auto s = scanner.next()) got.push_back(*s);
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, expected[i].start) << text;
      EXPECT_EQ(got[i].end, expected[i].end) << text;
    }
  }
  // A long word without any '/' is read once, not once per position.
  std::string long_word(1 << 20, 'a');
  vp::GenericPathScanner scanner(long_word);
  EXPECT_FALSE(scanner.next());
}

// --- routing ---

namespace {

// Family and tool chosen for text under a profile, with optional capabilities and an intent route.
vp::FamilyChoice family(std::string_view text, uint8_t profile = 0, const vp::LazyCapabilities& caps = NO_CAPS(),
                        const cfg::RunRouteCapability* route = nullptr) {
  vp::VcsText in(text, caps, WL(), route);
  return vp::choose_family(in, SIG(), WL(), profile);
}

}  // namespace

TEST(VcsRouting, FamilyChoice) {
  cfg::RunRouteCapability route = vcs_capability();
  route.run_intents["git"] = {{"log", "log"}};
  struct Case {
    const char* name;
    std::string text;
    uint8_t profile;
    int caps;  // 0: none; 1: command words; 2: command words and intents
    vk::Family family;
    std::optional<VcsTool> tool;
  };
  // Profiles 1 to 4 lean an undecided output toward Status, Log, Diff and Other, but never
  // override what the output shows. With intents, a listed tool with an unlisted sub-command
  // ("clean") is Other even over status lines. rebase is never read as a status, and svn prose
  // under status columns falls to Generic.
  const Case cases[] = {
      {"unknown output", "hello world\n", 0, 0, vk::Family::Generic, std::nullopt},
      {"git status", "git status\nOn branch main\n", 0, 0, vk::Family::Status, VcsTool::Git},
      {"git diff", "git diff\ndiff --git a/x b/x\n", 0, 0, vk::Family::Diff, VcsTool::Git},
      {"git log", "git log\ncommit 1a2b3c4d\n", 0, 0, vk::Family::Log, VcsTool::Git},
      {"git show is a log", "git show\ncommit 1a2b3c4d\nsrc/a.rs\n", 0, 0, vk::Family::Log, VcsTool::Git},
      {"svn log", "svn log\nr1 | alice | x | 1 line\n", 0, 0, vk::Family::Log, VcsTool::Svn},
      {"svn info", "svn info\nURL: x\n", 0, 0, vk::Family::Other, VcsTool::Svn},
      {"svn status by its columns", "svn status\nM       x\n", 0, 0, vk::Family::Status, VcsTool::Svn},
      {"svn prose is no status", "svn status\nM       x\nsomething else\n", 0, 0, vk::Family::Generic, VcsTool::Svn},
      {"svn status through the capability", "svn status\nM       x\n", 0, 1, vk::Family::Status, VcsTool::Svn},
      {"intent wins over status lines", "git log\nOn branch main\n", 0, 2, vk::Family::Log, VcsTool::Git},
      {"configured tool, unlisted sub-command", "git clean -n\nOn branch main\n", 0, 2, vk::Family::Other,
       VcsTool::Git},
      {"clean is a status", "git clean -n\nWould remove x\n", 0, 1, vk::Family::Status, VcsTool::Git},
      {"rebase is never a status", "git rebase main\nOn branch main\n", 0, 1, vk::Family::Log, VcsTool::Git},
      {"cvs history", "cvs history -a\nO 2024-01-01 x\n", 4, 2, vk::Family::CvsHistory, VcsTool::Cvs},
      {"profile 1", "svn frob\nx\n", 1, 0, vk::Family::Status, VcsTool::Svn},
      {"profile 2", "svn frob\nx\n", 2, 0, vk::Family::Log, VcsTool::Svn},
      {"profile 3", "svn frob\nx\n", 3, 0, vk::Family::Diff, VcsTool::Svn},
      {"profile 4", "svn frob\nx\n", 4, 0, vk::Family::Other, VcsTool::Svn},
      {"profile 3, git show", "git frob\ncommit 1a2b3c4d\nsrc/a.rs\n", 3, 0, vk::Family::Log, VcsTool::Git},
      {"profile 3, no tool", "hello\n", 3, 0, vk::Family::Generic, std::nullopt},
      // A profile leans only where the output says nothing: a diff, a log, a push or a status stays what it is.
      {"a diff under profile 1", "git diff --cached\ndiff --git a/x b/x\n", 1, 0, vk::Family::Diff, VcsTool::Git},
      {"a push under profile 1", "git push\nTo ../r.git\n   1a2b3c4..5d6e7f8  main -> main\n", 1, 0,
       vk::Family::Log, VcsTool::Git},
      {"a oneline log under profile 1", "git log --oneline\n1a2b3c4 Fix\n", 1, 0, vk::Family::Log, VcsTool::Git},
      {"svn status under profile 3", "svn status\n M      .\n", 3, 0, vk::Family::Status, VcsTool::Svn},
      {"hg diff under profile 1", "hg diff\ndiff -r 1a2b3c x\n", 1, 0, vk::Family::Diff, VcsTool::Hg},
  };
  for (const Case& c : cases) {
    vp::FamilyChoice got =
        family(c.text, c.profile, c.caps > 0 ? VCS_CAPS() : NO_CAPS(), c.caps == 2 ? &route : nullptr);
    EXPECT_EQ(got.family, c.family) << c.name << ": " << vk::family_name(got.family);
    EXPECT_EQ(got.tool, c.tool) << c.name;
  }
}

TEST(VcsRouting, CompressMetadataAndText) {
  vp::VcsPlugin plugin{vp::VcsPlugin::DefaultsOnly{}};
  test_engines::Engines engines;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> tool, mode;
    std::string out;
  };
  const std::string long_dir = "src/components/widgets/";
  // Six blank lines and a folder written twice, which max_blank_lines 1 and path rewriting would
  // otherwise change; the generic family must still hand the text back as given.
  const std::string generic_in = "git frobnicate\nline one\n\n\n\n\n\n\n" + long_dir + "a.c\n" + long_dir + "b.c\n";
  const Case cases[] = {
      {"status kept", "git status\nOn branch main\n", "git", "lossless", "git status\nOn branch main\n"},
      // Every byte stays in a lossless family, a last lone "\r" included.
      {"crlf status kept", "git status\r\nOn branch x\r\nM a\r", "git", "lossless",
       "git status\r\nOn branch x\r\nM a\r"},
      {"crlf status kept 2", "git status\r\nOn branch x\r\n", "git", "lossless", "git status\r\nOn branch x\r\n"},
      // The generic family keeps its text as written too: a "$VCS" line above it would be a line nobody wrote.
      {"short generic", "git frobnicate\nok\n", "git", std::nullopt, "git frobnicate\nok\n"},
      {"generic kept", generic_in, "git", std::nullopt, generic_in},
      {"no tool", "hello world\n", std::nullopt, std::nullopt, "hello world\n"},
  };
  // Each result must be one text token from the "vcs" plugin with metadata; "tool" and "mode" are
  // absent where the case expects nullopt.
  for (const Case& c : cases) {
    auto r = engines.compress(plugin, c.text);
    ASSERT_EQ(r.tokens.size(), 1u) << c.name;
    EXPECT_EQ(r.tokens[0].as_text()->str(), c.out) << c.name;
    EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("vcs")) << c.name;
    ASSERT_TRUE(r.metadata) << c.name;
    auto get = [&](const char* key) -> std::optional<std::string> {
      auto it = r.metadata->find(key);
      return it == r.metadata->end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(get("tool"), c.tool) << c.name;
    EXPECT_EQ(get("mode"), c.mode) << c.name;
  }
}

// Where a diff ends: after its last hunk's counted lines and the headers of hunkless files; what follows is the
// next command's output.
TEST(VcsOutput, TextAfterDiff) {
  // The hunk header says 2 old and 2 new lines: " x" counts in both, "-y" as old, "+z" as new, so
  // the diff ends right after "+z".
  const std::string hunk = "diff --git a/a.c b/a.c\nindex 1a2b3c4..5d6e7f8 100644\n--- a/a.c\n+++ b/a.c\n"
                           "@@ -1,2 +1,2 @@\n x\n-y\n+z\n";
  const std::string help = "Usage: make [options] [target] ...\n  -b, -m   Ignored for compatibility.\n";
  const std::string rule(67, '=');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"help after the hunk", hunk + help, help},
      {"blank line between", hunk + "\n" + help, "\n" + help},
      {"no newline note", hunk + "\\ No newline at end of file\n" + help, help},
      {"binary file after the last hunk",
       hunk + "diff --git a/b.png b/b.png\nindex 1a2b3c4..5d6e7f8 100644\nBinary files a/b.png and b/b.png differ\n" +
           help,
       help},
      {"mode change after the last hunk", hunk + "diff --git a/s.sh b/s.sh\nold mode 100644\nnew mode 100755\n" + help,
       help},
      {"text between two files' diffs", hunk + "note\n" + hunk + help, help},
      {"Subversion property hunk",
       "Index: a.txt\n" + rule + "\n--- a.txt\t(revision 1)\n+++ a.txt\t(working copy)\n@@ -1 +1,2 @@\n a\n+b\n"
       "Index: .\n" + rule + "\n--- .\t(revision 1)\n+++ .\t(working copy)\n\nProperty changes on: .\n" +
           std::string(67, '_') + "\nAdded: svn:ignore\n## -0,0 +1 ##\n+*.o\n" + help,
       help},
      {"word diff", "@@ -1 +1 @@\n-old\n+new\n~\n" + help, help},
      {"combined diff", "@@@ -1,1 -1,1 +1,1 @@@\n  x\n" + help, help},
      {"CRLF", "@@ -1 +1 @@\r\n-a\r\n+b\r\nUsage: x\r\n", "Usage: x\r\n"},
      {"hunk cut short", "@@ -1,3 +1,3 @@\n x\n" + help, std::nullopt},
      {"header without its hunk", hunk + "diff --git a/c.c b/c.c\n--- a/c.c\n+++ b/c.c\n" + help, std::nullopt},
      {"blank lines only after", hunk + "\n\n", std::nullopt},
      {"no hunk", "diff --git a/a b/a\nnew file mode 100644\n" + help, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<size_t> at = vp::text_after_diff(c.text);
    // The returned offset is checked by comparing the rest of the text from that point.
    EXPECT_EQ(at ? std::optional<std::string>(c.text.substr(*at)) : std::nullopt, c.after) << c.name;
  }
}

TEST(VcsOutput, RunsAfterTool) {
  // True when another command runs after the tool's command through ";" or "&&", behind a prompt
  // too. A pipe into a pager, a command with nothing after it, and a tool command that comes last
  // give false.
  const std::pair<const char*, bool> cases[] = {
      {"git diff; make --help\n", true},
      {"$ git diff && ls\n", true},
      {"\u276f cd repo && git diff | head -50; make --help\n", true},
      {"git diff | less\n", false},
      {"$ git diff src/main.c\ndiff --git a/src/main.c b/src/main.c\n", false},
      {"$ go vet ./...; git diff\n", false},
      {"make --help; git diff\n", false},
  };
  for (const auto& [text, runs] : cases) EXPECT_EQ(vp::runs_after_tool(text), runs) << text;
}
