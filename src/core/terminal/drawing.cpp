#include "core/terminal/drawing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>
#include <vector>

#include "core/terminal/commands.h"
#include "core/terminal/screen.h"
#include "core/terminal/session.h"
#include "core/terminal/prompts.h"
#include "core/utils/control_sequences.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view BLANK = " ";
// A cursor code's count is capped: a terminal stops at its margin, and a count past any pane width only adds blanks.
constexpr size_t MAX_COUNT = 1024;
// zsh's and fish's partial-line mark fills its row with blanks: no typed text holds this many before a carriage return.
constexpr size_t PARTIAL_LINE_MARK_BLANKS = 16;
// One command's redraw spans a few rows of a pane: past these it is read line by line again.
constexpr size_t MAX_REDRAW_ROWS = 64;
constexpr size_t MAX_REDRAW_LINES = 256;
constexpr size_t MAX_REDRAW_BYTES = 65536;
constexpr size_t MAX_REDRAW_COLUMNS = 4096;
// No terminal a shell's line editor wraps in is narrower.
constexpr size_t MIN_WRAP_WIDTH = 20;

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }
bool u_contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

struct Csi {
  char final = 0;
  size_t count = 1;  // the first parameter, 1 when absent or 0 (for the moves)
  size_t param = 0;  // the first parameter as written (0 when absent)
  bool private_mode = false;
};

// The control sequence ESC "[" ... of `length` bytes at `at`.
Csi read_csi(std::string_view s, size_t at, size_t length) {
  Csi c;
  c.final = s[at + length - 1];
  size_t i = at + 2;
  c.private_mode = i < s.size() && (s[i] == '?' || s[i] == '>' || s[i] == '<' || s[i] == '=');
  size_t n = 0;
  for (; i < at + length - 1 && s[i] >= '0' && s[i] <= '9'; ++i) n = std::min<size_t>(n * 10 + (s[i] - '0'), MAX_COUNT);
  c.param = n;
  c.count = n == 0 ? 1 : n;
  return c;
}

// The drawing of a line without the carriage returns that end it, on a screen of unknown height: rows wrap at
// `width` where it is given (0: no row wraps, and the line draws into no more cells than its bytes). What it shows
// is the cursor's row, with the rows it wrapped from and onto.
std::string draw(std::string_view s, size_t width = 0) {
  Screen screen(width, 0, nullptr, std::max<size_t>(s.size(), 1));
  screen.write(s);
  return screen.line_at_cursor();
}

// The row width at which bash, zsh and dash's line editors wrapped a command line typed past it, 0 when the line
// did not wrap so: at the right margin they write a blank, which wraps to the next row, and a carriage return,
// and the command goes on over the blank. Read where the line's first carriage return follows a blank and what
// stands before it is a prompt with a command; `known` is the recording's width, taken when the blank stands at
// a row's end of it (else it is no wrap: fish and readline draw a frame of a command line ending in a blank so).
size_t shell_wrap_width(std::string_view line, size_t known) {
  // zsh's partial-line mark ends in blanks and a carriage return too: the first few such returns are read.
  constexpr int CANDIDATES = 4;
  size_t cr = 0;
  for (int n = 0; n < CANDIDATES; ++n, ++cr) {
    while ((cr = line.find('\r', cr)) != std::string_view::npos && (cr == 0 || line[cr - 1] != ' ')) ++cr;
    if (cr == std::string_view::npos) return 0;
    Screen screen(0, 0, nullptr, std::max<size_t>(cr, 1));
    screen.write(line.substr(0, cr));
    const size_t column = screen.column();
    if (column <= MIN_WRAP_WIDTH) continue;
    const std::optional<Prompt> prompt = read_prompt(screen.line_at_cursor());
    if (!prompt || prompt->command.empty()) continue;
    const size_t width = column - 1;
    if (known > 0) {
      if (width % known == 0) return known;
      continue;
    }
    // Where the width is not known, a carriage return that the cursor moves on from (fish's and readline's redraws
    // of a frame) is no wrap.
    const size_t next = cr + 1;
    const size_t length = next < line.size() && line[next] == ESC ? utils::removed_sequence_length(line, next) : 0;
    if (length > 0 && line[next + 1] == '[' && u_contains("CDG", line[next + length - 1])) continue;
    return width;
  }
  return 0;
}

// zsh and fish mark a partial line (output without a line end) with a character and blanks to the row's end, then a
// carriage return: the row wraps there, and what came before the mark stays on a row of its own that the drawing
// of one line cannot show. Such a line is not drawn.
bool output_before_partial_line_mark(std::string_view s) {
  const size_t cr = s.find('\r');
  if (cr == std::string_view::npos) return false;
  const std::string part = draw(s.substr(0, cr));
  const size_t end = part.find_last_not_of(' ');
  if (end == std::string::npos || part.size() - 1 - end < PARTIAL_LINE_MARK_BLANKS) return false;
  size_t mark = end;  // the mark's first byte
  while (mark > 0 && (static_cast<unsigned char>(part[mark]) & 0xC0) == 0x80) --mark;
  return part.find_first_not_of(' ') < mark;
}

// Whether the line opens with zsh's or fish's partial-line mark alone (a character, then blanks to the row's end and
// a carriage return; parts before it that draw nothing, such as a window title, aside): a new prompt follows it.
bool opens_with_partial_line_mark(std::string_view s) {
  for (size_t from = 0, cr; (cr = s.find('\r', from)) != std::string_view::npos; from = cr + 1) {
    const std::string part = draw(s.substr(from, cr - from));
    const size_t start = part.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const size_t end = part.find_last_not_of(' ');
    return part.size() - 1 - end >= PARTIAL_LINE_MARK_BLANKS &&
           start + utils::utf8_length(static_cast<unsigned char>(part[start])) == end + 1;
  }
  return false;
}

// What a line's codes (its end's carriage returns aside) do to the cursor, read in one pass:
//   - `within_row`: they draw the line otherwise than their removal leaves it, on its own row: a code that moves the
//     cursor, inserts or deletes, or an erase after a carriage return or backspace (elsewhere the cursor stands at
//     the line's end and an erase takes nothing). A code that moves to another row makes it no line one row can
//     draw (false), unless it goes up a row and back to its start: a redraw of the row above (readline draws a
//     pasted command of several rows again so, its prompt first), which the line shows alone;
//   - `up`: how far they move the cursor up from the row it starts on (ESC "[nA", "[nF", ESC "M"); `absolute`:
//     whether they move it to a row given by number (no reader knows which row that is).
struct CursorCodes {
  bool within_row = false;
  size_t up = 0;
  bool down = false;  // they move the cursor down a row (zsh comes back to the row below so)
  bool absolute = false;
  bool screen_switch = false;  // a full-screen program's screen is entered or left
  bool paste_on = false;       // bracketed paste is turned on (readline does so before its prompt)
};

CursorCodes cursor_codes(std::string_view s) {
  CursorCodes out;
  bool moved_back = false, moves = false, other_row = false;
  ptrdiff_t row = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' || c == '\b') {
      moved_back = true;
    } else if (c == ESC) {
      const size_t length = utils::removed_sequence_length(s, i);
      if (length == 2 && u_contains("MDE", s[i + 1])) {
        // Reverse index, index and next line: a row up or down (tmux's and screen's terminal types go up so).
        if (s[i + 1] == 'M') {
          out.up = std::max(out.up, static_cast<size_t>(std::max<ptrdiff_t>(0, -(--row))));
        } else {
          ++row;
          out.down = true;
        }
        if (s[i + 1] == 'M' && s.substr(i + 2).starts_with('\r')) moves = true;
        else other_row = true;
        ++i;
        continue;
      }
      if (length == 0 || s[i + 1] != '[') continue;
      const Csi csi = read_csi(s, i, length);
      if (csi.private_mode && (csi.final == 'l' || csi.final == 'h')) {  // counts are capped: read as written
        const std::string_view mode = s.substr(i + 3, length - 4);
        out.screen_switch = out.screen_switch || mode == "1049" || mode == "1047" || mode == "47";
        out.paste_on = out.paste_on || (mode == "2004" && csi.final == 'h');
      }
      if (!csi.private_mode) {
        const auto count = static_cast<ptrdiff_t>(csi.count);
        if (csi.final == 'A' || csi.final == 'F') row -= count;
        else if (csi.final == 'B' || csi.final == 'E') row += count, out.down = true;
        else if (u_contains("Hfd", csi.final)) out.absolute = true;
        out.up = std::max(out.up, static_cast<size_t>(std::max<ptrdiff_t>(0, -row)));
        if (csi.final == 'A' && s.substr(i + length).starts_with('\r')) moves = true;
        else if (u_contains("ABEFHfd", csi.final)) other_row = true;
        else moves = moves || u_contains("CDG@PX", csi.final) || ((csi.final == 'K' || csi.final == 'J') && moved_back);
      }
      i += length - 1;
    }
  }
  out.within_row = moves && !other_row;
  return out;
}

// The drawing of a command line whose codes move the cursor within its row (readline, zsh and fish draw it again as
// it is edited), when it reads as one and is no longer than the line; nothing otherwise.
std::optional<std::string> drawn_command_line(std::string_view line, const CursorCodes& codes, size_t known_width) {
  const size_t wrap = shell_wrap_width(line, known_width);
  if ((!codes.within_row && wrap == 0) || output_before_partial_line_mark(line)) return std::nullopt;
  std::string d = draw(line, wrap);
  if (d.size() > line.size() || !read_prompt(d)) return std::nullopt;
  return d;
}

// What a line (without its end's carriage returns) gives alone: its drawing as a command line, or its text without
// its codes.
// Removes the shift-out and shift-in bytes (a character set switch: fish writes "\x0f" after its colour codes under
// tmux's and screen's terminal types) from the `size` bytes at `data`; returns the size left.
size_t without_shifts(char* data, size_t size) {
  size_t w = 0;
  for (size_t r = 0; r < size; ++r)
    if (data[r] != '\x0e' && data[r] != '\x0f') data[w++] = data[r];
  return w;
}

// The line without its codes (and the shift bytes that go with them), in place; returns the size left.
size_t codes_dropped(char* data, size_t size) {
  const size_t kept = utils::remove_control_sequences_in_place(data, size);
  return std::memchr(data, '\x0f', kept) || std::memchr(data, '\x0e', kept) ? without_shifts(data, kept) : kept;
}

std::string alone(std::string_view line, const CursorCodes& codes, size_t known_width) {
  if (auto d = drawn_command_line(line, codes, known_width)) return std::move(*d);
  std::string out(line);
  out.resize(codes_dropped(out.data(), out.size()));
  return out;
}

// bash (readline) turns bracketed paste on right before it draws its prompt: where that code follows output on
// its line (a value printed without a line end) and a prompt follows it, the prompt and the command typed behind it
// start there. They are given after a carriage return, as zsh and fish draw a prompt after such output, so every
// reader finds the prompt at its line's start and the output before it. Never longer than the line.
std::optional<std::string> prompt_after_output(std::string_view line, const CursorCodes& codes, size_t known_width) {
  constexpr std::string_view PASTE_ON = "\x1b[?2004h";
  const size_t at = line.rfind(PASTE_ON);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string before(line.substr(0, at));
  before.resize(codes_dropped(before.data(), before.size()));
  if (draw(before).find_first_not_of(' ') == std::string::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + PASTE_ON.size());
  std::string after = alone(rest, cursor_codes(rest), known_width);
  if (!read_prompt(draw(after))) return std::nullopt;
  return before + "\r" + after;
}

// The lines of one command's redraw: a command line drawn again over several rows (bash 5.2 draws a pasted command of
// several lines, then goes up to its first row and draws it again; zsh and fish draw a command line of several rows
// as it is edited), read as a terminal draws them. It opens at a line whose codes move up, with the lines above it
// it reaches, and takes the lines that follow while the cursor comes back to rows that show something.
// Once closed, each line shows the row its drawing ends on, as the rows stand at the end: the last line to end on a
// row shows it, an earlier one only when it drew that row so itself, the others nothing (their ends kept). This
// holds when the rows read as one command (a prompt, then lines that continue its command) and fit in the lines'
// bytes; else each line gives what it gives alone.
class Redraw {
 public:
  // Opens with the lines `before` holds (output already given, each ended by a line feed), oldest first, written
  // from `start` on.
  Redraw(std::string_view before, size_t start, size_t known_width)
      : screen_(known_width, 0, nullptr, MAX_REDRAW_COLUMNS, MAX_REDRAW_ROWS), start_(start), known_width_(known_width) {
    for (size_t at = 0; at < before.size();) {
      const size_t lf = before.find('\n', at);
      const std::string_view line = before.substr(at, lf - at);
      const std::string_view content = without_line_end_crs(line);
      Line l{std::string(content), std::string(line.substr(content.size())) + "\n", 0};
      screen_.write(content);
      close_line(l, true);
      at = lf + 1;
    }
    screen_.mark_top();
  }

  // Whether the line (without its end's carriage returns; `moves` its codes' vertical moves) is drawn among these
  // rows: it goes up, it starts on a row or above rows that show something, or its codes move the cursor within its
  // row (fish puts the next row of a command line at its column so).
  bool takes(const CursorCodes& codes) const {
    if (codes.absolute || lines_.size() >= MAX_REDRAW_LINES || bytes_ >= MAX_REDRAW_BYTES || screen_.too_tall())
      return false;
    return codes.up > 0 || !screen_.empty_from_cursor() || codes.within_row;
  }

  // Draws the line (`codes` what its codes do); `end_crs` its end's carriage returns, `line_feed` whether a line
  // feed follows.
  void add(std::string_view line, const CursorCodes& codes, std::string_view end_crs, bool line_feed) {
    bytes_ += line.size() + end_crs.size() + (line_feed ? 1 : 0);
    went_down_ = went_down_ || codes.down;
    Line l{alone(line, codes, known_width_), std::string(end_crs), 0};
    if (line_feed) l.end.push_back('\n');
    screen_.write(line);
    close_line(l, line_feed);
  }

  // Writes the lines at `data + start` (the bytes up to `read`, where the input read so far ends, are free); returns
  // where the written text ends.
  size_t close(char* data, size_t read) const {
    std::string out;
    if (!laid_out(out, read - start_)) {
      out.clear();
      if (!as_rows(out, read - start_)) {
        out.clear();
        for (const Line& l : lines_) out.append(l.own).append(l.end);
      }
    }
    std::memcpy(data + start_, out.data(), out.size());
    return start_ + out.size();
  }

 private:
  struct Line {
    std::string own;  // what it gives alone
    std::string end;  // its end
    ptrdiff_t row;    // the row its drawing ends on, counted from the first row before any was added above
  };

  void close_line(Line& l, bool line_feed) {
    l.row = static_cast<ptrdiff_t>(screen_.row()) - static_cast<ptrdiff_t>(screen_.added_above());
    lines_.push_back(std::move(l));
    if (line_feed) screen_.write("\n");
  }

  // The rows themselves, once each, when the lines do not each end on a row of their own (zsh draws a command's
  // output on the line it drew the command on, a row down: only where a line's codes came down a row): when a row reads as a prompt with a command and the rows
  // fit in `room` bytes. Each row ends as the last line does, without its carriage returns where it has none.
  bool as_rows(std::string& out, size_t room) const {
    if (!went_down_ || screen_.too_tall() || lines_.empty()) return false;
    size_t shown = screen_.rows();
    while (shown > 0 && screen_.text(shown - 1).empty()) --shown;
    bool command = false;
    const std::string_view end = lines_.back().end;
    const std::string_view row_end = end.ends_with('\n') ? (end.size() > 1 ? "\r\n" : "\n") : "\n";
    // A row a line ended on ends as that line did.
    std::vector<std::string_view> ends(shown, row_end);
    for (const Line& l : lines_) {
      const auto r = static_cast<size_t>(l.row + static_cast<ptrdiff_t>(screen_.added_above()));
      if (r < shown && l.end.ends_with('\n')) ends[r] = l.end;
    }
    for (size_t r = 0; r < shown; ++r) {
      const std::string row = screen_.text(r);
      const std::optional<Prompt> prompt = read_prompt(row);
      command = command || (prompt && !prompt->command.empty());
      out.append(row);
      if (!screen_.wrapped(r)) out.append(r + 1 < shown ? ends[r] : end);
      if (out.size() > room) return false;
    }
    return command;
  }

  // The lines as the rows show them, when the rows from the first read as one command (a prompt, then rows that
  // continue its command) and fit in `room` bytes. Rows below the command's are its output: their lines give what
  // they give alone.
  bool laid_out(std::string& out, size_t room) const {
    if (screen_.too_tall()) return false;
    size_t shown = screen_.rows();
    while (shown > 0 && screen_.text(shown - 1).empty()) --shown;
    if (shown == 0) return false;
    // Rows the terminal wrapped at its width are one row here. Where the width is known, the lines given before
    // the redraw that it never went up to (the rows a wrapped line took account for) stay as they are.
    const size_t first = std::min(known_width_ ? screen_.top_reached() : 0, shown);
    std::vector<std::string> rows;
    std::vector<size_t> joined(screen_.rows(), SIZE_MAX);  // each row's place in `rows`; above `first`, none
    for (size_t r = first; r < shown; ++r) {
      if (r == first || !screen_.wrapped(r - 1)) rows.emplace_back();
      rows.back().append(screen_.text(r));
      joined[r] = rows.size() - 1;
    }
    for (size_t r = shown; r < joined.size(); ++r) joined[r] = rows.size() + (r - shown);
    shown = rows.size();
    if (shown == 0) return false;
    const std::optional<Prompt> prompt = read_prompt(rows[0]);
    if (!prompt || prompt->command.empty()) return false;
    CommandReader reader;
    reader.add_line(prompt->command);
    size_t command_rows = 1;
    for (; command_rows < shown && reader.continues(); ++command_rows) {
      const std::string_view row = rows[command_rows];
      reader.add_line(without_continuation_prompt(row));
    }
    // A heredoc's body is typed too (bash 5.2 draws a pasted one again from its command's row).
    for (size_t body = 0, body_lines = 0; command_rows < shown && body < reader.heredocs().size(); ++command_rows)
      take_body_line(rows[command_rows], reader.heredocs(), body, body_lines);
    const auto row_of = [&](const Line& l) {
      return joined[static_cast<size_t>(l.row + static_cast<ptrdiff_t>(screen_.added_above()))];
    };
    // The last line to end on each of the command's rows, in the rows' order; its output after them.
    std::vector<size_t> last(command_rows, lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i)
      if (row_of(lines_[i]) < command_rows) last[row_of(lines_[i])] = i;
    for (size_t r = 0; r < command_rows; ++r)
      if (last[r] == lines_.size() || (r > 0 && last[r] <= last[r - 1])) return false;
    // Each of the command's rows is shown once: by the first line that drew it so itself (as it was typed), else by
    // the last line to end on it. The other lines that end on it show nothing, nor their ends: a row drawn again
    // (bash 5.2 draws a pasted command once more from its first row) adds no line.
    std::vector<size_t> shower(last);
    for (size_t i = 0; i < lines_.size(); ++i) {
      const size_t row = row_of(lines_[i]);
      if (row < command_rows && shower[row] == last[row] && i < last[row] && draw(lines_[i].own) == rows[row])
        shower[row] = i;
    }
    for (size_t r = 1; r < command_rows; ++r)
      if (shower[r] <= shower[r - 1]) shower = last;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const Line& l = lines_[i];
      const size_t row = row_of(l);
      if (row == SIZE_MAX) {
        out.append(l.own).append(l.end);
        continue;
      }
      if (row >= command_rows && row < shown && i < last.back()) return false;
      if (row >= command_rows) {
        out.append(l.own).append(l.end);
      } else if (shower[row] == i) {
        out.append(draw(l.own) == rows[row] ? std::string_view(l.own) : std::string_view(rows[row])).append(l.end);
      }
      if (out.size() > room) return false;
    }
    return true;
  }

  Screen screen_;
  std::vector<Line> lines_;
  size_t start_;
  size_t known_width_;
  size_t bytes_ = 0;
  bool went_down_ = false;
};

// The `script` recordings in a text: where each starts (its first line, "Script started on ... COLUMNS="100"
// LINES="30"]"), the size it gives, and where it ends (after its "Script done on" line, else where the next one
// starts or the text ends). A recording may stand anywhere in a text (after other output, or several one after
// another).
class Recordings {
 public:
  struct Header {
    size_t at = 0;       // where its line starts
    size_t end = 0;      // where the recording ends
    size_t columns = 0;  // 0 when not given
    size_t lines = 0;
    bool sized() const { return columns > 0 && lines > 0; }
  };

  explicit Recordings(std::string_view text) {
    constexpr std::string_view HEADER = "Script started on ";
    constexpr std::string_view DONE = "\nScript done on ";
    for (size_t at = find(text, HEADER, 0); at != std::string_view::npos; at = find(text, HEADER, at + 1)) {
      if (at > 0 && text[at - 1] != '\n') continue;
      const size_t lf = text.find('\n', at);
      const std::string_view first = text.substr(at, std::min(lf - at, size_t{512}));
      headers_.push_back({at, text.size(), number_of(first, " COLUMNS=\""), number_of(first, " LINES=\"")});
    }
    for (size_t k = 0; k < headers_.size(); ++k) {
      const size_t next = k + 1 < headers_.size() ? headers_[k + 1].at : text.size();
      const size_t done = find(text.substr(0, next), DONE, headers_[k].at);
      const size_t done_end = done == std::string_view::npos ? next : text.find('\n', done + 1);
      headers_[k].end = done_end == std::string_view::npos ? next : std::min(next, done_end + 1);
    }
  }
  const std::vector<Header>& all() const { return headers_; }
  bool any_sized() const {
    return std::any_of(headers_.begin(), headers_.end(), [](const Header& h) { return h.sized(); });
  }
  // The width the last recording opened before `at` gives, 0 when none gives one (read in order).
  size_t at(size_t at) {
    while (next_ < headers_.size() && headers_[next_].at < at) current_ = headers_[next_++].columns;
    return current_;
  }

 private:
  static size_t find(std::string_view text, std::string_view what, size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* hit = memmem(text.data() + from, text.size() - from, what.data(), what.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
  }
  static size_t number_of(std::string_view first, std::string_view key) {
    const size_t at = first.find(key);
    if (at == std::string_view::npos) return 0;
    size_t n = 0, i = at + key.size();
    for (; i < first.size() && first[i] >= '0' && first[i] <= '9' && n <= MAX_REDRAW_COLUMNS; ++i)
      n = n * 10 + (first[i] - '0');
    return i < first.size() && first[i] == '"' && n <= MAX_REDRAW_COLUMNS ? n : 0;
  }

  std::vector<Header> headers_;
  size_t next_ = 0;
  size_t current_ = 0;
};

// Where a line leaves a full-screen program's screen (ESC "[?1049l", "[?1047l" or "[?47l", the last such code) and,
// when it entered it on the same line, where it did.
struct ScreenSwitch {
  size_t entered = std::string_view::npos;
  size_t left = 0;
  size_t length = 0;
};

constexpr std::array<std::string_view, 3> LEAVE = {"\x1b[?1049l", "\x1b[?1047l", "\x1b[?47l"};
constexpr std::array<std::string_view, 3> ENTER = {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"};
constexpr bool private_modes(const std::array<std::string_view, 3>& codes) {
  for (std::string_view code : codes)
    if (!code.starts_with("\x1b[?")) return false;
  return true;
}
static_assert(private_modes(LEAVE) && private_modes(ENTER), "first_code finds codes by their '?'");

std::optional<ScreenSwitch> leaves_alternate_screen(std::string_view line) {
  std::optional<ScreenSwitch> out;
  for (std::string_view code : LEAVE) {
    const size_t at = line.rfind(code);
    if (at != std::string_view::npos && (!out || at > out->left)) out = ScreenSwitch{std::string_view::npos, at, code.size()};
  }
  if (!out) return out;
  for (std::string_view code : ENTER) {
    const size_t at = line.substr(0, out->left).rfind(code);
    if (at != std::string_view::npos && (out->entered == std::string_view::npos || at > out->entered)) out->entered = at;
  }
  return out;
}

// A line that leaves a full-screen program's screen: what that program drew on the line goes on a line of its own
// (without its codes), and the main screen's row comes back as it stood, the drawing before the program and after
// it on one row (fish draws its next prompt and command line there): as any line, a command line drawn. Never
// longer than the line: the code that leaves takes more bytes than the line feed added.
std::string main_screen_line(std::string_view line, const ScreenSwitch& sw, size_t known_width) {
  const bool entered_here = sw.entered != std::string_view::npos;
  const size_t alt_from = entered_here ? sw.entered : 0;
  std::string alt(line.substr(alt_from, sw.left - alt_from));
  alt.resize(codes_dropped(alt.data(), alt.size()));
  std::string main(entered_here ? line.substr(0, sw.entered) : std::string_view());
  main.append(line.substr(sw.left + sw.length));
  std::string out;
  if (alt.find_first_not_of(" \t\r\b") != std::string::npos) out.append(alt).push_back('\n');
  out.append(alone(main, cursor_codes(main), known_width));
  return out;
}

// Where the first of `codes` stands in `s` (npos when none), and its length.
// Every code is ESC "[?" ...: the line is read for its '?' (far rarer than ESC in a coloured line), once.
std::pair<size_t, size_t> first_code(std::string_view s, const std::array<std::string_view, 3>& codes) {
  constexpr size_t MARK = 2;  // where the '?' stands in a code
  for (size_t q = s.find('?', MARK); q != std::string_view::npos; q = s.find('?', q + 1)) {
    if (s[q - 2] != ESC || s[q - 1] != '[') continue;
    const std::string_view rest = s.substr(q - MARK);
    for (std::string_view code : codes)
      if (rest.starts_with(code)) return {q - MARK, code.size()};
  }
  return {std::string_view::npos, 0};
}

// Whether a line draws nothing but its characters where the cursor stands: no carriage return, backspace or other
// byte that moves the cursor, and only codes that draw nothing (colour, titles, the modes that move nothing, and
// bracketed paste turned on before anything is drawn). Such a line is kept as written on a recording's screen.
bool draws_only_characters(std::string_view line) {
  bool shown = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c != 0x7f) {
      if (c == '$' && padding_length(line, i) > 0) return false;  // drawn as nothing
      shown = shown || c != ' ';
      continue;
    }
    if (c == '\r' || c == '\b' || c == '\n' || c == '\v' || c == '\f') return false;
    if (c != ESC) continue;  // a tab; the bytes that draw nothing
    const size_t length = utils::removed_sequence_length(line, i);
    if (length == 0) return false;
    const std::string_view seq = line.substr(i, length);
    i += length - 1;
    const char kind = seq[1];
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_' || (kind >= ' ' && kind <= '/')) continue;
    if (length == 2) {
      if (kind == '=' || kind == '>') continue;
      return false;
    }
    const char final = seq.back();
    const char marker = seq[2];
    const bool intermediate = seq.size() > 3 && seq[seq.size() - 2] >= ' ' && seq[seq.size() - 2] <= '/';
    if (intermediate) {
      if (final == 'q') continue;  // the cursor's shape
      return false;
    }
    if (marker == '>' || marker == '<' || marker == '=') continue;
    if (marker == '?') {
      if (final != 'h' && final != 'l') continue;
      const std::string_view modes = seq.substr(3, seq.size() - 4);
      for (size_t at = 0; at <= modes.size();) {
        const size_t semi = std::min(modes.find(';', at), modes.size());
        const std::string_view mode = modes.substr(at, semi - at);
        if (mode == "1049" || mode == "1047" || mode == "47" || mode == "1048" || mode == "7" || mode == "6")
          return false;
        if (mode == "2004" && final == 'h' && shown) return false;  // its column is noted (a prompt after output)
        at = semi + 1;
      }
      continue;
    }
    if (final == 'm' || final == 'n' || final == 'c' || final == 't') continue;
    return false;
  }
  return true;
}

// What a line of a full-screen program's screen shows as text: the line without its codes and without the bytes
// that move the cursor or draw nothing (its tabs kept).
void append_program_text(std::string& out, std::string_view line) {
  const size_t from = out.size();
  out.append(line);
  const size_t kept = from + utils::remove_control_sequences_in_place(out.data() + from, out.size() - from);
  size_t w = from;
  for (size_t r = from; r < kept; ++r) {
    const auto c = static_cast<unsigned char>(out[r]);
    if (c >= 0x20 || c == '\t') out[w++] = out[r];
  }
  out.resize(w);
}

// A `script` recording whose first line gives its size, drawn whole on a screen of that size, from that line to its
// end: what it gives is the lines the terminal showed, in order, each row a line (rows it wrapped at its width
// joined), rows that scrolled off its top or that a clear of the screen took as they stood then. A line that draws
// only its characters is kept as written (colour codes aside) until something draws over it. A line a program drew
// after the prompt's bracketed paste code, on a row where output without a line end stands, comes after a carriage
// return (the output before it), as zsh and fish draw it. A full-screen program's screen is put away when it ends,
// and its text (without codes) comes before the row the cursor comes back to; where the recording's command draws
// the whole session on the alternate screen from its first line (a multiplexer: tmux), that screen's rows are the
// session's when one reads as a prompt with a command.
class Recording final : public ScreenSink {
 public:
  Recording(std::string_view text, size_t columns, size_t lines) : text_(text), screen_(columns, lines, this) {
    const size_t first_end = text.find('\n');
    const size_t second_end = first_end == std::string_view::npos ? first_end : text.find('\n', first_end + 1);
    line_end_ = second_end != std::string_view::npos && second_end > 0 && text[second_end - 1] == '\r' ? "\r\n" : "\n";
    out_.reserve(text.size());
  }

  // The lines shown; nothing when they take more bytes than the recording (cursor codes put a few characters far
  // apart, or a split window's panes kept more than was written).
  std::optional<std::string> draw() {
    bool first = true;
    drawing_ = true;
    for (size_t at = 0; at < text_.size();) {
      const size_t lf = text_.find('\n', at);
      const size_t line_end = lf == std::string_view::npos ? text_.size() : lf + 1;
      const std::string_view whole = text_.substr(at, line_end - at);
      const std::string_view body = whole.substr(0, whole.size() - (lf == std::string_view::npos ? 0 : 1));
      const std::string_view content = without_line_end_crs(body);
      const std::string_view end = whole.substr(content.size());
      if (!(lf != std::string_view::npos && (!screen_.on_alternate() || session_) &&
            draws_only_characters(content) && screen_.keep(content, end)))
        draw_line(content, end, at > 0 && first);
      if (at > 0) first = false;
      at = line_end;
      if (out_.size() > text_.size() || screen_.stopped()) return std::nullopt;
    }
    drawing_ = false;
    if (screen_.on_alternate()) leave(LEAVE[0]);
    screen_.finish();
    if (screen_.overflowed()) return std::nullopt;
    if (!text_.ends_with('\n') && out_.ends_with(line_end_)) out_.resize(out_.size() - line_end_.size());
    take_spare_returns();
    if (out_.size() > text_.size()) return std::nullopt;
    return std::move(out_);
  }

  void line(const ShownLine& l) override {
    if (!l.program.empty()) {
      out_.append(l.program);
      return;
    }
    const size_t from = out_.size();
    out_.append(l.text);
    if (!l.end.empty()) {  // a line kept as written: its codes go
      out_.resize(from + codes_dropped(out_.data() + from, l.text.size()));
      remove_padding(from);
    }
    const std::string_view text = std::string_view(out_).substr(from);
    const size_t prompt_at = prompt_after_value(text, l.mark);
    const std::string_view end = l.end.empty() ? line_end_ : l.end;
    if (prompt_at != std::string_view::npos) {
      out_.insert(from + prompt_at, "\r");
      if (end.starts_with('\r')) spare_returns_.push_back(out_.size());
    }
    out_.append(end);
    check_room();
  }

  // No more than it takes to outgrow the recording for good (each carriage return take_spare_returns() may take
  // came with a byte of its own).
  void empty_lines(size_t n) override {
    const size_t limit = text_.size() + spare_returns_.size();
    const size_t room = out_.size() <= limit ? (limit - out_.size()) / line_end_.size() + 1 : 0;
    for (size_t k = std::min(n, room); k > 0; --k) out_.append(line_end_);
    check_room();
  }

 private:
  // Where a prompt drawn on the row of a value printed without a line end starts (where bracketed paste was turned
  // on, `mark`, or where a prompt this session drew before stands after text without a blank), npos where none does:
  // it comes after a carriage return, the value before it, as zsh and fish draw it. A prompt at the line's start is
  // learnt.
  size_t prompt_after_value(std::string_view text, size_t mark) {
    const auto value_then_prompt = [&](size_t at) {
      return at > 0 && at < text.size() && text.substr(0, at).find_first_not_of(' ') != std::string_view::npos &&
             read_prompt(text.substr(at));
    };
    if (mark != std::string_view::npos && value_then_prompt(mark)) return mark;
    // The line's own prompt, if it opens with one.
    const std::optional<Prompt> own = may_show_prompt(text) ? read_prompt(text) : std::nullopt;
    const size_t own_end = own && !own->command.empty() ? static_cast<size_t>(own->command.data() - text.data()) : 0;
    // A value runs into a prompt the session drew (it has a command after it), or zsh's partial-line mark and blanks
    // to the row's end stand between them. Where the value runs into the prompt's first word ("sk-live-1dev@box:~$
    // ls" reads as a prompt of its own), that prompt ends where the session's does, and is more than a bare mark (a
    // new prompt "dev@box:~$ " ends as "$ " does).
    for (const std::string& prompt : prompts_) {
      const size_t at = text.find(prompt);
      if (at == 0) break;
      if (at == std::string_view::npos || utils::trim_end(text.substr(0, at)).find(' ') != std::string_view::npos ||
          (own_end > 0 && (at + prompt.size() != own_end || prompt.size() <= BARE_PROMPT)))
        continue;
      const std::optional<Prompt> after = read_prompt(text.substr(at));
      if (after && !after->command.empty()) return at;
    }
    if (own_end > 0) {
      if (session_) command_seen_ = true;
      learn(text.substr(0, own_end), *own);
    }
    return std::string_view::npos;
  }

  // Where the carriage returns put before prompts found on a value's row make the text longer than the recording
  // (no code was removed to make room: TERM=dumb, dash), the first of them come from their lines' ends (the pty's
  // CR LF becomes LF).
  void take_spare_returns() {
    if (out_.size() <= text_.size()) return;
    size_t excess = out_.size() - text_.size(), w = 0, next = 0;
    for (size_t r = 0; r < out_.size(); ++r) {
      if (excess > 0 && next < spare_returns_.size() && spare_returns_[next] == r) {
        ++next;
        --excess;
        continue;
      }
      out_[w++] = out_[r];
    }
    out_.resize(w);
  }

  // Lines that take more bytes than the recording are not used (draw() gives nothing): the rest of its line is not
  // drawn (cursor codes may put a row's last character far out, or scroll many rows off, in a few bytes).
  void check_room() {
    if (drawing_ && out_.size() > text_.size()) screen_.stop();
  }

  // A bare mark and its blank: "$ ", "# ".
  static constexpr size_t BARE_PROMPT = 2;

  // The prompts the session drew with a command, the latest first (strict forms).
  void learn(std::string_view prompt, const Prompt& form) {
    constexpr size_t KEPT = 4, SHORTEST = 2;
    if (!form.strict || prompt.size() < SHORTEST || (!prompts_.empty() && prompts_.front() == prompt)) return;
    const auto known = std::find(prompts_.begin(), prompts_.end(), prompt);
    if (known != prompts_.end()) prompts_.erase(known);
    prompts_.insert(prompts_.begin(), std::string(prompt));
    if (prompts_.size() > KEPT) prompts_.pop_back();
  }

  // The bytes that draw nothing (padding, bells) go from a kept line's text.
  void remove_padding(size_t from) {
    size_t w = from;
    for (size_t r = from; r < out_.size(); ++r) {
      const auto c = static_cast<unsigned char>(out_[r]);
      if (c >= 0x20 || c == '\t' || c == ESC) out_[w++] = out_[r];
    }
    out_.resize(w);
  }

  // Draws a line (its end's carriage returns apart) and its end, switching screens where its codes do.
  void draw_line(std::string_view content, std::string_view end, bool first_line) {
    for (size_t pos = 0;;) {
      const std::string_view rest = content.substr(pos);
      if (screen_.on_alternate()) {
        const auto [leave_at, length] = first_code(rest, LEAVE);
        if (leave_at > 0) program_.push_back({rest.substr(0, leave_at), false});
        if (leave_at == std::string_view::npos) {
          if (session_) screen_.write(rest);
          break;
        }
        if (session_) screen_.write(rest.substr(0, leave_at));
        leave(rest.substr(leave_at, length));
        pos += leave_at + length;
        continue;
      }
      const auto [enter_at, length] = first_code(rest, ENTER);
      if (enter_at == std::string_view::npos) {
        screen_.write(rest);
        break;
      }
      screen_.write(rest.substr(0, enter_at));
      // The recording's command draws the whole session there: the rows above go off the screen first.
      session_ = first_line && [&] {
        std::string before;
        append_program_text(before, content.substr(0, pos + enter_at));
        return before.find_first_not_of(' ') == std::string::npos;
      }();
      if (session_) {
        screen_.scroll_off_above_cursor();
        session_out_ = out_.size();
        command_seen_ = false;
      }
      screen_.write(rest.substr(enter_at, length));
      screen_.keep_alternate(session_);
      program_.clear();
      pos += enter_at + length;
    }
    if (screen_.on_alternate() && !session_) {
      if (end.ends_with('\n')) program_.push_back({{}, true});
    } else {
      screen_.write(end);
    }
  }

  // The code that leaves the alternate screen: a program's text comes before the row the cursor comes back to; the
  // rows of a session that shows no prompt with a command were a program's screen.
  void leave(std::string_view code) {
    screen_.write(code);
    if (session_ && !command_seen_) {
      out_.resize(session_out_);
      while (!spare_returns_.empty() && spare_returns_.back() >= out_.size()) spare_returns_.pop_back();
    }
    if (!session_ || !command_seen_) {
      std::string program, text;
      for (const ProgramPiece& p : program_) {
        if (p.line_end) program.push_back('\n');
        else append_program_text(program, p.drawn);
      }
      for (size_t at = 0; at < program.size();) {
        const size_t lf = std::min(program.find('\n', at), program.size());
        const std::string_view piece = std::string_view(program).substr(at, lf - at);
        if (piece.find_first_not_of(" \t") != std::string_view::npos) text.append(piece).append(line_end_);
        at = lf + 1;
      }
      if (!text.empty()) screen_.attach(text);
    }
    session_ = command_seen_ = false;
    screen_.keep_alternate(false);
    program_.clear();
  }

  std::string_view text_;
  Screen screen_;
  std::string_view line_end_;
  std::string out_;
  // What the program on the alternate screen drew, read as text only where it is shown (a session's is not).
  struct ProgramPiece {
    std::string_view drawn;
    bool line_end = false;
  };
  std::vector<ProgramPiece> program_;
  std::vector<std::string> prompts_;
  std::vector<size_t> spare_returns_;  // where a line's end holds a carriage return before its line feed
  bool session_ = false, command_seen_ = false;
  bool drawing_ = false;  // the recording's lines are being drawn (not its end)
  size_t session_out_ = 0;
};

}  // namespace

bool needs_drawing(std::string_view line) {
  line = without_line_end_crs(line);
  const auto control_in = [](std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
  };
  // Eight bytes at a time (nearly every line holds no control byte): a word with a byte below 0x20 (a tab too) or
  // a DEL is read byte by byte.
  constexpr uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step, exactly: below 0x20 but a tab, or a DEL.
  const __m128i below = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t'), del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(x, below), below);
    const __m128i control = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, tab), low), _mm_cmpeq_epi8(x, del));
    if (_mm_movemask_epi8(control) != 0) return true;
  }
#endif
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t x = 0;
    std::memcpy(&x, line.data() + i, 8);
    const uint64_t del = x ^ (ONES * 0x7F);
    if ((((x - ONES * 0x20) & ~x) | ((del - ONES) & ~del)) & HIGH)
      if (control_in(line.substr(i, 8))) return true;
  }
  return control_in(line.substr(i));
}

bool output_ends_at_partial_line_mark(std::string_view line) {
  return output_before_partial_line_mark(without_line_end_crs(line));
}

std::string_view without_line_end_crs(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string drawn(std::string_view line) { return draw(without_line_end_crs(line)); }

std::string_view drawn(std::string_view line, std::string& storage) {
  if (!needs_drawing(line)) return without_line_end_crs(line);
  storage = drawn(line);
  return storage;
}

std::string_view last_frame(std::string_view line) {
  line = without_line_end_crs(line);
  const size_t cr = line.rfind('\r');
  return cr == std::string_view::npos ? line : line.substr(cr + 1);
}

bool shows_only_a_drawn_over_mark(std::string_view line) {
  line = without_line_end_crs(line);
  // Per column: whether a character other than a blank stands there.
  std::vector<bool> shown;
  size_t column = 0, marks = 0;
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '\r') {
      column = 0;
      ++i;
    } else if (c == '\b') {
      column = column > 0 ? column - 1 : 0;
      ++i;
    } else if (is_control(c)) {
      ++i;
    } else {
      if (column == shown.size()) shown.push_back(false);
      shown[column] = c != ' ' && c != '\t';
      if (shown[column] && ++marks > 1) return false;
      ++column;
      i += utils::utf8_length(c);
    }
  }
  return std::none_of(shown.begin(), shown.end(), [](bool b) { return b; });
}

namespace {

// The lines of [from, to) without their codes, each line whose codes move the cursor drawn (see codes_removed),
// written at `w` (never past what was read); returns where the written text ends.
size_t draw_lines(char* data, size_t from, size_t to, size_t w, Recordings& recordings) {
  const std::string_view text(data, to);
  size_t r = from;
  const size_t size = to;
  const auto keep = [&](size_t begin, size_t end) {
    if (end > begin && data + w != data + begin) std::memmove(data + w, data + begin, end - begin);
    w += end - begin;
  };
  // The redraw under way: its lines are written once it closes. Every line is read while one is open; else only the
  // lines holding an ESC.
  std::optional<Redraw> redraw;
  while (r < size) {
    size_t line_start = r;
    if (!redraw) {
      const void* hit = std::memchr(data + r, ESC, size - r);
      if (hit == nullptr) break;
      const size_t esc = static_cast<size_t>(static_cast<const char*>(hit) - data);
      const void* before = esc > r ? memrchr(data + r, '\n', esc - r) : nullptr;
      line_start = before ? static_cast<size_t>(static_cast<const char*>(before) - data) + 1 : r;
      keep(r, line_start);
      r = line_start;
    }
    const void* after = std::memchr(data + line_start, '\n', size - line_start);
    const size_t line_end = after ? static_cast<size_t>(static_cast<const char*>(after) - data) : size;
    const std::string_view whole = text.substr(line_start, line_end - line_start);
    const std::string_view line = without_line_end_crs(whole);
    const bool escaped = std::memchr(line.data(), ESC, line.size()) != nullptr;
    const size_t known_width = recordings.at(line_start);
    // Only codes move the cursor to another row or within it (carriage returns and backspaces are drawn alike).
    const CursorCodes codes = escaped ? cursor_codes(line) : CursorCodes{};
    const std::optional<ScreenSwitch> left_screen = codes.screen_switch ? leaves_alternate_screen(line) : std::nullopt;
    // A partial-line mark starts the next prompt: the command drawn before it is done.
    if (redraw && (left_screen || !redraw->takes(codes) || opens_with_partial_line_mark(line))) {
      w = redraw->close(data, r);
      redraw.reset();
      if (!escaped) continue;  // read again as any line
    }
    if (left_screen) {
      const std::string out = main_screen_line(line, *left_screen, known_width);
      std::memcpy(data + w, out.data(), out.size());
      w += out.size();
      keep(line_start + line.size(), line_end);  // the carriage returns of its end
      r = line_end;
      continue;
    }
    if (!redraw && codes.up > 0 && !codes.absolute) {
      // The rows it goes up to are the lines given before it.
      size_t from = w;
      for (size_t n = 0; n < std::min(codes.up, MAX_REDRAW_ROWS) && from > 0; ++n) {
        const void* nl = from > 1 ? memrchr(data, '\n', from - 1) : nullptr;
        from = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : 0;
      }
      // Where no recording gives the width, the width at which the line's shell wrapped it (if it did).
      redraw.emplace(std::string_view(data + from, w - from), from,
                     known_width > 0 ? known_width : shell_wrap_width(line, 0));
    }
    if (redraw) {
      redraw->add(line, codes, whole.substr(line.size()), after != nullptr);
      r = after ? line_end + 1 : line_end;
      continue;
    }
    std::optional<std::string> d = drawn_command_line(line, codes, known_width);
    if (!d && codes.paste_on) d = prompt_after_output(line, codes, known_width);
    if (d) {
      std::memcpy(data + w, d->data(), d->size());
      w += d->size();
      keep(line_start + line.size(), line_end);  // the carriage returns of its end
    } else {
      const size_t kept = codes_dropped(data + line_start, line_end - line_start);
      keep(line_start, line_start + kept);
    }
    r = line_end;
  }
  if (redraw) w = redraw->close(data, r);
  keep(r, size);
  return w;
}

// remove_codes_in_place on a text whose recordings were found.
size_t codes_removed_in_place(char* data, size_t size, bool recordings_drawn, Recordings& recordings) {
  const std::string_view text(data, size);
  if (recordings_drawn) return draw_lines(data, 0, size, 0, recordings);
  size_t w = 0, r = 0;
  // A recording that gives its size is drawn whole on a screen of that size; the text around it line by line.
  for (const Recordings::Header& h : recordings.all()) {
    if (!h.sized() || h.at < r) continue;
    w = draw_lines(data, r, h.at, w, recordings);
    std::optional<std::string> shown =
        Recording(text.substr(h.at, h.end - h.at), h.columns, h.lines).draw();
    if (shown) {
      std::memcpy(data + w, shown->data(), shown->size());
      w += shown->size();
    } else {
      w = draw_lines(data, h.at, h.end, w, recordings);
    }
    r = h.end;
  }
  return draw_lines(data, r, size, w, recordings);
}

// Whether the text holds a code to remove, or a recording to draw.
bool has_codes(std::string_view text, const Recordings& recordings, bool recordings_drawn) {
  return utils::find_removed_sequence(text) != std::string_view::npos || (!recordings_drawn && recordings.any_sized());
}

}  // namespace

std::optional<size_t> remove_codes_in_place(char* data, size_t size, bool recordings_drawn) {
  Recordings recordings(std::string_view(data, size));
  if (!has_codes(std::string_view(data, size), recordings, recordings_drawn)) return std::nullopt;
  return codes_removed_in_place(data, size, recordings_drawn, recordings);
}

std::optional<std::string> codes_removed(std::string_view text) {
  Recordings recordings(text);  // where they stand in the copy too
  if (!has_codes(text, recordings, false)) return std::nullopt;
  std::string out(text);
  out.resize(codes_removed_in_place(out.data(), out.size(), false, recordings));
  return out;
}

}  // namespace mossglint::core::terminal
