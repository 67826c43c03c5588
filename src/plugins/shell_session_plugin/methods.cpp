#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/shell_session_plugin/masking.h"
#include "plugins/shell_session_plugin/parser.h"
#include "plugins/shell_session_plugin/types.h"

namespace mossglint::plugins::shell_session_plugin {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

Detection ShellSessionPlugin::detect(const core::text_slicer::Slice& slice) const {
  // The marks, or a first line that opens with a prompt of any strict form ("❯ ", "dev@box proj % ").
  const bool marked = parser::has_prompt_mark(slice.text) || kit::first_command_line(slice.text).ends_output();
  return {marked, DETECT_CONFIDENCE};
}

CompressResult ShellSessionPlugin::compress(const core::text_slicer::Slice& slice,
                                            core::dictionary_engine::DictionaryEngine& /*dictionary*/,
                                            core::dedup_engine::DedupEngine& /*dedup*/,
                                            std::pmr::memory_resource& /*arena*/) const {
  CompressResult result;
  // A later paragraph of a printed file holds no prompt the session ran (the slicer cuts before each): its
  // prompt-like lines (in a Markdown fence, indented) are the file's text.
  std::vector<std::string> blocks = kit::continues_a_print(slice)
                                        ? std::vector<std::string>{std::string(slice.text)}
                                        : parser::compress_shell_session_blocks(slice.text);
  result.tokens.reserve(blocks.size());
  for (std::string& block : blocks) result.tokens.push_back(Token::text(std::move(block)));
  result.plugin_name = name();
  return result;
}

core::plugin_dispatcher::Plugin::SecretMask ShellSessionPlugin::secret_mask() const { return &masking::mask_secrets; }

}  // namespace mossglint::plugins::shell_session_plugin
