// What the git parsers share: the line walks, small word tests, the hash shortener and the failure notes that
// history-changing commands keep. Internal to the git back end.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_kit/hunk_body.h"

namespace mossglint::plugins::vcs_git_plugin {

namespace u = core::utils;
using vcs_kit::HunkBody;
using vcs_kit::RecordKind;

using Records = std::vector<VcsRecord>;

inline bool lower_starts(std::string_view t, std::string_view prefix) {
  return u::starts_with_ignore_ascii_case(t, prefix);
}

// Hex digits only (the empty text included).
inline bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), vcs_kit::is_hex_digit); }

inline std::string_view after(std::string_view t, std::string_view prefix) { return t.substr(prefix.size()); }

// Text up to the first space (all of it when there is none).
inline std::string_view first_word(std::string_view s) { return s.substr(0, s.find(' ')); }

// `s` with every `from` replaced by `to`, left to right.
inline void replace_every(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  s = std::move(out);
}

inline bool is_error_start(std::string_view t) {
  return t.starts_with("fatal:") || t.starts_with("error:") || t.starts_with("CONFLICT");
}

inline std::string short_hash(const std::unordered_map<std::string, std::string>& shorts, std::string_view h) {
  auto it = shorts.find(std::string(h));
  if (it != shorts.end()) return it->second;
  return std::string(u::truncate_utf8(h, 10));
}

template <typename F>
inline void each_trimmed(std::string_view text, F&& f) {
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (!t.empty()) f(t, line);
  });
}

// Walks every line: a line of the open hunk goes to `body` exactly as written (line end removed; blank context
// and trailing white space are content), any other non-blank line to `f` (trimmed, and as written).
template <typename B, typename F>
inline void each_line_with_hunk(std::string_view text, HunkBody& hunk, B&& body, F&& f) {
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view as_written = line;
    while (as_written.ends_with('\r')) as_written.remove_suffix(1);
    if (hunk.take(as_written)) return body(as_written);
    std::string_view t = u::trim(line);
    if (!t.empty()) f(t, line);
  });
}

// The lines of a failure inside other output: "fatal:", "error:" and "CONFLICT" lines, the indented lines after
// an error that ends with ":" (the files it names, kept as written), and the note that the command stopped.
class FailureNotes {
 public:
  // Whether `t` (the trimmed `line`) is such a line; it is then in `out`.
  bool keep(std::string_view t, std::string_view line, Records& out) {
    if (listing_ && (line.starts_with('\t') || line.starts_with(' '))) {
      out.push_back(VcsRecord::line(std::string(u::trim_end(line))));
      return true;
    }
    listing_ = false;
    if (is_error_start(t)) {
      listing_ = t.ends_with(':');
      out.push_back(VcsRecord::line(normalize_error_line(t)));
      return true;
    }
    if (t == "Aborting" || t.starts_with("Aborting ")) {
      out.push_back(VcsRecord::line(std::string(t)));
      return true;
    }
    return false;
  }

 private:
  bool listing_ = false;
};

}  // namespace mossglint::plugins::vcs_git_plugin
