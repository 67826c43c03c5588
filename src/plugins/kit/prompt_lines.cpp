#include "plugins/kit/prompt_lines.h"

#include "core/utils/text.h"

namespace mossglint::plugins::kit {
namespace {

namespace u = core::utils;
constexpr size_t npos = std::string_view::npos;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool mark(char c) { return c == '$' || c == '#' || c == '%'; }
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The command after a prompt that ends just before `at`: a blank (or the line's end) must follow the prompt.
std::optional<std::string_view> command_at(std::string_view s, size_t at) {
  if (at < s.size() && !blank(s[at])) return std::nullopt;
  std::string_view command = u::trim(s.substr(std::min(at, s.size())));
  if (command.empty()) return std::nullopt;
  return command;
}

// Up to the next blank.
std::string_view token_at(std::string_view s, size_t from) {
  size_t end = from;
  while (end < s.size() && !blank(s[end])) ++end;
  return s.substr(from, end - from);
}

// "user@host" at the start of a token: word characters, "@", word characters.
bool user_at_host(std::string_view token) {
  const size_t at = token.find('@');
  if (at == npos || at == 0 || at + 1 >= token.size()) return false;
  for (size_t i = 0; i <= at + 1 && i < token.size(); ++i)
    if (i != at && !word_char(token[i])) return false;
  return true;
}

// "bash-5.2": a word, "-", a version.
bool shell_version(std::string_view token) {
  const size_t dash = token.find('-');
  if (dash == npos || dash == 0 || dash + 1 >= token.size()) return false;
  for (size_t i = 0; i < dash; ++i)
    if (!word_char(token[i]) || token[i] == '.') return false;
  for (size_t i = dash + 1; i < token.size(); ++i)
    if (!((token[i] >= '0' && token[i] <= '9') || token[i] == '.')) return false;
  return true;
}

// "C:\" at `at`.
bool drive_at(std::string_view s, size_t at) {
  return s.size() >= at + 3 && s[at] >= 'A' && s[at] <= 'Z' && s[at + 1] == ':' && s[at + 2] == '\\';
}

// The folder between the drive and ">" holds none of the characters Windows forbids in a path: a traceback's
// "C:\app\x.py:12: assert a > b" is no prompt.
std::optional<std::string_view> windows_prompt(std::string_view s, size_t at) {
  if (!drive_at(s, at)) return std::nullopt;
  const size_t close = s.find('>', at);
  if (close == npos) return std::nullopt;
  if (s.substr(at + 2, close - at - 2).find_first_of(":\"<|*?") != npos) return std::nullopt;
  // cmd writes the command right after ">".
  const std::string_view command = u::trim(s.substr(close + 1));
  if (command.empty()) return std::nullopt;
  return command;
}

// Starship's and oh-my-zsh's prompt characters, "❯" and "➜".
constexpr std::string_view ARROWS[] = {"\xE2\x9D\xAF", "\xE2\x9E\x9C"};

std::optional<std::string_view> unix_prompt(std::string_view s) {
  if (s.size() >= 2 && mark(s[0]) && blank(s[1])) return command_at(s, 1);
  for (std::string_view arrow : ARROWS)
    if (s.starts_with(arrow)) return command_at(s, arrow.size());
  if (s.starts_with('[')) {  // "[dev@box app]$ "
    const size_t close = s.find(']');
    if (close == npos || close > 128 || close + 1 >= s.size() || !mark(s[close + 1])) return std::nullopt;
    return command_at(s, close + 2);
  }
  const std::string_view first = token_at(s, 0);
  if (first.size() < 2) return std::nullopt;
  // One token ending in the mark: "dev@box:~/calc$", "~/proj$", "/srv/app#", "bash-5.2$".
  if (mark(first.back())) {
    const std::string_view head = first.substr(0, first.size() - 1);
    if (user_at_host(head) || head.starts_with('~') || head.starts_with('/') || shell_version(head))
      return command_at(s, first.size());
    return std::nullopt;
  }
  // "dev@box calc % ", "dev@box:~/proj (main *)$ ": user@host, then a folder or a branch in parentheses, or
  // both, before a mark of its own or right after the branch.
  if (!user_at_host(first)) return std::nullopt;
  size_t at = first.size();
  for (int part = 0; part < 2; ++part) {
    while (at < s.size() && blank(s[at])) ++at;
    if (at >= s.size()) return std::nullopt;
    if (s[at] == '(') {
      const size_t close = s.find(')', at);
      if (close == npos || close - at > 64 || close + 1 >= s.size() || !mark(s[close + 1])) return std::nullopt;
      return command_at(s, close + 2);
    }
    const std::string_view token = token_at(s, at);
    at += token.size();
    if (token.size() == 1 && mark(token[0])) return command_at(s, at);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> prompt_command(std::string_view line) {
  std::string_view s = u::trim_end(line);
  if (s.empty()) return std::nullopt;
  if (s.starts_with('(')) {  // "(venv) ", "(base) "
    const size_t close = s.find(')');
    if (close == npos || close < 2 || close > 64 || close + 1 >= s.size() || !blank(s[close + 1]))
      return std::nullopt;
    for (size_t i = 1; i < close; ++i)
      if (blank(s[i])) return std::nullopt;
    s = u::trim_start(s.substr(close + 1));
    if (s.empty()) return std::nullopt;
  }
  if (s.starts_with("PS ")) return windows_prompt(s, 3);
  if (drive_at(s, 0)) return windows_prompt(s, 0);
  return unix_prompt(s);
}

std::vector<std::string_view> command_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  size_t run = 0;
  size_t at = text.find('\n');
  while (at != npos && at + 1 < text.size()) {
    const size_t start = at + 1;
    at = text.find('\n', start);
    const std::string_view line = text.substr(start, at == npos ? npos : at - start);
    if (prompt_command(line)) {
      runs.push_back(text.substr(run, start - 1 - run));
      run = start;
    }
  }
  if (runs.empty()) return {text};
  std::string_view last = text.substr(run);
  if (last.ends_with('\n')) last.remove_suffix(1);
  runs.push_back(last);
  return runs;
}

}  // namespace mossglint::plugins::kit
