# The maps the app sends for a file's materials reach the materials Debian's
# Blender 3.4 made for them, however it named them: a name it took from the
# file is taken in the scene (the startup scene's "Material", an artist's
# "Material.001", the same asset sent before), the name is longer than 63
# bytes (cut, or in an FBX named after its hash), or holds bytes that are no
# UTF-8 (dropped, or read as U+FFFD), or is "DefaultMaterial"; as an OBJ and
# as an FBX, the names side by side with those Blender forms for a second
# material ("Material", "Material.001"). A name the import made no material
# for is answered in true words, and so are maps for meshes without a
# material where Blender made one.
#
# Names with blanks at an end that Python's strip() takes and Blender's
# importers keep (a no-break space, an ideographic space, NEL, 0x1f, a form
# feed) reach their own material, beside the same name without them. A name
# in the artist's scene that Python cannot read (a 5-byte UTF-8 form Blender
# keeps) stops no send.

import json
import os
import shutil
import struct
import sys
import tempfile
import unittest
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_addon_in_blender import MISSING, SOURCE, blender, write  # noqa: E402

# The file's names, as bytes, and as the app reads them (UTF-8, a byte that
# is none read as U+FFFD).
FILE_NAMES = [
    b"Material.001",
    b"Material",
    b"L" * 70,
    "\u00e9".encode() * 35,
    b"Caf\xe9 cr\xe8me",
    b"DefaultMaterial",
]
# Names Blender's exporter can write (at most 63 bytes, UTF-8): the FBX
# gets the latin-1 name by a patch of the same length.
FBX_NAMES = [b"Material.001", b"Material", b"L" * 63, "\u00e9".encode() * 31,
             b"Cafe creme", b"DefaultMaterial"]


def png(grey):
    """A picture of one grey pixel that Blender reads."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes([0, grey]))) + chunk(b"IEND", b""))


def app_name(raw):
    return raw.decode("utf-8", "replace")


# (the file's name; the name the app reads from an OBJ, None where it reads
# none) with a blank at an end that Blender keeps. Each stands beside the
# same name without its blanks ("Bench Wood"), which must not take its map.
BLANK_EDGED = [
    ("Bench Wood\u00a0", "Bench Wood\u00a0"),
    ("\u00a0Bench Wood", "\u00a0Bench Wood"),
    ("\u6728\u6750\u3000", "\u6728\u6750\u3000"),
    ("\u3000Bench Wood", "\u3000Bench Wood"),
    ("Bench Wood\u0085", "Bench Wood\u0085"),
    ("\u0085Bench Wood", "\u0085Bench Wood"),
    ("Bench Wood\x1f", "Bench Wood\x1f"),
    ("\x1fBench Wood", "\x1fBench Wood"),
    ("Bench Wood\x1c", "Bench Wood\x1c"),
    # The app's OBJ reader ends a line at a form feed: it reads the name
    # before it, and a name after one not at all.
    ("Feed \x0c", "Feed"),
    ("\x0cFeed", None),
]
PLAIN = ["Bench Wood", "\u6728\u6750"]

# The OBJ files the app reads as Blender does where its own reader differs
# (tst_objmaterialoutline, followsBlendersReading): what Blender's import
# gives the faces of each, None for no material.
TRIANGLE = b"v 0 0 0\nv 1 0 0\nv 0 1 0\n"
READINGS = [
    (b"mtllib m.mtl\n" + TRIANGLE + b"f 1 2 3\n", [None]),
    (TRIANGLE + b"f 1 2 3\nmtllib m.mtl\ng more\nf 1 2 3\n", [None]),
    (TRIANGLE + b"f 1 2 3\nmtllib m.mtl\no more\nf 1 2 3\nusemtl Wood\nf 1 2 3\n", [None, "Wood"]),
    (b"mtllib m.mtl\n" + TRIANGLE + b"usemtl Wood\nf 1 2 3\nmtllib m.mtl\ng next\nf 1 2 3\n", ["Wood"]),
    (b"mtllib m.mtl\n" + TRIANGLE + b"  usemtl Steel\nf 1 2 3\n", ["Steel"]),
    (b"mtllib m.mtl\n" + TRIANGLE + b"\x1f\tusemtl Steel\nf 1 2 3\n", ["Steel"]),
    (b"mtllib m.mtl\n" + TRIANGLE + b"usemtl Steel\n f 1 2 3\n\tf 1 2 3\n", ["Steel"]),
    (b"  mtllib m.mtl\n" + TRIANGLE + b"f 1 2 3\n", [None]),
    (TRIANGLE + b"\tusemtl DefaultMaterial\nf 1 2 3\n", ["DefaultMaterial"]),
    (b"mtllib m.mtl\n" + TRIANGLE + b"f 1 2 3\x0cusemtl Wood\nf 1 2 3\n", [None]),
    (b"mtllib m.mtl\n" + TRIANGLE + b"f 1 2 3\x00usemtl Wood\nf 1 2 3\n", [None]),
]


@unittest.skipIf(MISSING, "needs blender and strace")
class SentMapsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(tempfile.gettempdir(), "zarnith-maps-" + uuid.uuid4().hex)
        os.mkdir(cls.root, 0o700)
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.maps = [write(cls.path("maps", "m%d.png" % n), png(n * 40))
                    for n in range(len(FILE_NAMES))]
        body = b"mtllib pail.mtl\n"
        for number, name in enumerate(FILE_NAMES):
            body += (b"o ob%d\nv 0 0 %d\nv 1 0 %d\nv 0 1 %d\nusemtl %s\nf -3 -2 -1\n"
                     % (number, number, number, number, name))
        write(cls.path("obj", "pail.obj"), body)
        write(cls.path("obj", "pail.mtl"),
              b"".join(b"newmtl %s\nKd 0.5 0.5 0.5\n" % name for name in FILE_NAMES))
        fbx = cls.path("fbx", "pail.fbx")
        os.makedirs(os.path.dirname(fbx))
        names = write(cls.path("fbx", "names.json"),
                      json.dumps([name.decode() for name in FBX_NAMES]))
        blender("export-named", fbx, names)
        with open(fbx, "rb") as exported:
            data = exported.read()
        assert data.count(b"Cafe creme") >= 1
        write(fbx, data.replace(b"Cafe creme", b"Caf\xe9 cr\xe8me"))

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.root, *parts)

    def asset(self, kind, names, extra=()):
        """A send of the pail with a map for each of the file's `names` (as
        the app reads them), and `extra` names the file does not have."""
        materials = [{"name": app_name(name), "binding_state": "asset_group", "confidence": 1.0,
                      "textures": [{"role": "Base Color", "path": path,
                                    "normal_convention": ""}]}
                     for name, path in zip(names, self.maps)]
        materials += [{"name": name, "textures": [{"role": "Base Color",
                                                   "path": self.maps[0]}]} for name in extra]
        return {"operation": "mesh", "display_name": "pail",
                "meshes": [{"path": self.path(kind, "pail." + kind), "format": kind}],
                "materials": materials}

    def send(self, sends):
        plan = self.path("send-%s.json" % uuid.uuid4().hex)
        out = plan + ".out"
        usable = write(self.path("usable", "u.obj"), "o x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        write(plan, json.dumps({"addon_parent": os.path.join(SOURCE, "blender"), "sends": sends,
                                "release_after": 30, "usable_check": usable}))
        blender("send", plan, out)
        with open(out) as outcome_file:
            outcomes = json.load(outcome_file)
        self.assertEqual(len(outcomes), len(sends) + 1, outcomes)
        return outcomes[:-1]

    def blank_edged(self, kind):
        """The file of `kind` holding an object "obN" for each of
        BLANK_EDGED and PLAIN, and the send of a map for each name the app
        reads from it: {object: the map its material must get}."""
        names = [name for name, _ in BLANK_EDGED] + PLAIN
        path = self.path("blank-" + kind, "bench." + kind)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "obj":
            body = b""
            for number, name in enumerate(names):
                body += (b"o ob%d\nv 0 0 %d\nv 1 0 %d\nv 0 1 %d\nusemtl %s\nf -3 -2 -1\n"
                         % (number, number, number, number, name.encode()))
            write(path, body)
            sent = [obj for _, obj in BLANK_EDGED] + PLAIN
        else:
            blender("export-named", path,
                    write(self.path("blank-fbx", "names.json"), json.dumps(names)))
            sent = names
        maps = [write(self.path("blank-maps", "b%d.png" % n), png(n * 9)) for n in range(len(names))]
        expected = {"ob%d" % n: (maps[n] if name is not None else None)
                    for n, name in enumerate(sent)}
        materials = [{"name": name, "textures": [{"role": "Base Color", "path": maps[n]}]}
                     for n, name in enumerate(sent) if name is not None]
        return {"operation": "mesh", "display_name": "bench",
                "meshes": [{"path": path, "format": kind}], "materials": materials}, expected

    def test_names_with_blanks_blender_keeps_reach_their_own_material(self):
        sends, wanted = [], []
        for kind in ("obj", "fbx"):
            asset, expected = self.blank_edged(kind)
            sends.append({"name": kind, "asset": asset})
            wanted.append(expected)
        for sent, seen, expected in zip(sends, self.send(sends), wanted):
            with self.subTest(sent["name"]):
                self.assertTrue(seen["outcome"].startswith("completed: Imported bench"), seen)
                self.assertEqual(seen["warnings"], [], seen)
                got = {obj.rsplit("_", 1)[1]: slots[0][1] for obj, slots in seen["maps"].items()}
                self.assertEqual(got, expected, seen)

    def test_maps_for_meshes_without_a_material_where_blender_made_one_are_named(self):
        # The app reads "DefaultMaterial" as the stand-in of its reader for
        # "no material"; Blender's import makes a material of it.
        path = write(self.path("default", "pail.obj"),
                     "o ob0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl DefaultMaterial\nf 1 2 3\n")
        seen, = self.send([{"name": "an unnamed set", "asset": {
            "operation": "mesh", "display_name": "pail",
            "meshes": [{"path": path, "format": "obj"}],
            "materials": [{"name": "", "textures": [{"role": "Base Color",
                                                     "path": self.maps[1]}]}]}}])
        self.assertTrue(seen["outcome"].startswith("completed: Imported pail"), seen)
        self.assertEqual(seen["warnings"], [
            "Blender's import of pail.obj gave every mesh a material of the file's, so the maps "
            "meant for meshes without one (Base Color m1.png) were not used."], seen)
        self.assertEqual(seen["maps"], {"pail": [["DefaultMaterial", None]]}, seen)

    def test_a_name_python_cannot_read_stops_no_send(self):
        # Blender 3.4 keeps the 5-byte form; Python refuses to read it.
        odd = b"Mat\xf8\x88\x80\x80\x80X"
        artist = write(self.path("odd", "artist.obj"),
                       b"v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Mat\xf7\xbf\xbf\xbfX\nf 1 2 3\n"
                       b"o b\nusemtl %s\nf 1 2 3\n" % odd)
        mixed = write(self.path("odd", "mixed.obj"),
                      b"o ob0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl %s\nf 1 2 3\n"
                      b"o ob1\nusemtl Material\nf 1 2 3\n" % odd)
        sends = [
            {"name": "the pail as an OBJ", "asset": self.asset("obj", FILE_NAMES),
             "artist_objs": [artist]},
            {"name": "the pail as an FBX", "asset": self.asset("fbx", FBX_NAMES[:4] + FILE_NAMES[4:]),
             "artist_objs": [artist]},
            {"name": "a file of the same odd names", "artist_objs": [artist], "asset": {
                "operation": "mesh", "display_name": "mixed",
                "meshes": [{"path": mixed, "format": "obj"}],
                "materials": [{"name": "Material", "textures": [{"role": "Base Color",
                                                                  "path": self.maps[2]}]}]}},
        ]
        seen = self.send(sends)
        for sent in seen[:2]:
            with self.subTest(sent["name"]):
                self.assert_each_object_has_its_map(sent)
                self.assertIn("Mat\ufffd\ufffd\ufffd\ufffdX", sent["materials_after"], sent)
        self.assertTrue(seen[2]["outcome"].startswith("completed: Imported mixed"), seen[2])
        self.assertEqual(seen[2]["warnings"], [], seen[2])
        self.assertEqual(seen[2]["maps"]["mixed_ob1"], [["Material.001", self.maps[2]]], seen[2])

    def test_blender_gives_faces_the_materials_the_app_reads(self):
        paths = []
        for number, (text, _) in enumerate(READINGS):
            folder = self.path("readings", str(number))
            write(os.path.join(folder, "m.mtl"), b"newmtl Wood\nKd 1 0 0\nnewmtl Steel\n"
                  b"newmtl DefaultMaterial\nnewmtl Unused\n")
            paths.append(write(os.path.join(folder, "r.obj"), text))
        out = self.path("readings.json")
        blender("materials", write(self.path("readings", "paths.json"), json.dumps(paths)), out)
        with open(out) as found_file:
            found = json.load(found_file)
        for path, (text, expected) in zip(paths, READINGS):
            with self.subTest(text):
                self.assertEqual(found[path], sorted(expected, key=str))

    def assert_each_object_has_its_map(self, seen):
        self.assertTrue(seen["outcome"].startswith("completed: Imported pail"), seen)
        self.assertEqual(seen["warnings"], [], seen)
        self.assertEqual(len(seen["maps"]), len(FILE_NAMES), seen)
        for obj, slots in seen["maps"].items():
            number = int(obj.split("ob")[1].split(".")[0])
            self.assertEqual(len(slots), 1, seen)
            self.assertEqual(slots[0][1], self.maps[number], (obj, slots, seen))

    def test_maps_reach_the_material_blender_named(self):
        sends = []
        for kind, names in (("obj", FILE_NAMES), ("fbx", FBX_NAMES[:4] + FILE_NAMES[4:])):
            asset = self.asset(kind, names)
            sends += [
                {"name": "%s into the startup scene, whose \"Material\" is taken" % kind,
                 "asset": asset},
                {"name": "%s sent again into the same scene" % kind, "asset": asset,
                 "same_scene": True},
                {"name": "%s sent a third time" % kind, "asset": asset, "same_scene": True},
                {"name": "%s where the artist holds \"Material.001\"" % kind, "asset": asset,
                 "artist_materials": ["Material.001", "DefaultMaterial"]},
            ]
        for sent, seen in zip(sends, self.send(sends)):
            with self.subTest(sent["name"]):
                self.assert_each_object_has_its_map(seen)

    def test_a_material_blender_did_not_make_is_named_in_true_words(self):
        seen, = self.send([{"name": "a name the file does not have",
                            "asset": self.asset("obj", FILE_NAMES[:1], ["Nowhere"])}])
        self.assertTrue(seen["outcome"].startswith("completed: Imported pail"), seen)
        self.assertEqual(seen["warnings"], [
            "Blender's import of pail.obj made no material for its material \"Nowhere\"; "
            "its maps were not used."])
        maps = [slots[0][1] for slots in seen["maps"].values()]
        self.assertEqual(sorted(maps, key=str), sorted([self.maps[0]] + [None] * 5, key=str))

    def test_maps_for_meshes_without_a_material_alone(self):
        bare = write(self.path("bare", "pail.obj"), "o ob0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        seen, = self.send([{"name": "an OBJ without materials", "asset": {
            "operation": "mesh", "display_name": "pail",
            "meshes": [{"path": bare, "format": "obj"}],
            "materials": [{"name": "", "textures": [{"role": "Base Color",
                                                     "path": self.maps[0]}]}]}}])
        self.assertTrue(seen["outcome"].startswith("completed: Imported pail"), seen)
        self.assertEqual(seen["maps"], {"pail": [["pail", self.maps[0]]]}, seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
