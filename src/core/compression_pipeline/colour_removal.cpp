#include "core/compression_pipeline/colour_removal.h"

#include <cstring>

#include "core/terminal/drawing.h"
#include "core/utils/text.h"

namespace mossglint::core::compression_pipeline {
namespace {

// The note for a text of `size` bytes that lost `removed` of them and kept `kept`, or nothing when the text keeps
// something besides white space or the note would be longer.
std::optional<std::string> note_for(size_t size, size_t removed, std::string_view kept) {
  if (removed == 0 || !utils::trim(kept).empty()) return std::nullopt;
  std::string note = "[stripped: " + std::to_string(removed) + " ANSI bytes]\n";
  if (note.size() > size) return std::nullopt;
  return note;
}

}  // namespace

std::optional<std::string> colour_removed(std::string_view text) {
  std::optional<std::string> plain = terminal::codes_removed(text);
  if (plain) {
    if (auto note = note_for(text.size(), text.size() - plain->size(), *plain)) plain = std::move(note);
  }
  return plain;
}

std::optional<size_t> remove_colour_in_place(char* data, size_t size, bool recordings_drawn) {
  const std::optional<size_t> done = terminal::remove_codes_in_place(data, size, recordings_drawn);
  if (!done) return std::nullopt;
  const size_t kept = *done;
  if (auto note = note_for(size, size - kept, std::string_view(data, kept))) {
    std::memcpy(data, note->data(), note->size());  // never longer than the text
    return note->size();
  }
  return kept;
}

namespace {

// `text` without colour, in place; returns how much shorter it became.
size_t shortened(std::string& text, bool recordings_drawn) {
  const std::optional<size_t> kept = remove_colour_in_place(text.data(), text.size(), recordings_drawn);
  if (!kept) return 0;
  const size_t removed = text.size() - *kept;
  text.resize(*kept);
  return removed;
}

}  // namespace

size_t remove_inner_colour(std::string& inner) { return shortened(inner, true); }

size_t remove_colour(std::optional<std::string>& owned, std::string_view raw) {
  if (owned) return shortened(*owned, false);
  std::optional<std::string> plain = colour_removed(raw);
  if (!plain) return 0;
  owned = std::move(plain);
  return raw.size() - owned->size();
}

}  // namespace mossglint::core::compression_pipeline
