#include "core/utils/text.h"
#include "plugins/markdown_plugin/types.h"
#include "plugins/kit/printed_text.h"

namespace mossglint::plugins::markdown_plugin {
namespace {

constexpr size_t NPOS = std::string_view::npos;
constexpr float HEADING_SCORE = 0.4f;
constexpr float LINK_SCORE = 0.3f;
constexpr float IMAGE_SCORE = 0.3f;
constexpr float LIST_SCORE = 0.2f;
constexpr float MATCH_ABOVE = 0.3f;

// White space as the patterns' \s reads it (Unicode separators and the ASCII controls; NEL is not one).
bool is_pattern_space(std::string_view s, size_t i, size_t* len) {
  const char32_t c = core::utils::decode_utf8(s, i, len);
  return c != 0x85 && core::utils::is_white_space(c);
}

// Tracks, for a sequence of increasing positions, where the run of non-space, non-")" characters holding the
// position ends; each byte of the text is read once whatever the number of questions.
class UrlRun {
 public:
  explicit UrlRun(std::string_view s) : s_(s) {}
  size_t end_from(size_t u) {
    if (u >= start_ && u < end_) return end_;
    size_t i = u;
    size_t len = 1;
    while (i < s_.size() && s_[i] != ')' && !is_pattern_space(s_, i, &len)) i += len;
    start_ = u;
    end_ = i;
    return i;
  }

 private:
  std::string_view s_;
  size_t start_ = 0, end_ = 0;
};

// The end of the line holding `pos` (its line feed, or the text's end).
size_t line_end_from(std::string_view text, size_t pos) {
  const size_t lf = text.find('\n', pos);
  return lf == NPOS ? text.size() : lf;
}

}  // namespace

LinkScan scan_links(std::string_view text) {
  LinkScan found;
  UrlRun run(text);
  bool bracket = false, image_bracket = false;  // "[" / "![" seen earlier on the current line
  for (size_t i = 0; i < text.size() && !(found.link && found.image); ++i) {
    const char c = text[i];
    if (c == '\n') {
      bracket = image_bracket = false;
    } else if (c == '[') {
      bracket = true;
      if (i > 0 && text[i - 1] == '!') image_bracket = true;
    } else if (c == ']' && bracket && i + 1 < text.size() && text[i + 1] == '(') {
      const std::string_view rest = text.substr(i + 2);
      size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
      if (scheme == 0) continue;
      const size_t url = i + 2 + scheme;
      const size_t end = run.end_from(url);
      if (end > url && end < text.size() && text[end] == ')') {
        found.link = true;
        if (image_bracket) found.image = true;
      }
    }
  }
  return found;
}

namespace {

// A link's "](" and its scheme, and a list item's start.
const core::text_slicer::DetectWords LINK_CUE(core::text_slicer::DetectWords::Case::Exact, {"](http"});
const core::text_slicer::DetectWords LIST_CUES(core::text_slicer::DetectWords::Case::Exact, {"\n- ", "\n* ", "\n1. "});

}  // namespace

core::plugin_dispatcher::Detection markdown_detection(std::string_view text) {
  return markdown_detection(core::text_slicer::Slice::viewing(text));
}

core::plugin_dispatcher::Detection markdown_detection(const core::text_slicer::Slice& slice) {
  const std::string_view text = slice.text;
  float score = 0.0f;
  if (text.starts_with("# ") || text.find("\n# ") != NPOS) score += HEADING_SCORE;
  // A heading alone decides; otherwise only a link can reach the threshold, so without "](http" nothing matches.
  if (score <= 0.0f && !slice.found(LINK_CUE)) return {};
  const LinkScan links = slice.found(LINK_CUE) ? scan_links(text) : LinkScan{};
  if (links.link) score += LINK_SCORE;
  if (links.image) score += IMAGE_SCORE;
  if (slice.found(LIST_CUES)) score += LIST_SCORE;
  if (!(score > MATCH_ABOVE)) return {};
  return {true, score > 1.0f ? 1.0f : score};
}

std::string strip_html_comments(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  size_t line_end = 0;  // end of the line holding pos, found once per line (many comments share a long line)
  while ((pos = text.find("<!--", pos)) != NPOS) {
    if (pos >= line_end) line_end = line_end_from(text, pos);
    const size_t close = text.substr(0, line_end).find("-->", pos + 4);
    if (close == NPOS) {  // no later comment on this line can close either
      pos = line_end;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, pos - copied));
    copied = pos = close + 3;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string normalize_markdown(std::string_view text) {
  // "[" text "](" target "?" query ")": the first "](" after the "[", the first "?" after it and the first ")"
  // after that, all on one line; when those are missing no later "[" of the line can do better.
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  size_t line_end = 0;
  while ((pos = text.find('[', pos)) != NPOS) {
    if (pos >= line_end) line_end = line_end_from(text, pos);
    const std::string_view line = text.substr(0, line_end);
    const size_t target = line.find("](", pos + 1);
    const size_t query = target == NPOS ? NPOS : line.find('?', target + 2);
    const size_t close = query == NPOS ? NPOS : line.find(')', query + 1);
    if (close == NPOS) {
      pos = line_end;
      continue;
    }
    out.append(text.substr(copied, query - copied));
    out.append("?...)");
    copied = pos = close + 1;
  }
  out.append(text.substr(copied));
  return out;
}

core::plugin_dispatcher::Detection MarkdownPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A printed file keeps its comments and layout; a piece of a command's output is no document of its own.
  if (kit::holds_no_document(slice)) return {false, 0.0f};
  return markdown_detection(slice);
}

core::plugin_dispatcher::CompressResult MarkdownPlugin::compress(const core::text_slicer::Slice& slice,
                                                                 core::dictionary_engine::DictionaryEngine&,
                                                                 core::dedup_engine::DedupEngine&,
                                                                 std::pmr::memory_resource& arena) const {
  if (!config().strip_comments)
    return core::plugin_dispatcher::single_text_result(slice, arena, slice.text, IDENTITY.name);
  return core::plugin_dispatcher::single_text_result(slice, arena, strip_html_comments(slice.text), IDENTITY.name);
}

}  // namespace mossglint::plugins::markdown_plugin
