#!/usr/bin/env python3
"""Writes the mesh and texture fixtures of the preview tests into this folder.

Run it from anywhere; it only rewrites files it owns. The outputs are committed, so the
tests never need Python.
"""
import base64
import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(relative, data, mode="wb"):
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def png(width, height, pixel):
    """An 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    raw = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# --- textures -------------------------------------------------------------------------
# A packed map whose red, green and blue differ per pixel, so channel splits are visible.
packed = png(4, 2, lambda x, y: (10 + x, 100 + y, 200 + x + y, 255))
albedo = png(2, 2, lambda x, y: (255, 0, 0, 255) if (x + y) % 2 == 0 else (0, 0, 255, 128))
normal = png(2, 2, lambda x, y: (128, 128, 255, 255))
write("textures/packed_arm.png", packed)
write("chair/textures/wood_albedo.png", albedo)
write("chair/textures/wood_normal.png", normal)
write("scene/textures/albedo.png", albedo)
write("scene/textures/normal.png", normal)
write("scene/textures/orm.png", packed)

# --- OBJ: two materials, a quad and a triangle ---------------------------------------
write("chair/chair.mtl", """# two materials; the second has no texture
newmtl Wood
Kd 0.8 0.5 0.2
d 1.0
map_Kd textures/wood_albedo.png
norm textures/wood_normal.png

newmtl Metal
Kd 0.25 0.25 0.3
""", "w")
write("chair/chair.obj", """mtllib chair.mtl
o Seat
v -1 0 -1
v 1 0 -1
v 1 0 1
v -1 0 1
v 0 2 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vt 0.5 0.5
vn 0 1 0
vn 0 0 1
usemtl Wood
f 1/1/1 4/4/1 3/3/1 2/2/1
usemtl Metal
f 1/1/2 2/2/2 5/5/2
""", "w")

# --- OBJ without UVs or normals -------------------------------------------------------
write("bare.obj", """# positions and faces only
v 0 0 0
v 4 0 0
v 0 2 0
v 4 2 0
f 1 2 3
f 2 4 3
""", "w")

# --- OBJ whose only geometry is points, and one of a single point ----------------------
write("points.obj", """v 0 0 0
v 1 2 3
v -2 1 0
p 1 2 3
""", "w")
write("single_point.obj", """# one vertex, drawn as a point
v 1 2 3
p 1
""", "w")

# --- OBJ with non-finite colour -------------------------------------------------------
write("nonfinite/nonfinite.mtl", """newmtl Broken
Kd nan inf 0.5
""", "w")
write("nonfinite/nonfinite.obj", """mtllib nonfinite.mtl
v 0 0 0
v 1 0 0
v 0 1 0
usemtl Broken
f 1 2 3
""", "w")


# --- glTF helpers ---------------------------------------------------------------------
class Buffer:
    def __init__(self):
        self.data = bytearray()
        self.views = []
        self.accessors = []

    def _align(self):
        while len(self.data) % 4:
            self.data += b"\x00"

    def view(self, payload):
        self._align()
        self.views.append({"buffer": 0, "byteOffset": len(self.data), "byteLength": len(payload)})
        self.data += payload
        return len(self.views) - 1

    def floats(self, rows, kind):
        flat = [v for row in rows for v in row]
        view = self.view(struct.pack("<%df" % len(flat), *flat))
        accessor = {"bufferView": view, "componentType": 5126, "count": len(rows), "type": kind}
        if kind == "VEC3":
            accessor["min"] = [min(r[i] for r in rows) for i in range(3)]
            accessor["max"] = [max(r[i] for r in rows) for i in range(3)]
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def indices(self, values):
        view = self.view(struct.pack("<%dI" % len(values), *values))
        self.accessors.append({"bufferView": view, "componentType": 5125,
                               "count": len(values), "type": "SCALAR"})
        return len(self.accessors) - 1


def primitive(buf, positions, normals, uvs, indices, material=None):
    attributes = {"POSITION": buf.floats(positions, "VEC3")}
    if normals is not None:
        attributes["NORMAL"] = buf.floats(normals, "VEC3")
    if uvs is not None:
        attributes["TEXCOORD_0"] = buf.floats(uvs, "VEC2")
    result = {"attributes": attributes, "indices": buf.indices(indices), "mode": 4}
    if material is not None:
        result["material"] = material
    return result


def gltf_document(buf, meshes, nodes, scene_nodes, materials=None, images=None, textures=None):
    doc = {
        "asset": {"version": "2.0", "generator": "kolvex test fixtures"},
        "scene": 0,
        "scenes": [{"nodes": scene_nodes}],
        "nodes": nodes,
        "meshes": meshes,
        "accessors": buf.accessors,
        "bufferViews": buf.views,
        "buffers": [{"byteLength": len(buf.data)}],
    }
    if materials is not None:
        doc["materials"] = materials
    if images is not None:
        doc["images"] = images
        doc["samplers"] = [{}]
    if textures is not None:
        doc["textures"] = textures
    return doc


def embed_buffer(doc, buf):
    doc["buffers"][0]["uri"] = ("data:application/octet-stream;base64,"
                               + base64.b64encode(bytes(buf.data)).decode())
    return json.dumps(doc, indent=1)


# --- glTF: two materials, a mesh placed twice under a scaled root, a second mesh -------
buf = Buffer()
cube_positions = [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)]
cube_normals = [(0, 0, 1)] * 4
cube_uvs = [(0, 1), (1, 1), (1, 0), (0, 0)]
mesh0 = primitive(buf, cube_positions, cube_normals, cube_uvs, [0, 1, 2, 0, 2, 3], material=0)
top = primitive(buf, [(0, 1, 0), (1, 1, 0), (0, 2, 0)], None, None, [0, 1, 2], material=1)
doc = gltf_document(
    buf,
    meshes=[{"name": "panel", "primitives": [mesh0]}, {"name": "top", "primitives": [top]}],
    nodes=[
        {"name": "root", "children": [1, 2, 3], "scale": [2, 2, 2]},
        {"name": "left", "mesh": 0, "translation": [-3, 0, 0]},
        {"name": "right", "mesh": 0, "translation": [3, 0, 0]},
        {"name": "top", "mesh": 1, "translation": [0, 1, 0]},
    ],
    scene_nodes=[0],
    materials=[
        {"name": "Painted",
         "pbrMetallicRoughness": {
             "baseColorFactor": [0.5, 0.25, 1.0, 1.0],
             "roughnessFactor": 0.25,
             "metallicFactor": 1.0,
             "baseColorTexture": {"index": 0},
             "metallicRoughnessTexture": {"index": 2}},
         "normalTexture": {"index": 1},
         "occlusionTexture": {"index": 2}},
        {"name": "Plain",
         "pbrMetallicRoughness": {"roughnessFactor": 1.0, "metallicFactor": 0.5}},
    ],
    images=[{"uri": "textures/albedo.png"}, {"uri": "textures/normal.png"},
            {"uri": "textures/orm.png"}],
    textures=[{"source": 0, "sampler": 0}, {"source": 1, "sampler": 0},
              {"source": 2, "sampler": 0}])
write("scene/scene.gltf", embed_buffer(doc, buf), "w")

# --- glTF: mirrored-UV quad sharing its diagonal --------------------------------------
# Triangle (0, 1, 2) maps u along +x; triangle (0, 2, 3) mirrors it, so the shared
# vertices 0 and 2 must split.
buf = Buffer()
quad = primitive(
    buf,
    positions=[(0, 0, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)],
    normals=[(0, 0, 1)] * 4,
    uvs=[(0, 0), (1, 0), (0, 1), (1, 0)],
    indices=[0, 1, 2, 0, 2, 3])
doc = gltf_document(buf, meshes=[{"primitives": [quad]}], nodes=[{"mesh": 0}], scene_nodes=[0])
write("mirrored_quad.gltf", embed_buffer(doc, buf), "w")

# --- glTF whose indices point past the vertices ---------------------------------------
buf = Buffer()
bad = primitive(buf, [(0, 0, 0), (1, 0, 0), (0, 1, 0)], None, None, [0, 1, 7])
doc = gltf_document(buf, meshes=[{"primitives": [bad]}], nodes=[{"mesh": 0}], scene_nodes=[0])
write("out_of_range.gltf", embed_buffer(doc, buf), "w")

# --- GLB with its base colour image embedded ------------------------------------------
buf = Buffer()
tri = primitive(buf, [(0, 0, 0), (2, 0, 0), (0, 2, 0)], [(0, 0, 1)] * 3,
                [(0, 0), (1, 0), (0, 1)], [0, 1, 2], material=0)
image_view = buf.view(albedo)
doc = gltf_document(
    buf, meshes=[{"primitives": [tri]}], nodes=[{"mesh": 0}], scene_nodes=[0],
    materials=[{"name": "Embedded", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
    images=[{"bufferView": image_view, "mimeType": "image/png"}],
    textures=[{"source": 0, "sampler": 0}])
while len(buf.data) % 4:
    buf.data += b"\x00"
json_bytes = json.dumps(doc).encode()
json_bytes += b" " * ((4 - len(json_bytes) % 4) % 4)
body = (struct.pack("<II", len(json_bytes), 0x4E4F534A) + json_bytes
        + struct.pack("<II", len(buf.data), 0x004E4942) + bytes(buf.data))
glb = struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body
write("embedded.glb", glb)

# --- broken files ---------------------------------------------------------------------
# The embedded image's buffer view claims far more bytes than the buffer holds.
doc["bufferViews"][doc["images"][0]["bufferView"]]["byteLength"] += 100000
json_bytes = json.dumps(doc).encode()
json_bytes += b" " * ((4 - len(json_bytes) % 4) % 4)
body = (struct.pack("<II", len(json_bytes), 0x4E4F534A) + json_bytes
        + struct.pack("<II", len(buf.data), 0x004E4942) + bytes(buf.data))
write("overlong_image.glb", struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)

write("truncated.glb", glb[: len(glb) // 2])
write("garbage.fbx", bytes((i * 73 + 41) % 256 for i in range(2048)))
write("garbage.glb", bytes((i * 151 + 7) % 256 for i in range(512)))
write("empty.obj", b"")
write("model.usda", """#usda 1.0
def Mesh "Tri"
{
    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
}
""", "w")
