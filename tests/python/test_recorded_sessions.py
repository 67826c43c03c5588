"""Recorded terminal sessions read as the terminal drew them. Every `script` recording, tmux capture and pane log
among the fixtures is drawn by a terminal emulator (pyte) at the recording's size, and so is what decompress gives
for it: every command line as it stood when Enter was pressed and every output line the screen showed come back, in
order, and no line is added. Aside, as documented: colour codes, masked values, what a full-screen program drew (its
text stays, its layout goes), and a value printed without a line end, which stands before the next prompt's line.

Where tmux or screen was recorded from outside, what the multiplexer itself showed in each pane (its own text, read
when the session ended) is the truth too: every line of each pane comes back in order. A split window is checked
against its panes only.

The emulator is Debian's pyte 0.8, made to draw as xterm where it does not: it scrolls on CSI S and CSI T (tmux
scrolls its pane so), a row stops running on into the next when characters are deleted or erased in it or the
display below it is erased (xterm clears its wrap flag so; readline shortens a line drawn again by deleting), the
wrap flags move with inserted and deleted lines, and a control sequence with an intermediate byte (screen's soft
reset ESC[!p) draws nothing. So made, it draws each single-pane recording as tmux or screen showed it (checked
below), and a second terminal (tmux drawing the recorded bytes) draws every other recording with the same text.
screen's hardcopy writes a character beyond Latin-1 as one byte: its pane texts leave such lines out."""

import os
import re
import sys
import unittest

import mossglint
from fixture_files import FIXTURES, read

try:
    import pyte
except ImportError:  # Debian's python3-pyte, for an interpreter of our own
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import pyte
    except ImportError:
        pyte = None

HEADER = re.compile(r'Script started on [^\n]*?(?: COLUMNS="(\d+)" LINES="(\d+)")?\]')
ALT_SCREEN = re.compile(r"\x1b\[\?(?:1049|1047|47)h(.*?)(?:\x1b\[\?(?:1049|1047|47)l|$)", re.S)
CODES = re.compile(r"\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)|[ -/]*[0-~])")
# pyte 0.8 draws the last byte of a control sequence with an intermediate byte other than a blank (screen's soft
# reset ESC[!p) as text; a terminal draws nothing for it.
INTERMEDIATE = re.compile(r"\x1b\[[0-?]*[!-/]+[@-~]")
# terminfo's padding, which fish writes as text under TERM=vt100 ("$<2>") where the terminal's library would have
# waited or sent NUL padding: drawn as nothing, as NUL is.
PADDING = re.compile(r"\$<\d+(?:\.\d)?[*/]*>")
MASK = "[REDACTED]"
# The fake values the recordings' listings print.
VALUES = ("sk-live-FAKE0123456789abcdefXYZ", "fake-db-Pw-7q2x9Lm3", "ghp_FAKE0123456789abcdefghijklmnopqrstuv", "fakePw9x")
# A terminal's default size, where a recording gives none (zsh's partial-line marks in those are 80 wide).
UNKNOWN_SIZE = (80, 24)

if pyte is not None:

    class Terminal(pyte.Screen):
        """A screen that keeps the rows that go off its top (scrolled or cleared, as a terminal's scrollback keeps
        them) and which rows wrapped onto the next. `alt_is_session`: a full-screen program's screen is the session
        (tmux); else it is put away when the program ends, and the main screen comes back."""

        def __init__(self, columns, lines, alt_is_session):
            super().__init__(columns, lines)
            self.kept = []
            self.wrapped = [False] * lines
            self.alt_is_session = alt_is_session
            self.main = None

        def row(self, y):
            line = self.buffer[y]
            return "".join(line[x].data for x in range(self.columns)).rstrip()

        def draw(self, data):
            for ch in data:
                if self.cursor.x >= self.columns and pyte.modes.DECAWM in self.mode:
                    self.wrapped[self.cursor.y] = True
                super().draw(ch)

        def index(self):
            top, bottom = self.region()
            if self.cursor.y == bottom:
                if top == 0 and self.main is None:
                    self.kept.append((self.row(0), self.wrapped[0]))
                del self.wrapped[top]
                self.wrapped.insert(bottom, False)
            super().index()

        def erase_in_line(self, how=0, *args, **kwargs):
            # A row erased to its end no longer runs on into the next.
            if how in (0, 2):
                self.wrapped[self.cursor.y] = False
            super().erase_in_line(how, *args, **kwargs)

        def delete_characters(self, count=None):
            # As xterm: a row whose characters were deleted (readline shortening a line drawn again) or erased to
            # the right no longer runs on into the next.
            self.wrapped[self.cursor.y] = False
            super().delete_characters(count)

        def erase_characters(self, count=None):
            self.wrapped[self.cursor.y] = False
            super().erase_characters(count)

        def region(self):
            return (self.margins.top, self.margins.bottom) if self.margins else (0, self.lines - 1)

        def reverse_index(self):
            top, bottom = self.region()
            if self.cursor.y == top:
                del self.wrapped[bottom]
                self.wrapped.insert(top, False)
            super().reverse_index()

        def insert_lines(self, count=None):
            top, bottom = self.region()
            if top <= self.cursor.y <= bottom:
                for _ in range(min(count or 1, bottom - self.cursor.y + 1)):
                    del self.wrapped[bottom]
                    self.wrapped.insert(self.cursor.y, False)
            super().insert_lines(count)

        def delete_lines(self, count=None):
            top, bottom = self.region()
            if top <= self.cursor.y <= bottom:
                for _ in range(min(count or 1, bottom - self.cursor.y + 1)):
                    del self.wrapped[self.cursor.y]
                    self.wrapped.insert(bottom, False)
            super().delete_lines(count)

        def scroll_up(self, count=None, private=False):
            # CSI S and CSI T, which pyte 0.8 does not know (tmux scrolls its pane so): the region scrolls as a line
            # feed at its bottom (a reverse index at its top) scrolls it.
            top, bottom = self.region()
            x, y = self.cursor.x, self.cursor.y
            for _ in range(count or 1):
                self.cursor.y = bottom
                self.index()
            self.cursor.x, self.cursor.y = x, y

        def scroll_down(self, count=None, private=False):
            top, bottom = self.region()
            x, y = self.cursor.x, self.cursor.y
            for _ in range(count or 1):
                self.cursor.y = top
                self.reverse_index()
            self.cursor.x, self.cursor.y = x, y

        def erase_in_display(self, how=0, *args, **kwargs):
            if how == 0:
                self.wrapped[self.cursor.y:] = [False] * (self.lines - self.cursor.y)
            elif how == 1:
                self.wrapped[: self.cursor.y] = [False] * self.cursor.y
            if how in (2, 3) and self.main is None:
                rows = [(self.row(y), self.wrapped[y]) for y in range(self.lines)]
                while rows and not rows[-1][0]:
                    rows.pop()
                self.kept.extend(rows)
                self.wrapped = [False] * self.lines
            super().erase_in_display(how, *args, **kwargs)

        def set_mode(self, *modes, **kwargs):
            if kwargs.get("private") and set(modes) & {1049, 1047, 47} and not self.alt_is_session and self.main is None:
                self.main = ({y: dict(self.buffer[y]) for y in range(self.lines)}, list(self.wrapped),
                             (self.cursor.x, self.cursor.y))
                self.wrapped = [False] * self.lines
                self.buffer.clear()
            super().set_mode(*modes, **kwargs)

        def reset_mode(self, *modes, **kwargs):
            if kwargs.get("private") and set(modes) & {1049, 1047, 47} and self.main is not None:
                rows, self.wrapped, (x, y) = self.main
                self.main = None
                self.buffer.clear()
                for r, cells in rows.items():
                    self.buffer[r].update(cells)
                self.cursor.x, self.cursor.y = x, y
            super().reset_mode(*modes, **kwargs)

        def lines_shown(self):
            """Every row shown, scrollback first, rows a terminal wrapped joined into one line."""
            rows = self.kept + [(self.row(y), self.wrapped[y]) for y in range(self.lines)]
            out, joined = [], ""
            for text, wrapped in rows:
                if wrapped:
                    joined += text.ljust(self.columns)
                else:
                    out.append((joined + text).rstrip())
                    joined = ""
            while out and not out[-1]:
                out.pop()
            return out


    class Stream(pyte.Stream):
        csi = dict(pyte.Stream.csi, S="scroll_up", T="scroll_down")


def size_of(text):
    m = HEADER.match(text)
    return (int(m.group(1)), int(m.group(2))) if m and m.group(1) else UNKNOWN_SIZE


def shown(text, size, alt_is_session):
    term = Terminal(size[0], size[1], alt_is_session)
    stream = Stream(term)
    # A line feed in a file starts the next line at its first column.
    stream.feed(PADDING.sub("", INTERMEDIATE.sub("", text)).replace("\r\n", "\n").replace("\n", "\r\n"))
    return term.lines_shown()


def full_screen_text(text):
    """What full-screen programs drew, without codes and white space: their text, their layout gone."""
    return re.sub(r"\s", "", CODES.sub("", "".join(ALT_SCREEN.findall(text))))


def same_line(shown_line, got):
    """Whether the line decompress gives shows what the recording showed: masked values aside, and a value printed
    without a line end before the next prompt's line."""
    if got == shown_line:
        return True
    if MASK in got:
        pattern = ".+?".join(re.escape(part) for part in got.split(MASK))
        if re.fullmatch(pattern, shown_line) or (shown_line.endswith(got.split(MASK)[-1]) and got.split(MASK)[-1]):
            return True
    # The value before the prompt on its row goes (masked) before the prompt's line; zsh's partial-line mark and
    # the blanks after it to the row's end go with it.
    return bool(got) and shown_line.endswith(got) and " " not in shown_line[: len(shown_line) - len(got)].rstrip()


def seen_from_outside(text):
    """Whether `script` recorded tmux or screen from outside: the multiplexer's screen is the session."""
    first = text.split("\n", 1)[0]
    return 'COMMAND="tmux' in first or 'COMMAND="screen' in first


def compare(text, got, size=None):
    """The faults: lines the recording showed that do not come back in order, and lines added."""
    alt_is_session = seen_from_outside(text)
    size = size or size_of(text)
    want = shown(text, size, alt_is_session)
    have = shown(got, size, alt_is_session)
    drawn_full_screen = "" if alt_is_session else full_screen_text(text)

    def extra(line):
        line = re.sub(r"\s", "", line)
        return bool(line) and line in drawn_full_screen

    faults, j = [], 0
    for line in want:
        k = j
        while k < len(have) and not same_line(line, have[k]) and extra(have[k]):
            k += 1
        if k < len(have) and same_line(line, have[k]):
            faults.extend("added: %r" % l for l in have[j:k] if not extra(l))
            j = k + 1
        elif not line:
            continue  # a row that shows nothing (zsh's partial-line mark drawn over) may go
        else:
            faults.append("shown %r, got %r" % (line, have[j] if j < len(have) else None))
    faults.extend("added: %r" % l for l in have[j:] if l and not extra(l))
    return faults


def panes(name):
    """What the multiplexer itself showed in each pane of a recording seen from outside, at its end (history and
    all): `tmux capture-pane -p -J -S - -E -` per pane, `screen -X hardcopy -h` per window (rows as wide as the
    window joined), in <folder>/panes/<stem>.<pane>.txt."""
    folder, base = name.split("/")
    path = os.path.join(FIXTURES, folder, "panes")
    if not os.path.isdir(path):
        return []
    own = re.compile(re.escape(base[: -len(".txt")]) + r"\.\d+\.txt")
    return [read(folder, "panes", f) for f in sorted(os.listdir(path)) if own.fullmatch(f)]


def pane_faults(pane_texts, have, drawn_in=None):
    """Lines of each pane that do not come back in order among `have` (the last, a prompt when the pane was read,
    may have got its command since). With `drawn_in` (a recording's text), only the lines that stand whole in its
    bytes, its codes removed, are asked for; a line holding one of `VALUES` must come back masked, and a line may come
    back joined with the pane's next lines (a row the pane's width wrapped, as a terminal joins one)."""
    plain = CODES.sub("", drawn_in) if drawn_in is not None else None
    faults = []
    for n, pane in enumerate(pane_texts):
        lines = [line for line in pane.split("\n") if line.strip()]

        def span(i, got):
            """How many of the pane's lines from the i-th `got` gives back, 0 for none."""
            line = lines[i]
            if plain is not None and any(value in line for value in VALUES) and MASK not in got:
                return 0
            if same_line(line, got) or (i == len(lines) - 1 and got.startswith(line)):
                return 1
            if plain is not None:
                for m in range(2, 5):
                    if i + m <= len(lines) and same_line("".join(lines[i : i + m]), got):
                        return m
            return 0

        i = j = 0
        while i < len(lines):
            if plain is not None and lines[i].strip() not in plain:
                i += 1
                continue
            k = j
            while k < len(have) and not span(i, have[k]):
                k += 1
            if k < len(have):
                i, j = i + span(i, have[k]), k + 1
            else:
                faults.append("pane %d: shown %r, not found in order" % (n, lines[i]))
                i += 1
    return faults


def faults_of(name, text, got, size):
    """A recording's faults: against the emulator's drawing, and against each pane's own text where there is one. A
    split window is checked against its panes alone: the emulator draws the panes side by side on one screen and
    cannot say which rows are one pane's."""
    pane_texts = panes(name)
    faults = compare(text, got, size) if len(pane_texts) < 2 else []
    return faults + pane_faults(pane_texts, shown(got, size, seen_from_outside(text)))


# Logs without a header: the bytes a pane's program wrote (tmux pipe-pane, screen -L), drawn at that pane's size.
LOG_SIZES = {"shell/tmux_pipe_pane_bash_patch_paste.txt": (100, 29), "shell/screenlog_bash_sort_ctrl_a.txt": (100, 30)}

# Recordings known to read otherwise than drawn, left out until mended: what goes wrong first.
OPEN = {
    # A split window seen from outside: tmux and screen write to the terminal only what a pane shows, so lines a
    # pane scrolled past before they were drawn (`env | sort`'s first rows in a pane of 14 rows, screen's `cat`
    # of 21 lines) are in no byte of the recording, and no reader gives them back; and a command line wrapped at its
    # pane's edge comes back as one line, where the pane's text holds its two rows (zsh's `printenv`). What was drawn
    # is asked for below (test_split_windows_give_back_every_pane_line_drawn): each pane's lines that stand in the
    # bytes.
    "shell/tmux_outside_bash_split_panes.txt",
    "shell/tmux_outside_zsh_split_panes.txt",
    "shell/tmux_outside_fish_split_panes.txt",
    "shell/screen_outside_bash_split_regions.txt",
}


def recordings(with_open=False):
    """(name, text, size) of every recorded session, capture and pane log among the fixtures (`OPEN` ones only when
    asked)."""
    for folder in sorted(os.listdir(FIXTURES)):
        path = os.path.join(FIXTURES, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            key = folder + "/" + name
            if not name.endswith(".txt") or (key in OPEN and not with_open):
                continue
            text = read(folder, name)
            if text.startswith("Script started on ") or name.startswith("tmux_") or key in LOG_SIZES:
                yield key, text, LOG_SIZES.get(key) or size_of(text)


@unittest.skipIf(pyte is None, "pyte (python3-pyte) is not installed")
class RecordedSessionsTest(unittest.TestCase):
    def test_every_recording_reads_as_drawn(self):
        seen = 0
        for name, text, size in recordings():
            seen += 1
            with self.subTest(name):
                got = mossglint.decompress(mossglint.compress(text))
                self.assertEqual(faults_of(name, text, got, size), [])
        self.assertGreater(seen, 15)

    def test_every_recording_reads_as_drawn_on_the_parallel_road(self):
        # Each recording beside filler, the whole past 1 MiB and cut into chunks.
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        for name, text, size in recordings():
            if "\x1b" not in text:
                continue
            with self.subTest(name):
                got = mossglint.decompress(mossglint.compress(filler + "\n" + text))
                self.assertTrue(got.startswith(filler + "\n"))
                tail = got[got.index("\nScript started on ") + 1 :] if text.startswith("Script") else got[len(filler) + 1 :]
                self.assertEqual(faults_of(name, text, tail, size), [])

    def test_the_emulator_draws_each_pane_as_the_multiplexer_showed_it(self):
        # The oracle itself, where tmux or screen said what one pane showed: the emulator's drawing of the
        # recording holds every line of it in order.
        seen = 0
        for name, text, size in recordings(with_open=True):
            pane_texts = panes(name)
            if len(pane_texts) == 1:
                seen += 1
                with self.subTest(name):
                    self.assertEqual(pane_faults(pane_texts, shown(text, size, seen_from_outside(text))), [])
        self.assertGreater(seen, 5)

    def test_split_windows_give_back_every_pane_line_drawn(self):
        # Every line a pane drew whole comes back in that pane's order, its values masked, alone and past 1 MiB.
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        seen = 0
        for name, text, size in recordings(with_open=True):
            pane_texts = panes(name)
            if len(pane_texts) < 2:
                continue
            seen += 1
            for road, whole in (("alone", text), ("past 1 MiB", filler + "\n" + text)):
                with self.subTest(name, road=road):
                    got = mossglint.decompress(mossglint.compress(whole))
                    got = got[got.index("Script started on ") :]
                    self.assertEqual(pane_faults(pane_texts, shown(got, size, True), drawn_in=text), [])
                    self.assertEqual([value for value in VALUES if value in got], [])
        self.assertGreaterEqual(seen, 4)

    def test_open_recordings_still_read_otherwise(self):
        # A mended recording leaves OPEN, so that the tests above hold it.
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        for name, text, size in recordings(with_open=True):
            if name not in OPEN:
                continue
            with self.subTest(name):
                got = mossglint.decompress(mossglint.compress(text))
                tail = mossglint.decompress(mossglint.compress(filler + "\n" + text))
                tail = tail[tail.index("\nScript started on ") + 1 :] if text.startswith("Script") else tail[len(filler) + 1 :]
                self.assertTrue(faults_of(name, text, got, size) or faults_of(name, text, tail, size))


if __name__ == "__main__":
    unittest.main()
