# The add-on's naming rule on its own (the module needs no Blender): a name
# is only ever one that no local data-block holds. And the names Blender 3.4
# gives a file's material (traced) are recognised as that material's.

import os
import sys
import types
import unittest

# The package's __init__ needs bpy; its plain modules are loaded without it.
package = types.ModuleType("zarnith")
package.__path__ = [os.path.join(os.environ["KOLVEX_SOURCE_DIR"], "blender", "zarnith")]
sys.modules["zarnith"] = package
from zarnith.names import free_name  # noqa: E402
from zarnith import materialmatch  # noqa: E402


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


class Material:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


class MaterialMatchTest(unittest.TestCase):
    def test_names_blender_gives_are_recognised(self):
        # (the file's name as the app reads it, a name Blender 3.4 gave it)
        cases = [
            ("Material.001", "Material.001"),
            ("Material.001", "Material.002"),
            ("Material", "Material.003"),
            ("Y.5", "Y.001"),
            ("L" * 70, "L" * 63),
            ("L" * 70, "L" * 59),
            ("L" * 70, "L" * 59 + ".001"),
            ("\u00e9" * 35, "\u00e9" * 31),
            ("\u00e9" * 35, "\u00e9" * 29 + ".001"),
            ("Caf\ufffd cr\ufffdme", "Caf crme"),
            ("Caf\ufffd cr\ufffdme", "Caf crme.001"),
            ("Caf\ufffd cr\ufffdme", "Caf\ufffd cr\ufffdme.002"),
        ]
        for wanted, given in cases:
            with self.subTest(wanted=wanted, given=given):
                self.assertTrue(any(materialmatch.may_be_named(given, stem)
                                    for stem in materialmatch.sent_stems(wanted)))
        for wanted, given in [("Material.001", "Material"), ("Material", "Material.001x"),
                              ("Material", "Materia.001"), ("L" * 70, "L" * 62 + ".001")]:
            with self.subTest(not_given=given):
                self.assertFalse(any(materialmatch.may_be_named(given, stem)
                                     for stem in materialmatch.sent_stems(wanted)))

    def test_candidates_bind_only_what_is_certain(self):
        made = [Material(name) for name in ("Material.001", "Material.002", "pail.003", "Box")]
        found = materialmatch.by_candidates(["Material", "Material.001", "pail", "Crate"], made)
        # "Material" and "Material.001" may each be either: neither is bound.
        self.assertEqual(found["Material"].material, None)
        self.assertEqual(found["Material"].candidates, ["Material.001", "Material.002"])
        self.assertEqual(found["Material.001"].candidates, ["Material.001", "Material.002"])
        self.assertIs(found["pail"].material, made[2])
        self.assertEqual((found["Crate"].material, found["Crate"].candidates), (None, []))

    def test_blank_edged_names_are_their_own(self):
        # Blender keeps these blanks; a name without them is another material.
        for edged in ("Bench Wood\u00a0", "\u3000Bench Wood", "Bench Wood\u0085", "\x1fBench Wood",
                      "Bench Wood\x0c"):
            with self.subTest(edged=edged):
                made = [Material(edged), Material("Bench Wood")]
                found = materialmatch.by_candidates([edged, "Bench Wood"], made)
                self.assertIs(found[edged].material, made[0])
                self.assertIs(found["Bench Wood"].material, made[1])

    def test_the_app_reads_an_obj_name_up_to_its_line_end(self):
        # (the bytes Blender took for a `usemtl` name, the name the app reads)
        cases = [(b"Feed \x0c", b"Feed"), (b"\x0cFeed", b""), (b"a\x00b", b"a"), (b"a\rb", b"a"),
                 (b"\x1fa\x0b", b"\x1fa\x0b"), ("\u00a0a\u3000".encode(), "\u00a0a\u3000".encode()),
                 (b"a \t", b"a")]
        for raw, read in cases:
            with self.subTest(raw=raw):
                self.assertEqual(materialmatch.app_obj_reading(raw), read)

    def test_a_name_python_cannot_read_is_no_candidate(self):
        class Unreadable:
            @property
            def name(self):
                return b"Mat\xf7\xbf\xbf\xbfX".decode("utf-8")

        made = [Unreadable(), Material("Box")]
        found = materialmatch.by_candidates(["Mat\ufffd\ufffd\ufffd\ufffdX", "Box"], made)
        self.assertIs(found["Box"].material, made[1])
        odd = found["Mat\ufffd\ufffd\ufffd\ufffdX"]
        self.assertEqual((odd.material, odd.candidates), (None, []))


if __name__ == "__main__":
    unittest.main()
