import json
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

    def test_lone_surrogate_keeps_interpreter_error(self):
        with self.assertRaises(UnicodeEncodeError):
            mossglint.compress("a\ud800b")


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
