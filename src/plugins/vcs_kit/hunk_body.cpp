/*
 * Decides, one line at a time, whether a line opens a diff hunk, belongs to the open one, or is
 * neither, for unified, Darcs and normal diffs. HunkLines offers each line first to whichever hunk
 * is open (unified through its HunkBody, then Darcs, then normal). Only when none takes the line
 * does it try the header forms, so a body line is never read again as a header. Each form keeps
 * its own open flag and counters across calls, so lines must arrive in order.
 */
#include "plugins/vcs_kit/hunk_body.h"

#include <optional>
#include <utility>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_kit {

namespace u = core::utils;

namespace {

// "a" or "a,b" at `at`: the number of lines the range holds (b - a + 1, or 1), moving `at` past it.
std::optional<uint32_t> normal_range(std::string_view s, size_t& at) {
  // Reads at most nine digits, because the check fires before a tenth is added, which keeps value
  // * 10 + digit within uint32_t; no digits at all is no number.
  auto number = [&]() -> std::optional<uint32_t> {
    const size_t from = at;
    uint32_t value = 0;
    for (; at < s.size() && is_ascii_digit(s[at]); ++at) {
      if (at - from == 9) return std::nullopt;  // a line number of ten digits is no line number
      value = value * 10 + static_cast<uint32_t>(s[at] - '0');
    }
    if (at == from) return std::nullopt;
    return value;
  };
  const std::optional<uint32_t> first = number();
  if (!first) return std::nullopt;
  // No comma means a single line, so "5" counts 1.
  if (at >= s.size() || s[at] != ',') return 1;
  ++at;
  const std::optional<uint32_t> last = number();
  // A range running backwards reads as none; "4,6" counts 6 - 4 + 1 = 3.
  if (!last || *last < *first) return std::nullopt;
  return *last - *first + 1;
}

}  // namespace

bool is_hunk_header(std::string_view line) {
  size_t ats = 0;
  while (ats < line.size() && line[ats] == '@') ++ats;
  // Needs at least two '@' and then a blank: "@@ -1 +1 @@" and "@@@ -1 -1 +1 @@@" qualify, while
  // "@ x" and a bare "@@" do not.
  return ats >= 2 && ats < line.size() && line[ats] == ' ';
}

bool is_whitespace_check_report(std::string_view line) {
  static constexpr std::string_view PROBLEMS[] = {": trailing whitespace.", ": space before tab in indent.",
                                                  ": indent with spaces.", ": tab in indent.",
                                                  ": leftover conflict marker"};
  for (std::string_view problem : PROBLEMS) {
    if (!line.ends_with(problem)) continue;
    // "<path>:<line number>" before it.
    const std::string_view where = line.substr(0, line.size() - problem.size());
    const size_t colon = where.rfind(':');
    // rfind takes the last colon, so a path that holds colons still works: "src/a:b.c:12: trailing
    // whitespace." leaves "12" after it. The colon must not come first, so some path is required.
    return colon != std::string_view::npos && colon > 0 && u::is_ascii_digits(where.substr(colon + 1));
  }
  return false;
}

void HunkBody::start(std::string_view header) {
  open_ = true;
  quote_ = false;
  // counted_ decides how take_open judges the following lines: by the header's counts, or only by
  // their first character.
  counted_ = counts_.start(header);
}

bool HunkBody::take(std::string_view line) {
  // std::exchange reads and clears the flag in one step, so a report vouches only for the line
  // right after it. That quoted "+" or "-" line is taken even with no hunk open, and it leaves the
  // hunk state as it was.
  if (std::exchange(quote_, false) && (line.starts_with('+') || line.starts_with('-'))) return true;
  if (open_ && take_open(line)) return true;
  // Reached only when no open hunk took the line; the next call reads the flag.
  quote_ = is_whitespace_check_report(line);
  return false;
}

bool HunkBody::take_open(std::string_view line) {
  // The counts read a porcelain word diff's "~" lines too.
  if (counted_) return open_ = counts_.take(line);
  if (line.starts_with('\\')) return true;  // "\ No newline at end of file"
  // Without counts, a line led by a blank, '+' or '-', or a lone "~", continues the hunk; an empty
  // line does not, so here it ends the hunk.
  if (!line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-' || line == "~")) return true;
  // Assigns and returns false: the first foreign line closes the hunk, and the caller then tests
  // it as a possible header.
  return open_ = false;
}

HunkLine HunkLines::take(std::string_view line) {
  // Open hunks are asked first and the tests short-circuit, so a line taken by one form is never
  // shown to the others nor tested as a header.
  if (unified_.take(line) || take_darcs(line) || take_normal(line)) return HunkLine::Body;
  // A header whose counts do not read opens a hunk only in its plain form ("@@ -...").
  if (is_hunk_header(line)) {
    unified_.start(line);
    if (unified_.counted() || line.starts_with("@@ -")) return HunkLine::Header;
    // Closing undoes start, so such a header leaves no unified hunk open, and the line may still
    // be read as a Darcs or normal header.
    unified_.close();
  }
  if (start_darcs(line) || start_normal(line)) return HunkLine::Header;
  return HunkLine::Other;
}

bool HunkLines::take_darcs(std::string_view line) {
  if (!darcs_open_) return false;
  const size_t indent = line.find_first_not_of(" \t");
  // True when the line has text and its leading blanks are all one character (all spaces or all
  // tabs); with no indent, the empty prefix passes.
  const bool one_kind = indent != std::string_view::npos &&
                        line.substr(0, indent).find_first_not_of(indent > 0 ? line[0] : ' ') == std::string_view::npos;
  // The first body line sets the indentation (a verbose log indents the hunk, and a pass may have trimmed its
  // header); every other line of the hunk has the same.
  if (one_kind && darcs_indent_ == NO_INDENT) {
    darcs_indent_ = indent;
    darcs_indent_char_ = indent > 0 ? line[0] : ' ';
  }
  // The hunk stays open only for a line with the recorded indent, made of the recorded character,
  // whose first non-blank is '+' or '-'. For example, after "hunk ./a 3", the line "    -x" sets
  // the indent to 4, and a later "\t+y" (indent 1) closes the hunk.
  darcs_open_ = one_kind && indent == darcs_indent_ && (indent == 0 || line[0] == darcs_indent_char_) &&
                (line[indent] == '+' || line[indent] == '-');
  return darcs_open_;
}

bool HunkLines::start_darcs(std::string_view line) {
  const size_t indent = line.find_first_not_of(" \t");
  if (indent == std::string_view::npos || line.substr(indent, 5) != "hunk ") return false;
  // "hunk <path> <line number>", nothing else.
  const std::string_view rest = u::trim_end(line.substr(indent + 5));
  const size_t gap = rest.rfind(' ');
  // The path must be one token with no blanks, and a number must follow the last space: "hunk
  // ./src/a.c 12" opens a hunk, "hunk ./a b 12" does not.
  if (gap == std::string_view::npos || rest.substr(0, gap).find_first_of(" \t") != std::string_view::npos ||
      gap == 0 || !u::is_ascii_digits(rest.substr(gap + 1)))
    return false;
  darcs_open_ = true;
  // Reset so that the next body line sets the indentation afresh.
  darcs_indent_ = NO_INDENT;
  return true;
}

bool HunkLines::take_normal(std::string_view line) {
  if (!normal_open_) return false;
  if (line.starts_with('\\')) return true;
  // Old lines come first, one per count; a bare "<" is an empty old line.
  if (normal_old_ > 0 && (line.starts_with("< ") || line == "<")) {
    --normal_old_;
    return true;
  }
  // The separator comes once, only after all old lines, and only for a change.
  if (normal_old_ == 0 && normal_separator_ && line == "---") {
    normal_separator_ = false;
    return true;
  }
  if (normal_old_ == 0 && !normal_separator_ && normal_new_ > 0 && (line.starts_with("> ") || line == ">")) {
    --normal_new_;
    return true;
  }
  // Anything else, including a line past the counts, closes the hunk: "4,5c4" takes "< a", "< b",
  // "---" and "> c", then closes on the next line.
  return normal_open_ = false;
}

bool HunkLines::start_normal(std::string_view line) {
  if (line.empty() || !is_ascii_digit(line[0])) return false;
  size_t at = 0;
  const std::optional<uint32_t> old_lines = normal_range(line, at);
  if (!old_lines || at >= line.size()) return false;
  const char op = line[at++];
  if (op != 'a' && op != 'c' && op != 'd') return false;
  const std::optional<uint32_t> new_lines = normal_range(line, at);
  // The command must fill the whole line: "4a5,6" reads old 1, op 'a', new 2, and trailing text
  // rejects it.
  if (!new_lines || at != line.size()) return false;
  normal_open_ = true;
  // An add has no old lines and a delete no new ones, whatever their ranges say, and only a change
  // waits for "---". So "7,8d6" expects two "< " lines and "4a5,6" expects two "> " lines.
  normal_separator_ = op == 'c';
  normal_old_ = op == 'a' ? 0 : *old_lines;
  normal_new_ = op == 'd' ? 0 : *new_lines;
  return true;
}

}  // namespace mossglint::plugins::vcs_kit
