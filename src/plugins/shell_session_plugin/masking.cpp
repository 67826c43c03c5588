#include "plugins/shell_session_plugin/masking.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/utils/ansi.h"
#include "core/utils/text.h"
#include "plugins/shell_session_plugin/parser.h"

namespace mossglint::plugins::shell_session_plugin::masking {
namespace {

namespace u = core::utils;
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

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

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

std::string masked_value(std::string_view value, Verdict verdict) {
  std::string out;
  if (verdict == Verdict::MaskUrlPasswords) {
    size_t copied = 0;
    for (auto span = next_url_password(value, 0); span; span = next_url_password(value, span->second)) {
      out.append(value.substr(copied, span->first - copied)).append(REDACTED);
      copied = span->second;
    }
    return out.append(value.substr(copied));
  }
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

bool is_base64_line(std::string_view line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
    return is_alnum(c) || c == '+' || c == '/' || c == '=';
  });
}

// --- Commands ---

// The simple commands of a command line, each as its words with quotes and backslashes removed: split at
// ";", "&", "|", "(" and ")" outside quotes.
std::vector<std::vector<std::string>> simple_commands(std::string_view line) {
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  bool in_word = false;
  char quote = 0;
  auto end_word = [&] {
    if (in_word) commands.back().push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      in_word = true;
    } else if (is_blank(c)) {
      end_word();
    } else if (u::contains(std::string_view(";&|()"), c)) {
      end_word();
      if (!commands.back().empty()) commands.emplace_back();
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  end_word();
  return commands;
}

// A program's name without its directory ("/usr/bin/env" is "env").
std::string_view program(std::string_view word) {
  const size_t slash = word.rfind('/');
  return slash == npos ? word : word.substr(slash + 1);
}

bool is_option(std::string_view word) { return word.size() > 1 && (word[0] == '-' || word[0] == '+'); }
bool is_assignment_word(std::string_view word) { return !word.starts_with('-') && u::contains(word, '='); }

bool is_any_of(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return u::eq_ignore_ascii_case(word, n); });
}

// Whether a word (or a quoted command such as "env | sort" after "sh -c") starts with env or printenv.
bool runs_env(std::string_view word) {
  const size_t blank = word.find_first_of(" \t");
  return is_any_of(program(word.substr(0, blank)), {"env", "printenv"});
}

bool is_program(std::string_view word, std::string_view name) { return u::eq_ignore_ascii_case(program(word), name); }

// The variables printenv's arguments name, added to `names`.
void add_printenv_names(std::span<const std::string> words, std::vector<std::string>* names) {
  for (const std::string& w : words)
    if (!w.empty() && !w.starts_with('-')) names->push_back(w);
}

// Whether a simple command prints the environment; the variables it names when it prints only their values
// ("printenv NAME") are added to `names`.
bool simple_command_prints(const std::vector<std::string>& words, std::vector<std::string>* names) {
  size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (is_assignment_word(word)) {  // "LC_ALL=C env": the command's own environment
      ++i;
      continue;
    }
    const std::string_view name = program(word);
    const auto args = [&] { return std::span(words).subspan(i + 1); };
    if (is_any_of(name, {"sudo", "doas"})) {
      ++i;
      while (i < words.size() && words[i].starts_with('-')) {
        const std::string_view option = words[i++];
        // Options whose value is the next word.
        if (!option.starts_with("--") && option.size() >= 2 && u::contains(std::string_view("ugCDRTUhprt"), option.back()))
          ++i;
        else if (is_any_of(option, {"--user", "--group", "--close-from", "--chdir", "--chroot", "--command-timeout",
                                    "--other-user", "--host", "--prompt", "--role", "--type"}))
          ++i;
      }
      continue;
    }
    if (u::eq_ignore_ascii_case(name, "env")) {
      ++i;
      while (i < words.size() && (words[i].starts_with('-') || is_assignment_word(words[i]))) {
        const std::string_view option = words[i++];
        if (is_any_of(option, {"-u", "--unset", "-C", "--chdir"})) ++i;
      }
      if (i >= words.size()) return true;
      continue;  // env runs the command that follows
    }
    if (u::eq_ignore_ascii_case(name, "printenv")) {
      add_printenv_names(args(), names);
      return true;
    }
    if (u::eq_ignore_ascii_case(name, "export")) return std::ranges::all_of(args(), is_option);
    if (u::eq_ignore_ascii_case(name, "set")) {
      const auto a = args();
      // cmd lists the variables that start with a prefix: "set PATH".
      return a.empty() || (a.size() == 1 && !is_option(a[0]) && !u::contains(a[0], '='));
    }
    if (is_any_of(name, {"declare", "typeset"})) {
      const auto a = args();
      if (std::ranges::any_of(a, [](const std::string& w) { return u::contains(w, '='); })) return false;
      return std::ranges::all_of(a, is_option) ||
             std::ranges::any_of(a, [](const std::string& w) { return is_option(w) && u::contains(w, 'p'); });
    }
    if (is_any_of(name, {"docker", "podman", "kubectl", "oc", "nerdctl", "docker-compose"})) {
      bool runs = false;
      const auto a = args();
      for (size_t k = 0; k < a.size(); ++k) {
        if (is_any_of(a[k], {"exec", "run"})) {
          runs = true;
        } else if (runs && runs_env(a[k])) {
          // The command run in the container: the words that follow, or this one word ("sh -c 'printenv X'").
          if (u::contains(a[k], ' ') || u::contains(a[k], '\t')) {
            const auto inner = simple_commands(a[k]);
            if (!inner[0].empty() && is_program(inner[0][0], "printenv"))
              add_printenv_names(std::span(inner[0]).subspan(1), names);
          } else if (is_program(a[k], "printenv")) {
            add_printenv_names(a.subspan(k + 1), names);
          }
          return true;
        }
      }
      return false;
    }
    return false;
  }
  return false;
}

// --- Prompts ---

struct Prompt {
  std::string_view command;  // white space removed at both ends; empty for an empty prompt
  bool trace = false;        // a "+" line of a shell trace
};

constexpr std::string_view PROMPT_MARKS = "$#%>";
constexpr std::string_view ARROW = "\xe2\x9e\x9c";          // oh-my-zsh's default theme
constexpr std::string_view DIRTY = "\xe2\x9c\x97";          // its mark for a branch with changes
constexpr std::string_view CHEVRONS[] = {"\xe2\x9d\xaf", "\xe2\x9d\xae"};  // starship's and pure's last line

// Where the group in parentheses that opens at `s[open]` closes (nested groups included), npos when it does not
// close within a branch name's length.
size_t group_end(std::string_view s, size_t open) {
  constexpr size_t MAX_GROUP = 128;
  size_t depth = 0;
  for (size_t i = open; i < s.size() && i - open < MAX_GROUP; ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return npos;
}

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

bool is_word_byte(char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-'; }

// "user@host:dir$ " and "user@host dir> " with what the splitter's pattern leaves out: a branch in parentheses after
// the directory, as git's prompt for bash and fish's prompt show it ("dev@box:~/proj (main *)$ ",
// "dev@box ~/proj (main)> "), and a directory with characters beyond ASCII. The marks end before a blank.
std::optional<Prompt> user_host_prompt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_word_byte(s[i])) ++i;
  if (i == 0 || i >= s.size() || s[i] != '@') return std::nullopt;
  const size_t host = ++i;
  while (i < s.size() && is_word_byte(s[i])) ++i;
  if (i == host) return std::nullopt;
  if (i < s.size() && s[i] == ':') ++i;
  i = skip_blanks(s, i);
  while (i < s.size() && (is_word_byte(s[i]) || s[i] == '~' || s[i] == '/' || static_cast<unsigned char>(s[i]) >= 0x80)) ++i;
  i = skip_blanks(s, i);
  if (i < s.size() && s[i] == '(') {
    const size_t close = group_end(s, i);
    if (close == npos) return std::nullopt;
    i = skip_blanks(s, close + 1);
  }
  const size_t marks = i;
  while (i < s.size() && u::contains(PROMPT_MARKS, s[i])) ++i;
  if (i == marks || (i < s.size() && !is_blank(s[i]))) return std::nullopt;
  return Prompt{u::trim(s.substr(i))};
}

// The prompt themes draw: oh-my-zsh's "➜  proj git:(main) ✗ " (an arrow, the directory's last name, perhaps the
// branch, also "hg:(...)", and a mark for changes) and the "❯ " that ends starship's and pure's prompts.
std::optional<Prompt> theme_prompt(std::string_view s) {
  for (std::string_view chevron : CHEVRONS) {
    if (!s.starts_with(chevron)) continue;
    if (s.size() > chevron.size() && !is_blank(s[chevron.size()])) return std::nullopt;
    return Prompt{u::trim(s.substr(chevron.size()))};
  }
  if (!s.starts_with(ARROW) || s.size() == ARROW.size() || !is_blank(s[ARROW.size()])) return std::nullopt;
  size_t i = skip_blanks(s, ARROW.size());
  if (i == s.size()) return std::nullopt;
  while (i < s.size() && !is_blank(s[i])) ++i;  // the directory
  i = skip_blanks(s, i);
  size_t tool = i;
  while (tool < s.size() && is_alnum(s[tool])) ++tool;
  if (tool > i && s.substr(tool).starts_with(":(")) {
    const size_t close = group_end(s, tool + 1);
    if (close != npos) {
      i = skip_blanks(s, close + 1);
      if (s.substr(i).starts_with(DIRTY)) i = skip_blanks(s, i + DIRTY.size());
    }
  }
  return Prompt{u::trim(s.substr(i))};
}

// The prompt a line (escape sequences removed) opens with, and its command.
std::optional<Prompt> read_prompt(std::string_view clean) {
  std::string_view s = clean;
  if (s.starts_with('(')) {  // "(venv) ", "(base) "
    const size_t close = s.find(')');
    if (close == npos || close < 2 || close > 64) return std::nullopt;
    if (std::any_of(s.begin() + 1, s.begin() + static_cast<ptrdiff_t>(close), is_blank)) return std::nullopt;
    s = s.substr(close + 1);
    if (s.empty() || !is_blank(s[0])) return std::nullopt;
    s = u::trim_start(s);
  }
  if (s.empty()) return std::nullopt;
  if (s[0] == '+') {  // bash -x: one "+" a nesting level, then a blank
    const size_t plus = s.find_first_not_of('+');
    if (plus == npos) return Prompt{{}, true};
    if (!is_blank(s[plus])) return std::nullopt;
    return Prompt{u::trim(s.substr(plus)), true};
  }
  if (auto command = parser::prompt_command(s)) return Prompt{*command};
  if (auto prompt = user_host_prompt(s)) return prompt;
  if (auto prompt = theme_prompt(s)) return prompt;
  const auto after_mark = [&](size_t mark) -> std::optional<Prompt> {
    if (mark >= s.size() || !u::contains(PROMPT_MARKS, s[mark])) return std::nullopt;
    if (mark + 1 < s.size() && !is_blank(s[mark + 1])) return std::nullopt;
    return Prompt{u::trim(s.substr(mark + 1))};
  };
  if (s.size() >= 2 && u::contains(PROMPT_MARKS, s[0]) && is_blank(s[1])) return after_mark(0);
  if (s[0] == '~' || s[0] == '/') {  // "~$ ", "~/proj$ ", "/srv/app# "
    size_t i = 0;
    while (i < s.size() && !is_blank(s[i]) && !u::contains(PROMPT_MARKS, s[i])) ++i;
    return after_mark(i);
  }
  if (s[0] == '[') {  // "[dev@box app]$ "
    const size_t close = s.find(']');
    return close == npos || close > 128 ? std::nullopt : after_mark(close + 1);
  }
  // "bash-5.2$ ", "sh-5.1# ": a word, "-", a version, the prompt character.
  size_t i = 0;
  while (i < s.size() && (is_alnum(s[i]) || s[i] == '_')) ++i;
  if (i == 0 || i + 1 >= s.size() || s[i] != '-') return std::nullopt;
  size_t j = i + 1;
  while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
  if (j == i + 1) return std::nullopt;
  return after_mark(j);
}

bool starts_with_glyph(std::string_view line) {
  return line.starts_with(ARROW) || line.starts_with(CHEVRONS[0]) || line.starts_with(CHEVRONS[1]);
}

// Whether a line (without escape sequences) can open with a prompt read_prompt reads: a bare "$", "#", "%" or
// ">", "(", "+", "~", "/", "[", "PS", a drive and "\", a theme's arrow or chevron, or a first word of word
// characters, dots and hyphens up to "@" (user@host) or up to "-" and a digit ("bash-5.2$"). A byte beyond ASCII
// may belong to a word character.
bool may_open_with_prompt(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  if (c == '+' || c == '(' || c == '~' || c == '/' || c == '[' || line.starts_with("PS")) return true;
  if (u::contains(PROMPT_MARKS, c) && line.size() > 1 && is_blank(line[1])) return true;
  if (starts_with_glyph(line)) return true;
  if (line.size() >= 3 && is_upper(c) && line[1] == ':' && line[2] == '\\') return true;
  size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (i > 0 && b == '-' && i + 1 < line.size() && is_digit(line[i + 1])) return true;
    if (!(b >= 0x80 || is_alnum(line[i]) || b == '_' || b == '.' || b == '-')) break;
    ++i;
  }
  return i > 0 && i < line.size() && line[i] == '@';
}

// --- The line a terminal shows ---

// Whether a line holds a control byte other than the tab: a terminal draws it again from its start after a
// carriage return, takes a character back at a backspace and shows nothing for the others.
bool has_control(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

// What a terminal shows of a part of a line without carriage returns.
std::string drawn(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (const char c : part) {
    if (c == '\b') {
      while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
      if (!out.empty()) out.pop_back();
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
      out.push_back(c);
    }
  }
  return out;
}

// A line with control bytes as a terminal draws it: the text before its first carriage return, then the text after
// each one, each part drawn from the line's start again.
void draw_parts(std::string_view line, std::vector<std::string>& parts) {
  parts.clear();
  for (size_t start = 0;;) {
    const size_t cr = line.find('\r', start);
    parts.push_back(drawn(line.substr(start, cr == npos ? npos : cr - start)));
    if (cr == npos) return;
    start = cr + 1;
  }
}

// Whether the parts leave nothing on the screen and held no more than a mark: zsh marks a partial line with a "%"
// (or "#"), blanks up to the last column and a blank drawn over the mark.
bool shows_nothing(const std::vector<std::string>& parts) {
  std::vector<bool> shown;  // per column: a character other than a blank stands there
  size_t marks = 0;
  for (const std::string& part : parts) {
    size_t column = 0;
    for (size_t i = 0; i < part.size(); ++column) {
      size_t len = 1;
      u::decode_utf8(part, i, &len);
      if (column == shown.size()) shown.push_back(false);
      shown[column] = !is_blank(part[i]);
      if (shown[column] && ++marks > 1) return false;
      i += len;
    }
  }
  return std::none_of(shown.begin(), shown.end(), [](bool b) { return b; });
}

struct ShownPrompt {
  Prompt prompt;
  size_t first_part_end = npos;  // where the text before the line's first carriage return ends, when other text
                                 // than the prompt's stands there
};

// The prompt a line shows; `parts` are its drawn parts (draw_parts), none for a line without control bytes. A
// carriage return draws the line again from its start, so a prompt may open any part: bash writes one before its
// prompt (once bracketed paste's codes are gone), zsh one after its partial-line mark, fish draws its prompt and
// then the command line again after one. The last part that holds a prompt with a command gives it; else the first
// prompt without one takes the line's last drawn part after it as its command. The command may point into `parts`.
std::optional<ShownPrompt> shown_prompt(std::string_view line, const std::vector<std::string>& parts) {
  if (parts.empty()) {
    std::optional<Prompt> prompt = read_prompt(line);
    return prompt ? std::optional<ShownPrompt>(ShownPrompt{*prompt}) : std::nullopt;
  }
  std::optional<Prompt> with_command, without;
  size_t with_part = 0, without_part = 0, last_text = npos;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (u::trim(parts[k]).empty()) continue;
    last_text = k;
    std::optional<Prompt> prompt = read_prompt(parts[k]);
    if (!prompt) continue;
    if (!prompt->command.empty()) {
      with_command = prompt;
      with_part = k;
    } else if (!without) {
      without = prompt;
      without_part = k;
    }
  }
  if (!with_command && !without) return std::nullopt;
  ShownPrompt shown{with_command ? *with_command : *without};
  const size_t part = with_command ? with_part : without_part;
  if (!with_command && last_text > part) shown.prompt.command = u::trim(parts[last_text]);
  if (part > 0 && !u::trim(parts[0]).empty()) shown.first_part_end = line.find('\r');
  return shown;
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

// The length of a CI runner's timestamp at the head of a line, its blank included: GitHub's and Azure's
// "2024-05-14T09:21:03.1234567Z ", perhaps in brackets, perhaps followed by GitLab's stream mark "00O ".
size_t stamp_length(std::string_view line) {
  size_t i = line.starts_with('[') ? 1 : 0;
  // "dddd-dd-ddTdd:dd:dd" ('d' a digit)
  constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd";
  if (line.size() < i + SHAPE.size() + 1) return 0;
  for (size_t k = 0; k < SHAPE.size(); ++k, ++i)
    if (SHAPE[k] == 'd' ? !is_digit(line[i]) : line[i] != SHAPE[k]) return 0;
  if (i < line.size() && (line[i] == '.' || line[i] == ',')) {
    ++i;
    while (i < line.size() && is_digit(line[i])) ++i;
  }
  if (i < line.size() && line[i] == 'Z') {
    ++i;
  } else if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    ++i;
    while (i < line.size() && (is_digit(line[i]) || line[i] == ':')) ++i;
  }
  if (line[0] == '[') {
    if (i >= line.size() || line[i] != ']') return 0;
    ++i;
  }
  if (i >= line.size() || !is_blank(line[i])) return 0;
  ++i;
  // GitLab: "00O ", "01E+ "
  if (i + 3 < line.size() && is_digit(line[i]) && is_digit(line[i + 1]) && (line[i + 2] == 'O' || line[i + 2] == 'E')) {
    size_t j = i + 3;
    if (line[j] == '+') ++j;
    if (j < line.size() && is_blank(line[j])) i = j + 1;
  }
  return i;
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
    if (plus != line_start + stamp_length(text.substr(line_start, at + 2 - line_start))) continue;
    const size_t eol = text.find('\n', at);
    if (may_start_listing(text.substr(at, eol == npos ? npos : eol - at))) return true;
  }
  return false;
}

}  // namespace

bool prints_environment(std::string_view command) { return ListingMasker::for_command(command).has_value(); }

bool filters_listing(std::string_view command) {
  const std::string_view first = program(command.substr(0, command.find_first_of(" \t")));
  return is_any_of(first, {"grep", "egrep", "fgrep", "sort", "uniq", "head", "tail", "cut", "sed", "awk", "tr",
                           "column", "tee", "less", "more", "cat"});
}

std::optional<ListingMasker> ListingMasker::for_command(std::string_view command) {
  if (!may_start_listing(command)) return std::nullopt;  // most commands: no words to split
  bool prints = false;
  ListingMasker masker;
  for (const auto& words : simple_commands(command))
    prints = simple_command_prints(words, &masker.names_) || prints;
  if (!prints) return std::nullopt;
  return masker;
}

bool ListingMasker::in_key_body(std::string_view line) const { return key_body_ && is_base64_line(line); }

std::string ListingMasker::save() const {
  // Never empty: an empty text says no listing is open.
  std::string out{static_cast<char>(1 | (key_body_ ? 2 : 0) | (plain_ ? 4 : 0) | (value_ ? 8 : 0)), quote_};
  for (const std::string& name : names_) out.append(name).push_back('\n');
  return out;
}

ListingMasker ListingMasker::restore(std::string_view saved) {
  ListingMasker m;
  if (saved.size() < 2) return m;
  const auto flags = static_cast<unsigned char>(saved[0]);
  m.key_body_ = (flags & 2) != 0;
  m.plain_ = (flags & 4) != 0;
  m.value_ = (flags & 8) != 0;
  m.quote_ = saved[1];
  for (size_t at = 2, lf; (lf = saved.find('\n', at)) != npos; at = lf + 1) m.names_.emplace_back(saved.substr(at, lf - at));
  return m;
}

// A line printed by "printenv NAME...": the value of one of the names, masked by the first name whose rule masks it.
std::optional<std::string> ListingMasker::mask_value(std::string_view line) {
  for (const std::string& name : names_) {
    const Verdict verdict = judge(name, line);
    if (verdict == Verdict::Keep) continue;
    if (verdict == Verdict::Mask) {
      key_body_ = line.starts_with("-----BEGIN ") && !u::contains(line, "-----END ");
      value_ = names_.size() == 1;  // one name: the lines that follow are its value's
    }
    return masked_value(line, verdict);
  }
  return std::nullopt;
}

std::optional<std::string> ListingMasker::mask(std::string_view line) {
  if (key_body_ || quote_ || value_) {
    std::string out(REDACTED);
    if (key_body_ && u::contains(line, "-----END ")) key_body_ = false;
    if (!key_body_ && quote_ && line.ends_with(quote_)) {
      out.push_back(quote_);
      quote_ = 0;
    }
    return out;
  }
  if (!names_.empty()) {
    if (auto masked = mask_value(line)) return masked;
  }
  std::optional<Assignment> a = parse_assignment(line);
  if (plain_) {
    if (!a) return std::string(REDACTED);
    plain_ = false;
  }
  if (!a) return std::nullopt;
  const Verdict verdict = judge(a->name, a->value);
  if (verdict == Verdict::Keep) return std::nullopt;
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

std::optional<std::string> mask_secrets(std::string_view text, std::string* open) {
  bool in_listing = open && !open->empty();
  if (!in_listing) {
    // Only a listing after a prompt is masked: without a prompt mark there is none, and without "=" only
    // printenv's values are masked (a text that is continued may still leave a listing open).
    if (!open && text.find('=') == npos && !u::contains(text, "printenv")) return std::nullopt;
    if (!(parser::has_prompt_mark(text) || u::contains(text, "% ") || has_trace_listing(text) ||
          u::contains_any(text, {ARROW, CHEVRONS[0], CHEVRONS[1]})))
      return std::nullopt;
  }
  const bool any_escape = u::contains(text, '\x1b');
  const bool any_backspace = u::contains(text, '\b');
  std::string out;
  size_t copied = 0;  // bytes of `text` already in `out`
  bool masked_any = false;
  ListingMasker masker = in_listing ? ListingMasker::restore(*open) : ListingMasker();
  std::string storage;
  std::vector<std::string> parts;
  // Puts `with` in place of `body` from byte `keep` on.
  const auto replace = [&](std::string_view body, size_t keep, std::string_view with) {
    const size_t at = static_cast<size_t>(body.data() - text.data());
    out.append(text.substr(copied, at + keep - copied));
    out.append(with);
    copied = at + body.size();
    masked_any = true;
  };
  u::for_each_line_with_end(text, [&](std::string_view raw, std::string_view) {
    const std::string_view body = raw.substr(stamp_length(raw));
    const bool escaped = any_escape && u::contains(body, '\x1b');
    const bool redrawn = u::contains(body, '\r') || (any_backspace && u::contains(body, '\b'));
    // Outside a listing only a prompt whose command starts one matters; escape sequences may split its word, and
    // a prompt drawn after a carriage return may stand anywhere.
    if (!in_listing && !escaped && !((redrawn || may_open_with_prompt(body)) && may_start_listing(body))) return;
    std::string_view clean = body;
    if (escaped) {
      storage = u::strip_escape_sequences(body);
      clean = storage;
    }
    // A blank line ends the paragraph, and with it the listing (the plugin sees one paragraph at a time).
    if (u::trim(clean).empty()) {
      in_listing = false;
      return;
    }
    parts.clear();
    if (has_control(clean)) draw_parts(clean, parts);
    // What a listing prints on the line follows the carriage returns the line opens with (bash writes one before a
    // command's output once bracketed paste's codes are gone).
    const std::string_view listed = clean.substr(clean.find_first_not_of('\r'));
    // A line that shows nothing ends a listing as a blank line does.
    if (!parts.empty() && shows_nothing(parts)) {
      in_listing = false;
      return;
    }
    if (!(in_listing && masker.in_key_body(listed))) {
      if (auto shown = shown_prompt(clean, parts)) {
        // The end of a listing printed without a line feed, on the line of the next prompt.
        if (in_listing && shown->first_part_end != npos) {
          if (auto masked = masker.mask(clean.substr(0, shown->first_part_end)))
            replace(body, 0, masked->append(clean.substr(shown->first_part_end)));
        }
        const Prompt& prompt = shown->prompt;
        if (prompt.command.empty() || (prompt.trace && in_listing && filters_listing(prompt.command))) return;
        std::optional<ListingMasker> listing = ListingMasker::for_command(prompt.command);
        in_listing = listing.has_value();
        masker = listing ? std::move(*listing) : ListingMasker();
        return;
      }
    }
    if (!in_listing) return;
    if (auto masked = masker.mask(listed)) replace(body, std::min(body.find_first_not_of('\r'), body.size()), *masked);
  });
  if (open) *open = in_listing ? masker.save() : std::string();
  if (!masked_any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace mossglint::plugins::shell_session_plugin::masking
