// The stretch of text a slice the engine cut belongs to, read past the cuts in the text the road holds around it
// (Slice::around): from the nearest line at or before the slice's first that opens an output (a prompt line with a
// command, core::terminal::ends_output) or follows a blank line, to the line before the next blank line or output
// start. Those are where the slicer ends a paragraph; the 2,000-line and 128 KiB cuts and the parallel road's chunk
// cuts fall in between. Every piece of one stretch reads the same stretch, so a plugin that reads it whole from its
// first piece can leave the other pieces out. Linear in the stretch, read only up to `limit` bytes; no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/text_slicer/types.h"

namespace mossglint::plugins::kit {

struct CutStretch {
  std::string_view text;  // the stretch, without the line end of its last line; empty when longer than the limit
  bool goes_on = false;   // the stretch goes on after the slice (the engine cut it at the slice's end)
  bool first = false;     // the slice holds the stretch's first line
  std::string_view before;  // the slice's text before the stretch (with its line end), when it starts before it
  std::string_view after;   // the slice's text after the stretch (after its line end), when it ends after it
};

// The stretch of a slice that the engine cut (the stretch reaches past the slice's text on one side at least), or
// nothing: a slice that holds its whole stretch, or one not found in its road's text (a chain link's). A stretch
// longer than `limit` is not read: its text is empty, and `goes_on` says whether the slice's last line was cut off.
std::optional<CutStretch> cut_stretch(const core::text_slicer::Slice& slice, size_t limit);

}  // namespace mossglint::plugins::kit
