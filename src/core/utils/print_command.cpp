#include "core/utils/print_command.h"

#include <algorithm>
#include <array>

#include "core/utils/text.h"

namespace mossglint::core::utils {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "sed" prints only with -n, "git" only with show REV:path or grep.
constexpr std::array<std::string_view, 28> PRINT_COMMANDS = {
    "cat", "tac",  "nl",  "head", "tail",   "less",   "more",  "bat",  "batcat", "ls",          "ll",  "la",  "dir",
    "find", "fd",  "fdfind", "tree", "du",  "grep",   "egrep", "fgrep", "rg",    "ag",          "ack", "type",
    "get-content", "sed", "git"};

std::string_view first_word(std::string_view& rest) {
  rest = trim_start(rest);
  size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> command_after_prompt(std::string_view line, bool with_loose_marks) {
  line = trim_end(trim_start(line));
  std::optional<std::string_view> command;
  if (line.starts_with("PS ")) {
    const size_t gt = line.find("> ");
    if (gt != std::string_view::npos) command = line.substr(gt + 2);
  } else if (line.size() > 3 && line[1] == ':' && line[2] == '\\' && line.find('>') != std::string_view::npos) {
    command = line.substr(line.find('>') + 1);  // the Windows command interpreter: "C:\work>dir"
  } else if (line.starts_with("\xE2\x9D\xAF ")) {
    command = line.substr(4);
  } else {
    // The prompt's head ("user@host:~/src") holds no blank; the mark and a blank follow it.
    const size_t limit = std::min<size_t>(line.size(), 160);
    for (size_t i = 0; i + 1 < limit && !is_blank(line[i]); ++i) {
      const char c = line[i];
      const bool mark = c == '$' || (with_loose_marks && (c == '#' || c == '%' || c == '>'));
      if (mark && line[i + 1] == ' ') {
        command = line.substr(i + 2);
        break;
      }
    }
  }
  if (command && trim(*command).empty()) return std::nullopt;
  return command;
}

bool is_print_command(std::string_view line) {
  auto command = command_after_prompt(line, true);
  if (!command) return false;
  std::string_view rest = *command;
  std::string_view word = first_word(rest);
  if (word == "sudo") word = first_word(rest);
  for (std::string_view c : PRINT_COMMANDS) {
    if (!equal_ignore_ascii_case(word, c)) continue;
    if (c == "sed") return rest.find(" -n") != std::string_view::npos;
    if (c == "git") {
      const std::string_view sub = first_word(rest);
      return sub == "grep" || (sub == "show" && rest.find(':') != std::string_view::npos);
    }
    return true;
  }
  return false;
}

bool is_patch_command(std::string_view line) {
  // Bare, the command opens its line: an indented one is a commit message's or a diff context line's text.
  const std::optional<std::string_view> prompted = command_after_prompt(line, false);
  if (!prompted && (line.empty() || is_blank(line.front()))) return false;
  std::string_view rest = prompted.value_or(line);
  const std::string_view tool = first_word(rest);
  const std::string_view sub = first_word(rest);
  if (sub.empty()) return false;
  if (tool == "git")
    return sub == "log" || sub == "show" || sub == "diff" || sub == "am" || sub == "format-patch" || sub == "stash";
  if (tool == "hg") return sub == "log" || sub == "diff" || sub == "export";
  if (tool == "svn") return sub == "diff" || sub == "log";
  return false;
}

bool is_dollar_prompt_command(std::string_view line) { return command_after_prompt(line, false).has_value(); }

}  // namespace mossglint::core::utils
