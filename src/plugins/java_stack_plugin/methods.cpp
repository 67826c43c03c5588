#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/utils/roi.h"
#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/java_stack_plugin/types.h"
#include "plugins/kit/cr_pieces.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/trace_notes.h"

namespace mossglint::plugins::java_stack_plugin {
namespace {

using core::utils::trim_start;
using kit::LineList;
using kit::run_line_pass;
using Lines = std::vector<std::string_view>;

constexpr std::array<std::string_view, 61> KNOWN_JAVA_EXCEPTIONS = {
    "Throwable", "Exception", "Error", "RuntimeException", "NullPointerException", "IllegalArgumentException",
    "IllegalStateException", "IllegalAccessException", "IllegalMonitorStateException",
    "IllegalThreadStateException", "IndexOutOfBoundsException", "ArrayIndexOutOfBoundsException",
    "StringIndexOutOfBoundsException", "ClassCastException", "ClassNotFoundException", "ClassFormatError",
    "NumberFormatException", "UnsupportedOperationException", "ArithmeticException",
    "ConcurrentModificationException", "NoSuchElementException", "NoSuchMethodException", "NoSuchFieldException",
    "NoSuchMethodError", "NoSuchFieldError", "StackOverflowError", "OutOfMemoryError", "NoClassDefFoundError",
    "IncompatibleClassChangeError", "VerifyError", "ExceptionInInitializerError", "AbstractMethodError",
    "AssertionError", "BootstrapMethodError", "CloneNotSupportedException", "InstantiationException",
    "InstantiationError", "InternalError", "InterruptedException", "NegativeArraySizeException", "LinkageError",
    "SecurityException", "TypeNotPresentException", "UnknownError", "UnsatisfiedLinkError",
    "UnsupportedClassVersionError", "IOException", "EOFException", "FileNotFoundException",
    "UncheckedIOException", "InvalidObjectException", "NotSerializableException", "StreamCorruptedException",
    "SQLException", "SQLTimeoutException", "SQLSyntaxErrorException", "CancellationException",
    "CompletionException", "ExecutionException", "RejectedExecutionException", "TimeoutException",
};

constexpr std::string_view EXCEPTION_IN_THREAD = "Exception in thread";  // EXCEPTION_RE: a plain substring
constexpr std::string_view CAUSED_BY = "Caused by: ";
constexpr size_t FRAMES_SHOWN = 20;
constexpr char JEX[] = "$JEX|";
constexpr char JST[] = "$JST|";
constexpr char JCB[] = "$JCB|";

using core::utils::contains;
bool is_header(std::string_view line) { return contains(line, EXCEPTION_IN_THREAD); }
bool is_blank(std::string_view line) { return trim_start(line).empty(); }

// STACK_FRAME_RE "^\s*at ".
bool is_frame(std::string_view line) { return trim_start(line).starts_with("at "); }

// CAUSED_BY_RE "^\t?Caused by:".
bool is_cause(std::string_view line) {
  if (!line.empty() && line[0] == '\t') line.remove_prefix(1);
  return line.starts_with("Caused by:");
}

// "^\s*Suppressed:".
bool is_suppressed_header(std::string_view line) { return trim_start(line).starts_with("Suppressed:"); }

size_t indent_of(std::string_view line) { return line.size() - trim_start(line).size(); }

std::string join_block(const Lines& lines, size_t from, size_t to) {
  std::string key;
  for (size_t i = from; i < to; ++i) {
    key.append(lines[i]);
    key.push_back('\n');
  }
  return key;
}

LineList dedupe_lines(const Lines& in) {
  struct Seen {
    size_t count = 0;
    size_t note = 0;
  };
  LineList out;
  std::unordered_map<std::string, Seen> seen;
  std::vector<std::pair<size_t, const Seen*>> notes;
  bool in_block = false;
  size_t start = 0, end = 0;  // the pending block is in[start, end)
  // The blank line closing a block goes with it: after the block or its note, and away with a later copy.
  auto flush = [&](const std::string_view* closing = nullptr) {
    if (start == end) return;
    Seen& s = seen[join_block(in, start, end)];
    if (++s.count == 1) {
      for (size_t i = start; i < end; ++i) out.add(in[i]);
    } else if (s.count == 2) {
      s.note = out.add_slot();
      notes.emplace_back(s.note, &s);
    }
    if (closing && s.count <= 2) out.add(*closing);
    start = end = 0;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    std::string_view line = in[i];
    if (is_header(line)) {
      flush();
      start = i;
      end = i + 1;
      in_block = true;
    } else if (!in_block) {
      out.add(line);
    } else if (is_blank(line)) {
      in_block = false;
      flush(&in[i]);
    } else {
      end = i + 1;
    }
  }
  flush();
  for (auto [slot, s] : notes)
    out.fill(slot, "[DUPLICATE] Same exception occurred " + std::to_string(s->count) + " times (first shown)");
  return out;
}

std::optional<std::string_view> logged_throwable(const Lines& in, size_t i);

LineList truncate_lines(const Lines& in) {
  LineList out;
  kit::FrameFold fold(out, FRAMES_SHOWN);
  bool in_trace = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string_view line = in[i];
    if (is_header(line)) {
      fold.close();
      out.add(line);
      in_trace = true;
    } else if (in_trace && logged_throwable(in, i)) {
      // A caught exception printed after the trace (printStackTrace): its frames are its own, counted apart.
      fold.close();
      out.add(line);
    } else if (!in_trace) {
      out.add(line);
    } else if (is_frame(line)) {
      fold.frame(line);
    } else if (is_cause(line) || is_blank(line)) {
      fold.close();
      out.add(line);
      in_trace = false;
    } else {
      out.add(line);
    }
  }
  fold.close();
  return out;
}

// An unindented line other than a cause line or a deep-stack note begins the next trace.
bool starts_trace(std::string_view line) {
  if (is_header(line)) return true;
  if (line.empty() || indent_of(line) > 0) return false;
  return !line.starts_with("Caused by:") && !line.starts_with("[STACK] ");
}

LineList suppressed_lines(const Lines& in) {
  LineList out;
  size_t seen = 0;  // "Suppressed:" headers of the current trace
  std::optional<size_t> note;
  bool in_block = false;
  size_t block_indent = 0;
  auto end_trace = [&]() {
    if (note) out.fill(*note, "[SUPPRESSED] " + std::to_string(seen - 1) + " exceptions (details omitted)");
    note.reset();
    seen = 0;
    in_block = false;
  };
  for (std::string_view line : in) {
    if (is_suppressed_header(line)) {
      if (++seen == 2) note = out.add_slot();
      out.add(line);
      in_block = true;
      block_indent = indent_of(line);
      continue;
    }
    if (starts_trace(line)) end_trace();
    if (in_block) {
      if (is_blank(line)) {  // ends the block; a line of the text, no detail of the block
        out.add(line);
        in_block = false;
        continue;
      }
      if (indent_of(line) <= block_indent) {
        in_block = false;
      } else if (is_frame(line)) {
        if (seen < 2) out.add(line);
        continue;
      }
    }
    out.add(line);
  }
  end_trace();
  return out;
}

bool qualifies(std::string_view simple) {
  if (std::find(KNOWN_JAVA_EXCEPTIONS.begin(), KNOWN_JAVA_EXCEPTIONS.end(), simple) != KNOWN_JAVA_EXCEPTIONS.end())
    return true;
  return (simple.size() >= 5 && simple.ends_with("Error")) ||
         (simple.size() >= 9 && (simple.ends_with("Exception") || simple.ends_with("Throwable")));
}

bool is_class_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The simple name of the class that `s` starts with when the class ends `s` or a ":" follows it, as a
// throwable prints itself ("pkg.Name" or "pkg.Name: message"), and it names a class: qualified, or a simple
// name that looks like an exception.
std::optional<std::string_view> printed_throwable(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_class_char(s[n])) ++n;
  if (n == 0 || (n < s.size() && s[n] != ':')) return std::nullopt;
  std::string_view cls = s.substr(0, n);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (cls.front() == '.' || cls.back() == '.' || is_digit(cls.front())) return std::nullopt;
  const size_t dot = cls.rfind('.');
  std::string_view simple = dot == std::string_view::npos ? cls : cls.substr(dot + 1);
  if (is_digit(simple.front()) || (dot == std::string_view::npos && !qualifies(simple))) return std::nullopt;
  return simple;
}

// The throwable a header names: `Exception in thread "<name>" <class>[: message]` (the thread's name may hold
// a quote and a blank, so each `" ` after the header is tried).
std::optional<std::string_view> header_throwable(std::string_view line) {
  size_t at = line.find(EXCEPTION_IN_THREAD);
  if (at == std::string_view::npos) return std::nullopt;
  for (size_t q = line.find("\" ", at); q != std::string_view::npos; q = line.find("\" ", q + 2))
    if (auto name = printed_throwable(line.substr(q + 2))) return name;
  return std::nullopt;
}

// The simple name of a logged throwable at line i: a printed throwable at the line's start with a frame next.
std::optional<std::string_view> logged_throwable(const Lines& in, size_t i) {
  const std::string_view line = in[i];
  if (line.empty() || indent_of(line) > 0 || i + 1 >= in.size() || !is_frame(in[i + 1])) return std::nullopt;
  return printed_throwable(line);
}

// Whether line i opens a failure of a JUnit 4 console report: "N) " and the failing test's name ("method(Class)",
// or a class's for a failure outside any test), and the failure's trace on the next line.
bool junit_failure_heading(const Lines& in, size_t i) {
  std::string_view line = in[i];
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || line.substr(digits, 2) != ") ") return false;
  const std::string_view test = line.substr(digits + 2);
  const bool named = !test.empty() && ((test.back() == ')' && contains(test, "(")) ||
                                       std::all_of(test.begin(), test.end(), is_class_char));
  return named && i + 1 < in.size() && indent_of(in[i + 1]) == 0 && printed_throwable(in[i + 1]).has_value();
}

// The simple name of each exception `in` reports: "Exception in thread" headers, causes and suppressed
// exceptions at any depth, and a logged throwable (a line that is a printed throwable with a frame next). The
// failures of a JUnit 4 console report (each trace under its "N) test" heading, to the next heading or a blank
// line) are the runner's, which its own count line states: they are not counted.
std::map<std::string_view, size_t> exception_census(const Lines& in, size_t& total) {
  std::map<std::string_view, size_t> counts;
  total = 0;
  bool junit_failure = false;
  for (size_t i = 0; i < in.size(); ++i) {
    std::string_view line = in[i];
    if (junit_failure_heading(in, i)) {
      junit_failure = true;
      continue;
    }
    if (is_blank(line)) junit_failure = false;
    std::optional<std::string_view> name;
    if (is_header(line)) {
      name = header_throwable(line);
    } else if (junit_failure) {
      continue;
    } else if (std::string_view t = trim_start(line); t.starts_with(CAUSED_BY)) {
      name = printed_throwable(t.substr(CAUSED_BY.size()));
    } else if (t.starts_with("Suppressed: ")) {
      name = printed_throwable(t.substr(12));
    } else {
      name = logged_throwable(in, i);
    }
    if (!name) continue;
    core::utils::saturating_inc(counts[*name]);
    core::utils::saturating_inc(total);
  }
  return counts;
}

// `in` and, when `counted` reports any exception, the census line of `counted`.
LineList summary_lines(const Lines& in, const Lines& counted) {
  LineList out;
  for (std::string_view line : in) out.add(line);
  size_t total = 0;
  auto counts = exception_census(counted, total);
  if (total > 0) out.add_owned(kit::exception_summary(counts, total));
  return out;
}

LineList own_summary_lines(const Lines& in) { return summary_lines(in, in); }

bool has_bar(std::string_view s) { return contains(s, "|"); }

}  // namespace

std::optional<std::string> java_marker(std::string_view line,
                                       const core::dictionary_engine::DictionaryEngine& dictionary) {
  if (is_header(line)) {
    size_t at = line.find("java.");
    if (at == std::string_view::npos) return std::nullopt;
    size_t colon = line.find(':', at);
    std::string_view prefix = line.substr(0, at);
    std::string_view cls = line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon);
    if (has_bar(prefix) || has_bar(cls)) return std::nullopt;
    std::string out = JEX;
    out.append(prefix);
    out += '|';
    out += encode_exception_class_name(cls, dictionary);
    out += '|';
    out.append(rest);
    return out;
  }
  if (is_frame(line)) {
    // The usual frame indent is one tab; any other (a suppressed block's two tabs, blanks) is kept in front of
    // the package field, and a frame without indent stays as written.
    std::string_view indent = line.substr(0, line.find_first_not_of(" \t"));
    if (indent.empty() || !line.substr(indent.size()).starts_with("at ")) return std::nullopt;
    std::string_view body = line.substr(indent.size() + 3);
    if (body.starts_with(' ') || body.starts_with('\t')) return std::nullopt;  // it would read as indent
    size_t paren = body.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    std::string_view qualified = body.substr(0, paren);
    size_t last = qualified.rfind('.');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    size_t cut = qualified.rfind('.', last - 1);
    if (cut == std::string_view::npos) return std::nullopt;
    std::string_view package = qualified.substr(0, cut);
    std::string_view class_method = qualified.substr(cut + 1);
    if (has_bar(package) || has_bar(class_method)) return std::nullopt;
    std::string out = JST;
    if (indent != "\t") out.append(indent);
    out += dictionary.add_package(package);
    out += '|';
    out.append(class_method);
    out += '|';
    out.append(body.substr(paren));
    return out;
  }
  if (is_cause(line)) {
    // A tab-led cause belongs to a suppressed exception; rebuilt without its tab it would read as the cause of
    // the trace itself, so it stays as written.
    if (!line.starts_with(CAUSED_BY)) return std::nullopt;
    std::string_view after = line.substr(CAUSED_BY.size());
    size_t colon = after.find(':');
    std::string_view cls = after.substr(0, colon);
    if (has_bar(cls)) return std::nullopt;
    std::string out = JCB;
    out += encode_exception_class_name(cls, dictionary);
    out += '|';
    if (colon != std::string_view::npos) out.append(after.substr(colon));
    return out;
  }
  return std::nullopt;
}

std::optional<float> java_confidence(std::string_view text) { return kit::jvm_trace_confidence(text); }

std::string dedupe_same_stack(std::string_view text) { return run_line_pass(text, dedupe_lines); }
std::string truncate_deep_stack(std::string_view text) { return run_line_pass(text, truncate_lines); }
std::string compress_suppressed_exceptions(std::string_view text) { return run_line_pass(text, suppressed_lines); }
std::string extract_exception_summary(std::string_view text) { return run_line_pass(text, own_summary_lines); }

std::string encode_exception_class_name(std::string_view class_name,
                                        const core::dictionary_engine::DictionaryEngine& dictionary) {
  size_t dot = class_name.rfind('.');
  if (dot == std::string_view::npos) return dictionary.add_package(class_name);
  std::string_view package = class_name.substr(0, dot);
  std::string_view simple = class_name.substr(dot + 1);
  if (!qualifies(simple)) return dictionary.add_package(class_name);
  if (package.empty()) return std::string(simple);
  std::string out = dictionary.add_package(package);
  out += '.';
  out.append(simple);
  return out;
}

std::string compact_java_stack(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary,
                               core::plugin_dispatcher::TimestampConverter* timestamps) {
  LineList input = LineList::of(text);
  LineList deduped = dedupe_lines(input.lines());
  LineList truncated = truncate_lines(deduped.lines());
  LineList folded = suppressed_lines(truncated.lines());
  // The census counts what the input holds, folded copies and blocks included.
  LineList summarised = summary_lines(folded.lines(), input.lines());
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : summarised.lines()) {
    std::optional<std::string> converted;
    if (timestamps) {
      auto c = timestamps->convert_line(line);
      if (c.changed()) converted = std::move(*c.rewritten);
    }
    std::string_view current = converted ? std::string_view(*converted) : line;
    if (auto marker = java_marker(current, dictionary))
      out += *marker;
    else
      out.append(current);
    // A lone "\r" ends a line as "\n" does and stays where it was: decompress rebuilds each piece on its own.
    out.append(kit::line_end_in(text, line));
  }
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

namespace {

// The rebuilt line appended to `out`; false for a line this plugin did not write.
bool append_restored_line(std::string_view line, const core::dictionary_engine::Dictionary& dictionary,
                          std::string& out) {
  if (line.starts_with(JEX)) {
    auto f = kit::split_marker_fields(line, 4);
    if (f.size() < 4) return false;
    out.append(f[1]);
    dictionary.append_resolved(f[2], out);
    out.append(f[3]);
    return true;
  }
  if (line.starts_with(JST)) {
    auto f = kit::split_marker_fields(line, 4);
    if (f.size() < 4) return false;
    // Blanks and tabs in front of the package are the frame's own indent; none stands for one tab.
    const size_t indent = std::min(f[1].find_first_not_of(" \t"), f[1].size());
    if (indent == 0) {
      out += '\t';
    } else {
      out.append(f[1].substr(0, indent));
    }
    out += "at ";
    dictionary.append_resolved(f[1].substr(indent), out);
    out += '.';
    out.append(f[2]);
    out.append(f[3]);
    return true;
  }
  if (line.starts_with(JCB)) {
    auto f = kit::split_marker_fields(line, 3);
    if (f.size() < 3) return false;
    out += CAUSED_BY;
    dictionary.append_resolved(f[1], out);
    out.append(f[2]);
    return true;
  }
  return false;
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  // A marker may follow a lone "\r" inside the line: every line holding "$" is offered.
  return kit::line_restorer_into("", [&dictionary](std::string_view line, std::string& out) {
    return kit::append_rebuilt_cr_pieces(line, out, [&](std::string_view piece, std::string& into) {
      return append_restored_line(piece, dictionary, into);
    });
  });
}

}  // namespace

std::string restore_java_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> JavaStackPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

core::plugin_dispatcher::Detection JavaStackPlugin::detect(const core::text_slicer::Slice& slice) const {
  // The slice's one keyword pass answers the same cues the text searches would.
  auto confidence = kit::jvm_trace_confidence(slice);
  return {confidence.has_value() && !kit::behind_print_command(slice), confidence.value_or(0.0f)};
}

core::plugin_dispatcher::CompressResult JavaStackPlugin::compress(const core::text_slicer::Slice& slice,
                                                                  core::dictionary_engine::DictionaryEngine& dictionary,
                                                                  core::dedup_engine::DedupEngine&,
                                                                  std::pmr::memory_resource& arena) const {
  std::string out = compact_java_stack(slice.text, dictionary, nullptr);
  return core::plugin_dispatcher::single_text_result(slice, arena, out, IDENTITY.name);
}

core::plugin_dispatcher::CompressResult JavaStackPlugin::compress_with_context(
    core::plugin_dispatcher::CompressContext& ctx) const {
  std::string out = compact_java_stack(ctx.slice.text, ctx.dictionary, &ctx.timestamps);
  return core::plugin_dispatcher::single_text_result(ctx.slice, ctx.arena, out, IDENTITY.name);
}

std::string JavaStackPlugin::decompress(std::string_view text,
                                        const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_java_markers(text, dictionary);
}

bool JavaStackPlugin::decompress_needed(std::string_view text) const {
  // One pass over the '$'s for all three markers.
  for (size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    const std::string_view mark = text.substr(at, 5);
    if (mark == JEX || mark == JST || mark == JCB) return true;
  }
  return false;
}

}  // namespace mossglint::plugins::java_stack_plugin
