#include "plugins/shell_session_plugin/parser.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <utility>

#include "core/utils/ansi.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::plugins::shell_session_plugin::parser {
namespace {

namespace u = core::utils;
using u::Regex;

// Quantifiers are possessive where the next item cannot take what they gave back: same matches, no backtracking.
const Regex& PROMPT_USER_HOST_RE() {
  static const Regex re(R"(^(?:[\w.-]++@[\w.-]++:?+\s*+[~/\w.-]*+\s*+[%#$>]++|\+)\s*)", Regex::NONE,
                        "E_SHELL_SESSION_REGEX_PROMPT_USER_HOST_COMPILE");
  return re;
}

const Regex& PROMPT_POWERSHELL_RE() {
  static const Regex re(R"(^PS\s+[A-Z]:\\[^>]*+>\s*)", Regex::NONE, "E_SHELL_SESSION_REGEX_PROMPT_POWERSHELL_COMPILE");
  return re;
}

const Regex& PROMPT_CMD_RE() {
  static const Regex re(R"(^[A-Z]:\\[^>]*+>\s*)", Regex::NONE, "E_SHELL_SESSION_REGEX_PROMPT_CMD_COMPILE");
  return re;
}

const Regex& ENV_ASSIGNMENT_RE() {
  static const Regex re(R"(^([A-Za-z_][A-Za-z0-9_]*+)=(.*)$)", Regex::NONE,
                        "E_SHELL_SESSION_REGEX_ENV_ASSIGNMENT_COMPILE");
  return re;
}

const Regex& MULTI_SPACE_RE() {
  static const Regex re(" {2,}", Regex::NONE, "E_SHELL_SESSION_REGEX_MULTI_SPACE_COMPILE");
  return re;
}

// The three progress patterns are only tested for a match, so what follows their last required item is left out.
const Regex& ROBOCOPY_PROGRESS_RE() {
  static const Regex re(R"(^\s*+\d++%\s++.*?(?:File|Dir)\s++\d++\s)", Regex::NONE,
                        "E_SHELL_SESSION_REGEX_ROBOCOPY_PROGRESS_COMPILE");
  return re;
}

const Regex& DOWNLOAD_PROGRESS_RE() {
  static const Regex re(R"(^\s*+\d++\s++\d[\d.KMGT]*+\s++\d++\s++\d[\d.KMGT]*+\s)", Regex::NONE,
                        "E_SHELL_SESSION_REGEX_DOWNLOAD_PROGRESS_COMPILE");
  return re;
}

const Regex& ARCHIVE_ENTRY_RE() {
  static const Regex re(R"(^(?:x|Extracting)\s)", Regex::NONE, "E_SHELL_SESSION_REGEX_ARCHIVE_ENTRY_COMPILE");
  return re;
}

constexpr std::array<std::pair<std::string_view, CommandType>, 21> COMMAND_WORDS = {{
    {"env", CommandType::Environment},   {"set", CommandType::Environment},
    {"export", CommandType::Environment}, {"ls", CommandType::Listing},
    {"ll", CommandType::Listing},         {"la", CommandType::Listing},
    {"dir", CommandType::Listing},        {"robocopy", CommandType::Robocopy},
    {"curl", CommandType::Download},      {"wget", CommandType::Download},
    {"xcopy", CommandType::Xcopy},        {"tree", CommandType::Tree},
    {"ps", CommandType::ProcessList},     {"get-process", CommandType::ProcessList},
    {"top", CommandType::Top},            {"find", CommandType::Find},
    {"tar", CommandType::Archive},        {"zip", CommandType::Archive},
    {"unzip", CommandType::Archive},      {"df", CommandType::DiskUsage},
    {"du", CommandType::DiskUsage},
}};

constexpr std::array<std::string_view, 6> SECRET_NAME_WORDS = {"secret", "key", "token", "pass", "auth", "cert"};
constexpr std::array<std::string_view, 3> ALWAYS_MASKED_NAME_WORDS = {"secret", "token", "key"};
// Values shorter than this are masked whole: a shown prefix would give away most of a short secret.
constexpr size_t MASK_PREFIX_MIN_CHARS = 12;
constexpr size_t MASK_PREFIX_CHARS = 4;

// Up to the first white space.
std::string_view first_word(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (u::is_white_space(u::decode_utf8(s, i, &len))) return s.substr(0, i);
    i += len;
  }
  return s;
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

template <size_t N>
bool contains_word(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool should_mask(std::string_view name, std::string_view value) {
  const std::string lower = u::to_ascii_lower(name);
  if (contains_word(lower, SECRET_NAME_WORDS)) {
    if (value.empty()) return false;
    if (value.size() <= 10) return true;
  } else if (value.size() < 31) {
    return false;
  }
  if (contains_word(lower, ALWAYS_MASKED_NAME_WORDS)) return true;
  // A long value that looks like a path list (PATH, PYTHONPATH, ...) is kept.
  if (value.starts_with('/') || value.find(":\\") != std::string_view::npos) return false;
  return true;
}

// The masked form of an environment line ("NAME=value", escape sequences removed), or nothing to keep it.
std::optional<std::string> masked_assignment(std::string_view clean) {
  auto m = ENV_ASSIGNMENT_RE().captures(clean);
  if (!m) return std::nullopt;
  std::string_view name = m->str(1), value = m->str(2);
  if (!should_mask(name, value)) return std::nullopt;
  std::string masked(name);
  masked.push_back('=');
  if (u::char_count(value) >= MASK_PREFIX_MIN_CHARS) masked.append(char_prefix(value, MASK_PREFIX_CHARS));
  masked.append("[REDACTED]");
  return masked;
}

// The same for a line of a listing that `export` or `declare -x` print ("declare -x NAME=\"value\"", dash's
// "export NAME='value'"), or a plain one: the prefix and the value's quotes stay.
std::optional<std::string> masked_listing_line(std::string_view clean) {
  std::string_view prefix;
  for (std::string_view p : {std::string_view("declare -x "), std::string_view("export ")})
    if (clean.starts_with(p)) prefix = p;
  std::string_view rest = clean.substr(prefix.size());
  const size_t eq = rest.find('=');
  if (prefix.empty() || eq == std::string_view::npos || eq + 2 >= rest.size()) return masked_assignment(clean);
  const char quote = rest[eq + 1];
  if ((quote != '"' && quote != '\'') || rest.back() != quote) return masked_assignment(clean);
  std::string unquoted(rest.substr(0, eq + 1));
  unquoted.append(rest.substr(eq + 2, rest.size() - eq - 3));
  auto masked = masked_assignment(unquoted);
  if (!masked) return std::nullopt;
  const size_t at = masked->find('=') + 1;
  std::string out(prefix);
  out.append(std::string_view(*masked).substr(0, at)).push_back(quote);
  out.append(std::string_view(*masked).substr(at)).push_back(quote);
  return out;
}

const Regex* prompt_of(std::string_view clean) {
  for (const Regex* re : {&PROMPT_USER_HOST_RE(), &PROMPT_POWERSHELL_RE(), &PROMPT_CMD_RE()})
    if (re->is_match(clean)) return re;
  return nullptr;
}

// The command after a line's prompt, white space removed at both ends.
std::string_view command_after(std::string_view clean, const Regex& prompt) {
  if (auto span = prompt.find(clean)) clean = clean.substr(span->end);  // anchored: starts at 0
  return u::trim(clean);
}

struct Line {
  std::string_view raw;
  std::string_view clean;  // raw, or clean_storage when raw held escape sequences
  std::string clean_storage;
  bool had_newline = false;
};

class BlockSplitter {
 public:
  std::vector<std::string> finish() {
    flush_counters();
    if (empty_prompts_ == 1) {
      current_.append(last_empty_prompt_).push_back('\n');
      blocks_.push_back(std::move(current_));
    } else if (empty_prompts_ >= 2) {
      write_empty_prompt_line();
      blocks_.push_back(std::move(current_));
    } else if (!current_.empty()) {
      blocks_.push_back(std::move(current_));
    }
    return std::move(blocks_);
  }

  void add(const Line& line) {
    if (const Regex* prompt = prompt_of(line.clean)) {
      add_prompt(line, *prompt);
    } else {
      add_output(line);
    }
  }

 private:
  void add_prompt(const Line& line, const Regex& prompt) {
    flush_counters();
    std::string_view command = command_after(line.clean, prompt);
    if (command.empty()) {
      ++empty_prompts_;
      last_empty_prompt_.assign(line.raw);
      return;
    }
    flush_empty_prompts();
    if (!current_.empty()) {
      blocks_.push_back(std::move(current_));
      current_.clear();
    }
    write(line.raw, line.had_newline);
    command_type_ = parse_command_type(command);
  }

  void add_output(const Line& line) {
    flush_empty_prompts();
    const std::string_view clean = line.clean;
    if (clean.starts_with(" Volume in drive") || clean.starts_with(" Volume Serial Number")) return;
    std::string_view head = u::trim_start(clean);
    if (!head.empty() && head[0] >= '0' && head[0] <= '9' &&
        (clean.find(" File(s) ") != std::string_view::npos || clean.find(" Dir(s) ") != std::string_view::npos)) {
      if (command_type_ == CommandType::Listing || command_type_ == CommandType::Robocopy) treat(line);
      return;
    }
    treat(line);
  }

  void treat(const Line& line) {
    const std::string_view clean = line.clean;
    switch (command_type_) {
      case CommandType::Environment:
        if (auto masked = masked_assignment(clean)) {
          write(*masked, line.had_newline);
          return;
        }
        break;
      case CommandType::Listing:
      case CommandType::ProcessList:
      case CommandType::DiskUsage:
        write(MULTI_SPACE_RE().replace_all_literal(clean, " "), line.had_newline);
        return;
      case CommandType::Robocopy:
        if (ROBOCOPY_PROGRESS_RE().is_match(clean)) {
          ++skipped_file_lines_;
          return;
        }
        break;
      case CommandType::Download:
        if (DOWNLOAD_PROGRESS_RE().is_match(clean)) {
          ++progress_updates_;
          return;
        }
        break;
      case CommandType::Archive:
        if (ARCHIVE_ENTRY_RE().is_match(clean) || clean.find('/') != std::string_view::npos ||
            clean.starts_with("inflating:")) {
          ++extracted_files_;
          return;
        }
        break;
      default:
        break;
    }
    flush_counters();
    write(line.raw, line.had_newline);
  }

  void write(std::string_view text, bool newline) {
    current_.append(text);
    if (newline) current_.push_back('\n');
  }

  void flush_counters() {
    flush_counter(skipped_file_lines_, "  [... skipped ", " file lines ...]\n");
    flush_counter(progress_updates_, "  [... compressed ", " progress bar updates ...]\n");
    flush_counter(extracted_files_, "  [... extracted ", " files ...]\n");
  }

  void flush_counter(int32_t& counter, std::string_view before, std::string_view after) {
    if (counter <= 0) return;
    current_.append(before).append(std::to_string(counter)).append(after);
    counter = 0;
  }

  void flush_empty_prompts() {
    if (empty_prompts_ == 1) {
      current_.append(last_empty_prompt_).push_back('\n');
    } else if (empty_prompts_ >= 2) {
      write_empty_prompt_line();
    }
    empty_prompts_ = 0;
  }

  void write_empty_prompt_line() {
    current_.append(last_empty_prompt_)
        .append(" [")
        .append(std::to_string(empty_prompts_))
        .append(" empty prompts skipped]\n");
  }

  std::vector<std::string> blocks_;
  std::string current_;
  CommandType command_type_ = CommandType::Other;
  int32_t empty_prompts_ = 0;
  std::string last_empty_prompt_;
  int32_t skipped_file_lines_ = 0;
  int32_t progress_updates_ = 0;
  int32_t extracted_files_ = 0;
};

}  // namespace

CommandType parse_command_type(std::string_view command) {
  std::string_view text = u::trim(command);
  // Leading "NAME=value " assignments belong to the environment of the command, not to the command itself.
  for (;;) {
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) break;
    if (text.substr(0, blank).find('=') == std::string_view::npos || text.starts_with('-')) break;
    text = u::trim(text.substr(blank + 1));
  }
  const std::string_view first = first_word(text);
  if (std::all_of(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const auto& [w, type] : COMMAND_WORDS)  // no copy for the usual ASCII word
      if (u::eq_ignore_ascii_case(first, w)) return type;
    return CommandType::Other;
  }
  const std::string word = u::to_unicode_lower_simple(first);
  for (const auto& [w, type] : COMMAND_WORDS)
    if (w == word) return type;
  return CommandType::Other;
}

namespace {

template <typename F>
void for_each_transcript_line(std::string_view text, F&& f) {
  Line line;
  u::for_each_line_with_end(text, [&](std::string_view raw, std::string_view end) {
    line.had_newline = end.ends_with('\n');
    line.raw = raw;
    line.clean = line.raw;
    if (line.raw.find('\x1b') != std::string_view::npos) {
      line.clean_storage = u::strip_escape_sequences(line.raw);
      line.clean = line.clean_storage;
    }
    f(line, end);
  });
}

}  // namespace

bool has_prompt_mark(std::string_view text) { return u::contains_any(text, {"$ ", "# ", "> ", "PS ", "~$", "C:\\"}); }

std::vector<std::string> compress_shell_session_blocks(std::string_view text) {
  BlockSplitter splitter;
  for_each_transcript_line(text, [&](const Line& line, std::string_view) { splitter.add(line); });
  return splitter.finish();
}

namespace {

// Whether a line can hold a command that starts an environment listing: its word ("env", "set", "export",
// "printenv", in any case; no character beyond ASCII lowers to their letters) ended by white space or the line's end.
// A byte that is not printable ASCII after the word may be white space, so it counts as an end.
constexpr std::array<bool, 256> WORD_START = [] {
  std::array<bool, 256> t{};
  t['e'] = t['E'] = t['s'] = t['S'] = t['p'] = t['P'] = true;
  return t;
}();

// Whether a line (without escape sequences) can start with a prompt masking_prompt_command reads: a bare "$",
// "#" or "%", "(", "+", "PS", a drive and "\", or a first word of word characters, dots and hyphens up to "@"
// (user@host) or up to "-" and a digit ("bash-5.2$"). A byte beyond ASCII may belong to a word character.
bool may_open_with_prompt(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  if (c == '+' || c == '(' || line.starts_with("PS")) return true;
  if ((c == '$' || c == '#' || c == '%') && line.size() > 1 && (line[1] == ' ' || line[1] == '\t')) return true;
  if (line.size() >= 3 && c >= 'A' && c <= 'Z' && line[1] == ':' && line[2] == '\\') return true;
  size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (i > 0 && b == '-' && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') return true;
    if (!(b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
          b == '.' || b == '-'))
      break;
    ++i;
  }
  return i > 0 && i < line.size() && line[i] == '@';
}

bool may_start_listing(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (!WORD_START[static_cast<unsigned char>(line[i])]) continue;
    const char c = u::ascii_lower(line[i]);
    for (std::string_view word : {std::string_view("env"), std::string_view("set"), std::string_view("export"),
                                  std::string_view("printenv")}) {
      const size_t end = i + word.size();
      if (word[0] != c || end > line.size()) continue;
      bool same = true;
      for (size_t k = 1; k < word.size() && same; ++k) same = u::ascii_lower(line[i + k]) == word[k];
      if (same && (end == line.size() || static_cast<unsigned char>(line[end]) <= 0x20 ||
                   static_cast<unsigned char>(line[end]) >= 0x7f))
        return true;
    }
  }
  return false;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// The command after a prompt that may open an environment listing, or nothing for a line without one: the
// splitter's prompts (user@host, as bash's "user@host:dir$" and zsh's "user@host dir %", the "+" trace prompt,
// PowerShell, cmd), a bare "$", "#" or "%", a shell's own "bash-5.2$", each perhaps after a "(venv)" prefix.
// Every form is a prefix of the line.
std::optional<std::string_view> masking_prompt_command(std::string_view clean) {
  std::string_view s = clean;
  if (!s.empty() && s[0] == '(') {
    const size_t close = s.find(')');
    if (close == std::string_view::npos || close < 2 || close > 64) return std::nullopt;
    if (std::any_of(s.begin() + 1, s.begin() + static_cast<ptrdiff_t>(close), is_blank_byte)) return std::nullopt;
    s = s.substr(close + 1);
    if (s.empty() || !is_blank_byte(s[0])) return std::nullopt;
    s = u::trim_start(s);
  }
  if (s.empty()) return std::nullopt;
  if (const Regex* prompt = prompt_of(s)) return command_after(s, *prompt);
  if (s.size() >= 2 && (s[0] == '$' || s[0] == '#' || s[0] == '%') && is_blank_byte(s[1])) return u::trim(s.substr(2));
  // "bash-5.2$ ", "sh-5.1# ": a word, "-", a version, the prompt character.
  size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  if (i == 0 || i + 1 >= s.size() || s[i] != '-') return std::nullopt;
  size_t j = i + 1;
  while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
  if (j == i + 1 || j >= s.size() || std::string_view("$#%>").find(s[j]) == std::string_view::npos) return std::nullopt;
  if (j + 1 < s.size() && !is_blank_byte(s[j + 1])) return std::nullopt;
  return u::trim(s.substr(j + 1));
}

// Whether a command prints the environment: env, set, export (parse_command_type), printenv, or either of the
// first two run in a container ("docker exec web env", "kubectl exec pod -- printenv").
bool opens_listing(std::string_view command) {
  if (parse_command_type(command) == CommandType::Environment) return true;
  const std::string_view first = first_word(command);
  if (u::eq_ignore_ascii_case(first, "printenv")) return true;
  bool container = false, exec = false;
  for (std::string_view word : {std::string_view("docker"), std::string_view("podman"), std::string_view("kubectl"),
                                std::string_view("oc")})
    container = container || u::eq_ignore_ascii_case(first, word);
  if (!container) return false;
  for (size_t pos = first.size(); pos < command.size();) {
    while (pos < command.size() && is_blank_byte(command[pos])) ++pos;
    const std::string_view word = first_word(command.substr(pos));
    if (word.empty()) break;
    if (u::eq_ignore_ascii_case(word, "exec")) exec = true;
    else if (exec && (u::eq_ignore_ascii_case(word, "env") || u::eq_ignore_ascii_case(word, "printenv"))) return true;
    pos += word.size();
  }
  return false;
}

}  // namespace

std::optional<std::string> mask_secrets(std::string_view text) {
  // Only an environment listing after a prompt is masked: without "=" and a prompt mark there is none.
  if (text.find('=') == std::string_view::npos || !(has_prompt_mark(text) || text.find("% ") != std::string_view::npos))
    return std::nullopt;
  std::string out;
  size_t copied = 0;  // bytes of `text` already in `out`
  bool in_listing = false, masked_any = false;
  std::string storage;
  u::for_each_line_with_end(text, [&](std::string_view raw, std::string_view) {
    if (raw.empty()) {
      in_listing = false;
      return;
    }
    // Outside a listing only a prompt whose command starts one matters; escape sequences may split its word.
    if (!in_listing && raw.find('\x1b') == std::string_view::npos) {
      if (raw[0] == '+') {  // the trace prompt (every added line of a diff): its command is the rest of the line
        in_listing = may_start_listing(raw) && opens_listing(u::trim(raw.substr(1)));
        return;
      }
      if (!may_open_with_prompt(raw) || !may_start_listing(raw)) return;
    }
    std::string_view clean = raw;
    if (raw.find('\x1b') != std::string_view::npos) {
      storage = u::strip_escape_sequences(raw);
      clean = storage;
    }
    // A blank line ends the paragraph, and with it the listing (the plugin sees one paragraph at a time).
    if (u::trim(clean).empty()) {
      in_listing = false;
      return;
    }
    if (auto command = masking_prompt_command(clean)) {
      if (!command->empty()) in_listing = opens_listing(*command);
      return;
    }
    if (!in_listing) return;
    auto masked = masked_listing_line(clean);
    if (!masked) return;
    const size_t at = static_cast<size_t>(raw.data() - text.data());
    out.append(text.substr(copied, at - copied));
    out.append(*masked);
    copied = at + raw.size();
    masked_any = true;
  });
  if (!masked_any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace mossglint::plugins::shell_session_plugin::parser
