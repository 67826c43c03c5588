#include "core/rehydration_pipeline/shield.h"

#include <algorithm>
#include <cstring>

#include "core/dictionary_engine/token.h"
#include "core/rehydration_pipeline/pipeline_forms.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

// "$PL" where decompress reads a tag (before a blank or a line end), or "$FL", which makes decompress expand every
// token of the text.
bool has_pipeline_tag(std::string_view line) {
  // One walk over the dollars (a line of tokens holds many).
  for (size_t at = line.find('$'); at != std::string_view::npos; at = line.find('$', at + 1)) {
    const std::string_view tag = line.substr(at + 1, 2);
    if (tag == "FL") return true;
    if (tag != "PL") continue;
    const size_t after = at + 3;
    if (after == line.size() || line[after] == ' ' || line[after] == '\n' || line[after] == '\r') return true;
  }
  return false;
}

// find_marker for a line: most lines hold no "[", which is cheaper to look for than setting up the library's search.
bool line_holds_marker(std::string_view line) {
  return line.size() >= FUZZY_MARKER.size() && std::memchr(line.data(), '[', line.size()) != nullptr &&
         find_marker(line) != std::string_view::npos;
}

// What asking every plugin about a line costs beyond reading it, in bytes read.
constexpr size_t LINE_COST = 32;

const dictionary_engine::Dictionary& empty_dictionary() {
  static const dictionary_engine::Dictionary empty;
  return empty;
}

}  // namespace

LineShield::LineShield(const plugin_dispatcher::PluginList& plugins) : plugins_(plugins) {}

LineShield::~LineShield() = default;

bool LineShield::look_at(std::string_view text) {
  text_ = text;
  live_.clear();
  filtered_ = false;
  asked_ = 0;
  fuzzy_ = find_marker(text, 0);
  marked_ = fuzzy_ != std::string_view::npos;
  return marked_ || std::memchr(text.data(), '$', text.size()) != nullptr;
}

bool LineShield::claims(std::string_view line) {
  const bool inside = line.data() >= text_.data() && line.data() + line.size() <= text_.data() + text_.size();
  if (inside) {
    // The markers of the text were found once: a line holds one when the next one starts inside it.
    const size_t at = static_cast<size_t>(line.data() - text_.data());
    if (fuzzy_ < at) fuzzy_ = find_marker(text_, at);
    if (fuzzy_ < at + line.size()) return true;
  } else if (line_holds_marker(line)) {
    return true;
  }
  if (line.find('$') == std::string_view::npos) return false;
  if (has_pipeline_tag(line)) return true;
  std::vector<Stage>& all = stages();
  // A plugin that needs no decompress for the whole text needs none for a line of it: once the lines asked about
  // add up to a quarter of the text, each plugin is asked once for the text and passed over for the lines after.
  if (inside && !filtered_ && (asked_ += line.size() + LINE_COST) >= text_.size() / 4) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].plugin->decompress_needed(text_)) live_.push_back(i);
    filtered_ = true;
  }
  if (inside && filtered_) {
    for (const size_t i : live_)
      if (rewrites(all[i], line)) return true;
    return false;
  }
  for (Stage& s : all)
    if (rewrites(s, line)) return true;
  return false;
}

size_t LineShield::next_candidate(std::string_view text, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  // The fuzzy marker is looked for once per text, as the dollars are walked through it.
  if (from == 0 || text.data() != candidates_.data() || text.size() != candidates_.size() || from < candidate_from_) {
    candidates_ = text;
    fuzzy_candidate_ = find_marker(text, from);
  } else if (fuzzy_candidate_ < from) {
    fuzzy_candidate_ = find_marker(text, from);
  }
  candidate_from_ = from;
  // A dictionary token is no candidate: judged with an empty dictionary, no restorer rebuilds it (the writers'
  // own tokens fill most lines of a compacted text).
  size_t at = from;
  for (;;) {
    const void* dollar = std::memchr(text.data() + at, '$', text.size() - at);
    if (dollar == nullptr) return fuzzy_candidate_;
    at = static_cast<size_t>(static_cast<const char*>(dollar) - text.data());
    if (at >= fuzzy_candidate_) return fuzzy_candidate_;
    const size_t end = dictionary_engine::token_end(text, at);
    if (!dictionary_engine::parse_token(text.substr(at, end - at))) return at;
    at = end;
  }
}

bool LineShield::foreign(std::string_view line, std::span<const plugin_dispatcher::Plugin* const> writers,
                         bool writer_tags) {
  const bool dollar = line.find('$') != std::string_view::npos;
  bool other = line_holds_marker(line) ||
               (dollar && (writer_tags ? line.find("$FL") != std::string_view::npos : has_pipeline_tag(line)));
  auto written_by = [&](const Stage& s) { return std::find(writers.begin(), writers.end(), s.plugin) != writers.end(); };
  std::vector<Stage>& all = stages();
  for (size_t i = 0; dollar && !other && i < all.size(); ++i) other = !written_by(all[i]) && rewrites(all[i], line);
  if (!other || !dollar) return other;
  // A writer's own marker line is its to restore, whatever it holds.
  for (Stage& s : all)
    if (written_by(s) && rewrites(s, line)) return false;
  return true;
}

std::vector<LineShield::Stage>& LineShield::stages() {
  if (!ready_) {
    // Judged with an empty dictionary, a plugin that only expands tokens rewrites nothing.
    for (const auto& plugin : plugins_)
      if (!plugin->decompress_keeps_text() && !plugin->decompress_expands_tokens_only())
        stages_.push_back({plugin.get(), plugin->line_restorer(empty_dictionary())});
    ready_ = true;
  }
  return stages_;
}

bool LineShield::rewrites(Stage& s, std::string_view line) {
  if (!s.plugin->decompress_needed(line)) return false;
  if (!s.restorer) return s.plugin->decompress(line, empty_dictionary()) != line;
  const std::optional<std::string> rebuilt = s.restorer->restore(line);
  const bool block = s.restorer->wants_plain_lines();
  if (block) s.restorer = s.plugin->line_restorer(empty_dictionary());  // the block this line opened is no more
  return block || (rebuilt && *rebuilt != line);
}

}  // namespace mossglint::core::rehydration_pipeline
