#include "core/utils/json_extract.h"
#include "core/utils/json_value.h"
#include "core/utils/json_writer.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/json_plugin/types.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::json_plugin {
namespace {

namespace json = core::utils::json;
using core::dictionary_manager::DictionaryManager;

// Tokens are requested in walk order: members by sorted name, each name before its value.
void walk(json::Value& value, DictionaryManager* manager, const JsonConfig& config) {
  if (manager == nullptr) return;
  if (std::string* s = value.string()) {
    if (s->size() > config.max_string_len && !json::needs_escape(*s))
      *s = core::dictionary_engine::to_readable_path_token(*manager, *s);
    return;
  }
  if (json::Array* a = value.array()) {
    for (json::Value& e : *a) walk(e, manager, config);
    return;
  }
  if (json::Object* o = value.object()) {
    std::vector<json::Object::value_type> members;
    members.reserve(o->size());
    for (auto& [name, member] : *o) {
      std::string key = config.tokenize_keys && !json::needs_escape(name) ? manager->get_or_add_macro(name) : name;
      walk(member, manager, config);
      members.emplace_back(std::move(key), std::move(member));
    }
    *o = json::Object(std::move(members));  // sorted by the new names; a name given twice keeps the later value
  }
}

}  // namespace

core::plugin_dispatcher::Detection json_detection(std::string_view text) {
  const std::string_view t = core::utils::trim(text);
  if (t.empty()) return {};
  // A whole object on the first line with more text after it is a stream of records (NDJSON), never one
  // document, and compress could only give it back unchanged: leave it to the stream plugins.
  if (const size_t nl = t.find('\n'); nl != std::string_view::npos && t.front() == '{') {
    const std::string_view first = core::utils::trim(t.substr(0, nl));
    auto found = json::extract_json_object(first);
    if (found && found->end == first.size()) return {};
  }
  if ((t.front() == '[' && t.back() == ']') || (t.front() == '{' && t.back() == '}')) return {true, 1.0f};
  // An object amid other text, or an unclosed one, is never rewritten (its lines would be lost), so claiming it
  // would only keep better plugins, and through the sticky slot every later slice, from the text.
  return {};
}

std::string compact_json(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                         const JsonConfig& config) {
  std::optional<json::Value> value = json::parse(text);
  if (!value) {
    // An object amid other lines would take their place; only blank surroundings may go.
    auto found = json::extract_json_object(text);
    if (found && core::utils::trim(text.substr(0, found->start)).empty() &&
        core::utils::trim(text.substr(found->end)).empty())
      value = json::parse(found->object);
  }
  if (!value) return std::string(text);
  walk(*value, engine.manager.get(), config);
  std::string candidate;
  candidate.reserve(128);
  candidate.append(MARKER);
  json::write(candidate, *value);
  candidate.push_back('\n');
  return core::utils::roi::prefer_non_expanding(text, std::move(candidate));
}

namespace {

std::optional<std::string> restore_span(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t at = text.find(MARKER); at != std::string_view::npos; at = text.find(MARKER, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (!out) out.emplace();
    out->append(text.substr(copied, at - copied));
    out->append(kit::decompress_with_dict(text.substr(at + MARKER.size(), end - at - MARKER.size()), dictionary));
    copied = end;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::string restore_json_lines(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  auto restorer = kit::span_restorer([&dictionary](std::string_view line) { return restore_span(line, dictionary); });
  return kit::restore_lines_or_copy(text, *restorer);
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> JsonPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::span_restorer([&dictionary](std::string_view line) { return restore_span(line, dictionary); });
}

core::plugin_dispatcher::Detection JsonPlugin::detect(const core::text_slicer::Slice& slice) const {
  return json_detection(slice.text);
}

core::plugin_dispatcher::CompressResult JsonPlugin::compress(const core::text_slicer::Slice& slice,
                                                             core::dictionary_engine::DictionaryEngine& dictionary,
                                                             core::dedup_engine::DedupEngine&,
                                                             std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_json(slice.text, dictionary, config_),
                                                     IDENTITY.name);
}

std::string JsonPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_json_lines(text, dictionary);
}

bool JsonPlugin::decompress_needed(std::string_view text) const {
  return text.find(MARKER) != std::string_view::npos;
}

core::plugin_dispatcher::ConfigError JsonPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  const JsonConfig* own = config.get<JsonConfig>();
  if (own == nullptr) return std::string("Invalid config");
  config_ = *own;
  return std::nullopt;
}

}  // namespace mossglint::plugins::json_plugin
