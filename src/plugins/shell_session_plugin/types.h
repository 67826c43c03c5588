// Splits transcripts of interactive shells (every prompt form core::terminal reads, "+ " trace lines, PowerShell, the
// Windows command interpreter) into one block per command: the prompt line and the output that follows it. A later
// paragraph of a printed file stays one block as written. Known commands
// get their output shortened: listings lose column padding, copy/download/archive progress lines are counted,
// runs of empty prompts are folded, and secret-looking values of environment assignments are masked. The blocks
// go on, one Text token each, to the tool plugins named by `next_plugins`.
// detect: matched when the text holds a prompt-like mark, or its first line opens with a prompt of any strict form
// (core::terminal); confidence 0.4 either way. compress: never declines and applies no output-size rule. Lossy:
// decompress returns its text unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::shell_session_plugin {

inline constexpr float DETECT_CONFIDENCE = 0.4f;

// What the command of a block is; decides how its output lines are treated (see parser.h).
enum class CommandType : uint8_t {
  Other = 0,
  Environment = 1,
  Listing = 2,
  Robocopy = 3,
  Download = 4,
  Xcopy = 5,
  Tree = 6,
  ProcessList = 7,
  Top = 8,
  Find = 9,
  Archive = 10,
  DiskUsage = 11,
};

inline constexpr std::array<std::string_view, 8> NEXT_PLUGINS = {
    "rust_go", "git_diff", "kubernetes_docker", "pytest", "nodejs", "terraform", "maven", "bazel"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"shell_session", 200, NEXT_PLUGINS};

class ShellSessionPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  // One owned Text token per block, in input order; no token for a text without lines.
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  // Environment listings of a transcript are masked before any plugin is chosen (masking::mask_secrets).
  SecretMask secret_mask() const override;
};

}  // namespace mossglint::plugins::shell_session_plugin
