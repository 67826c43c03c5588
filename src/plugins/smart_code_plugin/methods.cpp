#include <algorithm>

#include "core/dictionary_engine/engine.h"
#include "core/dictionary_engine/token.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/smart_code_plugin/types.h"

namespace mossglint::plugins::smart_code_plugin {

const std::array<std::string_view, 92> KEEP_NAMES = {
    "SyntaxError", "TypeError", "ReferenceError", "RangeError", "URIError", "EvalError", "AggregateError",
    "InternalError", "UnhandledPromiseRejectionWarning", "DeprecationWarning", "AssertionError", "AttributeError",
    "ArithmeticError", "ZeroDivisionError", "FloatingPointError", "OverflowError", "LookupError", "IndexError",
    "ImportError", "ModuleNotFoundError", "NameError", "UnboundLocalError", "IndentationError", "BufferError",
    "MemoryError", "NotImplementedError", "RecursionError", "RuntimeError", "StopIteration",
    "StopAsyncIteration", "SystemError", "SystemExit", "ValueError", "UnicodeError", "UnicodeDecodeError",
    "UnicodeEncodeError", "UnicodeTranslateError", "OSError", "EnvironmentError", "BlockingIOError",
    "ChildProcessError", "ConnectionError", "BrokenPipeError", "ConnectionAbortedError", "ConnectionRefusedError",
    "ConnectionResetError", "FileExistsError", "FileNotFoundError", "InterruptedError", "IsADirectoryError",
    "NotADirectoryError", "PermissionError", "ProcessLookupError", "TimeoutError", "PendingDeprecationWarning",
    "ResourceWarning", "UserWarning", "SyntaxWarning", "RuntimeWarning", "FutureWarning", "ImportWarning",
    "UnicodeWarning", "BytesWarning", "NullPointerException", "IllegalArgumentException",
    "IllegalStateException", "IndexOutOfBoundsException", "ArrayIndexOutOfBoundsException",
    "StringIndexOutOfBoundsException", "ClassCastException", "ClassNotFoundException", "NumberFormatException",
    "UnsupportedOperationException", "ArithmeticException", "ConcurrentModificationException",
    "NoSuchElementException", "NoSuchMethodException", "NoSuchFieldException", "NoSuchMethodError",
    "StackOverflowError", "OutOfMemoryError", "NoClassDefFoundError", "IncompatibleClassChangeError",
    "VerifyError", "ExceptionInInitializerError", "Traceback", "Exception", "Throwable", "Uncaught",
    "UncaughtException", "FatalError", "PanicError",
};

namespace {

using core::utils::Captures;
using core::utils::Regex;

constexpr size_t SHORT_IDENTIFIER = 8;
constexpr std::array<std::string_view, 3> KEPT_KEYWORDS = {"implements", "protected", "interface"};
constexpr std::array<std::string_view, 4> KEPT_SUFFIXES = {"Error", "Exception", "Warning", "Fault"};
constexpr std::array<std::string_view, 4> CODE_KEYWORDS = {"public class", "function ", "const ", "import "};

const Regex& IDENTIFIER_RE() {
  static const Regex re(R"(\b[a-zA-Z_]\w*\b)", Regex::NONE, "E_SMART_CODE_REGEX_COMPILE");
  return re;
}

const Regex& SPACE_RUN_RE() {
  static const Regex re(" {2,}", Regex::NONE, "E_SMART_CODE_REGEX_COMPILE");
  return re;
}

const Regex& SPACE_MARKER_RE() {
  static const Regex re(R"(\$S\|([0-9]+))", Regex::NONE, "E_SMART_CODE_REGEX_COMPILE");
  return re;
}

const Regex& PACKAGE_TOKEN_RE() {
  static const Regex re(R"((\$PK[0-9]+))", Regex::NONE, "E_SMART_CODE_REGEX_COMPILE");
  return re;
}

// Sorted once so a lookup is a binary search.
const std::array<std::string_view, 92>& sorted_keep_names() {
  static const std::array<std::string_view, 92> sorted = [] {
    auto s = KEEP_NAMES;
    std::sort(s.begin(), s.end());
    return s;
  }();
  return sorted;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void compact_line(std::string_view line, core::utils::FnRef<std::string(std::string_view)> add_package,
                  std::string& out) {
  // A run right before a digit stays as spaces: its marker would read the digit as part of the count.
  std::string spaced = SPACE_RUN_RE().replace_all(line, [](const Captures& c, std::string& o) {
    std::string_view subject = c.subject();
    if (c.end() < subject.size() && is_ascii_digit(subject[c.end()])) {
      o.append(c.str(0));
      return;
    }
    o += "$S|" + std::to_string(c.str(0).size());
  });
  out += IDENTIFIER_RE().replace_all(spaced, [&](const Captures& c, std::string& o) {
    std::string_view id = c.str(0);
    if (keeps_identifier(id)) {
      o.append(id);
      return;
    }
    std::string token = add_package(id);
    o.append(core::dictionary_engine::stays_separate(token, c.subject(), c.end()) ? std::string_view(token) : id);
  });
  out.push_back('\n');
}

}  // namespace

bool keeps_identifier(std::string_view identifier) {
  if (identifier.size() <= SHORT_IDENTIFIER) return true;
  for (std::string_view k : KEPT_KEYWORDS)
    if (identifier == k) return true;
  for (std::string_view s : KEPT_SUFFIXES)
    if (ends_with(identifier, s)) return true;
  const auto& names = sorted_keep_names();
  return std::binary_search(names.begin(), names.end(), identifier);
}

bool has_code_keyword(std::string_view text) { return core::utils::contains_any(text, CODE_KEYWORDS); }

bool looks_like_code(core::text_slicer::SliceType type, std::string_view text) {
  using core::text_slicer::SliceType;
  switch (type) {
    case SliceType::CodeBlock:
    case SliceType::VueComponent:
    case SliceType::ReactComponent:
    case SliceType::AngularComponent:
    case SliceType::SvelteComponent:
      return true;
    default:
      return has_code_keyword(text);
  }
}

std::string compact_code(std::string_view text, core::utils::FnRef<std::string(std::string_view)> add_package) {
  std::string out;
  out.reserve(text.size() + 1);
  core::utils::for_each_line_crlf(text, [&](std::string_view line) { compact_line(line, add_package, out); });
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

std::string restore_code(std::string_view text, core::utils::FnRef<std::string(std::string_view)> resolve,
                         uint64_t max_spaces) {
  // Only the marker spans are rewritten, so lines without markers keep every byte and their own line ends.
  std::string resolved = text.find("$PK") == std::string_view::npos
                             ? std::string(text)
                             : PACKAGE_TOKEN_RE().replace_all(text, [&](const Captures& c, std::string& o) {
                                 // A token that runs on into a letter is a longer, unknown token.
                                 if (core::dictionary_engine::stays_separate(c.str(1), text, c.end()))
                                   o += resolve(c.str(1));
                                 else
                                   o.append(c.str(1));
                               });
  if (resolved.find("$S|") == std::string::npos) return resolved;
  uint64_t budget = max_spaces;
  return SPACE_MARKER_RE().replace_all(resolved, [&](const Captures& c, std::string& o) {
    auto count = core::utils::parse_u64(c.str(1));
    if (!count || *count > budget) {
      o.append(c.str(0));  // more than any input could hold: not one of ours
      return;
    }
    budget -= *count;
    core::dictionary_engine::charge_expansion(*count);
    o.append(static_cast<size_t>(*count), ' ');
  });
}

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

Detection SmartCodePlugin::detect(const core::text_slicer::Slice& slice) const {
  return {looks_like_code(slice.slice_type, slice.text), DETECT_CONFIDENCE};
}

CompressResult SmartCodePlugin::compress(const core::text_slicer::Slice& slice,
                                         core::dictionary_engine::DictionaryEngine& dictionary,
                                         core::dedup_engine::DedupEngine& /*dedup*/,
                                         std::pmr::memory_resource& arena) const {
  const std::string out =
      compact_code(slice.text, [&](std::string_view name) { return dictionary.add_package(name); });
  return core::plugin_dispatcher::single_text_result(slice, arena, out, name());
}

std::string SmartCodePlugin::decompress(std::string_view text,
                                        const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_code(text, [&](std::string_view token) { return dictionary.resolve_or_self(token); });
}

core::plugin_dispatcher::ConfigError SmartCodePlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  return kit::load_typed_config(config, settings_);
}

}  // namespace mossglint::plugins::smart_code_plugin
