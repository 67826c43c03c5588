// The eight version-control tools in code order, their names and keys, and their built-in word tables: the
// sub-command whitelists (23/28/44/35/14/14/14/16 words) and the marker phrases (three per tool). Built once per
// process and shared; the plugin copies a table only when configuration changes it. Nothing here fails.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossglint::plugins::vcs_kit {

// Where a tool travels as one 8-bit code, no tool is NO_TOOL_CODE.
enum class VcsTool : uint8_t { Git = 0, Svn = 1, Hg = 2, P4 = 3, Cvs = 4, Bzr = 5, Fossil = 6, Darcs = 7 };
inline constexpr uint8_t NO_TOOL_CODE = 8;
inline constexpr std::array<VcsTool, 8> ALL_TOOLS = {VcsTool::Git, VcsTool::Svn, VcsTool::Hg,     VcsTool::P4,
                                                     VcsTool::Cvs, VcsTool::Bzr, VcsTool::Fossil, VcsTool::Darcs};

// "git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs".
std::string_view as_str(VcsTool tool);
// The keys from_key takes, lower case, each with its tool; and the keys alone (for a keyword pass).
struct ToolKey {
  std::string_view key;
  VcsTool tool;
};
inline constexpr std::array<ToolKey, 12> TOOL_KEYS = {{
    {"git", VcsTool::Git},
    {"svn", VcsTool::Svn},
    {"subversion", VcsTool::Svn},
    {"hg", VcsTool::Hg},
    {"mercurial", VcsTool::Hg},
    {"p4", VcsTool::P4},
    {"perforce", VcsTool::P4},
    {"cvs", VcsTool::Cvs},
    {"bzr", VcsTool::Bzr},
    {"bazaar", VcsTool::Bzr},
    {"fossil", VcsTool::Fossil},
    {"darcs", VcsTool::Darcs},
}};
inline constexpr std::array<std::string_view, TOOL_KEYS.size()> TOOL_KEY_WORDS = [] {
  std::array<std::string_view, TOOL_KEYS.size()> words{};
  for (size_t i = 0; i < TOOL_KEYS.size(); ++i) words[i] = TOOL_KEYS[i].key;
  return words;
}();
// The key trimmed (Unicode white space) and ASCII-lowered: a tool name or one of "subversion", "mercurial",
// "perforce", "bazaar"; anything else (the empty key included) gives none.
std::optional<VcsTool> from_key(std::string_view key);

// Per-tool word lists; configuration can remove a tool's entry altogether.
using ToolLists = std::map<VcsTool, std::vector<std::string>>;
const std::shared_ptr<const ToolLists>& default_command_whitelists();
const std::shared_ptr<const ToolLists>& default_signatures();

}  // namespace mossglint::plugins::vcs_kit
