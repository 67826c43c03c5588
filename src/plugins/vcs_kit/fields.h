// Author and date values as the back ends print them: the git forms (also the Subversion record rendering's),
// the Mercurial date form (also read by the Subversion log) and the timestamp of info listings (Subversion,
// Perforce). Pure functions; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mossglint::plugins::vcs_kit {

// Author text: leading "Author:" removed, then the local part of an address in angle brackets.
std::string extract_author_local(std::string_view text);
// "Date:   Mon Jan 5 10:00:00 2024 +0100" -> "2024-01-05 10:00:00 +0100" (a time keeps its zone); texts of
// another layout come back trimmed but otherwise unchanged. `strip_label` removes leading "Date:" first (git).
std::string normalize_git_datetime(std::string_view text, bool strip_label = true);
// A time zone word: an offset ("+0100", "-07:00") or a name of two to five capitals ("UTC", "CEST").
bool is_zone_word(std::string_view word);

// "Thu Jan 04 10:20:30 2024 +0100" (weekday optional) -> "2024-01-04 10:20:30 +0100"; none for another layout.
std::optional<std::string> compact_hg_date_value(std::string_view value);
// "Jan" .. "Dec" (exact case) -> 1 .. 12.
std::optional<unsigned> hg_month_number(std::string_view word);
// "Mon" .. "Sun", exact case.
bool looks_like_hg_weekday(std::string_view word);
// Four ASCII digits.
bool looks_like_hg_year(std::string_view word);
// "hh:mm:ss": three colon-separated pairs of ASCII digits.
bool looks_like_hg_time_token(std::string_view word);

// "2024/03/05 14:22:07 -0800 PST" -> "2024/03/05 14:22:07 -0800": the first 19 bytes when they read
// "dddd?dd?dd dd:dd:dd" (each "?" a "-" or "/") and the zone word after them; any other value trimmed.
std::string compact_info_timestamp(std::string_view value);

}  // namespace mossglint::plugins::vcs_kit
