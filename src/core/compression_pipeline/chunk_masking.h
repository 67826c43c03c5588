// Secret masking of the parallel road's chunks. Masks read a transcript paragraph by paragraph (an environment
// listing runs from its command to the next blank line, or past it inside a key's armour), so a chunk may start inside a listing that began any
// number of chunks before. Every chunk is masked on its worker as if it started a text; then, in input order, a
// chunk that starts inside something left open has its paragraphs masked again as its continuation, up to the first
// one after which nothing is open: a listing's first paragraph, all of a printed Markdown file's that the chunk
// holds (its fenced "$ env" lines are its text). A cut listing is so masked as a whole at any length, and only such
// paragraphs are read twice. On one worker a chunk after the first is masked alone only where its continuation ends
// inside it: a listing left open to its end needs it not.
// Where an output a text leaves open decides which of its lines are values from its end (printenv's after a print),
// the masks read on past the text's end into what follows it, so a cut or a paragraph's end is taken for no output's
// end; the paragraphs they so read are then masked as one text, so no line is read ahead more than once.
// Line ends are kept, so line numbers and the line census stay those of the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/methods.h"

namespace mossglint::core::compression_pipeline {

class ChunkMask {
 public:
  ChunkMask() = default;
  // Masks `text`, a chunk's text, which must outlive this (on the chunk's worker). `followed`: whether a chunk comes
  // after it; the last one's carry is never read, so it masks as a whole text does, with its quick exits.
  // `deferred`: masked alone only in `follow`, where the continuation leaves some of it so (the chunks then follow
  // on one thread; the first is never deferred). `after`: the rest of the input, starting right where `text` ends
  // in memory (empty where the chunk's text is no view of the input, an envelope's inner text, or none follows).
  ChunkMask(const plugin_dispatcher::PluginDispatcher& dispatcher, std::string_view text, bool followed = true,
            bool deferred = false, std::string_view after = {});

  // Continues the listing `before`, the chunk just before, leaves open (its own `follow` done first).
  void follow(const plugin_dispatcher::PluginDispatcher& dispatcher, const ChunkMask& before);

  // The chunk's text masked, once; nothing when no value is masked.
  std::optional<std::string> take() { return std::move(masked_); }

 private:
  void mask_alone(const plugin_dispatcher::PluginDispatcher& dispatcher);
  // What follows the chunk's text from `at` on, to the input's end; empty where that is not known.
  std::string_view after(size_t at) const;

  std::string_view text_;
  std::string_view after_;
  bool followed_ = true;
  bool alone_pending_ = false;  // deferred and not yet masked alone
  plugin_dispatcher::PluginDispatcher::MaskCarry open_;  // what the chunk leaves open at its end
  std::optional<std::string> masked_;
};

}  // namespace mossglint::core::compression_pipeline
