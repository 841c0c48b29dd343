# Runs the installed Zarnith add-on in background Blender for the send test:
#   blender -b --python serve_for_test.py -- CONTROL_FOLDER
# Serves until CONTROL_FOLDER/stop appears, then writes what the scene holds
# to CONTROL_FOLDER/scene.json and quits. The report is this test script's
# own: nothing on the import port can ask for it.

import json
import os
import sys

import bpy

control = sys.argv[sys.argv.index("--") + 1]

# The add-on must have been enabled by the install script, through the
# saved preferences: nothing here enables it.
if "zarnith" not in bpy.context.preferences.addons:
    print("zarnith is not enabled in the saved preferences", file=sys.stderr)
    sys.exit(3)

import zarnith  # noqa: E402

bpy.context.scene.cursor.location = (2.0, 3.0, 0.0)


def image_nodes(tree):
    found = []
    for node in tree.nodes:
        if node.type not in ("TEX_IMAGE", "TEX_ENVIRONMENT") or node.image is None:
            continue
        # Follows the links to the shader input the map ends up in.
        targets = []
        pending = [link for output in node.outputs for link in output.links]
        seen = set()
        while pending:
            link = pending.pop()
            to = link.to_node
            if to.name in seen:
                continue
            seen.add(to.name)
            if to.type in ("BSDF_PRINCIPLED", "BACKGROUND"):
                targets.append(link.to_socket.name)
            else:
                targets.append(to.type)
                pending += [next_link for output in to.outputs for next_link in output.links]
        found.append({"path": bpy.path.abspath(node.image.filepath),
                      "colorspace": node.image.colorspace_settings.name,
                      "reaches": sorted(targets)})
    return found


def report():
    scene = bpy.context.scene
    view_layer = bpy.context.view_layer
    objects = []
    for obj in scene.objects:
        objects.append({
            "name": obj.name,
            "type": obj.type,
            "location": list(obj.location),
            "parent": obj.parent.name if obj.parent else "",
            "selected": obj.select_get(),
            "materials": [slot.material.name for slot in obj.material_slots if slot.material],
        })
    materials = {}
    for material in bpy.data.materials:
        if material.use_nodes and material.node_tree is not None:
            materials[material.name] = {"images": image_nodes(material.node_tree),
                                        "users": material.users,
                                        "fake_user": material.use_fake_user}
    world = scene.world
    return {
        "objects": objects,
        "active": view_layer.objects.active.name if view_layer.objects.active else "",
        "materials": materials,
        "world": image_nodes(world.node_tree) if world and world.node_tree else [],
    }


zarnith.serve_until_stopped(lambda: os.path.exists(os.path.join(control, "stop")), 0.05)

temporary = os.path.join(control, "scene.json.tmp")
with open(temporary, "w", encoding="utf-8") as out:
    json.dump(report(), out, indent=1)
os.replace(temporary, os.path.join(control, "scene.json"))
