/*
 * Reads the VCS plugin's override settings from JSON or TOML files and applies them to a
 * VcsPlugin. apply_configuration_layers looks for vcs_plugin.json, then vcs_plugin.toml, in the
 * repo layer's "config" directory and then in the local layer's ".mossglint" directory under the
 * current directory. It applies the first valid file of each layer, then a file named by
 * MOSSGLINT_VCS_CONFIG. configuration_state builds a string from the identity, size and times of
 * those same files. Directories seen without any candidate are remembered under a mutex, so
 * repeated calls skip the per-file look-ups.
 */
#include "plugins/vcs_plugin/config.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "core/plugin_config_loader/safe_file.h"
#include "core/utils/json_reader.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "utils/i18n/i18n.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace fs = std::filesystem;
namespace ut = core::utils;
using core::utils::json::Reader;
using core::utils::json::RecordShape;
using utils::i18n::t1;
using utils::i18n::t3;

using ToolMap = std::map<std::string, std::vector<std::string>>;

// The order of these names gives the indices that parse_json's switch reads: 0 is
// dictionaryize_paths, 7 is replace_signatures.
constexpr std::array<std::string_view, 8> OVERRIDE_FIELDS = {
    "dictionaryize_paths",        "compact_leading_ws", "collapse_blank_lines", "max_blank_lines",
    "command_whitelists",         "signatures",         "replace_command_whitelists",
    "replace_signatures"};
constexpr RecordShape OVERRIDE_SHAPE{"struct VcsOverrideConfig", OVERRIDE_FIELDS, 0, 0};

// A JSON null clears the optional, a boolean sets it, and any other value fails the whole record.
bool read_optional_bool(Reader& r, std::optional<bool>& out) {
  bool is_null = false;
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  bool v = false;
  if (!r.read_bool(v)) return false;
  out = v;
  return true;
}

bool read_optional_u64(Reader& r, std::optional<uint64_t>& out) {
  bool is_null = false;
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  uint64_t v = 0;
  if (!r.read_u64(v)) return false;
  out = v;
  return true;
}

// Each key takes a list of strings; a key seen twice keeps its later list, and one bad item fails
// the whole map.
bool read_tool_map(Reader& r, ToolMap& out) {
  return r.read_map([&](std::string&& key) {
    std::vector<std::string> list;
    bool ok = r.read_seq([&] {
      list.emplace_back();
      return r.read_string(list.back());
    });
    if (ok) out.insert_or_assign(std::move(key), std::move(list));
    return ok;
  });
}

// Keys the record leaves out keep VcsOverrideConfig's defaults; on any failure the reader's
// message is the result, and the partly filled config is dropped.
OverrideResult parse_json(std::string_view text) {
  VcsOverrideConfig c;
  Reader r(text);
  bool ok = r.read_record(OVERRIDE_SHAPE, [&](size_t i) {
    switch (i) {
      case 0: return read_optional_bool(r, c.dictionaryize_paths);
      case 1: return read_optional_bool(r, c.compact_leading_ws);
      case 2: return read_optional_bool(r, c.collapse_blank_lines);
      case 3: return read_optional_u64(r, c.max_blank_lines);
      case 4: return read_tool_map(r, c.command_whitelists);
      case 5: return read_tool_map(r, c.signatures);
      // The two replace flags are read as plain booleans, without the null case the optional
      // fields take.
      case 6: return r.read_bool(c.replace_command_whitelists);
      default: return r.read_bool(c.replace_signatures);
    }
  });
  if (ok) ok = r.finish();
  if (!ok) return r.error_message();
  return c;
}

// Reads the TOML keys of the record; a wrongly typed value names its key.
struct TomlFields {
  std::string error;

  // An absent key succeeds and leaves `out` as it was; value_exact accepts only a TOML boolean, so
  // `1` or `"true"` is an error.
  bool optional_bool(const toml::table& root, std::string_view key, std::optional<bool>& out) {
    const toml::node* n = root.get(key);
    if (!n) return true;
    if (auto v = n->value_exact<bool>()) {
      out = *v;
      return true;
    }
    error = "invalid type for `" + std::string(key) + "`, expected a boolean";
    return false;
  }

  bool flag(const toml::table& root, std::string_view key, bool& out) {
    std::optional<bool> v;
    if (!optional_bool(root, key, v)) return false;
    if (v) out = *v;
    return true;
  }

  bool optional_u64(const toml::table& root, std::string_view key, std::optional<uint64_t>& out) {
    const toml::node* n = root.get(key);
    if (!n) return true;
    // TOML integers are signed: `max_blank_lines = -1` or a float such as `2.0` gives the
    // "non-negative integer" error.
    if (auto v = n->value_exact<int64_t>(); v && *v >= 0) {
      out = static_cast<uint64_t>(*v);
      return true;
    }
    error = "invalid value for `" + std::string(key) + "`, expected a non-negative integer";
    return false;
  }

  // The first entry that is not an array of strings fails the key, with `error` naming it.
  bool tool_map(const toml::table& root, std::string_view key, ToolMap& out) {
    const toml::node* n = root.get(key);
    if (!n) return true;
    const toml::table* t = n->as_table();
    if (!t) return bad(key, "a table of string arrays");
    for (const auto& [tool, value] : *t) {
      const toml::array* arr = value.as_array();
      if (!arr) return bad(key, "a table of string arrays");
      std::vector<std::string> list;
      for (const toml::node& item : *arr) {
        auto s = item.value_exact<std::string>();
        if (!s) return bad(key, "a table of string arrays");
        list.push_back(std::move(*s));
      }
      out.insert_or_assign(std::string(tool.str()), std::move(list));
    }
    return true;
  }

  bool bad(std::string_view key, std::string_view expected) {
    error = "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
    return false;
  }
};

OverrideResult parse_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::string(e.description()) + " at line " + std::to_string(at.line) + " column " +
           std::to_string(at.column);
  }
  VcsOverrideConfig c;
  TomlFields f;
  // The chain stops at the first bad key, in this order, so only that key's message is returned.
  bool ok = f.optional_bool(root, "dictionaryize_paths", c.dictionaryize_paths) &&
            f.optional_bool(root, "compact_leading_ws", c.compact_leading_ws) &&
            f.optional_bool(root, "collapse_blank_lines", c.collapse_blank_lines) &&
            f.optional_u64(root, "max_blank_lines", c.max_blank_lines) &&
            f.tool_map(root, "command_whitelists", c.command_whitelists) &&
            f.tool_map(root, "signatures", c.signatures) &&
            f.flag(root, "replace_command_whitelists", c.replace_command_whitelists) &&
            f.flag(root, "replace_signatures", c.replace_signatures);
  if (!ok) return f.error;
  return c;
}

std::string displayed(const fs::path& p) { return utils::i18n::detail::to_text(p); }

// stat follows links, so a dangling link counts as absent.
bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// The extension is matched without its dot and without case: "a.JSON" parses as JSON. A file with
// no extension, or one whose extension is not UTF-8, is an unsupported format.
OverrideResult parse_override_from_path(const fs::path& path, std::string_view content) {
  std::string ext = path.extension().string();
  if (ext.starts_with(".")) ext.erase(0, 1);
  if (!ut::is_valid_utf8(ext)) return std::string("Unsupported VCS config format");
  ext = ut::to_ascii_lower(ext);
  if (ext == "json") return parse_json(content);
  if (ext == "toml") return parse_toml(content);
  return std::string("Unsupported VCS config format");
}

// Content that is not UTF-8 is treated as a read failure with its own reason, giving
// "E_VCS_OVERRIDE_READ:<path>:<why>" like any other read error.
OverrideResult read_override_file(const fs::path& path) {
  std::string why;
  std::optional<std::string> text = core::plugin_config_loader::read_config_file(path, core::plugin_config_loader::CONFIG_FILE_CAP, &why);
  if (text && !ut::is_valid_utf8(*text)) {
    text.reset();
    why = "stream did not contain valid UTF-8";
  }
  if (!text) return "E_VCS_OVERRIDE_READ:" + displayed(path) + ":" + why;
  return parse_override_from_path(path, *text);
}

// Only the first candidate that exists and parses is applied; each invalid one before it is
// reported. A layer with invalid files and no valid one gets a closing report, and a layer with no
// files gets none.
void apply_first_valid_in_layer(VcsPlugin& plugin, const std::vector<fs::path>& candidates, std::string_view layer) {
  bool invalid_seen = false;
  for (const fs::path& candidate : candidates) {
    if (!exists_following_links(candidate)) continue;
    OverrideResult r = read_override_file(candidate);
    if (auto* config = std::get_if<VcsOverrideConfig>(&r)) {
      plugin.apply_overrides(*config);
      return;
    }
    plugin.report(t3("vcs_invalid_layer_config", layer, candidate, std::get<std::string>(r)));
    invalid_seen = true;
  }
  if (invalid_seen) plugin.report(t1("vcs_no_valid_layer_config", layer));
}

namespace {

// Repo comes before local, and JSON before TOML, in both the apply order and the state string.
constexpr std::pair<std::string_view, std::string_view> LAYER_DIRS[] = {{"config", "repo"}, {".mossglint", "local"}};
constexpr std::string_view CANDIDATE_NAMES[] = {"vcs_plugin.json", "vcs_plugin.toml"};

// What a file's reading depends on: which file it is, its size and its times ("-" when there is none).
void append_file_state(std::string& out, const char* path) {
  // For a file this appends eight numbers, each followed by ",", then "|"; a file stat cannot see
  // gives "-|". The numbers all start with a digit, which lets configuration_state test for '-'.
  struct stat st {};
  if (::stat(path, &st) != 0) {
    out += "-|";
    return;
  }
  for (auto v : {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_mode),
                 static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                 static_cast<uint64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ctim.tv_sec),
                 static_cast<uint64_t>(st.st_ctim.tv_nsec)}) {
    out += std::to_string(v);
    out += ',';
  }
  out += '|';
}

using Clock = std::chrono::nanoseconds;

Clock since_epoch(const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); }

// Gives none when the clock cannot be read; remember then records nothing.
std::optional<Clock> wall_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  return since_epoch(now);
}

// A folder seen without certain names in it (not even a dangling link): while its identity and times stay as they
// were, none of them can have appeared, as adding a name to a folder changes its times. A folder changed within
// `settle` of the look is not remembered: a later change could fall in the same time stamp tick (some file systems
// keep whole or even two seconds).
struct EmptyFolder {
  // Guards every field: the instances are function-local statics that any thread calling
  // configuration_state shares.
  std::mutex mutex;
  bool known = false;
  uint64_t dev = 0, ino = 0;
  timespec mtime{}, ctime{};
  Clock settles_at{};  // of the last folder seen unsettled: no use looking again before then

  static bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  bool is_known() {
    std::lock_guard lock(mutex);
    return known;
  }
  bool matches(const struct stat& st) {
    std::lock_guard lock(mutex);
    return known && dev == st.st_dev && ino == st.st_ino && same(mtime, st.st_mtim) && same(ctime, st.st_ctim);
  }
  bool may_settle(Clock now) {
    std::lock_guard lock(mutex);
    return now >= settles_at;
  }
  void forget() {
    std::lock_guard lock(mutex);
    known = false;
  }
  // For a settle of 2 s, a folder last changed at 10.0 s and looked at at 11.5 s: 12.0 > 11.5, so
  // only settles_at becomes 12.0 and the folder stays unknown.
  void remember(const struct stat& st, std::chrono::nanoseconds settle) {
    const std::optional<Clock> now = wall_now();
    if (!now) return;
    const Clock settles = std::max(since_epoch(st.st_ctim), since_epoch(st.st_mtim)) + settle;
    std::lock_guard lock(mutex);
    if (settles > *now) {
      settles_at = settles;
      return;
    }
    known = true;
    dev = st.st_dev;
    ino = st.st_ino;
    mtime = st.st_mtim;
    ctime = st.st_ctim;
  }
};

// lstat sees a dangling link as present, and an error other than ENOENT, such as a denied search,
// counts as present too, so such a folder is never remembered.
bool name_absent(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Appended to every result. The NUL ends the variable's value, so the value cannot run into the
// file state that follows.
std::string environment_state() {
  std::string state;
  if (const char* env = std::getenv("MOSSGLINT_VCS_CONFIG")) {
    state += "env:";
    state += env;
    state += '\0';
    append_file_state(state, env);
  }
  return state;
}

}  // namespace

// The result is "dir:" plus two file states for each layer directory that exists, the current
// directory's path when any candidate file exists, then the environment part. A directory
// remembered as empty writes "-|-|", the same text its two missing files would give.
std::string configuration_state(std::chrono::nanoseconds settle) {
  static EmptyFolder empty[std::size(LAYER_DIRS)];
  // The current directory seen with neither layer's directory in it: one look at it stands for both.
  static EmptyFolder here;
  std::string state;
  bool candidate = false;
  struct stat cwd {};
  bool cwd_seen = false;
  if (here.is_known()) {
    cwd_seen = ::stat(".", &cwd) == 0;
    // The current directory is unchanged since it was seen without either layer directory, so no
    // layer can have appeared.
    if (cwd_seen && here.matches(cwd)) return state + environment_state();
  }
  bool layers_absent = true;
  for (size_t i = 0; i < std::size(LAYER_DIRS); ++i) {
    const std::string_view dir = LAYER_DIRS[i].first;
    struct stat st {};
    if (::stat(dir.data(), &st) != 0) {
      // Only a plain "no such name" keeps the layers absent; any other stat failure stops the
      // current directory from being remembered.
      layers_absent = layers_absent && errno == ENOENT;
      continue;
    }
    layers_absent = false;
    state += dir;
    state += ':';
    if (empty[i].matches(st)) {
      state += "-|-|";
      continue;
    }
    bool none = true;
    for (std::string_view name : CANDIDATE_NAMES) {
      const size_t at = state.size();
      const std::string path = std::string(dir) + "/" + std::string(name);
      append_file_state(state, path.c_str());
      const bool found = state[at] != '-';
      candidate = candidate || found;
      // A folder is remembered only when both names are truly gone, not merely unreadable by stat.
      none = none && !found && name_absent(path);
    }
    if (none) empty[i].remember(st, settle);
  }
  // Any layer directory present means the current directory's memory no longer holds.
  if (!layers_absent) {
    here.forget();
  } else if (const std::optional<Clock> now = wall_now(); now && here.may_settle(*now)) {
    // The directory's look comes before the names': a name added after it changes the directory's times.
    if (!cwd_seen) cwd_seen = ::stat(".", &cwd) == 0;
    if (cwd_seen && name_absent(std::string(LAYER_DIRS[0].first)) && name_absent(std::string(LAYER_DIRS[1].first)))
      here.remember(cwd, settle);
  }
  if (candidate) {  // the reports name the files under the current directory
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    state += ec ? std::string("?") : cwd.native();
    state += '\0';
  }
  return state + environment_state();
}

// The current directory is queried once, and only once a layer directory exists. If that query
// fails, the remaining layers are skipped, and the environment file is still read.
void apply_configuration_layers(VcsPlugin& plugin) {
  // Most directories hold neither layer: one look at each layer's directory, relative to the current one, spares
  // the current-directory query and the candidates' look-ups.
  std::optional<fs::path> cwd;
  bool cwd_known = true;
  for (auto [dir, layer] : LAYER_DIRS) {
    if (!cwd_known || !exists_following_links(fs::path(dir))) continue;
    if (!cwd) {
      std::error_code ec;
      cwd = fs::current_path(ec);
      if (ec) {
        cwd_known = false;
        continue;
      }
    }
    apply_first_valid_in_layer(plugin, {*cwd / dir / CANDIDATE_NAMES[0], *cwd / dir / CANDIDATE_NAMES[1]}, layer);
  }
  const char* env = std::getenv("MOSSGLINT_VCS_CONFIG");
  if (!env) return;
  std::string_view value(env);
  // An unset, blank or non-UTF-8 value is ignored without a report; a named file that cannot be
  // read or parsed is reported.
  if (!ut::is_valid_utf8(value) || ut::trim(value).empty()) return;
  OverrideResult r = read_override_file(fs::path(std::string(value)));
  if (auto* config = std::get_if<VcsOverrideConfig>(&r))
    plugin.apply_overrides(*config);
  else
    plugin.report(t1("vcs_invalid_env_config", std::get<std::string>(r)));
}

}  // namespace mossglint::plugins::vcs_plugin
