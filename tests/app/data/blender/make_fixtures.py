# Makes the assets the Blender send test uses, with Blender's own exporters:
#   blender -b --factory-startup --python make_fixtures.py -- LIBRARY_FOLDER BAD_FOLDER
# Crate (GLB), Barrel (glTF with its .bin), Chair (FBX with four maps, a
# DirectX normal), Lamp (OBJ with an MTL and its maps), Brick and Plaster
# (materials of four and two maps), Sky (an HDRI), Stool (OBJ) and Bench
# (FBX) of two materials and Shelf (OBJ) of three, a texture set beside
# each; and, outside the
# library, an FBX whose material names a picture beside it (the test puts
# a FIFO in its place).

import json
import os
import random
import sys

import bpy

library = sys.argv[sys.argv.index("--") + 1]
bad = sys.argv[sys.argv.index("--") + 2]


def folder(*parts):
    path = os.path.join(library, *parts)
    os.makedirs(path, exist_ok=True)
    return path


def save_image(path, colour, size=96, file_format="PNG"):
    image = bpy.data.images.new(os.path.basename(path), size, size,
                                float_buffer=file_format == "HDR")
    # Noise, so that every file is larger than the library's small-file size.
    noise = random.Random(path)
    pixels = []
    for _ in range(size * size):
        t = noise.random()
        pixels += [colour[0] * (0.5 + t), colour[1] * (0.5 + t), colour[2] * t, 1.0]
    image.pixels = pixels
    image.filepath_raw = path
    image.file_format = file_format
    image.save()
    return image


def fresh_mesh(name):
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()
    # Enough vertices that every exported file is larger than the library's
    # small-file size.
    bpy.ops.mesh.primitive_uv_sphere_add(segments=48, ring_count=24, radius=0.5)
    cube = bpy.context.active_object
    cube.name = name
    return cube


def textured_material(name, base_colour_image, normal_image=None):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    tree = material.node_tree
    bsdf = tree.nodes["Principled BSDF"]
    texture = tree.nodes.new("ShaderNodeTexImage")
    texture.image = base_colour_image
    tree.links.new(texture.outputs["Color"], bsdf.inputs["Base Color"])
    if normal_image is not None:
        normal = tree.nodes.new("ShaderNodeTexImage")
        normal.image = normal_image
        normal_map = tree.nodes.new("ShaderNodeNormalMap")
        tree.links.new(normal.outputs["Color"], normal_map.inputs["Color"])
        tree.links.new(normal_map.outputs["Normal"], bsdf.inputs["Normal"])
    return material


fresh_mesh("CrateMesh")
bpy.ops.export_scene.gltf(filepath=os.path.join(folder("Crate"), "crate.glb"),
                          export_format="GLB")

barrel = fresh_mesh("BarrelMesh")
# The geometry goes to the .bin; notes exported as extras make the .gltf
# itself larger than the library's small-file size too.
barrel["notes"] = "A barrel. " * 1200
bpy.ops.export_scene.gltf(filepath=os.path.join(folder("Barrel"), "barrel.gltf"),
                          export_format="GLTF_SEPARATE", export_extras=True)

chair = folder("Chair")
save_image(os.path.join(chair, "chair_basecolor.png"), (0.8, 0.3, 0.1))
save_image(os.path.join(chair, "chair_normal_dx.png"), (0.5, 0.5, 1.0))
save_image(os.path.join(chair, "chair_roughness.png"), (0.6, 0.6, 0.6))
save_image(os.path.join(chair, "chair_metallic.png"), (0.1, 0.1, 0.1))
fresh_mesh("ChairMesh")
bpy.ops.export_scene.fbx(filepath=os.path.join(chair, "chair.fbx"))

lamp = folder("Lamp")
lamp_colour = save_image(os.path.join(lamp, "lamp_basecolor.png"), (0.2, 0.7, 0.3))
lamp_normal = save_image(os.path.join(lamp, "lamp_normal_gl.png"), (0.5, 0.5, 1.0))
save_image(os.path.join(lamp, "lamp_roughness.png"), (0.4, 0.4, 0.4))
cube = fresh_mesh("LampMesh")
cube.data.materials.append(textured_material("LampPaint", lamp_colour, lamp_normal))
bpy.ops.wm.obj_export(filepath=os.path.join(lamp, "lamp.obj"), export_materials=True,
                      path_mode="RELATIVE")



def plain_material(name, colour):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    material.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = colour + (1.0,)
    return material


def rough_material(name, base_colour_image, roughness_image):
    material = textured_material(name, base_colour_image)
    tree = material.node_tree
    texture = tree.nodes.new("ShaderNodeTexImage")
    texture.image = roughness_image
    tree.links.new(texture.outputs["Color"], tree.nodes["Principled BSDF"].inputs["Roughness"])
    return material


def parts(*materials):
    """One object per material, one above the other, named after the
    material's last word."""
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()
    for number, material in enumerate(materials):
        bpy.ops.mesh.primitive_uv_sphere_add(segments=48, ring_count=24, radius=0.5,
                                             location=(0, 0, number))
        part = bpy.context.active_object
        part.name = material.name.split()[-1]
        part.data.materials.append(material)


def textured_set(where, prefix, colour):
    """Base colour, normal and roughness maps beside the mesh, as a texture
    set lies beside a prop."""
    return (save_image(os.path.join(where, prefix + "_basecolor.png"), colour),
            save_image(os.path.join(where, prefix + "_normal_gl.png"), (0.5, 0.5, 1.0)),
            save_image(os.path.join(where, prefix + "_roughness.png"), (0.5, 0.5, 0.5)))


# Props of several materials, each with a texture set beside it that only
# one of the materials names: a wooden leg and a red seat (OBJ and FBX), and
# a shelf of oak, metal and blue glass.
stool = folder("Stool")
colour, _, roughness = textured_set(stool, "stool", (0.6, 0.4, 0.2))
parts(rough_material("Stool Wood", colour, roughness), plain_material("Stool Fabric Red", (0.8, 0.02, 0.02)))
bpy.ops.wm.obj_export(filepath=os.path.join(stool, "stool.obj"), export_materials=True,
                      path_mode="RELATIVE")

bench = folder("Bench")
colour, _, _ = textured_set(bench, "bench", (0.5, 0.35, 0.2))
parts(textured_material("Bench Wood", colour), plain_material("Bench Fabric Red", (0.8, 0.02, 0.02)))
bpy.ops.export_scene.fbx(filepath=os.path.join(bench, "bench.fbx"), path_mode="RELATIVE")

shelf = folder("Shelf")
colour, _, _ = textured_set(shelf, "shelf", (0.7, 0.5, 0.3))
parts(textured_material("Shelf Oak", colour), plain_material("Shelf Metal", (0.5, 0.5, 0.5)),
      plain_material("Shelf Glass Blue", (0.1, 0.2, 0.9)))
bpy.ops.wm.obj_export(filepath=os.path.join(shelf, "shelf.obj"), export_materials=True,
                      path_mode="RELATIVE")

brick = folder("Brick")
save_image(os.path.join(brick, "brick_basecolor.png"), (0.7, 0.2, 0.2))
save_image(os.path.join(brick, "brick_normal_gl.png"), (0.5, 0.5, 1.0))
save_image(os.path.join(brick, "brick_roughness.png"), (0.9, 0.9, 0.9))
save_image(os.path.join(brick, "brick_metallic.png"), (0.1, 0.1, 0.1))

save_image(os.path.join(folder("hdri", "Sky"), "sky.hdr"), (0.4, 0.6, 1.0), size=64,
           file_format="HDR")

plaster = folder("Plaster")
save_image(os.path.join(plaster, "plaster_basecolor.png"), (0.9, 0.9, 0.8))
save_image(os.path.join(plaster, "plaster_normal_gl.png"), (0.5, 0.5, 1.0))

os.makedirs(os.path.join(bad, "fbx"), exist_ok=True)
paint = save_image(os.path.join(bad, "fbx", "box_paint.png"), (0.3, 0.3, 0.9), size=8)
box = fresh_mesh("BoxMesh")
box.data.materials.append(textured_material("BoxPaint", paint))
# A frame rate of its own: the importer sets the scene's to it.
bpy.context.scene.render.fps = 30
bpy.ops.export_scene.fbx(filepath=os.path.join(bad, "fbx", "box.fbx"), path_mode="RELATIVE")

# A glTF that uses a picture as its normal map, and a copy of it whose second
# mesh has an accessor that reads past its buffer: Blender's importer fails
# on it after it has loaded, packed and switched the picture.
holz = os.path.join(bad, "holz")
os.makedirs(holz, exist_ok=True)
holz_normal = save_image(os.path.join(holz, "holz_normal.png"), (0.5, 0.5, 1.0), size=8)
board = plain_material("Board", (0.6, 0.4, 0.2))
board_tree = board.node_tree
board_normal = board_tree.nodes.new("ShaderNodeTexImage")
board_normal.image = holz_normal
board_map = board_tree.nodes.new("ShaderNodeNormalMap")
board_tree.links.new(board_normal.outputs["Color"], board_map.inputs["Color"])
board_tree.links.new(board_map.outputs["Normal"], board_tree.nodes["Principled BSDF"].inputs["Normal"])
parts(board, plain_material("Peg", (0.2, 0.2, 0.2)))
bpy.ops.export_scene.gltf(filepath=os.path.join(holz, "holz.gltf"), export_format="GLTF_SEPARATE")
with open(os.path.join(holz, "holz.gltf"), encoding="utf-8") as source:
    document = json.load(source)
last_mesh = document["meshes"][-1]["primitives"][0]["attributes"]["POSITION"]
document["accessors"][last_mesh]["count"] *= 1000
with open(os.path.join(holz, "holz_broken.gltf"), "w", encoding="utf-8") as out:
    json.dump(document, out)
