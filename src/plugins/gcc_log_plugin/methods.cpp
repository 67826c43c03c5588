// Recognition of build logs and the per-line standardiser.
#include <algorithm>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/dictionary_engine/engine.h"
#include "core/terminal/commands.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/gcc_log_plugin/internal.h"
#include "plugins/gcc_log_plugin/types.h"

namespace mossglint::plugins::gcc_log_plugin {
namespace {

namespace u = core::utils;
using u::Regex;

const Regex& MAKE_DIR_RE() {
  static const Regex re(R"((?:^|\]\s*)make\[(?P<lv>\d+)\]: (?:Entering|Leaving) directory '(?P<dir>.*)')",
                        Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}

const Regex& PROGRESS_RE() {
  static const Regex re(R"((?:^|\]\s*)\[\s*\d+%\s*\])", Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}

// "^\[(step)\]\s+(msg.+)$" in two linear halves: the blanks taken whole, and, when nothing but blanks
// follows them, the last blank as the message (what backtracking into the blanks would find).
const Regex& NINJA_PROGRESS_RE() {
  static const Regex re(R"(^\[(?P<step>\d+/\d+)\]\s++(?P<msg>.++)$)", Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}
const Regex& NINJA_PROGRESS_TAIL_RE() {
  static const Regex re(R"(^\[(?P<step>\d+/\d+)\]\s+(?P<msg>.)$)", Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}

// "(?:^|\]\s*)(file[^:\n\[\]]+):line:col:\s*level: (msg.*)$" without backtracking into the blanks after "]":
// a file cannot begin inside them unless they run straight into the ":" (then the file is their last blank).
const Regex& DIAGNOSTIC_RE() {
  static const Regex re(
      R"((?:^|\]\s*+|\]\s*(?=[^\S\n]:))(?P<file>[^:\n\[\]]+):(?P<line>\d+):(?P<col>\d+):\s*)"
      R"((?P<lvl>error|warning|note|fatal error): (?P<msg>.*+)$)",
      Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}

const Regex& PATH_RE() {
  static const Regex re(
      R"((?P<pre>-[IL]|[ \t("'\(])(?P<path>(?:[a-zA-Z]:\\|[/.])[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*))",
      Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}

// Every literal cue of detect, found in one pass: the compiler names, "make[", "%", the CMake and CTest
// phrases, the Makefile-generator step phrases and the diagnostic markers (level_markers).
enum Cue : uint32_t {
  COMPILER = 1,
  MAKE = 2,
  PERCENT = 4,
  CMAKE_CTEST = 8,
  BUILD_STEP = 16,
  DIAGNOSTIC = 32,
  CTEST_TEST = 64
};
const core::text_slicer::DetectWords DETECT_CUES(core::text_slicer::DetectWords::Case::Exact,
                                                 {"gcc", "g++", "make[", "%", "Configuring done", "Generating done",
                                                  "Build files have been written to:", "CMake Error",
                                                  "Configuring incomplete", "CMake Generate step failed",
                                                  "The following tests FAILED:", "Errors while running CTest",
                                                  "Test #", "] Building CXX object", "] Building C object",
                                                  "] Linking CXX", "error:", "warning:", "note:", "fatal error:"});
constexpr uint32_t CUE_OF[] = {COMPILER,    COMPILER,    MAKE,        PERCENT,     CMAKE_CTEST, CMAKE_CTEST,
                               CMAKE_CTEST, CMAKE_CTEST, CMAKE_CTEST, CMAKE_CTEST, CMAKE_CTEST, CMAKE_CTEST,
                               CTEST_TEST,  BUILD_STEP,  BUILD_STEP,  BUILD_STEP,  DIAGNOSTIC,  DIAGNOSTIC,
                               DIAGNOSTIC,  DIAGNOSTIC};
static_assert(std::size(CUE_OF) == 20, "one cue per literal of DETECT_CUES");

using core::utils::contains;

// CMake's and CTest's phrases of DETECT_CUES.
constexpr std::string_view CMAKE_CTEST_WORDS[] = {"Configuring done", "Generating done",
                                                   "Build files have been written to:", "CMake Error",
                                                   "Configuring incomplete", "CMake Generate step failed",
                                                   "The following tests FAILED:", "Errors while running CTest"};
const u::KeywordSet& CMAKE_CTEST_PHRASES() {
  static const u::KeywordSet set({std::begin(CMAKE_CTEST_WORDS), std::end(CMAKE_CTEST_WORDS)});
  return set;
}

// CMake and CTest write these lines from column 0: an indented one is a document's example or a quote.
bool is_cmake_ctest_line(std::string_view line) {
  return !line.empty() && line[0] != ' ' && line[0] != '\t' && CMAKE_CTEST_PHRASES().contains_any(line);
}

// Appends `s` with every blank turned into "_".
void append_underscored(std::string& out, std::string_view s) {
  for (char ch : s) out.push_back(ch == ' ' ? '_' : ch);
}

// All leading repetitions of `p` removed.
std::string_view strip_prefixes(std::string_view s, std::string_view p) {
  while (s.starts_with(p)) s.remove_prefix(p.size());
  return s;
}
std::string_view strip_suffixes(std::string_view s, std::string_view p) {
  while (s.ends_with(p)) s.remove_suffix(p.size());
  return s;
}

// Text before the first `sep` (all of `s` without one).
std::string_view before(std::string_view s, std::string_view sep) {
  size_t at = s.find(sep);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// CTest's own test line: "1/3 Test #1: unit_math ...   Passed", or "Start 1: unit_math" (blanks may pad the
// number). A line that only says "Test" or "Timeout" (a search hit, a test's name in prose) is none.
bool is_ctest_test_line(std::string_view t) {
  if (size_t at = t.find("Test #"); at != std::string_view::npos) {
    size_t i = at + 6;
    const size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > digits && i < t.size() && t[i] == ':';
  }
  if (!t.starts_with("Start ")) return false;
  size_t i = 6;
  while (i < t.size() && t[i] == ' ') ++i;
  const size_t digits = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  return i > digits && i < t.size() && t[i] == ':';
}

// A compiler driver's name, plain or as a cross or versioned driver.
bool is_compiler_name(std::string_view name) {
  for (std::string_view base : {"gcc", "g++", "cc", "c++", "clang", "clang++"}) {
    if (name == base) return true;
    // Cross and versioned drivers: "x86_64-linux-gnu-gcc-12", "g++-12", "clang-15".
    const size_t at = name.rfind(base);
    if (at == std::string_view::npos || (at > 0 && name[at - 1] != '-')) continue;
    const std::string_view version = name.substr(at + base.size());
    if (version.empty() || (version[0] == '-' && version.size() > 1 &&
                            version.find_first_not_of("0123456789.", 1) == std::string_view::npos))
      return true;
  }
  return false;
}

// A line that runs a compiler, as make, Ninja, CMake or a shell trace echoes it: the command's first word
// (after "$ " or "+ ", and a ccache/distcc/libtool wrapper) is a compiler, by name or path ("/usr/bin/g++-12"),
// and arguments follow. A compiler named inside a line (a package "libgcc-s1", a search hit, prose, an
// indented Makefile recipe) runs nothing.
bool is_compiler_command(std::string_view line) {
  std::string_view rest = line;
  for (std::string_view prompt : {"$ ", "+ "})
    if (rest.starts_with(prompt)) rest.remove_prefix(prompt.size());
  for (std::string_view wrapper : {"ccache ", "distcc ", "sccache ", "libtool: compile: ", "libtool: link: "})
    if (rest.starts_with(wrapper)) rest = u::trim_start(rest.substr(wrapper.size()));
  const std::string_view word = rest.substr(0, rest.find(' '));
  const size_t slash = word.rfind('/');
  return word.size() < rest.size() && is_compiler_name(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// A nested line of the include tree gcc -H prints: dots by depth, a blank, the header ("... /usr/include/x.h").
bool is_nested_include_line(std::string_view line) {
  size_t dots = 0;
  while (dots < line.size() && line[dots] == '.') ++dots;
  return dots >= 2 && dots + 1 < line.size() && line[dots] == ' ' && line[dots + 1] != ' ';
}

// A compiler diagnostic at the line's start (or after a "[tag]"), or a tool's own message with a level:
// "collect2: error: ld returned 1 exit status", "cc1plus: warning: ...", "/usr/bin/ld: warning: ...".
bool is_diagnostic_line(std::string_view line) {
  if (!level_markers(line).any()) return false;
  if (match_diagnostic(line)) return true;
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0 || line.substr(0, colon).find(' ') != std::string_view::npos)
    return false;
  const std::string_view said = line.substr(colon + 2);
  for (std::string_view level : {"error:", "warning:", "note:", "fatal error:"})
    if (said.starts_with(level)) return true;
  return false;
}

// The compiler named in a line of a build's own: the command that runs it, a diagnostic or an include line under
// its directory ("/usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h:3:1: note: ..."), a line of gcc -H's tree.
bool names_compiler_in_build_line(std::string_view line) {
  if (line.find("gcc") == std::string_view::npos && line.find("g++") == std::string_view::npos) return false;
  return is_compiler_command(line) || is_nested_include_line(line) || line.starts_with("In file included from ") ||
         is_diagnostic_line(line);
}

bool write_ninja(std::string& out, std::string_view t, const DictionaryEngine& engine) {
  auto m = match_ninja_progress(t);
  if (!m) return false;
  struct Kind {
    std::string_view prefix, tag;
  };
  static constexpr Kind KINDS[] = {{"Building CXX object ", "CXX"},
                                   {"Building C object ", "CC"},
                                   {"Linking CXX executable ", "LINK"},
                                   {"Running custom command ", "CUSTOM"}};
  out.append("$NINJA ").append(m->step).push_back(' ');
  for (const Kind& k : KINDS) {
    if (m->message.starts_with(k.prefix)) {
      out.append(k.tag).push_back(' ');
      out.append(engine.add_path_layered(m->message.substr(k.prefix.size())));
      return true;
    }
  }
  out.append(m->message);
  return true;
}

std::string_view ctest_status(std::string_view t) {
  if (contains(t, "***Failed")) return "fail";
  if (contains(t, "***Timeout") || contains(t, "Timeout")) return "timeout";
  if (contains(t, " Passed ") || t.ends_with(" Passed")) return "pass";
  if (t.starts_with("Start ")) return "start";
  return {};
}

// CTest's lines that report a failure stay as written (a failed test's line without its dot leader), so the
// words and numbers that say what failed survive; passed, started and timed-out tests take the short forms.
bool write_ctest(std::string& out, std::string_view t) {
  if (t == "The following tests FAILED:" || contains(t, "Errors while running CTest")) {
    out.append(t);
    return true;
  }
  // "12 - name (Failed)": the number opens the (trimmed) line, so a line opening otherwise is not searched.
  const size_t dash = !t.empty() && is_digit(t[0]) ? t.find(" - ") : std::string_view::npos;
  if (dash != std::string_view::npos) {
    std::string_view number = u::trim(t.substr(0, dash));
    if (u::is_ascii_digits(number)) {
      std::string_view rest = t.substr(dash + 3);
      std::string_view status = contains(rest, "Timeout") ? "timeout" : contains(rest, "Failed") ? "fail" : "";
      if (status.empty()) return false;
      if (status == "fail") {
        out.append(t);
        return true;
      }
      out.append("$CTEST ").append(status).push_back(' ');
      out.append(number).push_back(' ');
      append_underscored(out, u::trim(before(rest, "(")));
      return true;
    }
  }
  if (!is_ctest_test_line(t)) return false;
  std::string_view status = ctest_status(t);
  if (status.empty()) return false;
  if (status == "fail") {
    const size_t at = t.find("***Failed");
    std::string_view head = t.substr(0, at);
    while (!head.empty() && (head.back() == '.' || head.back() == ' ')) head.remove_suffix(1);
    out.append(head).push_back(' ');
    out.append(kit::compact_spaces(t.substr(at)));
    return true;
  }
  out.append("$CTEST ").append(status).push_back(' ');
  if (size_t at = t.find("Test #"); at != std::string_view::npos) {
    std::string_view after = t.substr(at + 6);
    std::string_view source = after;
    if (size_t c1 = after.find(':'); c1 != std::string_view::npos) source = before(after.substr(c1 + 1), ":");
    out.push_back('#');
    out.append(u::trim(before(after, ":"))).push_back(' ');
    append_underscored(out, u::trim(before(source, "...")));
  } else {
    append_underscored(out, t);
  }
  return true;
}

bool write_cmake(std::string& out, std::string_view c, const DictionaryEngine& engine) {
  // CMake's status lines stand at column 0 (or behind a "[...]" tag); an indented one is not its own.
  if (!c.starts_with("-- ")) return false;
  std::string_view u = u::trim(c);
  std::string_view body = u::trim(strip_prefixes(u, "-- "));
  if (contains(body, "compiler identification")) {
    std::string_view compiler = body;
    if (size_t is = body.find(" is "); is != std::string_view::npos) compiler = before(body.substr(is + 4), " is ");
    out.append("$CMAKE ").append(body.starts_with("The CXX ") ? "CXX" : "C").push_back('=');
    out.append(u::trim(compiler));
    return true;
  }
  if (body.starts_with("Detecting ") && (body.ends_with(" - done") || body.ends_with(" - skipped"))) {
    std::string_view status = body.ends_with(" - done") ? "ok" : "skip";
    std::string_view subject = strip_suffixes(strip_suffixes(strip_prefixes(body, "Detecting "), " - done"), " - skipped");
    out.append("$CMAKE detect:").append(status).push_back(' ');
    out.append(subject);
    return true;
  }
  if (body.starts_with("Check for working ") && body.ends_with(" - skipped")) {
    out.append("$CMAKE check:skip compiler");
    return true;
  }
  if (body == "Generating done") {
    out.append("$CMAKE generated");
    return true;
  }
  if (body == "Configuring done") {
    out.append("$CMAKE configured");
    return true;
  }
  constexpr std::string_view WRITTEN = "Build files have been written to: ";
  if (body.starts_with(WRITTEN)) {
    out.append("$CMAKE build_dir ").append(engine.add_path_layered(body.substr(WRITTEN.size())));
    return true;
  }
  return false;
}

void write_linker(std::string& out, std::string_view line, const DictionaryEngine& engine) {
  constexpr std::string_view LD = "/usr/bin/ld:";
  std::string_view after = u::trim_start(line.substr(line.find(LD) + LD.size()));
  size_t k = after.find(':');
  if (k == std::string_view::npos) {
    out.append(line);
    return;
  }
  std::string_view object = u::trim(after.substr(0, k));
  std::string_view message = u::trim(after.substr(k + 1));
  out.append("$LD ").append(engine.add_path_layered(object));
  if (message.starts_with("in function")) {
    size_t q1 = message.find('\'');
    size_t q2 = q1 == std::string_view::npos ? q1 : message.find('\'', q1 + 1);
    if (q2 != std::string_view::npos) {
      std::string_view rest = u::trim(message.substr(q2 + 1));
      if (rest.starts_with(':')) rest = u::trim(rest.substr(1));
      out.push_back(':');
      out.append(message.substr(q1 + 1, q2 - q1 - 1)).push_back(' ');
      out.append(rest);
      return;
    }
  }
  out.push_back(' ');
  out.append(message);
}

// The text up to and including the first "]", or "" without one.
std::string_view bracket_prefix(std::string_view line) {
  size_t close = line.find(']');
  return close == std::string_view::npos ? std::string_view{} : line.substr(0, close + 1);
}

}  // namespace

// --- Where a build's output ends ---

bool runs_build_tool(const std::vector<std::string>& words) {
  const std::string_view name = core::terminal::program(words.front());
  return is_compiler_name(name) || name == "make" || name == "gmake" || name == "ninja" || name == "cmake" ||
         name == "ld";
}

namespace {

// A source excerpt or caret line in the compiler's own gutter: the line number right-aligned in five columns after a
// blank ("   24 | ...", "      | ^~~"). rustc's narrower gutter ("5 | ...", "  | ^^^") and a table's rows are another
// tool's lines.
bool in_compiler_gutter(std::string_view line) {
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos || bar < 6 || line[bar - 1] != ' ') return false;
  size_t i = bar - 1;
  while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9') --i;
  return line.substr(0, i).find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

bool is_build_line(std::string_view line) {
  const std::string_view t = u::trim(line);
  if (t.empty()) return false;
  if (is_diagnostic_line(line) || (in_compiler_gutter(line) && is_gcc_diagnostic_context_line(line)) ||
      is_compiler_command(line) ||
      is_nested_include_line(line) || match_ninja_progress(t))
    return true;
  for (std::string_view start : {"In file included from ", "from ", "make[", "make: ", "ninja: ", "/usr/bin/ld: ",
                                 "collect2: ", "compilation terminated."})
    if (t.starts_with(start)) return true;
  if (contains(t, "undefined reference") || t.ends_with(" warnings generated.") || t.ends_with(" errors generated.") ||
      t.ends_with(" warning generated.") || t.ends_with(" error generated."))
    return true;
  // "fehler.c: In function 'main':", "x.cpp: At global scope:": a file's heading over its diagnostics.
  const size_t colon = t.find(": ");
  return colon != std::string_view::npos && colon > 0 && t.substr(0, colon).find(' ') == std::string_view::npos &&
         t.ends_with(':') && (t.substr(colon + 2).starts_with("In ") || t.substr(colon + 2).starts_with("At "));
}

// --- Recognition ---

LevelMarkers level_markers(std::string_view line) {
  // Only the colons are looked at, each checked by the word it ends; a compiler's lines hold many ("std::x::y").
  LevelMarkers m;
  const auto at_colon = [&](size_t at) {
    if (at == 0) return;
    const std::string_view head = line.substr(0, at);
    switch (head.back()) {
      case 'r': m.error = m.error || head.ends_with("error"); break;
      case 'g': m.warning = m.warning || head.ends_with("warning"); break;
      case 'e': m.note = m.note || head.ends_with("note"); break;
      default: break;
    }
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, colon))); mask != 0;
         mask &= mask - 1)
      at_colon(i + static_cast<size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; i < line.size(); ++i)
    if (line[i] == ':') at_colon(i);
  return m;
}

namespace {

// The score of `text` whose cue words give `cues`: a regex runs only behind the literal it needs. The additions
// keep their order and stop once the cap is reached.
float score_of_cues(std::string_view text, uint32_t cues) {
  constexpr float CAP = 1.0f;
  float score = 0.0f;
  // Each cue counts only where a line has the tool's own shape: a word ("gcc" in "libgcc-s1", "error:" in a
  // search hit) is no build log.
  // Only lines holding a cue word can have its shape: the others are skipped unread.
  if ((cues & COMPILER) && u::any_line_holding_crlf(text, {"gcc", "g++"}, names_compiler_in_build_line)) score += 0.8f;
  if ((cues & MAKE) && MAKE_DIR_RE().is_match(text)) score += 0.8f;
  if (score >= CAP) return score;
  if ((cues & PERCENT) && PROGRESS_RE().is_match(text)) score += 0.3f;
  if (((cues & CMAKE_CTEST) &&
       u::any_line_holding_crlf(text, CMAKE_CTEST_WORDS, is_cmake_ctest_line)) ||
      ((cues & CTEST_TEST) && u::any_line_holding_crlf(text, {"Test #", "Start "}, is_ctest_test_line)))
    score += 0.4f;
  if (score >= CAP) return score;
  if (text.starts_with('[') && match_ninja_progress(text)) score += 0.5f;
  if (cues & BUILD_STEP) score += 0.5f;
  if (score >= CAP) return score;
  if ((cues & DIAGNOSTIC) && u::any_line_holding_crlf(text, {"error:", "warning:", "note:"}, is_diagnostic_line)) {
    // The pattern reads a diagnostic that ends the text: its level and message stand on the text's last line.
    const std::string_view last = text.substr(text.rfind('\n') + 1);  // npos + 1 == 0: a text of one line
    if (u::contains_any(last, {"error: ", "warning: ", "note: "}) && match_diagnostic(text)) score += 0.8f;
    score += 0.5f;
  }
  return score;
}

core::plugin_dispatcher::Detection detection_of(float score) { return {score > 0.3f, std::min(score, 1.0f)}; }

}  // namespace

float gcc_log_score(std::string_view text) {
  uint32_t cues = 0;
  for (size_t i : DETECT_CUES.which(text)) cues |= CUE_OF[i];
  return score_of_cues(text, cues);
}

core::plugin_dispatcher::Detection detect_gcc_log(std::string_view text) { return detection_of(gcc_log_score(text)); }

core::plugin_dispatcher::Detection detect_gcc_log(const core::text_slicer::Slice& slice) {
  uint32_t cues = 0;
  // Most slices hold no cue: one question of the slice's word pass answers for all of them.
  if (slice.found(DETECT_CUES))
    for (size_t i = 0; i < DETECT_CUES.size(); ++i)
      if (slice.found(DETECT_CUES, i)) cues |= CUE_OF[i];
  return detection_of(score_of_cues(slice.text, cues));
}

namespace {

// DIAGNOSTIC_RE's first match read by hand where that is quick to be sure of: a short ASCII line (no "\n"), where
// its classes are ASCII and nothing backtracks. `settled` false for any other text.
std::optional<Diagnostic> read_diagnostic_line(std::string_view s, bool& settled) {
  constexpr size_t MAX_LINE = 4096;
  settled = false;
  if (s.size() > MAX_LINE || u::skip_ascii(s) != s.size() || s.find('\n') != std::string_view::npos) return std::nullopt;
  settled = true;
  const size_t n = s.size();
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto digits = [&](size_t& i) {
    const size_t from = i;
    while (i < n && is_digit(s[i])) ++i;
    return i > from && i < n && s[i] == ':';
  };
  // The pattern after its opening alternatives, with the file starting at `f`.
  const auto from_file = [&](size_t f) -> std::optional<Diagnostic> {
    size_t i = f;
    while (i < n && s[i] != ':' && s[i] != '[' && s[i] != ']') ++i;
    if (i == f || i == n || s[i] != ':') return std::nullopt;
    Diagnostic d;
    d.file = s.substr(f, i - f);
    const size_t line_at = ++i;
    if (!digits(i)) return std::nullopt;
    d.line = s.substr(line_at, i - line_at);
    const size_t col_at = ++i;
    if (!digits(i)) return std::nullopt;
    d.col = s.substr(col_at, i - col_at);
    ++i;
    while (i < n && is_space(s[i])) ++i;
    for (std::string_view level : {"error", "warning", "note", "fatal error"}) {
      const std::string_view rest = s.substr(i);
      if (!rest.starts_with(level) || rest.substr(level.size(), 2) != ": ") continue;
      d.level = s.substr(i, level.size());
      d.message = s.substr(i + level.size() + 2);
      return d;
    }
    return std::nullopt;
  };
  if (auto d = from_file(0)) return d;
  // Behind a "]": the file starts after its blanks, or is their last one when a ":" follows them straight away.
  for (size_t p = s.find(']'); p != std::string_view::npos; p = s.find(']', p + 1)) {
    size_t q = p + 1;
    while (q < n && is_space(s[q])) ++q;
    if (auto d = from_file(q > p + 1 && q < n && s[q] == ':' ? q - 1 : q)) return d;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Diagnostic> match_diagnostic(std::string_view text) {
  bool settled = false;
  std::optional<Diagnostic> read = read_diagnostic_line(text, settled);
  if (settled) return read;
  auto m = DIAGNOSTIC_RE().captures(text);
  if (!m) return std::nullopt;
  return Diagnostic{m->str(1), m->str(2), m->str(3), m->str(4), m->str(5)};
}

std::optional<NinjaProgress> match_ninja_progress(std::string_view text) {
  auto m = NINJA_PROGRESS_RE().captures(text);
  if (!m) m = NINJA_PROGRESS_TAIL_RE().captures(text);
  if (!m) return std::nullopt;
  return NinjaProgress{m->str(1), m->str(2)};
}

std::optional<LinkerSourceRef> match_linker_source_ref(std::string_view s) {
  constexpr std::string_view MIDDLE = "): undefined reference to ";
  const size_t limit = std::min(s.find('\n'), s.size());  // the file part stays on the first line
  auto is_quote = [](char ch) { return ch == '`' || ch == '\''; };
  // First quote at or after p; queries come in falling order, so each byte is scanned once in all.
  size_t scanned_from = s.size(), found_quote = std::string_view::npos;
  auto next_quote = [&](size_t p) {
    if (p > scanned_from) {
      for (size_t i = p; i < s.size(); ++i)
        if (is_quote(s[i])) return i;
      return std::string_view::npos;
    }
    for (size_t i = scanned_from; i-- > p;)
      if (is_quote(s[i])) found_quote = i;
    scanned_from = p;
    return found_quote;
  };
  size_t failed_close = std::string_view::npos;
  // The greedy file part: the last ":(" first; the file must not be empty.
  size_t i = limit == 0 ? std::string_view::npos : s.rfind(":(", limit - 1);
  while (i != std::string_view::npos && i >= 1) {
    size_t close = s.find(')', i + 2);
    if (close != std::string_view::npos && close > i + 2 && close != failed_close) {
      size_t q1 = close + MIDDLE.size();
      if (s.substr(close, MIDDLE.size()) == MIDDLE && q1 < s.size() && is_quote(s[q1])) {
        size_t q2 = next_quote(q1 + 1);
        if (q2 != std::string_view::npos && q2 > q1 + 1)
          return LinkerSourceRef{s.substr(0, i), s.substr(i + 2, close - i - 2), s.substr(q1 + 1, q2 - q1 - 1)};
      }
      failed_close = close;  // every earlier ":(" reaching the same ")" fails the same way
    }
    i = s.rfind(":(", i - 1);
  }
  return std::nullopt;
}

// --- Line standardiser ---

void append_paths_replaced(std::string& out, std::string_view text, const DictionaryEngine& engine) {
  if (u::find_any_of(text, "-/\\") == std::string_view::npos) {
    out.append(text);
    return;
  }
  size_t copied = 0;
  PATH_RE().for_each(text, [&](const u::Captures& m) {
    std::string_view pre = m.str(1), path = m.str(2);
    if (u::find_any_of(path, "/\\") == std::string_view::npos && pre != "-I" && pre != "-L") return true;
    out.append(text.substr(copied, m.start(0) - copied));
    out.append(pre);
    out.append(engine.skeletonize_path(engine.add_path_layered(path)));
    copied = m.end(0);
    return true;
  });
  out.append(text.substr(copied));
}

std::string replace_paths_in_text(std::string_view text, const DictionaryEngine& engine) {
  std::string out;
  append_paths_replaced(out, text, engine);
  return out;
}

LineKind write_line_standardized(std::string& out, std::string_view line, const DictionaryEngine& engine) {
  std::string_view t = u::trim(line);
  if (t.empty()) return LineKind::Other;
  if (t.starts_with('[') && write_ninja(out, t, engine)) return LineKind::Other;
  if (write_ctest(out, t)) return LineKind::Other;

  std::string_view c = line;
  if (line.starts_with('[')) {
    if (size_t close = line.find(']'); close != std::string_view::npos) c = u::trim_start(line.substr(close + 1));
  }
  if (write_cmake(out, c, engine)) return LineKind::Other;

  const bool undefined = contains(c, "undefined reference");
  if (undefined && contains(c, "/usr/bin/ld:")) {
    write_linker(out, line, engine);
    return LineKind::Other;
  }
  if (undefined) {
    if (auto ref = match_linker_source_ref(c)) {
      out.append("$LD ").append(engine.add_path_layered(ref->file)).push_back(' ');
      out.append(ref->offset).append(" undef ").append(ref->symbol);
      return LineKind::Other;
    }
  }
  if (level_markers(c).any()) {
    if (auto d = match_diagnostic(line)) {
      if (line.starts_with('[') && line.find(']') != std::string_view::npos)
        out.append(bracket_prefix(line)).push_back(' ');
      out.append("$GCC ").append(engine.add_path_layered(d->file)).push_back(':');
      out.append(d->line).push_back(':');
      out.append(d->col).push_back(' ');
      out.append(d->level).push_back(' ');
      append_paths_replaced(out, d->message, engine);
      return LineKind::Diagnostic;
    }
  }
  if (c.starts_with("make[")) {
    if (auto m = MAKE_DIR_RE().captures(line)) {
      out.append(bracket_prefix(line)).append(" $MAKE ").append(m->str(1));
      out.append(contains(c, "Entering") ? " Entering " : " Leaving ");
      out.append(engine.add_path_layered(m->str(2)));
      return LineKind::Other;
    }
  }
  if (c.starts_with("skipping ")) {
    out.append(bracket_prefix(line)).append(" $SKIP ").append(engine.add_path_layered(c.substr(9)));
    return LineKind::Other;
  }
  append_paths_replaced(out, line, engine);
  return LineKind::Other;
}

std::string compress_line_standardized(std::string_view line, const DictionaryEngine& engine) {
  std::string out;
  write_line_standardized(out, line, engine);
  return out;
}

}  // namespace mossglint::plugins::gcc_log_plugin
