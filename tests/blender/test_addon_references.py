# The add-on's checks of the files a sent mesh refers to, on their own
# (the module needs no Blender): a FIFO, a device or an endless file named
# by an OBJ's MTL or a glTF is refused by name and never opened.

import json
import os
import struct
import sys
import tempfile
import threading
import types
import unittest

# The package's __init__ needs bpy; its plain modules are loaded without it.
package = types.ModuleType("zarnith")
package.__path__ = [os.path.join(os.environ["KOLVEX_SOURCE_DIR"], "blender", "zarnith")]
sys.modules["zarnith"] = package
from zarnith import references  # noqa: E402
from zarnith.server import RequestError  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data.encode() if isinstance(data, str) else data)
    return path


def glb(document):
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    chunk = struct.pack("<I4s", len(text), b"JSON") + text
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunk)) + chunk


OBJ_BODY = "o x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"


class ReferencesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        os.mkfifo(os.path.join(self.root, "fifo"))
        # A sparse file claiming more than any real buffer or picture.
        with open(os.path.join(self.root, "huge.bin"), "wb") as out:
            out.truncate(references.MAX_BUFFER_BYTES + 1)
        write(os.path.join(self.root, "ok.png"), b"png")
        write(os.path.join(self.root, "ok.bin"), b"\0" * 36)

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.root, name)

    def check(self, path, mesh_format):
        """The error text, or None when the file may be imported. Runs in a
        thread so that a check that opens a FIFO fails the test instead of
        hanging it."""
        outcome = []

        def run():
            try:
                if mesh_format == "obj":
                    references.check_obj(path)
                else:
                    references.check_gltf(path, mesh_format)
                outcome.append(None)
            except RequestError as error:
                outcome.append(str(error))

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        thread.join(30)
        self.assertFalse(thread.is_alive(), "the check blocked on %s" % path)
        return outcome[0]

    def test_obj_and_mtl(self):
        fifo = self.path("fifo")
        cases = [
            ("MTL beside it", "mtllib a.mtl\n" + OBJ_BODY, {"a.mtl": "newmtl m\nmap_Kd ok.png\n"},
             None),
            ("missing MTL and maps are the importer's to skip", "mtllib gone.mtl\n" + OBJ_BODY,
             {}, None),
            ("MTL that is a FIFO, named after the geometry", OBJ_BODY * 50 + "mtllib ../fifo\n",
             {}, "The material library (MTL) is not a regular file: " + fifo),
            ("map that is a FIFO", "mtllib a.mtl\n" + OBJ_BODY,
             {"a.mtl": "newmtl m\nmap_Kd ok.png\nmap_Bump -bm 0.5 ../fifo\n"},
             "The texture of a.mtl is not a regular file: " + fifo),
            ("map that is a device", "mtllib a.mtl\n" + OBJ_BODY,
             {"a.mtl": "newmtl m\nnorm /dev/zero\n"},
             "The texture of a.mtl is not a regular file: /dev/zero"),
            ("map larger than any picture", "mtllib a.mtl\n" + OBJ_BODY,
             {"a.mtl": "newmtl m\nmap_Kd ../huge.bin\n"},
             "The texture of a.mtl is larger than 2 GiB: " + self.path("huge.bin")),
            ("a comment is no statement", "# mtllib ../fifo\n" + OBJ_BODY, {}, None),
        ]
        for number, (name, obj, files, expected) in enumerate(cases):
            with self.subTest(name):
                folder = self.path("obj%d" % number)
                for file_name, text in files.items():
                    write(os.path.join(folder, file_name), text)
                self.assertEqual(self.check(write(os.path.join(folder, "m.obj"), obj), "obj"),
                                 expected)

    def test_gltf_and_glb(self):
        fifo = self.path("fifo")

        def document(buffer_uri=None, image_uri=None):
            found = {"asset": {"version": "2.0"}}
            if buffer_uri is not None:
                found["buffers"] = [{"uri": buffer_uri, "byteLength": 36}]
            if image_uri is not None:
                found["images"] = [{"uri": image_uri}]
            return found

        cases = [
            ("buffer and image beside it", "gltf", document("ok.bin", "ok.png"), None),
            ("embedded data", "gltf", document("data:application/octet-stream;base64,AAAA"), None),
            ("buffer that is /dev/zero", "gltf", document("/dev/zero"),
             "The glTF buffer is not a regular file: /dev/zero"),
            ("buffer named with escapes", "gltf", document("%66ifo"),
             "The glTF buffer is not a regular file: " + fifo),
            ("missing buffer", "gltf", document("gone.bin"),
             "The glTF buffer does not exist: " + self.path("gone.bin")),
            ("buffer larger than any real one", "gltf", document("huge.bin"),
             "The glTF buffer is larger than 4 GiB: " + self.path("huge.bin")),
            ("missing image is the importer's to skip", "gltf", document("ok.bin", "gone.png"),
             None),
            ("image that is a FIFO", "gltf", document("ok.bin", "fifo"),
             "The glTF image is not a regular file: " + fifo),
            ("GLB naming /dev/zero", "glb", document("/dev/zero"),
             "The glTF buffer is not a regular file: /dev/zero"),
            ("not glTF at all is the importer's to report", "gltf", None, None),
        ]
        for number, (name, mesh_format, content, expected) in enumerate(cases):
            with self.subTest(name):
                path = self.path("m%d.%s" % (number, mesh_format))
                if content is None:
                    write(path, "not json")
                else:
                    write(path, glb(content) if mesh_format == "glb" else json.dumps(content))
                self.assertEqual(self.check(path, mesh_format), expected)


if __name__ == "__main__":
    unittest.main()
