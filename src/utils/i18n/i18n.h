// Translated configuration diagnostics. The language is read from the environment on every message
// (AI_CONTROL_PLANE_LOCALE, LANGUAGE, LC_ALL, LC_MESSAGES, LANG; the first one set decides, an empty value
// defers to the system's preferred language). A key missing in that language falls back to English, then to
// the key itself. Each "{}" is filled by the next argument, left to right, re-scanning the text after each
// fill; surplus arguments are dropped, surplus "{}" stay. Never throws, never fails.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::utils::i18n {

enum class UiLang : uint8_t { En = 0, Zh = 1, Ar = 2, De = 3, Es = 4, Fr = 5, Ja = 6, Ko = 7, Ru = 8, ZhTw = 9 };

UiLang detect_ui_lang();
// Maps a language tag such as "de_DE.UTF-8" or "zh-Hant-TW" to a language; empty/short tags give En.
UiLang ui_lang_from_tag(std::string_view tag);
// The catalog text of `key` in `lang` (parsed on the first lookup of that language); valid for the process.
std::optional<std::string_view> t_for_lang(UiLang lang, std::string_view key);

namespace detail {
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const char* s) { return s ? std::string(s) : std::string(); }
// As paths are displayed: bytes that are not UTF-8 become U+FFFD.
std::string to_text(const std::filesystem::path& p);
template <std::integral T>
std::string to_text(T v) {
  return std::to_string(v);
}
std::string format_message(std::string_view key, std::initializer_list<std::string_view> args);
}  // namespace detail

template <typename A>
std::string t1(std::string_view key, const A& a) {
  std::string sa = detail::to_text(a);
  return detail::format_message(key, {sa});
}
template <typename A, typename B>
std::string t2(std::string_view key, const A& a, const B& b) {
  std::string sa = detail::to_text(a), sb = detail::to_text(b);
  return detail::format_message(key, {sa, sb});
}
template <typename A, typename B, typename C>
std::string t3(std::string_view key, const A& a, const B& b, const C& c) {
  std::string sa = detail::to_text(a), sb = detail::to_text(b), sc = detail::to_text(c);
  return detail::format_message(key, {sa, sb, sc});
}

}  // namespace mossglint::utils::i18n
