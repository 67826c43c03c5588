// The engine behind decompress: expands the tokens of a CompressionOutput with the pipeline's own copy of
// the dictionary, lets every plugin restore its own markers (in registry order, so the result never
// depends on hashing), then restores "$PL"/"$FL" tags and fuzzy-duplicate lines. Marker values are written as
// they stand, out of every restorer's and pipeline form's reach, and end the restorers' blocks (shield.h).
// The size of the rebuilt text is computed before it is built: a crafted result that would expand past
// MAX_OUTPUT_BYTES (huge Repeat counts, self-multiplying dictionary entries) is refused with an error.
//
// Results of 16384 tokens or more are sized on the worker threads (four runs per worker) and, where every plugin
// restores line by line, rebuilt in parts there (split_rebuild.h). The rebuilt text is reserved a quarter past
// the estimate (plugins' markers rebuild more than it counts) with huge pages asked for: growing a large text by
// doubling copies it into memory touched a page at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"
#include "core/plugin_dispatcher/methods.h"
#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::rehydration_pipeline {

inline constexpr uint64_t MAX_OUTPUT_BYTES = uint64_t{1} << 30;

struct RehydrationError {
  // DictCycle: the dictionary's entries name each other in a ring (a malformed result); its detail names them.
  enum class Kind { UnknownToken, DictResolutionFailed, PluginNotFound, PluginDecompressFailed, AstReconstructionFailed,
                    DictCycle };
  Kind kind;
  std::string detail;
  // "E_REHYDRATION_<KIND>:<detail>", or the bare code for AstReconstructionFailed.
  std::string to_string() const;
};

template <typename T>
using Result = std::variant<T, RehydrationError>;

class RehydrationPipeline {
 public:
  // `max_output` bounds the rebuilt text (and every expansion on the way).
  RehydrationPipeline(dictionary_engine::Dictionary dictionary, plugin_dispatcher::PluginList plugins,
                      uint64_t max_output = MAX_OUTPUT_BYTES);
  // The same with the plugins of a shared dispatcher (distinct names, as the registry gives them).
  static RehydrationPipeline with_shared(dictionary_engine::Dictionary dictionary,
                                         plugin_dispatcher::SharedDispatcher plugins,
                                         uint64_t max_output = MAX_OUTPUT_BYTES);

  // `texts_utf8`: the caller knows every text of `output` is UTF-8 (it was read from a UTF-8 JSON text), which
  // spares checking them one by one.
  Result<std::string> rehydrate(const compression::CompressionOutput& output, bool texts_utf8 = false) const;
  // Tokens to text; the caller has checked the size (see expanded_size).
  std::string rehydrate_tokens(const std::vector<compression::Token>& tokens) const;
  // Bytes rehydrate_tokens would produce, saturating at `cap` + 1; with `expand_text`, counting dictionary tokens
  // inside Text tokens as expanded.
  uint64_t expanded_size(std::span<const compression::Token> tokens, uint64_t cap, bool expand_text = false) const;

 private:
  Result<std::string> rehydrate_checked(std::span<const compression::Token> tokens, bool texts_utf8) const;
  // Every plugin's decompress on `text`, in registry order; with `by_line`, runs of line-wise plugins in one walk.
  std::optional<RehydrationError> restore_plugin_markers(std::string& text, bool by_line) const;

  dictionary_engine::Dictionary dictionary_;
  uint64_t max_output_;
  RehydrationPipeline(dictionary_engine::Dictionary dictionary, const plugin_dispatcher::PluginList& plugins,
                      std::shared_ptr<const void> owner, uint64_t max_output)
      : dictionary_(std::move(dictionary)), max_output_(max_output), owner_(std::move(owner)), plugins_(&plugins) {}

  std::shared_ptr<const void> owner_;  // what keeps plugins_ alive
  // Registry order; a later duplicate name replaced the earlier.
  const plugin_dispatcher::PluginList* plugins_ = nullptr;
};

// Whether `text` is UTF-8; a large text is checked in parts on the worker threads.
bool is_utf8_text(std::string_view text);

// Words of `base` (split at Unicode white space) with the patch's "index:old->new" entries applied,
// joined by single spaces. Malformed entries are skipped; an empty patch returns `base` unchanged.
std::string apply_patch(std::string_view base, std::string_view patch);
// The same appended to `out`, word by word: no list of the base's words is made.
void append_patched(std::string_view base, std::string_view patch, std::string& out);

}  // namespace mossglint::core::rehydration_pipeline
