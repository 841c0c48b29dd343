# Runs in Blender's window beside the installed Zarnith add-on for the send
# test:
#   blender --python control_for_test.py -- CONTROL_FOLDER
# The add-on serves by itself (the install script enabled it in the saved
# preferences). This script only carries out the test's own steps: the test
# writes CONTROL_FOLDER/command-N.json, this script answers with
# CONTROL_FOLDER/answer-N.json. These steps are the test's: nothing on the
# import port can ask for them.

import ctypes
import json
import os
import sys
import tempfile
import time

import bpy

control = sys.argv[sys.argv.index("--") + 1]
handled = []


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
        found.append({"name": node.image.name,
                      "path": bpy.path.abspath(node.image.filepath),
                      "colorspace": node.image.colorspace_settings.name,
                      "reaches": sorted(targets)})
    return found


def undo_steps():
    """Edit > Undo History, oldest first: each step's name and whether it is
    the active one. Blender prints them from C, so its standard output goes
    to a file for the call."""
    libc = ctypes.CDLL(None)
    sys.stdout.flush()
    libc.fflush(None)
    with tempfile.TemporaryFile(mode="w+b") as capture:
        saved = os.dup(1)
        os.dup2(capture.fileno(), 1)
        try:
            bpy.context.window_manager.print_undo_steps()
            libc.fflush(None)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        capture.seek(0)
        text = capture.read().decode("utf-8", "replace")
    steps = []
    for line in text.splitlines():
        start = line.find("name='")
        if start >= 0:
            steps.append({"name": line[start + 6:line.rfind("'")],
                          "active": line.startswith("[*")})
    return steps


def report():
    scene = bpy.context.scene
    view_layer = bpy.context.view_layer
    objects = []
    for obj in scene.objects:
        objects.append({
            "name": obj.name,
            "type": obj.type,
            "mode": obj.mode,
            "artist": bool(obj.get("artist")),
            "location": [round(v, 4) for v in obj.location],
            "parent": obj.parent.name if obj.parent else "",
            "selected": obj.select_get(),
            "materials": [slot.material.name if slot.material else "" for slot in obj.material_slots],
            "active_slot": obj.active_material_index,
        })
    materials = {}
    for material in bpy.data.materials:
        shader = next((n for n in material.node_tree.nodes if n.type == "BSDF_PRINCIPLED"), None) \
            if material.use_nodes and material.node_tree else None
        materials[material.name] = {
            "images": image_nodes(material.node_tree) if material.use_nodes and material.node_tree
            else [],
            # The colour the Base Color input holds where no map feeds it.
            "colour": [round(v, 3) for v in shader.inputs["Base Color"].default_value][:3]
            if shader is not None else [],
            "users": material.users,
            "fake_user": material.use_fake_user,
        }
    images = {image.name: {"colorspace": image.colorspace_settings.name,
                           "is_data": image.colorspace_settings.is_data,
                           "packed": image.packed_file is not None,
                           "path": image.filepath, "users": image.users}
              for image in bpy.data.images}
    world = scene.world
    return {
        "images": images,
        "objects": objects,
        "active": view_layer.objects.active.name if view_layer.objects.active else "",
        "mode": bpy.context.mode,
        "cursor": [round(v, 4) for v in scene.cursor.location],
        "fps": scene.render.fps,
        "materials": materials,
        "world": world.name if world else "",
        "world_images": image_nodes(world.node_tree) if world and world.node_tree else [],
        "worlds": {w.name: {"users": w.users, "fake_user": w.use_fake_user} for w in bpy.data.worlds},
        "undo": undo_steps(),
        # What the add-on's preferences show as keeping it from serving.
        "addon_problem": sys.modules["zarnith"].service.problem() or "",
    }


def window_context():
    window = bpy.context.window_manager.windows[0]
    area = next((a for a in window.screen.areas if a.type == "VIEW_3D"), None)
    region = next((r for r in area.regions if r.type == "WINDOW"), None) if area else None
    return bpy.context.temp_override(window=window, area=area, region=region)


def new_mesh_object(name, material_names=()):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [], [(0, 1, 2)])
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    for material_name in material_names:
        mesh.materials.append(bpy.data.materials.new(material_name))
    obj["artist"] = True
    return obj


def select_only(obj):
    for other in bpy.context.view_layer.objects:
        other.select_set(False)
    obj.select_set(True)
    bpy.context.view_layer.objects.active = obj


def set_up_scene():
    """The scene a test starts from, recorded as the artist's last step."""
    bpy.context.scene.cursor.location = (2.0, 3.0, 0.0)
    bpy.ops.ed.undo_push(message="Test set-up")


def run(command):
    name = command["command"]
    if name == "report":
        return report()
    if name == "reset":
        # The startup scene again (its cube selected), with a new undo history.
        with window_context():
            bpy.ops.wm.read_homefile(use_splash=False)
        set_up_scene()
    elif name == "add_object":
        new_mesh_object(command["name"])
    elif name == "two_slots":
        obj = new_mesh_object(command["name"], command["materials"])
        obj.active_material_index = command["active"]
        select_only(obj)
    elif name == "edit_mode":
        obj = bpy.data.objects[command["name"]]
        select_only(obj)
        with window_context():
            bpy.ops.object.mode_set(mode="EDIT")
    elif name == "artist_image":
        # A picture the artist has loaded, as Blender loads it, in a
        # material of their own on an object of their own.
        image = bpy.data.images.load(command["path"])
        image.name = command["name"]
        obj = new_mesh_object(command["name"] + " Object", [command["name"] + " Material"])
        tree = obj.data.materials[0].node_tree if obj.data.materials[0].use_nodes else None
        if tree is None:
            obj.data.materials[0].use_nodes = True
            tree = obj.data.materials[0].node_tree
        node = tree.nodes.new("ShaderNodeTexImage")
        node.image = image
        tree.links.new(node.outputs["Color"], tree.nodes["Principled BSDF"].inputs["Base Color"])
        bpy.ops.ed.undo_push(message="Artist image")
    elif name == "own_import":
        # Blender's own import of a file, without the add-on, for the test
        # to hold a send against.
        if command["format"] == "obj":
            bpy.ops.wm.obj_import(filepath=command["path"])
        else:
            bpy.ops.import_scene.fbx(filepath=command["path"])
    elif name == "push_undo":
        # What Blender does after each of the artist's own operations.
        bpy.ops.ed.undo_push(message=command["message"])
    elif name == "undo":
        with window_context():
            bpy.ops.ed.undo()
    elif name == "busy":
        # Blender's main thread stays taken, as during a long operation,
        # until the test says otherwise.
        release = os.path.join(control, command["until"])
        write_answer(command["number"], {"busy": True})
        deadline = time.monotonic() + 300
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.02)
        return None
    elif name == "stop":
        write_answer(command["number"], report())
        bpy.ops.wm.quit_blender()
        return None
    else:
        return {"error": "unknown command %s" % name}
    return report()


def write_answer(number, answer):
    temporary = os.path.join(control, "answer-%d.json.tmp" % number)
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(answer, out, indent=1)
    os.replace(temporary, os.path.join(control, "answer-%d.json" % number))


def poll():
    if not getattr(poll, "ready", False):
        set_up_scene()  # once the window runs
        poll.ready = True
    number = len(handled) + 1
    path = os.path.join(control, "command-%d.json" % number)
    if not os.path.exists(path):
        return 0.05
    with open(path, encoding="utf-8") as source:
        command = json.load(source)
    command["number"] = number
    handled.append(number)
    try:
        answer = run(command)
    except Exception as error:  # the test reads what went wrong
        answer = {"error": "%s: %s" % (type(error).__name__, error)}
    if answer is not None:
        write_answer(number, answer)
    return 0.05


# The add-on must have been enabled by the install script, through the
# saved preferences: nothing here enables it.
if "zarnith" not in bpy.context.preferences.addons:
    print("zarnith is not enabled in the saved preferences", file=sys.stderr)
    sys.exit(3)

bpy.context.preferences.filepaths.temporary_directory = control
bpy.app.timers.register(poll, first_interval=0.05, persistent=True)
