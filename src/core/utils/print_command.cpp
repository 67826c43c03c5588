#include "core/utils/print_command.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/utils/text.h"

namespace mossglint::core::utils {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "sed" prints only with -n, "git" only with show REV:path or grep.
constexpr std::array<std::string_view, 28> PRINT_COMMANDS = {
    "cat", "tac",  "nl",  "head", "tail",   "less",   "more",  "bat",  "batcat", "ls",          "ll",  "la",  "dir",
    "find", "fd",  "fdfind", "tree", "du",  "grep",   "egrep", "fgrep", "rg",    "ag",          "ack", "type",
    "get-content", "sed", "git"};

// Whether `rest` (blanks before it skipped) opens with the word `name`, which then is taken off `rest`. Reads no
// further than the name: a line of one huge word costs no more than a short one.
bool take_word(std::string_view& rest, std::string_view name, bool any_case = false) {
  const std::string_view t = trim_start(rest);
  if (t.size() < name.size() || (t.size() > name.size() && !is_blank(t[name.size()]))) return false;
  if (any_case ? !eq_ignore_ascii_case(t.substr(0, name.size()), name) : !t.starts_with(name)) return false;
  rest = t.substr(name.size());
  return true;
}

bool take_any_word(std::string_view& rest, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (take_word(rest, name)) return true;
  return false;
}

// The command after the line's prompt, read once for both prompt sets: `loose` also takes "# ", "% " and "> ",
// `strict` only "$ " (the forms without a mark, "PS x> ", "C:\x>" and "❯ ", are in both).
struct Prompted {
  std::optional<std::string_view> loose, strict;
};

Prompted read_prompt(std::string_view line) {
  line = trim_end(trim_start(line));
  Prompted p;
  std::optional<std::string_view> both;
  if (line.starts_with("PS ")) {
    const size_t gt = line.find("> ");
    if (gt != std::string_view::npos) both = line.substr(gt + 2);
  } else if (line.size() > 3 && line[1] == ':' && line[2] == '\\' && line.find('>') != std::string_view::npos) {
    both = line.substr(line.find('>') + 1);  // the Windows command interpreter: "C:\work>dir"
  } else if (line.starts_with("\xE2\x9D\xAF ")) {
    both = line.substr(4);
  } else {
    // The prompt's head ("user@host:~/src") holds no blank; the mark and a blank follow it. The loose set takes
    // the first mark, the strict one the first "$".
    const size_t limit = std::min<size_t>(line.size(), 160);
    for (size_t i = 0; i + 1 < limit && !is_blank(line[i]); ++i) {
      const char c = line[i];
      if (line[i + 1] != ' ' || (c != '$' && c != '#' && c != '%' && c != '>')) continue;
      if (!p.loose) p.loose = line.substr(i + 2);
      if (c == '$') {
        p.strict = line.substr(i + 2);
        break;
      }
    }
  }
  if (both) p.loose = p.strict = both;
  if (p.loose && trim(*p.loose).empty()) p.loose.reset();
  if (p.strict && trim(*p.strict).empty()) p.strict.reset();
  return p;
}

bool prints(std::string_view rest) {
  take_word(rest, "sudo");
  for (std::string_view c : PRINT_COMMANDS) {
    if (!take_word(rest, c, true)) continue;
    if (c == "sed") return rest.find(" -n") != std::string_view::npos;
    if (c == "git") return take_word(rest, "grep") || (take_word(rest, "show") && rest.find(':') != std::string_view::npos);
    return true;
  }
  return false;
}

bool patches(std::string_view rest) {
  if (take_word(rest, "git")) return take_any_word(rest, {"log", "show", "diff", "am", "format-patch", "stash"});
  if (take_word(rest, "hg")) return take_any_word(rest, {"log", "diff", "export"});
  if (take_word(rest, "svn")) return take_any_word(rest, {"diff", "log"});
  return false;
}

}  // namespace

std::optional<std::string_view> command_after_prompt(std::string_view line, bool with_loose_marks) {
  const Prompted p = read_prompt(line);
  return with_loose_marks ? p.loose : p.strict;
}

CommandLine read_command_line(std::string_view line) {
  const Prompted p = read_prompt(line);
  CommandLine c;
  c.prints = p.loose && prints(*p.loose);
  c.dollar_prompt = p.strict.has_value();
  // Bare, a version-control command opens its line: an indented one is a commit message's or a diff context
  // line's text.
  c.patches = (p.strict || (!line.empty() && !is_blank(line.front()))) && patches(p.strict.value_or(line));
  return c;
}

bool is_print_command(std::string_view line) {
  const std::optional<std::string_view> command = command_after_prompt(line, true);
  return command && prints(*command);
}

bool is_patch_command(std::string_view line) { return read_command_line(line).patches; }

bool is_dollar_prompt_command(std::string_view line) { return command_after_prompt(line, false).has_value(); }

}  // namespace mossglint::core::utils
