#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "core/path_compressor/methods.h"
#include "core/plugin_config_loader/types.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/cr_pieces.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/trace_notes.h"
#include "plugins/python_traceback_plugin/types.h"

namespace mossglint::plugins::python_traceback_plugin {
namespace {

using core::utils::trim;
using core::utils::trim_end;
using core::utils::trim_start;
using kit::LineList;
using kit::run_line_pass;
using Lines = std::vector<std::string_view>;

constexpr std::array<std::string_view, 66> BUILTIN_EXCEPTIONS = {
    "BaseException", "Exception", "SystemExit", "KeyboardInterrupt", "GeneratorExit", "ArithmeticError",
    "FloatingPointError", "OverflowError", "ZeroDivisionError", "LookupError", "IndexError", "KeyError",
    "OSError", "IOError", "EnvironmentError", "BlockingIOError", "ChildProcessError", "ConnectionError",
    "BrokenPipeError", "ConnectionAbortedError", "ConnectionRefusedError", "ConnectionResetError",
    "FileExistsError", "FileNotFoundError", "InterruptedError", "IsADirectoryError", "NotADirectoryError",
    "PermissionError", "ProcessLookupError", "TimeoutError", "ImportError", "ModuleNotFoundError", "NameError",
    "UnboundLocalError", "SyntaxError", "IndentationError", "TabError", "AssertionError", "AttributeError",
    "BufferError", "EOFError", "MemoryError", "NotImplementedError", "RecursionError", "ReferenceError",
    "RuntimeError", "StopIteration", "StopAsyncIteration", "SystemError", "TypeError", "ValueError",
    "UnicodeError", "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeTranslateError", "Warning",
    "DeprecationWarning", "PendingDeprecationWarning", "UserWarning", "SyntaxWarning", "RuntimeWarning",
    "FutureWarning", "ImportWarning", "UnicodeWarning", "BytesWarning", "ResourceWarning",
};

constexpr std::string_view TRACEBACK = "Traceback (most recent call last):";  // traceback_re, a plain text
constexpr std::string_view FILE_MARK = "  File ";
constexpr std::string_view DURING_HANDLING = "During handling of the above exception";
constexpr size_t FRAMES_SHOWN = 15;

using core::utils::contains;

size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

bool passes_name_rule(std::string_view name) {
  if (std::find(BUILTIN_EXCEPTIONS.begin(), BUILTIN_EXCEPTIONS.end(), name) != BUILTIN_EXCEPTIONS.end())
    return true;
  return (name.size() >= 5 && name.ends_with("Error")) || (name.size() >= 9 && name.ends_with("Exception")) ||
         (name.size() >= 7 && name.ends_with("Warning"));
}

// The bytes of a dotted name at the start of `s`: Python's identifiers are Unicode ("store.ОшибкаЗаписи"), so a
// name runs over every character an identifier may hold, and over dots.
size_t name_length(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[n]);
    if (b < 0x80) {
      if (b != '.' && !core::utils::is_identifier_continue(b)) break;
      ++n;
      continue;
    }
    size_t len = 0;
    if (!core::utils::is_identifier_continue(core::utils::decode_utf8(s, n, &len))) break;
    n += len;
  }
  return n;
}

bool is_name(std::string_view s) { return !s.empty() && name_length(s) == s.size(); }

// A class name as Python writes an exception's, plain or module-qualified ("ОшибкаЗаписи",
// "django.template.exceptions.TemplateDoesNotExist"): the class starts with a letter that is not lower case (a
// capital, or a letter of a script without case), whatever it ends in.
bool class_name(std::string_view name) {
  if (!is_name(name) || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return false;
  const size_t dot = name.rfind('.');
  size_t len = 0;
  const char32_t first = core::utils::decode_utf8(name, dot == std::string_view::npos ? 0 : dot + 1, &len);
  return core::utils::is_identifier_start(first) && first != '_' && !core::utils::is_lower_case_letter(first);
}

// Python writes every exception outside the built-ins with its module, whatever its class is called.
bool qualified_class_name(std::string_view name) {
  return name.find('.') != std::string_view::npos && class_name(name);
}

// The exception name ending a traceback, in either form, or a qualified class name there.
std::optional<std::string_view> exception_name(std::string_view line) {
  if (auto name = extract_exception_type(line)) return name;
  if (auto name = bare_exception_name(line)) return name;
  if (auto ex = exception_fields(line); ex && qualified_class_name(ex->type)) return ex->type;
  if (std::string_view t = trim_end(line); qualified_class_name(t)) return t;
  return std::nullopt;
}

// The class a line names when it stands where a traceback's exception line stands, "Name: message" or a bare
// "Name" at the line's start: there a class the script itself defines is written without its module and may be
// called anything ("ОшибкаЗаписи: значение не является числом"), so its place, not its name, tells it.
std::optional<std::string_view> class_at_line_start(std::string_view line) {
  std::string_view name = trim_end(line);
  if (auto ex = exception_fields(line)) name = ex->type;
  if (!class_name(name)) return std::nullopt;
  return name;
}

LineList chained_lines(const Lines& in) {
  LineList out;
  size_t seen = 0;
  std::optional<size_t> note;
  for (std::string_view line : in) {
    if (!contains(line, DURING_HANDLING)) {
      out.add(line);
    } else if (++seen == 1) {
      out.add(line);
    } else if (seen == 2) {
      note = out.add_slot();
    }
  }
  if (note) out.fill(*note, "[CHAINED] " + std::to_string(seen - 1) + " exceptions (see details below)");
  return out;
}

// The line that ends a traceback in the deep-stack fold: a "name: message" shape or a bare exception name.
bool ends_traceback(std::string_view line) {
  if (line == ":") return true;
  if (line.size() >= 2 && contains(line, ":") && !line.starts_with("  ")) return true;
  return bare_exception_name(line).has_value();
}

// True when the next non-blank line after `i` is a frame line: the line at `i` was printed into the traceback
// (another process's log line) and does not end it.
bool frame_follows(const Lines& in, size_t i) {
  for (size_t j = i + 1; j < in.size(); ++j)
    if (!trim(in[j]).empty()) return contains(in[j], FILE_MARK);
  return false;
}

// The class the line at `i` names as the line ending a traceback whose frames came before it: the first line
// after them that names a class at its start and no further frame follows.
std::optional<std::string_view> class_at_end(const Lines& in, size_t i) {
  auto name = class_at_line_start(in[i]);
  if (!name || frame_follows(in, i)) return std::nullopt;
  return name;
}

// A frame's source or caret line, indented under its frame line.
bool is_source_line(std::string_view line) { return line.starts_with("    ") || line.starts_with('\t'); }

LineList truncate_lines(const Lines& in) {
  LineList out;
  kit::FrameFold fold(out, FRAMES_SHOWN);
  bool in_traceback = false;
  size_t frames = 0;  // of the open traceback
  const auto close = [&] {
    fold.close();
    frames = 0;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    std::string_view line = in[i];
    if (contains(line, TRACEBACK)) {
      close();
      out.add(line);
      in_traceback = true;
    } else if (in_traceback && contains(line, FILE_MARK)) {
      fold.frame(line);
      ++frames;
    } else if (in_traceback) {
      if (frames > FRAMES_SHOWN && is_source_line(line)) continue;  // an omitted frame's code goes with it
      out.add(line);
      if ((ends_traceback(line) && !frame_follows(in, i)) || (frames > 0 && class_at_end(in, i))) {
        in_traceback = false;
        close();
      }
    } else {
      out.add(line);
    }
  }
  close();
  return out;
}

// A line of a traceback's own layout: blank, a frame or its indented source and caret lines, or an exception
// group's border; inside a group the text after "| " is read. Any other line inside a traceback names an
// exception (a group's own exception line) or was printed into it by another process.
bool is_traceback_layout(std::string_view line) {
  std::string_view t = trim_start(line);
  if (t.empty() || t.front() == '+') return true;
  std::string_view body = line;
  if (t.front() == '|') {
    body = t.substr(1);
    if (body.starts_with(' ')) body.remove_prefix(1);
    if (trim(body).empty()) return true;
  }
  return body.starts_with(' ') || body.starts_with('\t');
}

// The frames a traceback shows, file, line and function each, as one key: a traceback of a type seen before is
// the same failure only where it passed through the same frames. A frame is read where its "  File " stands, so a
// prefix a log writer puts before each line (a timestamp, a unit's name) does not tell two frames apart.
std::string frames_key(const Lines& in, size_t from, size_t end) {
  std::string key;
  for (size_t i = from; i < end; ++i) {
    const size_t at = in[i].find(FILE_MARK);
    if (at == std::string_view::npos) continue;
    auto frame = frame_fields(in[i].substr(at));
    if (!frame) continue;
    key.append(frame->file);
    key += '\n';
    key.append(frame->line);
    key += '\n';
    key.append(frame->function);
    key += '\n';
  }
  return key;
}

LineList dedupe_lines(const Lines& in) {
  LineList out;
  std::map<std::string_view, size_t> census;
  std::map<std::string_view, size_t> flushed;
  std::set<std::pair<std::string_view, std::string>> seen;  // type and frames of the tracebacks written whole
  size_t total = 0;
  constexpr size_t NONE = static_cast<size_t>(-1);
  size_t start = NONE;  // first line of the open traceback
  bool framed = false;  // the open traceback has shown a frame
  auto write_block = [&](size_t end, std::optional<std::string_view> type, std::string_view exception_line) {
    if (start == NONE) return;
    size_t from = start;
    start = NONE;
    if (type) {
      size_t n = ++flushed[*type];
      // A traceback through other frames is another failure and stays whole; only a repeat folds.
      if (!seen.emplace(*type, frames_key(in, from, end)).second) {
        // The note stands for the traceback's own lines; lines printed into it stay.
        for (size_t i = from + 1; i + 1 < end; ++i)
          if (!is_traceback_layout(in[i])) out.add(in[i]);
        std::string note = "[DUPLICATE] Similar ";
        note.append(*type);
        note += " #" + std::to_string(n) + ": ";
        note.append(exception_line);
        out.add_owned(std::move(note));
        return;
      }
    }
    for (size_t i = from; i < end; ++i) out.add(in[i]);  // first through its frames, or never typed: as it was
  };
  for (size_t i = 0; i < in.size(); ++i) {
    std::string_view line = in[i];
    if (contains(line, TRACEBACK)) {
      write_block(i, std::nullopt, {});
      start = i;
      framed = false;
      continue;
    }
    std::optional<std::string_view> name = start != NONE ? exception_name(line) : extract_exception_type(line);
    if (!name && start != NONE && framed) name = class_at_end(in, i);
    framed = framed || (start != NONE && contains(line, FILE_MARK));
    if (name) {
      ++census[*name];
      ++total;
    }
    if (start == NONE) {
      out.add(line);
    } else if (name) {
      write_block(i + 1, name, line);
    }
  }
  write_block(in.size(), std::nullopt, {});
  if (total > 0) out.add_owned(kit::exception_summary(census, total));
  return out;
}

// A frame line as Python writes it, two blanks before "File": the marker gives back exactly that, so a frame
// indented otherwise (a doctest in a docstring) stays as written.
std::optional<FrameFields> frame_line(std::string_view line) {
  size_t indent = line.size() - trim_start(line).size();
  if (indent != 2) return std::nullopt;
  return frame_fields(line);
}

// Each line's marker, or the line, followed by its own end in `source` (a note's is "\n").
std::string mark_lines(const Lines& in, std::string_view source,
                       const core::dictionary_engine::DictionaryEngine& dictionary) {
  std::string out;
  bool in_traceback = false;
  bool framed = false;  // the open traceback has shown a frame
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string_view line = in[i];
    if (contains(line, TRACEBACK)) {
      in_traceback = true;
      framed = false;
      // Only the header as Python writes it: an indented one (a doctest) keeps its indentation.
      out.append(line == TRACEBACK ? std::string_view("$PY|TB") : line);
    } else if (auto frame = in_traceback ? frame_line(line) : std::nullopt;
               frame && !contains(frame->function, "|")) {
      auto file = core::path_compressor::replace_paths_in_text_scoped(frame->file, dictionary, nullptr);
      framed = true;
      out += "$PY|FL|";
      out.append(frame->line);
      out += '|';
      out.append(frame->function);
      out += '|';
      out.append(file.str());
    } else if (auto ex = in_traceback ? exception_fields(line) : std::nullopt) {
      in_traceback = false;
      out += "$PY|EX|";
      if (passes_name_rule(ex->type))
        out.append(ex->type);
      else
        out += dictionary.add_package(ex->type);
      out += '|';
      out.append(ex->message);
    } else {
      if (in_traceback && (bare_exception_name(line) || (framed && class_at_end(in, i)))) in_traceback = false;
      framed = framed || (in_traceback && contains(line, FILE_MARK));
      out.append(line);
    }
    out.append(kit::line_end_in(source, line));
  }
  return out;
}

}  // namespace

bool is_python_traceback(std::string_view text) { return kit::holds_python_traceback(text); }

std::optional<std::string_view> extract_exception_type(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view candidate = trim(line.substr(0, colon));
  // An exception group draws its border before the members' lines ("  | ValueError: x").
  while (candidate.starts_with('|')) candidate = trim(candidate.substr(1));
  // A name, not words that end in one: "Internal Server Error: /boom/" is a log line.
  if (!is_name(candidate)) return std::nullopt;
  if (!passes_name_rule(candidate)) return std::nullopt;
  return candidate;
}

std::optional<std::string_view> bare_exception_name(std::string_view line) {
  std::string_view name = trim_end(line);
  if (!is_name(name)) return std::nullopt;
  if (!passes_name_rule(name)) return std::nullopt;
  return name;
}

std::optional<FrameFields> frame_fields(std::string_view s) {
  constexpr std::string_view OPEN = "  File \"";
  if (!s.starts_with(OPEN)) return std::nullopt;
  size_t quote = s.find('"', OPEN.size());
  if (quote == std::string_view::npos || quote == OPEN.size()) return std::nullopt;
  FrameFields f;
  f.file = s.substr(OPEN.size(), quote - OPEN.size());
  std::string_view rest = s.substr(quote + 1);
  if (!rest.starts_with(", line ")) return std::nullopt;
  rest.remove_prefix(7);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  f.line = rest.substr(0, digits);
  rest.remove_prefix(digits);
  if (!rest.starts_with(", in ") || rest.size() == 5) return std::nullopt;
  f.function = rest.substr(5);
  return f;
}

std::optional<ExceptionFields> exception_fields(std::string_view line) {
  const size_t n = name_length(line);
  if (n == 0 || line.substr(n, 2) != ": ") return std::nullopt;
  return ExceptionFields{line.substr(0, n), line.substr(n + 2)};
}

std::string compress_chained_exceptions(std::string_view text) { return run_line_pass(text, chained_lines); }
std::string truncate_deep_stack(std::string_view text) { return run_line_pass(text, truncate_lines); }
std::string dedupe_similar_exceptions(std::string_view text) { return run_line_pass(text, dedupe_lines); }

std::string compact_python_traceback(std::string_view text,
                                     const core::dictionary_engine::DictionaryEngine& dictionary) {
  LineList input = LineList::of(text);
  size_t headers = count_of(text, TRACEBACK);
  LineList folded;
  const Lines* lines = &input.lines();
  if (headers >= 2) {
    folded = dedupe_lines(input.lines());
    lines = &folded.lines();
  } else if (count_of(text, FILE_MARK) >= FRAMES_SHOWN + 1) {
    folded = truncate_lines(input.lines());
    lines = &folded.lines();
  } else if (contains(text, DURING_HANDLING)) {
    folded = chained_lines(input.lines());
    lines = &folded.lines();
  }
  return core::utils::roi::prefer_non_expanding(text, mark_lines(*lines, text, dictionary));
}

namespace {

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  // A lone "\r" ends a line: each piece between them is rebuilt on its own, written straight into the walk's
  // output (a field may expand to a great length).
  auto rebuild = [&dictionary](std::string_view line, std::string& out) -> bool {
    if (line == "$PY|TB") {
      out += TRACEBACK;
      return true;
    }
    if (line.starts_with("$PY|FL|")) {
      auto f = kit::split_marker_fields(line, 5);
      if (f.size() < 5) return false;
      out += "  File \"";
      dictionary.append_resolved(trim_end(f[4]), out);
      out += "\", line ";
      out.append(f[2]);
      out += ", in ";
      out.append(f[3]);
      return true;
    }
    if (line.starts_with("$PY|EX|")) {
      auto f = kit::split_marker_fields(line, 4);
      if (f.size() < 4) return false;
      dictionary.append_resolved(f[2], out);
      out += ": ";
      out.append(f[3]);
      return true;
    }
    return false;
  };
  return kit::line_restorer_into("", [rebuild](std::string_view line, std::string& out) {
    return kit::append_rebuilt_cr_pieces(line, out, rebuild);
  });
}

}  // namespace

std::string restore_python_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> PythonTracebackPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

core::plugin_dispatcher::Detection PythonTracebackPlugin::detect(const core::text_slicer::Slice& slice) const {
  return {kit::holds_python_traceback(slice) && !kit::behind_print_command(slice), 0.9f};
}

core::plugin_dispatcher::CompressResult PythonTracebackPlugin::compress(
    const core::text_slicer::Slice& slice, core::dictionary_engine::DictionaryEngine& dictionary,
    core::dedup_engine::DedupEngine&, std::pmr::memory_resource& arena) const {
  std::string out = compact_python_traceback(slice.text, dictionary);
  return core::plugin_dispatcher::single_text_result(slice, arena, out, IDENTITY.name);
}

std::string PythonTracebackPlugin::decompress(std::string_view text,
                                              const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_python_markers(text, dictionary);
}

bool PythonTracebackPlugin::decompress_needed(std::string_view text) const { return contains(text, "$PY|"); }

core::plugin_dispatcher::ConfigError PythonTracebackPlugin::load_config(
    const core::plugin_dispatcher::ConfigRef& config) {
  // Nothing reads a stored configuration, so an accepted one is not kept.
  if (config.get<core::plugin_config_loader::CompiledPluginConfig>() == nullptr)
    return std::string("Invalid config");
  return std::nullopt;
}

}  // namespace mossglint::plugins::python_traceback_plugin
