"""The fixture files of the tests (tests/fixtures), read as the tools wrote them. Test discovery starts in this
folder, so the tests import it by name."""

import os

FIXTURES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))


def read(*parts):
    """The text of the fixture at tests/fixtures/<parts...>: UTF-8, line ends (CR, CRLF) kept as written."""
    with open(os.path.join(FIXTURES, *parts), encoding="utf-8", newline="") as f:
        return f.read()
