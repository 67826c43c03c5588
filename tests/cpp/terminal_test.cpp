#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/terminal/command_checks.h"
#include "core/terminal/commands.h"
#include "core/terminal/counts.h"
#include "core/terminal/drawing.h"
#include "core/terminal/outputs.h"
#include "core/terminal/prompts.h"
#include "core/terminal/screen.h"
#include "core/terminal/session.h"

namespace t = mossglint::core::terminal;

namespace {

std::optional<std::string> command_of(const std::string& line) {
  std::string storage;
  const auto shown = t::shown_prompt(line, storage);
  if (!shown) return std::nullopt;
  return std::string(shown->prompt.command);
}

}  // namespace

// A line as a terminal draws it; the bytes as written are never changed, only read.
TEST(TerminalDrawing, LinesAsDrawn) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"plain", "plain text\twith a tab", "plain text\twith a tab"},
      {"bash erases with a blank", "bash-5.2# ex\b \bnv", "bash-5.2# env"},
      {"a backspace only moves", "ex\bnv", "env"},
      {"left arrow and insert", "ev\bnv\b\x1b[C | grep DB_", "env | grep DB_"},
      {"home, right over the prompt, insert", "bash-5.2# nv | grep API\r\x1b[10C\x1b[1@e", "bash-5.2# env | grep API"},
      {"readline draws a long command again", "dev@box:~$ git status\r\x1b[11Cgit status", "dev@box:~$ git status"},
      {"erase to the end after a carriage return", "50% done\r\x1b[K100%", "100%"},
      {"an erase at the end takes nothing", "\x1b[01;31m\x1b[Kerror\x1b[m\x1b[K: x", "error: x"},
      {"a carriage return overwrites", "downloading 10%\rdone", "doneloading 10%"},
      {"carriage returns at the end are the line's end", "echo one\r\r", "echo one"},
      {"a line opening with a carriage return", "\r        double sum = 0.0;\r", "        double sum = 0.0;"},
      {"delete and blank", "abcdef\r\x1b[2P\x1b[1X", " def"},
      {"left and column", "abc\x1b[2DX\x1b[1GY", "YXc"},
      {"erase the whole line", "secret\x1b[2K\rok", "ok"},
      {"titles and modes draw nothing", "\x1b]0;title\x07\x1b[?2004h$ ls", "$ ls"},
      {"a lone escape stays", "a\x1b", "a\x1b"},
      {"characters beyond ASCII are one column", "\xc3\xa9x\b\by", "yx"},
      {"a pasted command drawn again a row up", "\r  env | sort\x1b[A\rdev@box:~$ cd csrc && \\",
       "dev@box:~$ cd csrc && \\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t::drawn(c.line), c.shown) << c.name;
    std::string storage;
    EXPECT_EQ(t::drawn(c.line, storage), c.shown) << c.name;
  }
  // Cursor codes ask for many blanks at little cost: a line draws into no more cells than its bytes.
  std::string moves;
  for (int i = 0; i < 20000; ++i) moves += "\x1b[1000Cx\x1b[900@";
  EXPECT_LE(t::drawn(moves).size(), moves.size());
  EXPECT_FALSE(t::read_prompt(std::string(100000, '%') + std::string(20, ' ') + "$ ls"));
  std::string marks;
  for (int i = 0; i < 50000; ++i) marks += "%" + std::string(20, ' ');
  EXPECT_TRUE(t::read_prompt(marks + "x"));  // one zsh mark read, not one after the other
  EXPECT_FALSE(t::needs_drawing("plain\tline\r\r"));
  EXPECT_TRUE(t::needs_drawing("a\rb"));
  // Any length, one byte of any value (or none) anywhere: drawing is needed for a control byte other than a tab
  // before the line's closing carriage returns.
  std::mt19937 rng(20261216);
  for (int n = 0; n < 4000; ++n) {
    std::string line(rng() % 80, 'a');
    if (!line.empty() && rng() % 5 != 0) line[rng() % line.size()] = static_cast<char>(rng() % 256);
    if (rng() % 4 == 0) line += "\r";
    std::string_view body = line;
    while (body.ends_with('\r')) body.remove_suffix(1);
    const bool control = std::any_of(body.begin(), body.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && b != '\t') || b == 0x7f;
    });
    ASSERT_EQ(t::needs_drawing(line), control) << n;
  }
  EXPECT_EQ(t::last_frame("\r    \xe2\x9c\x93 sum (22 ms)"), "    \xe2\x9c\x93 sum (22 ms)");
  EXPECT_EQ(t::last_frame("10%\r50%\r100%\r\r"), "100%");
  EXPECT_EQ(t::last_frame("echo one\r"), "echo one");
  EXPECT_TRUE(t::shows_only_a_drawn_over_mark("%" + std::string(79, ' ') + "\r \r"));
  EXPECT_FALSE(t::shows_only_a_drawn_over_mark("X=1\r   "));
}

// Codes removed from a road's text: a line whose codes move the cursor comes out as drawn, every other byte as
// written, line ends included; never longer than the text.
TEST(TerminalDrawing, CodesRemoved) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> out;
  } cases[] = {
      {"no code", "a\rb\n", std::nullopt},
      {"colour only", "\x1b[31merror\x1b[0m\r\nnext\b\n", "error\r\nnext\b\n"},
      {"gcc's erase after colour", "\x1b[01m\x1b[Ka.c:1:\x1b[m\x1b[K error\n", "a.c:1: error\n"},
      {"a redrawn command line", "\x1b[?2004hbash-5.2# nv\r\x1b[10C\x1b[1@e\r\nA=1\r\n", "bash-5.2# env\r\nA=1\r\n"},
      {"fish draws its command line again",
       "root@vm /p (main)# \x1b[K\r\x1b[19Cenv \r\x1b[23C|\r\x1b[24C \r\x1b[25Csort\r\x1b[29C\x1b[10D\x1b[34menv\x1b[30m "
       "\x1b[32m|\x1b[30m \x1b[34msort\r\x1b[29C\x1b[30m\r\n",
       "root@vm /p (main)# env | sort\r\n"},
      {"an erase after a redraw", "API_TOKEN=fake-1\r\x1b[K$ ls\n", "$ ls\n"},
      {"a command redrawn over two rows only loses its codes", "\r\x1b[K$ echo 'long'\x1b[A\b\becho 'long'\r\n",
       "\r$ echo 'long'\b\becho 'long'\r\n"},
      {"an output line keeps its text", "\x1b[0Ksection_start:1700000000:build\r\x1b[0KBuilding\n",
       "section_start:1700000000:build\rBuilding\n"},
      {"moved past the end: codes removed only", "p %\x1b[60Cright\n", "p %right\n"},
      // Output printed without a line end, then zsh's partial-line mark: the row wraps, the value stays shown.
      {"a value before zsh's mark is not drawn over",
       "Vt4pK9\x1b[7m%\x1b[0m" + std::string(79, ' ') + "\r \r\r\x1b[J\r\n",
       "Vt4pK9%" + std::string(79, ' ') + "\r \r\r\r\n"},
      {"zsh's mark drawn over by the prompt", "\x1b[7m%\x1b[0m" + std::string(79, ' ') + "\r \r\r\x1b[J$ \x1b[Kls\r\n",
       "$ ls\r\n"},
      {"a lone escape stays", "a\x1b\n\x1b[1mb\n", "a\x1b\nb\n"},
      // bash 5.2 draws a pasted two-row command, goes up a row and draws it again from its prompt.
      {"a bracketed paste drawn again a row up",
       "\r\x1b[7m  env | sort\x1b[27m\x1b[A\rdev@box:~$ cd csrc && \\\r\n\r  env | sort\r\n",
       "dev@box:~$ cd csrc && \\\r\n\r  env | sort\r\n"},
      // The rows of one command's redraw: up from the row below, back by backspaces or over the prompt by cursor
      // moves, and down again (zsh); each row shows once, the lines that draw it again nothing.
      {"bash goes back to the command's start by backspaces",
       "\x1b[?2004hdeploy@build-runner-07:~/services/p$ \x1b[7mcd /tmp && \\\x1b[27m\r\n"
       "\r\x1b[7m  env | sort | grep -E 'TOKEN|PASSWORD'\x1b[27m\x1b[A\b\bcd /tmp && \\\r\n"
       "\r  env | sort | grep -E 'TOKEN|PASSWORD'\r\n\x1b[?2004l\rAPI_TOKEN=x\r\n",
       "deploy@build-runner-07:~/services/p$ cd /tmp && \\\r\n\r  env | sort | grep -E 'TOKEN|PASSWORD'\r\n\rAPI_TOKEN=x\r\n"},
      {"bash moves over its prompt",
       "\x1b[?2004h$ \x1b[7mcd /tmp && \\\x1b[27m\r\n\r\x1b[7m  env | sort\x1b[27m\x1b[A\r\x1b[C\x1b[Ccd /tmp && \\\r\n"
       "\r  env | sort\r\n",
       "$ cd /tmp && \\\r\n\r  env | sort\r\n"},
      {"bash draws a three-row paste again two rows up",
       "$ \x1b[7mfor i in 1; do\x1b[27m\r\n\r\x1b[7m  env\x1b[27m\r\n\r\x1b[7mdone\x1b[27m\x1b[A\x1b[A\r\x1b[C\x1b[Cfor i in 1; do\r\n"
       "\r  env\r\n\rdone\r\n",
       "$ for i in 1; do\r\n\r  env\r\n\rdone\r\n"},
      {"zsh goes up, draws the first row and comes down to the second",
       "$ \x1b[K\x1b[7mcd /tmp && \\\x1b[27m\r\r\n"
       "\x1b[7m  env | sort\x1b[27m\x1b[K\x1b[A\x1b[10D\x1b[27mcd /tmp && \\\x1b[1B\r  env | sort\x1b[?2004l\r\r\n",
       "$ cd /tmp && \\\r\r\n  env | sort\r\r\n"},
      // Rows that read as no command (a progress meter drawn again over its rows) only lose their codes.
      {"an output drawn again rows up",
       "$ docker pull app\nlayer1: Waiting\nlayer2: Waiting\n\x1b[2A\x1b[2Klayer1: Done\x1b[2B\n",
       "$ docker pull app\nlayer1: Waiting\nlayer2: Waiting\nlayer1: Done\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t::codes_removed(c.text), c.out) << c.name;
    std::string in_place = c.text;
    const std::optional<size_t> kept = t::remove_codes_in_place(in_place.data(), in_place.size());
    ASSERT_EQ(kept.has_value(), c.out.has_value()) << c.name;
    if (kept) EXPECT_EQ(in_place.substr(0, *kept), *c.out) << c.name;
  }
}

// The lines a screen of a known size hands on: each drawn one ended by "\n", a kept one by its own end, a program's
// text in <>, the column where bracketed paste was turned on as "|".
class ShownLines final : public t::ScreenSink {
 public:
  void line(const t::ShownLine& l) override {
    if (!l.program.empty()) {
      out += "<" + std::string(l.program) + ">";
      return;
    }
    std::string text(l.text);
    if (l.mark != std::string::npos) text.insert(l.mark, "|");
    out += text + (l.end.empty() ? std::string("\n") : std::string(l.end));
  }
  std::string out;
};

std::string shown_rows(std::string_view drawing, size_t columns, size_t lines) {
  ShownLines sink;
  t::Screen screen(columns, lines, &sink);
  screen.write(drawing);
  screen.finish();
  return sink.out;
}

// One screen drawn whole: rows put by number, scrolled, erased; characters at their width; the rows as they stood
// come back, those that went off the top first, rows the terminal wrapped joined.
TEST(TerminalScreen, RowsAsDrawn) {
  struct Case {
    const char* name;
    std::string drawing;
    size_t columns, lines;
    std::string rows;
  } cases[] = {
      {"a long line cleared and another command drawn at its row",
       "\x1b[H$ echo aaaa bbbb cccc \rdddd\x1b[1;3H\x1b[K\r\n\x1b[K\x1b[1;3Henv\r\nA=1\r\n", 20, 5, "$ env\nA=1\n"},
      {"a row wrapped at the width is one line", "$ echo 0123456789abcdefgh\r\nout\r\n", 10, 5,
       "$ echo 0123456789abcdefgh\nout\n"},
      {"a row past the width with wrapping off stays on its row", "\x1b[?7l0123456789XY\r\nb", 10, 3,
       "012345678Y\nb\n"},
      {"rows scrolled off the top come back in order", "1\n2\n3\n4\n5\n", 5, 2, "1\n2\n3\n4\n5\n"},
      {"a region below the top scrolls its rows away",
       "\x1b[2;3r\x1b[3;1Hx\ny\nz\x1b[1;1Htop", 5, 3, "top\ny\nz\n"},
      {"a clear keeps the rows it takes, empty ones after them aside", "a\r\nb\r\n\r\n\x1b[H\x1b[2Jc", 5, 4,
       "a\nb\nc\n"},
      {"empty rows between shown ones stay", "a\x1b[3;1Hb", 5, 4, "a\n\nb\n"},
      {"lines inserted and deleted", "a\r\nb\r\nc\x1b[2;1H\x1b[1Lx\x1b[3;1H\x1b[1M", 5, 4, "a\nx\nc\n"},
      {"erases and cell edits", "abcdef\x1b[1;3H\x1b[2P\x1b[1@\r\nghij\x1b[2D\x1b[1K\r\nklm\x1b[1;1H\x1b[1X", 10, 3,
       " b ef\n   j\nklm\n"},
      {"counts past the screen stop at its edges", "\x1b[99999;99999Hz\x1b[99999A\x1b[99999Dy", 4, 3, "y\n\n   z\n"},
      {"lines inserted, deleted and scrolled by counts past the screen",
       "a\r\nb\x1b[1;1H\x1b[99999L\x1b[99999Mc\x1b[99999Sd\x1b[99999T", 5, 3, "c\n"},
      {"saved and restored cursor, reverse index at the top",
       "ab\x1b" "7\r\ncd\x1b" "8e\x1bMf", 5, 3, "   f\nabe\ncd\n"},
      {"the cursor saved by CSI s and restored by CSI u", "ab\x1b[s\r\ncd\x1b[ue", 5, 3, "abe\ncd\n"},
      {"index, next line and reverse index (tmux's and screen's cursor-up)", "a\x1b" "Db\x1b" "Ec\x1bMd", 5, 4,
       "a\n d\nc\n"},
      {"a region scrolled up and down", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[1S\x1b[H\x1b[4;1H\x1b[2;3r\x1b[1T", 5, 4,
       "1\n\n3\n4\n"},
      {"origin mode puts rows by number within the region", "\x1b[2;3r\x1b[?6h\x1b[1;1Hx", 5, 4, "\nx\n"},
      {"characters of several bytes take one column each", "\xc3\xa9t\xc3\xa9\r\n", 3, 2, "\xc3\xa9t\xc3\xa9\n"},
      {"a wide character takes two columns", "\xe6\x97\xa5\xe6\x9c\xac\x1b[2DX\r\n", 10, 2, "\xe6\x97\xa5X\n"},
      {"a wide character that does not fit goes to the next row", "abcd\xe6\x97\xa5\r\n", 5, 2,
       "abcd \xe6\x97\xa5\n"},
      {"a combining mark takes no column", "cafe\xcc\x81!\x1b[2DZ\r\n", 10, 2, "cafZ!\n"},
      {"characters drawn over wide ones blank the halves they leave",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\x1b[1;2Hab\r\n", 10, 2, " ab \xe8\xaa\x9e\n"},
      {"characters drawn over a wide one's half wrap at the margin", "\xe6\x97\xa5\xe6\x9c\xac\x1b[1;4Habc\r\n", 5, 3,
       "\xe6\x97\xa5 abc\n"},
      {"a parameter, a marker or an intermediate makes another code of CSI s and T",
       "ab\x1b[0s\r\ncd\x1b[1;2T\x1b[>1T\x1b[ T\x1b[ue", 5, 3, "eb\ncd\n"},
      {"at the right margin a carriage return stays on the row", "12345\rX\r\n", 5, 2, "X2345\n"},
      {"at the right margin a backspace goes to the column before the last", "12345\bY\r\n", 5, 2, "123Y5\n"},
      {"tab stops every eight columns", "a\tb\r\n", 20, 2, "a       b\n"},
      {"padding and the other control bytes draw nothing", std::string("ab\0\0\x07\x0e" "c\x0f\r\n", 10), 10, 2,
       "abc\n"},
      {"a repeated character", "ab\x1b[3b\r\n", 10, 2, "abbbb\n"},
      {"a program's alternate screen is put away", "$ vi\r\n\x1b[?1049h\x1b[Hjunk\x1b[?1049l$ ls\r\n", 10, 4,
       "$ vi\n$ ls\n"},
      {"where bracketed paste was turned on after output", "VAL\x1b[?2004h$ ls\r\n", 10, 2, "VAL|$ ls\n"},
      {"terminfo's padding written as text draws nothing", "ab$<2>c$<5*/>d$x$<y>\r\n", 20, 2, "abcd$x$<y>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_rows(c.drawing, c.columns, c.lines), c.rows) << c.name;
}

// A line that draws only its characters is kept as written until something draws over it; then it is drawn as any
// line, the part of it that went off the screen first.
TEST(TerminalScreen, KeptLines) {
  struct Case {
    const char* name;
    size_t columns, lines;
    std::string kept, end, then;
    std::string shown;
  } cases[] = {
      {"tabs and blanks as written", 20, 3, "a\tb  ", "\r\r\n", "x\r\n", "a\tb  \r\r\nx\n"},
      {"drawn over", 20, 3, "hello world", "\n", "\x1b[A\x1b[6Cthere", "hello there\n"},
      {"wrapped over two rows, the first scrolled off, the second drawn over", 5, 2, "abcdefgh", "\n",
       "\x1b[A\x1b[1GX", "abcdeXgh\n"},
      {"its colour codes draw nothing", 10, 3, "\x1b[31mab\x1b[0mcd", "\n", "\x1b[A\x1b[3GX", "abXd\n"},
  };
  for (const Case& c : cases) {
    ShownLines sink;
    t::Screen screen(c.columns, c.lines, &sink);
    EXPECT_TRUE(screen.keep(c.kept, c.end)) << c.name;
    screen.write(c.then);
    screen.finish();
    EXPECT_EQ(sink.out, c.shown) << c.name;
  }
  t::Screen screen(20, 3, nullptr);
  screen.write("x");
  EXPECT_FALSE(screen.keep("y", "\n"));  // not at a row's start
}

// A `script` recording that gives its size is drawn whole on a screen of that size: every line that moves the cursor
// comes back as the rows it showed, every other line as written without its codes.
TEST(TerminalDrawing, RecordingsDrawnWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"a long line cleared, the cursor going up by reverse index (TERM=screen)",
       "$ echo aaaaaaaaa bbb \rcccc\x1bM\r\x1b[C\x1b[C\x1b[K\r\n\r\x1b[K\x1bM\x1b[C\x1b[Cenv\r\nA=1\r\n",
       "$ env\r\nA=1\r\n"},
      {"a wide character takes two columns", "\xe6\x97\xa5\xe6\x9c\xac$ ls\x1b[7G\x1b[Kpwd\r\n",
       "\xe6\x97\xa5\xe6\x9c\xac$ pwd\r\n"},
      {"a command wrapped at the margin with no code", "$ echo aaaaaaaaa bbb \rcccc\r\n",
       "$ echo aaaaaaaaa bbbcccc\r\n"},
      // With no code removed to make room, the carriage return before the prompt is the one of the line's end.
      {"a value printed without a line end, then the prompt with no code",
       "u@h:~$ printf x\r\nVALUEu@h:~$ ls\r\nfile\r\n", "u@h:~$ printf x\r\nVALUE\ru@h:~$ ls\nfile\r\n"},
      {"a value, zsh's partial-line mark and blanks to the row's end, then the prompt",
       "dev@box ~ % printf x\r\nVAL\x1b[7m%\x1b[27m" + std::string(19, ' ') + "\r \rdev@box ~ % ls\r\nf\r\n",
       "dev@box ~ % printf x\r\nVAL%" + std::string(16, ' ') + "\rdev@box ~ % ls\r\nf\r\n"},
      {"a value before a bare prompt (dash)", "$ printf x\r\nVALUE$ ls\r\nPS1=$ \r\n",
       "$ printf x\r\nVALUE\r$ ls\nPS1=$ \r\n"},
      {"a spinner drawn over at the start of a command's first line",
       "u@h:~$ npm run env\r\n\xe2\xa0\x99\x1b[1G\x1b[0K\xe2\xa0\xb9\x1b[1G\x1b[0KAPI_TOKEN=x1\r\n",
       "u@h:~$ npm run env\r\nAPI_TOKEN=x1\r\n"},
      {"a pasted heredoc drawn again from its command's row shows once",
       "$ \x1b[7mcat <<EOF\x1b[27m\r\n\r\x1b[7ma\x1b[27m\r\n\r\x1b[7mEOF\x1b[27m\x1b[A\x1b[A\r\x1b[C\x1b[Ccat <<EOF\r\n"
       "\ra\r\n\rEOF\r\n\x1b[?2004l\ra\r\n",
       "$ cat <<EOF\r\na\r\nEOF\r\na\r\n"},
      {"padding draws nothing", "u@h:~$ ls\x1b[K" + std::string(4, '\0') + "\r\nfi" + std::string(2, '\0') + "le\r\n", "u@h:~$ ls\r\nfile\r\n"},
      {"a line of characters is kept as written", "a\tb  \r\n", "a\tb  \r\n"},
      {"zsh's partial-line mark drawn over by the prompt", "\x1b[7m%\x1b[27m" + std::string(19, ' ') + "\r \r$ ls\r\n",
       "$ ls\r\n"},
      {"a full-screen program's text comes before the row the cursor comes back to",
       "u@h:~$ less f\r\n\x1b[?1049h\x1b[Hline one\r\nline two\x1b[?1049l\ru@h:~$ ls\r\n",
       "u@h:~$ less f\r\nline one\r\nline two\r\nu@h:~$ ls\r\n"},
      {"other private modes and a '?' before the program's screen",
       "u@h:~$ less f?\r\n\x1b[?25l?\x1b[?1049h\x1b[Hline one\x1b[?1049l\ru@h:~$ ls\r\n",
       "u@h:~$ less f?\r\nline one\r\nu@h:~$ ls\r\n"},
      {"after the recording's end, lines are read as any text",
       "u@h:~$ ls\r\n\nScript done on 2026-01-01\nprogress 10%\rprogress 20%\n",
       "u@h:~$ ls\r\n\nScript done on 2026-01-01\nprogress 10%\rprogress 20%\n"},
  };
  const std::string header = "Script started on 2026-01-01 [COMMAND=\"bash -i\" COLUMNS=\"20\" LINES=\"10\"]\n";
  for (const Case& c : cases) {
    EXPECT_EQ(t::codes_removed(header + c.body), header + c.shown) << c.name;
    std::string in_place = header + c.body;
    const std::optional<size_t> kept = t::remove_codes_in_place(in_place.data(), in_place.size());
    ASSERT_TRUE(kept.has_value()) << c.name;
    EXPECT_EQ(in_place.substr(0, *kept), header + c.shown) << c.name;
    // Cut from a text that lost its codes, then unwrapped (the parallel road): only the codes the envelope held go,
    // and the recording is not drawn twice (the prompt after a value's carriage return drew over the value).
    std::string inner = header + "\x1b[1m" + c.shown;
    const std::optional<size_t> left = t::remove_codes_in_place(inner.data(), inner.size(), true);
    ASSERT_TRUE(left.has_value()) << c.name;
    EXPECT_EQ(inner.substr(0, *left), header + c.shown) << c.name;
  }
  // A few bytes put characters far apart: rows longer than the recording stand for nothing, and it is read line by
  // line.
  std::string far = "Script started on 2026-01-01 [COMMAND=\"tmux\" COLUMNS=\"4096\" LINES=\"256\"]\n\x1b[?1049h";
  for (int i = 0; i < 2000; ++i) far += "\x1b[1;4000Hx\x1b[2J$ ls\r\n";
  const std::optional<std::string> out = t::codes_removed(far);
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(out->size(), far.size());
  EXPECT_EQ(out->find("\x1b"), std::string::npos);
}

// A recording of a session a multiplexer drew on the alternate screen reads as its rows; a program's own screen in
// a recording keeps its text.
TEST(TerminalScreen, RecordedMultiplexerSessions) {
  const std::string header = "Script started on 2026-01-01 [COMMAND=\"tmux\" COLUMNS=\"20\" LINES=\"5\"]\n";
  const std::string session =
      "\x1b[?1049h\x1b[H\x1b[2J\x1b[1;5r\x1b[H$ echo aaaa bbbb cccc \rdddd\x1b[1;3H\x1b[K\r\n"
      "\x1b[K\x1b[1;3Henv\r\nA=1\r\n$ exit\r\n\x1b[H\x1b[2J\x1b[?1049l[exited]\r\n\nScript done on 2026-01-01\n";
  EXPECT_EQ(t::codes_removed(header + session),
            header + "$ env\r\nA=1\r\n$ exit\r\n[exited]\r\n\nScript done on 2026-01-01\n");
  // The switch on a later line of the recording, or a recording without its size: read line by line as before.
  for (const std::string& text : {header + "$ tmux\r\n" + session,
                                  "Script started on 2026-01-01 [COMMAND=\"tmux\"]\n" + session}) {
    const std::optional<std::string> out = t::codes_removed(text);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->find("$ env\r\nA=1"), std::string::npos) << text;
  }
  // A full-screen program's screen shows no prompt: its text stays.
  const std::string editor = header + "\x1b[?1049h\x1b[H\x1b[2Jline one\x1b[2;1Hline two\x1b[?1049l\r\n";
  const std::optional<std::string> out = t::codes_removed(editor);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("line oneline two"), std::string::npos) << *out;
}

namespace {

// tmux drawing a pane's rows from (top, left), `width` wide: each row put by number and the rest of it erased, the
// cursor hidden meanwhile (`done`: and shown again after).
std::string pane_drawn(size_t top, size_t left, size_t width, const std::vector<std::string>& rows, bool done = true) {
  std::string out = "\x1b[?25l";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += "\x1b[" + std::to_string(top + i) + ";" + std::to_string(left) + "H" + rows[i];
    if (rows[i].size() < width) out += "\x1b[" + std::to_string(width - rows[i].size()) + "X";
  }
  return done ? out + "\x1b[?25h" : out;
}

// A window of 20 columns and 6 rows: panes side by side (a border down column 10) or one above the other (a rule
// across row 3), the status line on the last row, drawn on a background.
const std::string STATUS = "\x1b[6;1H\x1b[42m[0] 0:sh*           \x1b[m";
std::string border_down() {
  std::string out;
  for (int y = 1; y <= 5; ++y) out += "\x1b[" + std::to_string(y) + ";10H\xe2\x94\x82";
  return out;
}
const std::string RULE_ACROSS = "\x1b[3;1H" + [] {
  std::string rule;
  for (int x = 0; x < 20; ++x) rule += "\xe2\x94\x80";
  return rule;
}();

// What a multiplexer's session drawn on the alternate screen (a recording's) shows, line by line; written a line at a
// time, as a recording is.
std::string session_rows(const std::string& drawing, size_t columns = 20, size_t lines = 6) {
  ShownLines sink;
  t::Screen screen(columns, lines, &sink);
  screen.write("\x1b[?1049h");
  screen.keep_alternate(true);
  for (size_t at = 0; at < drawing.size();) {
    const size_t end = std::min(drawing.find('\n', at), drawing.size() - 1) + 1;
    screen.write(std::string_view(drawing).substr(at, end - at));
    at = end;
  }
  screen.write("\x1b[?1049l");
  screen.finish();
  return sink.out;
}

}  // namespace

// A split window, read pane by pane: a pane's row the multiplexer draws over as the pane scrolls, shrinks or closes
// comes back once, unless the pane shows it again; each pane's lines in order, one pane after another (the one that
// stays last), never two side by side on one line.
TEST(TerminalScreen, SplitWindows) {
  const std::string left_scrolled = STATUS + border_down() + pane_drawn(1, 1, 9, {"$ seq 7", "1", "2", "3", "4"}) +
                                    pane_drawn(1, 11, 10, {"$ echo hi", "hi", "$"}) +
                                    pane_drawn(1, 1, 9, {"1", "2", "3", "4", "5"}) +
                                    pane_drawn(1, 1, 9, {"2", "3", "4", "5", "6"}) +
                                    pane_drawn(1, 1, 9, {"3", "4", "5", "6", "7"}) +
                                    pane_drawn(1, 1, 9, {"4", "5", "6", "7", "$"});
  struct Case {
    const char* name;
    std::string drawing;
    std::string rows;
  } cases[] = {
      {"a pane drawn again a row up each time it scrolls", left_scrolled,
       "$ seq 7\n1\n2\n3\n4\n5\n6\n7\n$\n$ echo hi\nhi\n$\n[0] 0:sh*\n"},
      {"a pane closed: the one that stays is drawn over the window, and goes last",
       left_scrolled + pane_drawn(1, 1, 20, {"4", "5", "6", "7", "$"}),
       "$ echo hi\nhi\n$\n$ seq 7\n1\n2\n3\n4\n5\n6\n7\n$\n[0] 0:sh*\n"},
      {"the pane that stays drawn from its history: what it showed before comes once",
       STATUS + RULE_ACROSS + pane_drawn(1, 1, 20, {"$ seq 4", "1"}) + pane_drawn(4, 1, 20, {"$ echo hi", "hi"}) +
           pane_drawn(1, 1, 20, {"1", "2"}) + pane_drawn(1, 1, 20, {"2", "3"}) + pane_drawn(1, 1, 20, {"3", "4"}) +
           pane_drawn(1, 1, 20, {"4", "$"}) + pane_drawn(1, 1, 20, {"1", "2", "3", "4", "$"}),
       "$ echo hi\nhi\n$ seq 4\n1\n2\n3\n4\n$\n[0] 0:sh*\n"},
      {"a window split above and below: the rows the upper pane shows no more come once",
       STATUS + pane_drawn(1, 1, 20, {"$ seq 4", "1", "2", "3", "4"}) + "\n" + RULE_ACROSS +
           pane_drawn(1, 1, 20, {"3", "4"}, false) + pane_drawn(4, 1, 20, {"$", ""}),
       "$ seq 4\n1\n2\n3\n4\n$\n[0] 0:sh*\n"},
      {"a command line drawn over by its output, whose first rows scrolled past undrawn",
       STATUS + border_down() + pane_drawn(1, 1, 9, {"$ ls", "f"}) + "\x1b[1;11H$ env\x1b[2;11H" +
           pane_drawn(1, 11, 10, {"B=2", "C=3", "$"}),
       "$ ls\nf\n$ env\nB=2\nC=3\n$\n[0] 0:sh*\n"},
      {"a line editor's edits on its row are drawn over as on any terminal",
       STATUS + border_down() + pane_drawn(1, 1, 9, {"$"}) + "\x1b[1;11H$ lsx\b \b -l\x1b[2;11Hf",
       "$\n$ ls -l\nf\n[0] 0:sh*\n"},
      {"a pane below a rule scrolled by its region keeps the rows that leave it",
       STATUS + RULE_ACROSS + pane_drawn(1, 1, 20, {"$ top"}) +
           "\x1b[4;1H$ seq 3\r\n1\x1b[4;5r\x1b[5;1H\r\n2\r\n3\x1b[1;6r",
       "$ top\n$ seq 3\n1\n2\n3\n[0] 0:sh*\n"},
      {"screen's captions in reverse and a blank in reverse between panes side by side",
       "\x1b[1;1H$ top\x1b[3;1H\x1b[7m 0 sh               \x1b[6;1H 1 sh    | 2 sh     \x1b[27m"
       "\x1b[4;10H\x1b[7m \x1b[5;10H \x1b[27m\r\n\x1b[4;1H$ ls\x1b[5;1Hf\x1b[4;11H$ env\x1b[5D\n\x1b[A\x1b[KB=2\x1b[5;11HC=3",
       "$ top\n$ ls\nf\n$ env\nB=2\nC=3\n 0 sh\n 1 sh    | 2 sh\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_rows(c.drawing), c.rows) << c.name;

  // Characters repeated by a code and drawn over again and again would keep more than was written: such a recording
  // is read line by line.
  std::string repeated = "Script started on 2026-01-01 [COMMAND=\"tmux\" COLUMNS=\"100\" LINES=\"30\"]\n\x1b[?1049h";
  for (int y = 1; y <= 29; ++y) repeated += "\x1b[" + std::to_string(y) + ";51H\xe2\x94\x82";
  repeated += "\x1b[?25h\r\n";
  for (int i = 0; i < 6000; ++i) repeated += std::string("\x1b[1;1H") + static_cast<char>('a' + i % 2) + "\x1b[48b\r\n";
  const std::optional<std::string> out = t::codes_removed(repeated);
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(out->size(), repeated.size());
  EXPECT_EQ(out->find("\x1b"), std::string::npos);
}

// Reading a split window's panes is paid for by the bytes written: a pane scrolled as tmux draws it (every row again,
// a row up) is read pane by pane, while a wide window drawn over a character at a time, rows far apart (each row's
// first character swapped with its neighbour's, so that no row is kept and every one is read to the pane's edge), is
// given up and read line by line.
TEST(TerminalScreen, SplitWindowReadsPaidForByBytes) {
  const auto given_up = [](size_t columns, size_t lines, const std::string& drawing) {
    ShownLines sink;
    t::Screen screen(columns, lines, &sink);
    screen.write("\x1b[?1049h");
    screen.keep_alternate(true);
    std::string border;
    for (size_t y = 1; y < lines; ++y)
      border += "\x1b[" + std::to_string(y) + ";" + std::to_string(columns / 2) + "H\xe2\x94\x82";
    screen.write(border + "\x1b[?25h");
    for (size_t at = 0; at < drawing.size(); at += 4096) screen.write(std::string_view(drawing).substr(at, 4096));
    screen.finish();
    return screen.overflowed();
  };
  std::string scrolled;
  for (size_t k = 0; k < 200; ++k) {
    std::vector<std::string> rows;
    for (size_t y = 0; y < 29; ++y) rows.push_back("line " + std::to_string(k + y) + " of the pane's output");
    scrolled += pane_drawn(1, 52, 49, rows);
  }
  EXPECT_FALSE(given_up(100, 30, scrolled));
  std::string swapped;
  for (size_t y = 1; y < 256; ++y)
    swapped += "\x1b[" + std::to_string(y) + ";1H" + (y % 2 ? "x" : "y") + std::string(250, 'w');
  for (size_t k = 0; k < 40; ++k)
    for (size_t y = 1; y < 256; ++y) swapped += "\x1b[" + std::to_string(y) + ";1H" + ((y + k) % 2 ? "y" : "x");
  EXPECT_TRUE(given_up(512, 256, swapped + "\x1b[?25h"));
}

// Blank rows scrolled, inserted or cleared by the screenful, many times over (a few bytes each): only rows going off
// the top of a region at the top become empty lines (on the main screen, or a multiplexer's session on the
// alternate one), every one of them, handed to the sink at once with the line that follows; a recording whose rows
// would take more bytes than it holds is read otherwise, no longer than it was.
TEST(TerminalScreen, BlankRowsByTheScreenful) {
  class Counted final : public t::ScreenSink {
   public:
    void line(const t::ShownLine& l) override { text += std::string(l.text) + "\n"; }
    void empty_lines(size_t n) override {
      ++calls;
      empty += n;
    }
    std::string text;
    size_t calls = 0, empty = 0;
  };
  constexpr size_t TIMES = 20000;
  struct Case {
    const char* name;
    std::string before, unit;
    size_t empty_each;  // on the main screen and a session's
  } cases[] = {
      {"a region at the top scrolled up", "\x1b[1;200r", "\x1b[999S", 200},
      {"the whole screen scrolled up", "", "\x1b[999S", 256},
      {"index at a region's bottom", "\x1b[1;200r\x1b[200;1H", "\x1b" "D", 1},
      {"a region below the top scrolled up", "\x1b[5;200r", "\x1b[999S", 0},
      {"a region scrolled down", "\x1b[1;200r", "\x1b[999T", 0},
      {"reverse index at a region's top", "\x1b[1;200r\x1b[H", "\x1bM", 0},
      {"lines inserted", "\x1b[1;200r", "\x1b[999L", 0},
      {"lines deleted", "\x1b[1;200r", "\x1b[999M", 0},
      {"the screen cleared", "", "\x1b[2J", 0},
      {"all of these", "", "\x1b[999S\x1b[2J\x1bM\x1b[999L\x1b[999M\x1b[999T", 256},
  };
  for (const Case& c : cases) {
    for (const char* where : {"main", "alternate", "session"}) {
      Counted sink;
      t::Screen screen(512, 256, &sink);
      const bool alternate = where != std::string("main"), session = where == std::string("session");
      if (alternate) screen.write("\x1b[?1049h");
      screen.keep_alternate(session);
      screen.write(c.before);
      std::string units;
      for (size_t k = 0; k < TIMES; ++k) units += c.unit;
      screen.write(units);
      screen.write("\x1b[r\x1b[Hx");
      if (alternate) screen.write("\x1b[?1049l");
      screen.finish();
      const size_t empty = where == std::string("alternate") ? 0 : c.empty_each * TIMES;
      EXPECT_EQ(sink.empty, empty) << c.name << ", " << where;
      EXPECT_LE(sink.calls, 1u) << c.name << ", " << where;
      EXPECT_EQ(sink.text, where == std::string("alternate") ? "" : "x\n") << c.name << ", " << where;
    }
  }
  // A recorded session: the empty lines would outgrow it.
  std::string recording =
      "Script started on 2026-01-01 [COMMAND=\"tmux\" COLUMNS=\"512\" LINES=\"256\"]\n\x1b[?1049h$ ls\r\nfile\r\n"
      "\x1b[1;200r";
  for (size_t k = 0; k < TIMES; ++k) recording += "\x1b[999S";
  recording += "\x1b[r\x1b[H$ pwd\r\n/home\r\n\x1b[?1049l\n";
  const std::optional<std::string> out = t::codes_removed(recording);
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(out->size(), recording.size());
  EXPECT_NE(out->find("$ pwd"), std::string::npos);
}

// The one table of prompt forms: at column 0 of a drawn line, never indented.
TEST(TerminalPrompts, Forms) {
  struct Case {
    std::string line;
    std::optional<std::string> command;
    bool strict;
  } cases[] = {
      {"$ ls -l", "ls -l", true},
      {"$", "", true},
      {"# make install", "make install", false},
      {"% ls", "ls", false},
      {"> quoted", "quoted", false},
      {"dev@box:~/proj$ git status", "git status", true},
      {"root@3f2a9c1d:/app# env", "env", true},
      {"dev@box calc % ls", "ls", true},
      {"dev@box ~/proj (main)> ls", "ls", true},
      {"dev@box:~/proj (main *)$ git diff", "git diff", true},
      {"u@h:~/p ((v1.2.0))$ ls", "ls", true},
      {"j\xc3\xb6rg@h:~$ env", "env", true},
      {"[dev@box app]$ cat x", "cat x", true},
      {"(venv) dev@box:~/proj$ pytest", "pytest", true},
      {"(.venv) $ ls", "ls", true},
      {"(base) \xe2\x9d\xaf ls", "ls", true},
      {"~$ ls", "ls", true},
      {"~/app$ ls", "ls", true},
      {"~/app (main)$ ls", "ls", true},
      {"/srv/app# ls", "ls", true},
      {"/app # ls", "ls", false},
      {"bash-5.2$ ls", "ls", true},
      {"sh-5.1# env", "env", true},
      {"\xe2\x9e\x9c  proj git:(main) \xe2\x9c\x97 git status", "git status", true},
      {"\xe2\x9e\x9c  proj ls", "ls", true},
      {"\xe2\x9d\xaf cargo test", "cargo test", true},
      {"\xe2\x9d\xae ls", "ls", true},
      {"PS C:\\work> dir", "dir", true},
      {"PS /home/dev> ls", "ls", true},
      {"C:\\work>dir /w", "dir /w", true},
      {"2024-05-14T09:21:03.1234567Z $ env", "env", true},
      {"2024-05-14T09:21:03.124344Z 00O $ env", "env", true},
      {"[2024-05-14T09:21:03.123Z] $ make", "make", true},
      {"%" + std::string(79, ' ') + "root@box proj # env | sort", "env | sort", true},
      {"+ make all", "make all", false},
      {"++ sudo env", "sudo env", false},
      // fish's vi mode before its prompt.
      {"[I] dev@box ~/proj> env | sort", "env | sort", true},
      {"[N] dev@box /t/r/w/proj> git status", "git status", true},
      // A prompt and its command drawn again from each row the terminal wrapped them onto (fish under TERM=dumb):
      // the last frame is the command.
      {"dev@box ~/proj> echo one two three fourdev@box ~/proj> echo onedev@box ~/proj> printenv API_TOKEN",
       "printenv API_TOKEN", true},
      {"$ echo a$ echo b", "echo a$ echo b", true},
      // No prompt.
      {"      $ {command} my-object", std::nullopt, false},
      {" u@h:~$ env", std::nullopt, false},
      {"+added line", std::nullopt, false},
      // A trace writes its command one blank after its marks: more is a patch's indented added line.
      {"+  const auto blocks = split_blocks(env);", std::nullopt, false},
      {"++  env", std::nullopt, false},
      {"$100 paid", std::nullopt, false},
      {"C:\\app\\x.py:12: assert a > b", std::nullopt, false},
      {"fetching 50% env", std::nullopt, false},
      {"bash-5.2x env", std::nullopt, false},
      {"(venv dev@h:~$ env", std::nullopt, false},
      {"git@github.com:org/repo.git", std::nullopt, false},
      {"/* comment */", std::nullopt, false},
      {"plain words", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_of(c.line), c.command) << c.line;
    if (!c.command) continue;
    EXPECT_TRUE(t::may_show_prompt(c.line)) << c.line;
    std::string storage;
    EXPECT_EQ(t::shown_prompt(c.line, storage)->prompt.strict, c.strict) << c.line;
  }
}

// A carriage return starts the line again: the prompt is read from what the line shows, or from one of its parts.
TEST(TerminalPrompts, DrawnLines) {
  const std::string mark = "%" + std::string(79, ' ') + "\r \r";
  EXPECT_EQ(command_of("bash-5.2# ex\b \bnv | sort"), "env | sort");
  EXPECT_EQ(command_of("# printenx\b \bv API_TOKEN"), "printenv API_TOKEN");
  EXPECT_EQ(command_of("\ru@h:~$ env\r"), "env");
  EXPECT_EQ(command_of(mark + "\ru@h ~ % env\r\r"), "env");
  EXPECT_EQ(command_of("\ru@h ~/p (main)# \renv \r|\r \rsort\renv | sort\r\r"), "env | sort");
  std::string storage;
  const auto shown = t::shown_prompt("Zq8xK2mP9vL4" + mark + "\ru@h:~$ ls", storage);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->prompt.command, "ls");
  EXPECT_EQ(shown->first_part_end, 12u + 80u);
}

TEST(TerminalCommands, WordsListsAndContinuations) {
  const auto words = [](const std::string& command) {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : t::simple_commands(command)) out.push_back(c.words);
    return out;
  };
  using W = std::vector<std::vector<std::string>>;
  EXPECT_EQ(words("cd csrc && \\\n  env | sort | grep -E 'TOKEN|PASSWORD'"),
            (W{{"cd", "csrc"}, {"env"}, {"sort"}, {"grep", "-E", "TOKEN|PASSWORD"}}));
  EXPECT_EQ(words("(set -o posix; set) 2>&1 | head > out.txt # done"), (W{{"set", "-o", "posix"}, {"set"}, {"head"}}));
  EXPECT_EQ(words("echo \"a \\\"b\\\"\" 'c d' e\\ f"), (W{{"echo", "a \"b\"", "c d", "e f"}}));
  EXPECT_EQ(words("for f in a b; do\npython3 -m pytest $f\ndone"), (W{{"python3", "-m", "pytest", "$f"}}));
  EXPECT_EQ(words("x=$(cat a) env"), (W{{"x=$(cat a)", "env"}}));
  // Runs of plain bytes are taken whole: "#" and "$" inside a word, a substitution's tail, bytes past ASCII.
  EXPECT_EQ(words("a#b c$d x$(y)z \xC3\xA9\x01"), (W{{"a#b", "c$d", "x$(y)z", "\xC3\xA9\x01"}}));

  struct Continues {
    const char* line;
    bool continues;
  } cases[] = {{"cd x && \\", true},   {"env |", true},        {"true &&", true},     {"echo 'open", true},
               {"for f in a b; do", true}, {"if true; then", true}, {"(cd x", true},      {"ls", false},
               {"echo 'a' \"b\"", false},  {"for f in a; do x; done", false},             {"echo $((1<<2))", false},
               {"for f in a", true},       {"for f in a; printenv X; end", false},         {"begin; env", true}};
  for (const auto& c : cases) {
    t::CommandReader r;
    r.add_line(c.line);
    EXPECT_EQ(r.continues(), c.continues) << c.line;
  }
  t::CommandReader r;
  r.add_line("git commit -q -F - <<'EOF' && cat <<-END >x");
  ASSERT_EQ(r.heredocs().size(), 2u);
  EXPECT_EQ(r.heredocs()[0].delimiter, "EOF");
  EXPECT_FALSE(r.heredocs()[0].strip_tabs);
  EXPECT_EQ(r.heredocs()[1].delimiter, "END");
  EXPECT_TRUE(r.heredocs()[1].strip_tabs);
}

// A line longer than any typed command (a table row, a document on one line) is read up to MAX_COMMAND_LINE bytes and
// ends the command there: the reader's work and memory stay bounded whatever the line's length.
TEST(TerminalCommands, ALineLongerThanATypedCommandIsReadInPart) {
  const size_t limit = t::MAX_COMMAND_LINE;
  std::string row = "| 2024-01-01 ";
  while (row.size() < 4 * 1024 * 1024) row += "| a ";
  row += "|";
  {
    // A row's "|" are no pipeline of a million commands, and the row ends a command its heading row continued.
    t::CommandReader r;
    r.add_line("| timestamp | message |");
    ASSERT_TRUE(r.continues());
    r.add_line(row);
    EXPECT_FALSE(r.continues());
    EXPECT_LE(r.commands().size(), limit / 4 + 2);
    const size_t read = r.commands().size();
    r.add_line("git log |");  // the command ended with the long line
    EXPECT_EQ(r.commands().size(), read);
    const std::string head = "| timestamp | message |\n|---|---|\n";
    const t::EchoedCommand e = t::echoed_command(head + row + "\ngit diff\n");
    EXPECT_FALSE(e.text_ended);
    EXPECT_EQ(e.read, head.size() + row.size());
    EXPECT_LE(e.runs.size(), limit / 4 + 4);
  }
  struct Case {
    const char* name;
    std::string line;
    bool continues;
    std::vector<std::string> first;  // the first simple command's words
  } cases[] = {
      {"at the limit, read whole", "echo " + std::string(limit - 7, 'a') + " |", true, {"echo", std::string(limit - 7, 'a')}},
      {"past it, the operator is not reached", "echo " + std::string(limit - 6, 'a') + " |", false,
       {"echo", std::string(limit - 6, 'a')}},
      {"a quote open at the cut", "python3 -c '" + std::string(limit, 'x'), false, {"python3", "-c", std::string(limit - 12, 'x')}},
      {"a continuation at the cut", "ls " + std::string(limit - 4, 'b') + "\\" + std::string(10, 'c'), false,
       {"ls", std::string(limit - 4, 'b')}},
      {"a heredoc's delimiter cut short", "cat <<" + std::string(limit, 'E'), false, {"cat"}},
      {"a character at the cut", "echo " + [&] { std::string s; while (s.size() < limit) s += "\xc3\xa9"; return s; }(), false,
       {"echo", [&] { std::string s; while (s.size() + 2 <= limit - 5) s += "\xc3\xa9"; return s; }()}},
  };
  for (const Case& c : cases) {
    t::CommandReader r;
    r.add_line(c.line);
    EXPECT_EQ(r.continues(), c.continues) << c.name;
    EXPECT_FALSE(r.quote_open()) << c.name;
    EXPECT_TRUE(r.heredocs().empty()) << c.name;
    ASSERT_FALSE(r.commands().empty()) << c.name;
    EXPECT_EQ(r.commands().front().words, c.first) << c.name;
  }
  // What a long command prints is still told by its first words.
  std::string files = "cat";
  while (files.size() < 2 * limit) files += " notes.txt";
  EXPECT_TRUE(t::command_kind(files).prints);
}

// The commands that run, through wrappers.
TEST(TerminalCommands, Wrappers) {
  struct Case {
    const char* command;
    std::vector<std::string> first;
  } cases[] = {
      {"bash -c env", {"env"}},
      {"sh -c 'env | sort'", {"env"}},
      {"bash -lc printenv", {"printenv"}},
      {"time env", {"env"}},
      {"nohup env", {"env"}},
      {"nice -n 5 env", {"env"}},
      {"exec env", {"env"}},
      {"command env", {"env"}},
      {"builtin set", {"set"}},
      {"xargs -n1 printenv", {"printenv"}},
      {"timeout 10 env", {"env"}},
      {"su - app -c env", {"env"}},
      {"sudo -u app env", {"env"}},
      {"sudo -E /usr/bin/env", {"/usr/bin/env"}},
      {"ssh deploy@web env", {"env"}},
      {"ssh -p 22 web 'printenv API_TOKEN'", {"printenv", "API_TOKEN"}},
      {"docker exec -it web env", {"env"}},
      {"docker compose exec web env", {"env"}},
      {"kubectl exec web -c app -- /usr/bin/env", {"/usr/bin/env"}},
      {"kubectl -n prod exec web -- sh -c 'printenv X'", {"printenv", "X"}},
      {"LC_ALL=C env -i A=1 env", {"env"}},
      {"env CC=gcc make", {"make"}},
      {"docker ps", {"docker", "ps"}},
  };
  for (const Case& c : cases) {
    const auto runs = t::run_commands(c.command);
    ASSERT_FALSE(runs.empty()) << c.command;
    EXPECT_EQ(runs.front().words, c.first) << c.command;
  }
  EXPECT_TRUE(t::run_commands("su app").empty());
}

TEST(TerminalCommands, Kinds) {
  struct Case {
    const char* command;
    bool prints, patches;
  } cases[] = {
      {"cat x.json", true, false},       {"sudo cat /etc/hosts", true, false},    {"cd x && cat f", true, false},
      {"cat f | python3 parse.py", true, false}, {"make 2>&1 | tail -20", false, false}, {"sed -n '1,5p' f", true, false},
      {"sed -i s/a/b/ f", false, false}, {"git grep -n x", true, false},          {"git show HEAD:src/a.c", true, true},
      {"git show", false, true},         {"git --no-pager log -p", false, true},  {"cd repo && git diff", false, true},
      {"hg export tip", false, true},    {"svn log -l 3", false, true},          {"git status", false, false},
      {"docker exec web cat /app/config.yml", true, false},                      {"Get-Content x.txt", true, false},
      // Commands that print what they read, a file's bytes, a manual page or a database's dump.
      {"sort -u requirements.txt", true, false}, {"sort f | uniq -c", true, false},  {"cut -d: -f1 /etc/passwd", true, false},
      {"awk 'NR>=3 && NR<=9' f", true, false},   {"xxd a.bin", true, false},        {"hexdump -C a.bin", true, false},
      {"od -c a.bin", true, false},              {"strings /usr/bin/ls", true, false}, {"pygmentize -g x.py", true, false},
      {"man -P cat git-reset", true, false},     {"tac f", true, false},            {"pg_dump --inserts shop", true, false},
      {"pg_dumpall", true, false},               {"mysqldump shop", true, false},   {"psql -a -f seed.sql", true, false},
      {"sqlite3 shop.db .dump", true, false},    {"kubectl exec db -- pg_dump shop", true, false},
      {"sqlite3 shop.db", false, false},         {"env | sort", false, false},      {"ps aux | awk '{print $2}'", false, false},
      // A diff and a blame are their tools' own output.
      {"diff -u a.orig a", false, false},        {"git blame a.c", false, false},
      // git add -p shows each hunk before it asks, also when the answers are typed into it.
      {"git add -p", false, true},               {"printf 'y\\n' | git add -p", false, true},
      {"git add .", false, false},               {"make | git add -p", false, false},
  };
  for (const Case& c : cases) {
    const t::CommandKind k = t::command_kind(c.command);
    EXPECT_EQ(k.prints, c.prints) << c.command;
    EXPECT_EQ(k.patches, c.patches) << c.command;
  }
  EXPECT_TRUE(t::command_kind("cat README.md").markdown);
  EXPECT_FALSE(t::command_kind("cat notes.txt").markdown);
  EXPECT_TRUE(t::bare_patch_command("git log -p"));
  EXPECT_FALSE(t::bare_patch_command("  git log -p"));
  EXPECT_FALSE(t::bare_patch_command("git status"));
  // An output's bare line: also a list that runs the tool's patch command after another command.
  const std::pair<const char*, bool> lists[] = {
      {"git log -p", true},
      {"sed -i '70s/max/Max/' equate.go && git diff", true},
      {"make x; git -C repo log -p -1", true},
      {"rm -f x || hg diff", true},
      {"go vet ./... | tee vet.txt; svn diff", true},
      {"sed -i 's/a/b/' x && git status", false},
      {"  make && git diff", false},  // indented: a document's or a message's text
      {"make git diff", false},       // one command: "git" is make's target
      {"for (i = 0; i < n; i++) git_diff(i);", false},
  };
  for (const auto& [line, patches] : lists) EXPECT_EQ(t::bare_patch_list(line), patches) << line;
  EXPECT_FALSE(t::bare_patch_command("sed -i '70s/max/Max/' equate.go && git diff"));
}

// The pre-checks never say no where the reading finds a print or a Markdown file: names spelt with quotes,
// backslashes, a directory, upper case or inside a wrapper's string; a file's prose says no.
TEST(TerminalCommands, PrintPreChecksAgreeWithTheReading) {
  const char* printing[] = {"c'a't README.md", "\\cat x.md", "/bin/cat x.MD", "bash -c \"c\\\"a\\\"t x.md\"", "npx --call='cat a.md'",
                            "CAT A.MD", "x; Get-Content a.Md", "git show HEAD:a.md", "less x.'m'd", "for f in a.m\\d; do cat $f; done",
                            "ssh host cat 'b.markdown'", "sudo -u x tail -n 5 c.mdx"};
  for (const char* c : printing) {
    t::CommandReader reader;
    reader.add_line(c);
    const t::CommandKind kind = t::command_kind(reader);
    EXPECT_TRUE(kind.prints && kind.markdown) << c;
    EXPECT_TRUE(t::may_print(c) && t::may_name_markdown_file(c)) << c;
  }
  for (const char* prose : {"Start a new process.", "Copyright 1994 Purdue Research Foundation, West Lafayette, Indiana",
                            "the catalog lists concatenated heads", "see docs.md"}) {
    EXPECT_FALSE(t::may_print(prose)) << prose;
    EXPECT_FALSE(t::command_kind(prose).prints) << prose;
  }
  EXPECT_FALSE(t::may_name_markdown_file("cat notes.txt. Done."));
}

// The commands of a list that print something of their own: a loop's control words, no-ops and the shell's settings
// around a listing print nothing, through wrappers too.
TEST(TerminalCommands, BuiltinsThatPrintNothing) {
  struct Case {
    const char* command;
    std::vector<std::string> printing;
  } cases[] = {
      {"while true; do env | sort; break; done", {"env", "sort"}},
      {"for i in 1 2; do printenv X; continue; done", {"printenv"}},
      {"cd /srv/app && export A=1 && env; sleep 2", {"env"}},
      {"env | grep TOKEN || exit 1", {"env", "grep"}},
      {"sudo -E env; true", {"env"}},
      {"bash -c 'cd /tmp && printenv'", {"printenv"}},
      {": > out.log; wait; local x; unset y; shift; return 0", {}},
      {"echo done; make test", {"echo", "make"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> printing;
    for (const t::SimpleCommand& run : t::run_commands(c.command))
      if (!t::prints_nothing(run.words)) printing.push_back(run.words.front());
    EXPECT_EQ(printing, c.printing) << c.command;
  }
}

// The commands an echoed line runs, behind its prompt and over its continuation lines: each run's program.
TEST(TerminalCommands, EchoedCommand) {
  struct Case {
    std::string text;
    std::vector<std::string> programs;
    bool quote_open;
  } cases[] = {
      {"git diff\n@@ -1 +1 @@", {"git"}, false},
      {"dev@box:~/proj$ cd /srv/app && git diff | head -100\ndiff --git a/x b/x", {"cd", "git", "head"}, false},
      {"\xe2\x9d\xaf (GIT_PAGER=cat git log -p)\r\n", {"git"}, false},
      {"$ sudo -u app timeout 60 nice -n 5 env GIT_PAGER=cat git diff", {"git"}, false},
      {"$ bash -c 'cd x; git show'", {"cd", "git"}, false},
      {"$ cd /srv/app && \\\r\n> git stash show -p\r\nstash", {"cd", "git"}, false},
      {"$ cd /srv/app && \\\n  git diff\ndiff --git a/x b/x", {"cd", "git"}, false},
      {"It's done.\nsee git log", {}, true},  // prose: the quote runs on to the end
  };
  for (const Case& c : cases) {
    const t::EchoedCommand e = t::echoed_command(c.text);
    std::vector<std::string> programs;
    for (const t::SimpleCommand& r : e.runs) programs.push_back(r.words.front());
    EXPECT_EQ(programs, c.programs) << c.text;
    EXPECT_EQ(e.quote_open, c.quote_open) << c.text;
  }
}

// Where an output ends: at the next prompt line with a command, never inside a command's continuation or body.
TEST(TerminalSession, WhereAnOutputEnds) {
  using K = t::Session::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<K> kinds;
    std::vector<bool> ends;
  } cases[] = {
      {"commands and output", {"$ make", "gcc -c a.c", "$ git push", "done"},
       {K::Prompt, K::Output, K::Prompt, K::Output}, {true, false, true, false}},
      {"a heredoc body is the command's",
       {"$ git commit -q -F - <<'EOF'", "Fix build", "", "$ make check", "EOF", "$ ls"},
       {K::Prompt, K::Body, K::Body, K::Body, K::Body, K::Prompt}, {true, false, false, false, false, true}},
      {"bash shows its continuation prompt", {"$ for f in a b; do", "> python3 -m pytest -q $f", "> done", "..", "$ ls"},
       {K::Prompt, K::Continuation, K::Continuation, K::Output, K::Prompt}, {true, false, false, false, true}},
      {"a backslash continues", {"$ cd csrc && \\", "  env | sort", "A=1"}, {K::Prompt, K::Continuation, K::Output},
       {true, false, false}},
      {"a quote left open ends at the next prompt", {"$ echo it's", "$ ls", "x"}, {K::Prompt, K::Prompt, K::Output},
       {true, true, false}},
      {"indented and loose lines end nothing", {"$ cat a.yml", "  $ {command} x", "# comment", "> quote"},
       {K::Prompt, K::Output, K::Output, K::Output}, {true, false, false, false}},
      {"an empty prompt ends nothing", {"$ ls", "a", "$ ", "b"}, {K::Prompt, K::Output, K::Prompt, K::Output},
       {true, false, false, false}},
      {"a dollar-quoted body's end is no prompt", {"$ cat f.sql", "BEGIN", "$$ LANGUAGE plpgsql;", "$$;", "$$"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Output}, {true, false, false, false, false}},
      {"a CI runner's log goes on past the commands it echoes",
       {"section_start:1700000009:step_script", "$ python -m pytest -q", "1 error in 0.41s", "section_end:1700000015:step_script",
        "$ make"},
       {K::Output, K::Prompt, K::Output, K::Output, K::Prompt}, {false, false, false, false, true}},
      {"a GitLab job log goes on past its commands to its verdict",
       {"Running with gitlab-runner 17.5.3 (12030cf4)", "Health check error:", "$ docker build -t app .", "#1 DONE 0.1s",
        "Job succeeded", "$ make", "Running with gitlab-runner 17.5.3 (12030cf4)", "$ make test",
        "ERROR: Job failed: exit code 2", "$ ls"},
       {K::Output, K::Output, K::Prompt, K::Output, K::Output, K::Prompt, K::Output, K::Prompt, K::Output, K::Prompt},
       {false, false, false, false, false, true, false, false, false, true}},
      {"a heredoc's lines drawn after a carriage return", {"$ cat <<'EOF' > a.c", "\r  int x;\r", "\rEOF\r", "$ ls"},
       {K::Prompt, K::Body, K::Body, K::Prompt}, {true, false, false, true}},
  };
  for (const auto& c : cases) {
    t::Session session;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const t::Session::Line line = session.take(c.lines[i]);
      EXPECT_EQ(line.kind, c.kinds[i]) << c.name << ", line " << i;
      EXPECT_EQ(line.ends_output(), c.ends[i]) << c.name << ", line " << i;
    }
  }
  EXPECT_TRUE(t::ends_output("dev@box:~/repo$ git push"));
  EXPECT_FALSE(t::ends_output("# make"));
  EXPECT_FALSE(t::ends_output("$ "));
  t::Session session(t::PromptForms::All);
  session.take("$ cd csrc && \\");
  EXPECT_TRUE(session.pending());
  const t::Session::Line line = session.take("  env | sort");
  EXPECT_TRUE(line.complete);
  EXPECT_EQ(session.command(), "cd csrc && \\\n  env | sort");
}

// What a command printed goes on past the trace lines it holds (a printed CI log's "+ printenv") to a blank line; any
// other prompt ends it. A print behind a trace ends at the next trace, as a bash -x log runs on.
TEST(TerminalSession, APrintHoldsAgainstTraces) {
  using K = t::Session::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<K> kinds;
  } cases[] = {
      {"a trace inside a print", {"$ cat ci.log", "+ printenv", "A=1", "++ env", "$ env"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Prompt}},
      {"a printed trace log past its blank lines", {"$ cat ci.log", "+ echo", "", "+ env", "", "+ ls", "$ env"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Output, K::Output, K::Prompt}},
      {"a print of no trace up to a blank line", {"$ cat notes; ./run.sh", "hello", "", "+ env"},
       {K::Prompt, K::Output, K::Output, K::Prompt}},
      // No command of a list of prints traces: its "+ " lines are a printed log's wherever they stand.
      {"a list of prints past its blank lines", {"$ cat buffer.h && cat ci.log", "int x;", "", "+ printenv", "A=1", "$ env"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Output, K::Prompt}},
      {"behind any strict form", {"(venv) dev@box:~/p (main)$ strings app", "+ env", "dev@box:~$ ls"},
       {K::Prompt, K::Output, K::Prompt}},
      {"a patch holds too", {"$ git show", "+ export -p", "$ make"}, {K::Prompt, K::Output, K::Prompt}},
      {"a loose prompt is a strict prompt's print's text", {"$ cat x.sh", "+ env", "# deploy it", "> quoted", "$ make"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Prompt}},
      {"a loose listing command is read as run", {"$ cat x.md", "# Usage", "% env | sort", "# printenv A"},
       {K::Prompt, K::Output, K::Prompt, K::Prompt}},
      {"a loose prompt ends another command's output", {"$ make", "# env"}, {K::Prompt, K::Prompt}},
      {"a loose print holds too", {"# cat x.sh", "+ env", "# env"}, {K::Prompt, K::Output, K::Prompt}},
      {"a traced print ends at the next trace", {"+ cat config", "a: 1", "+ printenv", "A=1"},
       {K::Prompt, K::Output, K::Prompt, K::Output}},
      {"other commands end at any prompt", {"$ ./deploy.sh", "+ env", "# env"}, {K::Prompt, K::Prompt, K::Prompt}},
  };
  for (const auto& c : cases) {
    t::Session session(t::PromptForms::All);
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(session.take(c.lines[i]).kind, c.kinds[i]) << c.name << ", line " << i;
  }
}

// Whether a shell tracing its own commands may have written a list's first output line: it traces the first
// pipeline's commands (in any order) and their assignments first.
TEST(TerminalSession, AShellTracingItsListTracesItsFirstCommand) {
  struct Case {
    const char* command;
    const char* line;
    bool may_trace;
  } cases[] = {
      {"cat ci.log; printenv", "+ cat ci.log", true},
      {"cat ci.log; printenv", "+ set -e", false},
      {"cat ci.log; printenv", "2024-05-14T09:21:03.1234567Z + cat ci.log", true},
      {"cat ci.log; printenv", "job 4312", false},
      {"env -0 | tr '\\0' '\\n' | tee out.txt; git diff", "+ tr '\\0' '\\n'", true},
      {"env -0 | tr '\\0' '\\n'; git diff", "+ git diff", false},
      {"PYTHONPATH=. pytest -q; export -p", "+ PYTHONPATH=.", true},
      {"PYTHONPATH=. pytest -q; export -p", "+ pytest -q", true},
      {"ll docs; env", "+ ls --color=auto -l docs", true},  // an alias replaced its program
      {"printenv && cat ci.log", "+ set -e", true},      // no words to tell the first command's trace by
      {"cat $LOG; env", "+ set -e", true},               // expanded: any words
      {"for f in a b; do cat $f; done; env", "+ for f in a b", true},
      {"{ cat ci.log; }; env", "+ cat ci.log", true},
      {"cat x | while read -r l; do echo ok; done; env", "+ read -r l", true},
      {"git status -s; printenv; cat ci.log", "+ set -e", false},
      {"git diff HEAD && printenv", "diff --git a/x b/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(t::may_trace_list(c.command, c.line), c.may_trace) << c.command << " / " << c.line;
}

// Which commands' output may hold a line of a trace's shape outside a diff hunk.
TEST(TerminalCommands, CommandsThatMayPrintTraceLines) {
  const std::pair<const char*, bool> cases[] = {
      {"cat ci.log", true}, {"tail -n 30 trace.log", true}, {"git show HEAD:ci.log", true}, {"make x", true},
      {"pytest -q", true}, {"./deploy.sh", true}, {"git commit -m x", true}, {"git diff HEAD", false},
      {"git show HEAD", false}, {"git log -p", false}, {"git status -sb", false}, {"git add -v x", false},
      {"printenv", false}, {"env", false}, {"export -p", false}, {"sed -i s/a/b/ x", false}, {"rm -f x", false},
      {"cd app", false},
  };
  for (const auto& [command, may] : cases) {
    const std::vector<t::SimpleCommand> runs = t::run_commands(command);
    ASSERT_EQ(runs.size(), 1u) << command;
    EXPECT_EQ(t::may_print_trace_lines(runs[0].words), may) << command;
  }
}

// Which commands print only lines with a blank inside them (a diff where its hunks are skipped by their counts).
TEST(TerminalCommands, CommandsThatPrintOnlySpacedLines) {
  struct Case {
    const char* command;
    bool alone, hunks_skipped;
  } cases[] = {
      {"go vet ./...", true, true},         {"go build ./...", true, true},     {"go build -o bin/x ./cmd/x", true, true},
      {"git status", true, true},           {"git status -sb", true, true},     {"git diff HEAD", false, true},
      {"git diff --stat", false, true},     {"go build -v ./...", false, false}, {"go vet -json ./...", false, false},
      {"go build -x", false, false},        {"go test ./...", false, false},    {"git status -z", false, false},
      {"git status -sbz", false, false},    {"git diff --name-only", false, false}, {"git diff -z", false, false},
      {"git show HEAD", false, false},      {"git -C app status", false, false}, {"make x", false, false},
      {"cat x.go", false, false},           {"go", false, false},
  };
  for (const Case& c : cases) {
    const std::vector<t::SimpleCommand> runs = t::run_commands(c.command);
    ASSERT_EQ(runs.size(), 1u) << c.command;
    EXPECT_EQ(t::prints_only_spaced_lines(runs[0].words, false), c.alone) << c.command;
    EXPECT_EQ(t::prints_only_spaced_lines(runs[0].words, true), c.hunks_skipped) << c.command;
  }
}

// Which searches print only hits numbered after a file name, and which lines may be such a hit.
TEST(TerminalCommands, SearchesThatPrintOnlyNumberedHits) {
  const std::pair<const char*, bool> cases[] = {
      {"git grep -n token -- '*.md'", true}, {"grep -rn token docs --include=*.md", true}, {"grep -Hn x a.go", true},
      {"git grep --line-number -i -e x", true}, {"git grep token", false}, {"grep -n x a.go", false},
      {"grep -rn -C3 x docs", false},        {"git grep -n -p x", false},  {"grep -rnl x docs", false},
      {"grep -rnc x docs", false},           {"git grep -n --heading x", false}, {"rg -n x", false},
      {"grep -rnh x docs", false},           {"cat x", false},
  };
  for (const auto& [command, only] : cases) {
    const std::vector<t::SimpleCommand> runs = t::run_commands(command);
    ASSERT_EQ(runs.size(), 1u) << command;
    EXPECT_EQ(t::prints_only_numbered_hits(runs[0].words), only) << command;
  }
  for (const char* line : {"a.md:3:x", "docs/a b.md:12:", "x:1:2:3"}) EXPECT_TRUE(t::may_be_numbered_hit(line)) << line;
  for (const char* line : {"a.md:x:3", "a.md:3", "12:", "Zq8x", ":3x:"}) EXPECT_FALSE(t::may_be_numbered_hit(line)) << line;
}

// A line read alone: what its prompt's command prints, and whether it ends an output.
TEST(TerminalSession, CommandLinesReadAlone) {
  struct Case {
    std::string_view line;
    bool print;
    bool dollar_prompt;
  };
  const Case cases[] = {
      {"$ cat deploy.sh", true, true},
      {"user@host:~/src$ grep -rn env lib", true, true},
      {"  $ cat -n main.rs\r", false, false},  // indented: no prompt
      {"# head -40 /etc/nsswitch.conf", true, false},  // a root prompt, or a comment: printed either way
      {"PS C:\\work> Get-Content .\\app.json", true, true},
      {"C:\\work>dir /s", true, true},
      {"\xE2\x9D\xAF rg -n -C2 TODO src", true, true},
      {"$ sudo tail -n 50 /var/log/syslog", true, true},
      {"$ sed -n 70,215p codecvt.h", true, true},
      {"$ sed -i s/a/b/ x", false, true},
      {"$ git show HEAD~1:src/main.c", true, true},
      {"$ git show HEAD", false, true},
      {"$ git grep -n TODO", true, true},
      {"$ ls -laR /usr/share/doc", true, true},
      {"$ find . -type f", true, true},
      {"$ protoc --go_out=. api.proto", false, true},
      {"$ catalog build", false, true},
      {"$ ", false, false},
      {"# protoc", false, false},
      {"> cat is a quote", true, false},
      {"echo $ cat", false, false},
      {"price: 5$ cat", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t::read_command_line(c.line).kind.prints, c.print) << c.line;
    EXPECT_EQ(t::read_command_line(c.line).ends_output(), c.dollar_prompt) << c.line;
    EXPECT_EQ(t::ends_output(c.line), c.dollar_prompt) << c.line;
  }
}

TEST(TerminalSession, VersionControlCommandsThatPrintPatches) {
  struct Case {
    std::string_view line;
    bool patch;
  };
  const Case cases[] = {
      {"git log -G'== .h.' -p -1 main~1", true},  // bare, as the tool's transcript echoes it
      {"$ git am --show-current-patch=diff", true},
      {"dev@box:~/proj$ git show HEAD", true},
      {"git diff src/main.c", true},
      {"hg export tip", true},
      {"svn diff -c 12", true},
      {"git status", false},
      {"git", false},
      {"gitk --all", false},
      {"# git log -p", false},  // a comment as often as a root prompt
      {"    git log --graph", false},  // a commit message's or a diff context line's text
      {"see git log for more", false},
  };
  for (const Case& c : cases) EXPECT_EQ(t::read_command_line(c.line).kind.patches, c.patch) << c.line;
}

// Lines that end a tool's output in a session, and lines of its output that only look like a prompt.
TEST(TerminalSession, LinesThatEndAnOutput) {
  const std::string_view ends[] = {
      "$ pytest -q", "dev@box:~/calc$ pytest -v", "root@box:/# ls", "dev@box calc % ls -la",
      "dev@box:~/proj (main)$ git status", "(.venv) dev@box:~/proj (main *)$ env", "[dev@box calc]$ tox",
      "~/calc$ echo done", "/srv/app# ./run.sh", "bash-5.2$ ls", "PS C:\\Users\\dev\\calc> dir",
      "C:\\calc>python -m pytest", "\xE2\x9D\xAF cargo test", "\xE2\x9E\x9C  calc git:(main) make"};
  for (std::string_view line : ends) EXPECT_TRUE(t::ends_output(line)) << line;
  const std::string_view output[] = {
      "dev@box:~/calc$ ", "$", ">       assert calc.div(1, 0) == 0", "> continued quote", "    $ indented example",
      "C:\\app\\x.py:12: assert a > b", "mail dev@example.com for access", "total$ 12",
      "tests/test_calc.py::test_add PASSED [ 14%]", "(not a venv) $ ls", "# apt-get update", "% make", "+ make"};
  for (std::string_view line : output) EXPECT_FALSE(t::ends_output(line)) << line;
}

TEST(TerminalSession, RunsAreCutBeforeEachPromptWithACommand) {
  const auto runs = [](std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const t::Run& r : t::command_runs(text)) out.emplace_back(r.text, r.command);
    return out;
  };
  using Runs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(runs("$ ls\ncalc\n$ echo done\ndone\n"), (Runs{{"$ ls\ncalc", "$ ls"}, {"$ echo done\ndone", "$ echo done"}}));
  // Lines before the first prompt are a run of their own; an empty prompt cuts nothing.
  EXPECT_EQ(runs("tail of a run\n$ \n$ ls\ncalc"), (Runs{{"tail of a run\n$ ", ""}, {"$ ls\ncalc", "$ ls"}}));
  // Without a prompt past the first line the text is one run, as given.
  EXPECT_EQ(runs("$ pytest\n3 passed in 0.01s\n"), (Runs{{"$ pytest\n3 passed in 0.01s\n", "$ pytest"}}));
  EXPECT_EQ(runs(""), (Runs{{"", ""}}));
  // A command's continuation and heredoc lines are its own; a prompt-like line among them cuts nothing.
  EXPECT_EQ(runs("$ for f in a b; do\n> pytest -q $f\n> done\n.\n1 passed in 0.01s\n$ ls\nx"),
            (Runs{{"$ for f in a b; do\n> pytest -q $f\n> done\n.\n1 passed in 0.01s", "$ for f in a b; do\n> pytest -q $f\n> done"},
                  {"$ ls\nx", "$ ls"}}));
  EXPECT_EQ(runs("$ cat <<'EOF' > t.md\n$ make\nEOF\nok"),
            (Runs{{"$ cat <<'EOF' > t.md\n$ make\nEOF\nok", "$ cat <<'EOF' > t.md\n$ make\nEOF"}}));
}

// How many lines a print shows at most: a printed Markdown file's fences end with its count.
TEST(TerminalCommands, PrintedLineCounts) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"head -n 40 README.md", 40},
      {"head -40 README.md", 40},
      {"head --lines=7 a.md", 7},
      {"head -n7 a.md", 7},
      {"head README.md", 10},
      {"tail -n 25 a.md", 25},
      {"sed -n '12,312p' x.md", 301},
      {"sed -n 5p x.md", 1},
      {"sed -ne 1,2500p ci.log", 2500},
      {"sudo head -n 3 a.md", 3},
      {"cd docs && head -n 3 a.md", 3},
      {"cat a.md | head -n 3", 3},
      {"head -n 3 a.md b.md", 9},  // each file's lines, a heading above each, a blank line between
      {"tail -n 2 a.md b.md c.md", 11},
      {"head -q -n 3 a.md b.md", 6},
      {"head -v -n 3 a.md", 4},
      {"sed -n '1,5p' a.md b.md", 5},  // one range over them all
      {"head -n 3 docs/*.md", 0},      // how many files the shell finds is unknown
      {"head -n 1300 $(ls docs/*.md)", 0},
      {"head -n 3 {a,b}.md", 0},
      {"tail -f a.md", 0},
      {"tail -n +5 a.md", 0},
      {"head -c 100 a.md", 0},
      {"head -n 1K a.md", 0},
      {"head -n 0 a.md", 0},
      {"sed -n '/x/,$p' a.md", 0},
      {"sed -n '5,3p' a.md", 0},
      {"sed -i 1,5p a.md", 0},
      {"sed '1,5p' a.md", 0},
      {"head -n 3 a.md; cat b.md", 0},
      {"head -n 3 a.md | cat -A", 0},
      {"cat a.md", 0},
  };
  for (const auto& [command, want] : cases) EXPECT_EQ(t::printed_line_count(t::run_commands(command)), want) << command;
}

// A print with a count ends after it: a fence the printed file left open there hides no later prompt, and blank
// lines and the lines a caller passes over count too.
TEST(TerminalSession, ACountedPrintEndsAfterItsCount) {
  using K = t::Session::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // "" is a line passed over (pass)
    std::vector<K> kinds;
  } cases[] = {
      {"head stops inside a fence", {"$ head -n 3 README.md", "# app", "```bash", "$ make", "$ env", "A=1"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Prompt, K::Output}},
      {"lines passed over count", {"$ sed -n '1,3p' x.md", "```sh", "", "", "$ env"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Prompt}},
      {"inside its count a fence holds", {"$ head -n 5 README.md", "```bash", "$ make", "```", "$ env"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Prompt}},
      {"cat has no count", {"$ cat README.md", "```bash", "$ make", "$ env"},
       {K::Prompt, K::Output, K::Output, K::Output}},
      {"the prompt it was typed behind ends it", {"dev@box:~/app$ head -n 9 a.md | cat", "```bash", "$ make",
       "dev@box:~/app$ env", "A=1"}, {K::Prompt, K::Output, K::Output, K::Prompt, K::Output}},
      {"another prompt is the file's", {"dev@box:~/app$ awk 'NR<=9' a.md", "```bash", "dev@box:~/src$ env",
       "root@box:~/app# env", "bash-5.2# env"}, {K::Prompt, K::Output, K::Output, K::Output, K::Output}},
      {"behind a venv's prompt", {"(venv) $ head -c 90 a.md", "```", "$ env", "(venv) $ env"},
       {K::Prompt, K::Output, K::Output, K::Prompt}},
      {"the same prompt with no command", {"bash-5.2# head -n 9 a.md; echo", "```", "bash-5.2# ", "x"},
       {K::Prompt, K::Output, K::Output, K::Output}},
      {"a loop has no count", {"$ for f in a.md b.md; do head -n 2 \"$f\"; done", "# a", "```", "$ ps aux", "USER"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Output}},
      {"tail may start inside a fence", {"$ tail -n +4 a.md", "$ ps aux", "USER   PID", "```", "$ ps aux"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Output}},
      {"a fence that opens a block ends the doubt", {"$ tail -n +4 a.md", "$ ls", "```", "```console", "$ ps",
       "```", "$ env"}, {K::Prompt, K::Output, K::Output, K::Output, K::Output, K::Output, K::Prompt}},
      {"grep's hits hold to the end", {"$ grep -A1 '```' a.md", "```console", "$ ls", "--", "```", "--",
       "```console", "$ env"}, {K::Prompt, K::Output, K::Output, K::Output, K::Output, K::Output, K::Output,
       K::Output}},
      {"a range from line 12", {"$ sed -n '12,20p' a.md", "$ make"}, {K::Prompt, K::Output}},
      {"a range from line 1", {"$ sed -n '1,20p' a.md", "$ make"}, {K::Prompt, K::Prompt}},
      // A loose mark's print ends no output, but its file's fences are read as a strict prompt's print's are.
      {"hits behind zsh's mark", {"% grep -A2 '^```' a.md", "```console", "$ ps aux", "USER   PID", "--", "```"},
       {K::Output, K::Output, K::Output, K::Output, K::Output, K::Output}},
      {"hits behind a root mark", {"# grep -A1 x a.md", "$ ps aux"}, {K::Output, K::Output}},
      {"a count behind a loose mark", {"% head -n 2 a.md", "```", "$ make", "$ env"},
       {K::Output, K::Output, K::Output, K::Prompt}},
      {"a heading is no print", {"# Usage", "```console", "$ ps aux"}, {K::Output, K::Output, K::Prompt}},
      {"hits of a file other than Markdown", {"% grep -A1 x a.txt", "$ ps aux"}, {K::Output, K::Prompt}},
      {"a printed script's own print line", {"$ cat a.sh", "# tail -n 3 a.md", "$ make"},
       {K::Prompt, K::Output, K::Prompt}},
      // The count ends the Markdown file's text; the list's later commands print on, and the next prompt ends them.
      {"a list printing on after the count", {"$ head -n 2 a.md; printenv X", "# a", "```go", "s3cr3t", "$ git log"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Prompt}},
      {"a print before the file's gives no count", {"$ make; head -n 2 a.md", "ok", "# a", "```go", "$ git log"},
       {K::Prompt, K::Output, K::Output, K::Output, K::Output}},
  };
  for (const auto& c : cases) {
    t::Session session;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      if (c.lines[i].empty()) {
        session.pass();
        continue;
      }
      EXPECT_EQ(session.take(c.lines[i]).kind, c.kinds[i]) << c.name << ", line " << i;
    }
  }
  // Saved inside the count (a parallel cut), the session reads on alike.
  for (size_t cut = 1; cut < 4; ++cut) {
    t::Session session;
    const std::vector<std::string> lines = {"$ head -n 2 a.md; git diff", "# a", "```go", "+\treturn x", "$ ls"};
    for (size_t i = 0; i < cut; ++i) session.take(lines[i]);
    t::Session resumed;
    resumed.restore(session.save());
    for (size_t i = cut; i < lines.size(); ++i)
      EXPECT_EQ(resumed.take(lines[i]).kind, session.take(lines[i]).kind) << "cut " << cut << ", line " << i;
  }
}

// A fenced line showing a prompt with a command is told apart (the masks may read it as run) where no count says where
// the print ends: the print's own bare mark, or a form documents seldom show; where the print may have started
// inside a fenced block, any form. A whole file's fences are its own. A specific prompt the print was typed behind
// ends it.
TEST(TerminalSession, FencedPromptsBehindABareMark) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool fenced_prompt;  // of the last line
  } cases[] = {
      {"no count", {"$ head -n 9 a.md | cat", "```", "$ env"}, true},
      {"a count", {"$ head -n 9 a.md", "```", "$ env"}, false},
      {"a count from inside", {"$ tail -n 9 a.md", "$ env"}, true},
      {"whole file", {"$ cat a.md", "```", "$ env"}, false},
      {"zsh's mark", {"% awk 'NR<=3' a.md", "```", "% env"}, true},
      {"another mark", {"% awk 'NR<=3' a.md", "```", "$ env"}, false},
      {"another mark behind a specific prompt", {"dev@box:~/p$ head -n 9 a.md | cat", "```", "$ env"}, false},
      {"another form", {"$ awk 'NR<=3' a.md", "```", "root@host:~# env | sort"}, true},
      {"another form behind a specific prompt", {"dev@box:~/p$ tail -n 80 README.md", "dev@box p % env"}, true},
      {"another form after search hits", {"[u@h d]$ grep -A1 x README.md", "x", "\xE2\x9D\xAF printenv A"}, true},
      {"a count behind a specific prompt", {"dev@box:~/p$ head -n 9 a.md", "```", "$ env"}, false},
      // Files xargs names at run time: the count covers each of them, so it gives none.
      {"files through xargs", {"$ ls a.md b.md | xargs head -n 9", "```", "$ env"}, true},
      {"no command", {"$ head -c 9 a.md", "```", "$ "}, false},
  };
  for (const auto& c : cases) {
    t::Session session(t::PromptForms::All, false, true);
    t::Session::Line last;
    for (const std::string& line : c.lines) last = session.take(line);
    EXPECT_EQ(last.kind, t::Session::Kind::Output) << c.name;
    EXPECT_EQ(last.fenced_prompt, c.fenced_prompt) << c.name;
  }
}

// A printed Markdown file's blocks: a fence closes the block only with the same marks, at least as many, and no info
// string; one with an info string opens the next block (the one before was left open by a print cut short).
TEST(TerminalSession, FencesOfAPrintedFile) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool in_block;  // the last line ("$ go get x") is the file's text
  } cases[] = {
      {"closed", {"$ cat a.md", "```go", "```", "$ go get x"}, false},
      {"open", {"$ cat a.md", "```go", "$ go get x"}, true},
      {"a print cut short, then the file", {"$ head -n 3 a.md && cat a.md", "```go", "# a", "```console", "$ go get x"},
       true},
      {"that block closed", {"$ head -n 3 a.md && cat a.md", "```go", "```console", "```", "$ go get x"}, false},
      {"a shorter fence inside", {"$ cat a.md", "````markdown", "```go", "```", "$ go get x"}, true},
      {"the longer one closes", {"$ cat a.md", "````markdown", "```go", "```", "````", "$ go get x"}, false},
      {"the other mark inside", {"$ cat a.md", "```", "~~~", "$ go get x"}, true},
  };
  for (const auto& c : cases) {
    t::Session session(t::PromptForms::All, false, true);
    t::Session::Line last;
    for (const std::string& line : c.lines) last = session.take(line);
    EXPECT_EQ(last.kind, c.in_block ? t::Session::Kind::Output : t::Session::Kind::Prompt) << c.name;
  }
}

// Where a print starts in its file.
TEST(TerminalCommands, PrintStarts) {
  using S = t::PrintStart;
  const std::pair<const char*, S> cases[] = {
      {"head -n 5 a.md", S::FileStart},  {"cat a.md | sed -n '1,5p'", S::FileStart},
      {"awk 'NR<=5' a.md", S::FileStart}, {"tail -n 5 a.md", S::Inside},
      {"tail -n +5 a.md", S::Inside},     {"sed -n '12,20p' a.md", S::Inside},
      {"sed -n -e '/^## /,/^```/p' a.md", S::Inside}, {"sed -n '$p' a.md", S::Inside},
      {"awk 'NR>5' a.md", S::Inside},     {"awk -F: '/^```/,0' a.md", S::Inside},
      {"grep -A3 x a.md", S::Hits},
      {"git grep --heading x -- '*.md'", S::Hits}, {"tail -n 3 a.md; rg x a.md", S::Hits},
      {"grep -h -r x docs", S::Hits},     {"grep -e x -A1 a.md", S::Hits},
      {"rg -C2 --glob '*.md' -N x README.md", S::Hits},
      // Each hit opens with its file or line number: no hit shows a prompt at its start.
      {"cat a.md | grep -n x", S::FileStart}, {"git grep -n x -- '*.md'", S::FileStart},
      {"grep -rn 'x' docs --include=*.md", S::FileStart}, {"grep -n -C3 x SECURITY.md", S::FileStart},
      {"grep -e x -A1 a.md b.md", S::FileStart}, {"grep -c x a.md", S::FileStart},
      {"grep -A1 x docs/*.md", S::FileStart}, {"rg -n -g '*.md' x", S::FileStart},
      {"sed -i '70s/max/Max/' equate.go", S::FileStart}, {"sed -ni '2,5p' a.md", S::FileStart},
      {"rg x docs", S::FileStart},         {"rg -nA2 x a.md", S::FileStart}, {"rg x .", S::FileStart},
  };
  for (const auto& [command, want] : cases) EXPECT_EQ(t::print_start(t::run_commands(command)), want) << command;
}

namespace {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t nl = std::min(text.find('\n', pos), text.size());
    lines.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

struct Read {
  t::OutputReader::Step step;
  bool printing;
  t::CommandLine command;
};

bool same(const Read& a, const Read& b) {
  return a.step.blank == b.step.blank && a.step.in_hunk == b.step.in_hunk && a.step.read == b.step.read &&
         a.step.opens == b.step.opens && a.step.typed == b.step.typed && a.step.body == b.step.body &&
         a.step.continues == b.step.continues && a.printing == b.printing && a.command.strict == b.command.strict &&
         a.command.command == b.command.command && a.command.kind.prints == b.command.kind.prints &&
         a.command.kind.patches == b.command.kind.patches && a.command.kind.markdown == b.command.kind.markdown &&
         a.command.kind.several == b.command.kind.several;
}

}  // namespace

// An output's reading goes on across any cut: a reader over the text after the cut, started from what the text
// before it saved, reads every line as one reader over the whole text does; and a reader that read the text after
// the cut from a fresh start ends where the whole text's does, when the text before it read as fresh.
TEST(TerminalOutputs, TheReadingGoesOnAcrossEveryCut) {
  const std::string texts[] = {
      "$ cat README.md\n# app\n\n```console\n$ env | grep TOKEN\nAPI_TOKEN=x\n```\n\n$ make\nok",
      "$ head -n 4 README.md\n# app\n```bash\n$ make\n$ env\nA=1\n\n$ ls\nx",
      "$ git commit -q -F - <<'EOF'\nFix\n\n$ make check\nEOF\n$ git log -p\ncommit 1\n\n    msg\n\ndiff --git a/x b/x\n"
      "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+$ cat x\n \n$ ls",
      "$ cd app && \\\n  cat notes.md\n```\n$ make\n```\n$ jq -c . a.json\n{\"a\":1}\n\n{\"b\":2}",
      "bare output\n\n# cat x.sh\n+ env\n$ for f in a b; do\n> echo $f\n> done\na\nb\ngit log -p\ncommit 2",
      "Running with gitlab-runner 17.5.3 (12030cf4)\nHealth check error:\n$ docker build .\n#1 DONE 0.1s\n\n"
      "$ docker push app\nJob succeeded\n$ make\nok",
      // A print that stops inside a fence ends at the prompt it was typed behind; one from inside the file holds
      // its fenced lines up to a fence that opens a block.
      "dev@box:~/app$ head -n 3 a.md | cat\n# a\n```console\n$ ps aux\ndev@box:~/app$ env\nA=1\n$ ls",
      "bash-5.2# tail -n +2 a.md\n$ ps aux\nUSER   PID\n```\n\n```sh\n$ make\n```\nbash-5.2# env\nA=1",
      "(venv) $ grep -A1 '^```' a.md\n```sh\n$ make\n--\n```\n(venv) $ ls\nx",
      "% grep -A2 '^```' a.md\n```console\n$ ps aux\nUSER   PID\n--\n```\n% env | sort\nA=1\n$ ls\nx",
      // A bare list before any prompt that prints a Markdown file: its fenced "$ " lines are the file's.
      "head -n 5 README.md; git diff\n# app\n```console\n$ go get x\n```\ndiff --git a/x b/x\n--- a/x\n+++ b/x\n"
      "@@ -1 +1 @@ func X() {\n-a\n+b\n$ ls\nx",
      // A `script` recording's session ends at its last line: the output that held it goes on, from its start too.
      "$ ./show.sh; cat x.patch\nScript started on D [COLUMNS=\"70\"]\n[dev@box p]$ env\nA=1\n\nScript done on D\n\n"
      "From 1 Mon\ndiff --git a/x b/x\n$ ls\nx",
      "Script started on D\n$ cat a.md\n```\n$ make\n```\nScript done on D\nafter\n$ ls\nx",
      "$ head -n 9 log\nScript started on D\n$ make\nScript started on E\n$ cat x\nScript done on E\nrest\n$ ls",
  };
  for (const std::string& text : texts) {
    const std::vector<std::string> lines = split_lines(text);
    std::vector<Read> whole;
    std::vector<std::string> saved;  // after each line
    std::vector<mossglint::core::utils::HunkCounts> hunks;
    t::OutputReader reader;
    for (const std::string& line : lines) {
      const t::OutputReader::Step step = reader.take(line);
      whole.push_back({step, reader.printing(), reader.command()});
      saved.push_back(reader.save());
      hunks.push_back(reader.hunk());
    }
    for (size_t cut = 1; cut < lines.size(); ++cut) {
      t::OutputReader after_cut, fresh;
      after_cut.restore(saved[cut - 1]);
      after_cut.continue_hunk(hunks[cut - 1]);
      fresh.continue_hunk(hunks[cut - 1]);
      for (size_t i = cut; i < lines.size(); ++i) {
        const t::OutputReader::Step step = after_cut.take(lines[i]);
        EXPECT_TRUE(same({step, after_cut.printing(), after_cut.command()}, whole[i])) << text << "\ncut " << cut << ", line " << i;
        fresh.take(lines[i]);
      }
      EXPECT_EQ(after_cut.save(), saved.back()) << text << "\ncut " << cut;
      if (t::OutputReader::reads_as_fresh(saved[cut - 1]))
        EXPECT_EQ(fresh.after(saved[cut - 1]), saved.back()) << text << "\ncut " << cut;
    }
  }
}

// A `script` recording holds a session of its own, from its "Script started on" line to its "Script done on" line:
// its prompts open its outputs, and after its last line the output that held it goes on (what a list's print shows
// after a printed recording is printed still); without that line the recording's last output goes on.
TEST(TerminalOutputs, ARecordingsLastLineGivesBackTheOutputThatHeldIt) {
  struct Case {
    const char* text;
    bool printing;  // at the last line
    bool several;
  } cases[] = {
      {"$ ./show.sh; cat x.patch\nScript started on D\n[dev@box p]$ exit\n\nScript done on D\n\ndiff --git a/x b/x",
       true, true},
      {"$ ./show.sh; cat x.patch\nScript started on D\n[dev@box p]$ exit\n\ndiff --git a/x b/x", false, false},
      {"$ make\nScript started on D\n$ cat x\nhello\nScript done on D\nmore", false, false},
      {"$ cat typescript\nScript started on D\n$ make\nok\nScript done on D\nScript started on E\n$ ls\nScript done on E\n"
       "end", true, false},
      // A line that only says so in the middle of a row is no recording's.
      {"$ cat a.txt\nsee: Script started on D\n$ make\nScript done on D\nx", false, false},
  };
  for (const auto& c : cases) {
    t::OutputReader reader;
    for (const std::string& line : split_lines(c.text)) reader.take(line);
    EXPECT_EQ(reader.printing(), c.printing) << c.text;
    EXPECT_EQ(reader.command().kind.several, c.several) << c.text;
  }
}

// A bare list (no prompt: a transcript's first line) that prints a Markdown file: the file's fenced "$ " lines are
// its text, so the list's diff after them stays its output; only at a text's start, before any prompt.
TEST(TerminalOutputs, ABareListPrintingMarkdownKeepsItsFencedPrompts) {
  struct Case {
    const char* text;
    std::vector<bool> opens;
  } cases[] = {
      {"head -n 15 README.md; git diff HEAD\n```console\n$ go get x\n```\ndiff --git a/x b/x\n$ ls",
       {false, false, false, false, false, true}},
      {"tail -n +20 README.md; cat README.md; git diff\nrun:\n```\n$ make\n```\n```sh\n$ go get x\n```\n$ ls",
       {false, false, false, false, false, false, false, false, true}},
      // No Markdown file printed: a "$ " line opens an output, as before.
      {"make x && git diff\n```\n$ go get x\n```", {false, false, true, false}},
      // Behind a prompt the list is read from its prompt; a bare line after it is no list of the text's start.
      {"$ ls\nhead -n 9 a.md; git diff\n```\n$ go get x\n```", {true, false, false, true, false}},
  };
  for (const auto& c : cases) {
    t::OutputReader reader;
    const std::vector<std::string> lines = split_lines(c.text);
    ASSERT_EQ(lines.size(), c.opens.size()) << c.text;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(reader.take(lines[i]).opens, c.opens[i]) << c.text << "\nline " << i;
  }
}
