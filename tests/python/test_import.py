import unittest


class ImportTest(unittest.TestCase):
    def test_imports(self):
        import mossglint
        self.assertEqual(mossglint.__doc__, "MossGlint Python Bindings")


if __name__ == "__main__":
    unittest.main()
