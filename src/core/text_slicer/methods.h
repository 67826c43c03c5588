// The text slicer cuts one road's input, fed one line at a time in input order, into slices, and hands each
// slice back as soon as it is complete; `flush` returns what is still held after the last line.
//   mode 0 (line):      every line is a "Line" slice, blank lines included.
//   mode 1 (paragraph): non-blank lines join with "\n" into a "Paragraph" slice, closed by a blank line, by
//                       the 2000th line or by reaching 131072 bytes; blank lines give separator slices
//                       ("\n" or "\n\n") unless suppressed. A paragraph that opens inside a diff hunk (a
//                       long hunk cut at a limit, or one a chunk cut or a shielded line split) is typed
//                       "GitDiffBlock": its text is hunk lines whose header went out in an earlier slice.
//   other (tag):        markup, template, framework (rule files), git diff header and indented lines become
//                       one-line slices of their own type; other lines behave as in paragraph mode, and the
//                       open paragraph neither takes nor is closed by the one-line slices.
// Every slice but a separator is scanned for compiler flags and compile commands, which are registered in the
// call's dictionary manager before the slice is handed out. One thread uses a slicer at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream_reader/types.h"
#include "core/terminal/outputs.h"
#include "core/text_slicer/types.h"
#include "core/utils/hunk_counts.h"

namespace mossglint::core::dictionary_manager {
class DictionaryManager;
}

namespace mossglint::core::text_slicer {

using stream_reader::SliceInput;

// Sets the five content flags of `text` and registers its compiler flags ("-O2", "-DX=1", ...) as macros and
// its leading compile command in `manager` (when given). Texts without any trigger byte cost one automaton pass.
ContentFlags detect_and_add_special_content(std::string_view text, dictionary_manager::DictionaryManager* manager);

class TextSlicer {
 public:
  TextSlicer(bool suppress_newline_slices, uint8_t slicer_mode,
             std::shared_ptr<dictionary_manager::DictionaryManager> dict_manager);
  static TextSlicer with_dict_manager(bool suppress_newline_slices, uint8_t slicer_mode,
                                      std::shared_ptr<dictionary_manager::DictionaryManager> dict_manager) {
    return TextSlicer(suppress_newline_slices, slicer_mode, std::move(dict_manager));
  }
  TextSlicer(TextSlicer&& other) noexcept;
  TextSlicer& operator=(TextSlicer&& other) noexcept;

  // Takes one line (no line end) and appends zero, one or two finished slices to `out`, in output order.
  void push_slices_by_mode(const SliceInput& input, std::vector<Slice>& out);
  std::vector<Slice> push_slices_by_mode(const SliceInput& input) {
    std::vector<Slice> out;
    push_slices_by_mode(input, out);
    return out;
  }
  // The open paragraph as one slice, or nothing. A paragraph opened next without a blank line or an output start
  // between goes on with it (Slice::continues_paragraph).
  std::vector<Slice> flush();
  // Line number of the open paragraph's first line; nothing when no paragraph is open (then every slice
  // still to come starts at a line not pushed yet).
  std::optional<uint64_t> open_paragraph_line() const {
    return paragraph_open() ? paragraph_start_line_ : std::nullopt;
  }
  // Whether `line`, pushed next, belongs to a diff hunk: a hunk header, or any line while the lines its header
  // announced are still coming (the next one that fits joins the hunk's paragraph, blank or not). A caller
  // keeps such a line as text for the slicer: a reference in its place would cut the hunk or lose its counts.
  bool hunk_line(std::string_view line) const { return reader_.hunk_line(line); }
  // A line that goes out without a slice (a shielded line, or a reference to an earlier line): the outputs are read
  // over it as over any line (an open hunk counts it, a print command among them still opens a print).
  void pass_over(std::string_view line) {
    const terminal::OutputReader::Step step = reader_.take(line);
    if (step.blank || step.opens) cut_paragraph_ = limit_cut_ = false;
  }
  // The first line pushed next continues `hunk`, whose header and earlier lines came before this slicer's
  // input (the parallel road's chunk cut fell inside it).
  void continue_hunk(const utils::HunkCounts& hunk) { reader_.continue_hunk(hunk); }
  // The first line pushed next continues a text whose reading of its outputs was `saved`
  // (terminal::OutputReader::save): the output under way, its command and print, the session's open command,
  // heredoc body or printed Markdown fence.
  void continue_reading(std::string_view saved) { reader_.restore(saved); }
  // Pushed lines stay where they are until every slice is done with, so a paragraph whose lines lie one after
  // the other in memory, joined by single line feeds, is a view of them instead of a copy.
  void set_views_input(bool on) { views_input_ = on; }
  // The text around the pushed lines (Slice::around) and where it starts in the input; every slice carries it.
  void set_around(std::string_view text, uint64_t offset) {
    around_ = text;
    around_offset_ = offset;
  }

 private:
  uint64_t take_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  Slice one_line_slice(const SliceInput& input, SliceType type);
  std::optional<Slice> slice_paragraph(const SliceInput& input, bool blank, bool in_hunk = false);
  std::optional<Slice> flush_paragraph_buffer(uint64_t last_line, const stream_reader::StreamReader* source);
  Slice slice_explicit_newlines(const SliceInput& input, size_t count);
  std::optional<Slice> slice_by_tags(const SliceInput& input);
  std::optional<Slice> slice_by_indent(const SliceInput& input);
  void push_paragraph_mode(const SliceInput& input, bool blank, bool in_hunk, std::vector<Slice>& out);
  void reset_paragraph_buffer();
  void paragraph_room();
  bool paragraph_open() const { return !paragraph_buffer_.empty() || !paragraph_view_.empty(); }

  bool suppress_newline_slices_;
  bool views_input_ = false;
  std::string_view paragraph_view_;  // the open paragraph while it is a view of the pushed lines
  std::string_view around_;
  uint64_t around_offset_ = 0;
  uint8_t slicer_mode_;
  std::shared_ptr<dictionary_manager::DictionaryManager> dict_manager_;
  std::atomic<uint64_t> next_id_{1};
  std::string paragraph_buffer_;
  std::optional<uint64_t> paragraph_start_line_;
  std::optional<uint64_t> paragraph_start_offset_;
  uint64_t paragraph_lines_ = 0;
  uint64_t paragraph_bytes_ = 0;
  bool paragraph_in_hunk_ = false;  // the open paragraph's first line is a body line of an earlier header's hunk
  terminal::OutputReader reader_;   // the outputs, hunks and session lines of the pushed lines
  bool paragraph_printed_ = false;  // the open paragraph holds a print's output or a typed line
  bool paragraph_continues_ = false;  // the open paragraph's first line continues its output
  bool paragraph_goes_on_ = false;    // the open paragraph goes on with a paragraph its caller cut (flush)
  bool cut_paragraph_ = false;        // a flush cut a paragraph, and no blank line or output start came since
  bool limit_cut_ = false;            // the limit cut a paragraph, and no blank line or output start came since
  bool paragraph_after_limit_ = false;  // the open paragraph goes on with one the limit cut
  terminal::CommandLine paragraph_output_;  // the command line of the open paragraph's output
  bool line_continues_ = false;       // the line being pushed continues its output
  bool in_body_ = false;            // the last line the session read is a heredoc body's
};

inline constexpr uint64_t MAX_PARAGRAPH_LINES = 2000;
inline constexpr uint64_t MAX_PARAGRAPH_BYTES = 131072;

// --- Framework detection (tag mode) ---

// The rule files' configs, highest priority first; read once per process on first use. A load failure gives
// an empty list for the rest of the process.
const std::vector<FrameworkDetectionConfig>& get_framework_configs();
// True when every rule of `config` holds for `text` (a config without rules never matches).
bool detect_framework_syntax(std::string_view text, const FrameworkDetectionConfig& config);
// Byte-exact, case-sensitive; "regex" patterns never match.
bool match_pattern(std::string_view text, const FeaturePattern& pattern);

}  // namespace mossglint::core::text_slicer
