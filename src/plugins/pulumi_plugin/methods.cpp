/*
 * Summarises Pulumi CLI output. Slices holding folded-case "pulumi up", "previewing update" and
 * similar words are claimed unless they read as printed text. compact_pulumi turns resource rows
 * into "A", "M" or "D" lines and files each "type name" label in the dictionary as a "$P" token.
 * An "OPS" count line comes first, and error rows, the "Resources:" counts and the changed
 * properties of detailed updates are kept. decompress and the line restorer resolve that token at
 * offset 2 of those lines.
 */
#include <optional>
#include <vector>

#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/token_fields.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/pulumi_plugin/types.h"

namespace mossglint::plugins::pulumi_plugin {
namespace {

namespace u = core::utils;

const core::text_slicer::DetectWords DETECT_WORDS(core::text_slicer::DetectWords::Case::Folded,
    {"previewing update", "updating (", "pulumi:pulumi:stack", "pulumi up"});

// Offset 2 marks the label field of the "A ", "M " and "D " lines written by compact_pulumi. npos
// leaves every other line untouched during restore.
size_t label_field(std::string_view line) {
  if (line.size() < 3 || line[1] != ' ') return std::string_view::npos;
  return (line[0] == 'A' || line[0] == 'M' || line[0] == 'D') ? 2 : std::string_view::npos;
}

}  // namespace

const u::Regex& PULUMI_OP_RE() {
  // Groups: 1 the sign, 2 a type holding at least one colon, 3 the name; tree glyphs between the
  // sign and the type are skipped.
  static const u::Regex re(R"(^\s*([+\-~])\s+(?:(?:├─|└─|│)\s*)*([\w./-]+:[\w:./-]+)\s+([\w./-]+))");
  return re;
}

namespace {

// A row opens with up to two of these, so two-sign rows parse too; only single "+", "~" and "-"
// get counted.
bool is_sign(char c) { return c == '+' || c == '-' || c == '~' || c == '=' || c == '<' || c == '>'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The colon is allowed, so a type such as "aws:s3:Bucket" scans as one run and ends at the first
// blank.
bool is_type_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '-' || c == ':';
}
size_t skip_blanks(std::string_view t, size_t i) {
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

}  // namespace

// One resource row of the operations table ("+   ├─ aws:s3:Bucket  logs  created (2s)") or of the detailed
// form that --diff and "details" print ("+ aws:s3/bucket:Bucket: (create)", its name on the "[urn=" line below).
std::optional<PulumiRow> parse_pulumi_row(std::string_view t) {
  PulumiRow row;
  size_t i = 0;
  while (i < t.size() && i < 2 && is_sign(t[i])) ++i;
  if (i == 0) return std::nullopt;
  row.sign = t.substr(0, i);
  size_t j = skip_blanks(t, i);
  // One sign needs a blank after it; two signs may touch the type.
  if (j == i && i == 1) return std::nullopt;  // "-Xmx:..." is no row
  for (;;) {  // the tree glyphs between the operation and the type
    std::string_view rest = t.substr(j);
    if (rest.starts_with("├─") || rest.starts_with("└─")) {
      // "├─" is six bytes in UTF-8 and "│" is three, so these offsets step past whole glyphs.
      j = skip_blanks(t, j + 6);
    } else if (rest.starts_with("│")) {
      j = skip_blanks(t, j + 3);
    } else {
      break;
    }
  }
  const size_t type_start = j;
  while (j < t.size() && is_type_char(t[j])) ++j;
  std::string_view type = t.substr(type_start, j - type_start);
  const size_t k = skip_blanks(t, j);
  // A type must be followed by a blank; a line ending right after the type is no row.
  if (k == j) return std::nullopt;
  // Example: "+ aws:s3/bucket:Bucket: (create)" loses its trailing colon to give type
  // "aws:s3/bucket:Bucket" and is marked detailed.
  if (type.ends_with(':') && k < t.size() && t[k] == '(' && t.find(')', k) != std::string_view::npos) {
    type.remove_suffix(1);
    row.detailed = true;
  }
  // A type names its package and kind: "aws:s3:Bucket", never a bare word.
  const size_t colon = type.find(':');
  // Rejects a bare word, ":x" and "aws:" alike.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 >= type.size()) return std::nullopt;
  row.type = type;
  if (row.detailed) {
    // A detailed row has no name here; compact_pulumi takes the name from the following "[urn="
    // line.
    row.rest = t.substr(k);
    return row;
  }
  size_t e = k;
  while (e < t.size() && is_type_char(t[e]) && t[e] != ':') ++e;
  if (e == k) return std::nullopt;
  row.name = t.substr(k, e - k);
  row.rest = t.substr(e);
  return row;
}

namespace {

// The count lines under "Resources:": "+ 3 to create", "~ 1 updated", "5 changes. 2 unchanged".
bool is_count_line(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && i < 2 && is_sign(t[i])) ++i;
  i = skip_blanks(t, i);
  // Example: "+ 3 to create" skips the sign and blank before reaching "3"; "5 changes. 2
  // unchanged" has a digit at once.
  return i < t.size() && t[i] >= '0' && t[i] <= '9';
}

// The name at the end of a "[urn=urn:pulumi:stack::project::type::name]" line.
std::optional<std::string_view> urn_name(std::string_view t) {
  if (!t.starts_with("[urn=") || !t.ends_with(']')) return std::nullopt;
  const std::string_view urn = t.substr(5, t.size() - 6);
  const size_t sep = urn.rfind("::");
  // Example: "[urn=urn:pulumi:dev::app::aws:s3:Bucket::logs]" yields "logs"; a urn ending in "::"
  // yields nothing.
  if (sep == std::string_view::npos || sep + 2 >= urn.size()) return std::nullopt;
  return urn.substr(sep + 2);
}

}  // namespace

std::string compact_pulumi(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  std::vector<std::string> lines;
  kit::push_anchor(lines, text);
  // Lines pushed during the scan (errors, "Resources:" and its counts) come before the OPS line
  // and every change line.
  uint64_t added = 0, modified = 0, deleted = 0;
  // Operation lines in input order: a labelled row ("<letter> ", type, name), or a line kept as it reads.
  struct Change {
    std::string letter, type, name, text;
  };
  std::vector<Change> changes;
  bool in_counts = false;
  // An index, not a pointer, because later push_back calls can move the elements of changes.
  std::optional<size_t> awaiting_name;  // a detailed row whose "[urn=" line has not come yet
  bool in_detail = false;               // inside the property lines of a detailed update or replacement

  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    if (in_counts && is_count_line(t)) {
      lines.push_back(kit::compact_spaces(t));
      return;
    }
    // The first line that is not a count ends the "Resources:" block.
    in_counts = false;
    if (auto row = parse_pulumi_row(t)) {
      in_detail = false;
      awaiting_name.reset();
      // Two-sign rows map to '\0', so they are neither counted nor labelled.
      const char sign = row->sign.size() == 1 ? row->sign[0] : '\0';
      uint64_t* count = sign == '+' ? &added : sign == '~' ? &modified : sign == '-' ? &deleted : nullptr;
      // The counter stops at its maximum instead of wrapping to zero.
      if (count != nullptr && *count != UINT64_MAX) ++*count;
      // A failed row says what went wrong with that resource: it stays as it reads.
      if (kit::is_error_line(row->rest)) {
        lines.push_back(kit::compact_spaces(t));
      } else if (sign == '+' || sign == '~' || sign == '-') {
        changes.push_back({sign == '+' ? "A" : sign == '~' ? "M" : "D", std::string(row->type),
                           std::string(row->name), {}});
        if (row->detailed) awaiting_name = changes.size() - 1;
      } else {
        // Replacements, imports and reads are not counted; their rows stay as they read.
        changes.push_back({{}, {}, {}, kit::compact_spaces(t)});
      }
      // Detailed "~" rows and detailed two-sign rows open a property block; detailed "+" and "-"
      // rows do not.
      in_detail = row->detailed && sign != '+' && sign != '-';
      return;
    }
    if (awaiting_name) {
      if (auto name = urn_name(t)) {
        // Only the first "[urn=" line after a detailed row names it; later ones fall through.
        changes[*awaiting_name].name = std::string(*name);
        awaiting_name.reset();
        return;
      }
    }
    if (in_detail && !t.empty() && is_sign(t[0])) {
      // A changed property of a detailed update: what the operation changes.
      changes.push_back({{}, {}, {}, "  " + kit::compact_spaces(t)});
      return;
    }
    if (t.size() >= 10 && t.starts_with("Resources:")) {
      lines.push_back(kit::compact_spaces(t));
      in_counts = true;
    } else if (kit::is_error_line(t)) {
      lines.emplace_back(t);
    }
  });

  if (added + modified + deleted > 0)
    lines.push_back("OPS: +" + std::to_string(added) + " ~" + std::to_string(modified) + " -" +
                    std::to_string(deleted));
  for (Change& c : changes) {
    if (c.letter.empty()) {
      lines.push_back(std::move(c.text));
      continue;
    }
    // A detailed row whose "[urn=" line never came keeps its type alone as the label.
    std::string label = c.name.empty() ? c.type : c.type + " " + c.name;
    lines.push_back(c.letter + " " + engine.add_path_layered(label));
  }

  // This branch runs only when nothing beyond the anchor was written.
  if (lines.size() < 2) {
    const std::string lower = u::to_ascii_lower(text);
    // The callback returns false once it has written a line for the first line that passes pred.
    auto first_line = [&](auto&& pred, auto&& make) {
      u::for_each_line_crlf(text, [&](std::string_view line) {
        if (!pred(line)) return true;
        lines.push_back(make(line));
        return false;
      });
    };
    // The cases are tried in this order; the last two split on whether "successfully installed
    // plugin" appears in folded case.
    if (lower.find("unchanged") != std::string::npos) {
      first_line([](std::string_view l) { return u::trim(l).find("unchanged") != std::string_view::npos; },
                 [](std::string_view l) { return kit::compact_spaces(l); });
    } else if (lower.find("current stack outputs") != std::string::npos) {
      uint64_t outputs = 0;
      u::for_each_line_crlf(text, [&](std::string_view line) {
        // Every line holding " : " counts as an output, anywhere in the text.
        if (u::trim_start(line).find(" : ") != std::string_view::npos) ++outputs;
      });
      lines.push_back("OUTPUTS: " + std::to_string(outputs));
    } else if (lower.find("successfully installed plugin") == std::string::npos) {
      first_line([](std::string_view l) { return l.starts_with('v'); },
                 [](std::string_view l) { return std::string(l); });
    } else {
      first_line([](std::string_view l) { return l.find("Successfully installed") != std::string_view::npos; },
                 [](std::string_view l) { return kit::compact_spaces(l); });
    }
  }
  // When only the anchor is left, fallback_if_anchor_only returns the text as written.
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

std::string restore_labels(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::resolve_field_tokens(text, dictionary, [](std::string_view line) { return label_field(line); });
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> PulumiPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::line_restorer(
      [&dictionary](std::string_view line) { return kit::resolve_field_token(line, dictionary, label_field(line)); });
}

core::plugin_dispatcher::Detection PulumiPlugin::detect(const core::text_slicer::Slice& slice) const {
  return {slice.found(DETECT_WORDS) && !kit::reads_as_printed_text(slice),
          PULUMI_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult PulumiPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  return kit::tool_summary_result(slice, arena, IDENTITY.name,
                                  [&](std::string_view clean) { return compact_pulumi(clean, dictionary); });
}

std::string PulumiPlugin::decompress(std::string_view text,
                                     const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_labels(text, dictionary);
}

bool PulumiPlugin::decompress_needed(std::string_view text) const {
  // Only labelled lines carry "$P" tokens, so text without one comes back unchanged.
  return text.find("$P") != std::string_view::npos;
}

}  // namespace mossglint::plugins::pulumi_plugin
