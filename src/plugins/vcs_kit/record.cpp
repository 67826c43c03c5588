/*
 * Turns parsed version-control records back into compact text. render maps one record to its line
 * by kind and style. process_parser runs a parser over a command's output, joins the rendered
 * records with line feeds and trims the result, adding what the style asks for. It returns the
 * input when the parser recognised nothing or nothing is left. to_doc_if_any lets a parser turn an
 * empty record list into that "nothing recognised" case.
 */
#include "plugins/vcs_kit/record.h"

#include "core/utils/text.h"
#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_kit {

namespace u = core::utils;

namespace {

// Leading "Author:" (repeated) removed, trimmed.
std::string author_value(std::string_view text) {
  while (text.starts_with("Author:")) text.remove_prefix(7);
  // Only adjacent prefixes repeat: "Author: Author: x" loses just the first, since a blank then
  // leads.
  return std::string(u::trim(text));
}

}  // namespace

std::optional<VcsDocument> to_doc_if_any(unsigned char kind, std::vector<VcsRecord> records) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

std::string render(const VcsRecord& r, RecordStyle style) {
  // Svn sets none of these flags and so takes every default branch; P4 shares Darcs's forms and
  // Bzr shares Plain's.
  const bool git = style == RecordStyle::Git, hg = style == RecordStyle::Hg;
  const bool darcs = style == RecordStyle::Darcs || style == RecordStyle::P4;
  const bool plain = style == RecordStyle::Plain || style == RecordStyle::Bzr;
  switch (r.kind) {
    case RecordKind::Tag: return "[" + r.a + "]";
    case RecordKind::Branch: return (darcs ? "branch: " : "BR:") + r.a;
    case RecordKind::Status: return r.code ? *r.code + " " + r.a : r.a;
    case RecordKind::Field:
      if (darcs) return r.a + ": " + r.b;
      if (plain) return "ST:" + r.a + " " + r.b;
      return "[" + r.a + "] " + r.b;
    case RecordKind::DiffHeader: return "--- " + r.a + "\n+++ " + r.b;
    case RecordKind::Message: return hg ? "CM:" + r.a : r.a;
    case RecordKind::Author:
      if (hg) return "OW:" + r.a;
      if (darcs) return "au:" + author_value(r.a);
      if (plain) return "OW:@" + author_value(r.a);
      return "OW:@" + extract_author_local(r.a);
    case RecordKind::Date:
      if (hg) return "DT:" + r.a;
      if (darcs || plain) return "Date: " + r.a;
      // Only Git and Svn reach here, and the second argument tells the two apart.
      return "DT:" + normalize_git_datetime(r.a, git);
    case RecordKind::Hash:
      if (darcs) return "commit " + r.a;
      // Git keeps the first ten bytes through truncate_utf8; Svn and Hg keep the whole hash.
      return "CH:" + (git ? std::string(u::truncate_utf8(r.a, 10)) : r.a);
    case RecordKind::Commit:
      if (darcs || plain) return r.a;
      // Git, Svn and Hg print all four fields on one line, with the hash cut to ten bytes and the
      // message trimmed.
      return "CH:" + std::string(u::truncate_utf8(r.a, 10)) + " OW:@" + r.b + " DT:" + r.c + " CM:" +
             std::string(u::trim(r.d));
    case RecordKind::Stat:
    case RecordKind::Raw:
    case RecordKind::Line:
    case RecordKind::Hunk: return r.a;
  }
  // Reached only for a kind value outside the enumerators.
  return r.a;
}

std::string process_parser(const VcsParser& parser, std::string_view text, RecordStyle style) {
  std::optional<VcsDocument> doc = parser.parse(text);
  // Nothing recognised, so the input is returned untouched.
  if (!doc) return std::string(text);
  std::string out;
  std::string_view header;
  if (style == RecordStyle::Git) {
    header = core::utils::first_non_empty_line(text);
    out += header;
    out += '\n';
  }
  for (const VcsRecord& r : doc->records) {
    std::string line = render(r, style);
    // A parser that kept the echoed command as a record: it stands on top once.
    if (!header.empty() && &r == &doc->records.front() && u::trim(line) == u::trim(header)) continue;
    out += line;
    out += '\n';
  }
  std::string_view trimmed = u::trim(out);
  // A hunk's last line keeps its trailing white space (a blank context line is all white space).
  if (!trimmed.empty() && doc->records.back().kind == RecordKind::Hunk) {
    trimmed = u::trim_start(out);
    trimmed.remove_suffix(1);  // the record's line feed
  }
  if (trimmed.empty()) {
    // For Bazaar, the first non-empty line trimmed and then its clean marker; every other style
    // keeps the input.
    if (style == RecordStyle::Bzr) return std::string(first_line_trimmed(text)) + "\nST:[CLEAN]";
    return std::string(text);
  }
  if (style == RecordStyle::Hg) {
    std::string_view first = core::utils::first_non_empty_line(text);
    // Hg compares against the line as written and adds it only when the output does not already
    // begin with it.
    if (!first.empty() && !trimmed.starts_with(first)) {
      std::string joined(first);
      joined += '\n';
      joined += trimmed;
      return joined;
    }
  }
  return std::string(trimmed);
}

}  // namespace mossglint::plugins::vcs_kit
