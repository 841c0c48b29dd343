# The maps the app sends for a file's materials reach the materials Debian's
# Blender 3.4 made for them, however it named them: a name it took from the
# file is taken in the scene (the startup scene's "Material", an artist's
# "Material.001", the same asset sent before), the name is longer than 63
# bytes (cut, or in an FBX named after its hash), or holds bytes that are no
# UTF-8 (dropped, or read as U+FFFD), or is "DefaultMaterial"; as an OBJ and
# as an FBX, the names side by side with those Blender forms for a second
# material ("Material", "Material.001"). A name the import made no material
# for is answered in true words.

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
            "Blender's import of the file made no material for its material \"Nowhere\"; "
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
