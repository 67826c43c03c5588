// The record kit shared by the compact back ends: a parser reads one command's output into a document of
// one-line records, and process_parser renders them one per line, falling back to the unchanged input when
// nothing was recognised. The git and Subversion renderings differ only for Author, Date and Hash (RecordStyle).
// Also here: the line helpers every back end uses, the Subversion anchor guard and its commit-line rewriter.
// Everything is a pure function of its input; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossglint::plugins::vcs_plugin::record_kit {

enum class RecordKind : unsigned char {
  Tag, Branch, Status, Field, DiffHeader, Message, Author, Date, Hash, Stat, Raw, Line,
  Commit,  // git: hash, author, date, message
  Hunk,    // Subversion: one hunk line
};

// One record; `a`..`d` hold the variant's fields in declaration order (Status: code in `code`, path in `a`).
struct VcsRecord {
  RecordKind kind = RecordKind::Line;
  std::optional<std::string> code;
  std::string a, b, c, d;

  static VcsRecord line(std::string text) { return {RecordKind::Line, std::nullopt, std::move(text), {}, {}, {}}; }
  static VcsRecord raw(std::string text) { return {RecordKind::Raw, std::nullopt, std::move(text), {}, {}, {}}; }
  static VcsRecord of(RecordKind kind, std::string text) { return {kind, std::nullopt, std::move(text), {}, {}, {}}; }
  static VcsRecord status(std::optional<std::string> code, std::string path) {
    return {RecordKind::Status, std::move(code), std::move(path), {}, {}, {}};
  }
};

struct VcsDocument {
  std::vector<VcsRecord> records;
  // 0 status-like, 1 log-like, 2 diff, 3 show/info/listing; no renderer reads it.
  unsigned char kind = 0;
};

// None for an empty list (the driver then keeps the input).
std::optional<VcsDocument> to_doc_if_any(unsigned char kind, std::vector<VcsRecord> records);

// One parser per command; field-less and shareable.
class VcsParser {
 public:
  virtual ~VcsParser() = default;
  // None when nothing was recognised (never a document without records).
  virtual std::optional<VcsDocument> parse(std::string_view text) const = 0;
};

// Hg: Author, Date and Hash print their text after "OW:", "DT:", "CH:" as built; Message prints "CM:" first.
enum class RecordStyle : unsigned char { Git, Svn, Hg };

std::string render(const VcsRecord& record, RecordStyle style);

// Git: the first non-empty line, then one rendered record per line, the whole trimmed. Subversion: the same
// without the leading line. Hg: the records, trimmed, with the first non-empty line (as written) in front
// unless they already start with it. The input unchanged when the parser gives none or the result trims to nothing.
std::string process_parser(const VcsParser& parser, std::string_view text, RecordStyle style);

// Lines of a back end: cut at "\n", one "\r" before it removed, no empty line after a final "\n".
std::vector<std::string_view> record_lines(std::string_view text);
// The first line whose trimmed form is not empty, as it stands (line end removed); "" when none.
std::string_view first_non_empty_line(std::string_view text);

// Author text: leading "Author:" removed, then the local part of an address in angle brackets.
std::string extract_author_local(std::string_view text);
// "Date:   Mon Jan 5 10:00:00 2024 +0100" -> "2024-01-05 10:00:00"; texts of another layout come back
// trimmed but otherwise unchanged. `strip_label` removes leading "Date:" first (git).
std::string normalize_git_datetime(std::string_view text, bool strip_label = true);

// A Subversion diagnostic: "svn: E...", "svn: warning: W..." or any other "svn:" line, also behind other text
// (as in "Transmitting file data .svn: E155011: Commit failed"). The Subversion parsers never read a path
// from one.
bool is_svn_diagnostic(std::string_view line);
// A line that reports a failure: a Subversion diagnostic, or a line holding "error", "fatal", "panic", "failed"
// or "rollback" (any case). The compact passes never empty or drop one.
bool carries_error_signal(std::string_view line);

// Subversion path test (quotes at the ends ignored; addresses, URLs and expressions are not paths).
bool looks_like_svn_path(std::string_view token);

// Applies `compactor` to `body` and puts the trimmed first non-empty line of `raw` in front of a result that
// does not already start with it.
template <typename F>
std::string anchor_guard(std::string_view raw, std::string_view body, F&& compactor);
std::string anchor_guard_join(std::string_view raw, std::string result);

// svn commit output as "M path", "A path", "D path", "rN"; errors, warnings and conflict notes are kept as
// they stand, and so is every line after the first error (a hook's message), so that a failed commit never
// reads as a finished one. The input when nothing is kept.
std::string rewrite_svn_commit_lines(std::string_view text);

template <typename F>
std::string anchor_guard(std::string_view raw, std::string_view body, F&& compactor) {
  return anchor_guard_join(raw, std::string(compactor(body)));
}

}  // namespace mossglint::plugins::vcs_plugin::record_kit
