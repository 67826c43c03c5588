// Shortens SQL text: inside the statements it recognises (statements.cpp), the value list of an INSERT longer
// than `max_values_len` bytes becomes a note giving its length ("VALUES (... 523 bytes truncated ...)"), and
// in texts longer than 50 bytes string literals become '?' and numbers ?. Everything outside those statements
// (prose, tool summaries, diagnostics, comments after a ";") keeps every character, and so does a statement
// line that carries an error signal ('failed', "error", ...). A text is SQL when it holds a statement and
// enough SQL keywords for its length, and no command stands before it (kit::behind_a_command: what a command
// printed, a file or a dump, keeps its values). String literals end at their line. Lossy: decompress returns
// its text unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::sql_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"sql", 110, {}};

struct SqlConfig {
  size_t max_values_len = 200;
  size_t min_detect_len = 20;
  bool mask_literals = true;
  bool reserved_flag = true;  // carried for configuration files; read by nothing
};

struct KeywordCount {
  size_t keywords = 0;    // non-overlapping keyword matches, leftmost alternative first
  bool statement = false;  // one of them is SELECT, INSERT, UPDATE, ... REPLACE
};
KeywordCount count_keywords(std::string_view text);

// One statement: from its keyword to its ";" (included) or the end of its last line.
struct Statement {
  core::utils::Span span;
  bool insert = false;
};
// The statements of `text` in order, at most `limit` of them; linear in the text.
std::vector<Statement> find_statements(std::string_view text, size_t limit = SIZE_MAX);

// `piece` with each INSERT value list longer than `max_values_len` bytes cut to a note; the list runs from the
// "(" after VALUES to the last ")" of that line. `notes` receives the byte ranges of the notes in `out`.
void cut_values(std::string_view piece, size_t max_values_len, std::string& out, std::vector<core::utils::Span>& notes);

// Matched with max(min(keywords * 15 / length, 0.95), 0.4); never below `min_detect_len` bytes, without a
// statement, or with a single keyword at 0.25 or less.
core::plugin_dispatcher::Detection sql_detection(std::string_view text, const SqlConfig& config);

// The next single-quoted literal ('' stands for a quote inside it) starting at or after `from`, never crossing
// a line feed: the same matches as '(?:''|[^'\n])*' in one forward pass.
std::optional<core::utils::Span> next_string_literal(std::string_view text, size_t from);

// The text with the long INSERT value lists of its statements cut and, when `mask_literals` is on and it is
// longer than 50 bytes, the literals of its statements masked (the cut notes keep their digits).
std::string compact_sql(std::string_view text, const SqlConfig& config);

// Numbers become ?, then '...' literals (to the next quote) become '?'.
std::string normalize_sql(std::string_view text);

// Plugin "sql", priority 110. load_config accepts an SqlConfig, otherwise "Invalid config type".
class SqlPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, SqlConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override { return normalize_sql(text); }
};

}  // namespace mossglint::plugins::sql_plugin
