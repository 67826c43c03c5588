// Compacts JVM stack traces (Java and Kotlin): a trace repeated whole is written once and then counted, a
// trace's frames after the 20th are counted instead of written, the frames of a trace's second and later
// "Suppressed:" blocks are counted instead of written (their headers stay), a census of the exceptions the
// slice reports (before any fold) is appended, and every header, frame and cause line becomes a one-line
// marker ("$JEX|prefix|class|rest", "$JST|package|Class.method|(location)", "$JCB|class|rest") whose packages
// are dictionary package tokens; a frame indented other than by one tab (a suppressed block's frames) keeps its
// indent in front of the package, a frame without indent and a tab-led cause line (a suppressed exception's)
// stay as written. A lone "\r" ends a line as "\n" does, for the folds and the markers, on both sides, and
// stays where it was. Lines keep their input order. A result that would not be shorter is the slice unchanged.
// decompress turns the three markers back into trace lines (frames with their indent, one tab where the
// marker gives none; cause lines not indented) and leaves every other line, and any marker it cannot rebuild,
// as it was.
#pragma once

#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::java_stack_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"java_stack", 86, {}};

// Accepted by load_config; nothing reads the flag.
struct JavaStackConfig {
  bool enabled = false;
};

// 0.9 when the text has "at " and ".java:" or ".kt:"; else 0.95 with "Exception in thread" or "Caused by:";
// else none.
std::optional<float> java_confidence(std::string_view text);

// The folding passes, each over lines and writing every line followed by its own end (a note by "\n").
// A header line ("Exception in thread") opens a block that runs to the first blank line or the next header.
// The first copy of a block is written; the second becomes
// "[DUPLICATE] Same exception occurred N times (first shown)" with N the block's count over the whole text;
// later copies leave nothing. A blank line closing a block stays with the block or its note.
std::string dedupe_same_stack(std::string_view text);
// After a header, frames 21 and on of its section (up to a "Caused by:" or blank line) become one
// "[STACK] N frames (first 20 shown, M omitted)" note, N being that section's frame count; a caught exception
// printed after it (a printed throwable with a frame next) opens a section of its own.
std::string truncate_deep_stack(std::string_view text);
// Within one trace (a header, or an unindented line other than a cause line, starts the next), the frames of
// the second and later "Suppressed:" blocks are dropped (a blank line ends a block and stays) and
// "[SUPPRESSED] K exceptions (details omitted)" stands before the second block's header, K being the number
// of blocks whose details are dropped. A block ends at a line indented no deeper than its header.
std::string compress_suppressed_exceptions(std::string_view text);
// The text plus, when it reports any exception, "[SUMMARY] T exceptions: c Name, ..." (by count descending,
// then name): every "Exception in thread" header, "Caused by:" and "Suppressed:" line at any depth, and a
// logged throwable ("pkg.Name: message" with a frame on the next line), by the simple name of its class; not the
// failures of a JUnit 4 console report ("N) test" and its trace), which the runner's count line states.
std::string extract_exception_summary(std::string_view text);
// "$PKn.SimpleName" when the simple name looks like an exception, else the whole name as one package token
// (names kept literal without a dictionary manager).
std::string encode_exception_class_name(std::string_view class_name,
                                        const core::dictionary_engine::DictionaryEngine& dictionary);

// The marker of one line, or none when the line has no marker shape or a field would hold "|" (a free-text
// last field may).
std::optional<std::string> java_marker(std::string_view line,
                                       const core::dictionary_engine::DictionaryEngine& dictionary);

// Every pass, the marker lines, then the output-size rule against `text`. With `timestamps`, each line goes
// through its convert_line before the marker rewrite.
std::string compact_java_stack(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary,
                               core::plugin_dispatcher::TimestampConverter* timestamps);
// The three markers turned back into trace lines; other lines unchanged, line ends kept.
std::string restore_java_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "java_stack", priority 86. Never declines a slice. load_config accepts a JavaStackConfig, otherwise
// "Invalid config type".
class JavaStackPlugin final : public kit::ConfiguredPlugin<kit::IdentifiedPlugin<IDENTITY>, JavaStackConfig> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  core::plugin_dispatcher::CompressResult compress_with_context(
      core::plugin_dispatcher::CompressContext& ctx) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
};

}  // namespace mossglint::plugins::java_stack_plugin
