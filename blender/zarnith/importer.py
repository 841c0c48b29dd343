# Runs one import request on Blender's main thread: a mesh through Blender's
# own importer for its format, a material, or the world's environment image.
# The request is data only: it names files to read, never code to run nor a
# place to write. Everything is checked before the scene is touched, and an
# import that fails half-way has what it created removed again.

import contextlib
import os
import stat

import bpy

from . import materials
from .server import RequestError

MESH_FORMATS = {"glb", "gltf", "fbx", "obj", "usd", "usda", "usdc", "usdz"}
ENVIRONMENT_FORMATS = {"hdr", "exr", "png", "jpg", "jpeg", "tif", "tiff"}
# Formats whose files bring no usable material of their own: the app sends
# the textures beside them.
FORMATS_WITH_SENT_MATERIAL = {"fbx", "obj"}
MAX_PATH_CHARS = 4096
MAX_ENTRIES = 64
ENVIRONMENT_NODE = "Zarnith Environment"

# Data-blocks an importer may create; a failed import removes its new ones.
_DATA_COLLECTIONS = ("objects", "meshes", "materials", "images", "textures", "node_groups",
                     "collections", "cameras", "lights", "armatures", "actions", "curves",
                     "lattices", "shape_keys", "hair_curves", "pointclouds", "volumes", "worlds")


def _text(mapping, key):
    value = mapping.get(key)
    return value if isinstance(value, str) else ""


def _suffix(path):
    return os.path.splitext(path)[1][1:].lower()


def _display(path):
    return path if len(path) <= 160 else "\u2026" + path[-159:]


def _checked_file(path, what):
    """`path` when it names a readable regular file; RequestError otherwise."""
    if not path.strip():
        raise RequestError("The request names no %s." % what)
    if len(path) > MAX_PATH_CHARS or "\0" in path:
        raise RequestError("The %s path is not valid." % what)
    if not os.path.isabs(path):
        raise RequestError("The %s path is not absolute: %s" % (what, _display(path)))
    try:
        info = os.stat(path)
    except FileNotFoundError:
        raise RequestError("The %s does not exist: %s" % (what, _display(path))) from None
    except OSError as error:
        raise RequestError("The %s cannot be read: %s (%s)"
                           % (what, _display(path), error.strerror)) from None
    if not stat.S_ISREG(info.st_mode):
        raise RequestError("The %s is not a regular file: %s" % (what, _display(path)))
    if not os.access(path, os.R_OK):
        raise RequestError("The %s cannot be read: %s" % (what, _display(path)))
    return path


def _asset_name(asset, fallback_path):
    name = " ".join(_text(asset, "display_name").split())
    if not name:
        name = os.path.splitext(os.path.basename(fallback_path))[0] or "Zarnith Asset"
    return name


def _material_requests(asset, warnings):
    """[(name, [(role, path, convention)])] with every file checked."""
    found = []
    listed = asset.get("materials")
    if not isinstance(listed, list):
        return found
    for entry in listed[:MAX_ENTRIES]:
        if not isinstance(entry, dict):
            continue
        textures = []
        roles = set()
        listed_textures = entry.get("textures")
        for texture in (listed_textures if isinstance(listed_textures, list) else [])[:MAX_ENTRIES]:
            if not isinstance(texture, dict):
                continue
            role = _text(texture, "role")
            if role not in materials.ROLES:
                warnings.append("Texture role \"%s\" is not used." % role[:40])
                continue
            if role in roles:
                warnings.append("A second %s texture was left out." % role)
                continue
            roles.add(role)
            path = _checked_file(_text(texture, "path"), "%s texture" % role)
            textures.append((role, path, _text(texture, "normal_convention")))
        found.append((_text(entry, "name").strip(), textures))
    return found


class _NewData:
    """Removes what was created inside the block when it raises."""

    def __enter__(self):
        self._before = {}
        for name in _DATA_COLLECTIONS:
            collection = getattr(bpy.data, name, None)
            if collection is not None:
                self._before[name] = {item.as_pointer() for item in collection}
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            return False
        created = []
        for name, before in self._before.items():
            created += [item for item in getattr(bpy.data, name)
                        if item.as_pointer() not in before]
        if created:
            try:
                bpy.data.batch_remove(created)
            except Exception as error:
                print("Zarnith: could not undo a failed import: %s" % error)
        return False


@contextlib.contextmanager
def _numpy_bool_alias():
    """Blender 3.4's glTF importer uses numpy.bool, which NumPy 1.24 removed
    (it was the built-in bool); the alias is put back for the import only,
    so the file's own normals are kept as they are."""
    try:
        import numpy
    except ImportError:
        raise RequestError("Blender's glTF importer needs NumPy "
                           "(on Debian: apt install python3-numpy).") from None
    added = False
    try:
        numpy.bool
    except AttributeError:
        numpy.bool = bool
        added = True
    try:
        yield
    finally:
        if added:
            del numpy.bool


def _operator_available(operator):
    try:
        operator.get_rna_type()
        return True
    except Exception:  # KeyError today; any failure means it cannot be called
        return False


def _run_importer(path, mesh_format):
    if mesh_format in ("glb", "gltf"):
        operator, label = bpy.ops.import_scene.gltf, "glTF"
    elif mesh_format == "fbx":
        operator, label = bpy.ops.import_scene.fbx, "FBX"
    elif mesh_format == "obj":
        operator, label = bpy.ops.wm.obj_import, "OBJ"
        if not _operator_available(operator):
            operator = bpy.ops.import_scene.obj
    else:
        operator, label = bpy.ops.wm.usd_import, "USD"
    if not _operator_available(operator):
        if label == "USD":
            # Some builds (Debian's, for one) leave USD out altogether.
            raise RequestError("This Blender was built without USD import.")
        raise RequestError("Blender's %s importer add-on is not enabled "
                           "(Preferences > Add-ons)." % label)
    if label == "glTF":
        with _numpy_bool_alias():
            result = operator(filepath=path)
    else:
        result = operator(filepath=path)
    if "FINISHED" not in result:
        raise RequestError("Blender's %s importer did not import %s." % (label, _display(path)))


def _select_only(view_layer, selected, active):
    for obj in view_layer.objects:
        obj.select_set(False)
    for obj in selected:
        try:
            obj.select_set(True)
        except RuntimeError:  # not in this view layer (an excluded collection)
            pass
    if active is not None and active.name in view_layer.objects:
        view_layer.objects.active = active


def _import_mesh(asset, warnings):
    entries = []
    meshes = asset.get("meshes")
    for entry in (meshes if isinstance(meshes, list) else [])[:MAX_ENTRIES]:
        if isinstance(entry, dict) and _text(entry, "path").strip():
            entries.append((_text(entry, "path"), _text(entry, "format")))
    if not entries:
        entries.append((_text(asset, "primary_mesh_path"), _text(asset, "mesh_format")))
    checked = []
    for path, mesh_format in entries:
        _checked_file(path, "mesh file")
        mesh_format = mesh_format.strip().lower() or _suffix(path)
        if mesh_format not in MESH_FORMATS:
            raise RequestError("The mesh format \"%s\" is not supported." % mesh_format[:20])
        checked.append((path, mesh_format))
    name = _asset_name(asset, checked[0][0])
    wanted = []
    if any(f in FORMATS_WITH_SENT_MATERIAL for _, f in checked):
        wanted = [m for m in _material_requests(asset, warnings) if m[1]]

    scene = bpy.context.scene
    view_layer = bpy.context.view_layer
    with _NewData():
        before = {obj.as_pointer() for obj in bpy.data.objects}
        materials_before = {m.as_pointer() for m in bpy.data.materials}
        for path, mesh_format in checked:
            _run_importer(path, mesh_format)
        created = [obj for obj in bpy.data.objects if obj.as_pointer() not in before]
        if not created:
            raise RequestError("Blender found nothing to import in %s."
                               % _display(checked[0][0]))
        roots = [obj for obj in created if obj.parent is None or obj.parent not in created]
        if wanted:
            material_name, textures = wanted[0]
            material = materials.build_material(material_name or name, textures)
            replaced = {slot.material for obj in created if obj.type == "MESH"
                        for slot in obj.material_slots if slot.material is not None}
            materials.assign(material, created)
            # The importer's own materials (an MTL's, say) are now unused.
            for old in replaced:
                if old.users == 0 and old.as_pointer() not in materials_before:
                    bpy.data.materials.remove(old)
        cursor = scene.cursor.location.copy()
        for root in roots:
            root.location = root.location + cursor
        if len(roots) == 1:
            roots[0].name = name
        else:
            for root in roots:
                root.name = "%s_%s" % (name, root.name)
        _select_only(view_layer, created, roots[0])
    return "Imported %s into Blender." % name


def _import_material(asset, warnings):
    requested = _material_requests(asset, warnings)
    if not requested:
        raise RequestError("The request holds no material.")
    name = _asset_name(asset, "")
    view_layer = bpy.context.view_layer
    targets = [obj for obj in view_layer.objects if obj.type == "MESH" and obj.select_get()]
    with _NewData():
        built = [materials.build_material(material_name or name, textures)
                 for material_name, textures in requested]
        count = materials.assign(built[0], targets)
        if count == 0:
            # Kept in the file although nothing uses it yet.
            for material in built:
                material.use_fake_user = True
    if count == 0:
        return "Added the material %s; select meshes and assign it." % built[0].name
    return "Assigned the material %s to %d selected mesh%s." % (built[0].name, count,
                                                              "" if count == 1 else "es")


def _import_environment(asset, warnings):
    environment = asset.get("environment")
    if not isinstance(environment, dict):
        raise RequestError("The request names no environment image.")
    path = _checked_file(_text(environment, "path"), "environment image")
    image_format = _text(environment, "format").strip().lower() or _suffix(path)
    if image_format not in ENVIRONMENT_FORMATS:
        raise RequestError("The environment format \"%s\" is not supported." % image_format[:20])
    name = _asset_name(asset, path)
    scene = bpy.context.scene
    with _NewData():
        image = materials.load_image(path)
        world = scene.world
        if world is None:
            world = bpy.data.worlds.new("World")
            scene.world = world
        world.use_nodes = True
        tree = world.node_tree
        output = next((n for n in tree.nodes if n.type == "OUTPUT_WORLD" and n.is_active_output),
                      None) or next((n for n in tree.nodes if n.type == "OUTPUT_WORLD"), None)
        if output is None:
            output = tree.nodes.new("ShaderNodeOutputWorld")
        surface = output.inputs["Surface"]
        background = next((link.from_node for link in surface.links
                           if link.from_node.type == "BACKGROUND"), None)
        if background is None:
            background = tree.nodes.new("ShaderNodeBackground")
            background.location = (output.location.x - 250, output.location.y)
            tree.links.new(background.outputs["Background"], surface)
        texture = tree.nodes.get(ENVIRONMENT_NODE)
        if texture is None or texture.type != "TEX_ENVIRONMENT":
            texture = tree.nodes.new("ShaderNodeTexEnvironment")
            texture.name = ENVIRONMENT_NODE
            texture.location = (background.location.x - 320, background.location.y)
        texture.image = image
        texture.label = name
        tree.links.new(texture.outputs["Color"], background.inputs["Color"])
    return "Set %s as the world's environment." % name


def import_asset(asset):
    """Serves one request's asset object; returns (message, warnings)."""
    warnings = []
    operation = _text(asset, "operation").strip().lower() or "mesh"
    if operation == "mesh":
        message = _import_mesh(asset, warnings)
    elif operation == "material":
        message = _import_material(asset, warnings)
    elif operation == "environment":
        message = _import_environment(asset, warnings)
    else:
        raise RequestError("Unknown operation \"%s\"." % operation[:40])
    return message, warnings
