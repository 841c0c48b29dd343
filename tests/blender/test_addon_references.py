# The add-on's checks of the files a sent mesh refers to, on their own
# (the modules need no Blender): whatever name form an importer tries, a
# FIFO, a device, a file on /proc or an endless file it could reach is
# refused by name and never opened, what a send may read is bounded by
# what the asset declares, and each check takes time in proportion to the
# file. (What Blender 3.4 itself opens for each name form is traced in
# test_addon_traced_names.py.)

import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import types
import unittest
import unittest.mock
import uuid

# The package's __init__ needs bpy; its plain modules are loaded without it.
package = types.ModuleType("zarnith")
package.__path__ = [os.path.join(os.environ["KOLVEX_SOURCE_DIR"], "blender", "zarnith")]
sys.modules["zarnith"] = package
from zarnith import blenderpaths, filecheck, listings, objstatements, references  # noqa: E402
from zarnith.server import RequestError  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data.encode() if isinstance(data, str) else data)
    return path


def fifo(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.mkfifo(path)
    return path


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.truncate(size)
    return path


def glb(document, binary=b"", declared=None, extra=b""):
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text
    if binary:
        chunks += struct.pack("<I4s", len(binary), b"BIN\0") + binary
    if extra:
        chunks += struct.pack("<I4s", len(extra), b"XTRA") + extra
    length = 12 + len(chunks) if declared is None else declared
    return struct.pack("<4sII", b"glTF", 2, length) + chunks


OBJ_BODY = "o x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n"


class ReferencesTest(unittest.TestCase):
    def setUp(self):
        # Blender reads underscores as blanks in the whole path it tries:
        # the cases lie under a root without any (mkdtemp's names may hold
        # one).
        base = tempfile.gettempdir() if "_" not in tempfile.gettempdir() else "/tmp"
        self.root = os.path.join(base, "zarnith-refs-" + uuid.uuid4().hex)
        os.mkdir(self.root, 0o700)
        self.addCleanup(shutil.rmtree, self.root, True)
        # The importer's working folder: empty, as the add-on makes it.
        self.cwd = os.path.join(self.root, "cwd", "d", "d")
        os.makedirs(self.cwd)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def cut_name(self, target):
        """An absolute name whose first FILE_MAX - 1 bytes are the path of
        `target` (under the test's folder) and whose rest names nothing."""
        head = self.path(target)
        room = blenderpaths.FILE_MAX - 1 - len(head.encode())
        # Not "//" at the start: Blender reads that as relative to the .blend.
        return "/." * (room // 2) + "/" * (room % 2) + head + "/nothing.png"

    def check(self, path, mesh_format, limit=filecheck.MAX_SEND_BYTES):
        """The error text, or None when the file may be imported. Runs in a
        thread so that a check that opens a FIFO fails the test instead of
        hanging it."""
        outcome = []

        def run():
            checker = filecheck.Checker(limit)
            places = references.Places(self.cwd)
            try:
                if mesh_format == "obj":
                    references.check_obj(path, checker, places)
                elif mesh_format.startswith("usd"):
                    references.check_usd(path, mesh_format, checker, places)
                else:
                    references.check_gltf(path, mesh_format, checker, places)
                outcome.append(None)
            except RequestError as error:
                outcome.append(str(error))

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        thread.join(30)
        self.assertFalse(thread.is_alive(), "the check blocked on %s" % path)
        return outcome[0]

    def test_every_name_form_of_an_obj_is_covered(self):
        # Each FIFO lies where only its row's name form leads: the mesh's
        # folder and the MTL's are clean, apart from the bare-name row.
        maps = "The texture of a.mtl is a FIFO, not a file: "
        cases = [
            ("plain maps beside the MTL", "mat/a.mtl", "map_Kd ok.png\nmap_Bump -bm 1 ok.png\n",
             None, None),
            ("options, then a name with blanks in a folder", "mat/a.mtl",
             "map_Kd -bm 0.5 -o 1 2 3 old maps/paint.png\n", "mat/old maps/paint.png", maps),
            ("Blender's own exporter's normal map", "mat/a.mtl",
             "map_Bump -bm 1.000000 Stühle groß/Stuhl groß_Normal.png\n",
             "mat/Stühle groß/Stuhl groß_Normal.png", maps),
            ("two blanks read as one", "mat/a.mtl", "map_Kd  two  blank/x.png\n",
             "mat/two blank/x.png", maps),
            ("underscores tried as blanks", "mat/a.mtl", "map_Kd wood_maps/grain_col.png\n",
             "mat/wood maps/grain col.png", maps),
            ("the bare name beside the MTL", "mat/a.mtl", "map_Kd maps/grain.png\n",
             "mat/grain.png", maps),
            ("a name climbing out of the MTL's folder", "mat/a.mtl",
             "map_Kd ../elsewhere/x.png\n", "elsewhere/x.png", maps),
            ("an absolute name", "mat/a.mtl", "map_Kd %s\n" % self.path("far", "x.png"),
             "far/x.png", maps),
            ("backslashes", "mat/a.mtl", "map_Kd win\\maps\\x.png\n", "mat/win/maps/x.png", maps),
            ("quotes", "mat/a.mtl", 'map_Kd "q maps/x.png"\n', "mat/q maps/x.png", maps),
            ("a statement the importer may not read", "mat/a.mtl", "map_Tf tf/x.png\n",
             "mat/tf/x.png", maps),
            # /dev holds devices, and is a system file system where it is devtmpfs.
            ("a map that is /dev/zero", "mat/a.mtl", "norm /dev/zero\n", None,
             "The texture of a.mtl is a device, not a file: /dev/zero"),
            ("a map on /proc", "mat/a.mtl", "map_Kd /proc/self/pagemap\n", None,
             "The texture of a.mtl lies on a system file system: /proc/"),
            # Blender folds "nosuch/.." away as text: the kernel would not.
            ("a missing folder before ..", "mat/a.mtl", "map_Kd nosuch/../../x.png\n",
             "x.png", maps),
            ("a missing folder before .., after options", "mat/a.mtl",
             "map_Bump -bm 1.0 nosuch/../../y z.png\n", "y z.png", maps),
            ("an absolute name through a missing folder", "mat/a.mtl",
             "map_Kd /nonexistent/../%s\n" % self.path("far", "x.png"), "far/x.png", maps),
            ("a name climbing back out of a linked folder", "mat/a.mtl",
             "map_Kd link/../x.png\n", "mat/x.png", maps),
            ("a name cut at Blender's path buffer", "mat/a.mtl",
             "map_Kd %s\n" % self.cut_name("far/x.png"), "far/x.png", maps),
            ("quotes of the MTL's folder taken out", 'q"mat/a.mtl', "map_Kd x.png\n",
             "qmat/x.png", 'The texture of a.mtl is a FIFO, not a file: '),
            ("underscores of the MTL's folder read as blanks", "mat_lib/a.mtl",
             "map_Kd x.png\n", "mat lib/x.png", maps),
            ("a comment is no statement", "mat/a.mtl", "# map_Kd t/x.png\n", "mat/t/x.png",
             None),
        ]
        for number, (name, library, text, hazard, expected) in enumerate(cases):
            with self.subTest(name):
                base = self.path("obj%d" % number)
                write(os.path.join(base, library), "newmtl m\nKd 1 1 1\n" + text)
                write(os.path.join(base, "mat", "ok.png"), b"png")
                os.makedirs(self.path("elsewhere", "deep"), exist_ok=True)
                if not os.path.lexists(os.path.join(base, "mat", "link")):
                    os.symlink(self.path("elsewhere", "deep"), os.path.join(base, "mat", "link"))
                if hazard is not None:
                    hazard = fifo(os.path.join(base, hazard) if not hazard.startswith("far")
                                  else self.path(hazard))
                obj = write(os.path.join(base, "m.obj"), "mtllib %s\n%s" % (library, OBJ_BODY))
                seen = self.check(obj, "obj")
                if expected is None:
                    self.assertIsNone(seen)
                else:
                    self.assertIsNotNone(seen)
                    self.assertIn(expected, seen)
                    if hazard is not None:
                        self.assertTrue(seen.endswith(os.path.normpath(hazard)), seen)
                if hazard is not None:
                    os.unlink(hazard)

    def test_every_material_library_is_followed(self):
        base = self.path("libraries")
        hazard = "The material library at %s names a map that is a FIFO"
        gone = "".join("mtllib gone%d.mtl\n" % n for n in range(4096))
        cases = [
            # (what the OBJ says, where the MTL lies, the FIFO its map reaches)
            ("the 4,097th mtllib", gone + "mtllib sub/last.mtl\n", "sub/last.mtl"),
            ("a line continued by a backslash", "mtllib lib\\\nrary/a.mtl\n", "lib rary/a.mtl"),
            ("an absolute name joined to the OBJ's folder",
             "mtllib /abs/a.mtl\n", "abs/a.mtl"),
            ("blanks in the name", "mtllib my lib.mtl\n", "my lib.mtl"),
            ("the OBJ's own name with .mtl, unnamed", "", "m.mtl"),
        ]
        for number, (name, statements, library) in enumerate(cases):
            with self.subTest(name):
                folder = os.path.join(base, str(number))
                write(os.path.join(folder, library), "newmtl m\nmap_Kd t/x.png\n")
                fifo(os.path.join(os.path.dirname(os.path.join(folder, library)), "t", "x.png"))
                seen = self.check(write(os.path.join(folder, "m.obj"), statements + OBJ_BODY),
                                  "obj")
                self.assertIsNotNone(seen, hazard % library)
                self.assertIn("is a FIFO, not a file: ", seen)

    def test_obj_bounds(self):
        # Distinct names, each a place of its own to look (the bound made
        # small for the test's sake).
        many = "".join("mtllib gone%d.mtl\n" % n for n in range(2501))
        long_name = "map_Kd " + "x" * filecheck.MAX_PATH_CHARS + "\n"
        cases = [
            ("more places to look than the bound", many + OBJ_BODY, {},
             "The OBJ file leads to more than 5000 places to look: "),
            ("a statement longer than any path", "mtllib a.mtl\n" + OBJ_BODY,
             {"a.mtl": "newmtl m\n" + long_name},
             "The material library a.mtl has a statement longer than 4096 characters: "),
            # Every tail of a statement's words is a name: many long ones cost
            # more than a real library ever does.
            ("statements of many words", "mtllib a.mtl\n" + OBJ_BODY,
             {"a.mtl": "newmtl m\n" + ("map_Kd " + "a/ " * 1300 + "\n") * 20},
             "The material library a.mtl names its files in more words than can be checked: "),
            ("a map larger than any picture", "mtllib a.mtl\n" + OBJ_BODY,
             {"a.mtl": "newmtl m\nmap_Kd huge.png\n"},
             "The texture of a.mtl is larger than 2 GiB: "),
        ]
        for number, (name, obj, files, expected) in enumerate(cases):
            with self.subTest(name):
                folder = self.path("bounds%d" % number)
                for file_name, text in files.items():
                    write(os.path.join(folder, file_name), text)
                sparse(os.path.join(folder, "huge.png"), references.MAX_IMAGE_BYTES + 1)
                with unittest.mock.patch.object(references, "MAX_LOOKUPS", 5000):
                    seen = self.check(write(os.path.join(folder, "m.obj"), obj), "obj")
                self.assertIsNotNone(seen)
                self.assertTrue(seen.startswith(expected), seen)

    def test_a_word_blender_may_read_as_a_number_gives_both_readings(self):
        self.assertEqual(references.blender_map_names(b"-bm inf x.png"), {"x.png", "inf x.png"})
        self.assertEqual(references.blender_map_names(b"-o nan nan nan nan x.png"),
                         {"nan x.png", "nan nan x.png", "nan nan nan x.png",
                          "nan nan nan nan x.png"})

    def test_missing_maps_cost_what_blender_lists_for_them(self):
        # Blender lists the folder of each name it tries and misses, in its
        # order, until one opens: here the MTL's folder holds 11 entries
        # with "." and "..", the working folder 2, "Mtl Lib" is not there.
        cases = [
            ("a map that is there costs nothing", "map_Kd f0.png\n", 0),
            ("a missing map: its folder and the working folder", "map_Kd gone.png\n", 13),
            ("a name repeated costs once", "map_Kd gone.png\nmap_Bump gone.png\n", 13),
            ("the costliest name a statement may hold", "map_Bump -bm 1 gone.png\n", 13),
            ("found under its bare name: missing folders cost nothing",
             "map_Kd nosuch/f0.png\n", 0),
            ("two missing maps", "map_Kd gone.png\nmap_Kd gone2.png\n", 26),
            ("a name read from two statements costs once",
             "map_Kd gone.png\nmap_Bump -bm 2 gone.png\n", 13),
            ("an absolute name missing: its bare name's folder", "map_Kd /nonexistent/x.png\n",
             11),
        ]
        for number, (name, text, expected) in enumerate(cases):
            with self.subTest(name):
                folder = self.path("listed%d" % number)
                for file_number in range(8):
                    write(os.path.join(folder, "Mtl_Lib", "f%d.png" % file_number), b"png")
                write(os.path.join(folder, "Mtl_Lib", "a.mtl"), "newmtl m\n" + text)
                obj = write(os.path.join(folder, "m.obj"), "mtllib Mtl_Lib/a.mtl\n" + OBJ_BODY)
                places = references.Places(self.cwd)
                references.check_obj(obj, filecheck.Checker(), places)
                self.assertEqual(places.listings.total, expected)
        # Past the bound (made small for the test), refused with words.
        with unittest.mock.patch.object(listings, "MAX_MISSING_MAP_ENTRIES", 10):
            self.assertEqual(self.check(obj, "obj"),
                             "The material library a.mtl names missing pictures beside large "
                             "folders: Blender would look through more than 10 folder entries "
                             "for them: " + os.path.join(folder, "Mtl_Lib", "a.mtl"))

    def test_what_blenders_exporters_write_passes(self):
        # As Blender's OBJ exporter writes a kit: many materials sharing a
        # few maps, and many materials each with a map folder of its own;
        # maps stored with holes are read like any others.
        shared = "".join("newmtl m%d\nKd 0.8 0.8 0.8\nmap_Kd maps/base.png\n"
                         "map_Bump -bm 1.000000 maps/normal.png\nmap_Pr maps/rough.png\n"
                         "map_Pm maps/metal.png\n\n" % n for n in range(2600))
        own = "".join("newmtl k%d\nmap_Kd kit%d/base.png\nmap_Bump -bm 1.000000 "
                      "kit%d/normal.png\n\n" % (n, n, n) for n in range(300))
        folder = self.path("exported")
        for name in ("base", "normal", "rough", "metal"):
            write(os.path.join(folder, "maps", name + ".png"), b"png")
        for n in range(300):
            write(os.path.join(folder, "kit%d" % n, "base.png"), b"png")
            write(os.path.join(folder, "kit%d" % n, "normal.png"), b"png")
        holes = sparse(os.path.join(folder, "maps", "holes.png"), 64 * filecheck.MIB)
        with open(holes, "r+b") as out:
            out.write(b"\x89PNG")
        write(os.path.join(folder, "shared.mtl"), shared + "newmtl h\nmap_Kd maps/holes.png\n")
        write(os.path.join(folder, "own.mtl"), own)
        for library in ("shared", "own"):
            with self.subTest(library):
                obj = write(os.path.join(folder, library + ".obj"),
                            "mtllib %s.mtl\n%s" % (library, OBJ_BODY))
                self.assertIsNone(self.check(obj, "obj"))

    def test_statements_blender_reads_otherwise_are_refused_unread(self):
        # Blender reads every byte up to " " as a blank between a keyword and
        # its name, keeps a trailing vertical tab or form feed in the name,
        # and joins a line ending in a backslash and blanks to the next. The
        # files named in the refused ones are FIFOs: never looked into.
        refused = [
            ("mtl", b"map_Kd\x1ftrap.png"), ("mtl", b"map_Kd \x01trap.png"),
            ("obj", b"\x01mtllib lib.mtl"), ("obj", b"mtllib\x1flib.mtl"),
            ("mtl", b"map_Kd trap.png\v"), ("mtl", b"map_Kd trap.png\f"),
            ("obj", b"mtllib lib.mtl\v"), ("mtl", b"map_Kd \t trap.png \t \v"),
            ("obj", b"mtllib sub\\ \n/lib.mtl"), ("obj", b"mtllib sub\\\t\n/lib.mtl"),
            ("obj", b"mtllib sub\\\r\n/lib.mtl"), ("mtl", b"map_Kd sub\\ \n/trap.png"),
            ("mtl", b"\x00map_Kd trap.png"), ("mtl", b"bump -bm 1\x0btrap.png"),
            ("mtl", b"  \\ \nmap_Kd trap.png"),
        ]
        accepted = [
            ("mtl", b"# a comment\x01\v with map_Kd trap.png\v"), ("mtl", b"Kd 1 1 1\v"),
            ("mtl", b"newmtl other\x01"), ("mtl", b"\x0c"), ("mtl", b"Ns 10 \\ \n"),
            ("obj", b"mtllib lib.mtl\r"), ("obj", b"# \x01mtllib lib.mtl\v"),
            ("obj", b"v 0 0 0\x01"), ("obj", b"mtllib sub\\\n/lib.mtl"),
        ]
        for number, (kind, statement) in enumerate(refused + accepted):
            with self.subTest(statement=statement):
                folder = self.path("unclear", str(number))
                for name in ("trap.png", "lib.mtl", "sub /lib.mtl", "sub\t/lib.mtl"):
                    if (kind, statement) in refused:
                        fifo(os.path.join(folder, name))
                    else:
                        write(os.path.join(folder, name), b"")
                if kind == "obj":
                    obj = write(os.path.join(folder, "m.obj"), statement + b"\n" + OBJ_BODY.encode())
                    named = obj
                else:
                    named = write(os.path.join(folder, "a.mtl"), b"newmtl m\n" + statement + b"\n")
                    obj = write(os.path.join(folder, "m.obj"), "mtllib a.mtl\n" + OBJ_BODY)
                error = self.check(obj, "obj")
                if (kind, statement) in refused:
                    self.assertIsNotNone(error)
                    self.assertIn("line %d " % (1 if kind == "obj" else 2), error)
                    self.assertIn("which Blender reads otherwise than it is written", error)
                    self.assertTrue(error.endswith(named), error)
                else:
                    self.assertIsNone(error)

    def test_the_materials_an_obj_uses_are_read_as_blender_reads_them(self):
        cases = [
            ("first uses, in order", b"usemtl b\nf 1 2 3\nusemtl a\nusemtl b\n\t usemtl c \r\n",
             [b"b", b"a", b"c"]),
            ("not at a statement's start", b"# usemtl a\nusemtlx b\nusemtl c\n", [b"c"]),
            ("a long name, bytes that are no UTF-8", b"usemtl " + b"L" * 70 + b"\nusemtl Caf\xe9\n",
             [b"L" * 70, b"Caf\xe9"]),
            # Blender keeps control bytes other than tab, CR and LF at a
            # name's ends, and takes the one byte after the keyword along.
            ("a control byte", b"usemtl a\x01\n", [b"a\x01"]),
            ("control bytes at the ends", b"usemtl \x1fa\x0c\nusemtl\x1fb\x0b \r\n",
             [b"\x1fa\x0c", b"b\x0b"]),
            ("blanks Python strips", "usemtl \u00a0a\u3000\nusemtl b\u0085\n".encode(),
             ["\u00a0a\u3000".encode(), "b\u0085".encode()]),
            ("a name continued", b"usemtl a\\\nb\n", None),
            ("continued into it", b"v 1 2 3 \\\nusemtl a\n", None),
            ("a name of blanks", b"usemtl \t\n", None),
            ("none", b"v 1 2 3\n", []),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                path = write(self.path("uses", name + ".obj"), text)
                self.assertEqual(objstatements.material_uses(path), expected)

    def test_hostile_lines_are_answered_in_linear_time(self):
        # Each a few megabytes on one line: the answer comes in seconds,
        # refused or not.
        many_words = "mtllib " * 535593
        cases = [
            ("a comment holding mtllib again and again", "obj", "# " + many_words + "\n"
             + OBJ_BODY),
            ("a statement holding mtllib again and again", "obj", many_words + "\n" + OBJ_BODY),
            ("a 4 MB mtllib name", "obj", "mtllib " + "a" * (4 * filecheck.MIB) + "\n"),
            ("blanks before mtllib, again and again", "obj",
             (" " * 4000 + "mtllib\n") * 1000 + OBJ_BODY),
            ("a text USD layer of at signs", "usda", "#usda 1.0\n" + "@" * (4 * filecheck.MIB)),
        ]
        for number, (name, mesh_format, text) in enumerate(cases):
            with self.subTest(name):
                path = write(self.path("linear", "m%d.%s" % (number, mesh_format)), text)
                started = time.monotonic()
                self.check(path, mesh_format)
                self.assertLess(time.monotonic() - started, 10)
        # An MTL of the same kind.
        folder = self.path("linear", "mtl")
        write(os.path.join(folder, "a.mtl"), "# " + "map_Kd " * 600000 + "\n"
              + "map_Kd x\\\n" * 100000)
        started = time.monotonic()
        self.check(write(os.path.join(folder, "m.obj"), "mtllib a.mtl\n" + OBJ_BODY), "obj")
        self.assertLess(time.monotonic() - started, 10)

    def test_gltf_and_glb(self):
        def document(buffer_uri=None, image_uri=None, length=36):
            found = {"asset": {"version": "2.0"}}
            if buffer_uri is not None:
                found["buffers"] = [{"uri": buffer_uri}]
                if length is not None:
                    found["buffers"][0]["byteLength"] = length
            if image_uri is not None:
                found["images"] = [{"uri": image_uri}]
            return found

        write(self.path("gltf", "ok.bin"), b"\0" * 36)
        write(self.path("gltf", "ok.png"), b"png")
        write(self.path("gltf", "big.bin"), b"\0" * (references.BUFFER_SLACK_BYTES + 37))
        sparse(self.path("gltf", "sparse.bin"), 64 * filecheck.MIB)
        fifo(self.path("gltf", "fifo"))
        fifo(self.path("gltf", "data:fifo"))
        many = {"asset": {"version": "2.0"},
                "images": [{"uri": "x%d.png" % n} for n in range(references.MAX_GLTF_ITEMS + 1)]}
        fifo_path = self.path("gltf", "fifo")
        cases = [
            ("buffer and image beside it", "gltf", document("ok.bin", "ok.png"), None),
            ("embedded data", "gltf", document("data:application/octet-stream;base64,AAAA"), None),
            ("a data URI without base64 is a file name", "gltf", document("data:fifo"),
             "The glTF buffer is a FIFO, not a file: " + self.path("gltf", "data:fifo")),
            ("buffer that is /dev/zero", "gltf", document("/dev/zero"),
             "The glTF buffer is a device, not a file: /dev/zero"),
            ("buffer named with escapes", "gltf", document("%66ifo"),
             "The glTF buffer is a FIFO, not a file: " + fifo_path),
            ("missing buffer", "gltf", document("gone.bin"),
             "The glTF buffer does not exist: " + self.path("gltf", "gone.bin")),
            ("buffer larger than it declares", "gltf", document("big.bin"),
             "The glTF buffer is larger than the 36 bytes the glTF file declares for it: "
             + self.path("gltf", "big.bin")),
            # Stored with holes, read like any other file of its size.
            ("sparse buffer of the length it declares", "gltf",
             document("sparse.bin", length=64 * filecheck.MIB), None),
            ("an image named through a missing folder", "gltf",
             document("ok.bin", "nosuch/../fifo"),
             "The glTF image is a FIFO, not a file: " + fifo_path),
            ("buffer declaring no length", "gltf", document("ok.bin", length=None),
             "Buffer 0 of the glTF file declares no valid byteLength: "),
            ("missing image is the importer's to skip", "gltf", document("ok.bin", "gone.png"),
             None),
            ("image that is a FIFO", "gltf", document("ok.bin", "fifo"),
             "The glTF image is a FIFO, not a file: " + fifo_path),
            ("image on /proc", "gltf", document("ok.bin", "/proc/self/pagemap"),
             "The glTF image lies on a system file system: /proc/self/pagemap"),
            ("more images than the bound", "gltf", many,
             "The glTF file lists more than 100000 images: "),
            ("GLB naming /dev/zero", "glb", document("/dev/zero"),
             "The glTF buffer is a device, not a file: /dev/zero"),
            ("not glTF at all is the importer's to report", "gltf", None, None),
        ]
        for number, (name, mesh_format, content, expected) in enumerate(cases):
            with self.subTest(name):
                path = self.path("gltf", "m%d.%s" % (number, mesh_format))
                if content is None:
                    write(path, "not json")
                else:
                    write(path, glb(content) if mesh_format == "glb" else json.dumps(content))
                seen = self.check(path, mesh_format)
                if expected is None:
                    self.assertIsNone(seen)
                else:
                    self.assertIsNotNone(seen)
                    self.assertTrue(seen.startswith(expected), seen)

    def test_glb_reads_no_more_than_it_declares(self):
        one = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": 36}]}
        cases = [
            ("chunks as declared", glb(one, b"\0" * 36), None),
            ("binary chunk larger than its buffer", glb(one, b"\0" * (36 + 70000)),
             "The GLB's binary chunk is larger than its buffer declares (36 bytes): "),
            ("header claiming another size", glb(one, b"\0" * 36, declared=10 ** 9),
             "The GLB file is "),
            ("bytes after the chunks", glb(one, b"\0" * 36) + b"\0" * 70000,
             "The GLB file "),
            # Readers pass over chunks they do not know.
            ("a chunk of another kind after the binary one",
             glb(one, b"\0" * 36, extra=b"\0" * 70000), None),
        ]
        for number, (name, data, expected) in enumerate(cases):
            with self.subTest(name):
                seen = self.check(write(self.path("glb", "m%d.glb" % number), data), "glb")
                if expected is None:
                    self.assertIsNone(seen)
                else:
                    self.assertIsNotNone(seen)
                    self.assertTrue(seen.startswith(expected), seen)

    def test_one_send_reads_a_bounded_total(self):
        folder = self.path("total")
        write(os.path.join(folder, "a.bin"), b"\0" * 600)
        write(os.path.join(folder, "b.bin"), b"\0" * 600)
        document = {"asset": {"version": "2.0"},
                    "buffers": [{"uri": "a.bin", "byteLength": 600},
                                {"uri": "b.bin", "byteLength": 600},
                                {"uri": "./a.bin", "byteLength": 600}]}
        path = write(os.path.join(folder, "m.gltf"), json.dumps(document))
        # The same file by another name counts once.
        self.assertIsNone(self.check(path, "gltf", limit=1200))
        seen = self.check(path, "gltf", limit=1199)
        self.assertIsNotNone(seen)
        self.assertTrue(seen.startswith("The files this send would read come to more than "),
                        seen)

    def test_usd_text_layers(self):
        folder = self.path("usd")
        fifo(os.path.join(folder, "tex", "x.png"))
        write(os.path.join(folder, "clean.usda"), "#usda 1.0\ndef Mesh \"m\" {}\n")
        write(os.path.join(folder, "layer.usda"),
              '#usda 1.0\nasset inputs:file = @./tex/x.png@\n')
        self.assertIsNone(self.check(os.path.join(folder, "clean.usda"), "usda"))
        seen = self.check(os.path.join(folder, "layer.usda"), "usda")
        self.assertIsNotNone(seen)
        self.assertIn("is a FIFO, not a file: " + os.path.join(folder, "tex", "x.png"),
                      seen)


class FileCheckTest(unittest.TestCase):
    def setUp(self):
        # Blender reads underscores as blanks in the whole path it tries:
        # the cases lie under a root without any (mkdtemp's names may hold
        # one).
        base = tempfile.gettempdir() if "_" not in tempfile.gettempdir() else "/tmp"
        self.root = os.path.join(base, "zarnith-refs-" + uuid.uuid4().hex)
        os.mkdir(self.root, 0o700)
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_files_that_could_block_are_found_however_reached(self):
        def with_socket(path):
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            self.addCleanup(listener.close)

        cases = [
            ("a file", lambda p: write(p, b"x"), None),
            ("a FIFO", os.mkfifo, "is a FIFO, not a file: "),
            ("a socket", with_socket, "is a socket, not a file: "),
            ("a link to a device", lambda p: os.symlink("/dev/null", p), "is a device, not a file: "),
            ("a link to a FIFO", lambda p: (os.mkfifo(p + ".fifo"), os.symlink(p + ".fifo", p)),
             "is a FIFO, not a file: "),
            ("a link to nothing", lambda p: os.symlink("gone", p), None),
            ("a file on /proc", lambda p: os.symlink("/proc/self/environ", p),
             "lies on a system file system: "),
        ]
        for number, (name, make, expected) in enumerate(cases):
            with self.subTest(name):
                path = os.path.join(self.root, str(number))
                make(path)
                checker = filecheck.Checker()
                if expected is None:
                    checker.file(path, "map", filecheck.GIB, required=False)
                    continue
                with self.assertRaises(RequestError) as caught:
                    checker.file(path, "map", filecheck.GIB, required=False)
                self.assertIn("The map " + expected, str(caught.exception))


class BlenderFoldingTest(unittest.TestCase):
    def test_names_fold_as_blender_folds_them(self):
        # What Blender 3.4 was traced opening for each name.
        cases = [
            ("/a/mat/nosuch/../../x.png", "/a/x.png"),
            ("nosuch/../../x.png", "/x.png"),
            ("a/../x.png", "./x.png"),
            ("a/./../x.png", "./x.png"),
            ("../x.png", "../x.png"),
            ("real//x.png", "real/x.png"),
            ("/nonexistent/../tmp/x", "/tmp/x"),
            ("../../../../x.png", "/x.png"),
            ("/../x", "/x"),
            ("//x.png", "//x.png"),
            ("/a/b/./c/.", "/a/b/c/."),
        ]
        for name, folded in cases:
            with self.subTest(name):
                self.assertEqual(blenderpaths.fold(name), folded)

    def test_long_names_are_cut_as_blender_cuts_them(self):
        head = "/tmp/fifo"
        room = blenderpaths.FILE_MAX - 1 - len(head)
        name = "/." * (room // 2) + "/" * (room % 2) + head + "/rest.png"
        self.assertIn("/tmp/fifo", blenderpaths.opened(name, None, "/cwd"))
        self.assertIn(name, blenderpaths.opened(name, None, "/cwd"))


if __name__ == "__main__":
    unittest.main()
