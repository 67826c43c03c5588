// The plugin contract. Every plugin is a read-only value type behind `Plugin`: after construction only
// `load_config` may change it, so every other operation may run on many threads at once.
//
// - `detect` has no side effects and must be cheap (it runs for every plugin on most slices); only a
//   matched Detection counts, its confidence is compared as a float with 0.5f and 0.1f.
// - `compress` / `compress_with_context` always return a result; a plugin that cannot improve a slice
//   returns the slice's text unchanged (as a rule one Text token). Output text goes into the scratch
//   arena and tokens view it (or the slice's text); the pipeline makes them owned before the arena goes.
//   A result with no token says the slice's lines were read with an earlier slice's (a plugin that reads a
//   stretch whole past the engine's cuts, Slice::around): the roads write nothing for it, nor its line end.
// - `decompress` changes only the lines that carry this plugin's own markers and leaves every other byte
//   as it was (line ends included). A plugin that rebuilds each marker line on its own (markers start with
//   "$") gives a `line_restorer`, and its decompress of a UTF-8 text is that restorer run over the lines;
//   decompress then restores every such plugin in one walk over the text instead of one copy per plugin.
// - Error lines: every distinct line of a slice that carries an error signal (core/utils/error_signal.h) survives
//   whichever plugin wins. After the chain, the dispatcher reads the output back as decompress would give it and
//   adds each such line the output does not carry (by its letters and digits), as written, once with " [xN]" for
//   N exact repeats, in input order, after the output in a Marker token. A plugin keeps its own caps on lines of its
//   own kind by naming the lines it counts without writing them (`CompressResult::counted_lines`); every other
//   line is the dispatcher's to keep. A result that would grow to the slice's size keeps the slice's text instead.
// - `next_plugins` names (registry names, static text) the plugins that take over the Text tokens of this
//   plugin's result; unknown names are skipped.
// - `unwrap` returns the inner text when the whole text is an envelope this plugin recognises.
// - `load_config` receives a configuration of any type; a plugin accepts the types it knows, otherwise it
//   returns an error message and stays unchanged.
// DictionaryEngine and DedupEngine are only declared here; a plugin that uses one includes its header
// (core/dictionary_engine/engine.h, core/dedup_engine/dedup_engine.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"
#include "core/text_slicer/types.h"
#include "core/timestamp_converter/timestamp_converter.h"

namespace mossglint::core::dictionary_engine {
struct DictionaryEngine;
}
namespace mossglint::core::dedup_engine {
class DedupEngine;
}

namespace mossglint::core::plugin_dispatcher {

using compression::Token;
using dedup_engine::DedupEngine;
using dictionary_engine::Dictionary;
using dictionary_engine::DictionaryEngine;
using text_slicer::Slice;
using timestamp_converter::TimestampConverter;

// How a slice was handled; stored in the result's metadata as its text.
enum class ParseTier : uint8_t { Full = 0, Degraded = 1, Passthrough = 2 };

inline constexpr std::string_view parse_tier_text(ParseTier tier) {
  switch (tier) {
    case ParseTier::Full: return "full";
    case ParseTier::Degraded: return "degraded";
    case ParseTier::Passthrough: return "passthrough";
  }
  return "passthrough";
}

using ResultMetadata = std::map<std::string, std::string, std::less<>>;

struct CompressResult {
  std::vector<Token> tokens;              // output order; may view the slice or the scratch arena
  std::optional<ResultMetadata> metadata;  // plugin facts; the dispatcher adds "parse_tier"/"parse_reason"
  std::optional<std::string_view> plugin_name;  // static registry name of the producing plugin
  // Lines of the slice that the output stands for without carrying them, so the dispatcher does not add them back
  // (see "Error lines" above): lines of the plugin's own kind past a cap that a count line of its output counts
  // (pytest's failure lines past the twelfth), the lines of a report it read whole and summarised (a JUnit XML
  // report), or lines whose markup it removed and whose text it kept. Each is the input line trimmed, terminal
  // control sequences removed; views of the slice, the scratch arena or static text.
  std::vector<std::string_view> counted_lines;
};

struct Detection {
  bool matched = false;
  float confidence = 0.0f;
};

// The values lent to a plugin for one slice; none of them may be kept after the call returns.
struct CompressContext {
  const Slice& slice;
  DictionaryEngine& dictionary;
  DedupEngine& dedup;
  std::pmr::memory_resource& arena;
  TimestampConverter& timestamps;
};

// A type-erased, non-owning reference to a configuration of any type.
class ConfigRef {
 public:
  template <typename T>
  explicit ConfigRef(const T& value) : ptr_(&value), type_(&typeid(T)) {}
  // The configuration when it is exactly a T, else null.
  template <typename T>
  const T* get() const {
    return *type_ == typeid(T) ? static_cast<const T*>(ptr_) : nullptr;
  }
  const std::type_info& type() const { return *type_; }

 private:
  const void* ptr_;
  const std::type_info* type_;
};

// Who a plugin is: its registry name, priority and next_plugins. Written once, in the plugin's own header
// (`IDENTITY`); the class and the registry row both read it.
struct PluginIdentity {
  std::string_view name;
  uint8_t priority;
  std::span<const std::string_view> next;
};

// Outcome of load_config: no value means accepted.
using ConfigError = std::optional<std::string>;

// One walk of a plugin's line-by-line restoring. `restore` gets the lines of one text in order, each with its
// end ("\n", "\r\n" or none), only lines that hold a "$" unless `every_line`; it returns the rebuilt line
// with the same end (it may hold several lines, or be empty to drop the line), or nothing when the line stays.
// It may keep state across the lines of its walk (a block that ends at an empty line needs `every_line`).
class LineRestorer {
 public:
  virtual ~LineRestorer() = default;
  virtual std::optional<std::string> restore(std::string_view line) = 0;
  // The same, the rebuilt line appended to `out` (left as it was when the line stays). A restorer that writes its
  // fields there itself (`writes_into`) builds a long line once instead of twice.
  virtual bool writes_into() const { return false; }
  // What every line it rebuilds starts with ("" when it says nothing): other lines need not be offered to it.
  virtual std::string_view line_prefix() const { return {}; }
  // Whether restore_into suits `line`, else restore is asked: a rebuilt line that later restorers take up again
  // (one holding another plugin's marker) is better handed on than written and copied back out.
  virtual bool into_suits(std::string_view line) const { return true; }
  virtual bool restore_into(std::string_view line, std::string& out) {
    std::optional<std::string> rebuilt = restore(line);
    if (!rebuilt) return false;
    out += *rebuilt;
    return true;
  }
  // True for a restorer that may rebuild lines without a "$" (a block opened by a marker line).
  virtual bool every_line() const { return false; }
  // Whether the next line must be offered even without a "$"; false only where restore() would leave such a
  // line alone. Asked before each line, so a walk can skip ahead to the next "$" while no block is open.
  virtual bool wants_plain_lines() const { return every_line(); }
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  virtual uint8_t priority() const = 0;
  virtual Detection detect(const Slice& slice) const = 0;
  virtual CompressResult compress(const Slice& slice, DictionaryEngine& dictionary, DedupEngine& dedup,
                                  std::pmr::memory_resource& arena) const = 0;
  // Default: compress() with the first four values; the timestamp converter is not used.
  virtual CompressResult compress_with_context(CompressContext& ctx) const {
    return compress(ctx.slice, ctx.dictionary, ctx.dedup, ctx.arena);
  }
  virtual std::string decompress(std::string_view text, const Dictionary& dictionary) const = 0;
  // False when `text` holds none of this plugin's markers, so decompress would return it unchanged and may be
  // skipped. Cheap (a substring test), true for a text when true for a part of it; the default says "maybe".
  virtual bool decompress_needed(std::string_view text) const { return true; }
  // True when decompress always returns its text unchanged (lossy plugins), so it never needs to run.
  virtual bool decompress_keeps_text() const { return false; }
  // True when decompress (and its restorer, which then opens no block) changes a text only by putting a dictionary
  // entry's value for its token: with a dictionary that resolves nothing it gives every text back as it was, so a
  // judge of lines asking with such a dictionary passes the plugin over. The default says "maybe".
  virtual bool decompress_expands_tokens_only() const { return false; }
  // The restorer behind a line-wise decompress (see LineRestorer), for one walk with `dictionary`, which
  // must outlive it; nullptr when decompress needs the whole text at once.
  virtual std::unique_ptr<LineRestorer> line_restorer(const Dictionary& dictionary) const { return nullptr; }
  virtual std::span<const std::string_view> next_plugins() const { return {}; }
  virtual std::string normalize(std::string_view text) const { return std::string(text); }
  virtual ConfigError load_config(const ConfigRef& config) { return std::nullopt; }
  virtual std::optional<std::string> unwrap(std::string_view text) const { return std::nullopt; }
  // A plugin that finds values which must not leave in the clear (secrets in a shell transcript) gives the
  // function that masks them: it returns the text with those values masked, or nothing when there are none. The
  // roads run it on the text before slicing (PluginDispatcher::mask_secrets), so masking holds whichever plugin
  // wins. With `open`, the text continues another one (a parallel chunk after its cut): `*open` is what masking
  // that text left open, in the mask's own terms (empty: nothing), and becomes what this text leaves open; a
  // blank line leaves nothing open unless what it stands in goes on past it (a key's armour in a listing).
  // `after`: the text that follows (the input past the cut), which the mask may read on into where an output the
  // text leaves open decides which of its lines are values; `*read_ahead` grows to the bytes of it so read.
  using SecretMask = std::optional<std::string> (*)(std::string_view text, std::string* open, std::string_view after,
                                                    size_t* read_ahead);
  virtual SecretMask secret_mask() const { return nullptr; }
};

// Judges lines plugins wrote, for the dispatcher: `foreign` is true when decompress would rewrite `line` (given
// with its end) through markers that none of `writers` restores itself: another plugin's, or the pipeline's own
// forms ("$PL" tags count as the writers' when `writer_tags` says they wrote some). `next_candidate` gives the
// first byte at or after `from` that can make its line foreign (a "$", a fuzzy-duplicate marker), or npos; asked
// with growing `from` over one text, it reads the text once. One judge serves one thread.
class ForeignMarkers {
 public:
  virtual size_t next_candidate(std::string_view text, size_t from) = 0;
  virtual bool foreign(std::string_view line, std::span<const Plugin* const> writers, bool writer_tags) = 0;

 protected:
  ~ForeignMarkers() = default;
};

using PluginPtr = std::unique_ptr<Plugin>;
using PluginList = std::vector<PluginPtr>;

// Copies `text` into the arena and returns a view of the copy (valid while the arena lives).
inline std::string_view copy_to_arena(std::pmr::memory_resource& arena, std::string_view text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(arena.allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

// The usual result of a plugin that rewrites a slice into one text: a view of the slice itself when `out` is
// unchanged, else a view of a copy of `out` in the arena.
inline CompressResult single_text_result(const Slice& slice, std::pmr::memory_resource& arena, std::string_view out,
                                         std::string_view plugin_name) {
  CompressResult result;
  result.tokens.push_back(Token::text_view(out == slice.text ? slice.text : copy_to_arena(arena, out)));
  result.plugin_name = plugin_name;
  return result;
}

}  // namespace mossglint::core::plugin_dispatcher
