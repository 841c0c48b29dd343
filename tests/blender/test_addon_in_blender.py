# The add-on's checks against Debian's real Blender 3.4. A table of name
# forms (a missing folder before "..", an absolute path through a missing
# folder, a folder that is a symbolic link, "%20", underscores of the whole
# joined path, quotes of a folder, a "-bm" option before a name with blanks,
# a name or a mesh path longer than Blender's path buffer, a folder longer
# than its folder buffer, an OBJ named with a backslash, backslashes in an
# mtllib name, a glTF image URI, a material's or
# an environment's file, a glTF data URI without base64 through a link, an
# FBX texture's placeholder) is first traced: Blender's bare importer, run
# under strace with plain files in place, must open the very path each row
# names, so the row shows a real way in. Then a FIFO (or a kernel file) sits
# at each such path and the add-on must refuse the send within 5 s, with
# Blender still importing afterwards. The name the add-on reads from a map
# statement's options is the one Blender opens; missing maps and images
# beside a folder of 20,000 files are refused in time. Files Blender's own
# exporters write (a kit of 300 objects with a map folder each, 2,600
# materials sharing 4 maps, a kit whose maps lie in ../textures/ under names
# with underscores, blanks and letters beyond ASCII as OBJ, FBX, glTF
# Separate and Embedded and GLB, a GLB with a chunk of another kind, a map
# stored with holes) must be sent, and a send, refused or not, leaves the
# names of the artist's images as they were.

import codecs
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import types
import unittest
import uuid

SOURCE = os.environ["KOLVEX_SOURCE_DIR"]
# The add-on's plain modules, loaded without Blender (its __init__ needs bpy).
_package = types.ModuleType("zarnith")
_package.__path__ = [os.path.join(SOURCE, "blender", "zarnith")]
sys.modules["zarnith"] = _package
from zarnith import references  # noqa: E402
HELPER = os.path.join(SOURCE, "tests", "blender", "blender_helper.py")
BLENDER = shutil.which("blender")
STRACE = shutil.which("strace")
# A refusal later than this had Blender waiting on the FIFO.
REFUSAL_SECONDS = 5
OBJ_BODY = "o x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n"
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data.encode() if isinstance(data, str) else data)
    return path


def gltf(path, image_uris):
    """A glTF of one triangle at `path`, its buffer beside it, with a
    material for each image URI."""
    write(os.path.join(os.path.dirname(path), "b.bin"),
          struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0))
    count = len(image_uris)
    document = {"asset": {"version": "2.0"}, "buffers": [{"uri": "b.bin", "byteLength": 36}],
                "bufferViews": [{"buffer": 0, "byteLength": 36}],
                "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3,
                               "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]}],
                "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": n}
                                           for n in range(count)]}],
                "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0,
                "images": [{"uri": uri} for uri in image_uris],
                "textures": [{"source": n} for n in range(count)],
                "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": n}}}
                              for n in range(count)]}
    return write(path, json.dumps(document))


def opened_paths(trace):
    """The paths a trace shows opened (not missing), as written and as the
    kernel resolved them (through links, and ".." after them)."""
    opened = set()
    with open(trace, errors="surrogateescape") as lines:
        for line in lines:
            if "openat(" in line and "ENOENT" not in line:
                path = _traced_path(line)
                opened.update((path, os.path.realpath(path)))
    return opened


def tried_paths(trace):
    """Every file path a trace shows Blender trying to open, in order."""
    with open(trace, errors="surrogateescape") as lines:
        return [_traced_path(line) for line in lines
                if "openat(" in line and "O_DIRECTORY" not in line]


def _traced_path(line):
    start = line.index('"') + 1
    end = start
    while line[end] != '"':
        end += 2 if line[end] == "\\" else 1
    # strace writes a backslash and other bytes as escapes.
    return codecs.escape_decode(line[start:end].encode(
        "utf-8", "surrogateescape"))[0].decode("utf-8", "surrogateescape")


def blender(*arguments, trace=None, timeout=900):
    command = [BLENDER, "-b", "--factory-startup", "-noaudio", "--python-exit-code", "1",
               "--python", HELPER, "--"] + list(arguments)
    if trace is not None:
        command = [STRACE, "-f", "-qq", "-e", "trace=openat,newfstatat,statx", "-o", trace,
                   ] + command
    # Blender's Python finds its library by the first Python on PATH: that
    # of the interpreter running this test (a pyenv one, say) lacks the
    # system's numpy that Blender's glTF add-on needs.
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(entry for entry in env.get("PATH", "").split(os.pathsep)
                                  if entry and not entry.startswith(sys.prefix))
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                          errors="replace", env=env)
    if done.returncode != 0:
        raise AssertionError("Blender failed: %s" % (done.stdout + done.stderr)[-3000:])
    return done.stdout


# CI installs both (scripts/packages.txt): there a missing one is a failure,
# not a skip that would pass unseen.
MISSING = BLENDER is None or STRACE is None
if MISSING and os.environ.get("CI"):
    raise SystemExit("blender and strace are needed: install them (scripts/packages.txt)")


@unittest.skipIf(MISSING, "needs blender and strace")
class InBlenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Blender's OBJ importer reads underscores as blanks in the whole
        # path it tries: the rows place their traps by a root without any.
        # (mkdtemp's own names may hold one: the root is named here.)
        base = tempfile.gettempdir() if "_" not in tempfile.gettempdir() else "/tmp"
        cls.root = os.path.join(base, "zarnith-test-" + uuid.uuid4().hex)
        os.mkdir(cls.root, 0o700)
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        blender("export", cls.path("exported"))

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.root, *parts)

    # --- the table of name forms --------------------------------------------

    def pack(self, number, kind, text, links=(), files=()):
        """A pack of its own for one row: an OBJ whose MTL (in mat/) holds
        `text` (or whose `mtllib` statement it is; the OBJ lies at "obj" of
        `files` when given); an FBX whose texture folder is renamed to
        `text`; a glTF whose image URI is `text`; or a material's map or an
        environment image at `text`. The pack holds `files` (path: text).
        Returns (mesh or image path, format, pack)."""
        pack = self.path("rows", str(number))
        os.makedirs(os.path.join(pack, "mat"), exist_ok=True)
        os.makedirs(os.path.join(pack, "elsewhere", "deep"), exist_ok=True)
        os.makedirs(os.path.join(pack, "other", "deep"), exist_ok=True)
        for link, target in links:
            os.symlink(os.path.join(pack, target), os.path.join(pack, link))
        files = dict(files)
        obj_at = files.pop("obj", "m.obj")
        for name, content in files.items():
            write(os.path.join(pack, name), content)
        if kind in ("material", "environment"):
            return write(os.path.join(pack, text), PNG), kind, pack
        if kind == "obj":
            write(os.path.join(pack, "mat", "a.mtl"), "newmtl m\nKd 1 1 1\n" + text + "\n")
            mtllib = "mat/a.mtl" if not text.startswith("mtllib ") else text[7:]
            return (write(os.path.join(pack, obj_at), "mtllib %s\n%s" % (mtllib, OBJ_BODY)),
                    kind, pack)
        if kind == "fbx":
            with open(self.path("exported", "fbx", "box.fbx"), "rb") as source:
                data = source.read()
            assert len(text) == len("abcdefghijkl/")
            return (write(os.path.join(pack, "box.fbx"),
                          data.replace(b"abcdefghijkl/", text.encode())), kind, pack)
        return gltf(os.path.join(pack, "m.gltf"), [text]), "gltf", pack

    def cut_name(self, pack, target):
        """An absolute name whose first 1023 bytes (Blender's path buffer)
        are the path of `target` in `pack`, and whose rest names nothing."""
        head = os.path.join(pack, target)
        room = 1023 - len(head.encode())
        return "/." * (room // 2) + "/" * (room % 2) + head + "/nothing.png"

    def long_folder(self, pack):
        """A folder in `pack` (relative) deeper than Blender's folder buffer,
        and where that buffer cuts it (relative: `<folder>/name` is cut to
        `<first 767 bytes of <pack>/<folder>/>name`)."""
        long = "/".join(letter * 200 for letter in "abcd")
        whole = os.path.join(pack, long) + "/"
        assert len(whole.encode()) > 767 > len(whole.encode()) - 200
        return long, os.path.relpath(whole[:767], pack) if whole[766] != "/" else None

    def rows(self):
        """(row, format, statement or name, FIFO path in the pack (or an
        absolute kernel file), links, traced): Blender opens the path of
        each traced row for that name form."""
        deep = "/".join([".."] * 40)
        return [
            ("a missing folder before ..", "obj", "map_Kd nosuch/../../trap.png", "trap.png",
             (), True),
            ("-bm with a value, then a name with blanks through a missing folder", "obj",
             "map_Bump -bm 0.5 nosuch/../../trap two.png", "trap two.png", (), True),
            ("an absolute path through a missing folder", "obj",
             "map_Kd /nonexistent/../%PACK%/far/trap.png", "far/trap.png", (), True),
            ("a folder that is a symbolic link, climbed back out of", "obj",
             "map_Kd link/../trap.png", "mat/trap.png", (("mat/link", "elsewhere/deep"),), True),
            ("underscores read as blanks, through a missing folder", "obj",
             "map_Kd nosuch_dir/../trap_a.png", "mat/trap a.png", (), True),
            ("%20 is no escape in an MTL", "obj", "map_Kd trap%20b.png", "mat/trap%20b.png", (),
             True),
            ("a bare name beside the MTL", "obj", "map_Kd nosuch/deeper/trapc.png",
             "mat/trapc.png", (), True),
            ("a name longer than Blender's path buffer", "obj", "map_Kd %CUT%", "far/trapd.png",
             (), True),
            ("an MTL library through a symbolic link, as the kernel resolves it", "obj",
             "mtllib mlink/../x.mtl", "other/x.mtl", (("mlink", "other/deep"),), True),
            ("a file on /proc reached by climbing", "obj",
             "map_Kd %s/proc/self/environ" % deep, "/proc/self/environ", (), True),
            ("/dev/zero through a missing folder", "obj", "map_Kd /nonexistent/../dev/zero",
             "/dev/zero", (), False),
            ("an FBX texture's placeholder through a missing folder", "fbx", "nosuch/../../",
             "trap.png", (), True),
            ("a glTF image through a missing folder", "gltf", "nosuch/../trapg.png",
             "trapg.png", (), True),
            ("a glTF image with %20", "gltf", "trap%20h.png", "trap h.png", (), True),
            # Underscores read as blanks in the whole joined path, the MTL's
            # folders too, even for a name without any.
            ("underscores of the MTL's folder read as blanks", "obj", "mtllib Mtl_Lib/b.mtl",
             "Mtl Lib/plain.png", (), True, {"Mtl_Lib/b.mtl": "newmtl m\nmap_Kd plain.png\n"}),
            ("underscores of folders and name read as blanks", "obj", "mtllib My_Mat/c.mtl",
             "My Mat/tex dir/my trap.png", (), True,
             {"My_Mat/c.mtl": "newmtl m\nmap_Kd tex_dir/my_trap.png\n"}),
            ("an mtllib name with a backslash, opened as written", "obj", "mtllib sub\\lib.mtl",
             "sub\\lib.mtl", (), True),
            ("a glTF image URI with a backslash", "gltf", "sub\\trapi.png", "sub/trapi.png", (),
             True),
            ("a glTF image URI climbing with backslashes", "gltf", "sub\\..\\..\\trapj.png",
             "../trapj.png", (), True),
            ("a glTF image URI with a drive letter", "gltf", "C:\\Users\\trapk.png",
             "C:/Users/trapk.png", (), True),
            ("a glTF data URI without base64, through a link", "gltf", "data:x/../../trapl.png",
             "trapl.png", (("data:x", "elsewhere/deep"),), True),
            ("an MTL's folder cut at Blender's folder buffer", "obj", "mtllib %LONG%/d.mtl",
             "%LONGCUT%trapm.png", (), True, {"%LONG%/d.mtl": "newmtl m\nmap_Kd trapm.png\n"}),
            ("an OBJ's folder cut at Blender's folder buffer", "obj", "mtllib trapn.mtl",
             "%LONGCUT%/trapn.mtl", (), True, {"obj": "%LONG%/m.obj"}),
            ("quotes of the MTL's folder taken out", "obj", 'mtllib q"mat/e.mtl',
             "qmat/trapo.png", (), True, {'q"mat/e.mtl': "newmtl m\nmap_Kd trapo.png\n"}),
            ("an OBJ named with a backslash: its folder ends there", "obj", "mtllib trapq.mtl",
             "a\\/trapq.mtl", (), True, {"obj": "a\\m.obj"}),
            ("a mesh path longer than Blender's path buffer", "obj", "mtllib a.mtl",
             "%LONGMESHCUT%", (), True,
             {"obj": "%LONG%/" + "e" * 200 + "/m.obj",
              "expect": "path is longer than the 1023 bytes Blender can open: "}),
            ("a material's map named with a backslash", "material", "Slate\\Slate_Color.png",
             "Slate/Slate_Color.png", (), True),
            ("an environment image named with a backslash", "environment", "Sky\\sky.png",
             "Sky/sky.png", (), True),
        ]

    def test_each_traced_name_form_is_refused_in_time(self):
        cases = []
        for number, (row, kind, text, target, links, traced, *files) in enumerate(self.rows()):
            pack = self.path("rows", str(number))
            os.makedirs(pack, exist_ok=True)
            text = text.replace("%PACK%", pack).replace("%CUT%", self.cut_name(pack, target))
            long, cut = self.long_folder(pack)
            files = {name.replace("%LONG%", long): content.replace("%LONG%", long)
                     for name, content in (files[0] if files else {}).items()}
            expect = files.pop("expect", None)
            mesh_cut = os.path.relpath(os.fsencode(os.path.join(pack, files.get("obj", "")))[
                :1023].decode(), pack)
            target = target.replace("%LONGCUT%", cut).replace("%LONGMESHCUT%", mesh_cut)
            mesh, mesh_format, pack = self.pack(number, kind, text.replace("%LONG%", long), links,
                                                files)
            hazard = target if target.startswith("/") else os.path.normpath(
                os.path.join(pack, target))
            cases.append((row, mesh, mesh_format, hazard, traced, expect))

        # Blender's bare importers, with plain pictures where the FIFOs go.
        planted = [case[3] for case in cases if not case[3].startswith(("/proc", "/dev"))]
        for hazard in planted:
            write(hazard, PNG)
        plan = self.path("rows", "open.json")
        write(plan, json.dumps([{"path": mesh, "format": mesh_format}
                                for _, mesh, mesh_format, _, traced, _ in cases if traced]))
        trace = self.path("rows", "trace")
        blender("open", plan, trace=trace)
        opened = opened_paths(trace)
        for row, _, _, hazard, traced, _ in cases:
            if traced:
                with self.subTest("traced: " + row):
                    self.assertIn(hazard, opened)

        # The same paths as FIFOs: each send refused in time.
        for hazard in planted:
            os.unlink(hazard)
            os.mkfifo(hazard)
        outcomes = self.send([{"name": row, "fifos": planted,
                               "asset": self.asset(mesh, mesh_format)}
                              for row, mesh, mesh_format, _, _, _ in cases])
        for (row, mesh, mesh_format, hazard, _, expect), seen in zip(cases, outcomes):
            with self.subTest("refused: " + row):
                self.assertTrue(seen["outcome"].startswith("failed: "), seen)
                if expect is not None:
                    # Refused by the name sent, which Blender would not open.
                    self.assertIn(expect, seen["outcome"])
                elif mesh_format in ("material", "environment"):
                    # Refused by the name sent, which Blender would not open.
                    self.assertIn("holds a backslash", seen["outcome"])
                    self.assertIn(mesh, seen["outcome"])
                else:
                    # Messages keep a long path's last 159 characters.
                    self.assertIn(hazard[-150:] if not hazard.startswith("/proc/self")
                                  else "/proc/", seen["outcome"])
                self.assertLess(seen["seconds"], REFUSAL_SECONDS, seen)
                self.assertEqual(seen["images_after"], seen["images_before"])
        # The startup scene's three objects and the one imported.
        self.assertEqual(outcomes[-1], {"name": "usable", "outcome": "4"})

    @staticmethod
    def asset(path, kind):
        """What the app sends for a row: a mesh, a material of one map, or
        an environment image."""
        if kind == "material":
            return {"operation": "material", "display_name": "row",
                    "materials": [{"name": "row", "textures": [
                        {"role": "Base Color", "path": path}]}]}
        if kind == "environment":
            return {"operation": "environment", "display_name": "row",
                    "environment": {"path": path, "format": "png"}}
        return {"operation": "mesh", "display_name": "row",
                "meshes": [{"path": path, "format": kind}]}

    def send(self, sends):
        plan = self.path("send-%d.json" % id(sends))
        out = plan + ".out"
        usable = write(self.path("usable", "u.obj"), OBJ_BODY)
        write(plan, json.dumps({"addon_parent": os.path.join(SOURCE, "blender"), "sends": sends,
                                "release_after": REFUSAL_SECONDS + 3, "usable_check": usable}))
        try:
            blender("send", plan, out)
        finally:
            if os.path.exists(out):
                with open(out) as outcome_file:
                    outcomes = json.load(outcome_file)
            else:
                outcomes = []
        return outcomes

    def test_hostile_lines_are_answered_in_time(self):
        # Each line over 4 MB: the checks read each file once.
        words = "mtllib " * 600000
        folder = self.path("lines")
        write(os.path.join(folder, "comment.obj"), "# " + words + "\n" + OBJ_BODY)
        write(os.path.join(folder, "a.mtl"), "newmtl m\n# " + "map_Kd " * 600000 + "\n")
        write(os.path.join(folder, "mtl.obj"), "mtllib a.mtl\n" + OBJ_BODY)
        outcomes = self.send([{"name": name, "asset": {
            "operation": "mesh", "display_name": "line",
            "meshes": [{"path": os.path.join(folder, name), "format": "obj"}]}}
            for name in ("comment.obj", "mtl.obj")])
        expected = {
            # Blender's importer gives up on a line that long itself.
            "comment.obj": "failed: Blender found nothing to import in %s."
                           % os.path.join(folder, "comment.obj"),
            "mtl.obj": "completed: Imported line into Blender.",
        }
        self.assertEqual(len(outcomes), 3, outcomes)
        for seen in outcomes[:-1]:
            with self.subTest(seen["name"]):
                self.assertEqual(seen["outcome"], expected[seen["name"]])
                self.assertLess(seen["seconds"], 10, seen)

    def test_map_names_are_read_as_blender_reads_them(self):
        # What the add-on makes of a map statement's options, against what
        # Blender opens first for it (the name joined to the MTL's folder).
        statements = [
            "-bm a1.png", "-o 1 2 a2.png", "-s 1 a3.png", "-type sphere a4.png",
            "-clamp on a6.png", "-foo a7.png", "-o 1 -s 2 3 4 5 a8.png", "-bm 1e3 a9.png",
            "-bm .5x b1.png", " -bm   2   \"q b4.png\"  ", "-o -1 +2 b5.png", "-bm -s 1 b6.png",
            "-s 1 2 3 4 b7.png", "-O 1 b8.png", "-bm 1,5 b9.png", "-bm 0x10 c2.png",
            "-blendu on -imfchan r -texres 5 -cc off -boost 2 c3.png", "-mm 0 1 c4.png",
            "Part_000 maps/c5.png", "win\\c6.png",
        ]
        folder = self.path("options")
        write(os.path.join(folder, "a.mtl"), "".join(
            "newmtl m%d\nmap_Kd %s\n" % (number, statement)
            for number, statement in enumerate(statements)))
        mesh = write(os.path.join(folder, "m.obj"), "mtllib a.mtl\no x\nv 0 0 0\nv 1 0 0\n"
                     "v 0 1 0\n" + "".join("usemtl m%d\nf 1 2 3\n" % number
                                            for number in range(len(statements))))
        plan = write(os.path.join(folder, "open.json"),
                     json.dumps([{"path": mesh, "format": "obj"}]))
        trace = os.path.join(folder, "trace")
        blender("open", plan, trace=trace)
        tried = [path for path in tried_paths(trace) if path.startswith(folder + "/")
                 and not path.endswith((".obj", ".mtl"))]
        library = os.path.join(folder, "a.mtl")
        for statement in statements:
            with self.subTest(statement):
                names = references.blender_map_names(statement.encode())
                self.assertEqual(len(names), 1)
                name = names.pop()
                self.assertIn(references.map_attempts(library, name)[0], tried)
                # No other reading of the statement is looked for.
                words = statement.split()
                for number in range(len(words)):
                    other = " ".join(words[number:]).replace("\\", "/")
                    if other != name and not name.endswith("/" + other):
                        self.assertNotIn(references.map_attempts(library, other)[0], tried)

    def test_missing_maps_beside_a_large_folder_are_refused_in_time(self):
        # Blender lists a missing map's folder and stats every entry, for
        # each map: 2,000 missing beside 20,000 files would hold it for
        # minutes. A few missing maps there cost it about a second.
        folder = self.path("missing")
        os.makedirs(folder)
        for number in range(20000):
            os.close(os.open(os.path.join(folder, "f%05d.png" % number),
                             os.O_CREAT | os.O_WRONLY, 0o644))

        def obj(name, count):
            write(os.path.join(folder, name + ".mtl"), "".join(
                "newmtl m%d\nmap_Kd %s_gone%d.png\n" % (n, name, n) for n in range(count)))
            return write(os.path.join(folder, name + ".obj"), "mtllib %s.mtl\n%s" % (
                name, OBJ_BODY.replace("usemtl m", "usemtl m0")))

        sends = [
            ("2,000 missing maps", obj("many", 2000),
             "failed: The material library many.mtl names missing pictures beside large folders: "
             "Blender would look through more than 500000 folder entries for them: "),
            ("2,000 missing glTF images",
             gltf(os.path.join(folder, "many.gltf"), ["g%d.png" % n for n in range(2000)]),
             "failed: The glTF file names missing pictures beside large folders: "
             "Blender would look through more than 500000 folder entries for them: "),
            ("5 missing maps", obj("few", 5), "completed: Imported "),
        ]
        outcomes = self.send([{"name": name, "asset": self.asset(path, path.rsplit(".", 1)[1])}
                              for name, path, _ in sends])
        self.assertEqual(len(outcomes), len(sends) + 1, outcomes)
        for (name, _, expected), seen in zip(sends, outcomes):
            with self.subTest(name):
                self.assertTrue(seen["outcome"].startswith(expected), seen)
                self.assertLess(seen["seconds"], REFUSAL_SECONDS, seen)
        self.assertEqual(outcomes[-1], {"name": "usable", "outcome": "4"})

    # --- what Blender's exporters write --------------------------------------

    def test_what_blenders_exporters_write_is_sent_and_names_are_kept(self):
        exported = self.path("exported")
        # A chunk of a kind readers must pass over, after the binary one.
        with open(os.path.join(exported, "glb", "crate.glb"), "rb") as source:
            data = bytearray(source.read())
        extra = struct.pack("<I4s", 16, b"XTRA") + b"\0" * 16
        data += extra
        struct.pack_into("<I", data, 8, len(data))
        write(os.path.join(exported, "glb", "extra.glb"), bytes(data))
        # The kit's first map, stored with holes as cp --sparse=always
        # leaves it: picture data, then a long run of zeros.
        holes = os.path.join(exported, "kit", "Part000 maps", "base.png")
        with open(holes, "ab") as out:
            out.write(b"\0" * (8 * 1024 * 1024))
        subprocess.run(["cp", "--sparse=always", holes, holes + ".sparse"], check=True)
        os.replace(holes + ".sparse", holes)
        self.assertLess(os.stat(holes).st_blocks * 512, os.path.getsize(holes) // 2)

        def mesh(path, mesh_format, **more):
            asset = {"operation": "mesh", "display_name": os.path.basename(path).split(".")[0],
                     "meshes": [{"path": os.path.join(exported, path), "format": mesh_format}]}
            asset.update(more)
            return asset

        crate_images = ["Crate_Normal.png", "Crate_BaseColor.png"]
        # The crate again, its normal map now a FIFO: refused while the
        # importer runs, after it has named its images.
        refused = os.path.join(exported, "crate_fifo")
        os.makedirs(refused)
        shutil.copy(os.path.join(exported, "crate", "crate.fbx"), refused)
        shutil.copy(os.path.join(exported, "crate", "Crate_BaseColor.png"), refused)
        os.mkfifo(os.path.join(refused, "Crate_Normal.png"))
        sends = [
            ("a kit of 300 objects with a map folder each", mesh("kit/kit.obj", "obj"), []),
            ("2,600 materials sharing 4 maps", mesh("shared/shared.obj", "obj"), []),
            ("a GLB with a chunk of another kind", mesh("glb/extra.glb", "glb"), []),
            ("an FBX naming the artist's image names", mesh("crate/crate.fbx", "fbx"),
             crate_images),
            ("a glTF Separate naming the artist's image names",
             mesh("crate/crate.gltf", "gltf"), crate_images),
            ("an OBJ kit with its maps in ../textures/", mesh("scenes/öl_kit.obj", "obj"), []),
            ("an FBX kit with its maps in ../textures/", mesh("scenes/öl_kit.fbx", "fbx"), []),
            ("a glTF Separate kit", mesh("scenes/öl_kit.gltf", "gltf"), []),
            ("a glTF Embedded kit", mesh("scenes/öl_embedded.gltf", "gltf"), []),
            ("a GLB kit", mesh("scenes/öl_kit.glb", "glb"), []),
            ("a refused FBX send naming the artist's image names",
             mesh("crate_fifo/crate.fbx", "fbx"), crate_images),
        ]
        outcomes = self.send([{"name": name, "asset": asset, "artist_images": images}
                              for name, asset, images in sends])
        self.assertEqual(len(outcomes), len(sends) + 1, outcomes)
        for (name, _, images), seen in zip(sends, outcomes):
            with self.subTest(name):
                if name.startswith("a refused"):
                    self.assertTrue(seen["outcome"].startswith(
                        "failed: The FBX texture is a FIFO, not a file: "), seen)
                    self.assertEqual(seen["images_after"], seen["images_before"])
                else:
                    self.assertTrue(seen["outcome"].startswith("completed: Imported "), seen)
                # The artist's images keep their names; the send's take others.
                self.assertEqual(seen["artist_images"], images, seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
