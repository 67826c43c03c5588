import json
import sys
import unittest

import mossglint

METADATA_ORDER = [
    "original_size", "compressed_size", "original_tokens", "compressed_tokens", "token_savings",
    "compression_ratio", "token_ratio", "slice_count", "processing_time_ms", "order_info",
    "base_timestamp",
]


class ModuleShapeTest(unittest.TestCase):
    def test_doc_and_signatures(self):
        self.assertEqual(mossglint.__doc__, "MossGlint Python Bindings")
        self.assertEqual(mossglint.compress.__text_signature__, "(text)")
        self.assertEqual(mossglint.decompress.__text_signature__, "(output_json)")

    def test_panic_type_is_base_exception_only(self):
        self.assertTrue(issubclass(mossglint.PanicException, BaseException))
        self.assertFalse(issubclass(mossglint.PanicException, Exception))


class ArgumentTest(unittest.TestCase):
    def test_positional_and_keyword(self):
        out_pos = json.loads(mossglint.compress("abc"))
        out_kw = json.loads(mossglint.compress(text="abc"))
        self.assertEqual(out_pos["tokens"], out_kw["tokens"])
        self.assertEqual(mossglint.decompress(output_json=mossglint.compress("abc")), "abc")

    def test_type_errors_name_the_argument(self):
        cases = [
            ((b"x",), {}, "text"),
            ((None,), {}, "text"),
            ((), {}, "text"),
            ((), {"txt": "x"}, "txt"),
            (("a", "b"), {}, "compress"),
            (("a",), {"text": "b"}, "text"),
        ]
        for args, kwargs, needle in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as cm:
                    mossglint.compress(*args, **kwargs)
                self.assertIn(needle, str(cm.exception))
        with self.assertRaises(TypeError) as cm:
            mossglint.decompress(42)
        self.assertIn("output_json", str(cm.exception))



class LoneSurrogateTest(unittest.TestCase):
    """Bytes that are not UTF-8 reach Python as lone surrogates (a file name read with surrogateescape): the result
    writes them as JSON escapes and decompress gives the same str back, on both roads."""

    def round_trip(self, text):
        out = mossglint.compress(text)
        out.encode("utf-8")  # the result itself is well-formed text
        json.loads(out)
        self.assertEqual(mossglint.decompress(out), text)
        return out

    def test_the_same_str_comes_back(self):
        name = b"caf\xe9.md".decode("utf-8", "surrogateescape")
        cases = [
            "$ ls\n" + name + "\n",
            "a\ud800b",
            "\udce9",
            "a\\udce9 \udce9 \"q\" \U0001F600 \u00e9\r\n",  # an escape's text beside the character itself
            "$ cat notes.txt\n" + "Gr\u00fc\u00dfe ".encode("latin-1").decode("utf-8", "surrogateescape") * 3 + "\n",
        ]
        for text in cases:
            with self.subTest(text=text):
                self.assertIn("\\udce9" if "\udce9" in text else "\\u", self.round_trip(text))

    def test_the_parallel_road(self):
        rows = "".join(f"-rw-r--r-- 1 root root {i} Jan  1 00:00 caf\udce9_{i}.md\n" for i in range(40000))
        text = "$ ls -la\n" + rows + "$ echo done\ndone\n"
        self.assertGreaterEqual(len(text.encode("utf-8", "surrogatepass")), 1 << 20)
        self.round_trip(text)

    def test_surrogates_wherever_the_string_is_cut(self):
        # A large text's string is built a batch at a time, its carried surrogates read a character at a time:
        # first, beside a character beyond U+FFFF, dense across the batches, a pair's halves far apart.
        cases = {
            "first": "\udce9" + "x" * 70000,
            "beside a wide character": "\U0001F600\udce9" + "w" * 80000 + "\udcff",
            "dense": "a\udce9b\n" * 100000,
            "halves apart": "\ud800" + "z\n" * 40000 + "\udfff",
        }
        for name, text in cases.items():
            with self.subTest(name):
                out = mossglint.compress(text)
                for _ in range(2):  # a first call of its size, then a later one
                    self.assertTrue(mossglint.decompress(out) == text)

    def test_escapes_are_read_in_one_pass(self):
        # A result's escapes were once each followed by a search to the end of the result: a listing of 480,000
        # took 28 s against 0.2 s for its ASCII twin. The bytes the escape reader reads (counted, as no clock on a
        # busy machine can be trusted) stay within twice the result at every size.
        for files in (4000, 16000):
            listing = "".join(f"l1/d{i // 100}/caf\udce9-{i}.txt\n" for i in range(files))
            out = mossglint.compress(listing)
            before = mossglint._escape_bytes_read()
            self.assertEqual(mossglint.decompress(out), listing)
            self.assertLessEqual(mossglint._escape_bytes_read() - before, 2 * len(out), files)

    def test_the_result_read_and_written_again_still_decompresses(self):
        out = mossglint.compress("caf\udce9\n")
        for again in (json.dumps(json.loads(out)), json.dumps(json.loads(out), ensure_ascii=False)):
            self.assertEqual(mossglint.decompress(again), "caf\udce9\n")

    def test_text_that_cannot_be_carried_names_the_position(self):
        for text, position in (("a\udce9 \U0010fc00", 3), ("ab\udbff\udfff", 2)):
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as cm:
                    mossglint.compress(text)
                self.assertIn(f"position {position}", str(cm.exception))
        both = mossglint.compress("\U0010fc00 x").replace(" x", " \\udce9 x")
        with self.assertRaises(ValueError) as cm:
            mossglint.decompress(both)
        self.assertIn("position", str(cm.exception))

    def test_ordinary_text_is_unchanged_byte_for_byte(self):
        for text in ("plain\n", "\u00e9\u4e2d\U0001F600\n", "\U0010fc00 private use\n", "x" * 70000 + "\u2716"):
            with self.subTest(text=text[:20]):
                out = mossglint.compress(text)
                self.assertNotIn("\\ud", out)
                self.assertEqual(mossglint.decompress(out), text)


class ResultShapeTest(unittest.TestCase):
    def test_empty_input(self):
        out = mossglint.compress("")
        self.assertTrue(out.startswith('{"tokens":[],"dictionary":{'))
        doc = json.loads(out)
        self.assertEqual(list(doc), ["tokens", "dictionary", "metadata"])
        self.assertEqual(list(doc["metadata"]), METADATA_ORDER)
        self.assertEqual(doc["metadata"]["original_size"], 0)
        self.assertEqual(doc["metadata"]["slice_count"], 0)
        self.assertIn('"order_info":null,"base_timestamp":null}', out)
        self.assertEqual(mossglint.decompress(out), "")


class StringBuildingTest(unittest.TestCase):
    """Results of 64 KiB and more are turned into a Python string in pieces cut around the characters that are
    not ASCII: no character may be split or lost, wherever it stands and however dense."""

    def test_sparse_and_dense_characters_come_back(self):
        chars = ["\u00e9", "\u2716", "\U0001F600", "\u4e2d\u6587", "\x7f"]

        def text(gap, dense_every):
            lines, i = [], 0
            while sum(map(len, lines)) < 150_000:
                line = f"row {i:06d}" + " word" * (gap // 5)
                if i % dense_every == 0:
                    line = chars[i % len(chars)] + line + chars[(i + 1) % len(chars)]
                lines.append(line)
                i += 1
            return "\n".join(lines)

        cases = [(1, 1), (250, 1), (255, 1), (256, 1), (260, 3), (1000, 7), (4000, 50), (300, 10**9)]
        for gap, dense_every in cases:
            t = text(gap, dense_every)
            for s in (t, "\u00e9" + t, t + "\U0001F600"):
                with self.subTest(gap=gap, dense_every=dense_every, ends=s[0] + s[-1]):
                    out = mossglint.compress(s)
                    self.assertIsInstance(json.loads(out), dict)
                    self.assertEqual(mossglint.decompress(out), s)

    def test_large_results_come_back(self):
        # From 12 MiB (and from 1 MiB after a call that gave back what the process kept) a result is built a batch
        # at a time while its bytes are given back behind it, in a string of the widest kind from its first two
        # characters on: every width of character, first or not, at the cuts, escalating late, and a stretch of
        # other characters longer than a cut. Equality with the text also checks that the string has the width
        # the interpreter would give it.
        mib = 1 << 20
        row = "log line with some words in it\n"

        def ascii_text(n):
            return (row * (n // len(row) + 1))[:n]

        def escalating():
            t = list(ascii_text(13 * mib))
            for at, ch in [(3 * mib - 1, "\u00e9"), (mib - 1, "\U0001F600"), (2 * mib, "\U0001F600"),
                           (7 * mib, "\u2716"), (12 * mib, "\U00010348")]:
                t[at] = ch
            return "".join(t) + "\u4e2d"

        cases = {
            "ascii": ascii_text(13 * mib),
            "escalating widths": escalating(),
            "all other characters": "\u4e2d\u6587\u00e9\U0001F600\n" * (13 * mib // 12),
            "wide first, ascii after": "\u2716" + ascii_text(13 * mib),
            "latin-1 only, the widest in the middle": ascii_text(6 * mib) + "\u00ff" + ascii_text(7 * mib),
            "two wide first, then latin-1": "\U0001F600\u00e9" + ascii_text(13 * mib) + "\u00e9",
            "wide last": ascii_text(13 * mib) + "\u4e2d",
        }
        meta = ('{"original_size":1,"compressed_size":0,"original_tokens":0,"compressed_tokens":0,"token_savings":0,'
                '"compression_ratio":0.0,"token_ratio":0.0,"slice_count":0,"processing_time_ms":0}')
        dictionary = ('{"paths":{},"packages":{},"macros":{},"files":{},"directories":{},"flags":{},"custom":{},'
                      '"aliases":{}}')
        for name, t in cases.items():
            with self.subTest(name=name):
                doc = '{"tokens":[{"Text":%s}],"dictionary":%s,"metadata":%s}' % (
                    json.dumps(t, ensure_ascii=False), dictionary, meta)
                self.assertTrue(mossglint.decompress(doc) == t)
        # A large input beyond ASCII is read through a copy of the call's own: none is left on the caller's string.
        t = cases["escalating widths"]
        size = sys.getsizeof(t)
        out = mossglint.compress(t)
        self.assertEqual(sys.getsizeof(t), size)
        self.assertIsInstance(json.loads(out), dict)
        self.assertTrue(mossglint.decompress(out) == t)


class DeserializeErrorTest(unittest.TestCase):
    def test_messages(self):
        with self.assertRaises(ValueError) as cm:
            mossglint.decompress("{}")
        self.assertEqual(str(cm.exception),
                         "Deserialize error: missing field `tokens` at line 1 column 2")
        good = json.loads(mossglint.compress("abc"))
        del good["metadata"]
        for bad in ["not json", "", json.dumps(good)]:
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError) as cm:
                    mossglint.decompress(bad)
                self.assertTrue(str(cm.exception).startswith("Deserialize error: "))


if __name__ == "__main__":
    unittest.main()


class ReaderTableTest(unittest.TestCase):
    """The strict reader's answers through decompress (messages after the "Deserialize error: " prefix)."""

    def _doc(self, tokens="[]", metadata=None):
        meta = metadata or ('{"original_size":1,"compressed_size":0,"original_tokens":0,"compressed_tokens":0,'
                            '"token_savings":0,"compression_ratio":0.0,"token_ratio":0.0,"slice_count":0,'
                            '"processing_time_ms":0}')
        dictionary = ('{"paths":{},"packages":{},"macros":{},"files":{},"directories":{},"flags":{},'
                      '"custom":{},"aliases":{}}')
        return '{"tokens":%s,"dictionary":%s,"metadata":%s}' % (tokens, dictionary, meta)

    def test_accepted_forms(self):
        cases = [
            ('[{"Marker":{"kind":{"CodeBlock":null},"value":"x"}}]', "x"),
            ('[{"Marker":{"kind":"CodeBlock","value":"x","extra":[1,{}]}}]', "x"),
            ('[{"Repeat":{"token":{"Repeat":{"token":{"Text":"ab"},"count":2}},"count":2}}]', "abababab"),
            ('[{"Text":"line\\n\\t\\"\\u0001 \\u00e9"}]', 'line\n\t"\x01 \u00e9'),
        ]
        for tokens, text in cases:
            with self.subTest(tokens=tokens):
                self.assertEqual(mossglint.decompress(self._doc(tokens)), text)

    def test_refused_forms(self):
        nested = lambda n: '[' + '{"Repeat":{"token":' * n + '{"Text":"x"}' + ',"count":1}}' * n + ']'
        self.assertEqual(mossglint.decompress(self._doc(nested(62))), "x")
        cases = [
            (self._doc('[{"text":"a"}]'), "unknown variant `text`"),
            (self._doc('["Text"]'), "invalid type"),
            (self._doc('[{"Text":"a","DictRef":"b"}]'), ""),
            (self._doc(nested(63)), "recursion limit exceeded"),
            (self._doc() + " x", "trailing characters"),
            (self._doc(metadata='{"original_size":1}'), "missing field `compressed_size`"),
            (self._doc(metadata='{"original_size":1,"compressed_size":0,"original_tokens":0,"compressed_tokens":0,'
                                '"token_savings":0,"compression_ratio":null,"token_ratio":0.0,"slice_count":0,'
                                '"processing_time_ms":0}'), "invalid type"),
        ]
        for doc, needle in cases:
            with self.subTest(needle=needle):
                with self.assertRaises(ValueError) as cm:
                    mossglint.decompress(doc)
                self.assertTrue(str(cm.exception).startswith("Deserialize error: "))
                self.assertIn(needle, str(cm.exception))

    def test_large_processing_time_round_trips_through_the_reader(self):
        big = 2 ** 64 + 5
        doc = self._doc(metadata='{"original_size":1,"compressed_size":0,"original_tokens":0,"compressed_tokens":0,'
                                 '"token_savings":0,"compression_ratio":0.0,"token_ratio":0.0,"slice_count":0,'
                                 '"processing_time_ms":%d,"order_info":null}' % big)
        self.assertEqual(mossglint.decompress(doc), "")
