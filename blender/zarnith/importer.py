# Runs one import request on Blender's main thread: a mesh through Blender's
# own importer for its format, a material, or an environment image as the
# world. The request is data only: it names files to read, never code to run
# nor a place to write. Every file, and every place an importer may look for
# the files those files refer to, is checked before the scene is touched
# (filecheck, references); an import that is refused half-way has what it
# created removed and the artist's selection and settings put back
# (rollback).
#
# The artist's data stays theirs: new objects, materials, images and worlds
# take the next free name and never take a name from something that exists;
# a material goes into the active slot only, as dropping one does; an
# environment gets a world of its own instead of rewiring the artist's.

import contextlib
import os
import sys

import bpy

from . import (blenderpaths, filecheck, materialmatch, materials, objstatements, references,
               rollback)
from .filecheck import display
from .names import free_name, readable_name
from .server import RequestError

MESH_FORMATS = {"glb", "gltf", "fbx", "obj", "usd", "usda", "usdc", "usdz"}
ENVIRONMENT_FORMATS = {"hdr", "exr", "png", "jpg", "jpeg", "tif", "tiff"}
# Formats whose materials seldom name the textures beside them: the app
# sends those, bound to the file's materials as its preview binds them.
FORMATS_WITH_SENT_MATERIAL = {"fbx", "obj"}
MAX_ENTRIES = 64


class Result:
    """What one import did: the message and warnings for the app, and the
    name of its undo step."""

    def __init__(self, message, warnings, undo_name):
        self.message = message
        self.warnings = warnings
        self.undo_name = undo_name


def _text(mapping, key):
    value = mapping.get(key)
    return value if isinstance(value, str) else ""


def _suffix(path):
    return os.path.splitext(path)[1][1:].lower()


def _checked_file(path, what, limit, checker, image=False):
    """`path` when it names a readable regular file; RequestError otherwise.
    A path Blender would cut is refused; so is an `image` Blender's image
    loader would open by another name (it reads "\\" as "/" and folds
    "." and ".." steps first): not guessed at."""
    if not path.strip():
        raise RequestError("The request names no %s." % what)
    # Blender reads "//" as relative to the open .blend.
    if not os.path.isabs(path) or path.startswith("//"):
        raise RequestError("The %s path is not absolute: %s" % (what, display(path)))
    # Blender's importers and image loader cut a longer path to its buffer
    # and would open another file.
    if len(path.encode("utf-8", "surrogateescape")) >= blenderpaths.FILE_MAX:
        raise RequestError("The %s path is longer than the %d bytes Blender can open: %s"
                           % (what, blenderpaths.FILE_MAX - 1, display(path)))
    if image and "\\" in path:
        raise RequestError("The %s's name holds a backslash, which Blender reads as a folder "
                           "separator; rename the file: %s" % (what, display(path)))
    if image and blenderpaths.as_blender_opens(path, "/") != path:
        raise RequestError("The %s path has steps Blender reads otherwise (\".\", \"..\" or "
                           "\"//\"): %s" % (what, display(path)))
    checker.file(path, what, limit)
    return path


def _blend_folder():
    """The folder Blender takes "//" names from: the open .blend's, None
    while it is unsaved."""
    return os.path.dirname(bpy.data.filepath) or None


def _asset_name(asset, fallback_path):
    name = " ".join(_text(asset, "display_name").split())
    if not name:
        name = os.path.splitext(os.path.basename(fallback_path))[0] or "Zarnith Asset"
    return name


class _MaterialRequest:
    """One material of a request: its name, the (role, path, convention)
    of each map that can be used, and the reasons the others cannot."""

    def __init__(self, name):
        self.name = name
        self.textures = []
        self.left_out = []  # (reason, the path when the file is missing, else None)

    def warn_left_out(self, warnings):
        for reason, _ in self.left_out:
            warnings.append("%s; it was left out of the material." % reason.rstrip("."))

    def nothing_readable(self, problems=()):
        """Why a material send brings nothing, for its refusal."""
        if not self.left_out and not problems:
            return "The material has no maps to send; nothing was changed."
        if not problems and all(missing for _, missing in self.left_out):
            names = ", ".join(os.path.basename(missing) for _, missing in self.left_out)
            return ("None of the material's maps could be read: its files are missing (%s). "
                    "Nothing was changed." % names)
        reasons = [reason.rstrip(".") for reason, _ in self.left_out] + list(problems)
        return ("None of the material's maps could be read: %s. Nothing was changed."
                % "; ".join(reasons))


def _material_requests(asset, warnings, checker):
    """The request's materials (_MaterialRequest). A map that cannot be
    used is left out with its reason; the rest still make the material."""
    found = []
    listed = asset.get("materials")
    if not isinstance(listed, list):
        return found
    for entry in listed[:MAX_ENTRIES]:
        if not isinstance(entry, dict):
            continue
        # The name exactly as the app read it from the file: Blender's
        # importers keep blanks at its ends that Python would strip (a
        # no-break space, an ideographic space, a form feed).
        request = _MaterialRequest(_text(entry, "name"))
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
            path = _text(texture, "path")
            try:
                _checked_file(path, "%s texture" % role, references.MAX_IMAGE_BYTES, checker,
                              image=True)
            except RequestError as error:
                missing = path if isinstance(error, filecheck.MissingFile) else None
                request.left_out.append((str(error), missing))
                continue
            roles.add(role)
            request.textures.append((role, path, _text(texture, "normal_convention")))
        found.append(request)
    return found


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
    # Asked of the module's own names: asking numpy for the removed alias
    # prints a FutureWarning to Blender's console.
    added = "bool" not in vars(numpy)
    if added:
        numpy.bool = bool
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


def _check_references(path, mesh_format, checker, places):
    if mesh_format == "obj":
        references.check_obj(path, checker, places)
    elif mesh_format in ("gltf", "glb"):
        references.check_gltf(path, mesh_format, checker, places)
    elif mesh_format.startswith("usd"):
        references.check_usd(path, mesh_format, checker, places)


def _run_importer(path, mesh_format, checker, places, file_materials=None):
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
    elif label == "FBX":
        problems = []
        try:
            # No search through the folders around the file: time stays bounded.
            with references.guarded_fbx_textures(problems, checker, places), \
                    (file_materials.recording_fbx() if file_materials is not None
                     else contextlib.nullcontext()):
                result = operator(filepath=path, use_image_search=False)
        except Exception:
            if not problems:
                raise
        if problems:
            raise RequestError(problems[0])
    else:
        result = operator(filepath=path)
    if "FINISHED" not in result:
        raise RequestError("Blender's %s importer did not import %s." % (label, display(path)))


def _sees_running_tools():
    """Whether this Blender shows add-ons the modal operations that run (a
    grab, a sculpt stroke): Blender 4.2 and later do."""
    return "modal_operators" in bpy.types.Window.bl_rna.properties


def _leave_other_modes():
    """Imports happen in Object Mode, as with Blender's own importers: Edit
    Mode (or a paint or sculpt mode) is left first, so that no object stays
    behind in it and the undo step holds the whole scene. Where Blender does
    not show whether a tool runs, the mode is not left: leaving Edit Mode
    under a running grab crashes Blender 3.4, and the artist's unsaved scene
    with it; the artist is asked to leave it instead."""
    if bpy.context.mode == "OBJECT":
        return
    mode = bpy.context.mode
    if not _sees_running_tools():
        raise RequestError("Blender is in %s mode; switch to Object Mode and send again."
                           % mode.replace("_", " ").title())
    try:
        if bpy.ops.object.mode_set.poll():
            bpy.ops.object.mode_set(mode="OBJECT")
    except RuntimeError:
        pass
    if bpy.context.mode != "OBJECT":
        raise RequestError("Blender could not leave %s; switch to Object Mode and send again."
                           % mode.replace("_", " ").title())


def _checked_meshes(asset, checker, places):
    """[(path, format)] of the request's meshes, each checked with what it
    refers to."""
    entries = []
    meshes = asset.get("meshes")
    for entry in (meshes if isinstance(meshes, list) else [])[:MAX_ENTRIES]:
        if isinstance(entry, dict) and _text(entry, "path").strip():
            entries.append((_text(entry, "path"), _text(entry, "format")))
    if not entries:
        entries.append((_text(asset, "primary_mesh_path"), _text(asset, "mesh_format")))
    checked = []
    for path, mesh_format in entries:
        _checked_file(path, "mesh file", references.MAX_MESH_BYTES, checker)
        mesh_format = mesh_format.strip().lower() or _suffix(path)
        if mesh_format not in MESH_FORMATS:
            raise RequestError("The mesh format \"%s\" is not supported." % mesh_format[:20])
        _check_references(path, mesh_format, checker, places)
        checked.append((path, mesh_format))
    return checked


def _names_blender_gives(taken):
    """A function giving the names Blender 3.4 makes, one after the other,
    from a list of names, where the local materials hold `taken`: asked of
    Blender itself, in data of its own that is thrown away."""
    def names(stems):
        with bpy.data.temp_data() as temp:
            for name in taken:
                temp.materials.new(name)
            return [temp.materials.new(stem).name for stem in stems]
    return names


class _FileMaterials:
    """What is known before the import of how it will name the file's
    materials: the local material names then, and for a single OBJ the
    names its faces use, in the order the importer makes them."""

    def __init__(self, checked):
        # A name Python cannot read is no stem any name the file gives
        # Python can read either; it is left out.
        self.taken = [name for name in (readable_name(m) for m in bpy.data.materials
                                        if m.library is None) if name is not None]
        self.used = None
        if len(checked) == 1 and checked[0][1] == "obj":
            self.used = objstatements.material_uses(checked[0][0])
        # (the file's name, the material) as the FBX importer makes them.
        self.fbx_made = []

    @contextlib.contextmanager
    def recording_fbx(self):
        """Notes each material Blender's FBX importer makes with the name
        the file gives it, for the length of the block."""
        try:
            from io_scene_fbx import import_fbx
        except ImportError:
            yield
            return
        original = import_fbx.blen_read_material

        def recorded(fbx_tmpl, fbx_obj, *args, **kwargs):
            material = original(fbx_tmpl, fbx_obj, *args, **kwargs)
            try:
                self.fbx_made.append((import_fbx.elem_split_name_class(fbx_obj)[0], material))
            except Exception:  # not as this version stores it: matched by names
                self.fbx_made.append((None, None))
            return material

        import_fbx.blen_read_material = recorded
        try:
            yield
        finally:
            import_fbx.blen_read_material = original

    def match(self, wanted_names, made):
        """{wanted: materialmatch.Matched} for the app's names."""
        found = None
        if self.used is not None:
            try:
                found = materialmatch.by_first_use(wanted_names, made, self.used,
                                                   _names_blender_gives(self.taken))
            except Exception as error:  # a Blender without throw-away data
                print("Zarnith: could not make the import's names again: %s" % error,
                      file=sys.stderr, flush=True)
        elif self.fbx_made and all(isinstance(raw, bytes) for raw, _ in self.fbx_made):
            found = materialmatch.by_record(wanted_names, made, self.fbx_made)
        return found if found is not None else materialmatch.by_candidates(wanted_names, made)


def _unmatched_warning(wanted, matched, file_name):
    if matched.candidates:
        return ("Blender's import of %s made more than one material that may be its "
                "material \"%s\" (%s); its maps were not used."
                % (file_name, wanted[:80],
                   ", ".join("\"%s\"" % name for name in matched.candidates[:8])))
    return ("Blender's import of %s made no material for its material \"%s\"; its maps "
            "were not used." % (file_name, wanted[:80]))


def _bind_sent_maps(requested, name, created, new, file_materials, warnings, file_name):
    """Puts the sent maps where the app binds them: each into the slots of
    the material the import made for the one the file names (however
    Blender named it), which keeps its name, colours and its own maps; a
    map for the meshes to which the file gives no material becomes a
    material named after the asset, on those meshes alone. Maps that find
    no place are named in the warnings, with the material and the file."""
    made = new.created("materials")
    named = [r.name for r in requested if r.name]
    matched = file_materials.match(named, made) if named else {}
    for request in requested:
        problems = []
        if request.name:
            found = matched[request.name]
            if found.material is None:
                warnings.append(_unmatched_warning(request.name, found, file_name))
                continue
            materials.fill_slots(found.material, request.textures, problems)
        else:
            bare = [obj for obj in created if obj.type == "MESH" and obj.data is not None
                    and not any(slot.material is not None for slot in obj.material_slots)]
            if not bare:
                # Blender made a material for every mesh (an OBJ's
                # "DefaultMaterial", say) where the app saw none.
                warnings.append("Blender's import of %s gave every mesh a material of the "
                                "file's, so the maps meant for meshes without one (%s) were "
                                "not used." % (file_name, _roles(request)))
                continue
            material = materials.material_for(name, request.textures, problems)
            if material is not None:
                materials.assign_where_none(material, bare)
        for problem in problems:
            warnings.append("%s; it was left out of the material." % problem.rstrip("."))
    # Maps the importer had loaded where a sent one now goes are unused.
    for image in new.created("images"):
        if image.users == 0:
            bpy.data.images.remove(image)
    # The sent maps were loaded while the importer's copies still held their
    # file names, as Blender's importers name images; those copies are gone.
    for image in new.created("images"):
        if materials.SOURCE_PROPERTY in image:
            image.name = free_name(bpy.data.images, bpy.path.basename(image.filepath),
                                   owner=image)


def _roles(request):
    return ", ".join("%s %s" % (role, os.path.basename(path))
                     for role, path, _ in request.textures[:8])


def _import_mesh(asset, warnings):
    checker = filecheck.Checker()
    # Relative names an importer tries lead into an empty folder of the
    # add-on's own for the length of the send.
    with references.empty_working_folder() as cwd:
        places = references.Places(cwd, _blend_folder())
        checked = _checked_meshes(asset, checker, places)
        name = _asset_name(asset, checked[0][0])
        requested = []
        if any(f in FORMATS_WITH_SENT_MATERIAL for _, f in checked):
            for request in _material_requests(asset, warnings, checker):
                request.warn_left_out(warnings)
                if request.textures:
                    requested.append(request)

        file_materials = _FileMaterials(checked) if any(r.name for r in requested) else None
        _leave_other_modes()
        scene = bpy.context.scene
        view_layer = bpy.context.view_layer
        with rollback.NewData() as new:
            for path, mesh_format in checked:
                _run_importer(path, mesh_format, checker, places, file_materials)
            created = new.created("objects")
            if not created:
                raise RequestError("Blender found nothing to import in %s."
                                   % display(checked[0][0]))
            roots = [obj for obj in created if obj.parent is None or obj.parent not in created]
            if requested:
                _bind_sent_maps(requested, name, created, new, file_materials, warnings,
                                display(os.path.basename(checked[0][0])))
            cursor = scene.cursor.location.copy()
            for root in roots:
                root.location = root.location + cursor
            if len(roots) == 1:
                roots[0].name = free_name(bpy.data.objects, name, owner=roots[0])
            else:
                for root in roots:
                    own = readable_name(root) or "object"
                    root.name = free_name(bpy.data.objects, "%s_%s" % (name, own), owner=root)
            rollback.select_only(view_layer, created, roots[0])
    shown = roots[0].name if len(roots) == 1 else name
    return Result("Imported %s into Blender." % shown, warnings, "Zarnith: Import %s" % shown)


def _import_material(asset, warnings):
    requested = _material_requests(asset, warnings, filecheck.Checker())
    if not requested:
        raise RequestError("The request holds no material.")
    request = requested[0]
    # A material with no map would replace the artist's with a blank one.
    if not request.textures:
        raise RequestError(request.nothing_readable())
    name = _asset_name(asset, "")
    _leave_other_modes()
    view_layer = bpy.context.view_layer
    targets = [obj for obj in view_layer.objects if obj.type == "MESH" and obj.select_get()]
    with rollback.NewData():
        problems = []
        material = materials.material_for(request.name or name, request.textures, problems)
        if material is None:
            raise RequestError(request.nothing_readable(problems))
        request.warn_left_out(warnings)
        for problem in problems:
            warnings.append("%s; it was left out of the material." % problem)
        count = 0
        for obj in targets:
            if obj.library is not None or (obj.data is not None and obj.data.library is not None):
                warnings.append("%s comes from a library and was left as it is."
                                % (readable_name(obj) or "An object"))
                continue
            materials.assign_active_slot(material, obj)
            count += 1
        if count == 0 and material.users == 0:
            # Kept in the file although nothing uses it yet.
            material.use_fake_user = True
    if count == 0:
        return Result("Added the material %s; select meshes and assign it." % material.name,
                      warnings, "Zarnith: Add material %s" % material.name)
    return Result("Assigned the material %s to %d selected mesh%s."
                  % (material.name, count, "" if count == 1 else "es"),
                  warnings, "Zarnith: Assign material %s" % material.name)


def _import_environment(asset, warnings):
    environment = asset.get("environment")
    if not isinstance(environment, dict):
        raise RequestError("The request names no environment image.")
    path = _checked_file(_text(environment, "path"), "environment image",
                         references.MAX_IMAGE_BYTES, filecheck.Checker(), image=True)
    image_format = _text(environment, "format").strip().lower() or _suffix(path)
    if image_format not in ENVIRONMENT_FORMATS:
        raise RequestError("The environment format \"%s\" is not supported." % image_format[:20])
    name = _asset_name(asset, path)
    _leave_other_modes()
    scene = bpy.context.scene
    with rollback.NewData():
        world = materials.world_for(name, path)
        previous = scene.world
        scene.world = world
        # The artist's world stays in the file, one click away, even once
        # nothing uses it.
        if (previous is not None and previous != world and previous.library is None
                and not materials.made_here(previous) and previous.users == 0):
            previous.use_fake_user = True
    return Result("Set %s as the world's environment." % world.name, warnings,
                  "Zarnith: Set environment %s" % world.name)


def import_asset(asset):
    """Serves one request's asset object; returns a Result. A refused
    request leaves the scene as it was."""
    warnings = []
    operation = _text(asset, "operation").strip().lower() or "mesh"
    serve = {"mesh": _import_mesh, "material": _import_material,
             "environment": _import_environment}.get(operation)
    if serve is None:
        raise RequestError("Unknown operation \"%s\"." % operation[:40])
    with rollback.SceneState(), rollback.KeptNames(), rollback.ImageStates():
        return serve(asset, warnings)
