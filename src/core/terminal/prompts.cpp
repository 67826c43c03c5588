#include "core/terminal/prompts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/terminal/drawing.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

namespace u = core::utils;
constexpr size_t npos = std::string_view::npos;

constexpr std::string_view ARROW = "\xe2\x9e\x9c";                            // oh-my-zsh's default theme
constexpr std::string_view DIRTY = "\xe2\x9c\x97";                            // its mark for a branch with changes
constexpr std::string_view CHEVRONS[] = {"\xe2\x9d\xaf", "\xe2\x9d\xae"};  // starship's and pure's last line
// zsh's partial-line mark fills its row with blanks: no typed command opens with this many.
constexpr size_t ZSH_MARK_BLANKS = 16;
constexpr size_t MAX_GROUP = 128;   // a "(branch)" or "[user@host dir]"
constexpr size_t MAX_PREFIX = 64;   // a "(venv)"
constexpr size_t MAX_HEAD_SCAN = 64;
constexpr size_t MAX_PARTS = 64;  // the parts a line's carriage returns cut that are read one by one

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_mark(char c) { return c == '$' || c == '#' || c == '%' || c == '>'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters of a user, host or directory name; a byte beyond ASCII may belong to a letter.
constexpr bool is_word_byte(char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-' || static_cast<unsigned char>(c) >= 0x80; }

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

Prompt prompt_at(std::string_view s, size_t command_at, bool strict) {
  return Prompt{u::trim(s.substr(std::min(command_at, s.size()))), strict, false};
}

// One or more marks at `i`, then a blank or the line's end.
std::optional<Prompt> after_marks(std::string_view s, size_t i, bool strict) {
  const size_t marks = i;
  while (i < s.size() && is_mark(s[i])) ++i;
  if (i == marks || (i < s.size() && !is_blank(s[i]))) return std::nullopt;
  return prompt_at(s, i, strict);
}

// Where the group in parentheses that opens at `s[open]` closes (nested groups included), npos when it does not
// close within a branch name's length.
size_t group_end(std::string_view s, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < s.size() && i - open < MAX_GROUP; ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return npos;
}

// An optional "(branch)" at `i` (blanks around it skipped); npos when one opens and does not close.
size_t past_branch(std::string_view s, size_t i) {
  i = skip_blanks(s, i);
  if (i < s.size() && s[i] == '(') {
    const size_t close = group_end(s, i);
    if (close == npos) return npos;
    i = skip_blanks(s, close + 1);
  }
  return i;
}

// "user@host:dir$ ", "user@host dir % ", "user@host dir> ", each perhaps with a branch after the directory.
std::optional<Prompt> user_host_prompt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_word_byte(s[i])) ++i;
  if (i == 0 || i >= s.size() || s[i] != '@') return std::nullopt;
  const size_t host = ++i;
  while (i < s.size() && is_word_byte(s[i])) ++i;
  if (i == host) return std::nullopt;
  if (i < s.size() && s[i] == ':') ++i;
  i = skip_blanks(s, i);
  while (i < s.size() && (is_word_byte(s[i]) || s[i] == '~' || s[i] == '/')) ++i;
  i = past_branch(s, i);
  return i == npos ? std::nullopt : after_marks(s, i, true);
}

// "~$ ", "~/app (main)$ ", "/srv/app# "; "/app # " (BusyBox) with a blank before its mark is loose, as a path with
// a comment after it reads so.
std::optional<Prompt> path_prompt(std::string_view s) {
  static constexpr std::array<bool, 256> ENDS_PATH = [] {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < 256; ++c) t[c] = is_blank(static_cast<char>(c)) || is_mark(static_cast<char>(c));
    return t;
  }();
  size_t i = 0;
  while (i < s.size() && !ENDS_PATH[static_cast<unsigned char>(s[i])]) ++i;
  if (i < s.size() && is_mark(s[i])) return after_marks(s, i, true);
  i = skip_blanks(s, i);
  if (i < s.size() && s[i] == '(') {
    const size_t close = group_end(s, i);
    return close == npos ? std::nullopt : after_marks(s, skip_blanks(s, close + 1), true);
  }
  return after_marks(s, i, false);
}

// "bash-5.2$ ", "sh-5.1# ": a word, "-", a version, the marks.
std::optional<Prompt> shell_version_prompt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (is_alnum(s[i]) || s[i] == '_')) ++i;
  if (i == 0 || i + 1 >= s.size() || s[i] != '-') return std::nullopt;
  size_t j = i + 1;
  while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
  if (j == i + 1) return std::nullopt;
  return after_marks(s, j, true);
}

// oh-my-zsh's "➜  proj git:(main) ✗ " (an arrow, the directory's last name, perhaps the branch, also "hg:(...)",
// and a mark for changes) and the "❯ " that ends starship's and pure's prompts.
std::optional<Prompt> theme_prompt(std::string_view s) {
  for (std::string_view chevron : CHEVRONS) {
    if (!s.starts_with(chevron)) continue;
    if (s.size() > chevron.size() && !is_blank(s[chevron.size()])) return std::nullopt;
    return prompt_at(s, chevron.size(), true);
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
  return prompt_at(s, i, true);
}

bool drive_at(std::string_view s, size_t at) {
  return s.size() >= at + 3 && s[at] >= 'A' && s[at] <= 'Z' && s[at + 1] == ':' && s[at + 2] == '\\';
}

// cmd's "C:\work>dir" and PowerShell's "PS C:\work> dir" ("PS /home/dev> " on Linux). The folder holds none of
// the characters Windows forbids in a path: a traceback's "C:\app\x.py:12: assert a > b" is no prompt.
std::optional<Prompt> windows_prompt(std::string_view s) {
  const size_t at = s.starts_with("PS ") ? 3 : 0;
  size_t folder = 0;
  if (drive_at(s, at)) folder = at + 2;
  else if (at > 0 && at < s.size() && (s[at] == '/' || s[at] == '~')) folder = at;
  else return std::nullopt;
  const size_t close = s.find('>', folder);
  if (close == npos || s.substr(folder, close - folder).find_first_of(":\"<|*?") != npos) return std::nullopt;
  return prompt_at(s, close + 1, true);
}

std::optional<Prompt> bracket_prompt(std::string_view s) {  // "[dev@box app]$ "
  const size_t close = s.find(']');
  if (close == npos || close > MAX_GROUP) return std::nullopt;
  return after_marks(s, close + 1, true);
}

// A prompt form at the start of `s` (prefixes already taken off).
std::optional<Prompt> form_at(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char c = s[0];
  if (c == '+') {  // bash -x: one "+" a nesting level, then one blank
    const size_t plus = s.find_first_not_of('+');
    if (plus != npos && !is_blank(s[plus])) return std::nullopt;
    // A trace writes its command one blank after the "+" marks; more blanks are an added line's indented text.
    if (plus != npos && plus + 1 < s.size() && is_blank(s[plus + 1])) return std::nullopt;
    return Prompt{u::trim(s.substr(plus == npos ? s.size() : plus)), false, true};
  }
  if (is_mark(c) && (s.size() == 1 || is_blank(s[1]))) return prompt_at(s, 1, c == '$');
  if (static_cast<unsigned char>(c) == 0xE2) return theme_prompt(s);
  if (c == 'P' || (c >= 'A' && c <= 'Z' && s.size() > 1 && s[1] == ':'))
    if (auto p = windows_prompt(s)) return p;
  if (c == '[') return bracket_prompt(s);
  if (c == '~' || c == '/') return path_prompt(s);
  if (auto p = user_host_prompt(s)) return p;
  return shell_version_prompt(s);
}

// "(venv) ", "(base) ": one group without blanks, then a blank and a prompt.
std::optional<Prompt> after_prefix(std::string_view s) {
  const size_t close = s.find(')');
  if (close == npos || close < 2 || close > MAX_PREFIX || close + 1 >= s.size() || !is_blank(s[close + 1]))
    return std::nullopt;
  if (std::any_of(s.begin() + 1, s.begin() + static_cast<ptrdiff_t>(close), is_blank)) return std::nullopt;
  return form_at(s.substr(skip_blanks(s, close + 1)));
}

// zsh's partial-line mark without the carriage return that took it back: "%" or "#", then blanks to the row's end.
size_t zsh_mark_length(std::string_view s) {
  if (s.size() < ZSH_MARK_BLANKS + 2 || (s[0] != '%' && s[0] != '#')) return 0;
  const size_t i = skip_blanks(s, 1);
  return i - 1 >= ZSH_MARK_BLANKS && i < s.size() ? i : 0;
}

bool is_stamp_digit(char shape, char c) { return shape == 'd' ? is_digit(c) : c == shape; }

// Bytes as may_open_with_word reads them: a word byte (is_word_byte) other than "-", "-", "@", anything else.
enum ByteClass : uint8_t { OTHER, WORD, DASH, AT };
constexpr std::array<uint8_t, 256> BYTE_CLASSES = [] {
  std::array<uint8_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) t[c] = is_word_byte(static_cast<char>(c)) ? WORD : OTHER;
  t['-'] = DASH;
  t['@'] = AT;
  return t;
}();

// A lone first word that may be "user@host" or "bash-5.2": word bytes up to "@", or a "-" and a digit.
bool may_open_with_word(std::string_view s) {
  const size_t limit = std::min(s.size(), MAX_HEAD_SCAN);
  for (size_t i = 0; i < limit; ++i) {
    switch (BYTE_CLASSES[static_cast<unsigned char>(s[i])]) {
      case WORD:
        continue;
      case DASH:
        if (i > 0 && i + 1 < s.size() && is_digit(s[i + 1])) return true;
        continue;
      case AT:
        return i > 0;
      default:
        return false;
    }
  }
  return false;
}

// The prompt of each part a line's carriage returns cut (each drawn for its backspaces).
std::optional<ShownPrompt> prompt_of_parts(std::string_view line, std::string& storage) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t cr = line.find('\r', start);
    parts.push_back(drawn(line.substr(start, cr == npos ? npos : cr - start)));
    if (cr == npos) break;
    start = cr + 1;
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
  const std::string_view command = !with_command && last_text > part ? u::trim(parts[last_text]) : shown.prompt.command;
  storage.assign(command);
  shown.prompt.command = storage;
  if (part > 0 && !u::trim(parts[0]).empty()) shown.first_part_end = line.find('\r');
  return shown;
}

}  // namespace

bool takes(PromptForms forms, const Prompt& prompt) {
  if (prompt.strict) return true;
  if (prompt.trace) return forms != PromptForms::Strict;
  return forms == PromptForms::All;
}

size_t stamp_length(std::string_view line) {
  size_t i = line.starts_with('[') ? 1 : 0;
  // "dddd-dd-ddTdd:dd:dd" ('d' a digit)
  constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd";
  if (line.size() < i + SHAPE.size() + 1) return 0;
  for (size_t k = 0; k < SHAPE.size(); ++k, ++i)
    if (!is_stamp_digit(SHAPE[k], line[i])) return 0;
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

namespace {

// A prompt after the prefixes of a line: "(venv) ", fish's vi mode ("[I] ", "[N] ", "[V] ", "[R] "), or none.
std::optional<Prompt> prefixed_form_at(std::string_view s) {
  if (s.empty() || is_blank(s[0])) return std::nullopt;
  if (s.size() > 4 && s[0] == '[' && s[1] >= 'A' && s[1] <= 'Z' && s[2] == ']' && s[3] == ' ' && !is_blank(s[4]))
    if (auto p = form_at(s.substr(4))) return p;
  return s[0] == '(' ? after_prefix(s) : form_at(s);
}

}  // namespace

namespace {

// A prompt drawn again on its own line: a shell that draws its command line again from the row's start where the
// terminal wrapped it (fish under TERM=dumb) leaves the prompt and each frame of the command run together, the last
// frame after the prompt's last copy. A prompt this long is no word a command holds.
constexpr size_t MIN_REPEATED_PROMPT = 8;

std::optional<Prompt> last_frame_of(std::string_view s, std::optional<Prompt> p) {
  if (!p || p->command.empty() || p->trace) return p;
  const std::string_view prompt = s.substr(0, static_cast<size_t>(p->command.data() - s.data()));
  if (prompt.size() < MIN_REPEATED_PROMPT) return p;
  const size_t again = p->command.rfind(prompt);
  if (again != npos) p->command = u::trim(p->command.substr(again + prompt.size()));
  return p;
}

}  // namespace

std::optional<Prompt> read_prompt(std::string_view drawn_line) {
  std::string_view s = u::trim_end(drawn_line);
  s.remove_prefix(stamp_length(s));
  if (const size_t mark = zsh_mark_length(s)) {
    if (auto p = prefixed_form_at(s.substr(mark))) return last_frame_of(s.substr(mark), p);
  }
  return last_frame_of(s, prefixed_form_at(s));
}

bool may_show_prompt(std::string_view line) {
  while (line.starts_with('\r')) line.remove_prefix(1);
  if (line.empty()) return false;
  const char c = line[0];
  switch (c) {
    case '$': case '#': case '%': case '>':
      return line.size() == 1 || is_blank(line[1]) || line[1] == '\r' || line[1] == '\b';
    case '+': case '(': case '[': case '~': case '/':
      return true;
    default:
      break;
  }
  if (is_digit(c)) return stamp_length(line) > 0;
  if (static_cast<unsigned char>(c) == 0xE2)
    return line.starts_with(ARROW) || line.starts_with(CHEVRONS[0]) || line.starts_with(CHEVRONS[1]);
  if (c == 'P' && line.starts_with("PS ")) return true;
  if (drive_at(line, 0)) return true;
  return may_open_with_word(line);
}

std::string_view without_continuation_prompt(std::string_view drawn_line) {
  if (drawn_line.starts_with("> ")) return drawn_line.substr(2);
  return drawn_line == ">" ? std::string_view() : drawn_line;
}

bool may_show_prompt_other_than_trace(std::string_view line) {
  while (line.starts_with('\r')) line.remove_prefix(1);
  return !line.starts_with('+') && may_show_prompt(line);
}

std::optional<ShownPrompt> shown_prompt(std::string_view line, std::string& storage) {
  line = without_line_end_crs(line);
  // A line redrawn more often than a prompt is (a progress line) is read as it shows.
  if (line.find('\r') != npos && static_cast<size_t>(std::count(line.begin(), line.end(), '\r')) < MAX_PARTS)
    return prompt_of_parts(line, storage);
  const std::optional<Prompt> prompt = read_prompt(drawn(line, storage));
  if (!prompt) return std::nullopt;
  return ShownPrompt{*prompt};
}

}  // namespace mossglint::core::terminal
