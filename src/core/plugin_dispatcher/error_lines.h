// Error lines of a slice kept through whatever its plugin wrote (the contract's "Error lines", types.h).
//
// Most slices hold no error line and pay one pass over their text. For the others the output is read back as
// decompress would give it and each error line is looked for by its letters and digits, all lines at once:
// 1. in the output as written: a line whose letters and digits equal those of an output line (hashes), else any
//    of them inside the output's letters and digits (one Aho-Corasick pass);
// 2. only for lines still missing, in the output rebuilt as decompress rebuilds it: every plugin's decompress in
//    registry order (any of them may expand tokens another wrote), with the tokens handed out while the chain ran
//    (TokenLog) as the dictionary, then the pipeline's "$PL" tag.
// Lines the plugin counts without writing them (`CompressResult::counted_lines`) are left out; the rest is
// added. Every step is linear in the slice and its output; none searches the output once per line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::plugin_dispatcher {

// The distinct lines of a text that carry an error signal (line ends removed), in input order, each with the
// number of its exact repeats.
class ErrorLines {
 public:
  struct Line {
    std::string_view text;
    uint64_t count;
  };
  explicit ErrorLines(std::string_view text);
  // The slice's, looked for only when its keyword pass found one of the words (most slices hold none).
  explicit ErrorLines(const Slice& slice);
  bool empty() const { return lines_.empty(); }
  const std::vector<Line>& lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

// Whether the slice's keyword pass found a word of an error signal: a slice without one holds no error line.
bool may_hold_error_lines(const Slice& slice);

// Adds to `result` the slice's error lines (ErrorLines(slice), looked for only once the result differs from the
// slice's text) that its output does not carry, as written (terminal control sequences removed, " [xN]" for N > 1),
// one a line, in one Marker token after the output (and a line feed when the output does not end with one); or,
// when the result would then be no shorter than the slice, makes it the slice's text. `plugins` are the registry's,
// in order; `log` holds the tokens handed out while the chain ran. A result unchanged, or holding tokens other than
// Text and Marker (no plugin writes them), is left as it is.
void keep_error_lines(CompressResult& result, const Slice& slice, const PluginList& plugins,
                      const dictionary_manager::TokenLog& log);

}  // namespace mossglint::core::plugin_dispatcher
