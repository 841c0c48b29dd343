# A refused send leaves the artist's scene as it was. Blender's importers
# change more than the data they create: they deselect everything first,
# make their objects active, and set scene settings (the FBX importer the
# frame rate, the glTF importer the render engine). A send refused after an
# importer ran, say for a texture found unusable mid-import, removes what
# was created and puts the rest back.
#
# Importers may also change an image the artist already has loaded, when a
# file uses the same picture (ImageStates).
#
# Importers also name what they make by assigning a name, and in Blender 3.4
# a name assigned that the artist's data holds is taken from the artist's
# (theirs becomes "Crate_Normal.png.001"): whatever a send does, the
# artist's data keeps its names (KeptNames). A name Python cannot read (bytes
# Blender keeps that are no UTF-8 to Python) is left as it is: no import can
# give it to another data-block by assignment.

import bpy

from .names import free_name, readable_name

# Data-blocks an importer may create; a refused import removes its new ones.
_DATA_COLLECTIONS = ("objects", "meshes", "materials", "images", "textures", "node_groups",
                     "collections", "cameras", "lights", "armatures", "actions", "curves",
                     "lattices", "shape_keys", "hair_curves", "pointclouds", "volumes", "worlds")

# Scene settings an importer may set: (attribute path, from the scene).
_SCENE_SETTINGS = ("render.fps", "render.fps_base", "render.engine", "frame_start", "frame_end",
                   "frame_current", "camera", "world")


def _log(text):
    import sys
    print("Zarnith: %s" % text, file=sys.stderr, flush=True)


class NewData:
    """Removes the data-blocks created inside the block when it raises;
    `created(name)` lists those of one collection so far."""

    def __enter__(self):
        self._before = {}
        for name in _DATA_COLLECTIONS:
            collection = getattr(bpy.data, name, None)
            if collection is not None:
                self._before[name] = {item.as_pointer() for item in collection}
        return self

    def created(self, name):
        return [item for item in getattr(bpy.data, name)
                if item.as_pointer() not in self._before.get(name, ())]

    def __exit__(self, kind, value, traceback):
        if kind is None:
            return False
        created = []
        for name in self._before:
            created += self.created(name)
        if created:
            try:
                bpy.data.batch_remove(created)
            except Exception as error:
                _log("could not remove what a refused import made: %s" % error)
        return False


def _id_collections():
    """(name, collection) of each collection of data-blocks in bpy.data."""
    for prop in bpy.data.bl_rna.properties:
        if prop.type != "COLLECTION":
            continue
        kind = prop.fixed_type
        while kind is not None and kind.identifier != "ID":
            kind = kind.base
        if kind is not None:
            yield prop.identifier, getattr(bpy.data, prop.identifier)


class KeptNames:
    """Gives the local data-blocks that exist before the block their names
    back after it, whether it ends well or not. A data-block made inside the
    block that holds such a name is given a free one first."""

    def __enter__(self):
        self._names = {}
        for identifier, collection in _id_collections():
            self._names[identifier] = {item.as_pointer(): name for item in collection
                                       if item.library is None
                                       for name in (readable_name(item),) if name is not None}
        return self

    def __exit__(self, kind, value, traceback):
        try:
            self._restore()
        except Exception as error:  # the outcome itself must still reach the app
            _log("could not give the artist's data its names back: %s" % error)
        return False

    def _restore(self):
        for identifier, collection in _id_collections():
            names = self._names.get(identifier)
            if not names:
                continue
            renamed = [item for item in collection if item.library is None
                       and item.as_pointer() in names
                       and readable_name(item) != names[item.as_pointer()]]
            for item in renamed:
                wanted = names[item.as_pointer()]
                holder = collection.get(wanted)
                if holder is not None and holder.library is None and holder != item:
                    if holder.as_pointer() in names:
                        continue  # another of the artist's, put back in its own turn
                    holder.name = free_name(collection, wanted)
                if collection.get(wanted) is None:
                    item.name = wanted


def _image_state(image):
    settings = image.colorspace_settings
    return (image.filepath_raw, image.source, image.alpha_mode, settings.name, settings.is_data,
            image.packed_file is not None)


def _set_image_state(image, state):
    path, source, alpha_mode, colorspace, is_data, packed = state
    if image.packed_file is not None and not packed:
        # Drops the packed copy only: the file on disk is the artist's.
        image.unpack(method="REMOVE")
    if image.filepath_raw != path:
        image.filepath_raw = path
    if image.source != source:
        image.source = source
    if image.alpha_mode != alpha_mode:
        image.alpha_mode = alpha_mode
    settings = image.colorspace_settings
    if settings.name != colorspace:
        settings.name = colorspace
    if settings.is_data != is_data:
        settings.is_data = is_data


def _node_trees(data):
    tree = getattr(data, "node_tree", None)
    if tree is not None:
        yield tree
    if isinstance(data, bpy.types.NodeTree):
        yield data


class ImageStates:
    """The artist's images stay as they were. Importers reuse an image
    already loaded from the same file and change it for their material: the
    glTF importer packs it into the .blend and reads it as data (Non-Color)
    when the file uses it as a normal map. A refused send puts every image
    that existed before back as it was; a completed one gives its own
    materials an image of their own where the artist's was changed, and the
    artist's is put back."""

    # Where the data-blocks that can use an image in their node trees live.
    _USERS = ("materials", "node_groups", "worlds", "lights")

    def __enter__(self):
        self._images = [(image, _image_state(image)) for image in bpy.data.images
                        if image.library is None]
        self._users = {item.as_pointer() for name in self._USERS
                       for item in getattr(bpy.data, name)}
        return self

    def __exit__(self, kind, value, traceback):
        try:
            for image, state in self._images:
                if _image_state(image) != state:
                    if kind is None:
                        self._keep_apart(image)
                    _set_image_state(image, state)
        except Exception as error:  # the outcome itself must still reach the app
            _log("could not put the artist's images back: %s" % error)
        return False

    def _keep_apart(self, image):
        """Moves the send's own users of `image` to a copy that keeps what
        the send made of it."""
        users = [node for name in self._USERS for item in getattr(bpy.data, name)
                 if item.as_pointer() not in self._users
                 for tree in _node_trees(item) for node in tree.nodes
                 if getattr(node, "image", None) == image]
        if not users:
            return
        copy = image.copy()
        copy.name = free_name(bpy.data.images,
                              bpy.path.basename(image.filepath) or readable_name(image) or "Image")
        for node in users:
            node.image = copy


def select_only(view_layer, selected, active):
    for obj in view_layer.objects:
        obj.select_set(False)
    for obj in selected:
        try:
            obj.select_set(True)
        except (RuntimeError, ReferenceError):  # not in this view layer, or gone
            pass
    try:
        if active is None or any(obj == active for obj in view_layer.objects):
            view_layer.objects.active = active
    except ReferenceError:
        pass


def _owner_and_name(scene, setting):
    owner = scene
    *path, name = setting.split(".")
    for step in path:
        owner = getattr(owner, step)
    return owner, name


class SceneState:
    """The selection, the active object and its mode, the active collection
    and the scene settings of _SCENE_SETTINGS; put back when the block
    raises. Used outside NewData, so that the importer's objects are gone
    when the selection is restored."""

    def __enter__(self):
        context = bpy.context
        self._scene = context.scene
        self._view_layer = context.view_layer
        objects = self._view_layer.objects
        self._selected = [obj for obj in objects if obj.select_get()]
        self._active = objects.active
        self._mode = self._active.mode if self._active is not None else "OBJECT"
        self._collection = self._view_layer.active_layer_collection
        self._settings = []
        for setting in _SCENE_SETTINGS:
            owner, name = _owner_and_name(self._scene, setting)
            self._settings.append((owner, name, getattr(owner, name)))
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            return False
        try:
            self._restore()
        except Exception as error:  # the refusal itself must still reach the app
            _log("could not put the scene back after a refused import: %s" % error)
        return False

    def _restore(self):
        for owner, name, was in self._settings:
            try:
                if getattr(owner, name) != was:
                    setattr(owner, name, was)
            except (AttributeError, ReferenceError, TypeError, ValueError):
                pass
        select_only(self._view_layer, self._selected, self._active)
        try:
            self._view_layer.active_layer_collection = self._collection
        except (ReferenceError, TypeError, ValueError):
            pass
        # Only where the send left a mode first (Blender 4.2 and later).
        if (self._mode != "OBJECT" and self._active is not None
                and bpy.context.mode == "OBJECT" and bpy.ops.object.mode_set.poll()):
            try:
                bpy.ops.object.mode_set(mode=self._mode)
            except RuntimeError:
                pass
