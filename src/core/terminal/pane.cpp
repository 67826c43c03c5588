#include "core/terminal/pane.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/utils/control_sequences.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

constexpr char ESC = '\x1b';
// A screen no bigger than this is drawn: rows are kept sparse, and a scroll moves at most this many of them.
constexpr size_t MAX_COLUMNS = 1024;
constexpr size_t MAX_LINES = 256;
constexpr size_t MAX_PARAM = 65535;
constexpr size_t TAB = 8;

struct Cell {
  std::array<char, 4> bytes{' '};
  uint8_t size = 1;
};
using Row = std::vector<Cell>;

// The first two parameters of a control sequence ESC "[" ... (0 where absent), and whether it is a private one.
struct Params {
  std::array<size_t, 2> p{0, 0};
  bool private_mode = false;
  char final = 0;
  std::string_view text;  // what stands between "[" and the final byte
};

Params read_params(std::string_view seq) {
  Params out;
  out.final = seq.back();
  out.text = seq.substr(2, seq.size() - 3);
  out.private_mode = !out.text.empty() && std::string_view("?><=").find(out.text[0]) != std::string_view::npos;
  size_t k = 0;
  for (char c : out.text) {
    if (c >= '0' && c <= '9') {
      if (k < out.p.size()) out.p[k] = std::min<size_t>(out.p[k] * 10 + static_cast<size_t>(c - '0'), MAX_PARAM);
    } else if (c == ';') {
      ++k;
    }
  }
  return out;
}

size_t at_least_one(size_t n) { return n == 0 ? 1 : n; }

class Pane {
 public:
  Pane(size_t columns, size_t lines, std::string_view line_end, size_t limit)
      : columns_(std::clamp<size_t>(columns, 1, MAX_COLUMNS)),
        lines_(std::clamp<size_t>(lines, 1, MAX_LINES)),
        rows_(lines_),
        wrapped_(lines_, false),
        bottom_(lines_ - 1),
        line_end_(line_end),
        limit_(limit) {}

  void draw(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == ESC) {
        const size_t length = utils::removed_sequence_length(s, i);
        if (length == 0) {
          ++i;
          continue;
        }
        escape(s.substr(i, length));
        i += length;
        continue;
      }
      ++i;
      if (c == '\r') {
        x_ = 0;
      } else if (c == '\n' || c == '\v' || c == '\f') {
        x_ = 0;  // a line feed in a recording starts the next row at its first column
        index();
      } else if (c == '\b') {
        x_ = std::min(x_, columns_ - 1);
        if (x_ > 0) --x_;
      } else if (c == '\t') {
        x_ = std::min((std::min(x_, columns_ - 1) / TAB + 1) * TAB, columns_ - 1);
      } else if (c >= 0x20 && c != 0x7f) {
        const size_t len = std::min(utils::utf8_length(c), s.size() - i + 1);
        put(s.substr(i - 1, len));
        i += len - 1;
      }
    }
  }

  // The rows left on the screen, once drawn; nothing past the limit.
  std::optional<std::string> finish() {
    keep_screen();
    if (overflow_) return std::nullopt;
    return std::move(out_);
  }

 private:
  void put(std::string_view ch) {
    if (x_ >= columns_) {
      if (autowrap_) {
        wrapped_[y_] = true;
        x_ = 0;
        index();
      } else {
        x_ = columns_ - 1;
      }
    }
    Row& row = rows_[y_];
    if (row.size() <= x_) row.resize(x_ + 1);
    Cell& cell = row[x_++];
    cell.size = static_cast<uint8_t>(std::min(ch.size(), cell.bytes.size()));
    std::memcpy(cell.bytes.data(), ch.data(), cell.size);
  }

  void index() {
    if (y_ == bottom_) {
      scroll_up();
    } else if (y_ + 1 < lines_) {
      ++y_;
    }
  }
  void reverse_index() {
    if (y_ == top_) {
      scroll_down();
    } else if (y_ > 0) {
      --y_;
    }
  }
  // The rows [from, bottom] move up `n` (the rows they leave empty at the bottom), or down (at `from`).
  void move_rows_up(size_t from, size_t n) {
    n = std::min(n, bottom_ + 1 - from);
    for (size_t y = from; y < from + n; ++y) clear_row(y);
    rotate(from, from + n);
  }
  void move_rows_down(size_t from, size_t n) {
    n = std::min(n, bottom_ + 1 - from);
    for (size_t y = bottom_ + 1 - n; y <= bottom_; ++y) clear_row(y);
    rotate(from, bottom_ + 1 - n);
  }
  // The rows [from, bottom] turned so that `middle` comes first.
  void rotate(size_t from, size_t middle) {
    const auto at = [](auto& v, size_t i) { return v.begin() + static_cast<ptrdiff_t>(i); };
    std::rotate(at(rows_, from), at(rows_, middle), at(rows_, bottom_ + 1));
    std::rotate(at(wrapped_, from), at(wrapped_, middle), at(wrapped_, bottom_ + 1));
  }
  // The region's rows move up `n`: its top rows go off the screen (kept when the region starts at the screen's top).
  void scroll_up(size_t n = 1) {
    n = std::min(n, bottom_ + 1 - top_);
    if (top_ == 0)
      for (size_t y = 0; y < n; ++y) emit(y);
    move_rows_up(top_, n);
  }
  void scroll_down(size_t n = 1) { move_rows_down(top_, n); }
  // Lines inserted or deleted at the cursor's row move the rows below it within the region.
  void insert_lines(size_t n) {
    if (y_ < top_ || y_ > bottom_) return;
    move_rows_down(y_, n);
    x_ = 0;
  }
  void delete_lines(size_t n) {
    if (y_ < top_ || y_ > bottom_) return;
    move_rows_up(y_, n);
    x_ = 0;
  }

  void clear_row(size_t y) {
    rows_[y].clear();
    wrapped_[y] = false;
  }
  // Blanks the cells [from, to) of the cursor's row.
  void blank(size_t from, size_t to) {
    Row& row = rows_[y_];
    if (to >= row.size()) {
      row.resize(std::min(from, row.size()));
    } else {
      for (size_t i = from; i < to; ++i) row[i] = Cell{};
    }
  }

  void escape(std::string_view seq) {
    if (seq.size() == 2) {
      switch (seq[1]) {
        case 'D': index(); break;
        case 'E':
          x_ = 0;
          index();
          break;
        case 'M': reverse_index(); break;
        case '7': save(); break;
        case '8': restore(); break;
        case 'c': reset(); break;
        default: break;
      }
      return;
    }
    if (seq[1] != '[') return;
    const Params c = read_params(seq);
    if (c.private_mode) {
      if (c.text == "?7") autowrap_ = c.final == 'h' ? true : c.final == 'l' ? false : autowrap_;
      return;
    }
    const size_t n = at_least_one(c.p[0]);
    const size_t upper = y_ >= top_ ? top_ : 0, lower = y_ <= bottom_ ? bottom_ : lines_ - 1;
    switch (c.final) {
      case 'A': y_ = n > y_ - upper ? upper : y_ - n; break;
      case 'B': y_ = std::min(y_ + n, lower); break;
      case 'e': y_ = std::min(y_ + n, lines_ - 1); break;
      case 'C':
      case 'a': x_ = std::min(x_ + n, columns_ - 1); break;
      case 'D': x_ = std::min(n > x_ ? 0 : x_ - n, columns_ - 1); break;
      case 'E':
        y_ = std::min(y_ + n, lower);
        x_ = 0;
        break;
      case 'F':
        y_ = n > y_ - upper ? upper : y_ - n;
        x_ = 0;
        break;
      case 'G':
      case '`': x_ = std::min(n - 1, columns_ - 1); break;
      case 'd': y_ = std::min(n - 1, lines_ - 1); break;
      case 'H':
      case 'f':
        y_ = std::min(at_least_one(c.p[0]) - 1, lines_ - 1);
        x_ = std::min(at_least_one(c.p[1]) - 1, columns_ - 1);
        break;
      case 'K':
        if (c.p[0] == 0) blank(x_, SIZE_MAX);
        else if (c.p[0] == 1) blank(0, x_ + 1);
        else blank(0, SIZE_MAX);
        if (c.p[0] != 1) wrapped_[y_] = false;  // a row erased to its end no longer runs on into the next
        break;
      case 'J':
        if (c.p[0] == 0) {
          blank(x_, SIZE_MAX);
          wrapped_[y_] = false;
          for (size_t y = y_ + 1; y < lines_; ++y) clear_row(y);
        } else if (c.p[0] == 1) {
          blank(0, x_ + 1);
          for (size_t y = 0; y < y_; ++y) clear_row(y);
        } else {
          clear_screen();
        }
        break;
      case 'X': blank(x_, x_ + n); break;
      case 'P': {
        Row& row = rows_[y_];
        if (x_ < row.size())
          row.erase(row.begin() + static_cast<ptrdiff_t>(x_),
                    row.begin() + static_cast<ptrdiff_t>(std::min(x_ + n, row.size())));
        break;
      }
      case '@': {
        Row& row = rows_[y_];
        if (x_ < row.size()) {
          row.insert(row.begin() + static_cast<ptrdiff_t>(x_), std::min(n, columns_), Cell{});
          if (row.size() > columns_) row.resize(columns_);
        }
        break;
      }
      case 'L': insert_lines(n); break;
      case 'M': delete_lines(n); break;
      case 'S': scroll_up(n); break;
      case 'T': scroll_down(n); break;
      case 'r': {
        const size_t top = at_least_one(c.p[0]) - 1, bottom = std::min(c.p[1] == 0 ? lines_ : c.p[1], lines_) - 1;
        if (top < bottom) {
          top_ = top;
          bottom_ = bottom;
          x_ = y_ = 0;
        }
        break;
      }
      case 's': save(); break;
      case 'u': restore(); break;
      default: break;
    }
  }

  void save() { saved_ = {x_, y_}; }
  void restore() {
    x_ = std::min(saved_[0], columns_ - 1);
    y_ = std::min(saved_[1], lines_ - 1);
  }
  void reset() {
    clear_screen();
    x_ = y_ = top_ = 0;
    bottom_ = lines_ - 1;
    autowrap_ = true;
  }
  // A clear of the whole screen: the rows it takes stand as they were, as a terminal's scrollback keeps them.
  void clear_screen() {
    keep_screen();
    for (size_t y = 0; y < lines_; ++y) clear_row(y);
  }
  void keep_screen() {
    size_t shown = lines_;
    while (shown > 0 && rows_[shown - 1].empty()) --shown;
    for (size_t y = 0; y < shown; ++y) emit(y);
  }

  std::string text(size_t y) const {
    std::string s;
    for (const Cell& c : rows_[y]) s.append(c.bytes.data(), c.size);
    return s;
  }

  // A row leaves the screen: rows wrapped at the width are one line; empty lines are written once a line that shows
  // something follows them. Past `limit_` bytes nothing more is written (the rows then stand for nothing).
  void emit(size_t y) {
    if (overflow_) return;
    const std::string row = text(y);
    joined_ += row;
    if (wrapped_[y]) {
      joined_.append(columns_ - std::min(columns_, columns_of(row)), ' ');
      overflow_ = out_.size() + joined_.size() > limit_;
      return;
    }
    joined_.erase(joined_.find_last_not_of(' ') + 1);
    if (joined_.empty()) {
      ++empty_;
      return;
    }
    for (; empty_ > 0; --empty_) out_.append(line_end_);
    out_.append(joined_).append(line_end_);
    joined_.clear();
    overflow_ = out_.size() > limit_;
  }

  static size_t columns_of(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }

  size_t columns_, lines_;
  std::vector<Row> rows_;
  std::vector<bool> wrapped_;
  size_t x_ = 0, y_ = 0, top_ = 0, bottom_;
  std::array<size_t, 2> saved_{0, 0};
  bool autowrap_ = true;
  std::string_view line_end_;
  size_t limit_;
  std::string out_, joined_;
  size_t empty_ = 0;
  bool overflow_ = false;
};

}  // namespace

std::optional<std::string> pane_rows(std::string_view drawing, size_t columns, size_t lines,
                                     std::string_view line_end) {
  Pane pane(columns, lines, line_end, drawing.size());
  pane.draw(drawing);
  return pane.finish();
}

}  // namespace mossglint::core::terminal
