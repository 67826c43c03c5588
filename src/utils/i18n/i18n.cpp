/*
 * Serves translated message texts from JSON catalogs built into the binary, choosing the language
 * from the environment or the process's message locale each time a message is built.
 * detect_ui_lang picks a UiLang. t_for_lang parses that language's catalog on its first lookup and
 * only reads it afterwards. format_message tries the current language, then English, then the bare
 * key, and fills the placeholders last.
 */
#include "utils/i18n/i18n.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::utils::i18n {

// Generated at build time from locales/*.json: (file name without extension, JSON text).
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_catalogs();

namespace {

// Must equal both the number of UiLang values and the number of CATALOG_TAGS entries; t_for_lang
// maps any larger index to 0, English.
constexpr size_t LANG_COUNT = 10;
// File names of the catalogs, indexed by UiLang.
constexpr std::array<std::string_view, LANG_COUNT> CATALOG_TAGS = {"en", "zh", "ar", "de", "es",
                                                                    "fr", "ja", "ko", "ru", "zh_tw"};

// texts is filled only inside the call_once guarded by once, so concurrent first lookups parse a
// single time and later readers see a finished map that is never written again.
struct Catalog {
  std::once_flag once;
  std::unordered_map<std::string, std::string> texts;
};

std::array<Catalog, LANG_COUNT>& catalogs() {
  static std::array<Catalog, LANG_COUNT> all;
  return all;
}

// Uses the first embedded catalog whose tag matches. No match, unparsable JSON or a non-object top
// level leaves texts empty, and values that are not strings are skipped.
void parse_catalog(size_t index, Catalog& cat) {
  for (const auto& [tag, text] : embedded_catalogs()) {
    if (tag != CATALOG_TAGS[index]) continue;
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return;  // a broken catalog behaves as an empty one
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.value().is_string()) cat.texts.emplace(it.key(), it.value().get<std::string>());
    return;
  }
}

// Example: "de_DE.UTF-8" becomes "de-de.utf-8", so underscore and hyphen forms compare alike.
std::string normalise_tag(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c == '_' ? '-' : core::utils::ascii_lower(c);
  return out;
}

// Linux keeps no list of preferred languages apart from the variables already read, so the process's
// message locale stands in for it ("C" and "POSIX" give English).
std::string system_preferred_language() {
  // Passing a null locale only queries the current setting and changes nothing.
  const char* loc = std::setlocale(LC_MESSAGES, nullptr);
  return loc ? std::string(loc) : std::string();
}

}  // namespace

UiLang ui_lang_from_tag(std::string_view tag) {
  std::string s = normalise_tag(tag);
  auto starts = [&](std::string_view p) { return s.compare(0, p.size(), p) == 0; };
  // Traditional Chinese is tested before the two-letter prefix, which would otherwise give Zh.
  // "zh_HK" becomes "zh-hk", which has 5 characters and a matching prefix, so the result is ZhTw.
  if ((s.size() > 4 && (starts("zh-tw") || starts("zh-hk") || starts("zh-mo"))) ||
      (s.size() > 6 && starts("zh-hant")))
    return UiLang::ZhTw;
  if (s.size() < 2) return UiLang::En;
  std::string_view two = std::string_view(s).substr(0, 2);
  if (two == "zh") return UiLang::Zh;
  if (two == "ar") return UiLang::Ar;
  if (two == "de") return UiLang::De;
  if (two == "es") return UiLang::Es;
  if (two == "fr") return UiLang::Fr;
  if (two == "ja") return UiLang::Ja;
  if (two == "ko") return UiLang::Ko;
  if (two == "ru") return UiLang::Ru;
  return UiLang::En;
}

UiLang detect_ui_lang() {
  static constexpr std::array<const char*, 5> VARS = {"AI_CONTROL_PLANE_LOCALE", "LANGUAGE", "LC_ALL",
                                                      "LC_MESSAGES", "LANG"};
  for (const char* name : VARS) {
    const char* value = std::getenv(name);
    // Invalid UTF-8 counts as unset, so the next variable is tried; only an empty value stops the
    // scan.
    if (value == nullptr || !core::utils::is_valid_utf8(value)) continue;
    if (*value != '\0') return ui_lang_from_tag(value);
    break;  // set but empty: the system's preference decides
  }
  std::string sys = system_preferred_language();
  return sys.empty() ? UiLang::En : ui_lang_from_tag(sys);
}

std::optional<std::string_view> t_for_lang(UiLang lang, std::string_view key) {
  size_t index = static_cast<size_t>(lang);
  if (index >= LANG_COUNT) index = 0;
  Catalog& cat = catalogs()[index];
  std::call_once(cat.once, [&] { parse_catalog(index, cat); });
  auto it = cat.texts.find(std::string(key));
  if (it == cat.texts.end()) return std::nullopt;
  return std::string_view(it->second);
}

namespace detail {

std::string to_text(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t len = 1;
    // Each step appends one decoded code point and advances by the byte count that decode_utf8
    // leaves in len.
    core::utils::append_utf8(out, core::utils::decode_utf8(raw, i, &len));
    i += len;
  }
  return out;
}

std::string format_message(std::string_view key, std::initializer_list<std::string_view> args) {
  std::optional<std::string_view> text = t_for_lang(detect_ui_lang(), key);
  if (!text) text = t_for_lang(UiLang::En, key);
  std::string out(text.value_or(key));
  for (std::string_view arg : args) {
    // The search starts from the beginning each time, so a placeholder brought in by an argument
    // gets filled too: "{} of {}" with "a{}" then "b" gives "ab of {}".
    size_t at = out.find("{}");
    if (at == std::string::npos) break;
    out.replace(at, 2, arg);
  }
  return out;
}

}  // namespace detail

}  // namespace mossglint::utils::i18n
