#include "core/compression_pipeline/colour_removal.h"

#include <cstring>

#include "core/utils/control_sequences.h"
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

// Colour removed in place from `text` past byte `from` (that part becomes the note where it held nothing else);
// returns how much shorter the text became.
size_t remove_in_place(std::string& text, size_t from = 0) {
  const size_t before = text.size();
  const size_t size = text.size() - from;
  const size_t removed = utils::remove_control_sequences_in_place(text, from);
  if (auto note = note_for(size, removed, std::string_view(text).substr(from))) {
    text.resize(from);
    text.append(*note);
  }
  return before - text.size();
}

}  // namespace

std::optional<std::string> colour_removed(std::string_view text) {
  std::optional<std::string> plain = utils::remove_control_sequences(text);
  if (plain) {
    if (auto note = note_for(text.size(), text.size() - plain->size(), *plain)) plain = std::move(note);
  }
  return plain;
}

std::optional<size_t> remove_colour_in_place(char* data, size_t size) {
  if (utils::find_removed_sequence(std::string_view(data, size)) == std::string_view::npos) return std::nullopt;
  const size_t kept = utils::remove_control_sequences_in_place(data, size);
  if (auto note = note_for(size, size - kept, std::string_view(data, kept))) {
    std::memcpy(data, note->data(), note->size());  // never longer than the text
    return note->size();
  }
  return kept;
}

size_t remove_colour(std::optional<std::string>& owned, std::string_view raw) {
  if (owned) return remove_in_place(*owned);
  std::optional<std::string> plain = colour_removed(raw);
  if (!plain) return 0;
  owned = std::move(plain);
  return raw.size() - owned->size();
}

}  // namespace mossglint::core::compression_pipeline
