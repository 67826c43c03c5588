#include "core/text_slicer/methods.h"

#include "core/observability/scope_probe.h"
#include "core/text_slicer/compile_command.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::core::text_slicer {
namespace {

using stream_reader::SliceInput;
using utils::KeywordSet;
using utils::Regex;

const KeywordSet& TRIGGER_AC() {
  static const KeywordSet set({"/", "-", "[", ":", "at ", "in ", "T", "Z"});
  return set;
}

const Regex& MACRO_RE() {
  static const Regex re(R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))",
                        Regex::NONE, "E_TEXT_SLICER_REGEX_MACRO_COMPILE");
  return re;
}

// Only whether it matches is used: once the frame word matches, the optional "(...)" tail cannot make it
// fail, so the tail is left out (it would only add backtracking).
const Regex& STACK_TRACE_RE() {
  static const Regex re(R"((?:at|in)\s+[\w:\(\)\[\]<>])", Regex::NONE, "E_TEXT_SLICER_REGEX_STACK_TRACE_COMPILE");
  return re;
}

const Regex& LOG_HEADER_RE() {
  static const Regex re(R"(^\[(?P<ts>\d{4}-\d{2}-\d{2}T[\w:\.]+Z)\]\s*)", Regex::NONE,
                        "E_TEXT_SLICER_REGEX_LOG_HEADER_COMPILE");
  return re;
}

const KeywordSet& XML_PATTERN_AC() {
  static const KeywordSet set({"#{", "${", "/>", "=\"${", "='${", "=\"#{", "='#{"});
  return set;
}

const KeywordSet& HTML_ENTITY_AC() {
  static const KeywordSet set({"&nbsp;", "&lt;", "&gt;", "&amp;", "&quot;", "&apos;", "&copy;", "&reg;", "&trade;",
                               "&mdash;", "&ndash;", "&lsquo;", "&rsquo;", "&ldquo;", "&rdquo;", "&hellip;", "&bull;",
                               "&middot;", "&#", "&#x", "&#X"});
  return set;
}

bool is_blank(std::string_view s) { return utils::trim(s).empty(); }

bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  size_t len = 1;
  return utils::is_white_space(utils::decode_utf8(s, 0, &len));
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace

ContentFlags detect_and_add_special_content(std::string_view text, dictionary_manager::DictionaryManager* manager) {
  ContentFlags flags;
  if (!TRIGGER_AC().contains_any(text)) return flags;
  flags.has_path = text.find('/') != std::string_view::npos || (text.size() >= 4 && text[1] == ':');
  if (text.find('-') != std::string_view::npos) {
    std::vector<std::string> macros;
    for (const auto& span : MACRO_RE().find_all(text))
      macros.emplace_back(text.substr(span.start, span.end - span.start));
    flags.has_macros = !macros.empty();
    if (manager && !macros.empty()) manager->add_macros(macros);
    if (auto command = match_compile_command(text)) {
      flags.has_compile_command = true;
      if (manager) manager->add_compile_commands({std::string(*command)});
    }
  }
  flags.has_stack_trace = (text.find("at ") != std::string_view::npos || text.find("in ") != std::string_view::npos) &&
                          STACK_TRACE_RE().is_match(text);
  flags.has_log_header = text.find('[') != std::string_view::npos && text.find('T') != std::string_view::npos &&
                         text.find('Z') != std::string_view::npos && LOG_HEADER_RE().is_match(text);
  return flags;
}

TextSlicer::TextSlicer(bool suppress_newline_slices, uint8_t slicer_mode,
                       std::shared_ptr<dictionary_manager::DictionaryManager> manager)
    : suppress_newline_slices_(suppress_newline_slices), slicer_mode_(slicer_mode), manager_(std::move(manager)) {
  observability::ScopeProbe probe("text_slicer", "with_dict_manager");
  paragraph_buffer_.reserve(4096);
}

Slice TextSlicer::one_line_slice(const SliceInput& input, SliceType type) {
  Slice s;
  s.id = next_id_++;
  s.text = input.content;
  s.start_offset = input.offset;
  s.start_line = input.line;
  s.end_line = input.line;
  s.source = input.source;
  s.slice_type = type;
  s.set_flags(detect_and_add_special_content(s.text, manager_.get()));
  return s;
}

Slice TextSlicer::separator(const SliceInput& input, size_t count) {
  Slice s;
  s.id = next_id_++;
  s.set_owned_text(std::string(count, '\n'));
  s.start_offset = input.offset;
  s.start_line = input.line;
  s.end_line = input.line;
  s.source = input.source;
  s.slice_type = SliceType::Line;
  return s;
}

std::optional<Slice> TextSlicer::flush_paragraph_buffer(uint64_t last_line, const stream_reader::StreamReader* source) {
  if (paragraph_buffer_.empty()) return std::nullopt;
  Slice s;
  s.id = next_id_++;
  std::string text = std::move(paragraph_buffer_);
  paragraph_buffer_ = std::string();
  paragraph_buffer_.reserve(4096);
  s.set_owned_text(std::move(text));
  s.set_flags(detect_and_add_special_content(s.text, manager_.get()));
  s.start_offset = paragraph_start_offset_.value_or(0);
  s.start_line = paragraph_start_line_.value_or(last_line);
  s.end_line = last_line;
  s.source = source;
  s.slice_type = SliceType::Paragraph;
  paragraph_start_line_.reset();
  paragraph_start_offset_.reset();
  paragraph_lines_ = 0;
  paragraph_bytes_ = 0;
  return s;
}

std::optional<Slice> TextSlicer::slice_paragraph(const SliceInput& input) {
  const bool open = !paragraph_buffer_.empty();
  if (is_blank(input.content)) {
    if (open) return flush_paragraph_buffer(input.line != 0 ? input.line - 1 : 0, input.source);
    return one_line_slice(input, SliceType::Line);
  }
  if (open) {
    paragraph_buffer_ += '\n';
    paragraph_bytes_ = saturating_add(paragraph_bytes_, 1);
  } else {
    paragraph_start_line_ = input.line;
    paragraph_start_offset_ = input.offset;
  }
  paragraph_buffer_ += input.content;
  ++paragraph_lines_;
  paragraph_bytes_ = saturating_add(paragraph_bytes_, input.content.size());
  // An empty first line would leave the buffer empty; only non-blank lines get here, so it never is.
  if (paragraph_lines_ >= MAX_PARAGRAPH_LINES || paragraph_bytes_ >= MAX_PARAGRAPH_BYTES)
    return flush_paragraph_buffer(input.line, input.source);
  return std::nullopt;
}

std::optional<Slice> TextSlicer::slice_by_tags(const SliceInput& input) {
  std::string_view s = utils::trim(input.content);
  if (s.empty()) return std::nullopt;
  if (s.starts_with("<!DOCTYPE") || s.starts_with("<html") || s.starts_with("<svg"))
    return one_line_slice(input, SliceType::HtmlBlock);
  if (s.starts_with("<?xml")) return one_line_slice(input, SliceType::XmlBlock);
  if (XML_PATTERN_AC().contains_any(s)) return one_line_slice(input, SliceType::HtmlBlock);
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.substr(0, colon).find('<') != std::string_view::npos)
    return one_line_slice(input, SliceType::HtmlBlock);
  // Framework-detection rules would be tried here; none are loaded.
  if (HTML_ENTITY_AC().contains_any(s)) return one_line_slice(input, SliceType::HtmlBlock);
  if (s.starts_with("diff --git")) return one_line_slice(input, SliceType::GitDiffBlock);
  return std::nullopt;
}

void TextSlicer::push_slices_by_mode(const SliceInput& input, std::vector<Slice>& out) {
  if (slicer_mode_ == 0) {
    out.push_back(one_line_slice(input, SliceType::Line));
    return;
  }
  if (slicer_mode_ != 1) {
    if (auto tagged = slice_by_tags(input)) {
      out.push_back(std::move(*tagged));
      return;
    }
    if (starts_with_white_space(input.content) && !is_blank(input.content)) {
      out.push_back(one_line_slice(input, SliceType::CodeBlock));
      return;
    }
  }
  const bool was_open = !paragraph_buffer_.empty();
  std::optional<Slice> slice = slice_paragraph(input);
  if (!slice) return;
  if (!is_blank(input.content)) {
    out.push_back(std::move(*slice));
    return;
  }
  if (!was_open) {
    // The blank line's own slice is dropped; its sequence number stays used.
    if (!suppress_newline_slices_) out.push_back(separator(input, 1));
    return;
  }
  out.push_back(std::move(*slice));
  if (!suppress_newline_slices_) out.push_back(separator(input, 2));
}

std::vector<Slice> TextSlicer::flush() {
  std::vector<Slice> out;
  if (paragraph_buffer_.empty()) return out;
  if (auto s = flush_paragraph_buffer(paragraph_start_line_.value_or(0) + paragraph_lines_ - 1, nullptr))
    out.push_back(std::move(*s));
  return out;
}

}  // namespace mossglint::core::text_slicer
