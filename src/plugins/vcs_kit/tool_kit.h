// Shared pieces of the small compact back ends (CVS, Fossil, Bazaar, Darcs): the generic log, status and diff
// parsers, error marking, the anchor guard, and the line-filter frame their dispatchers fall back to. One copy,
// parameterised by tool (the diff layouts and the tool's own line forms). They print their records with the
// record kit's Plain, Bzr and Darcs styles. Pure functions; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/utils/text.h"
#include "plugins/vcs_kit/annotate_lines.h"
#include "plugins/vcs_kit/command_line.h"
#include "plugins/vcs_kit/hunk_body.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"

namespace mossglint::plugins::vcs_kit {

// The parsers' lines: f(line, trimmed) for each line whose trimmed form is not empty, the line without the
// carriage returns at its end.
template <typename F>
void for_each_parser_line(std::string_view text, F&& f) {
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    line = strip_trailing_cr(line);
    std::string_view t = core::utils::trim(line);
    if (!t.empty()) f(line, t);
  });
}

// As above, but every line of a diff hunk (HunkLines: unified, Darcs and normal hunks) goes to `body` as
// written (the carriage returns at its end removed), blank context included, and never to `f`.
template <typename B, typename F>
void for_each_parser_line(std::string_view text, B&& body, F&& f) {
  HunkLines hunks;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    line = strip_trailing_cr(line);
    if (hunks.take(line) == HunkLine::Body) return body(line);
    std::string_view t = core::utils::trim(line);
    if (!t.empty()) f(line, t);
  });
}

// A hunk's line as a record: printed as written.
inline VcsRecord hunk_line_record(std::string_view line) { return VcsRecord::of(RecordKind::Hunk, std::string(line)); }

// A plain path line of the parsers: at most 219 bytes, no ":", path-like.
bool is_plain_path_line(std::string_view line);
// Tabs to blanks, blank runs to one, trimmed; other white space kept.
std::string collapse_ws(std::string_view line);
// Made only of `c`, at least `min` bytes.
bool is_rule_of(std::string_view line, char c, size_t min);
// Made only of "-" and "=", more than two bytes.
bool is_separator_rule(std::string_view line);

// A tool's own line form (Darcs "hunk path N", Fossil "EDITED path"): its record, or none. Takes the trimmed line.
using ToolLineReader = std::optional<VcsRecord> (*)(std::string_view line);

// The generic parsers; `labels` are lower-case command lines to skip. `tool_line` (when given) reads the tool's
// own lines after the short and worded status forms.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, std::span<const std::string_view> labels);
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         std::span<const std::string_view> labels,
                                                         ToolLineReader tool_line = nullptr);
std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line);

// Where a tool's diff differs from the unified layout parse_tool_diff reads.
struct ToolDiff {
  std::span<const std::string_view> commands;  // echoed command lines to skip, ASCII case ignored
  bool index_as_header;  // "Index: p": a diff header for any p (Darcs); else a "DIFF://p" line for a path-like p
  ToolLineReader tool_line = nullptr;  // the tool's own lines outside the diff body (hunk lines, status words)
};
// A diff as records: rules of "-" and "=" dropped; "index", "---", "+++" and "@@" lines kept trimmed, body lines
// raw, the tool's own lines read by `tool_line`, plain path lines as path records, any other line trimmed.
std::optional<VcsDocument> parse_tool_diff(std::string_view text, const ToolDiff& tool);

// "conflict", "error:", "failed", "rejected" in the lower-cased line.
bool has_error_word(std::string_view line);
// An error word, or a refusal the tools word in prose ("cannot ...", "no such file", "[commit aborted]").
bool has_failure_word(std::string_view line);
// Error marking: "!" in front unless the line already starts with one.
std::string mark_error(std::string_view line);

// The result kept with its command line: the first non-empty line of `raw` (trimmed) in front of a result that
// lost it, unless the result is empty or the raw text itself.
std::string anchor_guard(std::string_view raw, std::string result);

// The sub-command word when `words` is a command of `tool` that has one. It views `words`, so a temporary is
// refused.
std::optional<std::string_view> tool_subcommand(std::string_view tool, const CommandWords& words);
std::optional<std::string_view> tool_subcommand(std::string_view tool, const CommandWords&& words) = delete;

// `step(t)`, or `step(t, line)` for a step that reads the line as written (its columns).
template <typename Step>
std::optional<std::string> call_step(Step& step, std::string_view t, std::string_view line) {
  if constexpr (std::is_invocable_v<Step&, std::string_view, std::string_view>)
    return step(t, line);
  else
    return step(t);
}

// The kept lines of each_line and line_filter, joined with "\n"; a hunk's line may be empty.
class KeptLines {
 public:
  void add(std::string_view line, bool hunk = false) {
    if (!out_.empty() || hunk_seen_) out_ += '\n';
    out_ += line;
    hunk_seen_ = hunk_seen_ || hunk;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool hunk_seen_ = false;
};

// Trimmed non-empty lines go to `f` with the line as written (its carriage return removed); the lines of a diff
// hunk and their headers are kept as written, blank context included.
template <typename F>
std::string keep_hunks_as_written(std::string_view text, F&& f) {
  KeptLines out;
  HunkLines hunks;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    line = strip_trailing_cr(line);
    if (hunks.take(line) != HunkLine::Other) return out.add(line, true);
    std::string_view t = core::utils::trim(line);
    if (!t.empty()) f(t, line, out);
  });
  return out.take();
}

// Trimmed non-empty lines; `step` gives the kept text or none. Kept lines joined with "\n". The lines of a diff
// hunk and their headers are kept as written, blank context included, and never go through `step`.
template <typename Step>
std::string each_line(std::string_view text, Step&& step) {
  return keep_hunks_as_written(text, [&](std::string_view t, std::string_view line, KeptLines& out) {
    if (std::optional<std::string> kept = call_step(step, t, line)) out.add(*kept);
  });
}

// The line-filter frame: trimmed non-empty lines; the first line that starts with `prefix` is kept as it is,
// every other goes through `chain` (none drops it), except an annotate line of `tool`, whose file text stays
// as written (only the annotation is compacted). Kept lines joined with "\n". The lines of a diff hunk and
// their headers are kept as written, blank context included.
template <typename Chain>
std::string line_filter(std::string_view text, std::string_view prefix, VcsTool tool, Chain&& chain) {
  bool first = true;
  return keep_hunks_as_written(text, [&](std::string_view t, std::string_view line, KeptLines& out) {
    std::optional<std::string> kept;
    if (first && t.starts_with(prefix)) {
      first = false;
      kept = std::string(t);
    } else if (const std::optional<size_t> text_start = annotate_text_start(tool, line)) {
      kept = compact_annotate_line(line, *text_start);
    } else {
      kept = call_step(chain, t, line);
    }
    if (kept) out.add(*kept);
  });
}

}  // namespace mossglint::plugins::vcs_kit
