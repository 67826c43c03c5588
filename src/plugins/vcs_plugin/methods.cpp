// The plugin class: wires the pure functions of this module to the plugin contract.
#include "core/terminal/session.h"
#include "core/utils/stderr_line.h"
#include "plugins/kit/printed_text.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/compact_route.h"
#include "plugins/vcs_plugin/config.h"
#include "plugins/vcs_plugin/detectors.h"
#include "plugins/vcs_plugin/diff_end.h"
#include "plugins/vcs_plugin/output.h"
#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/score.h"
#include "plugins/vcs_plugin/types.h"
#include "utils/i18n/i18n.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace pd = core::plugin_dispatcher;

}  // namespace

VcsPlugin::VcsPlugin(DefaultsOnly)
    : command_whitelists_(default_command_whitelists()), signatures_(default_signatures()) {}

VcsPlugin::VcsPlugin() : VcsPlugin(DefaultsOnly{}) { apply_configuration_layers(*this); }

const std::vector<std::string>* VcsPlugin::commands_for(VcsTool tool) const {
  auto it = command_whitelists_->find(tool);
  return it == command_whitelists_->end() ? nullptr : &it->second;
}

std::optional<VcsTool> VcsPlugin::classify_tool(std::string_view text) const {
  VcsText in(text, capabilities_, *command_whitelists_);
  return vcs_plugin::classify_tool(in, *signatures_, *command_whitelists_);
}

void VcsPlugin::apply_overrides(const VcsOverrideConfig& o) {
  // The tables are shared until configuration changes them.
  auto whitelists = std::make_shared<ToolLists>(*command_whitelists_);
  auto signatures = std::make_shared<ToolLists>(*signatures_);
  if (o.replace_command_whitelists) whitelists->clear();
  if (o.replace_signatures) signatures->clear();
  if (o.dictionaryize_paths) settings_.dictionaryize_paths = *o.dictionaryize_paths;
  if (o.compact_leading_ws) settings_.compact_leading_ws = *o.compact_leading_ws;
  if (o.collapse_blank_lines) settings_.collapse_blank_lines = *o.collapse_blank_lines;
  if (o.max_blank_lines) settings_.max_blank_lines = static_cast<size_t>(*o.max_blank_lines);
  for (const auto& [key, list] : o.command_whitelists) {
    if (std::optional<VcsTool> tool = from_key(key))
      (*whitelists)[*tool] = list;
    else
      report(utils::i18n::t1("vcs_unknown_tool_whitelist", key));
  }
  for (const auto& [key, list] : o.signatures) {
    if (std::optional<VcsTool> tool = from_key(key))
      (*signatures)[*tool] = list;
    else
      report(utils::i18n::t1("vcs_unknown_tool_signatures", key));
  }
  command_whitelists_ = std::move(whitelists);
  signatures_ = std::move(signatures);
}

void VcsPlugin::report(std::string line) {
  reports_.push_back(line);
  core::utils::write_stderr_line(std::move(line));
}

pd::Detection VcsPlugin::detect(const core::text_slicer::Slice& slice) const {
  VcsText in(slice, capabilities_, *command_whitelists_);
  const pd::Detection found = detection_score(in, *signatures_, *command_whitelists_);
  // "git show REV:path" and "git grep" print a file's text or search hits, which come back as written. Asked
  // last: most slices are no version-control output at all.
  if (found.matched && kit::first_command_line(slice.text).kind.prints) return {false, 0.0f};
  return found;
}

pd::CompressResult VcsPlugin::compress(const core::text_slicer::Slice& slice,
                                       core::dictionary_engine::DictionaryEngine& dictionary,
                                       core::dedup_engine::DedupEngine&, std::pmr::memory_resource& arena) const {
  VcsText in(slice, capabilities_, *command_whitelists_);
  FamilyChoice choice = choose_family(in, *signatures_, *command_whitelists_, compact_profile());

  pd::ResultMetadata meta;
  if (choice.tool) meta.emplace("tool", std::string(as_str(*choice.tool)));

  pd::CompressResult result;
  if (compact_mode_on()) {
    CompactOutput out = compact_runs(slice.text, in, choice, dictionary);
    result = pd::single_text_result(slice, arena, out.text, name());
    meta.emplace("mode", std::string(out.mode));
  } else {
    // The default road keeps the output as written, byte for byte (a last "\r" included), in every family: the
    // generic family's "$VCS" line would be a line nobody wrote.
    result = pd::single_text_result(slice, arena, slice.text, name());
    if (choice.family != Family::Generic) meta.emplace("mode", "lossless");
  }
  result.metadata = std::move(meta);
  return result;
}

void VcsPlugin::compact_output(std::string_view text, const VcsText& in, const FamilyChoice& choice,
                               core::dictionary_engine::DictionaryEngine& dictionary, CompactOutput& out) const {
  // A diff ends after its last hunk's counted lines when the echoed line runs another command after it: what
  // follows (the help text of "git diff; make --help") is that command's output, read on its own.
  const std::optional<size_t> after =
      choice.family == Family::Diff && runs_after_tool(text) ? text_after_diff(text) : std::nullopt;
  const std::string_view own = after ? text.substr(0, *after) : text;
  CompactOutput part;
  if (after) {
    const VcsText own_in(own, capabilities_, *command_whitelists_);
    part = compact_route(own_in, choice, settings_, dictionary);
  } else {
    part = compact_route(in, choice, settings_, dictionary);
  }
  if (out.mode.empty()) out.mode = part.mode;
  out.text += part.text;
  if (!after) return;
  const std::string_view rest = text.substr(*after);
  const VcsText rest_in(rest, capabilities_, *command_whitelists_);
  compact_output(rest, rest_in, choose_family(rest_in, *signatures_, *command_whitelists_, compact_profile()),
                 dictionary, out);
}

CompactOutput VcsPlugin::compact_runs(std::string_view text, const VcsText& in, const FamilyChoice& choice,
                                      core::dictionary_engine::DictionaryEngine& dictionary) const {
  // A block ends at the next prompt line with a command: what follows is that command's output, read on its own
  // (another tool's output, a printed file, stays as written).
  const std::vector<core::terminal::Run> runs = core::terminal::command_runs(text);
  CompactOutput out;
  if (runs.size() < 2) {
    compact_output(text, in, choice, dictionary, out);
    return out;
  }
  size_t done = 0;  // bytes of `text` handed on
  for (const core::terminal::Run& run : runs) {
    const size_t start = static_cast<size_t>(run.text.data() - text.data());
    out.text.append(text.substr(done, start - done));  // the line end between two runs
    const VcsText run_in(run.text, capabilities_, *command_whitelists_);
    compact_output(run.text, run_in, choose_family(run_in, *signatures_, *command_whitelists_, compact_profile()),
                   dictionary, out);
    done = start + run.text.size();
  }
  out.text.append(text.substr(done));
  return out;
}

pd::ConfigError VcsPlugin::load_config(const pd::ConfigRef& config) {
  if (const auto* settings = config.get<VcsPluginSettings>()) {
    settings_ = *settings;
    return std::nullopt;
  }
  if (const auto* override_config = config.get<VcsOverrideConfig>()) {
    apply_overrides(*override_config);
    return std::nullopt;
  }
  return std::string("Invalid config type");
}

}  // namespace mossglint::plugins::vcs_plugin
