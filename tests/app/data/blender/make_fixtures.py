# Makes the assets the Blender send test uses, with Blender's own exporters:
#   blender -b --factory-startup --python make_fixtures.py -- LIBRARY_FOLDER
# Crate (GLB), Barrel (glTF with its .bin), Chair (FBX with four maps, a
# DirectX normal), Lamp (OBJ with an MTL and its maps), Brick (a material
# of four maps) and Sky (an HDRI).

import os
import sys

import bpy

library = sys.argv[sys.argv.index("--") + 1]


def folder(*parts):
    path = os.path.join(library, *parts)
    os.makedirs(path, exist_ok=True)
    return path


def save_image(path, colour, size=64, file_format="PNG"):
    image = bpy.data.images.new(os.path.basename(path), size, size,
                                float_buffer=file_format == "HDR")
    # A gradient, so that no writer stores a one-colour file specially.
    pixels = []
    for y in range(size):
        for x in range(size):
            t = (x + y) / (2.0 * size)
            pixels += [colour[0] * (0.5 + t), colour[1] * (0.5 + t), colour[2], 1.0]
    image.pixels = pixels
    image.filepath_raw = path
    image.file_format = file_format
    image.save()
    return image


def fresh_cube(name):
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()
    bpy.ops.mesh.primitive_cube_add(size=1.0)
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


fresh_cube("CrateMesh")
bpy.ops.export_scene.gltf(filepath=os.path.join(folder("Crate"), "crate.glb"),
                          export_format="GLB")

fresh_cube("BarrelMesh")
bpy.ops.export_scene.gltf(filepath=os.path.join(folder("Barrel"), "barrel.gltf"),
                          export_format="GLTF_SEPARATE")

chair = folder("Chair")
save_image(os.path.join(chair, "chair_basecolor.png"), (0.8, 0.3, 0.1))
save_image(os.path.join(chair, "chair_normal_dx.png"), (0.5, 0.5, 1.0))
save_image(os.path.join(chair, "chair_roughness.png"), (0.6, 0.6, 0.6))
save_image(os.path.join(chair, "chair_metallic.png"), (0.1, 0.1, 0.1))
fresh_cube("ChairMesh")
bpy.ops.export_scene.fbx(filepath=os.path.join(chair, "chair.fbx"))

lamp = folder("Lamp")
lamp_colour = save_image(os.path.join(lamp, "lamp_basecolor.png"), (0.2, 0.7, 0.3))
lamp_normal = save_image(os.path.join(lamp, "lamp_normal_gl.png"), (0.5, 0.5, 1.0))
save_image(os.path.join(lamp, "lamp_roughness.png"), (0.4, 0.4, 0.4))
cube = fresh_cube("LampMesh")
cube.data.materials.append(textured_material("LampPaint", lamp_colour, lamp_normal))
bpy.ops.wm.obj_export(filepath=os.path.join(lamp, "lamp.obj"), export_materials=True,
                      path_mode="RELATIVE")

brick = folder("Brick")
save_image(os.path.join(brick, "brick_basecolor.png"), (0.7, 0.2, 0.2))
save_image(os.path.join(brick, "brick_normal_gl.png"), (0.5, 0.5, 1.0))
save_image(os.path.join(brick, "brick_roughness.png"), (0.9, 0.9, 0.9))
save_image(os.path.join(brick, "brick_metallic.png"), (0.0, 0.0, 0.0))

save_image(os.path.join(folder("hdri", "Sky"), "sky.hdr"), (0.4, 0.6, 1.0), size=32,
           file_format="HDR")
