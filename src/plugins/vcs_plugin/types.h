// The version-control plugin "vcs" (priority 150): takes the echoed output of git, svn, hg, p4, cvs, bzr,
// fossil and darcs commands. The tool is named by the first word of the echoed command line (content tests
// and marker phrases only when no command word can be read there); the output is sorted into a command family
// (routing.h). On the default road every family keeps the text byte for byte (the status, diff, log, other and
// cvs-history families with "mode" = "lossless", the generic family with no mode): version-control output comes
// back as written, and no "$VCS" line appears that nobody wrote. Every result carries "tool" when the tool is
// known. Decompress returns its text unchanged.
//
// Construction applies the configuration layers (config.h) and reads nothing else; the run-route capabilities
// are loaded when a slice of a call first needs its command's words and shared by every slice of that call.
// Read-only after construction apart from load_config; detect and compress may run on many threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"
#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"vcs", 150, {}};

// The tools, their built-in tables and the reading of echoed command lines are the version-control kit's; the
// plugin speaks of them by these names.
using vcs_kit::ALL_TOOLS;
using vcs_kit::as_str;
using vcs_kit::Capabilities;
using vcs_kit::CommandIntent;
using vcs_kit::CommandWords;
using vcs_kit::default_command_whitelists;
using vcs_kit::default_signatures;
using vcs_kit::from_key;
using vcs_kit::LazyCapabilities;
using vcs_kit::NO_TOOL_CODE;
using vcs_kit::ParsedCommand;
using vcs_kit::ToolLists;
using vcs_kit::VcsText;
using vcs_kit::VcsTool;

// The four scalar settings; load_config replaces them at once.
struct VcsPluginSettings {
  size_t max_blank_lines = 1;        // longest blank run the generic output keeps
  bool dictionaryize_paths = true;   // paths become "$P" tokens in the generic output
  bool compact_leading_ws = true;    // leading white space is compacted
  bool collapse_blank_lines = true;  // max_blank_lines applies
};

struct VcsOverrideConfig;  // config.h
struct CompactOutput;      // compact_route.h
struct FamilyChoice;       // routing.h

class VcsPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  // Defaults, then the configuration layers (config.h); never fails.
  VcsPlugin();
  // Defaults only, no configuration read (tests).
  struct DefaultsOnly {};
  explicit VcsPlugin(DefaultsOnly);

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  // A VcsPluginSettings replaces the scalars; a VcsOverrideConfig is applied as a file would be; anything else
  // gives "Invalid config type".
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const VcsPluginSettings& settings() const { return settings_; }
  const ToolLists& command_whitelists() const { return *command_whitelists_; }
  const ToolLists& signatures() const { return *signatures_; }
  // The tool's whitelist, or null when configuration removed it.
  const std::vector<std::string>* commands_for(VcsTool tool) const;
  // The tool whose output `text` is (echoed command first, then content tests, then marker phrases).
  std::optional<VcsTool> classify_tool(std::string_view text) const;

  // Applies one override record in place (replace flags, scalars, then the two maps); unknown tool keys are
  // reported on standard error and skipped.
  void apply_overrides(const VcsOverrideConfig& override_config);

  // The run-route capabilities of this call, loaded once on first use.
  const LazyCapabilities& capabilities() const { return capabilities_; }

  // Writes `line` on standard error and keeps it: a plugin shared by later calls writes its configuration's
  // reports again for each of them, as a plugin built for each call would.
  void report(std::string line);
  const std::vector<std::string>& reports() const { return reports_; }

 private:
  // The compact road over a slice: each command's output it holds compacted on its own.
  CompactOutput compact_runs(std::string_view text, const VcsText& in, const FamilyChoice& choice,
                             core::dictionary_engine::DictionaryEngine& dictionary) const;
  // One command's output compacted onto `out`; a diff's family ends after the diff, and what follows is read as
  // an output of its own.
  void compact_output(std::string_view text, const VcsText& in, const FamilyChoice& choice,
                      core::dictionary_engine::DictionaryEngine& dictionary, CompactOutput& out) const;

  VcsPluginSettings settings_;
  std::shared_ptr<const ToolLists> command_whitelists_;
  std::shared_ptr<const ToolLists> signatures_;
  LazyCapabilities capabilities_;
  std::vector<std::string> reports_;
};

}  // namespace mossglint::plugins::vcs_plugin
