// Lone carriage returns as line ends, for plugins that write one marker per line. A lone "\r" stays in the
// compressed text where the input had it: as a line end, or inside a line where a "\n" follows later in the
// input. Decompress offers lines that end at "\n" only, so a marker that spanned a lone "\r", or several markers
// between two "\n", would not be rebuilt. Such plugins write one marker per piece of a line between lone "\r"s
// and rebuild each piece on its own; every "\r" stays where it was, so each line keeps its own end. Plugins
// that fold lines (drop, count, note) split at lone "\r"s before they fold (for_each_cr_line), so a piece is
// a line to every pass, and write each kept line with its own end (cr_line_end).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utils/text.h"

namespace mossglint::plugins::kit {

// f(piece, last) for each piece of `line` (a line without its "\n" or "\r\n" end) between lone "\r"s; `last`
// is false for a piece a "\r" follows.
template <typename F>
void for_each_cr_piece(std::string_view line, F&& f) {
  size_t pos = 0;
  for (size_t cr = line.find('\r'); cr != std::string_view::npos; cr = line.find('\r', pos)) {
    f(line.substr(pos, cr - pos), false);
    pos = cr + 1;
  }
  f(line.substr(pos), true);
}

// `line` with each piece for which `rebuild(piece)` gives a text replaced by it; nothing when no piece changes.
template <typename Rebuild>
std::optional<std::string> rebuild_cr_pieces(std::string_view line, Rebuild&& rebuild) {
  if (line.find('\r') == std::string_view::npos) return rebuild(line);
  std::optional<std::string> out;
  size_t pending = 0;  // start of the line not yet written to `out`
  for_each_cr_piece(line, [&](std::string_view piece, bool) {
    std::optional<std::string> rebuilt = rebuild(piece);
    if (!rebuilt) return;
    const size_t at = static_cast<size_t>(piece.data() - line.data());
    if (!out) out.emplace().reserve(line.size() + line.size() / 4);
    out->append(line.substr(pending, at - pending)).append(*rebuilt);
    pending = at + piece.size();
  });
  if (out) out->append(line.substr(pending));
  return out;
}

// The same written into `out`: rebuild(piece, out) appends a rebuilt piece and says whether it did (what it
// appended before saying no is taken back). False, `out` as it was, when no piece changes. Pieces that stay are
// written only once a piece changes, so a long line that no piece of rebuilds costs no copy.
template <typename Rebuild>
bool append_rebuilt_cr_pieces(std::string_view line, std::string& out, Rebuild&& rebuild) {
  size_t pending = 0;  // start of the line not yet written to `out`
  bool changed = false;
  for_each_cr_piece(line, [&](std::string_view piece, bool) {
    const size_t mark = out.size();
    if (!rebuild(piece, out)) {
      out.resize(mark);
      return;
    }
    // What stands before the piece goes in front of it, moved there rather than written ahead of every try.
    const size_t at = static_cast<size_t>(piece.data() - line.data());
    out.insert(mark, line.substr(pending, at - pending));
    pending = at + piece.size();
    changed = true;
  });
  if (!changed) return false;
  out.append(line.substr(pending));
  return true;
}

// f(line) for each line of `text` where a lone "\r" ends a line as "\n" does: a line ends at "\n" (with one
// "\r" before it) or at a lone "\r"; a lone "\r" that closes its "\n"-line leaves no empty line after it.
template <typename F>
void for_each_cr_line(std::string_view text, F&& f) {
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    size_t pos = 0;
    for (size_t cr = line.find('\r'); cr != std::string_view::npos; cr = line.find('\r', pos)) {
      f(line.substr(pos, cr - pos));
      pos = cr + 1;
    }
    if (pos == 0 || pos < line.size()) f(line.substr(pos));
  });
}

// The end that follows `line`, a line for_each_cr_line gave of `source`, as a pass writes it: "\r" for a lone
// "\r"; "\r\n" for a lone "\r" that closes its "\n"-line (the "\n" stands for that line's own end, as the
// pipeline gives each "\n" of a rewritten slice its own end back); else "\n".
inline std::string_view cr_line_end(std::string_view source, std::string_view line) {
  const size_t at = static_cast<size_t>(line.data() - source.data()) + line.size();
  if (at >= source.size() || source[at] != '\r') return "\n";
  const std::string_view rest = source.substr(at + 1);
  if (rest.starts_with('\n')) return "\n";  // CRLF
  if (rest.empty() || rest.starts_with("\r\n")) return "\r\n";
  return "\r";
}

}  // namespace mossglint::plugins::kit
