"""Recorded terminal sessions read as the terminal drew them. Every `script` recording and tmux capture among the
fixtures is drawn by a terminal emulator (pyte) at the recording's size, and so is what decompress gives for it:
every command line as it stood when Enter was pressed and every output line the screen showed come back, in order,
and no line is added. Aside, as documented: colour codes, masked values, what a full-screen program drew (its
text stays, its layout goes), and a value printed without a line end, which stands before the next prompt's line."""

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
MASK = "[REDACTED]"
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
            top, bottom = (self.margins.top, self.margins.bottom) if self.margins else (0, self.lines - 1)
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

        def erase_in_display(self, how=0, *args, **kwargs):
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


def size_of(text):
    m = HEADER.match(text)
    return (int(m.group(1)), int(m.group(2))) if m and m.group(1) else UNKNOWN_SIZE


def shown(text, size, alt_is_session):
    term = Terminal(size[0], size[1], alt_is_session)
    stream = pyte.Stream(term)
    # A line feed in a file starts the next line at its first column.
    stream.feed(text.replace("\r\n", "\n").replace("\n", "\r\n"))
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
    # The value before the prompt on its row goes (masked) before the prompt's line.
    return bool(got) and shown_line.endswith(got) and " " not in shown_line[: len(shown_line) - len(got)]


def compare(text, got):
    """The faults: lines the recording showed that do not come back in order, and lines added."""
    alt_is_session = 'COMMAND="tmux' in text.split("\n", 1)[0]
    size = size_of(text)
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


# Recordings known to read otherwise than drawn, left out until mended.
OPEN = set()


def recordings():
    """(name, text) of every recorded session and capture among the fixtures."""
    for folder in sorted(os.listdir(FIXTURES)):
        path = os.path.join(FIXTURES, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(".txt"):
                continue
            text = read(folder, name)
            if (text.startswith("Script started on ") or name.startswith("tmux_")) and folder + "/" + name not in OPEN:
                yield folder + "/" + name, text


@unittest.skipIf(pyte is None, "pyte (python3-pyte) is not installed")
class RecordedSessionsTest(unittest.TestCase):
    def test_every_recording_reads_as_drawn(self):
        seen = 0
        for name, text in recordings():
            seen += 1
            with self.subTest(name):
                got = mossglint.decompress(mossglint.compress(text))
                self.assertEqual(compare(text, got), [])
        self.assertGreater(seen, 15)

    def test_every_recording_reads_as_drawn_on_the_parallel_road(self):
        # Each recording beside filler, the whole past 1 MiB and cut into chunks.
        filler = "".join("INFO request %d served in 12 ms\n" % i for i in range(40000))
        for name, text in recordings():
            if "\x1b" not in text:
                continue
            with self.subTest(name):
                got = mossglint.decompress(mossglint.compress(filler + "\n" + text))
                self.assertTrue(got.startswith(filler[:1000]))
                tail = got[got.index("\nScript started on ") + 1 :] if text.startswith("Script") else got
                self.assertEqual(compare(text, tail), [])


if __name__ == "__main__":
    unittest.main()
