"""Diff hunks longer than one slice may hold (2,000 lines or 128 KiB): `git diff` of a table dump with every fifth
row changed and of a YAML allow list with every fifth host removed, grown from the small real captures to 2,100,
20,000 and 60,000 hunk lines. Every piece of such a hunk is diff text on both roads, as a short hunk is: its
changed lines come back whole and in order, its context is folded, and no line comes back as SQL or YAML wrote it
(the pieces past the first once went to those plugins, which masked literals or turned "-  - host" into a
sequence and dropped changed lines)."""

import re
import unittest

import mossglint
from fixture_files import read

MIB = 1 << 20
SUPPRESSED = re.compile(r"  \.\.\. \d+ context lines suppressed \.\.\.")


def sql_hunk(k):
    """The hunk `git diff` writes for a dump of 5k + 1 rows whose every fifth row changed its domain."""
    body = []
    for i in range(5 * k + 1):
        row = f"INSERT INTO users (id, email) VALUES ({i}, 'user{i}@example.com');"
        body += ["-" + row, "+" + row.replace("example.com", "example.org")] if i % 5 == 0 else [" " + row]
    return f"@@ -1,{5 * k + 1} +1,{5 * k + 1} @@\n" + "\n".join(body) + "\n"


def yaml_hunk(k):
    """The hunk `git diff` writes for an allow list of 5k hosts with every fifth one removed."""
    lines = ["allow:"] + [f"  - host{i}.example.com" for i in range(5 * k)]
    body = ["-" + lines[i] if i % 5 == 0 else " " + lines[i] for i in range(2, 5 * k + 1)]
    return f"@@ -3,{5 * k - 1} +3,{4 * k - 1} @@ allow:\n" + "\n".join(body) + "\n"


# kind: (fixture folder, fixture, hunk maker, file name); the captures are the makers' hunks for k = 8.
CAPTURES = {
    "sql": ("sql", "git_diff_users_rows.txt", sql_hunk, "users.sql"),
    "yaml": ("yaml", "git_diff_allow_list.txt", yaml_hunk, "allow.yaml"),
}


def file_diff(kind, k, copy=0):
    """The capture's file header (for copy > 0 another file's, with blobs of its own) over the hunk of size k."""
    folder, fixture, hunk, name = CAPTURES[kind]
    capture = read(folder, fixture)
    head = capture[:capture.index("@@")]
    if copy:
        head = head.replace(name, f"{copy}/{name}")
        head = re.sub(r"index \w+\.\.\w+", f"index {copy:07x}..{(copy + 1) << 12:07x}", head)
    return head + hunk(k)


class LongHunkTest(unittest.TestCase):
    def test_makers_give_the_captures(self):
        for kind, (folder, fixture, hunk, _) in CAPTURES.items():
            with self.subTest(kind):
                self.assertEqual(file_diff(kind, 8), read(folder, fixture))

    def check_diff_text(self, text, changes_groups):
        result = mossglint.compress(text)
        back = mossglint.decompress(result)
        lines = text.split("\n")
        context = {line for line in lines if line.startswith(" ")}
        headers = {re.sub(r"(@@ [^@]* @@).*", r"\1", line) for line in lines if line.startswith("@@")}
        allowed = set(lines) | headers | {" " + line for line in context}
        out = back.split("\n")
        strange = [line for line in out if line not in allowed and not SUPPRESSED.fullmatch(line)]
        self.assertEqual(strange[:3], [])
        # Every changed line, in its place among the others.
        changed = [line for line in lines if line[:1] in "+-" and not line.startswith(("+++ ", "--- "))]
        kept = [line for line in out if line[:1] in "+-" and not line.startswith(("+++ ", "--- "))]
        self.assertEqual(kept, changed)
        # Folded as a short hunk is: one suppression line per run of context between changes, kept context
        # with its second blank; a piece cut too short to fold comes back as written, a line or two a cut.
        folded = sum(1 for line in out if SUPPRESSED.fullmatch(line))
        self.assertGreaterEqual(folded, 0.98 * changes_groups)
        as_written = sum(1 for line in out if line in context)
        self.assertLessEqual(as_written, len(text) // 65536 + 2)

    def test_one_long_hunk_on_the_road_its_size_takes(self):
        # 2,100 lines stay below 1 MiB (sequential road); 20,000 lines of SQL and 60,000 of either pass it.
        for kind, k in [("sql", 350), ("sql", 3333), ("sql", 10000), ("yaml", 420), ("yaml", 4000),
                        ("yaml", 12000)]:
            text = file_diff(kind, k)
            with self.subTest(kind=kind, k=k, bytes=len(text)):
                self.check_diff_text(text, k)

    def test_many_files_of_2100_hunk_lines_on_the_parallel_road(self):
        # Chunk cuts fall inside hunks: a chunk that opens inside one still reads its lines as that hunk's.
        for kind, k in [("sql", 350), ("yaml", 420)]:
            parts = []
            while sum(map(len, parts)) < 1.2 * MIB:
                parts.append(file_diff(kind, k, copy=len(parts) + 1))
            with self.subTest(kind):
                self.check_diff_text("".join(parts), k * len(parts))


if __name__ == "__main__":
    unittest.main()
