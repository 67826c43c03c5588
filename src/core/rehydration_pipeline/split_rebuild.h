// The rebuild of a large text in parts on the worker threads, for a call whose every plugin restores line by line.
// Gives the text the one-thread rebuild gives, with the same expansion charged, or nothing wherever the two could
// differ or fail; the caller then rebuilds on one thread, so the result and every error stay those of one thread.
//
// Each part writes into its own slot of one buffer, sized from its run's estimate plus an eighth and 64 KiB (what
// overflows is kept aside); the parts are then moved together, in place where none lands on one not yet moved.
// Texts past 256 MiB (MAX_BYTES), and texts holding a token that expands past 8 MiB (MAX_TOKEN_BYTES), are left
// to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"
#include "core/plugin_dispatcher/types.h"
#include "core/rehydration_pipeline/pipeline_forms.h"
#include "core/rehydration_pipeline/resolved_tokens.h"
#include "core/rehydration_pipeline/token_table.h"

namespace mossglint::core::rehydration_pipeline {

// The rebuild of a large text split over threads: each takes a run of the tokens, expands it and walks the lines
// that start in it (the line running on from the run before belongs to that run's thread, which expands on
// into the next run to finish it). Each writes into its own slot of the one text buffer, sized from the run's
// estimate with room to spare (what overflows a slot is kept aside); the parts are then moved together. Wherever
// the one-thread rebuild could differ or fail (a block open at a part's end, a token charged by its text, a
// budget or size limit reached), nothing is returned and the caller rebuilds on one thread.
class SplitRebuild {
 public:
  // A text past this is left to one thread: restorers' own caps (spaces a code plugin restores) lie above it.
  static constexpr uint64_t MAX_BYTES = uint64_t{1} << 28;
  // A result holding a token whose text passes this is left to one thread too.
  static constexpr uint64_t MAX_TOKEN_BYTES = uint64_t{1} << 23;

  SplitRebuild(std::span<const compression::Token> tokens, const dictionary_engine::Dictionary& dict,
               const plugin_dispatcher::PluginList& plugins, const TokenTable& table, uint64_t cap)
      : tokens_(tokens), dict_(dict), plugins_(plugins), table_(table), cap_(cap) {}

  // `hints`: the expected size of each run's text (their count is the number of runs). `shielded` gets the ranges
  // of Marker values in the text.
  std::optional<std::string> run(const std::vector<uint64_t>& hints, size_t workers, FinishForms& forms,
                                 Ranges& shielded);

 private:
  struct Part {
    uint64_t slot_at = 0, slot = 0;  // where the part's slot lies in the buffer, and its size
    uint64_t written = 0;            // bytes written to the slot
    std::string spill;               // what did not fit in the slot
    FinishForms forms;
    uint64_t raw = 0;      // expanded bytes walked
    uint64_t charged = 0;  // expansion budget spent
    bool open = false;     // a restorer carries a block on past the part's end
    bool at_end = false;   // the part ends the text
    Ranges shielded;       // Marker values, in the part's own bytes
    uint64_t plain_from = 0;  // the forms are looked for from here on (not in a Marker value)
  };

  struct Scratch {
    std::string stretch;
  };

  // Appends to a part's slot, and past its end to the part's spill.
  struct SlotWriter {
    char* slot;
    Part& part;
    void append(std::string_view bytes) {
      const size_t fits = std::min<uint64_t>(bytes.size(), part.slot - part.written);
      std::memcpy(slot + part.written, bytes.data(), fits);
      part.written += fits;
      if (fits < bytes.size()) part.spill.append(bytes.substr(fits));
    }
  };

  void rebuild_run(size_t r, char* buffer, Scratch& scratch);

  // Whether expanding `token` charges the budget at every use, not only at a dictionary entry's first.
  static bool charges_each_use(const compression::Token& token);

  std::span<const compression::Token> tokens_;
  const dictionary_engine::Dictionary& dict_;
  const plugin_dispatcher::PluginList& plugins_;
  const TokenTable& table_;
  uint64_t cap_;
  std::vector<Part> parts_;
  std::unique_ptr<SharedEntries> shared_;
};

}  // namespace mossglint::core::rehydration_pipeline
