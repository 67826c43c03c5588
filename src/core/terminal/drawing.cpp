#include "core/terminal/drawing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/terminal/prompts.h"
#include "core/utils/control_sequences.h"

namespace mossglint::core::terminal {
namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view BLANK = " ";
// A cursor code's count is capped: a terminal stops at its margin, and a count past any pane width only adds blanks.
constexpr size_t MAX_COUNT = 1024;
// zsh's and fish's partial-line mark fills its row with blanks: no typed text holds this many before a carriage return.
constexpr size_t PARTIAL_LINE_MARK_BLANKS = 16;

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }
bool u_contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

size_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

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

// The cells of a line being drawn, one character each, no more than `limit` of them (the bytes of the line as
// written): cursor codes cost a few bytes and may ask for many blanks, which no reader of the line needs.
class Canvas {
 public:
  explicit Canvas(size_t limit) : limit_(limit) {}
  void put(std::string_view ch) {
    if (column_ >= limit_) return;
    if (column_ < cells_.size()) {
      cells_[column_] = ch;
    } else {
      cells_.resize(column_, BLANK);
      cells_.push_back(ch);
    }
    ++column_;
  }
  void home() { column_ = 0; }
  void left(size_t n) { column_ = n > column_ ? 0 : column_ - n; }
  void right(size_t n) { column_ = std::min(column_ + n, limit_); }
  void to(size_t column) { column_ = std::min(column, limit_); }
  void insert(size_t n) {
    if (column_ >= cells_.size()) return;
    cells_.insert(cells_.begin() + static_cast<ptrdiff_t>(column_), std::min(n, limit_), BLANK);
    if (cells_.size() > limit_) cells_.resize(limit_);
  }
  void erase(size_t n) {
    if (column_ >= cells_.size()) return;
    const size_t k = std::min(n, cells_.size() - column_);
    cells_.erase(cells_.begin() + static_cast<ptrdiff_t>(column_), cells_.begin() + static_cast<ptrdiff_t>(column_ + k));
  }
  void blank(size_t n) {
    for (size_t i = column_; i < cells_.size() && i < column_ + n; ++i) cells_[i] = BLANK;
  }
  void erase_to_end() { cells_.resize(std::min(cells_.size(), column_)); }
  void erase_to_cursor() {
    for (size_t i = 0; i <= column_ && i < cells_.size(); ++i) cells_[i] = BLANK;
  }
  void erase_all() { cells_.clear(); }

  std::string text() const {
    size_t bytes = 0;
    for (std::string_view c : cells_) bytes += c.size();
    std::string out;
    out.reserve(bytes);
    for (std::string_view c : cells_) out.append(c);
    return out;
  }

 private:
  std::vector<std::string_view> cells_;
  size_t column_ = 0;
  size_t limit_;
};

void apply(const Csi& c, Canvas& canvas) {
  if (c.private_mode) return;
  switch (c.final) {
    case 'C': canvas.right(c.count); break;
    case 'D': canvas.left(c.count); break;
    case 'G': canvas.to(c.count - 1); break;
    case '@': canvas.insert(c.count); break;
    case 'P': canvas.erase(c.count); break;
    case 'X': canvas.blank(c.count); break;
    case 'A': canvas.erase_all(); break;  // what follows draws the row above: the line shows that row
    case 'K':
    case 'J':
      if (c.param == 0) canvas.erase_to_end();
      else if (c.param == 1) canvas.erase_to_cursor();
      else canvas.erase_all();
      break;
    default: break;
  }
}

// The drawing of a line without the carriage returns that end it.
std::string draw(std::string_view s) {
  Canvas canvas(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      canvas.home();
      ++i;
    } else if (c == '\b') {
      canvas.left(1);
      ++i;
    } else if (c == ESC) {
      const size_t length = utils::removed_sequence_length(s, i);
      if (length == 0) {  // a lone ESC starts no code: it stays, as removal leaves it
        canvas.put(s.substr(i, 1));
        ++i;
        continue;
      }
      if (s[i + 1] == '[') apply(read_csi(s, i, length), canvas);
      i += length;
    } else if (is_control(c)) {
      ++i;
    } else {
      const size_t len = std::min(utf8_length(c), s.size() - i);
      canvas.put(s.substr(i, len));
      i += len;
    }
  }
  return canvas.text();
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

// Whether the codes of a line (its end's carriage returns aside) draw it otherwise than their removal leaves it: a
// code that moves the cursor, inserts or deletes, or an erase after a carriage return or backspace (elsewhere the
// cursor stands at the line's end and an erase takes nothing). A code that moves to another row (readline redraws a
// command longer than its row so) makes it no line one row can draw: false.
bool codes_move_cursor(std::string_view s) {
  bool moved_back = false, moves = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' || c == '\b') {
      moved_back = true;
    } else if (c == ESC) {
      const size_t length = utils::removed_sequence_length(s, i);
      if (length == 0 || s[i + 1] != '[') continue;
      const Csi csi = read_csi(s, i, length);
      if (!csi.private_mode) {
        // Up a row and back to its start: a redraw of the row above (readline draws a pasted command of several
        // rows again so, its prompt first), which the line shows.
        if (csi.final == 'A' && s.substr(i + length).starts_with('\r')) {
          moves = true;
          i += length - 1;
          continue;
        }
        if (u_contains("ABEFHfd", csi.final)) return false;
        moves = moves || u_contains("CDG@PX", csi.final) || ((csi.final == 'K' || csi.final == 'J') && moved_back);
      }
      i += length - 1;
    }
  }
  return moves;
}

}  // namespace

bool needs_drawing(std::string_view line) {
  line = without_line_end_crs(line);
  return std::any_of(line.begin(), line.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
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
      i += utf8_length(c);
    }
  }
  return std::none_of(shown.begin(), shown.end(), [](bool b) { return b; });
}

std::optional<size_t> remove_codes_in_place(char* data, size_t size) {
  const std::string_view text(data, size);
  if (utils::find_removed_sequence(text) == std::string_view::npos) return std::nullopt;
  size_t w = 0, r = 0;
  const auto keep = [&](size_t from, size_t to) {
    if (to > from && data + w != data + from) std::memmove(data + w, data + from, to - from);
    w += to - from;
  };
  std::string scratch;
  while (r < size) {
    const void* hit = std::memchr(data + r, ESC, size - r);
    if (hit == nullptr) break;
    const size_t esc = static_cast<size_t>(static_cast<const char*>(hit) - data);
    const void* before = esc > r ? memrchr(data + r, '\n', esc - r) : nullptr;
    const size_t line_start = before ? static_cast<size_t>(static_cast<const char*>(before) - data) + 1 : r;
    const void* after = std::memchr(data + esc, '\n', size - esc);
    const size_t line_end = after ? static_cast<size_t>(static_cast<const char*>(after) - data) : size;
    keep(r, line_start);
    const std::string_view line = without_line_end_crs(text.substr(line_start, line_end - line_start));
    bool done = false;
    if (codes_move_cursor(line) && !output_before_partial_line_mark(line)) {
      scratch = draw(line);
      // Only a command line is drawn (readline, zsh and fish draw it again as it is edited): other lines keep their
      // text, such as a CI runner's section marks, which it writes for the terminal to draw over.
      if (scratch.size() <= line.size() && read_prompt(scratch)) {
        std::memcpy(data + w, scratch.data(), scratch.size());
        w += scratch.size();
        keep(line_start + line.size(), line_end);  // the carriage returns of its end
        done = true;
      }
    }
    if (!done) {
      const size_t kept = utils::remove_control_sequences_in_place(data + line_start, line_end - line_start);
      keep(line_start, line_start + kept);
    }
    r = line_end;
  }
  keep(r, size);
  return w;
}

std::optional<std::string> codes_removed(std::string_view text) {
  if (utils::find_removed_sequence(text) == std::string_view::npos) return std::nullopt;
  std::string out(text);
  out.resize(*remove_codes_in_place(out.data(), out.size()));
  return out;
}

}  // namespace mossglint::core::terminal
