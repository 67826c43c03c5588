// The one screen every drawing of terminal text is made on: the bytes a program wrote are drawn as a terminal draws
// them, and the rows they show are read back. Only drawing: which bytes are drawn, and what the rows are (a prompt, a
// command, an output), is for its callers (drawing.h) to say.
//   - characters at their display width (utf8proc): a wide one takes two columns, a combining mark none (it joins the
//     character before it); a row wraps at the right margin when the cursor stands there with a character to come (the
//     pending wrap); NUL and the other control bytes a terminal ignores draw nothing;
//   - carriage return, backspace, tab, line feed (also VT and FF: a line feed of a recording starts its row at the
//     first column), ESC D, E, M (index, next line, reverse index), ESC 7 and 8, ESC c;
//   - control sequences: cursor moves (CSI A-G, `, a, d, e, H, f, I, Z), saved cursor (CSI s, u), erases (J, K, X),
//     inserted and deleted characters and lines (@, P, L, M), a repeated character (b), scroll regions and scrolling
//     (r, S, T), insert mode (4h), autowrap (?7), origin mode (?6), the alternate screens (?47, ?1047, ?1048,
//     ?1049), bracketed paste (?2004h, whose column is noted); every other sequence (colour, titles, modes) draws nothing;
//     on a screen of known size, terminfo's padding written as text ("$<2>") draws nothing either.
// A screen of a known size (a recording's) scrolls: rows that go off its top, the rows a clear of the whole screen
// takes and the rows left at the end are handed to a sink in the order they were shown, rows the terminal wrapped
// joined into one line. A screen whose height is unknown (a line or a few lines read alone) grows instead: going up
// past its first row adds one above, going down past its last adds one below; there a tab is a character of its own
// (no reader knows the tab stops of a screen it does not know).
// A multiplexer's window split into panes (on the alternate screen kept as the session: a column of line-drawing
// glyphs or of blanks drawn in reverse between panes, rules across, bars drawn on a background) is read pane by pane
// (split_window.cpp): the multiplexer draws a pane's rows over again as the pane scrolls, is resized or closed, so a
// pane's row drawn over (not the row the cursor has been drawing on: a line editor's edits) is kept, unless the rows
// drawn since show it again (it moved); rows a scroll region takes out of a pane are kept; its line feed keeps the
// column (the multiplexer writes raw). When the window becomes one pane again, or at the end, each pane's lines come
// in the order they were shown, pane after pane (the pane that stays last), never two panes side by side on one
// line. Across a change of layout a pane goes on as the old one whose rows it shows most of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mossglint::core::terminal {

// The bytes of terminfo's padding written as text at `at` ("$<2>", "$<5*>": a delay fish writes under TERM=vt100
// where the terminal's library would have waited or sent NUL padding), 0 where none stands. A screen of known size
// draws it as nothing, as it draws NUL.
size_t padding_length(std::string_view s, size_t at);

// A line that left a screen: one row, or rows the terminal wrapped at its width, joined.
struct ShownLine {
  std::string_view text;     // drawn: its characters, blanks at its end left out; kept (Screen::keep): as written
  std::string_view end;      // a kept line's own end; empty for a drawn one (the caller gives it one)
  std::string_view program;  // else: text attached to the row (Screen::attach), handed as it is, alone
  size_t mark = std::string_view::npos;  // the byte of `text` where bracketed paste was turned on; npos: nowhere
};

// Where a screen of a known size hands its lines.
class ScreenSink {
 public:
  virtual void line(const ShownLine& line) = 0;
  // `n` empty lines, handed at once (rows scrolled off by the screenful may be many more than the bytes written).
  virtual void empty_lines(size_t n) {
    for (size_t k = 0; k < n; ++k) line(ShownLine{});
  }

 protected:
  ~ScreenSink() = default;
};

class Screen {
 public:
  // No screen is wider or taller than these (a row holds at most so many cells; counts stop there).
  static constexpr size_t MAX_COLUMNS = 4096;
  static constexpr size_t MAX_LINES = 256;

  // `columns`: where rows wrap, 0 when unknown (no row wraps; a row holds at most `cell_limit` cells, past which
  // characters are dropped). `lines`: the rows shown, 0 when unknown (the screen grows, up to `max_rows` rows; past
  // that it is `too_tall`). A screen of known height needs a known width and a sink.
  Screen(size_t columns, size_t lines, ScreenSink* sink = nullptr, size_t cell_limit = MAX_COLUMNS,
         size_t max_rows = MAX_LINES);

  // Draws the bytes (any number of lines; escape sequences are read whole within one call).
  void write(std::string_view bytes);

  // A line of text (no control byte but tabs) and its end, written at the start of an empty row below which the rows
  // it takes are empty, on a screen of known size: it is kept as written, not drawn into cells, until something
  // draws over it (then it is drawn as `write` would). The cursor goes on to the next row's start, as its end's line
  // feed takes it. False (nothing done) where it cannot be kept so; the caller then writes it. `text` and `end` must
  // outlive the screen's hold of them (until the line is handed to the sink).
  bool keep(std::string_view text, std::string_view end);

  // `text` (what a program drew on the alternate screen) is handed to the sink before the line of the cursor's row.
  void attach(std::string_view text);
  // The rows of a known screen that stand above the cursor leave it, as though scrolled off.
  void scroll_off_above_cursor();
  // Whether the alternate screen is shown; its rows are handed to the sink as the main screen's are when
  // `keep_alternate` was set (a multiplexer draws the whole session there), else they are put away when it is left.
  bool on_alternate() const { return alternate_; }
  void keep_alternate(bool keep) {
    if (!keep && split_) {
      finish_split();
      emit_screen();
    }
    keep_alternate_ = keep;
  }

  // The sink takes no more lines: what is written from here on is not drawn.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

  // Hands every row still shown to the sink (a screen of known size), as at a clear of the whole screen.
  void finish();
  // Whether a split window's panes held more lines than the bytes written (characters repeated by a code, then drawn
  // over): their lines were not kept, and the caller reads the text otherwise.
  bool overflowed() const { return overflowed_; }

  // Reading a screen of unknown height. Rows are counted from the top; `added_above` counts the rows added above
  // the first one since the screen was made.
  size_t rows() const { return order_.size(); }
  size_t row() const { return y_; }
  size_t column() const { return x_; }
  std::string text(size_t row) const;
  bool wrapped(size_t row) const;
  // The cursor's row with the rows it wraps from and onto, as they stand (blanks at the end kept).
  std::string line_at_cursor() const;
  size_t added_above() const { return added_above_; }
  bool too_tall() const { return too_tall_; }
  // From here on, the highest row the cursor reaches is kept.
  void mark_top() { top_reached_ = y_; }
  size_t top_reached() const { return top_reached_; }
  // Whether the rows from the cursor's down show nothing.
  bool empty_from_cursor() const;

 private:
  struct Cell {
    std::array<char, 4> bytes{' ', 0, 0, 0};
    uint8_t size = 1;   // bytes of the character; 0 for a wide character's right half; LONG: `bytes` holds an index
    uint8_t width = 1;  // 2 for a wide character's left half
    bool shaded = false;  // drawn on a background (reverse or a colour): a multiplexer's bars and borders
  };
  static constexpr uint8_t LONG = 0xFF;
  static constexpr uint32_t NONE = UINT32_MAX;
  struct Row {
    std::vector<Cell> cells;  // those past the end are blanks
    bool wrapped = false;     // the terminal wrapped it onto the next row
    uint32_t kept = NONE;     // the kept line it shows (not drawn into cells), and which of its rows
    uint32_t part = 0;
    size_t mark = std::string_view::npos;  // the column where bracketed paste was turned on
    std::string attached;
    bool rules = false;  // a line-drawing glyph or a shaded cell was drawn on it (it may hold a pane border)
  };
  struct Kept {
    std::string_view text, end;
    uint32_t rows = 1;
    uint32_t out = 0;  // its rows already off the screen
  };
  struct Saved {
    size_t x = 0, y = 0;
    size_t above = 0;  // rows added above the first one when it was saved (a growing screen)
    bool autowrap = true, origin = false, pending = false, set = false;
  };

  bool known() const { return lines_ > 0; }
  Row& at(size_t y) { return pool_[order_[y]]; }
  const Row& at(size_t y) const { return pool_[order_[y]]; }

  void put(std::string_view ch, size_t width);
  void put_ascii(std::string_view run);
  void wrap_row();
  void repeat(size_t n);
  void combine(std::string_view mark);
  void set_cell(Row& row, size_t x, std::string_view ch, size_t width);
  void blank_halves(Row& row, size_t from, size_t to);
  std::string_view cell_text(const Cell& c) const;

  void control(unsigned char c);
  void escape(std::string_view seq);
  struct Params;
  static size_t read_csi(std::string_view s, size_t at, Params& out);
  void csi(std::string_view seq, const Params& c);
  void private_mode(size_t mode, bool on);

  void carriage_return();
  void line_feed();
  void index();
  void reverse_index();
  void up(size_t n, bool clamp_to_region = true);
  void down(size_t n, bool clamp_to_region = true);
  void to_row(size_t y);
  void to_column(size_t x);
  void tab(size_t n);
  void back_tab(size_t n);

  void erase_in_line(size_t how);
  void erase_in_display(size_t how);
  void erase_cells(size_t from, size_t to);
  void insert_cells(size_t n);
  void delete_cells(size_t n);
  void lines_at_cursor(size_t n, bool deleted);
  void scroll_up(size_t n);
  void scroll_down(size_t n);
  void move_rows(size_t from, size_t to, size_t n, bool up);
  void set_region(size_t top, size_t bottom);
  void save_cursor();
  void restore_cursor();
  void reset();
  void switch_screen(bool alternate, bool clear_alternate);

  bool blank(size_t from, size_t to) const {
    return changes_ == blank_changes_ && blank_from_ <= from && to <= blank_to_;
  }
  void mark_blank(size_t from, size_t to) {
    blank_changes_ = changes_;
    blank_from_ = from;
    blank_to_ = to;
  }
  void rows_off_blank(size_t n);

  void grow_above(size_t n);
  void grow_below();
  void clear_row(size_t y);
  void draw_kept(size_t y);
  void draw_kept_rows(size_t from, size_t to);
  void unkeep(Row& row) {
    if (row.kept == NONE) return;
    row.kept = NONE;
    --kept_rows_;
  }
  bool drawn_blank(size_t from, size_t to);
  void touch(size_t y);
  void forget_drawn();

  // A multiplexer's split window (split_window.cpp).
  struct Rect {  // a pane's cells: rows and columns, inclusive
    size_t top = 0, bottom = 0, left = 0, right = 0;
    size_t pane = 0;  // its place in panes_
  };
  struct Pane {
    std::vector<std::string> lines;  // those that left it, in order
    bool runs_on = false;  // its last line goes on with the next row
  };
  struct Over {  // a pane's row drawn over since the last settle, as it stood
    size_t row = 0, rect = 0;
    std::string text;
    bool runs_on = false;
  };
  // A screen wider than any terminal (a made-up size) is read as one pane: reading the panes costs a row's cells per
  // row drawn over.
  static constexpr size_t MAX_SPLIT_COLUMNS = 512;
  bool tracking() const {
    return known() && alternate_ && keep_alternate_ && columns_ <= MAX_SPLIT_COLUMNS && !overflowed_;
  }
  void shade(std::string_view seq);
  void mark_rule(Row& row);
  void check_over(size_t y, size_t x, std::string_view run);
  void check_erase(size_t y, size_t from, size_t to, bool force = false);
  void drawn_over(size_t y, size_t from, size_t to, bool force = false);
  void settle(bool drawn = true);
  bool rows_leave(size_t from, size_t to);
  void end_split(size_t staying);
  void finish_split();
  void drop_split();
  void check_split();
  bool layout_due() const;
  std::vector<Rect> layout();
  std::string segment(size_t y, size_t left, size_t right) const;
  std::string segment(const std::vector<Cell>& cells, size_t left, size_t right) const;
  std::vector<std::string> view(const Rect& r) const;
  bool runs_on(size_t y, const Rect& r) const;
  std::string pane_row(size_t y, const Rect& r) const;
  void log(size_t pane, std::string line, bool runs_on = false);
  void hand_panes(size_t last);

  void emit_row(size_t y);
  void emit_screen();
  void flush_line(std::string_view end = {});
  void hand(const ShownLine& line);
  template <class Place>
  size_t lay_out(std::string_view text, Place&& place) const;

  size_t columns_, lines_;
  ScreenSink* sink_;
  size_t cell_limit_, max_rows_;
  std::vector<Row> pool_;
  std::vector<uint32_t> order_;  // the rows shown, top first: indices into pool_
  std::vector<Kept> kept_;
  size_t kept_rows_ = 0, other_kept_rows_ = 0;  // rows showing a kept line, on this screen and the other
  std::vector<std::string> long_;  // characters of more than four bytes (with their combining marks)
  size_t x_ = 0, y_ = 0;
  bool pending_ = false;  // the cursor stands past the right margin: the next character wraps
  size_t top_ = 0, bottom_ = 0;
  bool autowrap_ = true, origin_ = false, insert_ = false;
  Saved saved_, saved_alternate_;
  bool wide_seen_ = false;  // a wide character was drawn (until then no cell is half of one)
  // The main screen while the alternate one is shown.
  bool alternate_ = false, keep_alternate_ = false;
  std::vector<uint32_t> main_order_, alternate_order_;
  // Growing screens.
  size_t added_above_ = 0, top_reached_ = 0;
  bool too_tall_ = false;
  // The line being joined from wrapped rows that went off the screen, and the empty lines waiting for one that shows
  // something.
  std::string joined_;
  size_t joined_mark_ = std::string_view::npos;
  uint32_t joined_kept_ = NONE;
  size_t empty_ = 0;
  bool stopped_ = false;
  // Rows [blank_from_, blank_to_] showed nothing when `changes_` (counting what may make a row show something: a
  // drawing, a kept or attached line, a mark, a switch of screens) stood at `blank_changes_`: scrolling, inserting
  // or clearing rows there moves nothing, and costs nothing per row (a recording may scroll blank rows by the
  // screenful many times over).
  uint64_t changes_ = 0, blank_changes_ = UINT64_MAX;
  size_t blank_from_ = 0, blank_to_ = 0;
  // A split window.
  bool shaded_ = false, reverse_ = false, background_ = false;  // what the next characters are drawn on
  bool split_ = false, layout_dirty_ = false, overflowed_ = false;
  bool hides_cursor_ = false;  // the multiplexer hides the cursor while it draws (and shows it when done)
  size_t live_row_ = std::string_view::npos;  // the row the cursor has drawn on since it came to it
  size_t live_column_ = 0;                    // and where it drew last
  size_t layout_cells_ = 0;                   // cells the layouts read so far have looked at
  size_t written_ = 0, written_at_ = 0;       // bytes written before this write, and how far into it
  size_t held_ = 0;                           // bytes the panes' lines hold
  mutable size_t read_cells_ = 0;             // cells the panes' rows were read or kept from so far
  std::vector<Rect> rects_;
  std::vector<Pane> panes_;
  std::vector<Over> over_;
  std::vector<uint64_t> over_rows_;  // per row: the rects (a bit each) drawn over there since the last settle
  std::vector<uint8_t> touched_;     // per row: drawn on since the last settle
  std::vector<std::vector<Cell>> first_drawn_;  // per row drawn on since the last settle: its cells before
};

}  // namespace mossglint::core::terminal
