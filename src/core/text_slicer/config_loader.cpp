/*
 * Loads framework detection configs from JSON files, turning each file's parsed JSON into a
 * FrameworkConfigFile through strict readers and then into a FrameworkDetectionConfig.
 * ConfigLoader's constructor fixes config_dir_ once: the root override, then ./config, then a
 * config directory beside the executable, then one two levels above it. load_all_configs reads the
 * "frameworks" and "languages" subdirectories of config_dir_ and sorts the result by priority. A
 * bad file is logged and skipped, while a directory or entry read error ends the load with an
 * error. The root override and log sink are process-wide, so the override only affects loaders
 * constructed after set_config_root_override.
 */
#include "core/text_slicer/config_loader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "core/plugin_config_loader/safe_file.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "utils/i18n/i18n.h"

namespace mossglint::core::text_slicer {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Process-wide sink as a plain function pointer; null means every message is dropped before it is
// built.
std::atomic<LogSink> LOG_SINK{nullptr};

// Function-local statics, so the mutex and the override exist on first use whatever the static
// initialization order of other files.
std::mutex& override_mutex() {
  static std::mutex mu;
  return mu;
}
std::optional<fs::path>& root_override() {
  static std::optional<fs::path> root;
  return root;
}

// make is called only when a sink is set, so no translated text is built otherwise; the acquire
// load pairs with the release store in set_log_sink.
template <typename Make>
void emit(LogLevel level, Make&& make) {
  LogSink sink = LOG_SINK.load(std::memory_order_acquire);
  if (sink != nullptr) sink(level, make());
}

// --- strict conversion of the parsed JSON ---

constexpr size_t MAX_DEPTH = 128;

// Renders a value for error text: 300 gives "integer `300`", and "x" gives `string "x"` because
// dump keeps the JSON quotes.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// With got "some" and RULE_TYPES this yields "unknown variant `some`, expected one of `any`,
// `all`, `combo`".
template <size_t N>
std::string unknown_variant(const std::string& got, const std::array<std::string_view, N>& names) {
  std::string out = "unknown variant `" + got + "`, expected one of ";
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// A missing key and a wrong type give different messages; a JSON null counts as a wrong type here,
// not as absent.
bool read_string(const json& obj, const char* key, std::string& out, std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    err = std::string("missing field `") + key + "`";
    return false;
  }
  if (!it->is_string()) {
    err = invalid_type(*it, "a string");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool read_optional_string(const json& obj, const char* key, std::optional<std::string>& out, std::string& err) {
  auto it = obj.find(key);
  // Unlike read_string, an explicit null is treated the same as a missing key and leaves out
  // untouched.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) {
    err = invalid_type(*it, "a string");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// Fields are checked in the order pattern_type, pattern, end_delimiter, and err keeps the first
// failure's message.
bool read_pattern(const json& v, FeaturePattern& out, std::string& err) {
  if (!v.is_object()) {
    err = invalid_type(v, "struct FeaturePattern");
    return false;
  }
  std::string type;
  if (!read_string(v, "pattern_type", type, err)) return false;
  std::optional<FeaturePatternType> t = parse_feature_pattern_type(type);
  if (!t) {
    err = unknown_variant(type, FEATURE_PATTERN_TYPE_NAMES);
    return false;
  }
  out.pattern_type = *t;
  return read_string(v, "pattern", out.pattern, err) && read_optional_string(v, "end_delimiter", out.end_delimiter, err);
}

bool read_patterns(const json& obj, const char* key, std::vector<FeaturePattern>& out, std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    err = std::string("missing field `") + key + "`";
    return false;
  }
  if (!it->is_array()) {
    err = invalid_type(*it, "a sequence");
    return false;
  }
  // Entries are appended; on failure out keeps the patterns read so far, and the callers then
  // discard the whole file.
  out.reserve(it->size());
  for (const json& p : *it) {
    FeaturePattern fp;
    if (!read_pattern(p, fp, err)) return false;
    out.push_back(std::move(fp));
  }
  return true;
}

constexpr std::array<std::string_view, 3> RULE_TYPES = {"any", "all", "combo"};

// "any" and "all" read only "patterns", "combo" reads "required" and "optional"; keys not named by
// the chosen type are ignored.
bool read_rule(const json& v, DetectionRule& out, std::string& err) {
  if (!v.is_object()) {
    err = invalid_type(v, "internally tagged enum DetectionRuleFile");
    return false;
  }
  auto it = v.find("type");
  if (it == v.end()) {
    err = "missing field `type`";
    return false;
  }
  if (!it->is_string()) {
    err = invalid_type(*it, "variant identifier");
    return false;
  }
  const std::string type = it->get<std::string>();
  if (type == "any" || type == "all") {
    out.kind = type == "any" ? DetectionRule::Kind::Any : DetectionRule::Kind::All;
    return read_patterns(v, "patterns", out.patterns, err);
  }
  if (type == "combo") {
    out.kind = DetectionRule::Kind::Combo;
    return read_patterns(v, "required", out.required, err) && read_patterns(v, "optional", out.optional, err);
  }
  err = unknown_variant(type, RULE_TYPES);
  return false;
}

bool read_file(const json& v, FrameworkConfigFile& out, std::string& err) {
  if (!v.is_object()) {
    err = invalid_type(v, "struct FrameworkConfigFile");
    return false;
  }
  if (!read_string(v, "name", out.name, err) || !read_optional_string(v, "description", out.description, err))
    return false;
  auto p = v.find("priority");
  if (p == v.end()) {
    err = "missing field `priority`";
    return false;
  }
  // Priority must be a JSON integer in 0..255: -1 or 256 gives "invalid value", while 3.0 is a
  // float and gives "invalid type".
  if (p->is_number_unsigned() || p->is_number_integer()) {
    bool in_range = p->is_number_unsigned() ? p->get<uint64_t>() <= 255
                                            : (p->get<int64_t>() >= 0 && p->get<int64_t>() <= 255);
    if (!in_range) {
      err = "invalid value: " + describe(*p) + ", expected u8";
      return false;
    }
    // The range check above guarantees the value fits, so the signed read converts exactly even
    // for an unsigned JSON number.
    out.priority = static_cast<uint8_t>(p->get<int64_t>());
  } else {
    err = invalid_type(*p, "u8");
    return false;
  }
  std::string st;
  if (!read_string(v, "slice_type", st, err)) return false;
  std::optional<SliceType> t = parse_slice_type(st);
  if (!t) {
    err = unknown_variant(st, SLICE_TYPE_NAMES);
    return false;
  }
  out.slice_type = *t;
  auto r = v.find("rules");
  if (r == v.end()) {
    err = "missing field `rules`";
    return false;
  }
  if (!r->is_array()) {
    err = invalid_type(*r, "a sequence");
    return false;
  }
  // An empty rules array is accepted and yields a config with no rules.
  for (const json& rule : *r) {
    DetectionRule dr;
    if (!read_rule(rule, dr, err)) return false;
    out.rules.push_back(std::move(dr));
  }
  return true;
}

// Resolves the running executable through the Linux /proc link; any error or a bare name falls
// back to ".".
std::string current_exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return ".";
  return exe.parent_path().string();
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::variant<FrameworkConfigFile, std::string> parse_framework_config_file(std::string_view text) {
  // A leading UTF-8 byte-order mark is rejected with the message the JSON parser gives for an
  // unexpected first character.
  if (text.starts_with("\xEF\xBB\xBF")) return std::string("expected value at line 1 column 1");
  // Duplicate keys and nesting depth are checked while parsing; the reader keeps only the last duplicate.
  std::vector<std::unordered_set<std::string>> open_keys;
  std::string fault;
  // open_keys holds one key set per open container; arrays get one too so every end event pops
  // exactly what its start pushed.
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        open_keys.emplace_back();
        // Only the first fault is kept, and parsing continues so the parser can still report a
        // syntax error.
        if (open_keys.size() > MAX_DEPTH && fault.empty()) fault = "recursion limit exceeded";
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open_keys.empty()) open_keys.pop_back();
        break;
      case json::parse_event_t::key:
        // Keys are checked per object level, so the same key in two sibling objects is not a
        // duplicate.
        if (!open_keys.empty() && !open_keys.back().insert(parsed.get<std::string>()).second && fault.empty())
          fault = "duplicate field `" + parsed.get<std::string>() + "`";
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value in the document.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), cb);
  } catch (const json::exception& e) {
    // A syntax error reports the library's own message and takes precedence over a recorded fault.
    return std::string(e.what());
  }
  // Depth and duplicate faults are reported only once the text has parsed without a syntax error.
  if (!fault.empty()) return fault;
  FrameworkConfigFile file;
  std::string err;
  if (!read_file(doc, file, err)) return err;
  return file;
}

FrameworkDetectionConfig to_detection_config(FrameworkConfigFile file) {
  FrameworkDetectionConfig c;
  c.rules = std::move(file.rules);
  c.name = std::move(file.name);
  c.slice_type = file.slice_type;
  c.priority = file.priority;
  return c;
}

ConfigLoader::ConfigLoader() {
  {
    // The lock is held only while the override is read, so the filesystem probes below run
    // unlocked.
    std::lock_guard lock(override_mutex());
    if (root_override()) {
      config_dir_ = *root_override() / "frameworks";
      return;
    }
  }
  // The relative path stays relative, so it is resolved against the working directory at each
  // later use.
  if (path_exists("./config")) {
    config_dir_ = fs::path("./config") / "frameworks";
    return;
  }
  fs::path exe_dir = current_exe_dir();
  if (path_exists(exe_dir / "config")) {
    config_dir_ = exe_dir / "config" / "frameworks";
    return;
  }
  // Last fallback, chosen without checking that it exists; load_all_configs then finds no
  // subdirectories and returns nothing.
  config_dir_ = exe_dir / "../../config" / "frameworks";
}

LoadOutcome ConfigLoader::load_all_configs() const {
  LoadOutcome out;
  // A missing subdirectory is skipped silently; configs from "frameworks" come before those from
  // "languages" before sorting.
  for (const char* sub : {"frameworks", "languages"}) {
    fs::path dir = config_dir_ / sub;
    if (!path_exists(dir)) continue;
    LoadOutcome part = load_configs_from_dir(dir);
    // An error in either subdirectory discards every config gathered so far.
    if (!part.ok()) return LoadOutcome{{}, std::move(part.error)};
    for (FrameworkDetectionConfig& c : part.configs) out.configs.push_back(std::move(c));
  }
  // Higher priority first; the stable sort keeps directory-iteration order among configs with
  // equal priority.
  std::stable_sort(out.configs.begin(), out.configs.end(),
                   [](const FrameworkDetectionConfig& a, const FrameworkDetectionConfig& b) {
                     return a.priority > b.priority;
                   });
  return out;
}

LoadOutcome ConfigLoader::load_configs_from_dir(const fs::path& dir) const {
  LoadOutcome out;
  std::error_code ec;
  // Entry order from directory_iterator is unspecified, which is the order equal priorities end up
  // in.
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.error = "E_FRAMEWORK_CONFIG_READ_DIR:" + quoted_path(dir) + ":" + ec.message();
    return out;
  }
  // increment with an error_code avoids exceptions; a failed step ends the loop and is reported
  // below.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    // The extension comparison is exact, so a file named "x.JSON" is skipped.
    if (path.extension() != ".json") continue;
    std::string message;
    std::optional<std::string> text = plugin_config_loader::read_config_file(path);
    if (!text) {
      message = "E_FRAMEWORK_CONFIG_READ_FILE:" + quoted_path(path) +
                ":not a readable regular file of at most 1 MiB";
    } else if (!utils::is_valid_utf8(*text)) {
      message = "E_FRAMEWORK_CONFIG_READ_FILE:" + quoted_path(path) + ":stream did not contain valid UTF-8";
    } else {
      auto parsed = parse_framework_config_file(*text);
      if (auto* err = std::get_if<std::string>(&parsed)) {
        message = "E_FRAMEWORK_CONFIG_PARSE_JSON:" + quoted_path(path) + ":" + *err;
      } else {
        FrameworkDetectionConfig c = to_detection_config(std::move(std::get<FrameworkConfigFile>(parsed)));
        emit(LogLevel::Info, [&] {
          return mossglint::utils::i18n::t2("core_framework_config_loaded", c.name, quoted_path(path));
        });
        out.configs.push_back(std::move(c));
        // A loaded file skips the warning below; every other path reaches it with message set.
        continue;
      }
    }
    emit(LogLevel::Warning,
         [&] { return mossglint::utils::i18n::t2("core_framework_config_load_failed", quoted_path(path), message); });
  }
  // An iteration error drops all configs already read from this directory and reports only the
  // error.
  if (ec) {
    out.configs.clear();
    out.error = "E_FRAMEWORK_CONFIG_READ_ENTRY:" + ec.message();
  }
  return out;
}

void set_config_root_override(std::optional<fs::path> root) {
  std::lock_guard lock(override_mutex());
  root_override() = std::move(root);
}

void set_log_sink(LogSink sink) { LOG_SINK.store(sink, std::memory_order_release); }

void log_framework_summary_loaded(size_t count) {
  emit(LogLevel::Info, [&] { return mossglint::utils::i18n::t1("core_framework_config_summary_loaded", count); });
}

void log_framework_summary_failed(const std::string& error) {
  emit(LogLevel::Warning, [&] { return mossglint::utils::i18n::t1("core_framework_config_summary_failed", error); });
}

std::string quoted_path(const fs::path& p) {
  const std::string& s = p.native();
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    char32_t c = utils::decode_utf8(s, i, &len);
    // A decoded U+FFFD counts as malformed unless the bytes are that character's own three-byte
    // encoding, which is copied as is.
    bool malformed = c == 0xFFFD && !(len == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0);
    if (malformed) {
      static const char* HEX = "0123456789abcdef";
      out += "\\x";
      // The byte at i is written as two lowercase hex digits, so a lone 0xFF becomes "\xff".
      out += HEX[b >> 4];
      out += HEX[b & 15];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static const char* HEX = "0123456789abcdef";
      out += "\\u{";
      if (c >= 16) out += HEX[c >> 4];
      out += HEX[c & 15];
      out += "}";
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace mossglint::core::text_slicer
