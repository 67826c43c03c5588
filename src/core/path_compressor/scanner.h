// Finds file-path-like words in one line of text: exactly the matches of PATH_SCANNER_RE, found by a hand-written
// scanner that stays linear on long runs of word characters (the regex needs quadratic time there, since every
// start inside such a run rescans it looking for a '/').
//
// PATH_SCANNER_RE: a drive ("C:\"), "//", "./", "../", "/" or a run of word characters, dots and hyphens followed
// by '/'; then body characters (word, . - + _ ~ = @ #); then any number of '/' or '\' each followed by body
// characters. Word characters are Unicode letters and numbers and '_'. Leftmost-first, no overlap.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/utils/regex.h"

namespace mossglint::core::path_compressor {

inline constexpr std::string_view PATH_SCANNER_PATTERN =
    R"((?:[a-zA-Z]:\\|//|\./|\.\./|/|[\w\.-]+/)[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*)";

// The pattern compiled by the project's regex wrapper; the reference the scanner is checked against.
const utils::Regex& PATH_SCANNER_RE();

// Successive non-overlapping matches of PATH_SCANNER_RE in `text`.
class PathScanner {
 public:
  explicit PathScanner(std::string_view text) : text_(text) {}
  // `first_separator`: where the first '/' or '\\' of `text` stands, when the caller has found it already.
  PathScanner(std::string_view text, size_t first_separator) : text_(text), known_separator_(first_separator) {}
  std::optional<utils::Span> next();

 private:
  size_t body_end(size_t pos) const;
  size_t word_run_end(size_t pos);

  std::string_view text_;
  size_t pos_ = 0;
  size_t run_start_ = 0;  // cached run of [\w.-] characters: [run_start_, run_end_)
  size_t run_end_ = 0;
  size_t known_separator_ = std::string_view::npos;  // taken by the first search
};

}  // namespace mossglint::core::path_compressor
