#include <vector>

#include "core/utils/ansi.h"
#include "core/utils/text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/token_fields.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/pulumi_plugin/types.h"

namespace mossglint::plugins::pulumi_plugin {
namespace {

namespace u = core::utils;

const u::KeywordSet& DETECT_WORDS() {
  static const u::KeywordSet set({"previewing update", "updating (", "pulumi:pulumi:stack", "pulumi up"});
  return set;
}

size_t label_field(std::string_view line) {
  if (line.size() < 3 || line[1] != ' ') return std::string_view::npos;
  return (line[0] == 'A' || line[0] == 'M' || line[0] == 'D') ? 2 : std::string_view::npos;
}

}  // namespace

const u::Regex& PULUMI_OP_RE() {
  static const u::Regex re(R"(^\s*([+\-~])\s+([\w./-]+:[\w:./-]+)\s+([\w./-]+))");
  return re;
}

std::string compact_pulumi(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  std::vector<std::string> lines;
  kit::push_anchor(lines, text);
  uint64_t added = 0, modified = 0, deleted = 0;
  std::vector<std::string> changes;

  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    if (auto m = PULUMI_OP_RE().captures(t)) {
      const char sign = m->str(1)[0];
      const char* letter = sign == '+' ? "A" : sign == '~' ? "M" : "D";
      (sign == '+' ? added : sign == '~' ? modified : deleted) += 1;
      const std::string label = std::string(m->str(2)) + " " + std::string(m->str(3));
      changes.push_back(std::string(letter) + " " + engine.add_path_layered(label));
      return;
    }
    if (t.size() >= 10 && t.starts_with("Resources:")) {
      lines.push_back(kit::compact_spaces(t));
    } else if (kit::is_error_line(t)) {
      lines.emplace_back(t);
    }
  });

  if (added + modified + deleted > 0)
    lines.push_back("OPS: +" + std::to_string(added) + " ~" + std::to_string(modified) + " -" +
                    std::to_string(deleted));
  for (std::string& c : changes) lines.push_back(std::move(c));

  if (lines.size() < 2) {
    const std::string lower = u::to_ascii_lower(text);
    auto first_line = [&](auto&& pred, auto&& make) {
      u::for_each_line_crlf(text, [&](std::string_view line) {
        if (!pred(line)) return true;
        lines.push_back(make(line));
        return false;
      });
    };
    if (lower.find("unchanged") != std::string::npos) {
      first_line([](std::string_view l) { return u::trim(l).find("unchanged") != std::string_view::npos; },
                 [](std::string_view l) { return kit::compact_spaces(l); });
    } else if (lower.find("current stack outputs") != std::string::npos) {
      uint64_t outputs = 0;
      u::for_each_line_crlf(text, [&](std::string_view line) {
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
  return {DETECT_WORDS().contains_any(slice.lower(), slice.pairs()), PULUMI_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult PulumiPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  const std::string clean = u::strip_ansi(slice.text);
  std::string result = kit::keep_error_signal(clean, compact_pulumi(clean, dictionary));
  return kit::non_expanding_result(slice, arena, std::move(result), IDENTITY.name);
}

std::string PulumiPlugin::decompress(std::string_view text,
                                     const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_labels(text, dictionary);
}

bool PulumiPlugin::decompress_needed(std::string_view text) const {
  return text.find("$P") != std::string_view::npos;
}

}  // namespace mossglint::plugins::pulumi_plugin
