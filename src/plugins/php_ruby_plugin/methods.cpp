/*
 * Claims PHP and Ruby error output and the HTML error pages of web frameworks, then strips HTML
 * tags from page-like text when the config allows it. Detection scores a slice by exact-case cue
 * words and refuses slices that stand behind a print command. compress writes the stripped or
 * unchanged text as one result and, when stripping changed it, lists each original line that held
 * a "<" as counted. normalize strips tags the same way and masks hexadecimal identifiers.
 */
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/php_ruby_plugin/types.h"

namespace mossglint::plugins::php_ruby_plugin {
namespace {

using core::utils::contains_any;
using core::utils::Regex;

// Built once on first call. Only a run of exactly 32 hexadecimal digits with a word boundary on
// each side matches, so a 40-digit hash stays whole because it has no boundary inside.
const Regex& identifier_re() {
  static const Regex re(R"(\b[0-9a-f]{32}\b)");
  return re;
}

}  // namespace

namespace {

const core::text_slicer::DetectWords ERROR_CUES(core::text_slicer::DetectWords::Case::Exact,
                                                {"Fatal error:", "PHP Stack trace:", "Uncaught Error:",
                                                 "ActionView::Template::Error", ".rb:", "rake aborted!"});
const core::text_slicer::DetectWords ERROR_PAGES(core::text_slicer::DetectWords::Case::Exact,
                                                 {"<title>Whoops!", "exception_title", "sf-stacktrace"});

}  // namespace

std::optional<float> php_ruby_confidence(const core::text_slicer::Slice& slice) {
  // Error cues are tried first, so a page holding both kinds of cue scores 0.9, not 0.95.
  if (slice.found(ERROR_CUES)) return 0.9f;
  if (slice.found(ERROR_PAGES)) return 0.95f;
  return std::nullopt;
}

// The tag pattern "<[^>]*>" as one forward scan: a tag runs from a "<" to the next ">", so once no ">" is left
// nothing further matches (the pattern itself would rescan the rest from every "<").
std::string strip_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('<', pos);
    // With no "<" left, close is also npos, so both "no tag opens" and "no tag closes" end the
    // loop. Example: "a<b>c<d" appends "a" and moves to 4, then finds "<" at 5 with no ">" after
    // it, so the result is "ac<d".
    size_t close = open == std::string_view::npos ? open : text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string compact_php_ruby(std::string_view text, const PhpRubyConfig& config) {
  // Only texts naming "<html>" or "<div" are stripped, so a stack trace with "<" in it keeps every
  // byte.
  if (config.html_stripping && contains_any(text, {"<html>", "<div"})) return strip_html(text);
  return std::string(text);
}

core::plugin_dispatcher::Detection PhpRubyPlugin::detect(const core::text_slicer::Slice& slice) const {
  auto score = php_ruby_confidence(slice);
  // A slice behind a print command, or one with no score, is refused; an unscored slice reports
  // confidence 0.
  return {score.has_value() && !kit::behind_print_command(slice), score.value_or(0.0f)};
}

core::plugin_dispatcher::CompressResult PhpRubyPlugin::compress(const core::text_slicer::Slice& slice,
                                                                core::dictionary_engine::DictionaryEngine&,
                                                                core::dedup_engine::DedupEngine&,
                                                                std::pmr::memory_resource& arena) const {
  const std::string out = compact_php_ruby(slice.text, config());
  core::plugin_dispatcher::CompressResult result =
      core::plugin_dispatcher::single_text_result(slice, arena, out, IDENTITY.name);
  // Stripping removes the tags and keeps every other byte: a line's text is all there, only its markup went.
  if (out != slice.text)
    core::utils::for_each_line(slice.text, [&](std::string_view line) {
      // Lines are taken from the original text and trimmed, since only a line holding "<" can have
      // lost markup to stripping.
      if (line.find('<') != std::string_view::npos) result.counted_lines.push_back(core::utils::trim(line));
    });
  return result;
}

std::string PhpRubyPlugin::normalize(std::string_view text) const {
  std::string stripped = config().html_stripping ? strip_html(text) : std::string(text);
  // Tags go before identifiers are masked, so a 32-digit identifier inside a tag disappears with
  // the tag rather than becoming "[ID]".
  return identifier_re().replace_all_literal(stripped, "[ID]");
}

}  // namespace mossglint::plugins::php_ruby_plugin
