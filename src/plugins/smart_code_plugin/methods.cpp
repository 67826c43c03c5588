/*
 * Compacts source code reversibly and restores it. compact_code runs compact_line on each line:
 * leading blanks become a "$S|<n>" marker when that is shorter, and each identifier that
 * keeps_identifier rejects becomes the token add_package returns. restore_code and the plugin's
 * line_restorer both use CodeRestorer, which first resolves "$PK<digits>" spans and then expands
 * "$S|<digits>" markers. The restorer's space budget is shared by every line it restores, so one
 * restorer serves one text.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "core/dictionary_engine/engine.h"
#include "core/dictionary_engine/token.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/line_restore.h"
#include "plugins/smart_code_plugin/types.h"

namespace mossglint::plugins::smart_code_plugin {

// Most of these names are already kept by keeps_identifier's length or suffix rules; the binary
// search matters only for names such as "Traceback", "Throwable", "StopIteration" or "SystemExit".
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

// Identifiers up to this length stay as written, for example "function" (8 bytes); longer keywords
// need KEPT_KEYWORDS.
constexpr size_t SHORT_IDENTIFIER = 8;
constexpr std::array<std::string_view, 3> KEPT_KEYWORDS = {"implements", "protected", "interface"};
constexpr std::array<std::string_view, 4> KEPT_SUFFIXES = {"Error", "Exception", "Warning", "Fault"};
// The trailing spaces matter: "function(" or "constexpr" do not count as a keyword.
constexpr std::array<std::string_view, 4> CODE_KEYWORDS = {"public class", "function ", "const ", "import "};

const Regex& IDENTIFIER_RE() {
  // In a marker such as "$S|12", the "S" also matches, as a one-letter identifier, and is kept by
  // the length rule.
  static const Regex re(R"(\b[a-zA-Z_]\w*\b)", Regex::NONE, "E_SMART_CODE_REGEX_COMPILE");
  return re;
}

// Sorted once so a lookup is a binary search.
const std::array<std::string_view, 92>& sorted_keep_names() {
  // A sorted copy of KEEP_NAMES, built on first use.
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
  // Only indentation becomes a marker, and only where the marker is shorter than the blanks: a run inside a
  // line is the line's own text (alignment, a comment's layout). A run right before a digit stays as spaces:
  // its marker would read the digit as part of the count.
  size_t blanks = 0;
  while (blanks < line.size() && line[blanks] == ' ') ++blanks;
  std::string spaced;
  // Four blanks give "$S|4", which is no shorter and so stays as spaces. Five blanks give "$S|5"
  // (4 bytes) and ten give "$S|10" (5 bytes). A line of only blanks becomes just the marker.
  // Without the digit rule, "     42" would give "$S|542" and come back as 542 spaces.
  const std::string marker = "$S|" + std::to_string(blanks);
  if (marker.size() < blanks && (blanks == line.size() || !is_ascii_digit(line[blanks])))
    spaced.append(marker).append(line.substr(blanks));
  else
    spaced.assign(line);
  out += IDENTIFIER_RE().replace_all(spaced, [&](const Captures& c, std::string& o) {
    std::string_view id = c.str(0);
    if (keeps_identifier(id)) {
      o.append(id);
      return;
    }
    // add_package is called for every long identifier, even when its token is then dropped because
    // it would run into the following text.
    std::string token = add_package(id);
    o.append(core::dictionary_engine::stays_separate(token, c.subject(), c.end()) ? std::string_view(token) : id);
  });
  // Each line gets "\n", including a last line that had none; this is the one extra byte that the
  // reserve in compact_code allows for.
  out.push_back('\n');
}

}  // namespace

// The cheap tests run first: length, then exact keywords, then suffixes, and the sorted-name
// search last.
bool keeps_identifier(std::string_view identifier) {
  if (identifier.size() <= SHORT_IDENTIFIER) return true;
  for (std::string_view k : KEPT_KEYWORDS)
    if (identifier == k) return true;
  for (std::string_view s : KEPT_SUFFIXES)
    if (ends_with(identifier, s)) return true;
  const auto& names = sorted_keep_names();
  return std::binary_search(names.begin(), names.end(), identifier);
}

// A plain, case-sensitive substring test.
bool has_code_keyword(std::string_view text) { return core::utils::contains_any(text, CODE_KEYWORDS); }

namespace {

const core::text_slicer::DetectWords CODE_WORDS(core::text_slicer::DetectWords::Case::Exact, CODE_KEYWORDS);

// These slice types count as code whatever words they contain.
bool is_code_block(core::text_slicer::SliceType type) {
  using core::text_slicer::SliceType;
  switch (type) {
    case SliceType::CodeBlock:
    case SliceType::VueComponent:
    case SliceType::ReactComponent:
    case SliceType::AngularComponent:
    case SliceType::SvelteComponent:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The same rule as the overload below, except that the keyword test uses the slice's word lookup
// instead of scanning the text.
bool looks_like_code(const core::text_slicer::Slice& slice) {
  return is_code_block(slice.slice_type) || slice.found(CODE_WORDS);
}

bool looks_like_code(core::text_slicer::SliceType type, std::string_view text) {
  return is_code_block(type) || has_code_keyword(text);
}

std::string compact_code(std::string_view text, core::utils::FnRef<std::string(std::string_view)> add_package) {
  std::string out;
  out.reserve(text.size() + 1);
  core::utils::for_each_line_crlf(text, [&](std::string_view line) { compact_line(line, add_package, out); });
  // When the compacted text is not shorter, the input itself is returned, without the added line
  // ends.
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

namespace {

// `text` with each "<prefix><digits>" span passed to `rewrite` (span, digits, out), appended to `out`; false, and
// nothing appended, when no span occurs. A scanner with the matches of the regex "<prefix>([0-9]+)", which
// matches nothing in a text that is not UTF-8.
template <typename Rewrite>
bool append_rewritten(std::string_view text, std::string_view prefix, Rewrite&& rewrite, std::string& out) {
  bool started = false;
  size_t pending = 0;
  // For example, in "a$S|12b" with prefix "$S|": the hit is at 1, the digits are "12", the span
  // ends at 6, and "b" is the tail copied at the end.
  for (size_t hit = text.find(prefix); hit != std::string_view::npos; hit = text.find(prefix, hit + 1)) {
    size_t end = hit + prefix.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A prefix with no digit after it is not a span and is left in the copied text.
    if (end == hit + prefix.size()) continue;
    if (!started) {
      // The UTF-8 check runs only once a real span is found. Text without spans never pays for it,
      // and invalid text appends nothing.
      if (!core::utils::is_valid_utf8(text)) break;
      started = true;
      if (out.empty()) out.reserve(text.size() + text.size() / 4);
    }
    out.append(text.substr(pending, hit - pending));
    rewrite(text.substr(hit, end - hit), text.substr(hit + prefix.size(), end - hit - prefix.size()), end, out);
    pending = end;
    // The next search starts at the span's end, so spans never overlap.
    hit = end - 1;
  }
  if (started) out.append(text.substr(pending));
  return started;
}

// The same as a text of its own, or nothing when no span occurs.
template <typename Rewrite>
std::optional<std::string> rewrite_numbered(std::string_view text, std::string_view prefix, Rewrite&& rewrite) {
  std::optional<std::string> out;
  if (!append_rewritten(text, prefix, rewrite, out.emplace())) out.reset();
  return out;
}

// Restores one line at a time; the space budget runs over the whole walk.
class CodeRestorer final : public core::plugin_dispatcher::LineRestorer {
 public:
  // budget_ counts the spaces still allowed across all lines this restorer rewrites.
  CodeRestorer(std::function<std::string(std::string_view)> resolve, uint64_t max_spaces)
      : resolve_(std::move(resolve)), budget_(max_spaces) {}

  std::optional<std::string> restore(std::string_view line) override {
    std::string out;
    if (!restore_into(line, out)) return std::nullopt;
    return out;
  }

  // The rebuilt line is written into the walk's output: the blanks a marker stands for may be many.
  bool writes_into() const override { return true; }
  bool restore_into(std::string_view line, std::string& out) override {
    // Tokens are resolved on the raw line, and markers are expanded on the result.
    std::optional<std::string> resolved = rewrite_numbered(line, "$PK", [&](std::string_view token, std::string_view,
                                                                             size_t end, std::string& o) {
      // A token that runs on into a letter is a longer, unknown token.
      if (core::dictionary_engine::stays_separate(token, line, end))
        o += resolve_(token);
      else
        o.append(token);
    });
    const std::string_view current = resolved ? std::string_view(*resolved) : line;
    // out may already hold earlier lines of the walk; mark is where this line starts.
    const size_t mark = out.size();
    if (current.find("$S|") != std::string_view::npos &&
        append_rewritten(current, "$S|", [&](std::string_view span, std::string_view digits, size_t, std::string& o) {
          auto count = core::utils::parse_u64(digits);
          // A count that does not parse or exceeds what is left stays as text and costs nothing.
          // For example, with 10 left, "$S|6" "$S|6" expands the first and keeps the second as
          // written.
          if (!count || *count > budget_) {
            o.append(span);  // more than any input could hold: not one of ours
            return;
          }
          budget_ -= *count;
          core::dictionary_engine::charge_expansion(*count);
          o.append(static_cast<size_t>(*count), ' ');
        }, out))
      return true;
    out.resize(mark);
    // false: this line held neither kind of span, so nothing was rewritten.
    if (!resolved) return false;
    // Tokens were resolved but no marker was present.
    out += *resolved;
    return true;
  }

 private:
  std::function<std::string(std::string_view)> resolve_;
  uint64_t budget_;
};

}  // namespace

std::string restore_code(std::string_view text, core::utils::FnRef<std::string(std::string_view)> resolve,
                         uint64_t max_spaces) {
  // Only the marker spans are rewritten, so lines without markers keep every byte and their own line ends.
  if (!core::utils::is_valid_utf8(text)) return std::string(text);  // as the patterns, which match nothing there
  // The restorer stores a std::function, so the FnRef is wrapped for the length of this call.
  CodeRestorer restorer([resolve](std::string_view token) { return resolve(token); }, max_spaces);
  return kit::restore_lines_or_copy(text, restorer);
}

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

Detection SmartCodePlugin::detect(const core::text_slicer::Slice& slice) const {
  // Confidence is 0.8 whether or not the slice matched.
  return {looks_like_code(slice), DETECT_CONFIDENCE};
}

CompressResult SmartCodePlugin::compress(const core::text_slicer::Slice& slice,
                                         core::dictionary_engine::DictionaryEngine& dictionary,
                                         core::dedup_engine::DedupEngine& /*dedup*/,
                                         std::pmr::memory_resource& arena) const {
  // The dedup engine is not used. Long identifiers are registered in the dictionary as the text is
  // compacted.
  const std::string out =
      compact_code(slice.text, [&](std::string_view name) { return dictionary.add_package(name); });
  return core::plugin_dispatcher::single_text_result(slice, arena, out, name());
}

std::string SmartCodePlugin::decompress(std::string_view text,
                                        const core::dictionary_engine::Dictionary& dictionary) const {
  // Unknown tokens come back as themselves. The space budget is the default MAX_RESTORED_SPACES.
  return restore_code(text, [&](std::string_view token) { return dictionary.resolve_or_self(token); });
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> SmartCodePlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  // Each call gets a fresh full budget. The dictionary is captured by reference and must outlive
  // the restorer.
  return std::make_unique<CodeRestorer>(
      [&dictionary](std::string_view token) { return dictionary.resolve_or_self(token); }, MAX_RESTORED_SPACES);
}

}  // namespace mossglint::plugins::smart_code_plugin
