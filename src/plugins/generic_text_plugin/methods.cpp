#include "core/terminal/drawing.h"
#include "core/utils/ansi.h"
#include "core/utils/text.h"
#include "plugins/generic_text_plugin/types.h"
#include "plugins/kit/printed_text.h"

namespace mossglint::plugins::generic_text_plugin {
namespace {

bool is_blank(std::string_view line) { return core::utils::trim(line).empty(); }

}  // namespace

Detection GenericTextPlugin::detect(const Slice& slice) const {
  return {!is_blank(slice.text), GENERIC_TEXT_CONFIDENCE};
}

std::string GenericTextPlugin::clean(std::string_view input, bool printed) const {
  std::string stripped;
  if (input.find('\x1B') != std::string_view::npos) {
    stripped = core::utils::strip_escape_sequences(input);
    input = stripped;
  }
  // A printed file keeps every line as written: its blank runs (two blank context lines of a patch), trailing
  // blanks ("-- "), carriage returns and line ends; only a terminal's colours go.
  if (printed) return std::string(input);
  std::string out;
  out.reserve(input.size());
  bool previous_blank = false;
  core::utils::for_each_line_with_end(input, [&](std::string_view line, std::string_view end) {
    // A redraw keeps its last frame as written.
    line = core::terminal::last_frame(line);
    if (config().trim_trailing_blanks) {
      // Spaces only, unless tabs become spaces: a trailing tab ends an empty last column of tab-separated data.
      size_t last = line.find_last_not_of(config().tabs_to_spaces ? std::string_view(" \t") : std::string_view(" "));
      line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    }
    bool blank = is_blank(line);
    if (blank && config().collapse_blank_runs && previous_blank) return;
    previous_blank = blank;
    size_t at = out.size();
    out += line;
    if (config().tabs_to_spaces) {
      for (size_t i = at; i < out.size(); ++i)
        if (out[i] == '\t') out[i] = ' ';
    }
    if (end.ends_with('\n')) out += '\n';
  });
  return out;
}

CompressResult GenericTextPlugin::compress(const Slice& slice, DictionaryEngine&, DedupEngine&,
                                           std::pmr::memory_resource&) const {
  CompressResult result;
  const bool printed = kit::behind_print_command(slice);
  // A printed file without escape sequences goes out as it is, a view of the slice.
  if (printed && slice.text.find('\x1B') == std::string_view::npos)
    result.tokens.push_back(Token::text_view(slice.text));
  else
    result.tokens.push_back(Token::text(clean(slice.text, printed)));
  result.plugin_name = name();
  return result;
}

}  // namespace mossglint::plugins::generic_text_plugin
