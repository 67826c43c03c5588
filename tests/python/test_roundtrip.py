"""End-to-end behaviour of compress/decompress on text that no plugin changes, and on crafted results."""

import json
import unittest

import mossglint
import peak_memory


def roundtrip(text):
    return mossglint.decompress(mossglint.compress(text))


class RoundTripTest(unittest.TestCase):
    def test_texts_that_no_plugin_changes_come_back_byte_for_byte(self):
        cases = {
            "one line": "hello",
            "final newline": "hello\n",
            "paragraphs": "first paragraph line one\nline two\n\nsecond paragraph\n",
            "crlf": "alpha\r\nbeta\r\n\r\ngamma\r\n",
            "blank runs": "a\n\n\n\nb\n\n\n",
            "leading blank lines": "\n\n\nx",
            "only newlines": "\n\n\n",
            "lone carriage returns": "a\rb\rc",
            "non-ascii": "Grüße, 世界 — naïve café\n\nπ ≈ 3.14159\n",
            "token look-alikes": "cost $P1 and $M2 for /usr/local/lib/x and /usr/local/lib/y",
            "dollar soup": "$ $$ $P $P0 $P01 $PK7 $D3 $C1x\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertEqual(roundtrip(text), text)

    def test_token_look_alikes_are_never_replaced(self):
        text = "cost $P1 and $M2 for /usr/local/lib/x and /usr/local/lib/y\n" * 3
        out = json.loads(mossglint.compress(text))
        minted = [k for m in out["dictionary"].values() if isinstance(m, dict) for k in m]
        self.assertNotIn("$P1", minted)
        self.assertNotIn("$M2", minted)
        self.assertEqual(mossglint.decompress(json.dumps(out)), text)

    def test_empty_input(self):
        out = json.loads(mossglint.compress(""))
        self.assertEqual(out["tokens"], [])
        self.assertEqual(out["metadata"]["slice_count"], 0)
        self.assertEqual(out["metadata"]["compression_ratio"], 0.0)

    def test_coloured_line_is_cleaned(self):
        self.assertEqual(roundtrip("\x1b[31mred\x1b[0m: done.\n"), "red: done.\n")

    def test_just_under_one_mib_takes_the_sequential_road(self):
        line = "line of ordinary text number %06d padding\n"
        count = 1048575 // len(line % 0)
        text = "".join(line % i for i in range(count))
        text += "x" * (1048575 - len(text.encode()))
        self.assertEqual(len(text.encode()), 1048575)
        out = json.loads(mossglint.compress(text))
        self.assertEqual(out["metadata"]["slice_count"], text.count("\n") + 1)
        self.assertEqual(mossglint.decompress(json.dumps(out)), text)


class MetadataTest(unittest.TestCase):
    def test_fields_are_consistent_for_a_compacting_input(self):
        text = "".join("step: %d\t \n\n\n\n" % i for i in range(200))
        meta = json.loads(mossglint.compress(text))["metadata"]
        self.assertEqual(meta["original_size"], len(text.encode()))
        self.assertLess(meta["compressed_size"], meta["original_size"])
        self.assertEqual(meta["token_savings"], meta["original_tokens"] - meta["compressed_tokens"])
        self.assertAlmostEqual(meta["compression_ratio"], meta["compressed_size"] / meta["original_size"], places=5)
        self.assertGreater(meta["original_tokens"], 0)


def _result(tokens, dictionary=None):
    d = {"paths": {}, "packages": {}, "macros": {}, "files": {}, "directories": {}, "flags": {},
         "custom": {}, "aliases": {}}
    d.update(dictionary or {})
    doc = json.loads(mossglint.compress(""))
    doc["tokens"] = tokens
    doc["dictionary"] = d
    return json.dumps(doc)


class CraftedResultTest(unittest.TestCase):
    def test_repeat_and_diff(self):
        self.assertEqual(mossglint.decompress(_result([{"Repeat": [{"Text": "ab"}, 3]}])), "ababab")
        self.assertEqual(mossglint.decompress(_result([{"Repeat": [{"Text": "ab"}, 0]}])), "")
        diff = _result([{"Diff": {"base": "$M1", "patch": "1:two->TWO,9:a->b"}}], {"macros": {"$M1": "one two three"}})
        self.assertEqual(mossglint.decompress(diff), "one TWO three")

    def test_fuzzy_duplicate_line(self):
        text = _result([{"Text": "junk // [FUZZY_DUP] base=$M1, patch=0:a->b"}], {"macros": {"$M1": "a c"}})
        self.assertEqual(mossglint.decompress(text), "b c\n")

    def test_huge_repeat_is_refused_quickly(self):
        message = peak_memory.assert_refused_cheaply(
            self, lambda: mossglint.decompress(_result([{"Repeat": [{"Text": "x"}, 2 ** 60]}])), RuntimeError)
        self.assertTrue(message.startswith("Decompression error: E_REHYDRATION_"))

    def test_dictionary_without_aliases_is_refused(self):
        doc = json.loads(_result([]))
        del doc["dictionary"]["aliases"]
        with self.assertRaises(ValueError) as cm:
            mossglint.decompress(json.dumps(doc))
        self.assertTrue(str(cm.exception).startswith("Deserialize error: "))


if __name__ == "__main__":
    unittest.main()
