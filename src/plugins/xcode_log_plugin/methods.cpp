#include <optional>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/cr_pieces.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/xcode_log_plugin/types.h"

namespace mossglint::plugins::xcode_log_plugin {
namespace {

using core::utils::Regex;

constexpr size_t DETECT_LINES = 20;
constexpr float MATCH_RATIO = 0.2f;
constexpr std::string_view IN_TARGET = "(in target";
constexpr std::string_view XCODE_APP = "/Applications/Xcode.app/";
constexpr std::string_view USR_BIN = "/usr/bin/";
constexpr std::string_view CD = "cd ";
constexpr std::string_view RESPONSE_FILE = "Using response file: ";

// Both patterns are linear: each white-space run sits between runs of non-white-space, so no run can trade
// characters with its neighbour.
const Regex& step_re() {
  static const Regex re(
      R"(^(?P<cmd>[A-Z][a-zA-Z0-9_]+)\s+(?P<dest>[^\s]+)(?:\s+(?P<src>[^\s]+))?\s+(?P<rest>\(in target.*)$)");
  return re;
}
const Regex& tool_re() {
  static const Regex re(R"(^(?P<indent>\s*)(?P<bin>/Applications/Xcode\.app/[^\s]+|/usr/bin/[^\s]+)\s+(?P<args>.*)$)");
  return re;
}
const Regex& derived_data_re() {
  static const Regex re("/DerivedData/[^/]+-[a-z0-9]+/");
  return re;
}

using core::utils::contains;

// The literal each pattern needs, tested before the pattern runs.
std::optional<core::utils::Captures> step_fields(std::string_view line) {
  if (!contains(line, IN_TARGET)) return std::nullopt;
  return step_re().captures(line);
}
std::optional<core::utils::Captures> tool_fields(std::string_view line) {
  if (!contains(line, XCODE_APP) && !contains(line, USR_BIN)) return std::nullopt;
  return tool_re().captures(line);
}

// A compiler probe; one that reports an error is kept as a line of its own.
bool is_probe_line(std::string_view line) {
  return contains(line, "/dev/null") && (contains(line, "clang") || contains(line, "libtool")) &&
         !kit::is_error_line(line);
}

// "cd dir" or "Using response file: file" after leading white space: the indent in characters and the
// operand with every leading repetition of the prefix removed, trimmed.
std::optional<std::pair<size_t, std::string_view>> prefixed_operand(std::string_view line, std::string_view prefix) {
  std::string_view t = core::utils::trim_start(line);
  if (!t.starts_with(prefix)) return std::nullopt;
  const size_t indent = core::utils::char_count(line.substr(0, line.size() - t.size()));
  while (t.starts_with(prefix)) t.remove_prefix(prefix.size());
  return std::pair{indent, core::utils::trim(t)};
}

// One marker, or none when the line has no marker form, its indent is beyond MAX_INDENT or a field other than
// the last would hold "|". The test runs on the values as written, not on their tokens: decompress may meet the
// fields with their tokens already expanded.
std::optional<std::string> xcode_marker(std::string_view line, const core::dictionary_engine::DictionaryEngine& dict) {
  if (auto c = step_fields(line)) {
    auto src_text = c->get("src");  // none when the optional source did not take part
    if (contains(c->str("dest"), "|") || (src_text && contains(*src_text, "|"))) return std::nullopt;
    std::string dest = dict.add_path_layered(c->str("dest"));
    std::string src = src_text ? dict.add_path_layered(*src_text) : std::string();
    std::string out = "$XC|C|";
    out.append(c->str("cmd"));
    out += '|' + dest + '|' + src + '|';
    out += dict.add_macro(c->str("rest"));
    return out;
  }
  if (auto c = tool_fields(line)) {
    const size_t indent = c->str("indent").size();
    if (indent > MAX_INDENT || contains(c->str("bin"), "|")) return std::nullopt;
    std::string bin = dict.add_path_layered(c->str("bin"));
    return "$XC|B|" + std::to_string(indent) + '|' + bin + '|' + dict.add_macro(c->str("args"));
  }
  for (auto [prefix, tag] : {std::pair{CD, std::string_view("$XC|CD|")}, std::pair{RESPONSE_FILE, std::string_view("$XC|RF|")}}) {
    if (auto op = prefixed_operand(line, prefix)) {
      if (op->first > MAX_INDENT) return std::nullopt;
      std::string out(tag);
      out += std::to_string(op->first) + '|' + dict.add_path_layered(op->second);
      return out;
    }
  }
  return std::nullopt;
}

// The indent field as a count of blanks: 0 when it is not a number, none when it is a number beyond MAX_INDENT.
std::optional<size_t> indent_of(std::string_view field) {
  std::string_view digits = field.starts_with('+') ? field.substr(1) : field;
  if (!core::utils::is_ascii_digits(digits)) return 0;
  auto n = core::utils::parse_u64(digits);
  if (!n || *n > MAX_INDENT) return std::nullopt;
  return static_cast<size_t>(*n);
}

// Appends the line a marker stands for to `out`, its fields resolved straight into it; false for a line this
// plugin did not write (what was appended is then taken back by the caller).
bool append_restored_line(std::string_view line, const core::dictionary_engine::Dictionary& dict, std::string& out) {
  if (line.size() <= 5 || !line.starts_with("$XC|")) return false;
  if (line.starts_with("$XC|C|")) {
    auto f = kit::split_marker_fields(line, 6);
    if (f.size() != 6) return false;
    out.append(f[2]);
    out += ' ';
    dict.append_resolved(f[3], out);
    if (!f[4].empty()) {
      out += ' ';
      dict.append_resolved(f[4], out);
    }
    out += ' ';
    dict.append_resolved(f[5], out);
    return true;
  }
  if (line.starts_with("$XC|B|")) {
    auto f = kit::split_marker_fields(line, 5);
    if (f.size() != 5) return false;
    auto indent = indent_of(f[2]);
    if (!indent) return false;
    out.append(*indent, ' ');
    dict.append_resolved(f[3], out);
    out += ' ';
    dict.append_resolved(f[4], out);
    return true;
  }
  for (auto [tag, prefix] : {std::pair{std::string_view("$XC|CD|"), CD}, std::pair{std::string_view("$XC|RF|"), RESPONSE_FILE}}) {
    if (!line.starts_with(tag)) continue;
    auto f = kit::split_marker_fields(line, 4);
    if (f.size() != 4) return false;
    auto indent = indent_of(f[2]);
    if (!indent) return false;
    out.append(*indent, ' ');
    out.append(prefix);
    dict.append_resolved(f[3], out);
    return true;
  }
  return false;
}

constexpr std::string_view XCODEBUILD = "xcodebuild";
constexpr std::string_view COMPILE_C = "CompileC ";
constexpr std::string_view LINKING = "Linking ";

// Every line xcode_hit_ratio counts holds one of these: a slice without any has a ratio of 0, known from its one
// keyword pass without a walk of its lines.
const core::text_slicer::DetectWords HIT_WORDS(core::text_slicer::DetectWords::Case::Exact,
                                               {XCODEBUILD, COMPILE_C, LINKING, IN_TARGET, XCODE_APP, USR_BIN});

}  // namespace

float xcode_hit_ratio(std::string_view text) {
  size_t taken = 0, hits = 0;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    ++taken;
    if (contains(line, XCODEBUILD) || contains(line, COMPILE_C) || contains(line, LINKING) || step_fields(line) ||
        tool_fields(line))
      ++hits;
    return taken < DETECT_LINES;
  });
  return taken == 0 ? 0.0f : static_cast<float>(hits) / static_cast<float>(taken);
}

std::string compact_xcode_log(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary) {
  // A lone "\r" ends a line too (decompress rebuilds each piece between them on its own): each line with the end
  // written after it.
  struct Line {
    std::string_view text;
    char end;
  };
  std::vector<Line> lines;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    kit::for_each_cr_piece(line, [&](std::string_view piece, bool last) { lines.push_back({piece, last ? '\n' : '\r'}); });
  });
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_probe_line(lines[i].text)) {
      size_t end = i + 1;
      while (end < lines.size() && is_probe_line(lines[end].text)) ++end;
      out += "$XC|PROBE|x" + std::to_string(end - i);
      out.push_back(lines[end - 1].end);
      i = end - 1;
      continue;
    }
    if (auto marker = xcode_marker(lines[i].text, dictionary))
      out += *marker;
    else
      out.append(lines[i].text);
    out.push_back(lines[i].end);
  }
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

namespace {

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  return kit::line_restorer_into("", [&dictionary](std::string_view line, std::string& out) {
    return kit::append_rebuilt_cr_pieces(line, out, [&](std::string_view piece, std::string& into) {
      return append_restored_line(piece, dictionary, into);
    });
  });
}

}  // namespace

std::string restore_xcode_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> XcodeLogPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

core::plugin_dispatcher::Detection XcodeLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  const float ratio = slice.found(HIT_WORDS) ? xcode_hit_ratio(slice.text) : 0.0f;
  return {ratio >= MATCH_RATIO && !kit::behind_print_command(slice), ratio};
}

core::plugin_dispatcher::CompressResult XcodeLogPlugin::compress(const core::text_slicer::Slice& slice,
                                                                 core::dictionary_engine::DictionaryEngine& dictionary,
                                                                 core::dedup_engine::DedupEngine&,
                                                                 std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_xcode_log(slice.text, dictionary),
                                                     IDENTITY.name);
}

std::string XcodeLogPlugin::decompress(std::string_view text,
                                       const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_xcode_markers(text, dictionary);
}

bool XcodeLogPlugin::decompress_needed(std::string_view text) const { return contains(text, "$XC|"); }

std::string XcodeLogPlugin::normalize(std::string_view text) const {
  return derived_data_re().replace_all_literal(text, "/DerivedData/[PROJECT]/");
}

}  // namespace mossglint::plugins::xcode_log_plugin
