#include "plugins/shell_session_plugin/masking.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/terminal/counts.h"
#include "core/terminal/drawing.h"
#include "core/terminal/session.h"
#include "core/utils/hunk_counts.h"
#include "core/utils/text.h"
#include "plugins/shell_session_plugin/parser.h"

namespace mossglint::plugins::shell_session_plugin::masking {
namespace {

namespace u = core::utils;
namespace terminal = core::terminal;
constexpr size_t npos = std::string_view::npos;

constexpr std::string_view REDACTED = "[REDACTED]";
// A value of a secret-like name up to this many bytes is masked whatever it looks like.
constexpr size_t SHORT_SECRET_BYTES = 10;
// Values shorter than this are masked whole: a shown prefix would give away most of a short secret.
constexpr size_t MASK_PREFIX_MIN_CHARS = 12;
constexpr size_t MASK_PREFIX_CHARS = 4;
// An opaque token under an ordinary name is at least this long, and its letters and digits change kind (upper
// case, lower case, digit) as random text does: "pieces" such as "Word", "word", "WORD" or "42" of at most 3
// characters on average, or one stretch of 12 or more letters and digits of all three kinds whose pieces are at
// most 3.5 characters long on average. Names built of words and numbers ("GitHub-Actions-Runner-2.316.1") are
// longer; about one random token in a hundred is as well.
constexpr size_t OPAQUE_MIN_BYTES = 31;
constexpr size_t OPAQUE_PIECE_CHARS = 3;
constexpr size_t OPAQUE_MIXED_RUN_CHARS = 12;
constexpr size_t OPAQUE_RUN_PIECE_CHARS_X2 = 7;  // 3.5, doubled to stay in integers
// A kept value on a row of this many characters or more may go on in the next row: no pane is narrower.
constexpr size_t MIN_WRAPPED_COLUMNS = 40;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Whether the text is white space only (trim leaves nothing): most lines settle it at their first byte.
bool is_blank_text(std::string_view s) {
  return s.empty() || (!(static_cast<unsigned char>(s[0]) > 0x20 && static_cast<unsigned char>(s[0]) < 0x80) &&
                       u::trim_start(s).empty());
}

// --- Values ---

enum NameWord : uint8_t { SECRET = 1, TOKEN = 2, KEY = 4, PASS = 8, AUTH = 16, CERT = 32 };
constexpr uint8_t ALWAYS_MASKED = SECRET | TOKEN | KEY;

// The secret words a lower-case name holds. Ordinary words that hold one do not count: GIT_ASKPASS names a
// program, GIT_AUTHOR_NAME and XAUTHORITY no credential (AUTHORIZATION does), MAX_PASSES a count.
uint8_t secret_words(std::string_view lower) {
  static constexpr std::array<std::pair<std::string_view, NameWord>, 6> WORDS = {
      {{"secret", SECRET}, {"token", TOKEN}, {"key", KEY}, {"pass", PASS}, {"auth", AUTH}, {"cert", CERT}}};
  uint8_t found = 0;
  for (const auto& [word, bit] : WORDS) {
    for (size_t at = lower.find(word); at != npos; at = lower.find(word, at + 1)) {
      const std::string_view from = lower.substr(at);
      if (bit == PASS && ((at >= 3 && lower.substr(at - 3, 3) == "ask") || from.starts_with("passes"))) continue;
      if (bit == AUTH && from.starts_with("author") && !from.starts_with("authoriz") && !from.starts_with("authoris"))
        continue;
      found |= bit;
      break;
    }
  }
  // MYSQL_PWD holds a password; PWD and OLDPWD are directories.
  if (lower.ends_with("_pwd")) found |= PASS;
  return found;
}

// A name for where a secret lives, not for the secret: PGPASSFILE, SSL_CERT_DIR, SSH_AUTH_SOCK.
bool names_location(std::string_view lower) {
  for (std::string_view end : {"file", "dir", "path", "sock", "socket"})
    if (lower.ends_with(end)) return true;
  return false;
}

bool looks_like_path(std::string_view value) { return value.starts_with('/') || u::contains(value, ":\\"); }

bool is_private_key(std::string_view value) {
  return value.starts_with("-----BEGIN ") && u::contains(value, "PRIVATE KEY");
}

// The next password of a URL's user part ("scheme://user:password@host") at or after `from`, as [begin, end).
std::optional<std::pair<size_t, size_t>> next_url_password(std::string_view value, size_t from) {
  const auto authority_end = [&](size_t at, std::string_view stops) {
    while (at < value.size() && !u::contains(stops, value[at])) ++at;
    return at;
  };
  for (size_t at = value.find("://", from); at != npos; at = value.find("://", at + 3)) {
    const size_t start = at + 3;
    size_t end = authority_end(start, "/?#'\" \t");
    // Passwords are often written with a raw "#" or "?" ("app:Xy7#kq9@db"): with no "@" before one, the user
    // part runs to the last "@" before the path. The user name itself holds neither.
    const bool cut_at_mark = end < value.size() && (value[end] == '?' || value[end] == '#');
    if (cut_at_mark && value.substr(start, end - start).find('@') == npos) end = authority_end(end, "/'\" \t");
    const std::string_view authority = value.substr(start, end - start);
    const size_t user_end = authority.rfind('@');
    const size_t colon = authority.find(':');
    if (user_end == npos || colon == npos || colon + 1 >= user_end) continue;
    if (authority.substr(0, colon).find_first_of("?#") != npos) continue;
    return std::pair{start + colon + 1, start + user_end};
  }
  return std::nullopt;
}

// One opaque token: letters and digits with "-", "_", ".", "+", "/" between them (and "=" as padding at its
// end), starting with a letter or digit, holding upper case, lower case and digits mixed as random text mixes
// them. Options ("-Xmx2g"), paths, lists and colour tables (blanks, ":", ";", ",", "=" inside) and names built
// of words ("org.apache.logging.log4j.core.async.AsyncLoggerContextSelector") are none.
bool is_opaque_token(std::string_view value) {
  if (value.size() < OPAQUE_MIN_BYTES || !is_alnum(value[0])) return false;
  size_t end = value.size();
  while (end > 0 && value[end - 1] == '=' && value.size() - end < 2) --end;
  struct Kinds {
    bool upper = false, lower = false, digit = false;
    size_t chars = 0, pieces = 0;
    bool all() const { return upper && lower && digit; }
  } whole, run;
  bool mixed_run = false;
  const auto end_run = [&] {
    mixed_run = mixed_run || (run.chars >= OPAQUE_MIXED_RUN_CHARS && run.all() &&
                             2 * run.chars <= OPAQUE_RUN_PIECE_CHARS_X2 * run.pieces);
    run = Kinds();
  };
  char prev = '-';
  for (size_t i = 0; i < end; ++i) {
    const char c = value[i];
    bool piece = false;
    if (is_upper(c)) {
      whole.upper = run.upper = true;
      piece = !is_upper(prev);
    } else if (is_lower(c)) {
      whole.lower = run.lower = true;
      piece = !is_upper(prev) && !is_lower(prev);
    } else if (is_digit(c)) {
      whole.digit = run.digit = true;
      piece = !is_digit(prev);
    } else if (u::contains(std::string_view("-_.+/"), c)) {
      end_run();
      prev = c;
      continue;
    } else {
      return false;
    }
    ++whole.chars;
    ++run.chars;
    whole.pieces += piece ? 1 : 0;
    run.pieces += piece ? 1 : 0;
    prev = c;
  }
  end_run();
  return whole.all() && (whole.chars <= OPAQUE_PIECE_CHARS * whole.pieces || mixed_run);
}

enum class Verdict : uint8_t { Keep, Mask, MaskUrlPasswords };

Verdict judge(std::string_view name, std::string_view value) {
  if (value.empty()) return Verdict::Keep;
  const std::string lower = u::to_ascii_lower(name);
  if (const uint8_t words = secret_words(lower)) {
    const bool path = looks_like_path(value);
    if (!(words & ALWAYS_MASKED) && path && names_location(lower)) return Verdict::Keep;
    if (value.size() <= SHORT_SECRET_BYTES || (words & (ALWAYS_MASKED | PASS))) return Verdict::Mask;
    return path ? Verdict::Keep : Verdict::Mask;
  }
  if (is_private_key(value)) return Verdict::Mask;
  if (next_url_password(value, 0)) return Verdict::MaskUrlPasswords;
  return is_opaque_token(value) ? Verdict::Mask : Verdict::Keep;
}

// The first `n` characters of `s` (fewer when it is shorter).
std::string_view char_prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    size_t len = 1;
    u::decode_utf8(s, i, &len);
    i += len;
  }
  return s.substr(0, i);
}

// Bytes [from, to) of `value` with its URL passwords masked: "[REDACTED]" where a password starts in the range,
// nothing for the part of one that started before it.
std::string masked_passwords(std::string_view value, size_t from, size_t to) {
  std::string out;
  size_t copied = from;
  for (auto span = next_url_password(value, 0); span && span->first < to; span = next_url_password(value, span->second)) {
    if (span->second <= from) continue;
    if (span->first >= from) out.append(value.substr(copied, span->first - copied)).append(REDACTED);
    copied = std::min(span->second, to);
  }
  return out.append(value.substr(copied, to - copied));
}

std::string masked_value(std::string_view value, Verdict verdict) {
  if (verdict == Verdict::MaskUrlPasswords) return masked_passwords(value, 0, value.size());
  std::string out;
  if (u::char_count(value) >= MASK_PREFIX_MIN_CHARS) out.append(char_prefix(value, MASK_PREFIX_CHARS));
  return out.append(REDACTED);
}

// --- Listing lines ---

struct Assignment {
  std::string_view head;  // up to and including "="
  std::string_view name;
  std::string_view open;  // the opening quote: "", "'", "\"" or "$'"
  std::string_view value;  // inside the quotes
  bool closed = true;      // no quote, or its closing quote ends the line
};

bool is_name_start(char c) { return is_upper(c) || is_lower(c) || c == '_'; }
bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-'; }

// "NAME=value", or "declare -rx NAME=\"value\"" and the like; nothing for any other line.
std::optional<Assignment> parse_assignment(std::string_view line) {
  size_t i = 0;
  for (std::string_view word : {"declare ", "typeset ", "export ", "readonly "}) {
    if (!line.starts_with(word)) continue;
    i = word.size();
    while (i < line.size() && is_blank(line[i])) ++i;
    while (i < line.size() && (line[i] == '-' || line[i] == '+')) {  // flags: "-x", "-rx", "--"
      while (i < line.size() && !is_blank(line[i])) ++i;
      while (i < line.size() && is_blank(line[i])) ++i;
    }
    break;
  }
  const size_t name_start = i;
  if (i >= line.size() || !is_name_start(line[i])) return std::nullopt;
  while (i < line.size() && is_name_char(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  Assignment a;
  a.name = line.substr(name_start, i - name_start);
  a.head = line.substr(0, i + 1);
  std::string_view rest = line.substr(i + 1);
  if (rest.starts_with("$'")) {
    a.open = rest.substr(0, 2);
  } else if (rest.starts_with('\'') || rest.starts_with('"')) {
    a.open = rest.substr(0, 1);
  }
  rest.remove_prefix(a.open.size());
  if (!a.open.empty()) {
    const char quote = a.open.back();
    // A double quote after an odd run of backslashes is part of the value ("a\\" is closed, "a\" is not).
    size_t backslashes = 0;
    while (quote == '"' && backslashes + 1 < rest.size() && rest[rest.size() - 2 - backslashes] == '\\') ++backslashes;
    a.closed = rest.ends_with(quote) && backslashes % 2 == 0;
    if (a.closed) rest.remove_suffix(1);
  }
  a.value = rest;
  return a;
}

// Whether an assignment line is bare: "NAME=value", without "declare -x" or "export" before its name.
bool is_bare(const Assignment& a, std::string_view line) { return a.name.data() == line.data(); }

// A declaration without a value, as declare -p and export -p print one ("declare -x OLDPWD", "declare -i BASHPID",
// "declare -a FUNCNAME", "typeset -x EDITOR", "export OLDPWD").
bool is_declaration(std::string_view line) {
  for (std::string_view word : {"declare ", "typeset ", "export ", "readonly "}) {
    if (!line.starts_with(word)) continue;
    size_t i = word.size();
    while (i < line.size() && is_blank(line[i])) ++i;
    while (i < line.size() && (line[i] == '-' || line[i] == '+')) {
      while (i < line.size() && !is_blank(line[i])) ++i;
      while (i < line.size() && is_blank(line[i])) ++i;
    }
    if (i >= line.size() || !is_name_start(line[i])) return false;
    while (i < line.size() && is_name_char(line[i])) ++i;
    return u::trim_end(line.substr(i)).empty();
  }
  return false;
}

// A JSON text's brackets ("{", "[" and their closers) left unmatched inside it, those inside its strings aside: the
// closers that close what came before it, then the openers that stay open after it.
struct Brackets {
  size_t closes = 0;
  size_t opens = 0;
};

Brackets brackets(std::string_view text) {
  Brackets b;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++b.opens;
    } else if (c == '}' || c == ']') {
      if (b.opens > 0) --b.opens;
      else ++b.closes;
    }
  }
  return b;
}

// The brackets still open after `text`, `depth` open before it.
size_t open_brackets(std::string_view text, size_t depth) {
  const Brackets b = brackets(text);
  return (depth > b.closes ? depth - b.closes : 0) + b.opens;
}

// Whether a further line of a value a quote opened closes it: it ends with the quote, not escaped.
bool closes_quote(std::string_view line, char quote) {
  if (!line.ends_with(quote)) return false;
  size_t backslashes = 0;
  while (quote == '"' && backslashes + 2 <= line.size() && line[line.size() - 2 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

bool is_base64_line(std::string_view line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
    return is_alnum(c) || c == '+' || c == '/' || c == '=';
  });
}

// Base64 with "=" only as the padding at its end ("TZ=Europe/Berlin" is none).
bool is_padded_base64(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && line.size() - end < 2 && line[end - 1] == '=') --end;
  return end > 0 && std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(end),
                                [](char c) { return is_alnum(c) || c == '+' || c == '/'; });
}

bool is_armour_line(std::string_view line) {
  if (line.ends_with('"') || line.ends_with('\'')) line.remove_suffix(1);  // the quote that closes its value
  return (line.starts_with("-----BEGIN ") || line.starts_with("-----END ")) && line.ends_with("-----");
}

// "DISPLAY=", "LANGUAGE=": a name of letters of one case (digits after the first) with an empty value, where the
// "=" also reads as the padding of a key's short last line; a random one reads so rarely.
bool reads_as_empty_assignment(std::string_view line) {
  if (!line.ends_with('=') || line.ends_with("==")) return false;
  const std::string_view name = line.substr(0, line.size() - 1);
  if (name.empty() || is_digit(name[0])) return false;
  return std::ranges::all_of(name, [](char c) { return is_upper(c) || is_digit(c); }) ||
         std::ranges::all_of(name, [](char c) { return is_lower(c) || is_digit(c); });
}

// A line that can only be key material, which `env | sort` puts anywhere in a listing: a PEM armour line
// ("-----END PRIVATE KEY-----"), a header line of an encrypted PEM key ("Proc-Type: 4,ENCRYPTED", "DEK-Info: ..."),
// the checksum line of a GPG armour ("=L+MP"), or a base64 body line of letters of both cases (and digits, "+",
// "/") marked by padding (that fits the length before it, when short), a PEM width (64, 70 for OpenSSH, 76), a
// "+" or "/", or, in a listing of "NAME=value" lines (`named`), digits among letters of both cases (8 characters or
// more: a key's short last line, wherever sort put it; what "printenv NAME" prints is a value as it stands); once
// the listing showed PEM armour, also a short last line: 8 letters of both cases, 4 characters with a letter and a
// digit, "+" or "/", or any padded one. Names with an empty value ("DISPLAY=", "LANGUAGE=") are none; neither is a
// lone token line of one case before any armour.
bool is_key_line(std::string_view line, bool pem_seen, bool named) {
  if (is_armour_line(line) || line.starts_with("Proc-Type: ") || line.starts_with("DEK-Info: ")) return true;
  if (line.size() == 5 && line[0] == '=' && is_padded_base64(line.substr(1)) && !line.ends_with('=')) return true;
  size_t padding = 0;
  while (padding < 2 && padding < line.size() && line[line.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = line.substr(0, line.size() - padding);
  bool upper = false, lower = false, digit = false;
  for (char c : body) {
    if (is_upper(c)) upper = true;
    else if (is_lower(c)) lower = true;
    else if (is_digit(c)) digit = true;
    else if (c != '+' && c != '/') return false;
  }
  const bool mixed = upper && lower;
  const bool marked = digit || body.find_first_of("+/") != npos;
  // A body wrapped at 64 or 76 columns ends in a line whose padding fits its length; at 70 (OpenSSH) it need not.
  if (padding > 0)
    return (mixed && (body.size() % 4 == 4 - padding || body.size() >= 16)) ||
           (pem_seen && !body.empty() && !reads_as_empty_assignment(line));
  if (mixed && (body.size() == 64 || body.size() == 70 || body.size() == 76)) return true;
  // C sort puts a line opening with "+" above the armour lines.
  if (body.starts_with('+') && body.size() >= 4 && (mixed || (digit && (upper || lower)))) return true;
  if (named && mixed && digit && body.size() >= 8) return true;
  if (mixed && body.size() >= 16 && body.find('+') != npos) return true;
  return pem_seen && ((mixed && body.size() >= 8) || (body.size() >= 4 && marked && (upper || lower)));
}

// The value of member `name` in a line: a JSON string ("private_key": "...", also with the quotes escaped as
// declare -p writes them inside its own) or a YAML scalar (client-key-data: ...), as [begin, end).
std::optional<std::pair<size_t, size_t>> member_value(std::string_view line, std::string_view name) {
  for (size_t at = line.find(name); at != npos; at = line.find(name, at + 1)) {
    size_t i = at + name.size();
    if (i < line.size() && line[i] == '\\') ++i;
    const bool quoted_key = i < line.size() && line[i] == '"';
    if (quoted_key) ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    const bool escaped = i + 1 < line.size() && line[i] == '\\' && line[i + 1] == '"';
    if (escaped) ++i;
    const bool quoted = i < line.size() && line[i] == '"';
    if (quoted) ++i;
    const size_t start = i;
    while (i < line.size()) {
      const char c = line[i];
      if (quoted && c == '\\') {
        if (escaped && i + 1 < line.size() && line[i + 1] == '"') break;
        i += 2;
      } else if (quoted ? c == '"' : (is_blank(c) || c == '"' || c == '\'' || c == ',' || c == '\\')) {
        break;
      } else {
        ++i;
      }
    }
    const size_t end = std::min(i, line.size());
    if (end > start) return std::pair{start, end};
  }
  return std::nullopt;
}

// A line that is one member of a JSON object, a string: `  "client_secret": "fake-Qm8v",` (a multi-line value's line,
// which sort puts anywhere in a listing). Its name and the value's bytes [begin, end).
struct JsonMember {
  std::string_view name;
  size_t begin = 0, end = 0;
};

std::optional<JsonMember> json_member(std::string_view line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == npos || line[i] != '"') return std::nullopt;
  const size_t name_end = line.find('"', i + 1);
  if (name_end == npos) return std::nullopt;
  JsonMember m{line.substr(i + 1, name_end - i - 1)};
  i = name_end + 1;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  m.begin = ++i;
  for (; i < line.size() && line[i] != '"'; ++i)
    if (line[i] == '\\') ++i;
  if (i >= line.size()) return std::nullopt;
  m.end = i;
  return m;
}

// Key material a kept line holds as a member: a service account's JSON "private_key" string, a kubeconfig's
// "client-key-data"; or a JSON member line whose name and value a listing would mask. The line with that value
// masked, or nothing.
std::optional<std::string> masked_member(std::string_view line) {
  const auto with_masked = [&](size_t begin, size_t end, Verdict verdict) {
    return std::string(line.substr(0, begin)) + masked_value(line.substr(begin, end - begin), verdict) +
           std::string(line.substr(end));
  };
  // Both names hold "key": most lines are read once for it, not once for each name.
  if (u::contains(line, "key"))
    for (std::string_view name : {"\"private_key", "client-key-data"}) {
      if (const auto span = member_value(line, name)) return with_masked(span->first, span->second, Verdict::Mask);
    }
  if (const std::optional<JsonMember> m = json_member(line)) {
    const Verdict verdict = judge(m->name, line.substr(m->begin, m->end - m->begin));
    if (verdict != Verdict::Keep) return with_masked(m->begin, m->end, verdict);
  }
  return std::nullopt;
}

// --- Commands ---

bool is_option(std::string_view word) { return word.size() > 1 && (word[0] == '-' || word[0] == '+'); }

bool is_any_of(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return u::eq_ignore_ascii_case(word, n); });
}

// Whether a command that runs (wrappers looked through: terminal::run_commands) prints the environment; the
// variables it names when it prints only their values ("printenv NAME") are added to `names`.
bool lists_environment(const std::vector<std::string>& words, std::vector<std::string>* names) {
  const std::string_view name = terminal::program(words.front());
  const auto args = std::span(words).subspan(1);
  if (u::eq_ignore_ascii_case(name, "env")) return true;  // run_commands leaves env only when it runs nothing
  if (u::eq_ignore_ascii_case(name, "printenv")) {
    for (const std::string& w : args)
      if (!w.empty() && !w.starts_with('-')) names->push_back(w);
    return true;
  }
  if (u::eq_ignore_ascii_case(name, "export")) return std::ranges::all_of(args, is_option);
  if (u::eq_ignore_ascii_case(name, "set")) {
    // cmd lists the variables that start with a prefix: "set PATH".
    return args.empty() || (args.size() == 1 && !is_option(args[0]) && !u::contains(args[0], '='));
  }
  if (is_any_of(name, {"declare", "typeset"})) {
    if (std::ranges::any_of(args, [](const std::string& w) { return u::contains(w, '='); })) return false;
    return std::ranges::all_of(args, is_option) ||
           std::ranges::any_of(args, [](const std::string& w) { return is_option(w) && u::contains(w, 'p'); });
  }
  return false;
}

// Whether a listing command prints each variable as a declaration ("declare -x NAME=\"v\"", "export NAME='v'",
// "typeset NAME=v"), a value over several lines only inside its open quote: "export -p", "declare -p" and "typeset -p"
// in bash, dash, zsh and busybox sh. Without -p, zsh's "export", "typeset -x" and bash's "declare" print bare
// "NAME=value" lines; zsh's "-p1" prints an array's elements on lines of their own.
bool prints_declarations(const std::vector<std::string>& words) {
  if (!is_any_of(terminal::program(words.front()), {"export", "declare", "typeset"})) return false;
  bool p = false;
  for (const std::string& w : std::span(words).subspan(1)) {
    if (!w.starts_with('-') || w == "--" || std::ranges::any_of(w, is_digit)) return false;
    p = p || u::contains(w, 'p');
  }
  return p;
}

// A filter that keeps a listing's lines whole and in order from its first ("export -p | head", "| tee f"): an open
// quote's further lines still follow it.
bool keeps_listing_order(const std::vector<std::string>& words) {
  return is_any_of(terminal::program(words.front()), {"cat", "head", "less", "more", "tee"});
}

// "npm run env" (also pnpm, yarn; "run-script"): the package manager's env script lists the environment its scripts
// get, after its own header ("> pkg@1.0.0 env", "> env") and a blank line.
bool runs_env_script(const std::vector<std::string>& words) {
  if (words.size() != 3 || !is_any_of(terminal::program(words[0]), {"npm", "pnpm", "yarn"})) return false;
  return is_any_of(words[1], {"run", "run-script"}) && words[2] == "env";
}

// Whether a line holds a word that can start a listing command: "env", "set", "export", "printenv", "declare"
// or "typeset", in any case (no character beyond ASCII lowers to their letters), between bytes that are no ASCII
// letter, digit or "_". One pass, word by word.
constexpr std::array<bool, 256> WORD_START = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("esptdESPTD")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
constexpr std::array<bool, 256> WORD_BYTE = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return t;
}();

bool may_start_listing(std::string_view line) {
  static constexpr std::array<std::string_view, 6> WORDS = {"env", "set", "export", "printenv", "declare", "typeset"};
  const auto word_byte = [&](size_t i) { return WORD_BYTE[static_cast<unsigned char>(line[i])]; };
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && !word_byte(i)) ++i;
    const size_t start = i;
    while (i < line.size() && word_byte(i)) ++i;
    const std::string_view word = line.substr(start, i - start);
    if (word.size() < 3 || word.size() > 8 || !WORD_START[static_cast<unsigned char>(word[0])]) continue;
    for (std::string_view w : WORDS)
      if (u::eq_ignore_ascii_case(word, w)) return true;
  }
  return false;
}

// Whether a command line may go on in the next line (terminal::CommandReader says for sure): it ends in "\\", "|",
// "&&" or "||", opens a heredoc, or opens a compound command that a later line closes ("for i in 1; do", "if true;
// then", "case ... in", "{", "(", fish's "begin").
bool may_continue(std::string_view line) {
  line = u::trim_end(line);
  if (line.ends_with('\\') || line.ends_with('|') || line.ends_with("&&")) return true;
  // A trace shows each command bash runs, none that goes on (and a diff's added lines read as traces).
  if (!terminal::may_show_prompt_other_than_trace(line)) return false;
  if (u::contains(line, "<<")) return true;
  for (size_t i = 0; i < line.size(); ++i)
    if ((line[i] == '{' || line[i] == '(') && (i + 1 == line.size() || is_blank(line[i + 1]))) return true;
  static constexpr std::array<std::string_view, 8> OPENERS = {"for",  "while", "until", "if",
                                                               "case", "select", "begin", "switch"};
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && !WORD_BYTE[static_cast<unsigned char>(line[i])]) ++i;
    const size_t start = i;
    while (i < line.size() && WORD_BYTE[static_cast<unsigned char>(line[i])]) ++i;
    if (std::ranges::find(OPENERS, line.substr(start, i - start)) != OPENERS.end()) return true;
  }
  return false;
}

// Whether a text holds a shell trace line ("+ env", "++ sudo env", also after a CI timestamp) whose command may
// print the environment: the one prompt mark a bash -x log may hold. Diffs hold many "+ " lines; this looks at
// each line once.
bool has_trace_listing(std::string_view text) {
  size_t line_start = 0, scanned = 0;
  for (size_t at = text.find("+ "); at != npos; at = text.find("+ ", at + 2)) {
    // bash -x writes one blank before the command; an added line of a diff is mostly indented code.
    if (at + 2 >= text.size() || is_blank(text[at + 2])) continue;
    if (const void* nl = memrchr(text.data() + scanned, '\n', at - scanned))
      line_start = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    scanned = at;
    size_t plus = at;
    while (plus > line_start && text[plus - 1] == '+') --plus;
    if (plus != line_start + terminal::stamp_length(text.substr(line_start, at + 2 - line_start))) continue;
    const size_t eol = text.find('\n', at);
    if (may_start_listing(text.substr(at, eol == npos ? npos : eol - at))) return true;
  }
  return false;
}

}  // namespace

bool prints_environment(std::string_view command) { return ListingMasker::for_command(command).has_value(); }

bool filters_listing(std::string_view command) {
  const std::string_view first = terminal::program(command.substr(0, command.find_first_of(" \t")));
  return is_any_of(first, {"grep", "egrep", "fgrep", "sort", "uniq", "head", "tail", "cut", "sed", "awk", "tr",
                           "column", "tee", "less", "more", "cat"});
}

// The most lines counted prints after printenv's values may show for the values to be looked for only above them.
constexpr uint64_t MAX_COUNTED_AFTER = 255;

std::optional<ListingMasker> ListingMasker::for_command(std::string_view command) {
  if (!may_start_listing(command)) return std::nullopt;  // most commands: no words to split
  bool prints = false, other_before = false, other_after = false, trace_printer = false;
  // Where printenv's values stand among the list's outputs: those of the runs before any other print open the
  // output, those of the runs after every other print (a whole listing's too) end it; any other run's stand
  // between outputs.
  bool printed = false, other = false;
  size_t head = 0, tail = 0;
  ListingMasker masker;
  bool declared = true, piped = false;  // every listing prints declarations; a stage of a listing's pipeline follows
  const std::vector<terminal::SimpleCommand> runs = terminal::run_commands(command);
  // Outputs whose lines say where printenv's values stand: before them, only prints of lines with blanks
  // (terminal::prints_only_spaced_lines; the values open at the first line that may be one) or numbered search hits
  // (terminal::prints_only_numbered_hits; the first line that may be a value and no hit opens them, a hit of one word
  // may be one); after the last values, only such prints (they end at the last line that may end one, or, beside
  // hits, at the run of lines those prints may end the output with) or only counted prints (they end within those
  // counts of the output's end). `held`: the names of those last values.
  bool hits_before = false, patch_before = false;
  bool spaced_before = true, spaced_after = true, counted_after = true, hits_after = false;
  uint64_t after_count = 0;
  size_t held = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const terminal::SimpleCommand& run = runs[r];
    size_t stages = 1;  // the pipeline's stages from this run on: only "tee" may pass its lines on unchanged
    bool passes = true;
    if (run.starts_pipeline) {
      for (; r + stages < runs.size() && !runs[r + stages].starts_pipeline; ++stages)
        passes = passes && !runs[r + stages].words.empty() && terminal::program(runs[r + stages].words[0]) == "tee";
    }
    // (The masks skip a diff's hunks before the listing, not after it.)
    const bool spaced = run.starts_pipeline && passes && terminal::prints_only_spaced_lines(run.words, !prints);
    const bool hits = run.starts_pipeline && passes && terminal::prints_only_numbered_hits(run.words);
    // A diff whose hunks the masks skip: a line of it they may read out of step ("++x" of a combined diff) may be one.
    const bool patch = spaced && !terminal::prints_only_spaced_lines(run.words, false);
    piped = piped && !run.starts_pipeline;
    if (piped && !run.words.empty() && !keeps_listing_order(run.words)) declared = false;
    // A pipeline after the listing's prints what follows it ("env | sort && make 2>&1 | grep error"); a builtin
    // that prints nothing ("while true; do env; break; done") does not.
    const bool prints_own = run.starts_pipeline && !terminal::prints_nothing(run.words);
    if (prints && prints_own) masker.followed_ = true;
    const bool npm = runs_env_script(run.words);
    masker.header_ = masker.header_ || npm;
    const size_t names = masker.names_.size();
    const bool lists = npm || lists_environment(run.words, &masker.names_);
    if (!lists && run.starts_pipeline && terminal::may_print_trace_lines(run.words)) {
      trace_printer = true;
      if (prints) masker.printed_traces_ |= TRACES_AFTER;
    }
    if (lists && trace_printer) masker.printed_traces_ |= TRACES_BEFORE;
    const bool own_lines = prints_own && !terminal::prints_only_errors(run.words);
    if (lists) {
      declared = declared && !npm && prints_declarations(run.words);
      piped = true;
      masker.followed_ = false;
      masker.preceded_ = masker.preceded_ || other_before;
      masker.full_ = masker.full_ || masker.names_.size() == names;
    } else if (prints_own) {
      // An edit before the listing prints no lines of its own ("sed -i ... && env"); after it, its errors.
      other_before = other_before || own_lines;
      other_after = other_after || (prints && own_lines);
    }
    // A listing after them: they stand between other outputs.
    if (lists && held > 0) {
      masker.between_ = true;
      held = 0;
    }
    if (lists && masker.names_.size() > names) {
      if (printed && spaced_before && !prints) {
        head += masker.names_.size() - names;
        masker.head_waits_ = true;
        masker.head_hits_ = hits_before;
        masker.head_patch_ = patch_before;
      } else {
        (printed ? tail : head) += masker.names_.size() - names;
      }
    } else if (lists || own_lines) {
      if (!lists && tail > 0 && !masker.between_) {
        held = tail;
        spaced_after = counted_after = true;
        hits_after = false;
        after_count = 0;
      } else {
        masker.between_ = masker.between_ || tail > 0;
      }
      tail = 0;
      other = other || !lists;
      printed = true;
    }
    if (held > 0 && prints_own && !lists) {
      const auto from = runs.begin() + static_cast<std::ptrdiff_t>(r);
      const uint64_t count = own_lines && passes ? terminal::printed_line_count(std::vector(from, from + stages)) : 0;
      spaced_after = spaced_after && (spaced || hits || !own_lines);
      hits_after = hits_after || hits;
      counted_after = counted_after && count > 0;
      after_count += count;
    }
    spaced_before = spaced_before && (!own_lines || spaced || hits);
    hits_before = hits_before || (own_lines && hits);
    patch_before = patch_before || (own_lines && patch);
    prints = lists || prints;
  }
  if (held > 0 && (spaced_after || (counted_after && after_count <= MAX_COUNTED_AFTER))) {
    tail = held;
    masker.tail_spaced_ = spaced_after && !hits_after;
    masker.tail_hits_ = spaced_after && hits_after;
    masker.tail_slack_ = spaced_after ? 0 : static_cast<uint8_t>(after_count);
  } else if (held > 0) {
    masker.between_ = true;
  }
  if (!prints) return std::nullopt;
  masker.values_left_ = masker.names_.size();
  // Alone, every line of a listing's shape stays its own (a shell that prints bare lines is the lesser harm).
  masker.declared_ = declared && (masker.preceded_ || other_after);
  // Alone (no other output in the list), printenv's values are the whole output's lines.
  if (other || masker.full_) {
    masker.head_ = head;
    masker.tail_ = tail;
  } else {
    masker.between_ = false;
  }
  masker.values_anywhere_ = masker.between_ || (masker.head_ == 0 && masker.tail_ == 0);
  // printenv after every other command that prints: its values end the output. Any other list of them is read as
  // nobody can say where they are: every line may be one.
  masker.last_ = !other_after;
  masker.traces_ = terminal::command_kind(command).traces;
  masker.counted_ = masker.tail_ > 0;
  // What it prints follows the bodies of its heredocs ("cat <<'EOF' && env | sort").
  if (u::contains(command, "<<")) {
    terminal::CommandReader reader;
    u::for_each_line(command, [&](std::string_view line) { reader.add_line(line); });
    masker.bodies_ = reader.heredocs();
  }
  return masker;
}

void ListingMasker::read_first_line(std::string_view command, std::string_view line) {
  const bool one_side = printed_traces_ == TRACES_BEFORE || printed_traces_ == TRACES_AFTER;
  printed_traces_ = one_side && !traces_ && !terminal::may_trace_list(command, line) ? printed_traces_ | TRACES_KNOWN : 0;
}

bool ListingMasker::in_key_body(std::string_view line) const { return key_body_ && is_base64_line(line); }

bool ListingMasker::prints_header_lines() const { return header_; }

bool ListingMasker::holds_past_blank_line() const { return !listed_ || key_body_ || preceded_; }

bool ListingMasker::ends_before(std::string_view line) const {
  if (!followed_ || preceded_ || !listed_ || key_body_ || quote_ || kept_quote_ || depth_ > 0) return false;
  // printenv's values among a whole listing's lines ("env; printenv NAME; make"): any line may be one.
  if (!names_.empty()) return !full_ && values_left_ == 0;
  if (header_ && line.starts_with("> ")) return false;
  if (is_key_line(line, pem_seen_, true) || is_declaration(line) || masked_member(line)) return false;
  if (const auto a = parse_assignment(line); a && !(declared_ && !wrap_ && is_bare(*a, line))) return false;
  // A row a pane's width wrapped goes on with the value's characters.
  return !(wrap_ && line.find_first_of(" \t=") == npos);
}

void ListingMasker::take_body_line(std::string_view line) { terminal::take_body_line(line, bodies_, body_, body_lines_); }

void ListingMasker::values_start(bool counted, bool loose) {
  // Counted, they are the command's alone; else every line of the output may be one.
  preceded_ = preceded_ && !counted;
  between_ = (between_ && !counted) || loose;
  values_anywhere_ = true;
  head_ = 0;
  counted_ = followed_ = false;
  values_left_ = names_.size();
}

void ListingMasker::after_bare_prompt() {
  value_ = plain_ = counted_ = declared_ = false;
  head_ = 0;
  between_ = values_anywhere_ = true;
}

std::string ListingMasker::save(const core::utils::HunkCounts& hunk) const {
  // Never empty: an empty text says no listing is open. The flags, the quote, the values left, more flags, the kept
  // value's quote, its open brackets, the values counted from the end and from the start, the opening value's open
  // brackets and its flags, where the values stand (flags, the lines after them), then each name ended by a line
  // feed, then, after a NUL, the heredoc bodies still to come (a tab when their tabs go, the delimiter, a line feed),
  // then, after a NUL, the loose mark, then, after a NUL, an open hunk's counts.
  std::string out{
      static_cast<char>(1 | (key_body_ ? 2 : 0) | (plain_ ? 4 : 0) | (value_ ? 8 : 0) | (header_ ? 16 : 0) |
                        (pem_seen_ ? 32 : 0) | (listed_ ? 64 : 0) | (followed_ ? 128 : 0)),
      quote_, static_cast<char>(std::min<size_t>(values_left_, 255)),
      static_cast<char>((preceded_ ? 1 : 0) | (full_ ? 2 : 0) | (counted_ ? 4 : 0) | (depth_masked_ ? 8 : 0) |
                        (last_ ? 16 : 0) | (traces_ ? 32 : 0) | (between_ ? 64 : 0) | (values_anywhere_ ? 128 : 0)),
      kept_quote_, static_cast<char>(std::min<size_t>(depth_, 255)), static_cast<char>(std::min<size_t>(tail_, 255)),
      static_cast<char>(std::min<size_t>(head_, 255)), static_cast<char>(std::min<size_t>(head_depth_, 255)),
      static_cast<char>(1 | (head_open_ ? 2 : 0) | (head_pem_ ? 4 : 0) | (head_masked_ ? 8 : 0) |
                        ((printed_traces_ & TRACES_KNOWN) ? (printed_traces_ & 3) << 4 : 0) | (declared_ ? 64 : 0)),
      static_cast<char>(1 | (head_waits_ ? 2 : 0) | (tail_spaced_ ? 4 : 0) | (head_hits_ ? 8 : 0) |
                        (tail_hits_ ? 16 : 0) | (head_patch_ ? 32 : 0)),
      static_cast<char>(tail_slack_)};
  for (const std::string& name : names_) out.append(name).push_back('\n');
  out.push_back('\0');
  for (size_t i = body_; i < bodies_.size(); ++i)
    out.append(bodies_[i].strip_tabs ? "\t" : "").append(bodies_[i].delimiter).push_back('\n');
  out.push_back('\0');
  out.append(mark_);
  if (hunk.open()) out.append(1, '\0').append(hunk.save());
  return out;
}

ListingMasker ListingMasker::restore(std::string_view saved) {
  ListingMasker m;
  if (saved.size() < 2) return m;
  const auto flags = static_cast<unsigned char>(saved[0]);
  m.key_body_ = (flags & 2) != 0;
  m.plain_ = (flags & 4) != 0;
  m.value_ = (flags & 8) != 0;
  m.header_ = (flags & 16) != 0;
  m.pem_seen_ = (flags & 32) != 0;
  m.listed_ = (flags & 64) != 0;
  m.followed_ = (flags & 128) != 0;
  m.quote_ = saved[1];
  if (saved.size() < 12) return m;
  m.values_left_ = static_cast<unsigned char>(saved[2]);
  const auto more = static_cast<unsigned char>(saved[3]);
  m.preceded_ = (more & 1) != 0;
  m.full_ = (more & 2) != 0;
  m.counted_ = (more & 4) != 0;
  m.depth_masked_ = (more & 8) != 0;
  m.last_ = (more & 16) != 0;
  m.traces_ = (more & 32) != 0;
  m.between_ = (more & 64) != 0;
  m.values_anywhere_ = (more & 128) != 0;
  m.kept_quote_ = saved[4];
  m.depth_ = static_cast<unsigned char>(saved[5]);
  m.tail_ = static_cast<unsigned char>(saved[6]);
  m.head_ = static_cast<unsigned char>(saved[7]);
  m.head_depth_ = static_cast<unsigned char>(saved[8]);
  const auto head_flags = static_cast<unsigned char>(saved[9]);
  m.head_open_ = (head_flags & 2) != 0;
  m.head_pem_ = (head_flags & 4) != 0;
  m.head_masked_ = (head_flags & 8) != 0;
  m.declared_ = (head_flags & 64) != 0;
  if (((head_flags >> 4) & 3) != 0) m.printed_traces_ = static_cast<uint8_t>(((head_flags >> 4) & 3) | TRACES_KNOWN);
  const auto where = static_cast<unsigned char>(saved[10]);
  m.head_waits_ = (where & 2) != 0;
  m.tail_spaced_ = (where & 4) != 0;
  m.head_hits_ = (where & 8) != 0;
  m.tail_hits_ = (where & 16) != 0;
  m.head_patch_ = (where & 32) != 0;
  m.tail_slack_ = static_cast<uint8_t>(saved[11]);
  const size_t nul = std::min(saved.find('\0', 12), saved.size());
  for (size_t at = 12, lf; (lf = saved.find('\n', at)) < nul; at = lf + 1)
    m.names_.emplace_back(saved.substr(at, lf - at));
  const size_t mark_nul = std::min(saved.find('\0', std::min(nul + 1, saved.size())), saved.size());
  for (size_t at = nul + 1, lf; at < mark_nul && (lf = saved.find('\n', at)) < mark_nul; at = lf + 1) {
    const bool tabs = saved[at] == '\t';
    m.bodies_.push_back(terminal::Heredoc{std::string(saved.substr(at + tabs, lf - at - tabs)), tabs});
  }
  if (mark_nul < saved.size()) {
    const std::string_view rest = saved.substr(mark_nul + 1);
    const size_t hunk_nul = std::min(rest.find('\0'), rest.size());
    m.mark_ = rest.substr(0, hunk_nul);
    if (hunk_nul < rest.size()) m.carried_hunk_ = core::utils::HunkCounts::restore(rest.substr(hunk_nul + 1));
  }
  return m;
}

namespace {

// Whether a line may open a JSON value: a bracket, then a member, an element or its closer ("[SECURITY.md](...)", a
// Markdown link, is none).
bool opens_json(std::string_view line) {
  if (!line.starts_with('{') && !line.starts_with('[')) return false;
  const std::string_view rest = u::trim(line.substr(1));
  return rest.empty() || std::string_view("\"{[]}-tfn").find(rest[0]) != npos || is_digit(rest[0]);
}

// Where any line may be a value printenv printed beside other commands' outputs ("make && printenv TOKEN && pytest"):
// whether the line may be one, or a value's first line. A value is one word (a token, a password, a URL, a path), key
// armour, or a JSON value's first line; a line of words, of punctuation only ("=====", "}"), or a Markdown fence, is
// theirs.
bool may_be_value(std::string_view line) {
  if (is_armour_line(line)) return true;
  if (terminal::is_fence(line)) return false;  // a printed document's "```console"
  // printenv prints a value as it stands: a line with a blank in it or at its ends ("\tnotes.txt", a stack's
  // "tests/test_window.py:13: ") is no value, nor a heading or a YAML key ("Traceback:", "on:").
  if (line.find_first_of(" \t") != npos || line.ends_with(':') || std::none_of(line.begin(), line.end(), is_alnum))
    return opens_json(line);
  return true;
}

// Whether the line may be a value's last line: one that may be a value, or a JSON value's closing brackets.
bool may_end_value(std::string_view line) {
  const std::string_view t = u::trim(line);
  return may_be_value(line) || (!t.empty() && t.find_first_not_of("}],") == npos);
}

}  // namespace

// A line printed by "printenv NAME...": the value of one of the names, masked by the first name whose rule masks it.
std::optional<std::string> ListingMasker::mask_value(std::string_view line) {
  if (((preceded_ && followed_) || between_) && !may_be_value(line)) return std::nullopt;
  for (const std::string& name : names_) {
    const Verdict verdict = judge(name, line);
    if (verdict == Verdict::Keep) continue;
    if (verdict == Verdict::Mask) {
      key_body_ = line.starts_with("-----BEGIN ") && !u::contains(line, "-----END ");
      // One name: the lines that follow are its value's, unless another command's output follows; a JSON value's
      // further lines are, up to its closing bracket.
      value_ = names_.size() == 1 && !followed_ && !preceded_ && !full_;
      depth_ = line.starts_with('{') || line.starts_with('[') ? open_brackets(line, 0) : 0;
      depth_masked_ = true;
    }
    return masked_value(line, verdict);
  }
  return std::nullopt;
}

std::optional<std::string> ListingMasker::mask_wrapped(std::string_view row) {
  const std::string joined = wrap_value_ + std::string(row);
  const Verdict verdict = judge(wrap_name_, joined);
  if (verdict == Verdict::Keep) return std::nullopt;
  if (verdict == Verdict::Mask) {
    previous_ = wrap_head_ + masked_value(joined, verdict);
    plain_ = true;
    return std::string(REDACTED);
  }
  previous_ = wrap_head_ + masked_passwords(joined, 0, wrap_value_.size());
  return masked_passwords(joined, wrap_value_.size(), joined.size());
}

std::optional<std::string> ListingMasker::take_previous() {
  std::optional<std::string> out = std::move(previous_);
  previous_.reset();
  return out;
}

std::optional<std::string> ListingMasker::mask_opening_value(std::string_view line) {
  listed_ = true;
  if (head_open_) {
    // A PEM value's lines up to its "-----END " line, a JSON value's up to the one that closes its brackets.
    const bool closes = head_pem_ ? u::contains(line, "-----END ") : (head_depth_ = open_brackets(line, head_depth_)) == 0;
    if (closes) {
      head_open_ = false;
      --head_;
      values_left_ -= values_left_ > 0;
    }
    // A kept JSON value's members are masked as a listing's would be (its "private_key_id").
    return head_masked_ ? std::optional<std::string>(REDACTED) : masked_member(line);
  }
  head_pem_ = line.starts_with("-----BEGIN ") && !u::contains(line, "-----END ");
  head_depth_ = !head_pem_ && opens_json(line) ? open_brackets(line, 0) : 0;
  head_open_ = head_pem_ || head_depth_ > 0;
  if (!head_open_) {
    --head_;
    values_left_ -= values_left_ > 0;
  }
  head_masked_ = false;
  for (const std::string& name : names_) {
    const Verdict verdict = judge(name, line);
    if (verdict == Verdict::Keep) continue;
    head_masked_ = verdict == Verdict::Mask;
    return masked_value(line, verdict);
  }
  return std::nullopt;
}

std::optional<std::string> ListingMasker::mask(std::string_view line) {
  previous_.reset();
  // printenv's values that open the output, counted from its first line, or after outputs of lines with blanks, from
  // the first line that may be a value.
  if (head_ > 0 && head_waits_) {
    if (!may_be_value(line)) return std::nullopt;
    // A search's hit of one word, a diff's line read out of step, may be a value too: masked as one may be, the
    // values still to come.
    if ((head_hits_ && terminal::may_be_numbered_hit(line)) ||
        (head_patch_ && (line.starts_with('+') || line.starts_with('-')) && !is_armour_line(line)))
      return mask_value(line);
    head_waits_ = false;
  }
  if (head_ > 0) return mask_opening_value(line);
  // printenv's values are still to come, and no other listing line or value stands before them.
  if (counted_ && !full_ && !between_) return std::nullopt;
  pem_seen_ = pem_seen_ || is_armour_line(line) ||
              (u::contains(line, "BEGIN ") && (u::contains(line, "=-----BEGIN ") ||
                                               u::contains(line, "='-----BEGIN ") ||
                                               u::contains(line, "=\"-----BEGIN ")));
  // Inside a key's body a short last line ("ABw==") reads as an assignment too; a name of one case with an empty
  // value ("DISPLAY=", which sort puts after a key's first line) is none.
  const bool key_line = is_key_line(line, pem_seen_, names_.empty()) ||
                        (key_body_ && is_padded_base64(line) && !reads_as_empty_assignment(line));
  std::optional<Assignment> a = key_line || value_ ? std::nullopt : parse_assignment(line);
  // A declaring listing's lines all open with their declaration, and a value goes on over several lines only inside
  // its quote: there a bare "NAME=value" is a further line of it (dash's "export DOTENV='A=1" then "B_TOKEN=x"),
  // masked as an assignment would be; outside an open value it is another command's (a printed CI log's).
  if (a && declared_ && is_bare(*a, line)) {
    if (quote_) {
      a.reset();
    } else if (kept_quote_) {
      if (closes_quote(line, kept_quote_)) kept_quote_ = 0;
      const Verdict verdict = judge(a->name, a->value);
      if (verdict == Verdict::Keep) return masked_member(line);
      return std::string(a->head).append(masked_value(a->value, verdict));
    } else if (!(key_body_ || plain_ || depth_ > 0 || wrap_)) {
      return std::nullopt;
    }
  }
  if (!names_.empty() && values_left_ > 0 && !key_body_) --values_left_;
  // What another command of the list printed first ("cat <<'EOF' && env | sort") is no listing line yet.
  listed_ = listed_ || key_line || a || !names_.empty();
  // A further line of a value that opened and has not closed: a kept value's quote, a value's brackets (masked with
  // it when it is masked). The next assignment or declaration ends it, as sort puts such lines anywhere.
  if ((kept_quote_ || depth_ > 0) && !key_line) {
    if (a || is_declaration(line)) {
      kept_quote_ = 0;
      depth_ = 0;
    } else if (kept_quote_) {
      if (closes_quote(line, kept_quote_)) kept_quote_ = 0;
      return masked_member(line);
    } else {
      depth_ = open_brackets(line, depth_);
      return depth_masked_ ? std::optional<std::string>(REDACTED) : masked_member(line);
    }
  }
  if (key_body_ || quote_ || value_) {
    if (!a) {
      std::string out(REDACTED);
      if (key_body_ && u::contains(line, "-----END ")) key_body_ = false;
      if (!key_body_ && quote_ && line.ends_with(quote_)) {
        out.push_back(quote_);
        quote_ = 0;
      }
      return out;
    }
    // The next NAME=value line ends a masked value: sort puts its further lines anywhere, its last line too.
    key_body_ = false;
    quote_ = 0;
  }
  // With the whole environment listed too ("env; printenv HOME"), an assignment is the listing's.
  // Outside the lines its values were counted on, a line is no value of printenv's.
  if (!names_.empty() && values_anywhere_ && !(full_ && (a || key_line || is_declaration(line)))) {
    if (auto masked = mask_value(line)) return masked;
  }
  if (key_line) {
    std::string out(REDACTED);
    if (line.ends_with('"') || line.ends_with('\'')) out.push_back(line.back());
    return out;
  }
  // A masked unquoted value's further lines, up to the next assignment: only when the listing is the list's one
  // print (in a list, such a line may be another command's).
  if (plain_) {
    if (!a && !followed_ && !preceded_ && !is_declaration(line)) return std::string(REDACTED);
    plain_ = false;
  }
  const bool wrapped = wrap_;
  wrap_ = false;
  if (!a) {
    if (wrapped && !u::contains(line, '=')) {
      if (auto masked = mask_wrapped(line)) return masked;
    }
    return masked_member(line);
  }
  // Where only printenv's values are listed and none stands here, an assignment is another command's line (a printed
  // CI log's "CI_JOB_TOKEN=..." after the values that opened the output); where one may, it is masked as a value of a
  // listing's shape is.
  if (!full_ && !names_.empty() && !values_anywhere_) return masked_member(line);
  const Verdict verdict = judge(a->name, a->value);
  // A quote or a JSON value's bracket the line leaves open: the value goes on in the next lines.
  kept_quote_ = verdict != Verdict::Mask && !a->open.empty() && !a->closed ? a->open.back() : 0;
  depth_ = a->open.empty() && (a->value.starts_with('{') || a->value.starts_with('[')) ? open_brackets(a->value, 0) : 0;
  depth_masked_ = verdict == Verdict::Mask;
  if (verdict == Verdict::Keep) {
    if (auto masked = masked_member(line)) return masked;
    // A row as wide as a pane may go on in the next (tmux and screen wrap a long value so).
    if (a->open.empty() && u::char_count(line) >= MIN_WRAPPED_COLUMNS) {
      wrap_ = true;
      wrap_head_.assign(a->head);
      wrap_name_.assign(a->name);
      wrap_value_.assign(a->value);
    }
    return std::nullopt;
  }
  std::string out(a->head);
  out.append(a->open).append(masked_value(a->value, verdict));
  if (!a->open.empty() && a->closed) out.push_back(a->open.back());
  if (verdict == Verdict::Mask) {
    key_body_ = a->value.starts_with("-----BEGIN ") && !u::contains(a->value, "-----END ");
    quote_ = a->closed ? 0 : a->open.back();
    plain_ = a->open.empty() && !key_body_;
  }
  return out;
}

namespace {

// What a text leaves open for the text that continues it: a listing (ListingMasker::save, whose first byte is odd),
// or this byte and what the session reading it leaves open (a command whose continuation lines are still to come,
// a printed Markdown file's fence).
constexpr char SESSION_OPEN = '\x02';
constexpr char PRINT_OPEN = '\x04';  // the same, inside a print
constexpr char LOG_OPEN = '\x05';    // the same, inside a printed trace log
// A listing a printed file's fenced line ran (it ends at the next fence), or one after another command's print: its
// saved text's length, ':', that text, then what is open beneath it, as above (the print goes on there).
constexpr char FENCED_LISTING_OPEN = '\x06';

// A trace line's prompt: whether a print holds against one is whether a print is open.
constexpr terminal::Prompt TRACE{{}, false, true};

thread_local size_t print_lines_read = 0;  // lines the print tracker's session has read on this thread

// The masks read only the lines that may start or continue a listing; whether a print is open before a line (its
// "+ printenv" then is the printed text) needs every line before it. They are read once, in order, only as far as a
// line that asks. As a listing, a print ends at a blank line, unless trace lines were printed before it (a printed
// bash -x log's "+ echo" prints one): what a text leaves open says which, so a text cut after one reads alike on
// both roads.
// A trace taken as a prompt forgets the command before it and opens no print, and a line no prompt, fence or runner's
// mark can stand on reads alike after any trace (a patch's "+" and context lines): such lines wait, and only the
// last trace's command is read, once a line whose reading depends on it comes (each line read once, its command
// at most once).
class PrintBefore {
 public:
  PrintBefore(std::string_view text, bool open, bool log) : text_(text), carried_(open), carried_log_(open && log) {}

  bool holds_against(const terminal::Prompt& prompt, size_t line_start) {
    read_to(line_start);
    if (carried_) return prompt.trace;
    return waiting_ == npos && session_.print_holds_against(prompt);  // no print is open after a trace
  }
  // Whether a print is open at the text's end (a text that continues this one starts inside it). Past the last line
  // that may show a prompt other than a trace, no print opens: those lines are read only when a print, a command
  // or the carried print goes on into them.
  bool open_at_end() {
    size_t tail = text_.size();
    while (tail > read_) {
      const size_t line_end = text_[tail - 1] == '\n' ? tail - 1 : tail;
      const void* nl = memrchr(text_.data() + read_, '\n', line_end - read_);
      const size_t start = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) + 1 : read_;
      std::string_view line = text_.substr(start, line_end - start);
      line.remove_prefix(terminal::stamp_length(line));
      if (terminal::needs_drawing(line) || terminal::may_show_prompt_other_than_trace(line)) break;
      tail = start;
    }
    read_to(tail);
    read_waiting(read_);
    if (!carried_ && !session_.pending() && !session_.print_holds_against(TRACE)) return false;
    read_to(text_.size());
    read_waiting(read_);
    return carried_ || session_.print_holds_against(TRACE);
  }
  // Whether the print open at the text's end is a trace log (after open_at_end).
  bool log_at_end() const { return carried_ ? carried_log_ : session_.holds_past_blank_lines(); }

 private:
  void read_to(size_t end) {
    while (read_ < end) {
      const size_t start = read_;
      const size_t nl = text_.find('\n', read_);
      const std::string_view raw = text_.substr(read_, std::min(nl, end) - read_);
      read_ = nl == npos ? text_.size() : nl + 1;
      if (!carried_ && waits(raw, start)) continue;
      read_waiting(start);
      take(raw);
    }
  }

  // Whether the line at `start` may wait: a trace the session takes as a prompt (the waiting lines start afresh at
  // it), or, after one or before any line is taken, a line that reads alike whatever its command was: a "+" line that
  // shows no prompt, or a line of no prompt, fence or runner's mark shape that the masks read as written (no escape
  // code) and the session reads whole (no carriage return inside it). The session's forms take every trace and it
  // reads no heredoc bodies: a trace is a prompt inside a command under way, or where no print or fence holds it.
  bool waits(std::string_view raw, size_t start) {
    const std::string_view line = raw.substr(terminal::stamp_length(raw));
    if (line.starts_with('+')) {
      // Drawn, it shows as written (as the session reads it).
      if (terminal::needs_drawing(line)) return false;
      const std::optional<terminal::Prompt> prompt = terminal::read_prompt(terminal::without_line_end_crs(line));
      if (!prompt) return waiting_ != npos || fresh_;
      if (!prompt->trace || (waiting_ == npos && !session_.pending() &&
                             (session_.in_fence() || session_.print_holds_against(TRACE))))
        return false;
      waiting_ = start;
      return true;
    }
    if ((waiting_ == npos && !fresh_) || terminal::Session::may_mark_runner_log(line) ||
        terminal::may_show_prompt(line) || terminal::is_fence(line) || u::contains(line, '\x1b'))
      return false;
    const size_t cr = line.find('\r');
    return cr == npos || line.find_first_not_of('\r', cr) == npos;
  }

  // Reads the waiting lines, up to `end`.
  void read_waiting(size_t end) {
    if (waiting_ == npos) return;
    for (size_t at = waiting_; at < end;) {
      const size_t nl = text_.find('\n', at);
      take(text_.substr(at, std::min(nl, end) - at));
      at = nl == npos ? text_.size() : nl + 1;
    }
    waiting_ = npos;
  }

  void take(std::string_view raw) {
    ++print_lines_read;
    fresh_ = false;
    std::string_view line = raw.substr(terminal::stamp_length(raw));
    if (u::contains(line, '\x1b')) {
      storage_ = terminal::codes_removed(line).value_or(std::string(line));
      line = storage_;
    }
    if (u::trim(line).empty() && !session_.pending() && !carried_log_) carried_ = false;
    // A trace inside the carried print is its text (the print is a trace log); another prompt ends it.
    const terminal::Session::Line step = session_.take(line);
    if (step.kind == terminal::Session::Kind::Prompt) {
      if (!step.prompt.trace) carried_ = false;
      else if (carried_) carried_log_ = true;
    }
  }

  std::string_view text_;
  size_t read_ = 0;
  size_t waiting_ = npos;  // where the waiting lines start (a trace), if any wait
  // No line taken yet: the session is as new, and a line that may wait changes nothing in it (a patch's "+  code"
  // lines before any prompt), so it is passed over unread.
  bool fresh_ = true;
  bool carried_;      // the print a text before this one left open goes on
  bool carried_log_;  // and it is a printed trace log
  terminal::Session session_{terminal::PromptForms::All, false, true};
  std::string storage_;
};

}  // namespace

size_t print_tracker_lines_read() { return print_lines_read; }

namespace {

// The line of `text` that starts at `at`, as the masks read it (its line end, carriage return and a runner's timestamp
// left out), and where the next one starts.
std::pair<std::string_view, size_t> line_from(std::string_view text, size_t at) {
  const size_t nl = text.find('\n', at);
  std::string_view line = text.substr(at, (nl == npos ? text.size() : nl) - at);
  if (line.ends_with('\r')) line.remove_suffix(1);
  line.remove_prefix(terminal::stamp_length(line));
  return {line, nl == npos ? text.size() : nl + 1};
}

// The same for a position that may run on past `text` into `after`, the text after it (positions counting on from
// the text's end).
std::pair<std::string_view, size_t> line_from(std::string_view text, std::string_view after, size_t at) {
  if (at < text.size()) return line_from(text, at);
  const auto [line, next] = line_from(after, at - text.size());
  return {line, next + text.size()};
}

// The most further lines of one unquoted value read ahead of a listing another command follows: a kubeconfig or a
// service account's JSON is some tens of lines.
constexpr size_t MAX_VALUE_LINES = 256;

// Where the listing comes back after a line of no listing shape, its further lines starting at `from`: the start of
// the next line of a listing's shape, when only lines of no such shape stand before it (at most MAX_VALUE_LINES: a
// value's further lines), none blank and none behind a prompt; npos otherwise (the line was the next command's).
// A text that goes on (`continued`) is read on into `after`, the text after it (positions counting on from the text's
// end); where that is unknown (no text given, not an empty one), the text's end may be a cut inside those lines: the
// listing goes on (the lesser harm).
size_t listing_resumes_at(std::string_view text, size_t from, const ListingMasker& masker, bool continued,
                          std::string_view after) {
  size_t lines = 0;
  std::string storage;
  const size_t limit = text.size() + after.size();
  for (size_t at = from; at < limit && lines < MAX_VALUE_LINES; ++lines) {
    const auto [line, next] = line_from(text, after, at);
    if (u::trim(line).empty()) return npos;
    if (terminal::may_show_prompt(line)) {
      const std::optional<terminal::Prompt> prompt = terminal::read_prompt(terminal::drawn(line, storage));
      if (prompt && !prompt->command.empty()) return npos;
    }
    if (!masker.ends_before(line)) return at;
    at = next;
  }
  return continued && after.data() == nullptr && lines < MAX_VALUE_LINES ? text.size() : npos;
}

// Whether a line `step`, read behind the loose mark a list that prints before its listing was typed behind, may be
// that print's line ("# equate", a Markdown heading behind "# "; go's "# example.com/pkg"): a command that lists
// nothing there may be that line as well as the next command.
bool printed_mark_line(const terminal::Session::Line& step) {
  return step.kind == terminal::Session::Kind::Prompt && !step.prompt.strict && !step.prompt.trace &&
         !step.prompt.command.empty() && !prints_environment(step.prompt.command);
}

// The line of `lines` up to `last` that opens a JSON value still open after `last` (read back at most MAX_VALUE_LINES
// lines), or npos.
size_t opened_json_value(std::span<const std::string_view> lines, size_t last) {
  size_t need = 0;  // closers below the line read that close what it opens
  for (size_t k = last + 1; k-- > 0 && last - k < MAX_VALUE_LINES;) {
    const Brackets b = brackets(lines[k]);
    if (b.opens > need && opens_json(lines[k])) return k;
    need = (need > b.opens ? need - b.opens : 0) + b.closes;
  }
  return npos;
}

// The lines that may be the values of a listing that counts them from the end, as [start, end) byte ranges of `text`
// in order, each with whether it was counted. Its output runs from `from` to the next line that ends an output (read
// on by `session`, as the masks read it) or, typed behind a loose mark (`mark`), shows that mark with a listing
// command or none; else to the text's end: an end, where a text follows (`continued`) maybe a cut (inside a value
// whose first lines it holds, or after a paragraph whose last line may be a value). Where `after`, the text that
// follows, is given, the output is read on there (positions counting on from the text's end, `*read_ahead` the bytes
// read) as far as a count back from a later end may reach the text: only past that is the last line read a cut's.
// A prompt line a print holds
// (fenced or not), or a line behind that mark with another command (printed_mark_line), may be that end or the
// print's line: the values are counted back from it too (a printed line masked is the lesser harm); no value is such
// a line, nor a fence before one. Where a trace or a strict prompt with a command stands in it (bash -x's
// "+ printenv NAME" before each value, a CI log's "$ env"), counting would miss values: from that line to the
// output's end, every line is read as one (not counted).
// The most places printenv's values may end at that an output's count reads back from (over all the places its
// output may end at); past them, every line before may be one.
constexpr size_t MAX_PLACES = 4096;

struct ValueLines {
  size_t start = npos;
  size_t end = npos;
  bool counted = true;
  bool loose = false;  // the lines of outputs after the values may stand among them too
};

std::vector<ValueLines> counted_value_lines(std::string_view text, size_t from, const ListingMasker& masker,
                                            std::string_view mark, terminal::Session session, bool continued,
                                            std::string_view after, size_t* read_ahead) {
  std::vector<std::string_view> lines;
  std::vector<size_t> starts;
  std::vector<size_t> ends;  // lines.size() at each place the output may end
  std::string storage;
  size_t at = from;
  size_t given_up = npos;  // where counting stopped
  bool ended = false;      // a line ends the output (else its lines run to the text's end)
  bool old_file = false;   // the line read last is a patch's "--- a/x" header, or may be
  const bool traces = session.kind().traces;  // a command of the list may trace: a printed "+ printenv" may be live
  // Past the text's end the output may go on in the text after it: read on there (positions count on from the
  // text's end) as far as a count from a later end could reach back into the text; no further end can.
  const size_t names = masker.counts_values_from_end();
  const size_t ahead_lines = continued ? MAX_VALUE_LINES * (names + 2) : 0;
  size_t ahead_read = 0;
  const size_t limit = text.size() + after.size();
  for (; at < limit;) {
    if (at >= text.size() && (ahead_read++ == ahead_lines || given_up != npos)) break;
    const auto [shown, next] = line_from(text, after, at);
    std::string_view line = shown;
    if (u::contains(line, '\x1b')) {
      storage = terminal::codes_removed(line).value_or(std::string(line));
      line = storage;
    }
    const bool at_mark = !mark.empty() && line.starts_with(mark);
    std::optional<terminal::Session> before;
    if (at_mark) before = session;
    const terminal::Session::Line step = session.take(line);
    bool may_end = false;
    if (at_mark && step.kind == terminal::Session::Kind::Prompt && !step.ends_output()) {
      if (!printed_mark_line(step)) {
        ended = true;
        break;
      }
      // A printed file's "# Heading" or the next command: the values may end before it, or further on (never on it).
      session = std::move(*before);
      session.pass();
      may_end = given_up == npos;
    } else if (step.ends_output() || step.bare_prompt()) {
      ended = true;
      break;
    }
    // A loose mark there ("> demo@1.0.0 test", npm's header) is that output's line; a trace of a listing command
    // counts, printed or not, where a command of the list may trace. A diff's "+++ /dev/null" after its "--- a/x"
    // is its file header (a session that resumes past a blank line has not read the command line to know it).
    const bool after_old_file = old_file;
    old_file = line.starts_with("--- ");
    bool gives_up = step.kind == terminal::Session::Kind::Prompt && !step.prompt.command.empty() &&
                    (step.prompt.strict || step.prompt.trace) && !(after_old_file && line.starts_with("+++ "));
    if (!gives_up && traces && line.starts_with('+') && terminal::may_show_prompt(line)) {
      const std::optional<terminal::Prompt> trace = terminal::read_prompt(terminal::drawn(line, storage));
      gives_up = trace && trace->trace && prints_environment(trace->command);
    }
    if (gives_up && given_up == npos) {
      given_up = at;
      ends.clear();  // the values follow that line
    }
    if (given_up == npos) {
      // A prompt line the print holds (fenced, or in a file that may have ended) may be where the values end.
      may_end = may_end || (step.fenced_prompt && !step.other_mark && !step.prompt.command.empty());
      if (!may_end && step.kind == terminal::Session::Kind::Output && terminal::may_show_prompt(line)) {
        const std::optional<terminal::Prompt> prompt = terminal::read_prompt(terminal::drawn(line, storage));
        may_end = prompt && prompt->strict && !prompt->command.empty();
      }
      if (may_end) ends.push_back(lines.size());
      lines.push_back(shown);
      starts.push_back(at);
    }
    at = next;
  }
  // Read on to the output's end, or as far as the look-ahead goes (there the output may still end, as at a cut).
  if (at > text.size() && read_ahead) *read_ahead = std::max(*read_ahead, at - text.size());
  // Where the text after ran out, the output ended with the whole text; else the last line read may be a cut's.
  const bool cut = continued && !ended && !(at == limit && !after.empty());
  if (given_up == npos) ends.push_back(lines.size());
  std::vector<ValueLines> out;
  const size_t output_end = given_up == npos ? lines.size() : npos;
  // Outputs after the values: where they print no line that may end a value, the values end at the last line that
  // may; where counted prints show at most `slack` lines, the values end within those lines of the end.
  std::vector<size_t> last_value_end;  // per line count, the line count up to the last line that may end a value
  if (masker.ends_at_last_value()) {
    last_value_end.resize(lines.size() + 1, 0);
    for (size_t k = 0; k < lines.size(); ++k)
      last_value_end[k + 1] = may_end_value(u::trim_end(lines[k])) ? k + 1 : last_value_end[k];
  }
  // Beside search hits, per line count the start of the run of lines before it that those prints may show.
  std::vector<size_t> shaped_from;
  if (masker.ends_among_hits()) {
    shaped_from.resize(lines.size() + 1, 0);
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string_view line = u::trim_end(lines[k]);
      shaped_from[k + 1] = terminal::may_be_numbered_hit(line) || !may_end_value(line) ? shaped_from[k] : k + 1;
    }
  }
  const size_t slack = masker.lines_after_values();
  size_t places_left = MAX_PLACES;
  for (size_t output_line_end : ends) {
    const size_t end_line = masker.ends_at_last_value() ? last_value_end[output_line_end] : output_line_end;
    if (slack > 0 || masker.ends_among_hits()) {
      // The values start no higher than they would, ending at any of the places the prints after them may start.
      const size_t lowest =
          slack > 0 ? output_line_end - std::min(slack, output_line_end) : shaped_from[output_line_end];
      size_t first = output_line_end;
      if (output_line_end - lowest > places_left) first = 0;
      else places_left -= output_line_end - lowest;
      for (size_t e = lowest; first > 0 && e <= output_line_end; ++e)
        first = std::min(first, values_from_end(std::span<const std::string_view>(lines.data(), e), names));
      if (first >= output_line_end) continue;
      const size_t start = starts[first], stop = output_line_end < starts.size() ? starts[output_line_end] : at;
      if (!out.empty() && start < out.back().end) out.back().end = std::max(out.back().end, stop);
      else out.push_back(ValueLines{start, stop, false, true});
      continue;
    }
    // Where a print's prompt line may end the output, a Markdown fence before it says the print goes on there: no
    // value is a fence ("```console" above a document's "$ go get"). Nor is a line that may end the output itself
    // (a print's prompt line, the list's loose mark's).
    const auto none_from = [&](size_t first) {
      if (output_line_end != output_end &&
          std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(first),
                      lines.begin() + static_cast<std::ptrdiff_t>(end_line),
                      [](std::string_view line) { return terminal::is_fence(line); }))
        return true;
      const auto e = std::ranges::lower_bound(ends, first);
      return e != ends.end() && *e < end_line;
    };
    const std::span<const std::string_view> before_end(lines.data(), end_line);
    // Counted from the text's start, the output began before a cut: a value may have too. A value so read back
    // over such a line is read as a whole text reads it.
    size_t first =
        values_from_end(before_end, names, Cuts{from == 0, cut && output_line_end == output_end});
    if (first < end_line && none_from(first)) first = values_from_end(before_end, names);
    if (first >= end_line || none_from(first)) continue;
    const size_t start = starts[first], stop = end_line < starts.size() ? starts[end_line] : at;
    if (!out.empty() && start < out.back().end) out.back().end = stop;
    else out.push_back(ValueLines{start, stop, true});
  }
  if (given_up != npos) out.push_back(ValueLines{given_up, at, false});
  return out;
}

}  // namespace

size_t values_from_end(std::span<const std::string_view> lines, size_t names, Cuts cuts) {
  // Each scan back reads at most MAX_VALUE_LINES lines (a value's most): the masks ask at each place an output may end.
  const auto near = [](size_t from, size_t k) { return from - k < MAX_VALUE_LINES; };
  size_t i = lines.size();
  while (i > 0 && near(lines.size(), i) && u::trim(lines[i - 1]).empty()) --i;
  for (size_t value = 0; value < names && i > 0; ++value) {
    const size_t last_line = i - 1;
    size_t first = last_line;
    const std::string_view last = u::trim_end(lines[first]);
    if (const size_t opened = value == 0 && cuts.after ? opened_json_value(lines, last_line) : npos; opened != npos) {
      first = opened;  // a JSON value the cut after these lines split, from the line that opens it
    } else if (last.starts_with("-----END ")) {
      // A PEM block, back to its armour's first line, or over its body's lines where a cut left that line out.
      size_t begin = npos;
      for (size_t k = first; k-- > 0 && near(last_line, k);)
        if (lines[k].starts_with("-----BEGIN ")) {
          begin = k;
          break;
        }
      if (begin == npos)
        while (first > 0 && near(last_line, first - 1) && is_base64_line(u::trim_end(lines[first - 1]))) --first;
      else
        first = begin;
    } else if (last.ends_with('}') || last.ends_with(']')) {
      // A JSON value over several lines, back to the line that opens what its last lines close; after a cut, to the
      // first line when that one stands before it.
      size_t need = 0;
      for (size_t k = first + 1; k-- > 0 && near(last_line, k);) {
        const Brackets b = brackets(lines[k]);
        need = (need > b.opens ? need - b.opens : 0) + b.closes;
        if (need == 0 || (k == 0 && cuts.before)) {
          first = k;
          break;
        }
      }
    } else if (is_base64_line(last)) {
      // A PEM body whose end line the text does not hold (a cut), back to its armour's first line; else base64's
      // rows, which it wraps at 76 columns.
      size_t body = first;
      while (body > 0 && near(last_line, body - 1) && is_base64_line(u::trim_end(lines[body - 1]))) --body;
      if (body > 0 && lines[body - 1].starts_with("-----BEGIN ")) first = body - 1;
      else if (body == 0 && cuts.before) first = 0;  // its armour's first line stood before the cut
      else
        while (first > 0 && near(last_line, first - 1) && lines[first - 1].size() == 76 &&
               is_base64_line(lines[first - 1]))
          --first;
    }
    i = first;
  }
  return i;
}

std::optional<std::string> mask_secrets(std::string_view text, std::string* open, std::string_view after,
                                        size_t* read_ahead) {
  // What the text before left open: a listing, what is open beneath a fenced one, or a session.
  const std::string carried_text = open ? *open : std::string();
  std::string_view carried = carried_text, listing_saved;
  bool fenced_listing = false;  // the listing under way was run on a printed file's fenced line
  if (carried.starts_with(FENCED_LISTING_OPEN)) {
    const size_t colon = std::min(carried.find(':'), carried.size());
    size_t length = 0;
    std::from_chars(carried.data() + 1, carried.data() + colon, length);
    carried.remove_prefix(std::min(colon + 1, carried.size()));
    listing_saved = carried.substr(0, length);
    carried.remove_prefix(listing_saved.size());
    fenced_listing = !listing_saved.empty();
  }
  const bool in_log = carried.starts_with(LOG_OPEN);
  const bool in_print = carried.starts_with(PRINT_OPEN) || in_log;
  const bool resumes = carried.starts_with(SESSION_OPEN) || in_print;
  if (!fenced_listing && !resumes) listing_saved = carried;
  bool in_listing = !listing_saved.empty();
  if (!in_listing && !resumes) {
    // Only a listing after a prompt is masked: without a prompt mark there is none, and without "=" only
    // printenv's values are masked (a text that is continued may still leave a listing open; backspaces may split
    // the word: "printenx\b \bv").
    // The word in any case, as a listing's command is read ("PRINTENV" runs where file names ignore case).
    if (!open && text.find('=') == npos && !u::contains_ignore_ascii_case(text, "printenv") && !u::contains(text, '\b'))
      return std::nullopt;
    if (!(parser::has_prompt_mark(text) || u::contains(text, "% ") || has_trace_listing(text) ||
          u::contains_any(text, {"\xe2\x9e\x9c", "\xe2\x9d\xaf", "\xe2\x9d\xae"})))  // oh-my-zsh's arrow, chevrons
      return std::nullopt;
  }
  const bool any_escape = u::contains(text, '\x1b');
  const bool any_backspace = u::contains(text, '\b');
  const bool any_return = u::contains(text, '\r');  // (most texts hold none: no line is searched for one)
  std::string out;
  size_t copied = 0;  // bytes of `text` already in `out`
  bool masked_any = false;
  ListingMasker masker = in_listing ? ListingMasker::restore(listing_saved) : ListingMasker();
  // Heredoc bodies are read as any lines: a listing is masked wherever a prompt shows one.
  terminal::Session session(terminal::PromptForms::All, false, true);
  if (resumes) session.restore(carried.substr(1));
  std::string storage, prompt_storage;
  std::string_view row;  // the listing's last line as written, and where its text starts
  size_t row_keep = 0;
  // Puts `with` in place of `body` from byte `keep` on.
  const auto put = [&](std::string_view body, size_t keep, std::string_view with) {
    const size_t at = static_cast<size_t>(body.data() - text.data());
    out.append(text.substr(copied, at + keep - copied));
    out.append(with);
    copied = at + body.size();
    masked_any = true;
  };
  // A listing another command printed before, to the output's end: its masks wait until a line shows whether the lines
  // they fall on were that print's (a printed trace log's "+ go version" after its own "CI_JOB_TOKEN=..." lines).
  bool deferring = false;
  std::vector<std::tuple<std::string_view, size_t, std::string>> pending;
  const auto replace = [&](std::string_view body, size_t keep, std::string_view with) {
    if (deferring) pending.emplace_back(body, keep, with);
    else put(body, keep, with);
  };
  const auto settle = [&] {
    for (const auto& [body, keep, with] : pending) put(body, keep, with);
    pending.clear();
    deferring = false;
  };
  std::optional<ListingMasker> fresh;  // that listing's masker before its first line
  PrintBefore print(text, in_print, in_log);
  // The trace line that opened the command being read, if one did: inside printed material it is text. Whether a
  // print holds there is asked only of a command that would start a listing, as it reads every line before.
  std::optional<std::pair<terminal::Prompt, size_t>> trace;
  size_t next_line = 0;            // where the line after the one being read starts
  std::string listing_mark = in_listing ? masker.mark() : std::string();  // the loose mark ("# ", "% ") the
                                                                           // command being read was typed behind
  size_t value_lines_end = 0;      // where a run of a value's further lines ends and the listing comes back
  u::HunkCounts hunk = masker.carried_hunk();  // a diff hunk another command printed before a listing
  // Where "printenv NAME" after another command's output may have printed its values, and the listing's masker
  // outside them (it masks nothing).
  std::vector<ValueLines> value_lines;
  size_t value_range = 0;
  std::optional<ListingMasker> counting;
  // printenv's values counted from its output's end, carried past a cut: counted in this text, reading on into the
  // text after it to where the output ends (its lines are written now; the count goes on in the next). Only where
  // that reading stops short of the end may the text's end be the output's: a line counted here that was none is
  // masked, the lesser harm.
  const std::string_view ahead = open ? after : std::string_view();
  if (in_listing && masker.counts_values_from_end())
    value_lines = counted_value_lines(text, 0, masker, listing_mark, session, open != nullptr, ahead, read_ahead);
  // The listing after another command's print, last in the list or after the only commands that may print a trace
  // line: lines before a printed trace line are no listing's. No command of the list may trace: a "+ " line in the
  // output is a print's.
  const auto defers = [&] {
    return in_listing && masker.preceded() && (masker.ends_output() || masker.printed_traces_before()) &&
           !masker.counts_values_from_end() && !session.kind().traces;
  };
  bool first_line = false;  // the next line is the first below the listing's command line
  bool old_file = false;    // the line read last is a patch's "--- a/x" header, or may be
  const auto start_listing = [&](std::string_view command) {
    settle();
    fenced_listing = false;
    std::optional<ListingMasker> listing = ListingMasker::for_command(command);
    if (listing && trace && print.holds_against(trace->first, trace->second)) listing.reset();
    in_listing = listing.has_value();
    masker = listing ? std::move(*listing) : ListingMasker();
    masker.set_mark(listing_mark);
    deferring = defers();
    fresh.reset();
    if (deferring) fresh = masker;
    first_line = in_listing && masker.preceded();
    value_lines.clear();
    value_range = 0;
    counting.reset();
    if (in_listing && masker.counts_values_from_end())
      value_lines = counted_value_lines(text, next_line, masker, listing_mark, session, open != nullptr, ahead,
                                        read_ahead);
    value_lines_end = 0;
  };
  u::for_each_line_with_end(text, [&](std::string_view raw, std::string_view end) {
    next_line = static_cast<size_t>(raw.data() - text.data()) + raw.size() + end.size();
    if (deferring && !in_listing) settle();
    // In and out of the lines printenv's values may stand on.
    if (in_listing && value_range < value_lines.size()) {
      const size_t at = static_cast<size_t>(raw.data() - text.data());
      const ValueLines& range = value_lines[value_range];
      if (counting && at >= range.end) {
        masker = std::move(*counting);
        counting.reset();
        ++value_range;
      }
      // A text cut inside a value that opens the output ends in its lines, which the count from the end takes for
      // the last values: the opening ones are read first.
      if (!counting && value_range < value_lines.size() && at >= value_lines[value_range].start &&
          !masker.reads_opening_values()) {
        counting = masker;
        masker.values_start(value_lines[value_range].counted, value_lines[value_range].loose);
      }
    }
    const std::string_view body = raw.substr(terminal::stamp_length(raw));
    const bool after_old_file = old_file;  // a patch's "+++ b/x" header follows its "--- a/x"
    old_file = body.starts_with(std::string_view("--- "));  // its length known, not counted on every line
    const bool escaped = any_escape && u::contains(body, '\x1b');
    const bool redrawn = (any_return && u::contains(body, '\r')) || (any_backspace && u::contains(body, '\b'));
    // Outside a listing only a prompt whose command starts one (or may, on its continuation lines) matters; escape
    // sequences or backspaces may split its word ("ex\b \bnv"), and a prompt drawn after a carriage return may
    // stand anywhere.
    // A command that prints a Markdown file is read too: a "$ env" line in its fenced blocks is its text.
    if (!in_listing && !escaped && !session.pending() &&
        !((redrawn || terminal::may_show_prompt(body)) &&
          (may_start_listing(body) || may_continue(body) || u::contains(body, ".md") ||
           (any_backspace && u::contains(body, '\b') && may_start_listing(terminal::drawn(body))))) &&
        !(session.kind().markdown && (terminal::is_fence(body) || terminal::ends_output(body))) &&
        !session.in_fence() && !is_blank_text(body) &&
        // The next prompt ends a print ("cat > a.sh <<'EOF'" read for its "<<"): a trace after it is live again.
        !(session.print_holds_against(TRACE) && terminal::may_show_prompt_other_than_trace(body) &&
          terminal::ends_output(body))) {
      session.pass();  // a printed file's count runs on over the lines not read
      return;
    }
    std::string_view clean = body;
    if (escaped) {
      storage = terminal::codes_removed(body).value_or(std::string(body));
      clean = storage;
    }
    // After another command's diff ("git show && env"), a hunk's lines (blank context lines too) are its files' text
    // as its counts say, never a prompt or a listing line ("+ env" is an added line).
    if (in_listing && masker.preceded()) {
      if (hunk.open() && hunk.take(clean)) {
        session.pass();
        return;
      }
      if (u::HunkCounts::may_be_header(clean)) hunk.start(clean);
    }
    // The heredoc bodies a listing command reads come before what it prints: typed text (a prompt with a command
    // there says they were cut short).
    if (in_listing && masker.awaits_bodies()) {
      const std::string_view shown = terminal::drawn(clean, prompt_storage);
      const std::optional<terminal::Prompt> prompt = terminal::read_prompt(shown);
      if (!prompt || !prompt->strict || prompt->command.empty()) {
        masker.take_body_line(shown);
        return;
      }
      in_listing = false;
    }
    if (first_line && in_listing) {
      first_line = false;
      masker.read_first_line(session.command(), clean);
      if (!deferring && defers()) {
        deferring = true;
        fresh = masker;
      }
    }
    // A blank line ends the paragraph, and with it the listing (the plugin sees one paragraph at a time), unless
    // the listing holds past it (as it did before the values counted from the text's end, which may be none).
    if (is_blank_text(clean)) {
      if (!session.pending() && !(in_listing && (counting ? *counting : masker).holds_past_blank_line()))
        in_listing = false;
      session.take(clean);
      return;
    }
    // A line that shows nothing ends a listing as a blank line does.
    if (redrawn && terminal::shows_only_a_drawn_over_mark(clean)) {
      in_listing = false;
      return;
    }
    // What a listing prints on the line follows the carriage returns the line opens with (bash writes one before a
    // command's output once bracketed paste's codes are gone).
    const size_t keep = std::min(body.find_first_not_of('\r'), body.size());
    const std::string_view listed = clean.substr(clean.find_first_not_of('\r'));
    const auto mask_row = [&] {
      if (auto masked = masker.mask(listed)) {
        if (auto previous = masker.take_previous()) replace(row, row_keep, *previous);
        replace(body, keep, *masked);
      }
      row = body;
      row_keep = keep;
    };
    // A listing a printed file's fenced line ran ends with the fenced block.
    // (Unless its command prints other files before the listing, whose fences these may be: inside printenv's
    // counted values too.)
    if (in_listing && fenced_listing && !(counting ? *counting : masker).preceded() && terminal::is_fence(listed))
      in_listing = false;
    if (in_listing && masker.in_key_body(listed)) {
      mask_row();
      return;
    }
    std::optional<terminal::Session> before_mark;
    // (Inside printenv's counted values too: such a line there is read as one of them.)
    if (in_listing && (counting ? *counting : masker).preceded() && !listing_mark.empty() &&
        listed.starts_with(listing_mark))
      before_mark = session;
    const terminal::Session::Line step = session.take(clean);
    // Behind the list's own loose mark, the print's line or the next command: read as the print's (printenv's values
    // are counted back from it too).
    if (before_mark && printed_mark_line(step)) {
      session = std::move(*before_mark);
      session.pass();
      if (!masker.counts_values_from_end())
        if (auto masked = masker.mask(listed)) replace(body, keep, *masked);
      return;
    }
    // Inside a listing another command printed before, a loose, traced or fenced prompt line may be that output's
    // text (a printed "# Usage", "+ echo", a document's "$ make"): it ends the listing only when it runs another.
    // Where no command of the list traces, a "+ " line is printed text, a command under way or not.
    const bool printed_trace = step.prompt.trace && !masker.traces();
    // (A loose one inside printenv's counted values is read so too, as one of them; a fenced one there ends them.)
    if (in_listing && (step.fenced_prompt || !counting ? masker : *counting).preceded() &&
        (step.fenced_prompt || (step.kind == terminal::Session::Kind::Prompt && !step.prompt.strict &&
                                (step.complete || printed_trace))) &&
        !step.prompt.command.empty() &&
        (!prints_environment(step.prompt.command) || printed_trace ||
         (step.prompt.trace && print.holds_against(step.prompt, static_cast<size_t>(raw.data() - text.data()))))) {
      if (step.kind == terminal::Session::Kind::Prompt && !step.complete) session.reset();
      // A prompt line the listing holds over may run a command whose listing prints bare lines (a printed session's).
      if (!step.prompt.trace) masker.held_prompt();
      // A fenced prompt may be the next command: what came before it stays masked, and what follows may be its.
      if (step.fenced_prompt) settle();
      if (masker.counts_values_from_end()) return;
      if (auto masked = masker.mask(listed)) replace(body, keep, *masked);
      return;
    }
    if (step.fenced_prompt) {
      // Behind a bare prompt a print's end is unknown: a listing command there is read as run (a document's example
      // value masked is the lesser harm); any other command line there ends a listing as a prompt does.
      in_listing = false;
      trace.reset();
      start_listing(step.prompt.command);
      // A listing after other prints on one line ("go test || cat README.md || env") is no document's example: the
      // line is read as the next command, and what it prints as its own (its files' fences are theirs).
      fenced_listing = !(in_listing && masker.preceded());
      if (!fenced_listing) session.take_as_prompt(clean);
      return;
    }
    if (step.kind == terminal::Session::Kind::Output) {
      // A printed trace line is no line of a listing: what came before it was the print's, or, where the prints
      // follow the listings, what comes after it.
      if ((deferring || (in_listing && masker.printed_traces_after())) && listed.starts_with('+') &&
          !masker.value_open() && !(after_old_file && listed.starts_with("+++ ")) && terminal::may_show_prompt(listed)) {
        const std::optional<terminal::Prompt> printed = terminal::read_prompt(terminal::drawn(listed, prompt_storage));
        if (printed && printed->trace && !printed->command.empty()) {
          if (!deferring) {
            in_listing = false;
            return;
          }
          pending.clear();
          masker = *fresh;
        }
      }
      // A line of no listing shape ends a listing another command follows, unless the listing's lines come back after
      // it: then it is a further line of an unquoted value ("KUBECONFIG=apiVersion: v1" and its YAML lines).
      if (in_listing && next_line > value_lines_end && masker.ends_before(listed)) {
        value_lines_end = listing_resumes_at(text, next_line, masker, open != nullptr, ahead);
        if (value_lines_end == npos) {
          value_lines_end = 0;
          in_listing = false;
        }
      }
      if (in_listing) mask_row();
      // zsh's partial-line mark after the listing's last value: its output ended there, the next prompt follows.
      if (in_listing && redrawn && terminal::output_ends_at_partial_line_mark(clean)) in_listing = false;
      return;
    }
    if (step.kind == terminal::Session::Kind::Prompt) {
      // The end of a listing printed without a line feed, on the line of the next prompt.
      if (in_listing && u::contains(clean, '\r')) {
        const auto shown = terminal::shown_prompt(clean, prompt_storage);
        if (shown && shown->first_part_end != npos) {
          if (auto masked = masker.mask(clean.substr(0, shown->first_part_end)))
            replace(body, 0, masked->append(clean.substr(shown->first_part_end)));
        }
      }
      const terminal::Prompt& prompt = step.prompt;
      // A bare strict prompt: the command before it has ended (a pane's text ending at its prompt), but no command
      // says whose the lines after it are: printenv's values may stand there as between other outputs.
      if (step.bare_prompt() && in_listing) masker.after_bare_prompt();
      if (prompt.command.empty() || (prompt.trace && in_listing && filters_listing(prompt.command))) return;
      // npm's header lines ("> pkg@1.0.0 env"), before the listing it runs or wherever sort put them.
      if (in_listing && masker.prints_header_lines() && !prompt.strict && listed.starts_with("> ")) return;
      in_listing = false;
      trace.reset();
      listing_mark.clear();
      if (!prompt.strict && !prompt.trace && listed.size() > 2 && listed[1] == ' ') listing_mark.assign(listed.substr(0, 2));
      if (prompt.trace)
        trace.emplace(terminal::Prompt{{}, prompt.strict, true}, static_cast<size_t>(raw.data() - text.data()));
    }
    if (step.complete) start_listing(session.command());
  });
  settle();
  // Values counted back from the text's end, which a continuing text may show was no end: the listing goes on as
  // it was before them.
  const ListingMasker& carried_masker = counting ? *counting : masker;
  if (open && in_listing && !fenced_listing && !carried_masker.preceded()) {
    *open = carried_masker.save(hunk);
  } else if (open) {
    std::string beneath;
    if (std::string saved = session.save(in_listing); print.open_at_end())
      beneath = (print.log_at_end() ? LOG_OPEN : PRINT_OPEN) + saved;
    else if (!saved.empty())
      beneath = SESSION_OPEN + saved;
    // A listing run from a print's fenced line, or one after another command's print, leaves the print open beneath
    // it (a document's "$ go get" goes on being its text).
    const std::string listing = in_listing ? carried_masker.save(hunk) : std::string();
    *open = in_listing ? FENCED_LISTING_OPEN + std::to_string(listing.size()) + ':' + listing + beneath : beneath;
  }
  if (!masked_any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace mossglint::plugins::shell_session_plugin::masking
