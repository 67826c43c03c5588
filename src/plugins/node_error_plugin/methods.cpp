/*
 * Recognises JavaScript error output and turns it into one-line markers. detect_node_error counts
 * header and frame lines among a text's first ten, running may_be_header and may_be_frame as cheap
 * byte checks before each regex. mark_node_error rewrites each matching line as an EX or FL
 * marker, and frame_marker turns a frame's file into a dictionary path token. make_restorer builds
 * the per-line walk that turns markers back, and both decompress and line_restorer use it, so the
 * field layout written here and the field indexes read there must change together. The plugin's
 * detect first asks the slice for the words a header or frame cannot lack, and only then scans
 * lines.
 */
#include <string>
#include <vector>

#include "core/plugin_config_loader/types.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/results.h"
#include "plugins/node_error_plugin/types.h"

namespace mossglint::plugins::node_error_plugin {
namespace {

using core::utils::Regex;

// Anchored and each part bounded by a character the next part cannot start with, so matching stays linear.
const Regex& HEADER_RE() {
  // Captures: class is a capital letter and word characters ending in Error or Exception; msg is
  // the rest of the line after ": ", possibly empty.
  static const Regex re(R"(^(?P<class>[A-Z]\w*(?:Error|Exception)): (?P<msg>.*)$)", Regex::NONE,
                        "E_NODE_ERROR_REGEX_COMPILE");
  return re;
}

const Regex& FRAME_RE() {
  static const Regex re(R"(^\s*at (?P<func>[^\s]+) \((?P<file>[^:]+)(?::(?P<line>\d+):(?P<col>\d+))?\)$)",
                        Regex::NONE, "E_NODE_ERROR_REGEX_COMPILE");
  return re;
}

// Detection reads at most this many lines.
constexpr size_t DETECT_LINES = 10;
// Confidence of a header with at least one more matched line, and of an empty text.
constexpr float HEADER_CONFIDENCE = 0.8f;
// Least share of matched lines among those read, for a match without a header.
constexpr float MATCH_SHARE = 0.4f;
// Both markers open with "$ND|", the prefix the restore walk and decompress_needed look for.
constexpr std::string_view EX = "$ND|EX|";
constexpr std::string_view FL = "$ND|FL|";
constexpr std::string_view ANONYMOUS = "<anonymous>";
constexpr std::string_view FOUR_BLANKS = "    ";

using core::utils::contains;

// The marker of a frame line, or nothing when a field would hold the separator.
std::optional<std::string> frame_marker(std::string_view line, const core::utils::Captures& m,
                                        const core::dictionary_engine::DictionaryEngine& dictionary) {
  // Both groups always take part in a FRAME_RE match, so the dereferences hold; a '|' in either
  // would shift the fields the restorer splits on.
  std::string_view func = *m.get("func"), file = *m.get("file");
  if (contains(func, "|") || contains(file, "|")) return std::nullopt;
  // The indent is what \s* took: everything before "at <func>".
  std::string_view indent = line.substr(0, static_cast<size_t>(func.data() - line.data()) - 3);
  std::string out(FL);
  // "4" stands for the common four-blank indent; any other indent, the empty one too, is kept
  // between quotes, so no indent gives two quotes.
  if (indent == FOUR_BLANKS) {
    out += '4';
  } else {
    out += '"';
    out.append(indent);
    out += '"';
  }
  out += '|';
  out.append(func);
  out += '|';
  // <anonymous> stays literal because the restorer tests for that exact text; without a dictionary
  // manager no token can be made, so the path is written as it was.
  if (file == ANONYMOUS || !dictionary.manager)
    out.append(file);
  else
    out += dictionary.add_path_layered(file);
  // line and col match together or not at all, so col is present whenever line is; without them
  // the marker has five fields.
  if (auto ln = m.get("line")) {
    out += '|';
    out.append(*ln);
    out += '|';
    out.append(*m.get("col"));
  }
  return out;
}

// Drops every leading and trailing double quote, undoing the quoting of an indent; the indent is
// white space, so no quote of its own is lost.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

// HEADER_RE opens with an ASCII capital letter, and its class holds no ':': the line's first ':' ends the class
// name ("...Error" or "...Exception") and a blank follows it.
bool may_be_header(std::string_view line) {
  if (line.empty() || line[0] < 'A' || line[0] > 'Z') return false;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon + 1 >= line.size() || line[colon + 1] != ' ') return false;
  const std::string_view name = line.substr(0, colon);
  // "RangeError: bad" passes: the first ':' is at 10, a blank follows, and the name ends with
  // Error, so the regex is then run; "Note: x" is turned away here.
  return name.ends_with("Error") || name.ends_with("Exception");
}

// FRAME_RE opens with white space (\s also takes non-ASCII spaces) and "at ", and ends the line with ')'.
bool may_be_frame(std::string_view line) {
  if (!line.ends_with(')')) return false;
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  // A non-ASCII byte may begin a Unicode space that \s takes, so such a line is left to the regex.
  if (i < line.size() && static_cast<unsigned char>(line[i]) >= 0x80) return true;
  return line.substr(i, 3) == "at ";
}

core::plugin_dispatcher::Detection detect_node_error(std::string_view text) {
  // count is the lines matching either regex; taken is the lines read, and the callback stops the
  // walk once ten are read.
  size_t taken = 0, count = 0;
  bool header = false;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    if (may_be_header(line) && HEADER_RE().is_match(line)) {
      ++count;
      header = true;
    } else if (may_be_frame(line) && FRAME_RE().is_match(line)) {
      ++count;
    }
    return ++taken < DETECT_LINES;
  });
  // A header with any other matched line is enough whatever the share; otherwise 4 matched lines
  // of 10 give 0.4 and a match, 3 give 0.3 and none.
  if (header && count >= 2) return {true, HEADER_CONFIDENCE};
  // An empty text has no line to share over, which also keeps the division below from dividing by
  // zero.
  if (taken == 0) return {false, HEADER_CONFIDENCE};
  float share = static_cast<float>(count) / static_cast<float>(taken);
  return {share >= MATCH_SHARE, share};
}

std::string mark_node_error(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary) {
  std::string out;
  out.reserve(text.size() + 1);
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    // Every line is tried on the full regexes, without the quick checks; the message goes last and
    // is not checked for '|', and the restorer splits an EX line into at most four fields.
    if (auto h = HEADER_RE().captures(line)) {
      out += EX;
      out.append(*h->get("class"));
      out += '|';
      out.append(*h->get("msg"));
    } else if (auto f = FRAME_RE().captures(line)) {
      std::optional<std::string> marker = frame_marker(line, *f, dictionary);
      // A frame that frame_marker refuses is copied as it was.
      out += marker ? std::string_view(*marker) : line;
    } else {
      out.append(line);
    }
    out += '\n';
  });
  return out;
}

namespace {

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  // The rebuilt line is written straight into the walk's output: a field may expand to a great length.
  return kit::line_restorer_into("$ND|", [&dictionary](std::string_view line, std::string& out) {
    // "$ND|EX|TypeError|x" splits into $ND, EX, the class and the message; the class goes through
    // append_resolved, the message is written as stored.
    if (line.size() > EX.size() - 1 && line.starts_with(EX)) {
      auto f = kit::split_marker_fields(line, 4);
      if (f.size() != 4) return false;
      dictionary.append_resolved(f[2], out);
      out += ": ";
      out.append(f[3]);
      return true;
    }
    // Fields 2 to 4 are the indent code, function and file, 5 and 6 the position; five or six
    // fields mean no position, and four or fewer make the restorer return false.
    if (line.starts_with(FL)) {
      auto f = kit::split_marker_fields(line, 7);
      if (f.size() <= 4) return false;
      out.append(f[2] == "4" ? FOUR_BLANKS : strip_quotes(f[2]));
      out += "at ";
      out.append(f[3]);
      out += " (";
      if (f[4] == ANONYMOUS) out += ANONYMOUS;
      else dictionary.append_resolved(f[4], out);
      if (f.size() == 7) {
        out += ':';
        out.append(f[5]);
        out += ':';
        out.append(f[6]);
      }
      out += ')';
      return true;
    }
    return false;
  });
}

}  // namespace

std::string restore_node_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> NodeErrorPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

namespace {

// What a header line ("TypeError: x") and a frame line ("    at f (file:1:2)") cannot go without.
const core::text_slicer::DetectWords HEADER_WORDS(core::text_slicer::DetectWords::Case::Exact,
                                                  {"Error: ", "Exception: "});
const core::text_slicer::DetectWords FRAME_AT(core::text_slicer::DetectWords::Case::Exact, {"at "});

}  // namespace

core::plugin_dispatcher::Detection NodeErrorPlugin::detect(const core::text_slicer::Slice& slice) const {
  // Without them no line counts: the share is 0 (the header's confidence for an empty text, as detect_node_error).
  if (!slice.found(HEADER_WORDS) && !slice.found(FRAME_AT))
    return {false, slice.text.empty() ? HEADER_CONFIDENCE : 0.0f};
  return detect_node_error(slice.text);
}

core::plugin_dispatcher::CompressResult NodeErrorPlugin::compress(const core::text_slicer::Slice& slice,
                                                                  core::dictionary_engine::DictionaryEngine& dictionary,
                                                                  core::dedup_engine::DedupEngine&,
                                                                  std::pmr::memory_resource& arena) const {
  return kit::non_expanding_result(slice, arena, mark_node_error(slice.text, dictionary), IDENTITY.name);
}

std::string NodeErrorPlugin::decompress(std::string_view text,
                                        const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_node_markers(text, dictionary);
}

// Any "$ND|" anywhere in the text, not only at a line start, asks for the restore walk.
bool NodeErrorPlugin::decompress_needed(std::string_view text) const { return contains(text, "$ND|"); }

core::plugin_dispatcher::ConfigError NodeErrorPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  // Only the config's type is checked; nothing from it is stored.
  if (config.get<core::plugin_config_loader::CompiledPluginConfig>() == nullptr)
    return std::string("Invalid config type");
  return std::nullopt;
}

}  // namespace mossglint::plugins::node_error_plugin
