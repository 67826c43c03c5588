// The dispatcher: picks the plugin that compacts each slice and runs its chain.
//
// - unwrap_recursive strips up to five nested envelopes (each pass offers the text to every plugin's
//   `unwrap` in registration order; the first inner text wins).
// - dispatch_slice_sticky always returns a result stamped with "parse_tier"/"parse_reason":
//   the caller's sticky plugin first (when it matches above 0.5f), then a quick pass-through of short
//   slices (< 1000 bytes) holding none of the dispatcher's keywords, then the best `detect` match above
//   0.1f (ties go to the plugin registered first). Unmatched slices come back as one Text token viewing
//   the slice's text.
// - dispatch_in_paragraph reads a paragraph once: a piece its caller cut off (Slice::continues_paragraph: a repeated
//   line's reference or a shielded line between) goes to the plugin that took the paragraph's first piece, or stays
//   as written when that plugin declines it or none took that piece; any other slice is dispatched as
//   dispatch_slice_sticky does, its sticky plugin kept only for a piece the slicer's limit cut off
//   (Slice::after_limit_cut): every other paragraph is ranked, so both roads read an output's paragraphs alike, and
//   no output's plugin is offered another's.
// - Every distinct error line of a slice survives its plugin's rewrite (error_lines.h; the contract in types.h).
// - A chosen plugin's `next_plugins` take over the Text tokens of its result that they recognise (`detect`
//   matches), to a depth of five links; text a chained plugin does not recognise stays as it is.
// - With a ForeignMarkers judge, each plugin's result is looked at before the next link takes it
//   (carry_foreign_marker_lines): lines that only became another plugin's marker syntax through its rewrite go
//   out in Marker tokens, so decompress rebuilds only what a plugin marked.
// Read-only after construction: one dispatcher serves every worker thread; each caller brings its own
// context values and sticky slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::dictionary_manager {
class DictionaryManager;
}

namespace mossglint::core::plugin_dispatcher {

// Stamps `tier` and `reason` into the result's metadata (creating it), replacing earlier values.
CompressResult with_parse_tier(CompressResult result, ParseTier tier, std::string_view reason);

// The caller's memory of the last newly chosen plugin (a view of its static name).
using StickySlot = std::optional<std::string_view>;

inline constexpr size_t MAX_UNWRAP_PASSES = 5;
inline constexpr size_t MAX_CHAIN_DEPTH = 5;
inline constexpr size_t QUICK_SKIP_BELOW_BYTES = 1000;
inline constexpr float STICKY_MIN_CONFIDENCE = 0.5f;     // strictly above
inline constexpr float CANDIDATE_MIN_CONFIDENCE = 0.1f;  // strictly above

class PluginDispatcher {
 public:
  explicit PluginDispatcher(PluginList plugins);

  // The innermost text reached, or nullopt when no plugin unwraps `text` (use `text` itself then).
  std::optional<std::string> unwrap_recursive(std::string_view text) const;

  // The text with the values that plugins mask (secret_mask of the contract) masked; nothing when none is. Both
  // roads apply it to each chunk before slicing, so no plugin, line de-duplication or dictionary sees them.
  std::optional<std::string> mask_secrets(std::string_view text) const;
  // The same for a text that continues another (a parallel chunk after its cut): `open` holds what each mask left
  // open at the end of the text before (empty at the start) and becomes what each leaves open at the end of this one.
  // `after`: the text that follows this one (the rest of the input), read as far as the masks need to know where
  // an output cut at the text's end ends; `*read_ahead` grows to the bytes of it they read.
  using MaskCarry = std::vector<std::string>;
  std::optional<std::string> mask_secrets(std::string_view text, MaskCarry& open, std::string_view after = {},
                                          size_t* read_ahead = nullptr) const;

  // `guard`: the caller's judge of the lines plugins write (one per thread), or none.
  CompressResult dispatch_slice_sticky(const Slice& slice, DictionaryEngine& dictionary, DedupEngine& dedup,
                                       std::pmr::memory_resource& arena, TimestampConverter& timestamps,
                                       StickySlot& sticky, ForeignMarkers* guard = nullptr) const;

  // `paragraph`: the plugin that took the first piece of the paragraph under way; `sticky`: as for
  // dispatch_slice_sticky. Both kept by the caller between calls.
  CompressResult dispatch_in_paragraph(const Slice& slice, DictionaryEngine& dictionary, DedupEngine& dedup,
                                       std::pmr::memory_resource& arena, TimestampConverter& timestamps,
                                       StickySlot& sticky, StickySlot& paragraph,
                                       ForeignMarkers* guard = nullptr) const;

  // The plugins of a running chain from its first link to the current one, and the converter's "$PL" tag count
  // when it began: the lines they wrote are theirs to restore.
  struct ChainWriters {
    std::array<const Plugin*, MAX_CHAIN_DEPTH + 1> plugins{};
    size_t count = 0;
    uint64_t tags_before = 0;
  };

  // Runs `plugin` on the slice and its next_plugins on the Text tokens of the result; nullopt only when
  // `depth` is past the limit. `writers` (with `guard`): the chain's links before this one.
  std::optional<CompressResult> execute_plugin_chain_fast(const Plugin& plugin, const Slice& slice,
                                                          DictionaryEngine& dictionary, DedupEngine& dedup,
                                                          std::pmr::memory_resource& arena,
                                                          TimestampConverter& timestamps, size_t depth,
                                                          ForeignMarkers* guard = nullptr,
                                                          ChainWriters* writers = nullptr) const;

  const PluginList& plugins() const { return plugins_; }
  const Plugin* find(std::string_view name) const;

 private:
  // The chain at depth 0, then the error lines of the slice its output lacks added (error_lines.h).
  CompressResult run_chain_keeping_errors(const Plugin& plugin, const Slice& slice, DictionaryEngine& dictionary,
                                          DedupEngine& dedup, std::pmr::memory_resource& arena,
                                          TimestampConverter& timestamps, ForeignMarkers* guard) const;

  PluginList plugins_;
  // Keys view the plugins' own names, which live as long as plugins_.
  std::unordered_map<std::string_view, size_t> index_;
  std::vector<Plugin::SecretMask> secret_masks_;
};

// A dispatcher built once and shared, read-only, by the calls that use its plugins.
using SharedDispatcher = std::shared_ptr<const PluginDispatcher>;

// True when one of the dispatcher's 27 keywords occurs in `text` (case-sensitive, anywhere).
bool has_dispatch_keyword(std::string_view text);

// The lines of `result`'s Text tokens that decompress would rewrite through markers none of `writers` restores
// (guard.foreign) become Marker tokens holding the line as written, its end left in the text and the path tokens
// the writers minted in it resolved: decompress writes them as they stand. Only lines holding a "$" or a
// fuzzy-duplicate marker are asked, and no text that views the slice (bytes the writer passed through).
void carry_foreign_marker_lines(CompressResult& result, std::span<const Plugin* const> writers, bool writer_tags,
                                ForeignMarkers& guard, const Slice& slice, std::pmr::memory_resource& arena,
                                const DictionaryEngine& dictionary);

}  // namespace mossglint::core::plugin_dispatcher
