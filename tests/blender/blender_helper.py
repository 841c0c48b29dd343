# Runs inside Debian's Blender for test_addon_in_blender.py:
#   blender -b --factory-startup --python blender_helper.py -- export FOLDER
#       makes the files Blender's own exporters write (see export()).
#   ... -- export-named FILE.fbx NAMES.json
#       an FBX of one object for each material name listed.
#   ... -- open PLAN.json
#       imports each listed file with Blender's bare importer (no add-on)
#       and loads every image it made, so that a trace shows what Blender
#       opens for each name.
#   ... -- send PLAN.json OUT.json
#       sends each listed asset through the add-on's import, as the import
#       port does, and writes what came of it to OUT.json after each one.

import json
import os
import subprocess
import sys
import time

import bpy

ARGUMENTS = sys.argv[sys.argv.index("--") + 1:]


def _image(name, path, size=4):
    image = bpy.data.images.new(name, size, size)
    image.filepath_raw = path
    image.file_format = "PNG"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save()
    return image


def _material(name, images):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    tree = material.node_tree
    shader = tree.nodes["Principled BSDF"]
    inputs = ("Base Color", "Normal", "Roughness", "Metallic")
    for image, socket in zip(images, inputs):
        node = tree.nodes.new("ShaderNodeTexImage")
        node.image = image
        if socket == "Normal":
            normal = tree.nodes.new("ShaderNodeNormalMap")
            tree.links.new(node.outputs[0], normal.inputs["Color"])
            tree.links.new(normal.outputs[0], shader.inputs["Normal"])
        else:
            tree.links.new(node.outputs[0], shader.inputs[socket])
    return material


def _clear():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def _cube(name, location=(0, 0, 0)):
    bpy.ops.mesh.primitive_cube_add(size=1, location=location)
    obj = bpy.context.active_object
    obj.name = name
    return obj


def export(folder):
    """A kit of 300 objects, each with a material whose maps lie in a
    folder of its own; 2,600 materials sharing 4 maps; a crate whose
    normal map is "Crate_Normal.png", as FBX and as glTF Separate; a GLB;
    a box whose texture path is written with a folder to be replaced."""
    _clear()
    for number in range(300):
        obj = _cube("Part%03d" % number, (number % 20, number // 20, 0))
        maps = os.path.join(folder, "kit", "Part%03d maps" % number)
        images = [_image("p%d_%s" % (number, role), os.path.join(maps, "%s.png" % role))
                  for role in ("base", "normal")]
        obj.data.materials.append(_material("Part%03d" % number, images))
    bpy.ops.wm.obj_export(filepath=os.path.join(folder, "kit", "kit.obj"),
                          path_mode="RELATIVE")

    _clear()
    shared = os.path.join(folder, "shared", "maps")
    images = [_image(role, os.path.join(shared, "%s.png" % role))
              for role in ("base", "normal", "rough", "metal")]
    obj = _cube("Shared")
    for number in range(2600):
        obj.data.materials.append(_material("M%04d" % number, images))
    for number, polygon in enumerate(obj.data.polygons):
        polygon.material_index = number
    bpy.ops.wm.obj_export(filepath=os.path.join(folder, "shared", "shared.obj"),
                          path_mode="RELATIVE")

    _clear()
    crate = os.path.join(folder, "crate")
    images = [_image("Crate_BaseColor.png", os.path.join(crate, "Crate_BaseColor.png")),
              _image("Crate_Normal.png", os.path.join(crate, "Crate_Normal.png"))]
    _cube("Crate").data.materials.append(_material("Crate", images))
    bpy.ops.export_scene.fbx(filepath=os.path.join(crate, "crate.fbx"), path_mode="RELATIVE")
    bpy.ops.export_scene.gltf(filepath=os.path.join(crate, "crate.gltf"),
                              export_format="GLTF_SEPARATE")
    os.makedirs(os.path.join(folder, "glb"), exist_ok=True)
    bpy.ops.export_scene.gltf(filepath=os.path.join(folder, "glb", "crate.glb"),
                              export_format="GLB")

    # Maps in a folder beside the scenes' (`../textures/`), named with
    # underscores, blanks and letters beyond ASCII, in every format.
    _clear()
    textures = os.path.join(folder, "textures", "Ölwanne_maps groß")
    images = [_image("Öl_%s" % role, os.path.join(textures, "Öl_%s map.png" % role))
              for role in ("base", "normal")]
    for number in range(3):
        _cube("Öl_%d" % number, (number * 2, 0, 0)).data.materials.append(
            _material("Öl_Mat %d" % number, images))
    scenes = os.path.join(folder, "scenes")
    os.makedirs(scenes, exist_ok=True)
    bpy.ops.wm.obj_export(filepath=os.path.join(scenes, "öl_kit.obj"), path_mode="RELATIVE")
    bpy.ops.export_scene.fbx(filepath=os.path.join(scenes, "öl_kit.fbx"), path_mode="RELATIVE")
    for name, kind in (("öl_kit.gltf", "GLTF_SEPARATE"), ("öl_embedded.gltf", "GLTF_EMBEDDED"),
                       ("öl_kit.glb", "GLB")):
        bpy.ops.export_scene.gltf(filepath=os.path.join(scenes, name), export_format=kind)

    # Same length as "nosuch/../../", which the test writes in its place.
    _clear()
    box = os.path.join(folder, "fbx")
    image = _image("trap.png", os.path.join(box, "mat", "abcdefghijkl", "trap.png"))
    _cube("Box").data.materials.append(_material("Box", [image]))
    os.makedirs(box, exist_ok=True)
    bpy.ops.export_scene.fbx(filepath=os.path.join(box, "box.fbx"), path_mode="RELATIVE")


def export_named(path, names):
    """An FBX at `path` of one triangle object "obN" for each material
    name N of `names`, its material holding no map."""
    _clear()
    for number, name in enumerate(names):
        mesh = bpy.data.meshes.new("ob%d" % number)
        mesh.from_pydata([(0, 0, number), (1, 0, number), (0, 1, number)], [], [(0, 1, 2)])
        mesh.materials.append(bpy.data.materials.new(name))
        obj = bpy.data.objects.new("ob%d" % number, mesh)
        bpy.context.scene.collection.objects.link(obj)
    bpy.ops.export_scene.fbx(filepath=path)


def open_each(plan):
    import numpy
    numpy.bool = bool  # Blender 3.4's glTF importer and NumPy 1.24
    for entry in plan:
        if not entry.get("same_scene"):
            _clear()
        path, kind = entry["path"], entry["format"]
        if kind == "obj":
            bpy.ops.wm.obj_import(filepath=path)
        elif kind == "fbx":
            bpy.ops.import_scene.fbx(filepath=path, use_image_search=False)
        elif kind in ("material", "environment"):
            bpy.data.images.load(path)
        else:
            bpy.ops.import_scene.gltf(filepath=path)
        # What a window does when it draws them.
        for image in bpy.data.images:
            image.size[:]


def materials_of_each(paths, out_path):
    """{path: sorted [material name, or None for a mesh without one]} of the
    meshes Blender's own OBJ import makes of each file, in an empty scene."""
    found = {}
    for path in paths:
        bpy.ops.wm.read_factory_settings(use_empty=True)
        bpy.ops.wm.obj_import(filepath=path)
        names = set()
        for obj in bpy.data.objects:
            if obj.type != "MESH":
                continue
            slots = [_name(slot.material) if slot.material else None for slot in obj.material_slots]
            if not [name for name in slots if name is not None] or not obj.data.polygons:
                names.add(None)
            for polygon in obj.data.polygons:
                if polygon.material_index < len(slots):
                    names.add(slots[polygon.material_index])
        found[path] = sorted(names, key=str)
    with open(out_path, "w") as out:
        json.dump(found, out)


def _artist_scene(entry):
    """The artist's scene before a send: the startup scene (or, with
    "same_scene", the scene the last send left), the OBJ files Blender's own
    import brought in, and the images and materials the entry names."""
    if not entry.get("same_scene"):
        bpy.ops.wm.read_factory_settings(use_empty=False)
    for path in entry.get("artist_objs", []):
        bpy.ops.wm.obj_import(filepath=path)
    for name in entry.get("artist_materials", []):
        bpy.data.materials.new(name)
    return [bpy.data.images.new(name, 4, 4) for name in entry.get("artist_images", [])]


def _base_colour_file(material):
    """The file of the image that feeds the material's Base Color, or None."""
    if material is None or not material.use_nodes:
        return None
    for node in material.node_tree.nodes:
        if node.type == "BSDF_PRINCIPLED":
            for link in node.inputs["Base Color"].links:
                if link.from_node.type == "TEX_IMAGE" and link.from_node.image is not None:
                    return link.from_node.image.filepath
    return None


def _name(item):
    """The name, with bytes Python cannot read as U+FFFD."""
    try:
        return item.name
    except UnicodeDecodeError as error:
        return error.object.decode("utf-8", "replace")


def _imported_maps():
    """{object: [[material, its Base Color file]] for each slot} of the
    objects a send selected (those it imported)."""
    return {_name(obj): [[_name(slot.material) if slot.material else None,
                        _base_colour_file(slot.material)] for slot in obj.material_slots]
            for obj in bpy.context.selected_objects if obj.type == "MESH"}


def _release_later(fifos, seconds):
    """A process of its own (Blender's main thread may be blocked in open())
    that opens each FIFO for writing after `seconds`, which lets a blocked
    reader go."""
    script = ("import os, sys, time\ntime.sleep(float(sys.argv[1]))\nend = time.time() + 60\n"
              "while time.time() < end:\n    for path in sys.argv[2:]:\n        try:\n"
              "            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))\n"
              "        except OSError:\n            pass\n    time.sleep(0.05)\n")
    return subprocess.Popen(["python3", "-c", script, str(seconds)] + fifos)


def send_each(plan, out_path):
    sys.path.insert(0, plan["addon_parent"])
    from zarnith import importer
    outcomes = []
    for entry in plan["sends"]:
        artist = _artist_scene(entry)
        before = sorted(_name(image) for image in bpy.data.images)
        releaser = _release_later(entry.get("fifos", []), plan["release_after"])
        started = time.monotonic()
        warnings = []
        try:
            result = importer.import_asset(entry["asset"])
            outcome = "completed: " + result.message
            warnings = result.warnings
        except Exception as error:
            from zarnith import server
            cause = getattr(server, "failure_cause", str)  # older add-ons lack it
            outcome = "failed: " + cause(error)
        seconds = time.monotonic() - started
        releaser.kill()
        releaser.wait()
        outcomes.append({"name": entry["name"], "outcome": outcome, "seconds": seconds,
                         "warnings": warnings, "maps": _imported_maps(),
                         "images_before": before,
                         "artist_images": [_name(image) for image in artist],
                         "images_after": sorted(_name(image) for image in bpy.data.images),
                         "materials_after": sorted(_name(m) for m in bpy.data.materials)})
        with open(out_path, "w") as out:
            json.dump(outcomes, out)
    # Blender still imports after all that.
    _artist_scene({})
    bpy.ops.wm.obj_import(filepath=plan["usable_check"])
    outcomes.append({"name": "usable", "outcome": str(len(bpy.data.objects))})
    with open(out_path, "w") as out:
        json.dump(outcomes, out)


if ARGUMENTS[0] == "export":
    export(ARGUMENTS[1])
elif ARGUMENTS[0] == "export-named":
    with open(ARGUMENTS[2]) as names_file:
        export_named(ARGUMENTS[1], json.load(names_file))
elif ARGUMENTS[0] == "open":
    with open(ARGUMENTS[1]) as plan_file:
        open_each(json.load(plan_file))
elif ARGUMENTS[0] == "materials":
    with open(ARGUMENTS[1]) as paths_file:
        materials_of_each(json.load(paths_file), ARGUMENTS[2])
elif ARGUMENTS[0] == "send":
    with open(ARGUMENTS[1]) as plan_file:
        send_each(json.load(plan_file), ARGUMENTS[2])
