#include "core/text_slicer/methods.h"

#include <limits>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/observability/scope_probe.h"
#include "core/text_slicer/compile_command.h"
#include "core/text_slicer/config_loader.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::core::text_slicer {

namespace {

using utils::KeywordSet;
using utils::Regex;

const Regex& MACRO_RE() {
  static const Regex re(
      R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))", Regex::NONE,
      "E_TEXT_SLICER_REGEX_MACRO_COMPILE");
  return re;
}

// Only whether it matches is used, so the optional "(...)" tail of a frame is left out: a frame marker, white
// space and one name character decide alone, and the search stays linear.
const Regex& STACK_TRACE_RE() {
  static const Regex re(R"((?:at|in)\s++[\w:\(\)\[\]<>])", Regex::NONE, "E_TEXT_SLICER_REGEX_STACK_TRACE_COMPILE");
  return re;
}

const Regex& LOG_HEADER_RE() {
  static const Regex re(R"(^\[(?P<ts>\d{4}-\d{2}-\d{2}T[\w:\.]+Z)\]\s*)", Regex::NONE,
                        "E_TEXT_SLICER_REGEX_LOG_HEADER_COMPILE");
  return re;
}

const KeywordSet& XML_PATTERN_AC() {
  static const KeywordSet ac({"#{", "${", "/>", "=\"${", "='${", "=\"#{", "='#{"});
  return ac;
}

const KeywordSet& HTML_ENTITY_AC() {
  static const KeywordSet ac({"&nbsp;", "&lt;", "&gt;", "&amp;", "&quot;", "&apos;", "&copy;", "&reg;", "&trade;",
                              "&mdash;", "&ndash;", "&lsquo;", "&rsquo;", "&ldquo;", "&rdquo;", "&hellip;",
                              "&bull;", "&middot;", "&#", "&#x", "&#X"});
  return ac;
}

using utils::contains;

bool is_blank(std::string_view s) { return utils::trim(s).empty(); }

bool contains_html_entities(std::string_view s) { return HTML_ENTITY_AC().contains_any(s); }

// The scans below read ASCII bytes themselves and hand a position to the pattern wherever a character past ASCII
// decides (UCP's \w and \s hold letters and spaces of every script): the pattern then finds the next match from
// there, as its own search would have. A text that is not UTF-8 never matches a pattern, so a match found by hand
// counts only after that check, made once and only then.
class Utf8Check {
 public:
  explicit Utf8Check(std::string_view text) : text_(text) {}
  bool valid() {
    if (state_ == UNKNOWN) state_ = utils::is_valid_utf8(text_) ? VALID : INVALID;
    return state_ == VALID;
  }

 private:
  enum : uint8_t { UNKNOWN, VALID, INVALID };
  std::string_view text_;
  uint8_t state_ = UNKNOWN;
};

bool ascii_word(unsigned char b) {
  return static_cast<unsigned char>((b | 0x20) - 'a') < 26 || static_cast<unsigned char>(b - '0') < 10 || b == '_';
}

constexpr size_t NO_MATCH = 0;
constexpr size_t UNSURE = std::numeric_limits<size_t>::max();

// End of the run from `j` of the ASCII bytes `in` accepts; UNSURE when a byte past ASCII stops it.
template <typename In>
size_t ascii_run(std::string_view s, size_t j, In in) {
  for (; j < s.size(); ++j) {
    const auto b = static_cast<unsigned char>(s[j]);
    if (b >= 0x80) return UNSURE;
    if (!in(b)) break;
  }
  return j;
}

// End of MACRO_RE's match at `i` (a '-'), NO_MATCH, or UNSURE. Its branches open with different letters, and
// "-Wall", "-Wextra", "-fPIC" and "-fomit-frame-pointer" are all matches of the first one, which is tried first.
size_t macro_end(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return NO_MATCH;
  const auto tail = [](unsigned char b) { return ascii_word(b) || b == '.' || b == '-' || b == '+' || b == '='; };
  const auto nonempty = [](size_t end, size_t from) { return end == UNSURE ? UNSURE : end > from ? end : NO_MATCH; };
  switch (s[i + 1]) {
    case 'D': case 'I': case 'U': case 'L': case 'f': case 'W': case 'o': case 'm':
      return nonempty(ascii_run(s, i + 2, tail), i + 2);
    case 's':
      if (s.substr(i + 1, 4) != "std=") return NO_MATCH;
      return nonempty(ascii_run(s, i + 5, ascii_word), i + 5);
    case 'O': {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == 'z')) ++j;
      return j > i + 2 ? j : NO_MATCH;
    }
    case 'p':
      return s.substr(i + 1, 4) == "pipe" ? i + 5 : NO_MATCH;
    default:
      return NO_MATCH;
  }
}

// Whether STACK_TRACE_RE matches at `p` ("at" or "in" there): 1 or 0, -1 when a character past ASCII decides.
int frame_at(std::string_view s, size_t p) {
  size_t j = p + 2;
  while (j < s.size() && utils::is_ascii_white_space(static_cast<unsigned char>(s[j]))) ++j;
  if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) return -1;
  if (j == p + 2 || j == s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[j]);
  return ascii_word(b) || b == ':' || b == '(' || b == ')' || b == '[' || b == ']' || b == '<' || b == '>';
}

// The byte sites the flag scans look for: `at` tells a site from its first byte (reading `EXTRA` bytes past it),
// `block` marks the sites of 16 positions at once.
struct Dash {
  static constexpr size_t EXTRA = 0;
  static bool at(const char* p) { return *p == '-'; }
#if defined(__SSE2__)
  static __m128i block(const char* p) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('-'));
  }
#endif
};

// "at" or "in" with white space after it, or a byte past ASCII that may be some (a byte up to ' ' or past ASCII:
// neither flag counts a site without): both words at once, instead of a search for each that stops at every 'a'
// or 'i', and not at the words inside others ("format", "string").
struct AtOrIn {
  static constexpr size_t EXTRA = 2;
  static bool at(const char* p) {
    return ((p[0] == 'a' && p[1] == 't') || (p[0] == 'i' && p[1] == 'n')) && static_cast<signed char>(p[2]) <= ' ';
  }
#if defined(__SSE2__)
  static __m128i block(const char* p) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i word =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8('a')), _mm_cmpeq_epi8(v1, _mm_set1_epi8('t'))),
                     _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8('i')), _mm_cmpeq_epi8(v1, _mm_set1_epi8('n'))));
    return _mm_and_si128(word, _mm_cmplt_epi8(v2, _mm_set1_epi8(' ' + 1)));  // signed: bytes past ASCII too
  }
#endif
};

// The first site of `Site` at or after `from`, or s.size(). Two blocks a step: most steps find none.
template <typename Site>
size_t next_site(std::string_view s, size_t from) {
  constexpr size_t X = Site::EXTRA;
#if defined(__SSE2__)
  for (; from + 32 + X <= s.size(); from += 32) {
    const __m128i h0 = Site::block(s.data() + from), h1 = Site::block(s.data() + from + 16);
    if (_mm_movemask_epi8(_mm_or_si128(h0, h1)) == 0) continue;
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(h0)) |
                          static_cast<uint32_t>(_mm_movemask_epi8(h1)) << 16;
    return from + static_cast<size_t>(__builtin_ctz(bits));
  }
  for (; from + 16 + X <= s.size(); from += 16)
    if (const int bits = _mm_movemask_epi8(Site::block(s.data() + from)))
      return from + static_cast<size_t>(__builtin_ctz(bits));
#endif
  for (; from + X < s.size(); ++from)
    if (Site::at(s.data() + from)) return from;
  return s.size();
}

// MACRO_RE's matches, each given to the manager as it is found (a long flag line holds hundreds of thousands).
// Whether the text holds a '-' goes to `dash`.
bool find_macros(std::string_view text, Utf8Check& utf8, dictionary_manager::DictionaryManager* manager, bool* dash) {
  bool found = false;
  size_t i = next_site<Dash>(text, 0);
  *dash = i < text.size();
  while (i < text.size()) {
    size_t end = macro_end(text, i);
    if (end == NO_MATCH) {
      i = next_site<Dash>(text, i + 1);
      continue;
    }
    if (!utf8.valid()) return false;
    if (end == UNSURE) {
      // The pattern reads the text from here on, in one walk (its matches before `i` are those found above): a
      // text may hold many such flags.
      MACRO_RE().for_each(text, [&](const utils::Captures& m) {
        if (m.start() < i) return true;
        found = true;
        if (manager) manager->get_or_add_macro(m.str(0));
        return true;
      });
      return found;
    }
    found = true;
    if (manager) manager->get_or_add_macro(text.substr(i, end - i));
    i = next_site<Dash>(text, end);
  }
  return found;
}

// (contains "at " or "in ") and STACK_TRACE_RE matches: one walk over the "at" and "in" sites for both.
bool has_stack_trace(std::string_view text, Utf8Check& utf8) {
  bool spaced = false;  // an "at " or "in " seen
  int frame = 0;        // 1 once the pattern is known to match
  for (size_t p = next_site<AtOrIn>(text, 0); p < text.size(); p = next_site<AtOrIn>(text, p + 1)) {
    if (p + 2 < text.size() && text[p + 2] == ' ') spaced = true;
    if (frame == 0) {
      frame = frame_at(text, p);
      if (frame < 0) {
        if (!utf8.valid() || !STACK_TRACE_RE().captures_valid(text, p)) return false;
        frame = 1;
      }
    }
    if (spaced && frame > 0) return utf8.valid();
  }
  return false;
}

}  // namespace

ContentFlags detect_and_add_special_content(std::string_view text, dictionary_manager::DictionaryManager* manager) {
  ContentFlags f;
  Utf8Check utf8(text);
  f.has_path = contains(text, '/') || (text.size() >= 4 && text[1] == ':');
  bool dash = false;
  f.has_macros = find_macros(text, utf8, manager, &dash);
  if (dash) {
    if (std::optional<std::string_view> cmd = match_compile_command(text)) {
      f.has_compile_command = true;
      if (manager) manager->add_compile_commands({std::string(*cmd)});
    }
  }
  f.has_stack_trace = has_stack_trace(text, utf8);
  // The pattern is anchored at the text's start, and its '[', 'T' and 'Z' are the text's.
  f.has_log_header = !text.empty() && text[0] == '[' && LOG_HEADER_RE().is_match(text);
  return f;
}

// --- TextSlicer ---

TextSlicer::TextSlicer(bool suppress_newline_slices, uint8_t slicer_mode,
                       std::shared_ptr<dictionary_manager::DictionaryManager> dict_manager)
    : suppress_newline_slices_(suppress_newline_slices),
      slicer_mode_(slicer_mode),
      dict_manager_(std::move(dict_manager)) {
  observability::ScopeProbe probe("text_slicer", "with_dict_manager");
}

TextSlicer::TextSlicer(TextSlicer&& o) noexcept
    : suppress_newline_slices_(o.suppress_newline_slices_),
      views_input_(o.views_input_),
      paragraph_view_(o.paragraph_view_),
      around_(o.around_),
      around_offset_(o.around_offset_),
      slicer_mode_(o.slicer_mode_),
      dict_manager_(std::move(o.dict_manager_)),
      next_id_(o.next_id_.load(std::memory_order_relaxed)),
      paragraph_buffer_(std::move(o.paragraph_buffer_)),
      paragraph_start_line_(o.paragraph_start_line_),
      paragraph_start_offset_(o.paragraph_start_offset_),
      paragraph_lines_(o.paragraph_lines_),
      paragraph_bytes_(o.paragraph_bytes_),
      paragraph_in_hunk_(o.paragraph_in_hunk_),
      reader_(std::move(o.reader_)),
      paragraph_printed_(o.paragraph_printed_),
      paragraph_continues_(o.paragraph_continues_),
      paragraph_goes_on_(o.paragraph_goes_on_),
      cut_paragraph_(o.cut_paragraph_),
      limit_cut_(o.limit_cut_),
      paragraph_after_limit_(o.paragraph_after_limit_),
      paragraph_output_(o.paragraph_output_),
      line_continues_(o.line_continues_),
      in_body_(o.in_body_) {}

TextSlicer& TextSlicer::operator=(TextSlicer&& o) noexcept {
  if (this != &o) {
    suppress_newline_slices_ = o.suppress_newline_slices_;
    slicer_mode_ = o.slicer_mode_;
    dict_manager_ = std::move(o.dict_manager_);
    next_id_.store(o.next_id_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    views_input_ = o.views_input_;
    paragraph_view_ = o.paragraph_view_;
    around_ = o.around_;
    around_offset_ = o.around_offset_;
    paragraph_buffer_ = std::move(o.paragraph_buffer_);
    paragraph_start_line_ = o.paragraph_start_line_;
    paragraph_start_offset_ = o.paragraph_start_offset_;
    paragraph_lines_ = o.paragraph_lines_;
    paragraph_bytes_ = o.paragraph_bytes_;
    paragraph_in_hunk_ = o.paragraph_in_hunk_;
    reader_ = std::move(o.reader_);
    paragraph_printed_ = o.paragraph_printed_;
    paragraph_continues_ = o.paragraph_continues_;
    paragraph_goes_on_ = o.paragraph_goes_on_;
    cut_paragraph_ = o.cut_paragraph_;
    limit_cut_ = o.limit_cut_;
    paragraph_after_limit_ = o.paragraph_after_limit_;
    paragraph_output_ = o.paragraph_output_;
    line_continues_ = o.line_continues_;
    in_body_ = o.in_body_;
  }
  return *this;
}

Slice TextSlicer::one_line_slice(const SliceInput& input, SliceType type) {
  Slice s;
  s.id = take_id();
  s.text = input.content;  // a view: the input outlives the road's slices
  s.set_flags(detect_and_add_special_content(s.text, dict_manager_.get()));
  s.start_offset = input.offset;
  s.start_line = input.line;
  s.end_line = input.line;
  s.source = input.source;
  s.slice_type = type;
  s.printed = reader_.printing();
  s.continues_output = line_continues_;
  s.output = reader_.command();
  s.around = around_;
  s.around_offset = around_offset_;
  return s;
}

Slice TextSlicer::slice_explicit_newlines(const SliceInput& input, size_t count) {
  Slice s;
  s.id = take_id();
  s.set_owned_text(std::string(count, '\n'));
  s.start_offset = input.offset;
  s.start_line = input.line;
  s.end_line = input.line;
  s.source = input.source;
  s.slice_type = SliceType::Line;
  return s;
}

void TextSlicer::reset_paragraph_buffer() { paragraph_buffer_ = std::string(); }

// The buffer's room is taken when a paragraph is first copied into it: most slicers only view their input's lines.
void TextSlicer::paragraph_room() {
  if (paragraph_buffer_.capacity() < 4096) paragraph_buffer_.reserve(4096);
}

std::optional<Slice> TextSlicer::flush_paragraph_buffer(uint64_t last_line,
                                                        const stream_reader::StreamReader* source) {
  if (!paragraph_open()) return std::nullopt;
  Slice s;
  s.id = take_id();
  if (!paragraph_view_.empty()) {
    s.text = paragraph_view_;
    paragraph_view_ = {};
  } else {
    s.set_owned_text(std::move(paragraph_buffer_));
    reset_paragraph_buffer();
  }
  s.set_flags(detect_and_add_special_content(s.text, dict_manager_.get()));
  s.start_offset = paragraph_start_offset_.value_or(0);
  s.start_line = paragraph_start_line_.value_or(last_line);
  s.end_line = last_line;
  s.source = source;
  // Hunk lines without their header read as whatever their file holds (SQL, YAML, ...): the type says what
  // they are.
  s.slice_type = paragraph_in_hunk_ ? SliceType::GitDiffBlock : SliceType::Paragraph;
  s.printed = paragraph_printed_;
  s.continues_output = paragraph_continues_;
  s.output = paragraph_output_;
  s.continues_paragraph = paragraph_goes_on_;
  s.after_limit_cut = paragraph_after_limit_;
  s.around = around_;
  s.around_offset = around_offset_;
  paragraph_in_hunk_ = false;
  paragraph_printed_ = false;
  paragraph_start_line_.reset();
  paragraph_start_offset_.reset();
  paragraph_lines_ = 0;
  paragraph_bytes_ = 0;
  return s;
}

std::optional<Slice> TextSlicer::slice_paragraph(const SliceInput& input, bool blank, bool in_hunk) {
  if (blank) {
    if (paragraph_open())
      return flush_paragraph_buffer(input.line != 0 ? input.line - 1 : 0, input.source);
    return one_line_slice(input, SliceType::Line);
  }
  auto add_bytes = [this](uint64_t n) {
    paragraph_bytes_ =
        paragraph_bytes_ > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max()
                                                                    : paragraph_bytes_ + n;
  };
  const std::string_view line = input.content;
  if (!paragraph_open()) {
    paragraph_start_line_ = input.line;
    paragraph_start_offset_ = input.offset;
    paragraph_in_hunk_ = in_hunk;
    paragraph_continues_ = line_continues_;
    paragraph_goes_on_ = cut_paragraph_;
    cut_paragraph_ = false;
    paragraph_after_limit_ = limit_cut_;
    limit_cut_ = false;
    if (views_input_) paragraph_view_ = line;
    else {
      paragraph_room();
      paragraph_buffer_.append(line);
    }
  } else {
    add_bytes(1);
    const char* end = paragraph_view_.data() + paragraph_view_.size();
    if (!paragraph_view_.empty() && end + 1 == line.data() && *end == '\n') {
      paragraph_view_ = std::string_view(paragraph_view_.data(), paragraph_view_.size() + 1 + line.size());
    } else {
      paragraph_room();
      if (!paragraph_view_.empty()) {
        paragraph_buffer_.assign(paragraph_view_);
        paragraph_view_ = {};
      }
      paragraph_buffer_.push_back('\n');
      paragraph_buffer_.append(line);
    }
  }
  paragraph_lines_ += 1;
  add_bytes(input.content.size());
  if (paragraph_lines_ >= MAX_PARAGRAPH_LINES || paragraph_bytes_ >= MAX_PARAGRAPH_BYTES) {
    limit_cut_ = true;
    return flush_paragraph_buffer(input.line, input.source);
  }
  return std::nullopt;
}

void TextSlicer::push_paragraph_mode(const SliceInput& input, bool blank, bool in_hunk, std::vector<Slice>& out) {
  bool was_open = paragraph_open();
  std::optional<Slice> s = slice_paragraph(input, blank, in_hunk);
  if (!s) return;
  if (!blank) {
    out.push_back(std::move(*s));
  } else if (!was_open) {
    // The blank line's own slice is dropped; its sequence number stays used.
    if (!suppress_newline_slices_) out.push_back(slice_explicit_newlines(input, 1));
  } else {
    out.push_back(std::move(*s));
    if (!suppress_newline_slices_) out.push_back(slice_explicit_newlines(input, 2));
  }
}

std::optional<Slice> TextSlicer::slice_by_tags(const SliceInput& input) {
  std::string_view s = utils::trim(input.content);
  if (s.empty()) return std::nullopt;
  if (s.starts_with("<!DOCTYPE") || s.starts_with("<html") || s.starts_with("<svg"))
    return one_line_slice(input, SliceType::HtmlBlock);
  if (s.starts_with("<?xml")) return one_line_slice(input, SliceType::XmlBlock);
  if (XML_PATTERN_AC().contains_any(s)) return one_line_slice(input, SliceType::HtmlBlock);
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && contains(s.substr(0, colon), '<'))
    return one_line_slice(input, SliceType::HtmlBlock);
  for (const FrameworkDetectionConfig& config : get_framework_configs())
    if (detect_framework_syntax(s, config)) return one_line_slice(input, config.slice_type);
  if (contains_html_entities(s)) return one_line_slice(input, SliceType::HtmlBlock);
  if (s.starts_with("diff --git")) return one_line_slice(input, SliceType::GitDiffBlock);
  return std::nullopt;
}

std::optional<Slice> TextSlicer::slice_by_indent(const SliceInput& input) {
  std::string_view c = input.content;
  if (c.empty()) return std::nullopt;
  size_t len = 1;
  char32_t first = utils::decode_utf8(c, 0, &len);
  if (!utils::is_white_space(first) || is_blank(c)) return std::nullopt;
  return one_line_slice(input, SliceType::CodeBlock);
}

void TextSlicer::push_slices_by_mode(const SliceInput& input, std::vector<Slice>& out) {
  if (slicer_mode_ == 0) {
    out.push_back(one_line_slice(input, SliceType::Line));
    return;
  }
  // A blank context line inside a diff hunk's announced counts is part of the hunk, not a paragraph break: the
  // hunk's tail without its headers would read as some other kind of text. A hunk line is a file's text ("+$ cat x"
  // in a patched test is no command that ran).
  const terminal::OutputReader::Step step = reader_.take(input.content);
  if (step.read) {
    // A prompt line with a command ends the output before it, whichever plugin takes that: the open paragraph
    // closes there. A heredoc's body is the command's typed text: a paragraph of its own, from its first line to
    // its delimiter line, so that no plugin reads it as the output around it (a patch fed to "patch" is no diff to
    // fold).
    const bool body_edge = step.body != in_body_;
    in_body_ = step.body;
    if ((step.opens || body_edge) && paragraph_open())
      out.push_back(*flush_paragraph_buffer(input.line != 0 ? input.line - 1 : 0, input.source));
    paragraph_printed_ = paragraph_printed_ || step.typed;
  }
  line_continues_ = step.continues;
  if (step.blank || step.opens) cut_paragraph_ = limit_cut_ = false;
  if (!step.blank) {
    paragraph_printed_ = paragraph_printed_ || reader_.printing();
    paragraph_output_ = reader_.command();
  }
  if (slicer_mode_ != 1 && !step.in_hunk) {  // a hunk's indented context lines are no code blocks of their own
    if (std::optional<Slice> s = slice_by_tags(input)) {
      out.push_back(std::move(*s));
      return;
    }
    if (std::optional<Slice> s = slice_by_indent(input)) {
      out.push_back(std::move(*s));
      return;
    }
  }
  push_paragraph_mode(input, step.blank, step.in_hunk, out);
}

std::vector<Slice> TextSlicer::flush() {
  std::vector<Slice> out;
  if (!paragraph_open()) return out;
  cut_paragraph_ = true;
  uint64_t last = paragraph_start_line_.value_or(0) + paragraph_lines_ - 1;
  if (std::optional<Slice> s = flush_paragraph_buffer(last, nullptr)) out.push_back(std::move(*s));
  return out;
}

// --- Framework detection ---

const std::vector<FrameworkDetectionConfig>& get_framework_configs() {
  static const std::vector<FrameworkDetectionConfig> FRAMEWORK_CONFIGS = [] {
    ConfigLoader loader;
    LoadOutcome outcome = loader.load_all_configs();
    if (!outcome.ok()) {
      log_framework_summary_failed(outcome.error);
      return std::vector<FrameworkDetectionConfig>{};
    }
    log_framework_summary_loaded(outcome.configs.size());
    return std::move(outcome.configs);
  }();
  return FRAMEWORK_CONFIGS;
}

bool match_pattern(std::string_view text, const FeaturePattern& p) {
  std::string_view pat = p.pattern;
  switch (p.pattern_type) {
    case FeaturePatternType::Contains:
      return contains(text, pat);
    case FeaturePatternType::StartsWith:
      return utils::trim_start(text).starts_with(pat);
    case FeaturePatternType::EndsWith:
      return utils::trim_end(text).ends_with(pat);
    case FeaturePatternType::Regex:
      return false;
    case FeaturePatternType::PrefixChar: {
      size_t at = text.find(pat);
      if (at == std::string_view::npos) return false;
      // The second piece of the text split at every occurrence of the pattern.
      size_t start = at + pat.size();
      std::string_view piece;
      if (pat.empty()) {
        if (text.empty()) return false;
        size_t len = 1;
        utils::decode_utf8(text, 0, &len);
        piece = text.substr(0, len);
      } else {
        size_t next = text.find(pat, start);
        piece = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
      }
      if (piece.empty()) return false;
      size_t len = 1;
      return utils::is_alphabetic(utils::decode_utf8(piece, 0, &len));
    }
    case FeaturePatternType::PairedDelimiters:
      return contains(text, pat) && (!p.end_delimiter || contains(text, std::string_view(*p.end_delimiter)));
  }
  return false;
}

namespace {

bool all_match(std::string_view text, const std::vector<FeaturePattern>& ps) {
  for (const FeaturePattern& p : ps)
    if (!match_pattern(text, p)) return false;
  return true;
}

bool any_match(std::string_view text, const std::vector<FeaturePattern>& ps) {
  for (const FeaturePattern& p : ps)
    if (match_pattern(text, p)) return true;
  return false;
}

bool rule_holds(std::string_view text, const DetectionRule& rule) {
  switch (rule.kind) {
    case DetectionRule::Kind::Any:
      return any_match(text, rule.patterns);
    case DetectionRule::Kind::All:
      return all_match(text, rule.patterns);
    case DetectionRule::Kind::Combo:
      return all_match(text, rule.required) && (rule.optional.empty() || any_match(text, rule.optional));
  }
  return false;
}

}  // namespace

bool detect_framework_syntax(std::string_view text, const FrameworkDetectionConfig& config) {
  if (config.rules.empty()) return false;
  for (const DetectionRule& r : config.rules)
    if (!rule_holds(text, r)) return false;
  return true;
}

}  // namespace mossglint::core::text_slicer

namespace mossglint::core::text_slicer {

FoundWords FoundWords::of(std::string_view text) {
  FoundWords f{std::vector<uint64_t>((detect_word_count() + 63) / 64, 0)};
  mark_detect_words(text, f.bits.data());
  return f;
}

}  // namespace mossglint::core::text_slicer
