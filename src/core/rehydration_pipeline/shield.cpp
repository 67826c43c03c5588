#include "core/rehydration_pipeline/shield.h"

#include <cstring>

#include "core/rehydration_pipeline/pipeline_forms.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

// "$PL" where decompress reads a tag (before a blank or a line end), or "$FL", which makes decompress expand every
// token of the text.
bool has_pipeline_tag(std::string_view line) {
  if (line.find("$FL") != std::string_view::npos) return true;
  for (size_t hit = line.find("$PL"); hit != std::string_view::npos; hit = line.find("$PL", hit + 3)) {
    const size_t after = hit + 3;
    if (after == line.size() || line[after] == ' ' || line[after] == '\n' || line[after] == '\r') return true;
  }
  return false;
}

const dictionary_engine::Dictionary& empty_dictionary() {
  static const dictionary_engine::Dictionary empty;
  return empty;
}

}  // namespace

LineShield::LineShield(const plugin_dispatcher::PluginList& plugins) : plugins_(plugins) {}

LineShield::~LineShield() = default;

bool LineShield::look_at(std::string_view text) {
  text_ = text;
  fuzzy_ = find_marker(text, 0);
  return fuzzy_ != std::string_view::npos || std::memchr(text.data(), '$', text.size()) != nullptr;
}

bool LineShield::claims(std::string_view line) {
  if (line.data() >= text_.data() && line.data() + line.size() <= text_.data() + text_.size()) {
    // The markers of the text were found once: a line holds one when the next one starts inside it.
    const size_t at = static_cast<size_t>(line.data() - text_.data());
    if (fuzzy_ < at) fuzzy_ = find_marker(text_, at);
    if (fuzzy_ < at + line.size()) return true;
  } else if (find_marker(line) != std::string_view::npos) {
    return true;
  }
  if (line.find('$') == std::string_view::npos) return false;
  if (has_pipeline_tag(line)) return true;
  if (!ready_) {
    for (const auto& plugin : plugins_)
      if (!plugin->decompress_keeps_text()) stages_.push_back({plugin.get(), plugin->line_restorer(empty_dictionary())});
    ready_ = true;
  }
  for (Stage& s : stages_) {
    if (!s.plugin->decompress_needed(line)) continue;
    if (!s.restorer) {
      if (s.plugin->decompress(line, empty_dictionary()) != line) return true;
      continue;
    }
    const std::optional<std::string> rebuilt = s.restorer->restore(line);
    const bool block = s.restorer->wants_plain_lines();
    if (block) s.restorer = s.plugin->line_restorer(empty_dictionary());  // the block this line opened is no more
    if (block || (rebuilt && *rebuilt != line)) return true;
  }
  return false;
}

}  // namespace mossglint::core::rehydration_pipeline
