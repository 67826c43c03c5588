// Ansible playbook output. A run becomes: its first line, the error lines with the lines that follow them (up to
// the next task header or recap), one "TASK [name] status:hosts ..." line per task (statuses sorted, hosts in
// order, loop items folded as "host[a,b]", failure details as " detail:msg=..."), and one "RECAP: " line for
// the "PLAY RECAP" blocks. A "PLAY [" line ends a recap block, and error lines inside one are kept, so a second
// run in the same slice keeps its failures. A YAML syntax-error report becomes one "ERROR! YAML syntax: " line.
// Never longer than the slice. Lossy: decompress returns its text unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::ansible_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"ansible", 91, {}};

inline constexpr float ANSIBLE_CONFIDENCE = 0.9f;

const core::utils::Regex& ANSIBLE_TASK_RE();
const core::utils::Regex& ANSIBLE_HANDLER_RE();
const core::utils::Regex& ANSIBLE_STATUS_RE();
const core::utils::Regex& ANSIBLE_RECAP_RE();
const core::utils::Regex& ANSIBLE_SYNTAX_LOCATION_RE();
const core::utils::Regex& ANSIBLE_LOOP_ITEM_RE();
const core::utils::Regex& ANSIBLE_HOST_ITEM_RE();
const core::utils::Regex& ANSIBLE_MSG_RE();

// The summary lines joined by line feeds, or `text` when they would be the anchor alone.
std::string compact_ansible(std::string_view text);
// Plain labels in order, then "base[item,...]" per base host in byte order; all joined by ",".
std::string compact_ansible_hosts(const std::vector<std::string>& labels);
// The item of a "(item=...)" detail.
std::optional<std::string> compact_ansible_loop_item(std::string_view detail);
// "msg=..." of a detail, or the whole detail for failures and error-like details.
std::optional<std::string> compact_ansible_detail(std::string_view status, std::string_view detail);

// Plugin "ansible", priority 91; no configuration.
class AnsiblePlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::ansible_plugin
