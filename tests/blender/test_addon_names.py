# The add-on's naming rule on its own (the module needs no Blender): a name
# is only ever one that no local data-block holds.

import os
import sys
import types
import unittest

# The package's __init__ needs bpy; its plain modules are loaded without it.
package = types.ModuleType("zarnith")
package.__path__ = [os.path.join(os.environ["KOLVEX_SOURCE_DIR"], "blender", "zarnith")]
sys.modules["zarnith"] = package
from zarnith.names import free_name  # noqa: E402


class Data:
    def __init__(self, name, library=None):
        self.name = name
        self.library = library


class NamesTest(unittest.TestCase):
    def test_free_name(self):
        own = Data("crate.001")
        long_name = "\u00e9" * 40  # 80 bytes in UTF-8
        cases = [
            ("free", [Data("Cube")], "crate", None, "crate"),
            ("taken by the artist", [Data("crate")], "crate", None, "crate.001"),
            ("the next free number", [Data("crate"), Data("crate.001")], "crate", None,
             "crate.002"),
            ("its own name is no clash", [Data("crate"), own], "crate", own, "crate.001"),
            ("linked data has names of its own", [Data("crate", library="lib")], "crate", None,
             "crate"),
            ("clipped to 63 bytes, whole characters", [], long_name, None, "\u00e9" * 31),
            ("clipped to make room for the number", [Data("\u00e9" * 31)], long_name, None,
             "\u00e9" * 29 + ".001"),
        ]
        for name, collection, wanted, owner, expected in cases:
            with self.subTest(name):
                self.assertEqual(free_name(collection, wanted, owner), expected)
                self.assertLessEqual(len(expected.encode("utf-8")), 63)


if __name__ == "__main__":
    unittest.main()
