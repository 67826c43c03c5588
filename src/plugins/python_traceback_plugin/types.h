// Compacts Python tracebacks into one-line markers: a header line becomes "$PY|TB", a frame line
// "$PY|FL|line|function|file" (the file's directory as a dictionary path token) and the exception line ending a
// traceback "$PY|EX|type|message" (a type that does not look like an exception becomes a package token).
// A marker is written only when the trimmed line is the header or frame itself, so a logger's prefix is kept.
// Before that, at most one fold: with two or more headers, a traceback whose exception type and frames (file,
// line and function of each) were already seen becomes "[DUPLICATE] Similar T #n: <exception line>", n counting
// the tracebacks of type T so far (one through other frames stays whole), and "[SUMMARY] ..." counts the types (the line ending a
// traceback, the first after its frames to start with a class name that no frame follows, names one whatever its
// script or suffix: "ОшибкаЗаписи: x", "django.template.exceptions.TemplateDoesNotExist: x"); the note replaces
// the traceback's own layout (frames, source lines, group borders) only: other lines inside it (an exception
// group's own exception line, a line another process printed into it) stay before the note. With one header
// and 16 or more frames, frames after the 15th and their source lines become one "[STACK] N frames (first 15
// shown, M omitted)" note, N counting the whole traceback: a line printed between its frames stays and does not
// end it. Otherwise repeated "During handling of the above exception" lines fold into "[CHAINED] K exceptions
// (see details below)". Lines keep their input order; a traceback that never reaches an exception line is
// written as it was. A lone "\r" ends a line as "\n" does, for the folds and the markers, on both sides, and
// stays where it was. A result that would not be shorter is the slice unchanged. decompress rebuilds the three
// markers and leaves every other line, and any marker it cannot rebuild, as it was; notes stay as they are.
#pragma once

#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::python_traceback_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"python_traceback", 80, {}};

// True for a text with a traceback header or `.py", line `.
bool is_python_traceback(std::string_view text);

// The name before the line's first ":" (trimmed, an exception group's "|" border removed) when it is one name
// that looks like an exception's; words such as "Internal Server Error" are none.
std::optional<std::string_view> extract_exception_type(std::string_view line);
// The line when it is a bare exception name at its start ("KeyboardInterrupt", "AssertionError").
std::optional<std::string_view> bare_exception_name(std::string_view line);

// `  File "<file>", line <digits>, in <function>` at the start of a text (the function runs to its end).
struct FrameFields {
  std::string_view file, line, function;
};
std::optional<FrameFields> frame_fields(std::string_view text);
// "<type>: <message>" at the start of a line, the type a dotted Python identifier (Unicode, as Python allows).
struct ExceptionFields {
  std::string_view type, message;
};
std::optional<ExceptionFields> exception_fields(std::string_view line);

// The folds, each over lines and writing every line followed by its own end (a note by "\n").
// The second and later "During handling of the above exception" lines fold into one note; K = their number.
std::string compress_chained_exceptions(std::string_view text);
// Frames 16 and on of each traceback fold into one note; N = that traceback's frame count.
std::string truncate_deep_stack(std::string_view text);
// Repeated tracebacks (same type, same frames) fold into duplicate notes; a summary line follows when any type
// was seen.
std::string dedupe_similar_exceptions(std::string_view text);

// The chosen fold, the markers, then the output-size rule against `text`.
std::string compact_python_traceback(std::string_view text,
                                     const core::dictionary_engine::DictionaryEngine& dictionary);
// The markers turned back into traceback lines; other lines unchanged, line ends kept.
std::string restore_python_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "python_traceback", priority 80. Never declines a slice. load_config accepts a CompiledPluginConfig
// (stored, read by nothing), otherwise "Invalid config".
class PythonTracebackPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;
};

}  // namespace mossglint::plugins::python_traceback_plugin
