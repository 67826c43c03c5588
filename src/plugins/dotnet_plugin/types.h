// Shortens .NET output: exception stack-frame lines lose their argument lists ("  at Ns.Type.Method(...) in
// File.cs:line 12"), and C# compiler errors in the MSBuild layout get one fixed spacing
// ("File.cs(10,5): error CS1002: ; expected"). One-way: decompress returns its text unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::dotnet_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"dotnet", 120, {}};

struct DotNetConfig {
  bool condense_stack_frames = true;
  bool rewrite_build_errors = true;
  bool enabled = true;  // nothing reads it
};

// One stack-frame line: "at", the method, its arguments in parentheses, then an optional " in FILE:line N".
// The arguments end at the last ")" that such a location follows, else at the last ")" of the line.
struct StackFrame {
  std::string_view method;
  std::string_view args;
  std::string_view file;  // empty without a location
  std::string_view line;
};
std::optional<StackFrame> parse_stack_frame(std::string_view line);

// "FILE(LINE,COL): error CSnnnn: MESSAGE", within one line.
struct BuildError {
  std::string_view file, line, col, code, msg;
};
std::optional<BuildError> parse_build_error(std::string_view line);

// 0.3 for a "System." or "Microsoft." namespace, +0.4 for a frame line, +0.5 for a compiler error line.
float dotnet_score(const core::text_slicer::Slice& slice);
float dotnet_score(std::string_view text);

std::string compact_dotnet(std::string_view text, const DotNetConfig& config);

// Plugin "dotnet", priority 120: matched when the score is above the namespace cue alone. load_config accepts a
// DotNetConfig, otherwise "Invalid config type".
class DotNetPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, DotNetConfig> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  // Windows user folders ("D:\Users\ann\") become "C:\Users\[USER]\".
  std::string normalize(std::string_view text) const override;
};

}  // namespace mossglint::plugins::dotnet_plugin
