#include "core/terminal/screen.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "core/utils/control_sequences.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

constexpr char ESC = '\x1b';
constexpr size_t TAB_STOP = 8;
constexpr size_t MAX_PARAM = 65535;
constexpr size_t NPOS = std::string_view::npos;

bool printable_ascii(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f; }

// The columns a character takes: 0 for a combining mark (and the other characters drawn on the one before), 2 for
// a wide one. A byte that opens no character is one column, as the terminal shows its replacement.
size_t width_of(char32_t cp, size_t length) {
  if (cp == 0xFFFD && length == 1) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w <= 0 ? 0 : static_cast<size_t>(std::min(w, 2));
}

// std::rotate of [first, last) to start at `middle`, the shorter part held aside and the longer moved at once (a
// row scrolled costs no step per row of its region).
void rotate_rows(std::vector<uint32_t>& order, size_t first, size_t middle, size_t last) {
  std::array<uint32_t, Screen::MAX_LINES> held;
  uint32_t* const v = order.data();
  const size_t head = middle - first, tail = last - middle;
  if (head == 0 || tail == 0) return;
  if (std::min(head, tail) > held.size()) {
    std::rotate(v + first, v + middle, v + last);
  } else if (head <= tail) {
    std::memcpy(held.data(), v + first, head * sizeof *v);
    std::memmove(v + first, v + middle, tail * sizeof *v);
    std::memcpy(v + first + tail, held.data(), head * sizeof *v);
  } else {
    std::memcpy(held.data(), v + middle, tail * sizeof *v);
    std::memmove(v + first + tail, v + first, head * sizeof *v);
    std::memcpy(v + first, held.data(), tail * sizeof *v);
  }
}

}  // namespace

// The parameters of a control sequence ESC "[" ... (at most four are read; 0 where absent).
struct Screen::Params {
  std::array<size_t, 4> p{0, 0, 0, 0};
  size_t count = 0;
  char marker = 0;        // a private marker: '?', '>', '<' or '='
  bool intermediate = false;
  char final = 0;
  size_t at_least_one(size_t i) const { return p[i] == 0 ? 1 : p[i]; }
};

// The control sequence ESC "[" at `at`, read in one pass: its length as utils::removed_sequence_length gives it (0
// where it is not whole) and its parameters.
size_t Screen::read_csi(std::string_view s, size_t at, Params& out) {
  size_t k = at + 2;
  if (k < s.size() && (s[k] == '?' || s[k] == '>' || s[k] == '<' || s[k] == '=')) out.marker = s[k++];
  const size_t body = k;
  size_t n = 0, separators = 0;
  for (; k < s.size() && s[k] >= '0' && s[k] <= '?'; ++k) {
    const char c = s[k];
    if (c >= '0' && c <= '9') {
      if (n < out.p.size()) out.p[n] = std::min<size_t>(out.p[n] * 10 + static_cast<size_t>(c - '0'), MAX_PARAM);
    } else if (c == ';' || c == ':') {
      ++n;
      ++separators;
    }
  }
  const size_t intermediates = k;
  while (k < s.size() && s[k] >= ' ' && s[k] <= '/') ++k;
  if (k >= s.size() || s[k] < '@' || s[k] > '~') return 0;
  out.intermediate = k > intermediates;
  out.final = s[k];
  out.count = (k > body ? 1 : 0) + separators;
  return k + 1 - at;
}

size_t padding_length(std::string_view s, size_t at) {
  // "$<", a delay in milliseconds ("5", "2.5"), "*" or "/" marks, ">": a few bytes at most.
  constexpr size_t LONGEST = 10;
  if (!s.substr(at).starts_with("$<")) return 0;
  size_t i = at + 2;
  const size_t digits = i;
  while (i < s.size() && i < at + LONGEST && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return 0;
  if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') i += 2;
  while (i < s.size() && i < at + LONGEST && (s[i] == '*' || s[i] == '/')) ++i;
  return i < s.size() && s[i] == '>' ? i + 1 - at : 0;
}

Screen::Screen(size_t columns, size_t lines, ScreenSink* sink, size_t cell_limit, size_t max_rows)
    : columns_(std::min(columns, MAX_COLUMNS)),
      lines_(columns == 0 ? 0 : std::min(lines, MAX_LINES)),
      sink_(sink),
      cell_limit_(std::max<size_t>(cell_limit, 1)),
      max_rows_(std::max<size_t>(max_rows, 1)) {
  const size_t shown = known() ? lines_ : 1;
  pool_.resize(shown);
  for (size_t y = 0; y < shown; ++y) order_.push_back(static_cast<uint32_t>(y));
  bottom_ = shown - 1;
  mark_blank(0, bottom_);
}

// --- Characters ---

std::string_view Screen::cell_text(const Cell& c) const {
  if (c.size == LONG) {
    uint32_t index;
    std::memcpy(&index, c.bytes.data(), sizeof index);
    return long_[index];
  }
  return std::string_view(c.bytes.data(), c.size);
}

// A wide character one of whose halves is drawn over loses the other.
void Screen::blank_halves(Row& row, size_t from, size_t to) {
  if (from < row.cells.size() && row.cells[from].size == 0 && from > 0) row.cells[from - 1] = Cell{};
  if (to > 0 && to - 1 < row.cells.size() && row.cells[to - 1].width == 2 && to < row.cells.size())
    row.cells[to] = Cell{};
}

void Screen::set_cell(Row& row, size_t x, std::string_view ch, size_t width) {
  if (row.cells.size() < x + width) row.cells.resize(x + width);
  if (wide_seen_) blank_halves(row, x, x + width);
  Cell& cell = row.cells[x];
  if (ch.size() <= cell.bytes.size()) {
    std::memcpy(cell.bytes.data(), ch.data(), ch.size());
    cell.size = static_cast<uint8_t>(ch.size());
  } else {
    const auto index = static_cast<uint32_t>(long_.size());
    long_.emplace_back(ch);
    std::memcpy(cell.bytes.data(), &index, sizeof index);
    cell.size = LONG;
  }
  cell.width = static_cast<uint8_t>(width);
  if (width == 2) row.cells[x + 1] = Cell{{0, 0, 0, 0}, 0, 0};
}

void Screen::put(std::string_view ch, size_t width) {
  if (width == 0) {
    combine(ch);
    return;
  }
  if (width == 2) wide_seen_ = true;
  if (columns_ > 0 && width > columns_) return;  // a screen narrower than the character shows none of it
  if (columns_ == 0) {  // the width unknown: no wrap, and no more cells than the limit
    if (x_ + width > cell_limit_) return;
    Row& row = at(y_);
    if (insert_) insert_cells(width);
    set_cell(row, x_, ch, width);
    x_ += width;
    return;
  }
  if (pending_ && autowrap_) wrap_row();
  pending_ = false;
  if (x_ + width > columns_) {  // a wide character at the last column goes to the next row
    if (autowrap_) {
      touch(y_);
      wrap_row();
    } else {
      x_ = columns_ - width;
    }
  }
  // A line-drawing glyph (U+2500 to U+257F) or a cell on a background drawn anew may be a pane border; a split
  // window's row drawn over is weighed.
  const bool rule = shaded_ || (ch.size() == 3 && static_cast<unsigned char>(ch[0]) == 0xE2 &&
                                (static_cast<unsigned char>(ch[1]) == 0x94 || static_cast<unsigned char>(ch[1]) == 0x95));
  const bool over = split_ && y_ != live_row_;
  const bool changed = (over || (rule && tracking())) &&
                       (x_ >= at(y_).cells.size() || cell_text(at(y_).cells[x_]) != ch || at(y_).cells[x_].shaded != shaded_);
  if (over && changed) check_erase(y_, x_, x_ + width);
  touch(y_);
  if (insert_) insert_cells(width);
  Row& row = at(y_);
  set_cell(row, x_, ch, width);
  row.cells[x_].shaded = shaded_;
  if (width == 2) row.cells[x_ + 1].shaded = shaded_;
  if (rule && changed) mark_rule(row);
  live_row_ = y_;
  live_column_ = x_;
  x_ += width;
  if (x_ >= columns_) {
    x_ = columns_ - 1;
    pending_ = autowrap_;
  }
}

// The cursor's row runs on into the next, where the cursor goes.
void Screen::wrap_row() {
  ++changes_;
  at(y_).wrapped = true;
  x_ = 0;
  index();
}

// A combining mark (or another character of no width) joins the character before the cursor.
void Screen::combine(std::string_view mark) {
  size_t x = x_;  // at the right margin the cursor stands on the last character drawn
  if (!pending_) {
    if (x == 0) return;
    --x;
  }
  touch(y_);
  Row& row = at(y_);
  if (x < row.cells.size() && row.cells[x].size == 0 && x > 0) --x;
  if (x >= row.cells.size()) return;
  Cell& cell = row.cells[x];
  std::string joined(cell_text(cell));
  joined.append(mark);
  if (joined.size() <= cell.bytes.size()) {
    std::memcpy(cell.bytes.data(), joined.data(), joined.size());
    cell.size = static_cast<uint8_t>(joined.size());
  } else if (cell.size == LONG) {
    uint32_t index;
    std::memcpy(&index, cell.bytes.data(), sizeof index);
    long_[index] = std::move(joined);
  } else {
    const auto index = static_cast<uint32_t>(long_.size());
    long_.push_back(std::move(joined));
    std::memcpy(cell.bytes.data(), &index, sizeof index);
    cell.size = LONG;
  }
}

// A run of printable ASCII characters (one column each), cell by cell as put() draws them. Once wide characters were
// drawn, a cell drawn over may be half of one, whose other half goes; there the cells are weighed as put() weighs
// them, one by one where that is for a split window or a border.
void Screen::put_ascii(std::string_view run) {
  const bool halves = wide_seen_;
  if (insert_ || (halves && (split_ || (shaded_ && tracking())))) {
    for (size_t k = 0; k < run.size(); ++k) put(run.substr(k, 1), 1);
    return;
  }
  const bool shaded = shaded_;
  // Whether a cell's background changed (a bar or a border in reverse may be drawn or drawn over).
  bool shading = false;
  // `shade`: the cells take the background (put() leaves it where the width is unknown).
  const auto fill = [halves, shaded, &shading](Row& row, size_t x, std::string_view chars, bool shade) {
    if (row.cells.size() < x + chars.size()) row.cells.resize(x + chars.size());
    for (size_t j = 0; j < chars.size(); ++j) {
      const size_t p = x + j;
      Cell& cell = row.cells[p];
      if (halves) {
        if (cell.size == 0 && p > 0) row.cells[p - 1] = Cell{};
        if (cell.width == 2 && p + 1 < row.cells.size()) row.cells[p + 1] = Cell{};
      }
      shading = shading || cell.shaded != shaded;
      cell.bytes[0] = chars[j];
      cell.size = 1;
      cell.width = 1;
      if (shade) cell.shaded = shaded;
    }
  };
  if (columns_ == 0) {
    if (x_ >= cell_limit_) return;
    const size_t k = std::min(run.size(), cell_limit_ - x_);
    fill(at(y_), x_, run.substr(0, k), !halves);
    x_ += k;
    return;
  }
  while (!run.empty()) {
    if (pending_ && autowrap_) wrap_row();
    pending_ = false;
    const size_t k = std::min(run.size(), columns_ - x_);
    if (split_ && y_ != live_row_) check_over(y_, x_, run.substr(0, k));
    touch(y_);
    fill(at(y_), x_, run.substr(0, k), true);
    if (shading && !halves) mark_rule(at(y_));
    live_row_ = y_;
    live_column_ = x_ + k - 1;
    run.remove_prefix(k);
    x_ += k;
    if (x_ >= columns_) {
      x_ = columns_ - 1;
      pending_ = autowrap_;
    }
  }
}

// CSI b: the character before the cursor drawn again `n` times (no more than the screen holds).
void Screen::repeat(size_t n) {
  touch(y_);
  const Row& row = at(y_);
  size_t x = pending_ ? x_ : x_ - std::min<size_t>(x_, 1);
  if (x < row.cells.size() && row.cells[x].size == 0 && x > 0) --x;
  if ((!pending_ && x_ == 0) || x >= row.cells.size()) return;
  const std::string ch(cell_text(row.cells[x]));
  const size_t width = row.cells[x].width;
  const size_t limit = columns_ == 0 ? cell_limit_ : columns_ * std::max<size_t>(lines_, 1);
  for (size_t k = 0; k < std::min(n, limit); ++k) put(ch, width);
}

// --- Writing ---

void Screen::write(std::string_view s) {
  for (size_t i = 0; i < s.size() && !stopped_;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '$' && known()) {
        if (const size_t padding = padding_length(s, i)) {
          i += padding;
          continue;
        }
      }
      size_t j = i + 1;
      while (j < s.size() && printable_ascii(s[j]) && s[j] != '$') ++j;
      put_ascii(s.substr(i, j - i));
      i = j;
    } else if (c == ESC) {
      Params params;
      const bool csi_code = i + 1 < s.size() && s[i + 1] == '[';
      const size_t length = csi_code ? read_csi(s, i, params) : utils::removed_sequence_length(s, i);
      if (length == 0) {
        // A lone ESC: a terminal waits for the rest; a line read alone keeps it as a character.
        if (!known()) put(s.substr(i, 1), 1);
        ++i;
        continue;
      }
      written_at_ = i;  // what a split window's work is weighed against
      if (csi_code) csi(s.substr(i, length), params);
      else escape(s.substr(i, length));
      i += length;
    } else if (c < 0x20 || c == 0x7f) {
      if (c == '\t' && !known()) {
        put(s.substr(i, 1), 1);
      } else {
        control(c);
      }
      ++i;
    } else {
      size_t len = 0;
      const char32_t cp = utils::decode_utf8(s, i, &len);
      if (cp >= 0x80 && cp < 0xA0) {  // C1 controls draw nothing
        i += len;
        continue;
      }
      put(s.substr(i, len), width_of(cp, len));
      i += len;
    }
  }
  written_ += s.size();
  written_at_ = 0;
  if (layout_dirty_ && !split_) check_split();
  if (!hides_cursor_) forget_drawn();  // no cursor shown again marks where a multiplexer is done drawing: each line
}

void Screen::control(unsigned char c) {
  switch (c) {
    case '\r': carriage_return(); break;
    case '\n':
    case '\v':
    case '\f':
      // A multiplexer writes to its terminal raw: its line feed keeps the column (its rows end in CR LF).
      if (split_) index();
      else line_feed();
      break;
    case '\b':
      if (pending_) pending_ = false;
      if (x_ > 0) --x_;
      break;
    case '\t': tab(1); break;
    default: break;  // NUL and the other padding, bells, shifts: nothing
  }
}

void Screen::carriage_return() {
  x_ = 0;
  pending_ = false;
}

// A line feed in a recording starts the next row at its first column (the pty wrote CR LF).
void Screen::line_feed() {
  carriage_return();
  index();
}

void Screen::index() {
  pending_ = false;
  live_row_ = NPOS;
  if (!known()) {
    if (y_ + 1 >= order_.size()) grow_below();
    if (y_ + 1 < order_.size()) ++y_;
    return;
  }
  if (y_ == bottom_) {
    scroll_up(1);
  } else if (y_ + 1 < lines_) {
    ++y_;
  }
}

void Screen::reverse_index() {
  pending_ = false;
  live_row_ = NPOS;
  if (!known()) {
    if (y_ == 0) grow_above(1);
    if (y_ > 0) --y_;
    top_reached_ = std::min(top_reached_, y_);
    return;
  }
  if (y_ == top_) {
    scroll_down(1);
  } else if (y_ > 0) {
    --y_;
  }
}

void Screen::up(size_t n, bool clamp_to_region) {
  pending_ = false;
  if (!known()) {
    if (n > y_) grow_above(n - y_);
    y_ -= std::min(n, y_);
    top_reached_ = std::min(top_reached_, y_);
    return;
  }
  const size_t upper = clamp_to_region && y_ >= top_ ? top_ : 0;
  y_ = n > y_ - upper ? upper : y_ - n;
  live_row_ = NPOS;
}

void Screen::down(size_t n, bool clamp_to_region) {
  pending_ = false;
  if (!known()) {
    for (size_t k = 0; k < n && y_ + 1 >= order_.size() && !too_tall_; ++k) grow_below();
    y_ = std::min(y_ + n, order_.size() - 1);
    return;
  }
  const size_t lower = clamp_to_region && y_ <= bottom_ ? bottom_ : lines_ - 1;
  y_ = std::min(y_ + n, lower);
  live_row_ = NPOS;
}

void Screen::to_row(size_t y) {
  pending_ = false;
  if (!known()) return;  // no row is known by number on a screen of unknown height
  live_row_ = NPOS;  // a line editor moves within its row by columns, a multiplexer's redraw puts rows by number
  if (origin_) {
    y_ = std::min(top_ + y, bottom_);
  } else {
    y_ = std::min(y, lines_ - 1);
  }
}

void Screen::to_column(size_t x) {
  pending_ = false;
  x_ = columns_ == 0 ? std::min(x, cell_limit_) : std::min(x, columns_ - 1);
}

void Screen::tab(size_t n) {
  const size_t last = columns_ == 0 ? cell_limit_ : columns_ - 1;
  for (size_t k = 0; k < n; ++k) x_ = pending_ ? last : std::min((x_ / TAB_STOP + 1) * TAB_STOP, last);
  pending_ = false;
}

void Screen::back_tab(size_t n) {
  pending_ = false;
  for (size_t k = 0; k < n && x_ > 0; ++k) x_ = (x_ - 1) / TAB_STOP * TAB_STOP;
}

// --- Escape sequences ---

void Screen::escape(std::string_view seq) {
  if (seq.size() != 2) return;  // strings (titles), designations: nothing drawn (control sequences: csi)
  switch (seq[1]) {
    case 'D': index(); break;
    case 'E': line_feed(); break;
    case 'M': reverse_index(); break;
    case '7': save_cursor(); break;
    case '8': restore_cursor(); break;
    case 'c': reset(); break;
    default: break;
  }
}

void Screen::csi(std::string_view seq, const Params& c) {
  if (c.marker == '?') {
    if (c.final == 'h' || c.final == 'l')
      for (size_t k = 0; k < std::min(c.count, c.p.size()); ++k) private_mode(c.p[k], c.final == 'h');
    return;
  }
  if (c.marker != 0) return;
  if (c.intermediate) {
    if (c.final == 'p' && seq.find('!') != NPOS) {  // a soft reset
      top_ = 0;
      bottom_ = known() ? lines_ - 1 : bottom_;
      origin_ = insert_ = false;
      autowrap_ = true;
    }
    return;
  }
  const size_t n = c.at_least_one(0);
  switch (c.final) {
    case 'A': up(n); break;
    case 'B':
    case 'e': down(n, c.final == 'B'); break;
    case 'C':
    case 'a': to_column(x_ + n); break;
    case 'D':
      to_column(x_ > n ? x_ - n : 0);
      break;
    case 'E':
      down(n);
      carriage_return();
      break;
    case 'F':
      up(n);
      carriage_return();
      break;
    case 'G':
    case '`': to_column(n - 1); break;
    case 'd': to_row(n - 1); break;
    case 'H':
    case 'f':
      to_row(c.at_least_one(0) - 1);
      to_column(c.at_least_one(1) - 1);
      break;
    case 'I': tab(n); break;
    case 'Z': back_tab(n); break;
    case 'J': erase_in_display(c.p[0]); break;
    case 'K': erase_in_line(c.p[0]); break;
    case 'X':
      pending_ = false;
      erase_cells(x_, x_ + n);
      at(y_).wrapped = false;  // as xterm: a row with characters erased or deleted no longer runs on
      break;
    case 'P': delete_cells(n); break;
    case '@': insert_cells(n); break;
    case 'L': lines_at_cursor(n, false); break;
    case 'M': lines_at_cursor(n, true); break;
    case 'S': scroll_up(n); break;
    case 'T':
      if (c.count <= 1) scroll_down(n);
      break;
    case 'b':
      repeat(n);
      break;
    case 'm':
      if (tracking()) shade(seq);
      break;
    case 'r':
      if (known()) set_region(c.at_least_one(0) - 1, (c.p[1] == 0 ? lines_ : std::min(c.p[1], lines_)) - 1);
      break;
    case 's':
      if (c.count == 0) save_cursor();
      break;
    case 'u': restore_cursor(); break;
    case 'h':
    case 'l':
      if (c.p[0] == 4) insert_ = c.final == 'h';
      break;
    default: break;
  }
}

void Screen::private_mode(size_t mode, bool on) {
  switch (mode) {
    case 7:
      autowrap_ = on;
      if (!on) pending_ = false;
      break;
    case 6:
      origin_ = on;
      x_ = 0;
      y_ = on ? top_ : 0;
      pending_ = false;
      live_row_ = NPOS;
      break;
    case 1048:
      if (on) save_cursor();
      else restore_cursor();
      break;
    case 1049:
    case 1047:
    case 47:
      if (!known()) break;
      if (mode == 1049 && on && !alternate_) save_cursor();
      switch_screen(on, mode != 47);
      if (mode == 1049 && !on) restore_cursor();
      break;
    case 2004:
      if (!on) break;
      ++changes_;
      at(y_).mark = x_ + (pending_ ? 1 : 0);
      break;
    case 25:  // the cursor shown again: a multiplexer is done drawing
      if (!on || !tracking()) break;
      hides_cursor_ = true;
      if (split_) {
        settle();
      } else {
        if (layout_dirty_) check_split();
        forget_drawn();
      }
      break;
    default: break;
  }
}

// --- Erasing and editing ---

void Screen::erase_cells(size_t from, size_t to) {
  if (split_) check_erase(y_, from, to);
  touch(y_);
  Row& row = at(y_);
  if (to >= row.cells.size()) {
    if (from < row.cells.size()) {
      blank_halves(row, from, from);
      row.cells.resize(from);
    }
  } else {
    blank_halves(row, from, to);
    for (size_t i = from; i < to; ++i) row.cells[i] = Cell{};
  }
}

void Screen::erase_in_line(size_t how) {
  const size_t x = x_;
  pending_ = false;
  if (how == 0) {
    erase_cells(x, SIZE_MAX);
  } else if (how == 1) {
    erase_cells(0, x + 1);
  } else {
    erase_cells(0, SIZE_MAX);
  }
  if (how != 1) at(y_).wrapped = false;  // a row erased to its end no longer runs on into the next
  if (how == 2) at(y_).mark = NPOS;
}

void Screen::erase_in_display(size_t how) {
  pending_ = false;
  if (split_) settle();
  const auto clear = [&](size_t y, bool force) {
    if (split_) {
      check_erase(y, 0, SIZE_MAX, force);
      touch(y);
    }
    clear_row(y);
  };
  if (how == 0) {
    erase_in_line(0);
    for (size_t y = y_ + 1; y < order_.size(); ++y) clear(y, false);
  } else if (how == 1) {
    erase_in_line(1);
    for (size_t y = 0; y < y_; ++y) clear(y, false);  // the rows above run on into the cursor's no more
  } else {
    // A clear of the whole screen: the rows it takes stand as they were, as a terminal's scrollback keeps them (a
    // split window's panes are weighed as any rows drawn over).
    if (known() && !split_ && blank(0, lines_ - 1)) {
      forget_drawn();
      if (!joined_.empty()) flush_line();
      return;
    }
    if (known() && !split_) emit_screen();
    for (size_t y = 0; y < order_.size(); ++y) clear(y, true);
    if (known() && !split_) mark_blank(0, lines_ - 1);
  }
}

void Screen::insert_cells(size_t n) {
  if (split_) check_erase(y_, x_, SIZE_MAX);
  touch(y_);
  Row& row = at(y_);
  if (x_ >= row.cells.size()) return;
  const size_t limit = columns_ == 0 ? cell_limit_ : columns_;
  n = std::min(n, limit - std::min(limit, x_));
  blank_halves(row, x_, x_);
  row.cells.insert(row.cells.begin() + static_cast<ptrdiff_t>(x_), n, Cell{});
  if (row.cells.size() > limit) {
    row.cells.resize(limit);
    if (!row.cells.empty() && row.cells.back().width == 2) row.cells.back() = Cell{};
  }
}

void Screen::delete_cells(size_t n) {
  pending_ = false;
  if (split_) check_erase(y_, x_, SIZE_MAX);
  touch(y_);
  Row& row = at(y_);
  row.wrapped = false;  // as xterm: a row with characters deleted or erased no longer runs on
  if (x_ >= row.cells.size()) return;
  const size_t k = std::min(n, row.cells.size() - x_);
  blank_halves(row, x_, x_ + k);
  row.cells.erase(row.cells.begin() + static_cast<ptrdiff_t>(x_), row.cells.begin() + static_cast<ptrdiff_t>(x_ + k));
}

// --- Rows ---

void Screen::clear_row(size_t y) {
  Row& row = at(y);
  if (row.kept != NONE) draw_kept(y);
  row.cells.clear();
  row.wrapped = false;
  row.mark = NPOS;
}

// Rows [from, to] of the region move `n` up (the rows they leave at its end come empty) or down.
void Screen::move_rows(size_t from, size_t to, size_t n, bool upward) {
  forget_drawn();
  n = std::min(n, to + 1 - from);
  bool attached = false;  // a program's text stays on its row
  const size_t first = upward ? from : to + 1 - n;
  for (size_t y = first; y < first + n; ++y) {
    clear_row(y);
    attached = attached || !at(y).attached.empty();
  }
  rotate_rows(order_, from, upward ? from + n : to + 1 - n, to + 1);
  if (n == to + 1 - from && !attached) mark_blank(from, to);
}

void Screen::scroll_up(size_t n) {
  pending_ = false;
  live_row_ = NPOS;
  if (!known()) return;
  n = std::min(n, bottom_ + 1 - top_);
  if (!split_ && blank(top_, bottom_)) {
    if (top_ == 0) rows_off_blank(n);
    forget_drawn();
    return;
  }
  if (split_) settle();
  if (split_ && rows_leave(top_, top_ + n - 1)) {
    // A split window's panes keep them.
  } else if (top_ == 0) {
    // Rows going off the top are shown no more: handed on as they stand.
    if (bottom_ + 1 < lines_) draw_kept_rows(bottom_, bottom_);
    for (size_t y = 0; y < n; ++y) emit_row(y);
    for (size_t y = 0; y < n; ++y) {
      Row& row = at(y);
      unkeep(row);
      row.attached.clear();
    }
  } else if (drawn_blank(top_, bottom_) && !split_) {
    forget_drawn();
    return;
  }
  move_rows(top_, bottom_, n, true);
}

void Screen::scroll_down(size_t n) {
  pending_ = false;
  live_row_ = NPOS;
  if (!known()) return;
  if (split_) {
    settle();
    rows_leave(bottom_ + 1 - std::min(n, bottom_ + 1 - top_), bottom_);
    draw_kept_rows(top_, bottom_);
  } else if (drawn_blank(top_, bottom_)) {
    forget_drawn();
    return;
  }
  move_rows(top_, bottom_, n, false);
}

// Lines inserted (or deleted) at the cursor's row move the rows below it within the region.
void Screen::lines_at_cursor(size_t n, bool deleted) {
  pending_ = false;
  if (!known() || y_ < top_ || y_ > bottom_) return;
  live_row_ = NPOS;
  if (split_) {
    settle();
    const size_t k = std::min(n, bottom_ + 1 - y_);
    if (deleted) rows_leave(y_, y_ + k - 1);
    else rows_leave(bottom_ + 1 - k, bottom_);
    draw_kept_rows(y_, bottom_);
  } else if (drawn_blank(y_, bottom_)) {
    forget_drawn();
    x_ = 0;
    return;
  }
  move_rows(y_, bottom_, n, deleted);
  x_ = 0;
}

void Screen::set_region(size_t top, size_t bottom) {
  if (top >= bottom) return;
  live_row_ = NPOS;
  top_ = top;
  bottom_ = bottom;
  x_ = 0;
  y_ = origin_ ? top_ : 0;
  pending_ = false;
}

void Screen::save_cursor() {
  (alternate_ ? saved_alternate_ : saved_) = {x_, y_, added_above_, autowrap_, origin_, pending_, true};
}

// Where nothing was saved, the cursor goes home.
void Screen::restore_cursor() {
  live_row_ = NPOS;
  const Saved& s = alternate_ ? saved_alternate_ : saved_;
  if (!s.set) {
    x_ = y_ = 0;
    origin_ = pending_ = false;
    return;
  }
  const size_t y = s.y + (added_above_ - s.above);
  x_ = columns_ == 0 ? std::min(s.x, cell_limit_) : std::min(s.x, columns_ - 1);
  y_ = std::min(y, order_.size() - 1);
  autowrap_ = s.autowrap;
  origin_ = s.origin;
  pending_ = s.pending && autowrap_;
}

void Screen::reset() {
  if (known()) {
    if (alternate_) switch_screen(false, true);
    erase_in_display(2);
    top_ = 0;
    bottom_ = lines_ - 1;
  } else {
    for (size_t y = 0; y < order_.size(); ++y) clear_row(y);
  }
  x_ = y_ = 0;
  pending_ = origin_ = insert_ = false;
  autowrap_ = true;
}

void Screen::switch_screen(bool alternate, bool clear_alternate) {
  if (alternate == alternate_) return;
  ++changes_;
  if (alternate) {
    main_order_ = order_;
    if (alternate_order_.empty()) {
      for (size_t y = 0; y < lines_; ++y) {
        alternate_order_.push_back(static_cast<uint32_t>(pool_.size()));
        pool_.emplace_back();
      }
    }
    order_ = alternate_order_;
    std::swap(kept_rows_, other_kept_rows_);
    alternate_ = true;
    if (clear_alternate) {
      bool attached = false;
      for (size_t y = 0; y < lines_; ++y) {
        clear_row(y);
        attached = attached || !at(y).attached.empty();
      }
      if (!attached) mark_blank(0, lines_ - 1);
    }
  } else {
    if (keep_alternate_) {
      if (split_) finish_split();
      emit_screen();  // the rows of a split window's pane that stays, where its settle ended the split
    }
    for (size_t y = 0; y < lines_; ++y) clear_row(y);
    alternate_order_ = order_;
    order_ = main_order_;
    std::swap(kept_rows_, other_kept_rows_);
    alternate_ = false;
  }
  pending_ = false;
  live_row_ = NPOS;
}

void Screen::grow_above(size_t n) {
  if (order_.size() > max_rows_) {
    too_tall_ = true;
    return;
  }
  n = std::min(n, max_rows_ + 1 - order_.size());
  for (size_t k = 0; k < n; ++k) {
    order_.insert(order_.begin(), static_cast<uint32_t>(pool_.size()));
    pool_.emplace_back();
  }
  added_above_ += n;
  y_ += n;
  top_reached_ += n;
  too_tall_ = order_.size() > max_rows_;
}

void Screen::grow_below() {
  if (order_.size() > max_rows_) {
    too_tall_ = true;
    return;
  }
  order_.push_back(static_cast<uint32_t>(pool_.size()));
  pool_.emplace_back();
  too_tall_ = order_.size() > max_rows_;
}

bool Screen::empty_from_cursor() const {
  for (size_t y = y_; y < order_.size(); ++y)
    if (!at(y).cells.empty() || at(y).kept != NONE) return false;
  return true;
}

// --- Kept lines ---

// Lays a kept line out as `write` would draw it from the start of an empty row: calls place(row, column, character,
// width) for each character (width 0: a mark on the character before it); returns the rows it takes.
template <class Place>
size_t Screen::lay_out(std::string_view text, Place&& place) const {
  size_t row = 0, x = 0;
  bool pending = false;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {  // a run of printable ASCII characters, a column each: a row's part at a time
      size_t end = i + 1;
      while (end < text.size() && printable_ascii(text[end])) ++end;
      while (i < end) {
        if (pending || x + 1 > columns_) {
          ++row;
          x = 0;
        }
        pending = false;
        const size_t k = std::min(end - i, columns_ - x);
        for (size_t j = 0; j < k; ++j) place(row, x + j, text.substr(i + j, 1), 1);
        i += k;
        x += k;
        if (x >= columns_) {
          x = columns_ - 1;
          pending = true;
        }
      }
      continue;
    }
    if (c == ESC) {  // a code that draws nothing
      i += std::max<size_t>(utils::removed_sequence_length(text, i), 1);
      continue;
    }
    if (c == '\t') {
      x = pending ? columns_ - 1 : std::min((x / TAB_STOP + 1) * TAB_STOP, columns_ - 1);
      pending = false;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    }
    size_t width = 1, len = 1;
    if (c >= 0x80) {
      const char32_t cp = utils::decode_utf8(text, i, &len);
      width = cp >= 0x80 && cp < 0xA0 ? SIZE_MAX : width_of(cp, len);
    }
    const std::string_view ch = text.substr(i, len);
    i += len;
    if (width == SIZE_MAX || width > columns_) continue;
    if (width == 0) {
      if (pending || x > 0) place(row, pending ? x : x - 1, ch, 0);
      continue;
    }
    if (pending || x + width > columns_) {
      ++row;
      x = 0;
    }
    pending = false;
    place(row, x, ch, width);
    x += width;
    if (x >= columns_) {
      x = columns_ - 1;
      pending = true;
    }
  }
  return row + 1;
}

bool Screen::keep(std::string_view text, std::string_view end) {
  if (!known() || split_ || (alternate_ && !keep_alternate_) || x_ != 0 || pending_ || !autowrap_ || insert_ ||
      y_ < top_ || y_ > bottom_ || kept_.size() >= UINT32_MAX - 1)
    return false;
  const size_t rows = lay_out(text, [](size_t, size_t, std::string_view, size_t) {});
  if (top_ != 0 && y_ + rows - 1 > bottom_) return false;
  for (size_t y = y_; y < std::min(y_ + rows, bottom_ + 1); ++y)
    if (!at(y).cells.empty() || at(y).kept != NONE) return false;
  ++changes_;
  const auto id = static_cast<uint32_t>(kept_.size());
  kept_.push_back({text, end, static_cast<uint32_t>(rows), 0});
  for (size_t part = 0; part < rows; ++part) {
    if (part > 0) index();
    Row& row = at(y_);
    if (row.kept == NONE) ++kept_rows_;
    row.kept = id;
    row.part = static_cast<uint32_t>(part);
    row.wrapped = part + 1 < rows;
  }
  line_feed();
  return true;
}

// The kept line shown on row `y` is drawn into cells: where part of it went off the screen already, that part is
// joined as drawn rows are.
void Screen::draw_kept(size_t y) {
  const uint32_t id = at(y).kept;
  if (id == NONE) return;
  Kept& k = kept_[id];
  // Its rows, drawn on a screen of its own.
  std::vector<Row> parts(k.rows);
  lay_out(k.text, [&](size_t r, size_t x, std::string_view ch, size_t width) {
    if (r >= parts.size()) return;
    Row& part = parts[r];
    if (width > 0) {
      set_cell(part, x, ch, width);
      return;
    }
    if (x < part.cells.size() && part.cells[x].size == 0 && x > 0) --x;
    if (x >= part.cells.size()) return;
    std::string joined(cell_text(part.cells[x]));
    joined.append(ch);
    set_cell(part, x, joined, part.cells[x].width);
  });
  // The parts already off the screen are joined now, as drawn rows going off are.
  if (joined_kept_ == id) {
    joined_kept_ = NONE;
    for (uint32_t p = 0; p < k.out; ++p) {
      for (const Cell& c : parts[p].cells) joined_.append(c.size == 0 ? std::string_view() : cell_text(c));
      size_t width = 0;
      for (const Cell& c : parts[p].cells) width += c.size == 0 ? 0 : c.width;
      joined_.append(columns_ - std::min(columns_, width), ' ');
    }
  }
  for (size_t r = 0; r < order_.size(); ++r) {
    Row& row = at(r);
    if (row.kept != id) continue;
    row.cells = std::move(parts[row.part].cells);
    unkeep(row);
  }
}

void Screen::draw_kept_rows(size_t from, size_t to) {
  if (kept_rows_ == 0) return;
  for (size_t y = from; y <= to && y < order_.size(); ++y)
    if (at(y).kept != NONE) draw_kept(y);
}

// Draws the kept lines of rows [from, to] and tells whether the rows show nothing (then marked so).
bool Screen::drawn_blank(size_t from, size_t to) {
  if (blank(from, to)) return true;
  draw_kept_rows(from, to);
  for (size_t y = from; y <= to && y < order_.size(); ++y) {
    const Row& row = at(y);
    if (!row.cells.empty() || !row.attached.empty() || row.mark != NPOS || row.wrapped) return false;
  }
  mark_blank(from, to);
  return true;
}

void Screen::touch(size_t y) {
  ++changes_;
  if (at(y).kept != NONE) draw_kept(y);
  // A multiplexer's session: the rows as they stood before this drawing (since the cursor was last shown), to weigh
  // what a split window's panes lost.
  if (keep_alternate_ && tracking()) {
    if (touched_.size() != lines_) {
      touched_.assign(lines_, 0);
      first_drawn_.assign(lines_, {});
    }
    if (!touched_[y]) {
      first_drawn_[y] = at(y).cells;
      read_cells_ += first_drawn_[y].size();
    }
    touched_[y] = 1;
    if (split_ && at(y).rules) layout_dirty_ = true;
  }
}

// Outside a split window, the rows drawn since are read afresh from here (they moved or were handed on).
void Screen::forget_drawn() {
  if (!split_) std::fill(touched_.begin(), touched_.end(), 0);
}

void Screen::attach(std::string_view text) {
  ++changes_;
  at(y_).attached.append(text);
}

void Screen::scroll_off_above_cursor() {
  if (!known() || y_ == 0) return;
  ++changes_;
  const size_t n = y_;
  for (size_t y = 0; y < n; ++y) emit_row(y);
  if (!joined_.empty()) flush_line();
  const auto it = order_.begin();
  for (size_t y = 0; y < n; ++y) {
    Row& row = at(y);
    unkeep(row);
    row.attached.clear();
    row.cells.clear();
    row.wrapped = false;
    row.mark = NPOS;
  }
  std::rotate(it, it + static_cast<ptrdiff_t>(n), order_.end());
  y_ = 0;
}

// --- Reading ---

std::string Screen::text(size_t y) const {
  const Row& row = at(y);
  std::string out;
  if (row.kept != NONE) return out;
  for (const Cell& c : row.cells)
    if (c.size != 0) out.append(cell_text(c));
  return out;
}

bool Screen::wrapped(size_t y) const { return at(y).wrapped; }

std::string Screen::line_at_cursor() const {
  size_t first = y_, last = y_;
  while (first > 0 && at(first - 1).wrapped) --first;
  while (last + 1 < order_.size() && at(last).wrapped) ++last;
  std::string out;
  for (size_t y = first; y <= last; ++y) out += text(y);
  return out;
}

void Screen::hand(const ShownLine& line) {
  if (empty_ > 0) sink_->empty_lines(empty_);
  empty_ = 0;
  sink_->line(line);
}

// `n` blank rows go off the top, as emit_row hands each.
void Screen::rows_off_blank(size_t n) {
  if (sink_ == nullptr || (alternate_ && !keep_alternate_) || joined_kept_ != NONE || n == 0) return;
  flush_line();
  empty_ += n - 1;
}

// A row leaves the screen: rows wrapped at the width are one line; empty lines are handed once a line that shows
// something follows them.
void Screen::emit_row(size_t y) {
  Row& row = at(y);
  if (sink_ == nullptr || (alternate_ && !keep_alternate_)) return;
  if (!row.attached.empty()) {
    hand(ShownLine{{}, {}, row.attached, NPOS});
    row.attached.clear();
  }
  if (row.kept != NONE) {
    Kept& k = kept_[row.kept];
    joined_kept_ = row.kept;
    if (++k.out < k.rows) return;
    joined_kept_ = NONE;
    hand(ShownLine{k.text, k.end, {}, NPOS});
    return;
  }
  if (row.mark != NPOS) {
    size_t bytes = joined_.size(), x = 0;
    for (const Cell& c : row.cells) {
      if (x >= row.mark) break;
      x += c.width;
      if (c.size != 0) bytes += cell_text(c).size();
    }
    joined_mark_ = bytes + (row.mark > x ? row.mark - x : 0);
  }
  size_t width = 0;
  for (const Cell& c : row.cells) {
    if (c.size != 0) joined_.append(cell_text(c));
    width += c.width;
  }
  if (row.wrapped) {
    joined_.append(columns_ - std::min(columns_, width), ' ');
    return;
  }
  flush_line();
}

void Screen::flush_line(std::string_view end) {
  if (joined_kept_ != NONE) return;
  const size_t shown = joined_.find_last_not_of(' ');
  joined_.resize(shown == std::string::npos ? 0 : shown + 1);
  if (joined_.empty()) {
    ++empty_;
    joined_mark_ = NPOS;
    return;
  }
  hand(ShownLine{joined_, end, {}, joined_mark_ <= joined_.size() ? joined_mark_ : NPOS});
  joined_.clear();
  joined_mark_ = NPOS;
}

void Screen::emit_screen() {
  forget_drawn();
  size_t shown = order_.size();
  while (shown > 0 && at(shown - 1).cells.empty() && at(shown - 1).kept == NONE && at(shown - 1).attached.empty())
    --shown;
  for (size_t y = 0; y < shown; ++y) emit_row(y);
  if (!joined_.empty()) flush_line();
  for (size_t y = 0; y < shown; ++y) {
    Row& row = at(y);
    unkeep(row);
    row.attached.clear();
  }
}

void Screen::finish() {
  if (!known() || sink_ == nullptr) return;
  if (alternate_) switch_screen(false, true);  // the main screen is what stays
  emit_screen();
}

}  // namespace mossglint::core::terminal
