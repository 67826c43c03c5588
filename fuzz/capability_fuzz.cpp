// Run-route capability files and echoed command lines on arbitrary bytes. The input is a capability file, a
// line feed, and a command line (the text after the last line feed). Parsing never crashes, and a parsed
// capability drives the sub-command search over the command line's words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/command_words.h"
#include "core/plugin_config_loader/loader.h"

namespace pcl = mossglint::core::plugin_config_loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.rfind('\n');
  std::string_view file = cut == std::string_view::npos ? text : text.substr(0, cut);
  std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
  auto capability = pcl::parse_run_route_capability(file);

  auto words = pcl::split_command_words(line);
  if (!words || words->empty()) return 0;
  std::string tool = pcl::command_keyword_for_route((*words)[0]);
  if (capability) {
    std::vector<std::string> args(words->begin() + 1, words->end());
    auto index = pcl::find_subcommand_index_for_route(*capability, tool, args);
    if (index && *index >= args.size()) __builtin_trap();
    for (const auto& arg : args) (void)pcl::has_inline_option_value_for_tool(*capability, tool, arg);
  }
  return 0;
}
