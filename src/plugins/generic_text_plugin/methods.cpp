#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/generic_text_plugin/types.h"

namespace mossglint::plugins::generic_text_plugin {
namespace {

using core::utils::Regex;

const Regex& ANSI_RE() {
  static const Regex re(R"(\x1B(?:[@-Z\-_]|\[[0-?]*[ -/]*[@-~]))");
  return re;
}

bool is_blank(std::string_view line) { return core::utils::trim(line).empty(); }

}  // namespace

Detection GenericTextPlugin::detect(const Slice& slice) const {
  return {!is_blank(slice.text), GENERIC_TEXT_CONFIDENCE};
}

std::string GenericTextPlugin::clean(std::string_view input) const {
  std::string stripped;
  if (input.find('\x1B') != std::string_view::npos) {
    stripped = ANSI_RE().replace_all_literal(input, "");
    input = stripped;
  }
  std::string out;
  out.reserve(input.size());
  bool previous_blank = false;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t nl = input.find('\n', pos);
    bool had_lf = nl != std::string_view::npos;
    std::string_view line = input.substr(pos, (had_lf ? nl : input.size()) - pos);
    pos = had_lf ? nl + 1 : input.size();

    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t cr = line.rfind('\r');
    if (cr != std::string_view::npos) line.remove_prefix(cr + 1);
    if (config_.trim_trailing_blanks) {
      size_t end = line.find_last_not_of(" \t");
      line = end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
    }
    bool blank = is_blank(line);
    if (blank && config_.collapse_blank_runs && previous_blank) continue;
    previous_blank = blank;
    size_t at = out.size();
    out += line;
    if (config_.tabs_to_spaces) {
      for (size_t i = at; i < out.size(); ++i)
        if (out[i] == '\t') out[i] = ' ';
    }
    if (had_lf) out += '\n';
  }
  return out;
}

CompressResult GenericTextPlugin::compress(const Slice& slice, DictionaryEngine&, DedupEngine&,
                                           std::pmr::memory_resource&) const {
  CompressResult result;
  result.tokens.push_back(Token::text(clean(slice.text)));
  result.plugin_name = name();
  return result;
}

ConfigError GenericTextPlugin::load_config(const ConfigRef& config) {
  const auto* c = config.get<GenericTextConfig>();
  if (!c) return std::string("Invalid config type for GenericTextPlugin");
  config_ = *c;
  return std::nullopt;
}

}  // namespace mossglint::plugins::generic_text_plugin
