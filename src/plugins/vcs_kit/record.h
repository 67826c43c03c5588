// The record kit of the compact back ends: a parser reads one command's output into a document of one-line
// records, and process_parser renders them one per line, falling back to the unchanged input when nothing was
// recognised. One record shape and one driver for all eight back ends; the RecordStyle says how a back end
// prints its records and what its driver adds around them. Pure functions; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossglint::plugins::vcs_kit {

enum class RecordKind : unsigned char {
  Tag, Branch, Status, Field, DiffHeader, Message, Author, Date, Hash, Stat, Raw, Line,
  Commit,  // git: hash, author, date, message
  Hunk,    // one line of a diff hunk as written (Subversion: its header too); a last one keeps its trailing blanks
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

// Declares a back end's parser type `Name`; its parse is defined in the back end.
#define MOSSGLINT_VCS_PARSER(Name)                                                                         \
  struct Name final : ::mossglint::plugins::vcs_kit::VcsParser {                                           \
    std::optional<::mossglint::plugins::vcs_kit::VcsDocument> parse(std::string_view text) const override; \
  }

// How a back end prints its records (the forms that differ; Tag "[t]", Status "code path", DiffHeader
// "--- old\n+++ new" and the raw kinds print alike everywhere) and what its driver adds around them.
enum class RecordStyle : uint8_t {
  // Branch "BR:", Field "[label] value", Author "OW:@" and the address's local part, Date "DT:" and the
  // rearranged date (a leading "Date:" removed), Hash "CH:" and its first ten bytes, Commit on one line. The
  // driver writes the first non-empty line (as written) above the records.
  Git,
  // As Git, but the Date keeps a leading "Date:", the Hash is whole, and nothing goes above the records.
  Svn,
  // As Svn, but Author, Date and Hash print their text as built after "OW:", "DT:", "CH:", and Message after
  // "CM:". The driver puts the first non-empty line (as written) back above records that do not start with it.
  Hg,
  // Branch "branch: ", Field "label: value", Author "au:" (leading "Author:" removed, trimmed), Date "Date: ",
  // Hash "commit ", Commit its hash alone.
  Darcs,
  // Perforce prints as Darcs does.
  P4,
  // CVS and Fossil: as Darcs, but Branch "BR:", Field "ST:label value", Author "OW:@", Hash "CH:".
  Plain,
  // Bazaar prints as Plain; where nothing prints, the driver gives the first non-empty line (trimmed) and
  // "ST:[CLEAN]" instead of the input.
  Bzr,
};

std::string render(const VcsRecord& record, RecordStyle style);

// The records one per line, trimmed, with what the style adds; the input unchanged when the parser gives none
// or the result trims to nothing (Bazaar: its clean marker then).
std::string process_parser(const VcsParser& parser, std::string_view text, RecordStyle style);

}  // namespace mossglint::plugins::vcs_kit
