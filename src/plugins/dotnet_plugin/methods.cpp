#include <algorithm>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/dotnet_plugin/types.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/printed_text.h"

namespace mossglint::plugins::dotnet_plugin {
namespace {

using core::utils::Regex;

// STACK_FRAME_RE taken apart so that no part rescans the line: the head up to the argument list's "(", the
// location mark, and the " in " that opens a location.
const Regex& frame_head_re() {
  static const Regex re(R"(^\s*at\s+(?P<method>[\w\.<>]+)\()");
  return re;
}
const Regex& location_line_re() {
  static const Regex re(R"(:line\s+(?P<line>\d+))");
  return re;
}
const Regex& location_in_re() {
  static const Regex re(R"(\G\s+in\s+)");
  return re;
}
// MSBUILD_ERR_RE, applied to one line at a time so that its white space never joins two lines.
const Regex& msbuild_err_re() {
  static const Regex re(
      R"(^(?P<file>.*)\((?P<line>\d+),(?P<col>\d+)\):\s+error\s+(?P<code>CS\d+):\s+(?P<msg>.*))");
  return re;
}
const Regex& user_folder_re() {
  static const Regex re(R"([a-zA-Z]:\\Users\\[^\\]+\\)");
  return re;
}

using core::utils::contains;

// Cheap tests before the patterns: a frame line starts (after white space) with "at", an error line holds
// "error" and "CS".
bool may_be_frame(std::string_view line) { return contains(line, "at") && contains(line, ")"); }
bool may_be_build_error(std::string_view line) { return contains(line, "error") && contains(line, "CS"); }

// Only lines that can match are read: a frame line's "at" is followed by white space (the pattern's \s: ASCII, or
// one of the Unicode spaces, whose encodings start with these bytes), an error line holds "error".
bool may_follow_at(char c) {
  switch (static_cast<unsigned char>(c)) {
    case ' ': case '\t': case '\v': case '\f': case '\r': case 0xC2: case 0xE1: case 0xE2: case 0xE3: return true;
    default: return false;
  }
}
// Whether a line can hold a frame: after its leading ASCII white space (0x1C-0x1F taken too, to be safe) it goes
// on with "at" and white space, or with a non-ASCII byte (maybe a Unicode space: the pattern decides).
bool may_open_frame(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (!(c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F))) break;
    ++i;
  }
  if (i < line.size() && static_cast<unsigned char>(line[i]) >= 0x80) return true;
  return i + 2 < line.size() && line[i] == 'a' && line[i + 1] == 't' && may_follow_at(line[i + 2]);
}
// Lines split at "\n" only (a "\r" stays): the frame pattern opens at the line's start, so only its first bytes
// are read before the pattern runs.
bool has_stack_frame(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    if (may_open_frame(line) && parse_stack_frame(line)) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}
// A frame's "at" and the white space after it (may_follow_at): a slice without any holds no frame.
const core::text_slicer::DetectWords FRAME_AT(core::text_slicer::DetectWords::Case::Exact,
                                              {"at ", "at\t", "at\v", "at\f", "at\r", "at\xC2", "at\xE1", "at\xE2",
                                               "at\xE3"});

// A build error's code is "CS" and a digit: a slice without one holds no build error.
const core::text_slicer::DetectWords ERROR_CODES(core::text_slicer::DetectWords::Case::Exact,
                                                 {"CS0", "CS1", "CS2", "CS3", "CS4", "CS5", "CS6", "CS7", "CS8", "CS9"});

bool has_build_error(std::string_view text) {
  return core::utils::any_line_holding_keep_cr(text, {"error"},
                                                [](std::string_view l) { return parse_build_error(l).has_value(); });
}

std::string frame_line(const StackFrame& f) {
  std::string out = "  at ";
  out.append(f.method);
  out += "(...)";
  if (!f.file.empty()) {
    out += " in ";
    out.append(f.file);
    if (!f.line.empty()) {
      out += ":line ";
      out.append(f.line);
    }
  }
  return out;
}

}  // namespace

std::optional<StackFrame> parse_stack_frame(std::string_view line) {
  if (!may_be_frame(line)) return std::nullopt;
  auto head = frame_head_re().captures(line);
  if (!head) return std::nullopt;
  const size_t open = head->end();
  std::string_view rest = line.substr(open);
  const size_t last_close = rest.rfind(')');
  if (last_close == std::string_view::npos) return std::nullopt;
  StackFrame frame{head->str("method"), rest.substr(0, last_close), {}, {}};

  // Location marks in order; a location needs one at or after the end of its " in ".
  struct Mark {
    size_t start;
    std::string_view number;
  };
  std::vector<Mark> marks;
  if (contains(rest, ":line"))
    location_line_re().for_each(rest, [&](const core::utils::Captures& c) {
      marks.push_back({c.start(), c.str("line")});
      return true;
    });
  if (marks.empty()) return frame;
  // The last ")" that a location follows ends the arguments.
  for (size_t close = last_close;; --close) {
    if (rest[close] == ')' && close < marks.back().start) {
      if (auto in = location_in_re().captures(rest, close + 1); in && in->end() <= marks.back().start) {
        const size_t from = in->end();
        auto mark = std::lower_bound(marks.begin(), marks.end(), from,
                                     [](const Mark& m, size_t pos) { return m.start < pos; });
        frame.args = rest.substr(0, close);
        frame.file = rest.substr(from, mark->start - from);
        frame.line = mark->number;
        return frame;
      }
    }
    if (close == 0) break;
  }
  return frame;
}

std::optional<BuildError> parse_build_error(std::string_view line) {
  if (!may_be_build_error(line)) return std::nullopt;
  auto c = msbuild_err_re().captures(line);
  if (!c) return std::nullopt;
  return BuildError{c->str("file"), c->str("line"), c->str("col"), c->str("code"), c->str("msg")};
}

namespace {

const core::text_slicer::DetectWords NAMESPACES(core::text_slicer::DetectWords::Case::Exact, {"System.", "Microsoft."});

}  // namespace

float dotnet_score(std::string_view text) { return dotnet_score(core::text_slicer::Slice::viewing(text)); }

float dotnet_score(const core::text_slicer::Slice& slice) {
  const std::string_view text = slice.text;
  float score = slice.found(NAMESPACES) ? 0.3f : 0.0f;
  if (slice.found(FRAME_AT) && has_stack_frame(text)) score += 0.4f;
  if (slice.found(ERROR_CODES) && has_build_error(text)) score += 0.5f;
  return score;
}

std::string compact_dotnet(std::string_view text, const DotNetConfig& config) {
  std::string working(text);
  if (config.condense_stack_frames && has_stack_frame(text)) {
    working.clear();
    working.reserve(text.size() + 16);
    core::utils::for_each_line_crlf(text, [&](std::string_view line) {
      if (auto frame = parse_stack_frame(line))
        working += frame_line(*frame);
      else
        working.append(line);
      working.push_back('\n');
    });
  }
  if (config.rewrite_build_errors && has_build_error(text)) {
    working = kit::rewrite_lines(working, [](std::string_view line) -> std::optional<std::string> {
      auto e = parse_build_error(line);
      if (!e) return std::nullopt;
      std::string out(e->file);
      out += '(';
      out.append(e->line);
      out += ',';
      out.append(e->col);
      out += "): error ";
      out.append(e->code);
      out += ": ";
      out.append(e->msg);
      return out;
    });
  }
  return working;
}

core::plugin_dispatcher::Detection DotNetPlugin::detect(const core::text_slicer::Slice& slice) const {
  const float score = dotnet_score(slice);
  return {score > 0.3f && !kit::behind_print_command(slice), std::min(score, 1.0f)};
}

core::plugin_dispatcher::CompressResult DotNetPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine&,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_dotnet(slice.text, config()),
                                                     IDENTITY.name);
}

std::string DotNetPlugin::normalize(std::string_view text) const {
  return user_folder_re().replace_all_literal(text, R"(C:\Users\[USER]\)");
}

}  // namespace mossglint::plugins::dotnet_plugin
