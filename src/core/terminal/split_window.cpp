// A multiplexer's window split into panes, on the one screen (screen.h): which rows are a pane's, which of a pane's
// rows left it, and how its lines are handed on. tmux and screen draw each pane on the terminal as it stands: a pane
// that scrolls, is resized or closed is drawn again over its rows, so what a pane showed is read from what was drawn
// over, not from the screen left at the end.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/terminal/screen.h"

namespace mossglint::core::terminal {
namespace {

constexpr size_t NPOS = std::string_view::npos;
// A pane is at least two rows high and two columns wide: a multiplexer's one-row bars and messages are none.
constexpr size_t MIN_PANE = 2;
// A window of more panes is no multiplexer's (a table of line-drawing glyphs): matching panes across layouts costs the
// square of their count.
constexpr size_t MAX_PANES = 16;
// A rule across a pane (a border between panes one above the other) is at least this many glyphs.
constexpr size_t MIN_RULE = 3;
// Reading the layouts looks at no more than this many cells per byte written, and so many layouts more (tmux draws
// the whole window again when its layout changes).
constexpr size_t CELLS_PER_BYTE = 8;
constexpr size_t LAYOUTS_AHEAD = 4;
// The panes' lines may hold this much more than the bytes written before they count as too many.
constexpr size_t SLACK = 4096;
// Reading the panes' rows drawn over looks at no more cells per byte written (tmux's split recordings read some 6: a
// pane's row is drawn by its text, read to the pane's edge), and so many screens more; a window drawn over a
// character at a time far apart reads otherwise.
constexpr size_t READ_CELLS_PER_BYTE = 16;
constexpr size_t SCREENS_AHEAD = 4;

// What a cell is to a pane border: a line-drawing glyph across (─ ━ ═), down (│ ┃ ║), a corner or junction, or a
// cell drawn on a background (a blank one: screen's border between panes side by side).
enum class Rule : uint8_t { NONE, ACROSS, DOWN, JOIN, SHADED_BLANK, SHADED };

template <class Cell>
Rule rule_of(const Cell& c) {
  if (c.shaded) return c.size == 1 && c.bytes[0] == ' ' ? Rule::SHADED_BLANK : Rule::SHADED;
  if (c.size != 3 || static_cast<unsigned char>(c.bytes[0]) != 0xE2) return Rule::NONE;
  const auto b1 = static_cast<unsigned char>(c.bytes[1]), b2 = static_cast<unsigned char>(c.bytes[2]);
  if (b1 != 0x94 && b1 != 0x95) return Rule::NONE;
  const unsigned cp = 0x2500 + (b1 - 0x94) * 0x40 + (b2 - 0x80);  // U+2500 to U+257F
  if (cp == 0x2500 || cp == 0x2501 || cp == 0x2550) return Rule::ACROSS;
  if (cp == 0x2502 || cp == 0x2503 || cp == 0x2551) return Rule::DOWN;
  if ((cp >= 0x250C && cp <= 0x254B) || (cp >= 0x2552 && cp <= 0x256C)) return Rule::JOIN;
  return Rule::NONE;
}

bool goes_down(Rule r) { return r == Rule::DOWN || r == Rule::JOIN || r == Rule::SHADED_BLANK; }

// The bit of a pane's rectangle in a row's mask; those past the 63rd share the last (they settle sooner).
uint64_t bit(size_t rect) { return uint64_t{1} << std::min<size_t>(rect, 63); }

}  // namespace

// SGR: the background the next characters are drawn on (reverse, or a background colour), the rest ignored.
void Screen::shade(std::string_view seq) {
  const std::string_view body = seq.substr(2, seq.size() - 3);
  if (body.find_first_not_of("0;") == std::string_view::npos) {  // ESC[m, ESC[0m
    reverse_ = background_ = false;
    shaded_ = false;
    return;
  }
  for (size_t at = 0; at <= body.size();) {
    const size_t semi = std::min(body.find(';', at), body.size());
    const std::string_view p = body.substr(at, semi - at);
    at = semi + 1;
    size_t n = 0;
    size_t i = 0;
    for (; i < p.size() && p[i] >= '0' && p[i] <= '9' && n < 1000; ++i) n = n * 10 + static_cast<size_t>(p[i] - '0');
    if (n == 0 && i == p.size()) {
      reverse_ = background_ = false;
    } else if (n == 7) {
      reverse_ = true;
    } else if (n == 27) {
      reverse_ = false;
    } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
      background_ = true;
    } else if (n == 49) {
      background_ = false;
    } else if (n == 38 || n == 48) {
      if (n == 48) background_ = true;
      if (i < p.size()) continue;  // "48:5:n": its colour is in this parameter
      // "48;5;n" and "48;2;r;g;b": the colour's parameters follow
      const size_t kind_end = std::min(body.find(';', at), body.size());
      const std::string_view kind = at < body.size() ? body.substr(at, kind_end - at) : std::string_view();
      const size_t skip = kind == "5" ? 2 : kind == "2" ? 4 : 0;
      for (size_t k = 0; k < skip && at <= body.size(); ++k) at = std::min(body.find(';', at), body.size()) + 1;
    }
  }
  shaded_ = reverse_ || background_;
}

// A row holding a glyph or shaded cell may hold a border: the layout is read again.
void Screen::mark_rule(Row& row) {
  if (!tracking()) return;
  row.rules = true;
  layout_dirty_ = true;
}

// Before `run` (printable ASCII) is drawn at column `x` of row `y`: the pane rows it draws over.
void Screen::check_over(size_t y, size_t x, std::string_view run) {
  const Row& row = at(y);
  const size_t end = std::min(row.cells.size(), x + run.size());
  size_t first = NPOS, last = 0;
  for (size_t i = x; i < end; ++i) {
    const Cell& c = row.cells[i];
    if (c.size == 1 && (c.bytes[0] == ' ' || c.bytes[0] == run[i - x])) continue;
    if (first == NPOS) first = i;
    last = i;
  }
  if (first != NPOS) drawn_over(y, first, last + 1);
}

// Before the cells [from, to) of row `y` are erased or moved: the pane rows that lose what they show (`force`: even
// on the row the cursor draws on).
void Screen::check_erase(size_t y, size_t from, size_t to, bool force) {
  const Row& row = at(y);
  const size_t end = std::min(row.cells.size(), to);
  size_t first = NPOS, last = 0;
  for (size_t i = from; i < end; ++i) {
    const Cell& c = row.cells[i];
    if (c.size == 1 && c.bytes[0] == ' ') continue;
    if (first == NPOS) first = i;
    last = i;
  }
  if (first != NPOS) drawn_over(y, first, last + 1, force);
}

// The cells [from, to) of row `y` change what they show: each pane's row there is kept as it stood, to be weighed at
// the next settle. The pane's row the cursor has been drawing on is a line editor's (its edits are drawn over, as on
// any terminal), unless `force` (the whole row goes). A pane's row drawn over twice between settles settles first.
void Screen::drawn_over(size_t y, size_t from, size_t to, bool force) {
  if (!split_) return;
  const auto hit = [&](const Rect& r) {
    const bool editing = !force && y == live_row_ && live_column_ >= r.left && live_column_ <= r.right;
    return !editing && y >= r.top && y <= r.bottom && from <= r.right && to > r.left;
  };
  for (size_t r = 0; r < rects_.size(); ++r) {
    if (hit(rects_[r]) && (over_rows_[y] & bit(r)) != 0) {
      settle(false);
      break;
    }
  }
  if (!split_) return;
  for (size_t r = 0; r < rects_.size(); ++r) {
    if (!hit(rects_[r]) || (over_rows_[y] & bit(r)) != 0) continue;
    std::string text = pane_row(y, rects_[r]);
    if (text.empty()) continue;
    over_rows_[y] |= bit(r);
    over_.push_back({y, r, std::move(text), runs_on(y, rects_[r])});
  }
}

std::string Screen::segment(size_t y, size_t left, size_t right) const { return segment(at(y).cells, left, right); }

std::string Screen::segment(const std::vector<Cell>& cells, size_t left, size_t right) const {
  std::string out;
  const size_t end = std::min(cells.size(), right + 1);
  if (end <= left) return out;
  read_cells_ += end - left;
  out.reserve(end - left);
  for (size_t x = left; x < end; ++x) {
    const Cell& c = cells[x];
    if (c.size == 1) out.push_back(c.bytes[0]);
    else if (c.size != 0) out.append(cell_text(c));
  }
  const size_t shown = out.find_last_not_of(' ');
  out.resize(shown == std::string::npos ? 0 : shown + 1);
  return out;
}

// Whether a pane's row runs on into the next: the terminal wrapped it, or it fills the pane to its right edge (the
// multiplexer draws a pane's wrapped row so).
bool Screen::runs_on(size_t y, const Rect& r) const {
  const Row& row = at(y);
  if (row.wrapped && r.right + 1 >= columns_) return true;
  if (row.cells.size() <= r.right) return false;
  const Cell& c = row.cells[r.right];
  return c.size == 0 || !(c.size == 1 && c.bytes[0] == ' ');
}

// A pane's rows as lines: rows that run on joined, blank rows before the first and after the last that show
// something left out.
std::vector<std::string> Screen::view(const Rect& r) const {
  std::vector<std::string> out;
  std::string joined;
  for (size_t y = r.top; y <= r.bottom; ++y) {
    joined.append(pane_row(y, r));
    if (y < r.bottom && runs_on(y, r)) continue;
    const size_t shown = joined.find_last_not_of(' ');
    joined.resize(shown == std::string::npos ? 0 : shown + 1);
    out.push_back(std::move(joined));
    joined.clear();
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  const auto first = std::find_if(out.begin(), out.end(), [](const std::string& s) { return !s.empty(); });
  out.erase(out.begin(), first);
  return out;
}

void Screen::log(size_t pane, std::string line, bool runs_on) {
  held_ += line.size() + 1;
  Pane& p = panes_[pane];
  if (p.runs_on && !p.lines.empty()) p.lines.back().append(line);
  else p.lines.push_back(std::move(line));
  p.runs_on = runs_on;
  if (!runs_on) {
    std::string& last = p.lines.back();
    const size_t shown = last.find_last_not_of(' ');
    last.resize(shown == std::string::npos ? 0 : shown + 1);
  }
}

// A pane's row as text; one that runs on keeps its blanks to the pane's right edge.
std::string Screen::pane_row(size_t y, const Rect& r) const {
  std::string text = segment(y, r.left, r.right);
  if (!runs_on(y, r)) return text;
  const Row& row = at(y);
  size_t width = 0, shown = 0;
  read_cells_ += r.right + 1 - r.left;
  for (size_t x = r.left; x < std::min(row.cells.size(), r.right + 1); ++x) {
    width += row.cells[x].width;
    if (!(row.cells[x].size == 1 && row.cells[x].bytes[0] == ' ')) shown = width;
  }
  text.append(r.right + 1 - r.left - std::min(r.right + 1 - r.left, shown), ' ');
  return text;
}

// Reading the layout looks at every cell: it is read again no more often than the bytes written pay for, a few
// reads ahead.
bool Screen::layout_due() const {
  return layout_cells_ <= (written_ + written_at_) * CELLS_PER_BYTE + LAYOUTS_AHEAD * lines_ * columns_;
}

// The panes the borders on the screen make: rectangles of at least two rows and columns between columns of glyphs
// down (or blanks drawn in reverse) and rules across, and bars (rows drawn on a background from end to end: a
// status line, screen's captions). Top to bottom, left to right; none where they would be more than a multiplexer's.
std::vector<Screen::Rect> Screen::layout() {
  layout_dirty_ = false;
  layout_cells_ += lines_ * columns_;
  const size_t rows = lines_, cols = columns_;
  std::vector<uint8_t> bar(rows, 0);
  for (size_t y = 0; y < rows; ++y) {
    const Row& row = at(y);
    bar[y] = row.rules && row.cells.size() >= cols &&
             std::all_of(row.cells.begin(), row.cells.begin() + static_cast<ptrdiff_t>(cols),
                         [](const Cell& c) { return c.shaded; });
  }
  const auto rule_at = [&](size_t y, size_t x) {
    const Row& row = at(y);
    return !row.rules || bar[y] || x >= row.cells.size() ? Rule::NONE : rule_of(row.cells[x]);
  };
  std::vector<std::vector<size_t>> cuts(rows);
  std::vector<std::vector<std::pair<size_t, size_t>>> across(rows);
  for (size_t y = 0; y < rows; ++y) {
    Row& row = at(y);
    if (!row.rules || bar[y]) continue;
    bool any = false;
    size_t run = 0;
    for (size_t x = 0; x <= row.cells.size(); ++x) {
      const Rule k = x < row.cells.size() ? rule_of(row.cells[x]) : Rule::NONE;
      any = any || k != Rule::NONE;
      if (k == Rule::ACROSS || k == Rule::JOIN) {
        ++run;
        if (k == Rule::ACROSS) continue;
      } else {
        if (run >= MIN_RULE) across[y].emplace_back(x - run, x - 1);
        run = 0;
      }
      if (!goes_down(k)) continue;
      // A blank in reverse is a border only alone in its row's run of them.
      if (k == Rule::SHADED_BLANK && ((x > 0 && row.cells[x - 1].shaded) ||
                                      (x + 1 < row.cells.size() && row.cells[x + 1].shaded)))
        continue;
      if ((y > 0 && goes_down(rule_at(y - 1, x))) || (y + 1 < rows && goes_down(rule_at(y + 1, x))))
        cuts[y].push_back(x);
    }
    if (!any && !bar[y]) row.rules = false;
  }
  std::vector<Rect> open, done;
  for (size_t y = 0; y < rows; ++y) {
    std::vector<Rect> next;
    const auto add = [&](size_t a, size_t b) {
      for (const auto& [l, r] : across[y])
        if (l <= a + 1 && r + 1 >= b) return;  // a rule across it (a cell to spare at either end)
      for (size_t i = 0; i < open.size(); ++i) {
        if (open[i].left == a && open[i].right == b) {
          Rect o = open[i];
          open.erase(open.begin() + static_cast<ptrdiff_t>(i));
          o.bottom = y;
          next.push_back(o);
          return;
        }
      }
      next.push_back({y, y, a, b, 0});
    };
    if (!bar[y]) {
      size_t l = 0;
      for (const size_t c : cuts[y]) {
        if (c > l) add(l, c - 1);
        l = c + 1;
      }
      if (l < cols) add(l, cols - 1);
    }
    done.insert(done.end(), open.begin(), open.end());
    open = std::move(next);
  }
  done.insert(done.end(), open.begin(), open.end());
  std::erase_if(done, [](const Rect& r) { return r.bottom - r.top + 1 < MIN_PANE || r.right - r.left + 1 < MIN_PANE; });
  if (done.size() > MAX_PANES) done.clear();
  std::sort(done.begin(), done.end(),
            [](const Rect& a, const Rect& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
  return done;
}

// At the end of a write, or when the multiplexer shows the cursor: a window it split is read pane by pane from here
// on. The rows the window showed before (as they stood when the cursor was last shown) that the pane going on with
// them shows no more (a window split above and below keeps the last of its rows in the upper pane) left it.
void Screen::check_split() {
  if (split_ || !layout_dirty_ || !tracking() || !layout_due()) return;
  std::vector<Rect> rects = layout();
  if (rects.size() < 2) return;
  draw_kept_rows(0, lines_ - 1);
  split_ = true;
  panes_.clear();
  for (Rect& r : rects) {
    r.pane = panes_.size();
    panes_.emplace_back();
  }
  rects_ = std::move(rects);
  over_.clear();
  over_rows_.assign(lines_, 0);
  touched_.resize(lines_, 0);
  first_drawn_.resize(lines_);
  std::vector<std::string> before;
  for (size_t y = 0; y < lines_; ++y) {
    const bool bar = at(y).cells.size() >= columns_ &&
                     std::all_of(at(y).cells.begin(), at(y).cells.end(), [](const Cell& c) { return c.shaded; });
    if (!bar) before.push_back(touched_[y] ? segment(first_drawn_[y], 0, columns_ - 1) : segment(y, 0, columns_ - 1));
  }
  size_t goes_on = NPOS, best = 0;
  std::vector<std::vector<std::string>> now(rects_.size());
  for (size_t r = 0; r < rects_.size(); ++r) {
    std::vector<std::string> left(before);
    size_t score = 0;
    for (size_t y = rects_[r].top; y <= rects_[r].bottom; ++y) {
      std::string text = pane_row(y, rects_[r]);
      const auto it = text.empty() ? left.end() : std::find(left.begin(), left.end(), text);
      if (it != left.end()) {
        it->clear();
        ++score;
      }
      now[r].push_back(std::move(text));
    }
    if (score > best) best = score, goes_on = r;
  }
  if (goes_on != NPOS) {
    std::vector<uint8_t> keep(before.size(), 0);
    std::vector<std::string>& again = now[goes_on];
    for (size_t k = before.size(); k-- > 0;) {
      const auto it = before[k].empty() ? again.end() : std::find(again.begin(), again.end(), before[k]);
      if (it != again.end()) it->clear();
      else keep[k] = !before[k].empty();
    }
    for (size_t k = 0; k < before.size(); ++k)
      if (keep[k]) log(rects_[goes_on].pane, std::move(before[k]));
  }
  std::fill(touched_.begin(), touched_.end(), 0);
}

// The rows drawn over since the last settle are weighed against the rows drawn since (`drawn`: the multiplexer is
// done drawing, it shows the cursor again, or a scroll, a clear or the end comes; else a pane's row is drawn over a
// second time): a row whose text the pane shows again (its rows drawn again shifted, resized, redrawn) moved; any
// other left the pane and is kept, in the order the rows stood. Where the borders changed, each new pane goes on as
// the old one whose rows it shows most of; an old pane that none goes on as has ended, with the rows it showed. A window
// of one pane is split no more.
void Screen::settle(bool drawn) {
  if (!split_) return;
  // Where the multiplexer hides the cursor while it draws, a settle forced in between reads no borders half drawn.
  const bool read_layout = layout_dirty_ && layout_due() && (drawn || !hides_cursor_);
  if (!read_layout && over_.empty()) {
    std::fill(touched_.begin(), touched_.end(), 0);
    return;
  }
  std::vector<Rect> next = read_layout ? layout() : rects_;
  const bool same = std::equal(next.begin(), next.end(), rects_.begin(), rects_.end(), [](const Rect& a, const Rect& b) {
    return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
  });
  // Each old rectangle's rows drawn over, in the rows' order.
  std::vector<std::vector<const Over*>> over(rects_.size());
  for (const Over& o : over_) over[o.rect].push_back(&o);
  for (auto& list : over)
    std::stable_sort(list.begin(), list.end(), [](const Over* a, const Over* b) { return a->row < b->row; });
  std::vector<size_t> goes_on(rects_.size(), NPOS);
  std::vector<uint8_t> taken(next.size(), 0);
  if (same) {
    for (size_t r = 0; r < next.size(); ++r) {
      next[r].pane = rects_[r].pane;
      goes_on[r] = r;
      taken[r] = 1;
    }
  } else {
    // What each old rectangle showed before it was drawn over, and what each new one shows.
    std::vector<std::vector<std::string>> before(rects_.size());
    std::vector<std::vector<uint8_t>> before_runs_on(rects_.size());
    for (size_t r = 0; r < rects_.size(); ++r) {
      const Rect& o = rects_[r];
      size_t k = 0;
      for (size_t y = o.top; y <= o.bottom; ++y) {
        while (k < over[r].size() && over[r][k]->row < y) ++k;
        // A row drawn on but not over since the last settle showed what it did then (a blank row may since show the
        // new layout's text).
        if (k < over[r].size() && over[r][k]->row == y) {
          before[r].push_back(over[r][k]->text);
          before_runs_on[r].push_back(over[r][k]->runs_on);
        } else if (touched_[y]) {
          before[r].push_back(segment(first_drawn_[y], o.left, o.right));
          before_runs_on[r].push_back(0);
        } else {
          before[r].push_back(pane_row(y, o));
          before_runs_on[r].push_back(runs_on(y, o));
        }
      }
    }
    std::vector<std::vector<std::string>> now(next.size());
    for (size_t n = 0; n < next.size(); ++n)
      for (size_t y = next[n].top; y <= next[n].bottom; ++y) now[n].push_back(pane_row(y, next[n]));
    struct Pair {
      size_t score, old, now;
    };
    std::vector<Pair> pairs;
    for (size_t r = 0; r < rects_.size(); ++r) {
      std::unordered_map<std::string_view, size_t> shown;
      for (const std::string& t : before[r])
        if (!t.empty()) ++shown[t];
      if (shown.empty()) continue;
      for (size_t n = 0; n < next.size(); ++n) {
        std::unordered_map<std::string_view, size_t> left = shown;
        size_t score = 0;
        for (const std::string& t : now[n]) {
          const auto it = left.find(t);
          if (it != left.end() && it->second > 0) {
            --it->second;
            ++score;
          }
        }
        if (score > 0) pairs.push_back({score, r, n});
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.score > b.score; });
    for (const Pair& p : pairs) {
      if (goes_on[p.old] != NPOS || taken[p.now]) continue;
      goes_on[p.old] = p.now;
      taken[p.now] = 1;
      next[p.now].pane = rects_[p.old].pane;
    }
    for (size_t r = 0; r < rects_.size(); ++r) {
      if (goes_on[r] != NPOS) continue;
      const size_t pane = rects_[r].pane;
      std::vector<std::string>& rows = before[r];
      size_t first = 0, end = rows.size();
      while (end > 0 && rows[end - 1].empty()) --end;
      while (first < end && rows[first].empty()) ++first;
      for (size_t k = first; k < end; ++k) log(pane, std::move(rows[k]), k + 1 < end && before_runs_on[r][k]);
    }
  }
  for (size_t r = 0; r < rects_.size(); ++r) {
    if (goes_on[r] == NPOS || over[r].empty()) continue;
    // The rows drawn since; an earlier row drawn over is the one that left where two show the same.
    const Rect& goes = next[goes_on[r]];
    std::unordered_map<std::string, size_t> again;
    for (size_t y = goes.top; y <= goes.bottom; ++y)
      if (touched_[y]) ++again[pane_row(y, goes)];
    std::vector<uint8_t> keep(over[r].size(), 0);
    for (size_t k = over[r].size(); k-- > 0;) {
      const std::string& t = over[r][k]->text;
      const auto it = again.find(t);
      if (it != again.end() && it->second > 0) {
        --it->second;
        continue;
      }
      keep[k] = 1;
    }
    for (size_t k = 0; k < over[r].size(); ++k) {
      if (!keep[k]) continue;
      const Over& o = *over[r][k];
      const bool next_kept = k + 1 < over[r].size() && keep[k + 1] && over[r][k + 1]->row == o.row + 1;
      log(rects_[r].pane, o.text, o.runs_on && next_kept);
    }
  }
  for (size_t n = 0; n < next.size(); ++n) {
    if (taken[n]) continue;
    next[n].pane = panes_.size();
    panes_.emplace_back();
  }
  rects_ = std::move(next);
  over_.clear();
  std::fill(over_rows_.begin(), over_rows_.end(), 0);
  std::fill(touched_.begin(), touched_.end(), 0);
  const size_t written = written_ + written_at_;
  if (held_ > written + SLACK || read_cells_ > written * READ_CELLS_PER_BYTE + SCREENS_AHEAD * lines_ * columns_) {
    overflowed_ = true;
    drop_split();
    return;
  }
  if (rects_.size() < 2) end_split(rects_.empty() ? NPOS : rects_[0].pane);
}

// Rows [from, to] leave the screen (the scroll region moved them out): each pane's part of them is kept. A region
// that holds more than one pane's rows (the multiplexer leaving, its last line feed) ends the split first.
bool Screen::rows_leave(size_t from, size_t to) {
  if (std::none_of(rects_.begin(), rects_.end(), [&](const Rect& r) { return top_ >= r.top && bottom_ <= r.bottom; })) {
    finish_split();
    return false;
  }
  for (size_t y = from; y <= to && y < lines_; ++y) {
    for (const Rect& r : rects_) {
      if (y < r.top || y > r.bottom) continue;
      std::string text = pane_row(y, r);
      if (!text.empty()) log(r.pane, std::move(text), y < to && runs_on(y, r));
    }
  }
  return true;
}

// Every pane's lines, pane after pane in the order they were first seen, `last` (the pane that stays on the screen)
// after the others.
void Screen::hand_panes(size_t last) {
  if (sink_ == nullptr) return;
  if (!joined_.empty()) flush_line();
  const auto hand_pane = [&](Pane& p) {
    for (std::string& line : p.lines) {
      if (line.empty()) {
        ++empty_;
        continue;
      }
      hand(ShownLine{line, {}, {}, NPOS});
    }
    p.lines.clear();
  };
  for (size_t p = 0; p < panes_.size(); ++p)
    if (p != last) hand_pane(panes_[p]);
  if (last < panes_.size()) hand_pane(panes_[last]);
}

// The window shows one pane again: the panes' lines are handed on, and the screen goes on as one. The lines the
// pane that stays left last and shows again at its top (the multiplexer draws it from its history) are its rows'.
void Screen::end_split(size_t staying) {
  if (staying < panes_.size() && !rects_.empty()) {
    std::vector<std::string>& lines = panes_[staying].lines;
    const std::vector<std::string> shown = view(rects_[0]);
    for (size_t k = std::min(lines.size(), shown.size()); k > 0; --k) {
      if (std::equal(lines.end() - static_cast<ptrdiff_t>(k), lines.end(), shown.begin())) {
        lines.resize(lines.size() - k);
        break;
      }
    }
  }
  hand_panes(staying);
  drop_split();
}

// The session ends (or leaves the screen) with the window split: every pane ends with the rows it shows, and the
// rows that are no pane's (bars, a status line) follow, and the screen is left empty.
void Screen::finish_split() {
  settle();
  if (!split_) return;
  for (const Rect& r : rects_)
    for (std::string& line : view(r)) log(r.pane, std::move(line));
  hand_panes(NPOS);
  for (size_t y = 0; y < lines_; ++y) {
    if (std::any_of(rects_.begin(), rects_.end(), [&](const Rect& r) { return y >= r.top && y <= r.bottom; })) continue;
    std::string text = segment(y, 0, columns_ - 1);
    const bool rule_only = std::all_of(at(y).cells.begin(), at(y).cells.end(), [](const Cell& c) {
      const Rule k = rule_of(c);
      return (c.size == 1 && c.bytes[0] == ' ') || k == Rule::ACROSS || k == Rule::DOWN || k == Rule::JOIN;
    });
    if (!text.empty() && !rule_only) hand(ShownLine{text, {}, {}, NPOS});
  }
  for (size_t y = 0; y < lines_; ++y) clear_row(y);
  drop_split();
}

void Screen::drop_split() {
  split_ = false;
  rects_.clear();
  panes_.clear();
  over_.clear();
  held_ = 0;
}

}  // namespace mossglint::core::terminal
