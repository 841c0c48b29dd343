# The bytes of an OBJ's or MTL's file-naming statements, against Debian's
# Blender 3.4: a generated table puts each byte 0x00-0x20 before the keyword,
# in place of the blank after it, before the name, after the name, and after
# a backslash that continues the name on the next line, in an OBJ's `mtllib`
# and an MTL's `map_Kd`. Blender's bare importer is traced on each row first,
# with nothing at the names it tries; then a FIFO sits at every name it tried
# and the add-on sends each row, all rows in one Blender, traced again: every
# row is refused in time, or Blender opens none of its FIFOs.

import json
import os
import shutil
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_addon_in_blender import MISSING, SOURCE, blender, tried_paths, write  # noqa: E402

# A send not answered by then had Blender waiting on a FIFO; the FIFOs are
# opened for writing a little later, which lets it go.
ANSWER_SECONDS = 5
RELEASE_SECONDS = 6
OBJ_BODY = b"o x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n"
# (statement, where the byte goes): {} stands for the byte.
FORMS = [
    ("before the keyword", b"{}KEY NAME"),
    ("in place of the blank", b"KEY{}NAME"),
    ("before the name", b"KEY {}NAME"),
    ("after the name", b"KEY NAME{}"),
    ("a continuation after the byte", b"KEY sub\\{}\n/NAME"),
]
STATEMENTS = [("mtllib", b"mtllib", b"lib.mtl"), ("map_Kd", b"map_Kd", b"trap.png")]


def rows():
    """(row name, statement kind, statement bytes) of the whole table."""
    found = []
    for kind, keyword, name in STATEMENTS:
        for where, form in FORMS:
            for byte in range(0x21):
                statement = form.replace(b"KEY", keyword).replace(b"NAME", name).replace(
                    b"{}", bytes([byte]))
                found.append(("%s, 0x%02x %s" % (kind, byte, where), kind, statement))
    return found


@unittest.skipIf(MISSING, "needs blender and strace")
class StatementBytesTest(unittest.TestCase):
    def setUp(self):
        base = tempfile.gettempdir() if "_" not in tempfile.gettempdir() else "/tmp"
        self.root = os.path.join(base, "zarnith-bytes-" + uuid.uuid4().hex)
        os.mkdir(self.root, 0o700)
        self.addCleanup(shutil.rmtree, self.root, True)

    def pack(self, number, kind, statement):
        """A folder of its own for a row: an OBJ whose `mtllib` statement it
        is, or whose MTL holds it for the material its face uses. Returns
        (folder, OBJ path, the files of the row that are no trap)."""
        folder = os.path.join(self.root, "r%03d" % number)
        os.mkdir(folder)
        mesh = os.path.join(folder, "m.obj")
        if kind == "mtllib":
            write(mesh, statement + b"\n" + OBJ_BODY)
            # The OBJ's own name with ".mtl", which Blender always tries.
            return folder, mesh, {mesh, os.path.join(folder, "m.mtl")}
        library = write(os.path.join(folder, "a.mtl"), b"newmtl m\n" + statement + b"\n")
        write(mesh, b"mtllib a.mtl\n" + OBJ_BODY)
        return folder, mesh, {mesh, library, os.path.join(folder, "m.mtl")}

    def test_each_byte_in_each_place_is_refused_or_never_opens_a_fifo(self):
        cases = []
        for number, (row, kind, statement) in enumerate(rows()):
            cases.append((row,) + self.pack(number, kind, statement))

        # What Blender's bare importer tries for each row, nothing there.
        plan = write(os.path.join(self.root, "open.json"),
                     json.dumps([{"path": mesh, "format": "obj", "same_scene": True}
                                for _, _, mesh, _ in cases]))
        trace = os.path.join(self.root, "open.trace")
        blender("open", plan, trace=trace)
        tried = tried_paths(trace)
        traps = {}
        for row, folder, _, own in cases:
            traps[row] = []
            for path in sorted({path for path in tried if path.startswith(folder + "/")
                                and os.path.normpath(path) not in own}):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if not os.path.lexists(path):
                    os.mkfifo(path)
                    traps[row].append(path)
        self.assertGreater(sum(len(found) for found in traps.values()), len(cases))

        # The add-on's sends of all rows, in one Blender; a send that opens
        # a FIFO waits for its release.
        out = os.path.join(self.root, "send.out")
        usable = write(os.path.join(self.root, "usable", "u.obj"), OBJ_BODY.replace(
            b"usemtl m\n", b""))
        sends = [{"name": row, "fifos": traps[row], "same_scene": True,
                  "asset": {"operation": "mesh", "display_name": "row",
                            "meshes": [{"path": mesh, "format": "obj"}]}}
                 for row, _, mesh, _ in cases]
        plan = write(os.path.join(self.root, "send.json"), json.dumps({
            "addon_parent": os.path.join(SOURCE, "blender"), "sends": sends,
            "release_after": RELEASE_SECONDS, "usable_check": usable}))
        blender("send", plan, out)
        with open(out) as outcome_file:
            outcomes = json.load(outcome_file)
        self.assertEqual(len(outcomes), len(cases) + 1)
        refused = 0
        for (row, folder, _, _), seen in zip(cases, outcomes):
            with self.subTest(row):
                self.assertEqual(seen["name"], row)
                self.assertLess(seen["seconds"], ANSWER_SECONDS, seen)
                if seen["outcome"].startswith("failed: "):
                    # Refused by the add-on, naming the file it refused.
                    self.assertTrue(seen["outcome"].startswith("failed: The "), seen)
                    self.assertIn(folder + "/", seen["outcome"])
                    refused += 1
                else:
                    self.assertTrue(seen["outcome"].startswith("completed: Imported row"), seen)
        # Blender still imports after them all.
        self.assertEqual(outcomes[-1], {"name": "usable", "outcome": "4"})
        self.assertGreater(refused, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
