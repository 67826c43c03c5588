/*
 * Turns terraform plan and apply output into a summary and restores its address tokens. detect
 * needs looks_like_terraform (a cue phrase, or "to add" confirmed by has_plan_totals) and a false
 * kit::behind_print_command. compress returns the slice unchanged unless it names terraform or has
 * plan totals; otherwise it runs compact_terraform on the text tool_summary_result passes.
 * compact_terraform sorts the lines in one pass, then emits them after the anchor in a fixed
 * order. Restoring resolves only the column that address_field finds.
 */
#include <vector>

#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/token_fields.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/terraform_plugin/types.h"

namespace mossglint::plugins::terraform_plugin {
namespace {

namespace u = core::utils;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "plan:" followed by blanks, a count, blanks and "to add" ("Test plan:" is no terraform plan), in any case.
bool has_plan_totals(std::string_view text) {
  // Searching from index 4 keeps colon - 4 in range. "Plan: 3 to add" passes: "Plan" before the
  // colon, a blank, the digit 3, a blank, then "to add". "plan:3 to add" fails for want of the
  // first blank.
  for (size_t colon = text.find(':', 4); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (!u::eq_ignore_ascii_case(text.substr(colon - 4, 4), "plan")) continue;
    size_t i = colon + 1;
    const size_t blanks = i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == blanks) continue;
    const size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // A colon followed by blanks and a word, as in "Test plan: run", stops here.
    if (i == digits) continue;
    const size_t gap = i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i > gap && u::eq_ignore_ascii_case(text.substr(i, 6), "to add")) return true;
  }
  return false;
}

// Resource lines are "<letter> <address>"; the address field starts after the blank.
size_t address_field(std::string_view line) {
  // Gives 2 only for one of the five letters action_letter produces, followed by a blank in column
  // 1 and at least one address character, as in "A $P1"; every other line gets npos.
  if (line.size() < 3 || line[1] != ' ') return std::string_view::npos;
  switch (line[0]) {
    case 'A': case 'D': case 'M': case 'R': case '*':
      return 2;
    default:
      return std::string_view::npos;
  }
}

}  // namespace

const u::Regex& TERRAFORM_RESOURCE_RE() {
  // Built once on first use. Group 1 admits dots, slashes, brackets and quotes, so indexed module
  // addresses stay whole.
  static const u::Regex re(
      R"re(^\s*#\s+([A-Za-z0-9_./\-\[\]"]+)\s+(?:will be|must be|is tainted, so must be)\s+(.+)$)re");
  return re;
}

const u::Regex& TERRAFORM_PLAN_RE() {
  static const u::Regex re(R"(Plan:\s+(\d+)\s+to add,\s+(\d+)\s+to change,\s+(\d+)\s+to destroy)");
  return re;
}

namespace {

const core::text_slicer::DetectWords CUES(core::text_slicer::DetectWords::Case::Folded,
                                          {"terraform will perform", "terraform plan", "terraform apply"});
const core::text_slicer::DetectWords PLAN_TOTALS(core::text_slicer::DetectWords::Case::Folded, {"to add"});

}  // namespace

bool looks_like_terraform(const core::text_slicer::Slice& slice) {
  return slice.found(CUES) || (slice.found(PLAN_TOTALS) && has_plan_totals(slice.text));
}

// The first word found wins, so an action naming both "created" and "destroyed" gives "A". "will
// be read during apply" matches none and gives "*".
std::string_view action_letter(std::string_view action) {
  if (u::contains_ignore_ascii_case(action, "created")) return "A";
  if (u::contains_ignore_ascii_case(action, "destroyed")) return "D";
  if (u::contains_ignore_ascii_case(action, "updated") || u::contains_ignore_ascii_case(action, "changed")) return "M";
  if (u::contains_ignore_ascii_case(action, "replaced")) return "R";
  return "*";
}

std::string compact_terraform(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  std::vector<std::string> lines;
  // The anchor goes first; the checks below treat a result with nothing past it as empty.
  kit::push_anchor(lines, text);
  std::string plan;
  std::vector<std::string> changes;
  uint64_t computed = 0;

  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    // The '#' test spares the regex on most lines, and a matched resource line returns before the
    // error test.
    if (t.find('#') != std::string_view::npos) {
      if (auto m = TERRAFORM_RESOURCE_RE().captures(t)) {
        // The address goes through the dictionary, which may swap it for a "$P" token that
        // restore_addresses later resolves.
        changes.push_back(std::string(action_letter(m->str(2))) + " " + engine.add_path_layered(m->str(1)));
        return;
      }
    }
    if (t.find("(known after apply)") != std::string_view::npos) {
      ++computed;
      return;
    }
    if (t.find("Plan:") != std::string_view::npos) {
      if (auto m = TERRAFORM_PLAN_RE().captures(t)) {
        plan = "PLAN: +" + std::string(m->str(1)) + " ~" + std::string(m->str(2)) + " -" + std::string(m->str(3));
        return;
      }
    }
    // Error lines share the changes list, so they stay interleaved with resource lines in input
    // order.
    if (kit::is_error_line(t)) changes.emplace_back(t);
  });

  if (!plan.empty()) lines.push_back(std::move(plan));
  for (std::string& c : changes) lines.push_back(std::move(c));
  if (computed > 0) lines.push_back("computed: " + std::to_string(computed) + " attrs");

  // Nothing was found beyond the anchor. One status line is chosen by the first phrase present, in
  // this order.
  if (lines.size() < 2) {
    if (u::contains_ignore_ascii_case(text, "no changes.")) {
      lines.emplace_back("ST:[CLEAN]");
    } else if (u::contains_ignore_ascii_case(text, "import successful")) {
      lines.emplace_back("IMPORT: successful");
    } else if (u::contains_ignore_ascii_case(text, "switched to workspace")) {
      u::for_each_line_crlf(text, [&](std::string_view line) {
        // Returning false stops the scan, so only the first line starting with '*' after leading
        // blanks is kept.
        if (!u::trim_start(line).starts_with('*')) return true;
        lines.push_back("WS: " + std::string(u::trim(line)));
        return false;
      });
    } else {
      u::for_each_line_crlf(text, [&](std::string_view line) {
        if (line.size() < 11 || !line.starts_with("Terraform v")) return true;
        lines.emplace_back(line);
        return false;
      });
    }
  }
  // When even the status search added nothing, the original text comes back instead of the lone
  // anchor.
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

std::string restore_addresses(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::resolve_field_tokens(text, dictionary, [](std::string_view line) { return address_field(line); });
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> TerraformPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  // The lambda holds a reference to dictionary, so the dictionary must outlive the returned
  // restorer.
  return kit::line_restorer(
      [&dictionary](std::string_view line) { return kit::resolve_field_token(line, dictionary, address_field(line)); });
}

core::plugin_dispatcher::Detection TerraformPlugin::detect(const core::text_slicer::Slice& slice) const {
  return {looks_like_terraform(slice) && !kit::behind_print_command(slice),
          TERRAFORM_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult TerraformPlugin::compress(const core::text_slicer::Slice& slice,
                                                                  core::dictionary_engine::DictionaryEngine& dictionary,
                                                                  core::dedup_engine::DedupEngine&,
                                                                  std::pmr::memory_resource& arena) const {
  // Compress may be called without detect (directly, as the tests do): a block that never names terraform (a
  // script, a source listing) is not ours to filter and comes back whole. Neither test copies the text (a
  // lower-cased copy and an escape-free copy of a large slice were two more times its size).
  if (!u::contains_ignore_ascii_case(slice.text, "terraform") && !has_plan_totals(slice.text))
    return kit::single_text_result(slice, arena, slice.text, IDENTITY.name);
  return kit::tool_summary_result(slice, arena, IDENTITY.name,
                                  [&](std::string_view clean) { return compact_terraform(clean, dictionary); });
}

std::string TerraformPlugin::decompress(std::string_view text,
                                        const core::dictionary_engine::Dictionary& dictionary) const {
  // "$P" marks a path token; text without one is copied back as is.
  if (!decompress_needed(text)) return std::string(text);
  return restore_addresses(text, dictionary);
}

bool TerraformPlugin::decompress_needed(std::string_view text) const {
  return text.find("$P") != std::string_view::npos;
}

}  // namespace mossglint::plugins::terraform_plugin
