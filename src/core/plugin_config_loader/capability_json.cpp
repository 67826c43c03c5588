// Reading one run-route capability with the strict reader: object or array form, unknown keys skipped,
// repeated keys and wrongly typed values refuse the file, nothing but JSON white space around the value.
#include <array>

#include "core/plugin_config_loader/loader.h"
#include "core/utils/json_reader.h"

namespace mossglint::core::plugin_config_loader {

namespace {

using utils::json::Reader;
using utils::json::RecordShape;

// Appends one string per array element to `out`, keeping what it already holds; the first element
// that read_string refuses stops the read with false.
bool read_strings(Reader& r, std::vector<std::string>& out) {
  return r.read_seq([&] {
    out.emplace_back();
    return r.read_string(out.back());
  });
}

// A map whose repeated keys keep their last value.
template <typename V, typename F>
bool read_keyed(Reader& r, std::map<std::string, V>& out, F&& value) {
  return r.read_map([&](std::string&& key) {
    // Each value is read into a fresh default V, so a repeated key replaces the earlier value
    // whole instead of merging into it.
    V v{};
    if (!value(v)) return false;
    out.insert_or_assign(std::move(key), std::move(v));
    return true;
  });
}

// The record callback gets the index of the key in this array, so the order here must match the
// branches of read_arg_prefix.
constexpr std::array<std::string_view, 2> ARG_PREFIX_FIELDS = {"command", "args"};
constexpr RecordShape ARG_PREFIX_SHAPE{"struct RunRouteArgPrefix", ARG_PREFIX_FIELDS, 0b1, 1};

bool read_arg_prefix(Reader& r, RunRouteArgPrefix& out) {
  return r.read_record(ARG_PREFIX_SHAPE, [&](size_t i) {
    return i == 0 ? r.read_string(out.command) : read_strings(r, out.args);
  });
}

// Keys of the route record, matched by read_route's case numbers; route_group is the default case
// at index 3.
constexpr std::array<std::string_view, 4> ROUTE_FIELDS = {"command_keywords", "command_regex",
                                                          "command_arg_prefixes", "route_group"};
constexpr RecordShape ROUTE_SHAPE{"struct RunRouteConfig", ROUTE_FIELDS, 0, 0};

bool read_route(Reader& r, RunRouteConfig& out) {
  return r.read_record(ROUTE_SHAPE, [&](size_t i) {
    switch (i) {
      case 0:
        return read_strings(r, out.command_keywords);
      case 1: {
        // An explicit JSON null clears command_regex; any other value must be a string, which then
        // sets it.
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) {
          out.command_regex.reset();
          return true;
        }
        out.command_regex.emplace();
        return r.read_string(*out.command_regex);
      }
      case 2:
        // Each array element is one arg-prefix object, read strictly in turn; a refused element
        // refuses the whole route.
        return r.read_seq([&] {
          out.command_arg_prefixes.emplace_back();
          return read_arg_prefix(r, out.command_arg_prefixes.back());
        });
      default:
        return r.read_string(out.route_group);
    }
  });
}

constexpr std::array<std::string_view, 2> HINTS_FIELDS = {"options_with_value", "inline_value_prefixes"};
constexpr RecordShape HINTS_SHAPE{"struct RunParseHints", HINTS_FIELDS, 0, 0};

bool read_hints(Reader& r, RunParseHints& out) {
  return r.read_record(HINTS_SHAPE, [&](size_t i) {
    // Index 0 is options_with_value; any other index can only be 1, inline_value_prefixes.
    return read_strings(r, i == 0 ? out.options_with_value : out.inline_value_prefixes);
  });
}

// The switch in read_capability follows these indices, with is_fallback as its default branch at
// index 9.
constexpr std::array<std::string_view, 10> CAPABILITY_FIELDS = {
    "name",           "enabled",          "priority",   "route",       "skills", "workspace_commands",
    "run_parse_hints", "run_tool_aliases", "run_intents", "is_fallback"};
constexpr RecordShape CAPABILITY_SHAPE{"struct RunRouteCapability", CAPABILITY_FIELDS, 0b1001, 4};

bool read_capability(Reader& r, RunRouteCapability& out) {
  return r.read_record(CAPABILITY_SHAPE, [&](size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.name);
      case 1:
        return r.read_bool(out.enabled);
      case 2:
        return r.read_u32(out.priority);
      case 3:
        return read_route(r, out.route);
      case 4:
        return read_strings(r, out.skills);
      case 5:
        return read_keyed(r, out.workspace_commands, [&](std::vector<std::string>& v) { return read_strings(r, v); });
      case 6:
        return read_keyed(r, out.run_parse_hints, [&](RunParseHints& v) { return read_hints(r, v); });
      case 7:
        return read_keyed(r, out.run_tool_aliases, [&](std::string& v) { return r.read_string(v); });
      case 8:
        // run_intents is a map of maps of strings; both levels keep the last value of a repeated
        // key.
        return read_keyed(r, out.run_intents, [&](std::map<std::string, std::string>& v) {
          return read_keyed(r, v, [&](std::string& s) { return r.read_string(s); });
        });
      default:
        return r.read_bool(out.is_fallback);
    }
  });
}

}  // namespace

std::optional<RunRouteCapability> parse_run_route_capability(std::string_view json) {
  Reader r(json);
  RunRouteCapability cap;
  // Both the record and finish() must succeed; otherwise the partly filled cap is dropped and
  // nullopt is returned, so no half-read capability escapes.
  if (!read_capability(r, cap) || !r.finish()) return std::nullopt;
  return cap;
}

}  // namespace mossglint::core::plugin_config_loader
