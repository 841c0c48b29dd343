# The files a sent file refers to (an OBJ's material libraries and their
# maps, a glTF's buffers and images, an FBX's external textures), checked
# before Blender's importers open them. An importer opens what a file names
# without asking what it is: a FIFO there blocks Blender for good, and
# /dev/zero as a buffer eats memory until Blender dies with the artist's
# unsaved scene. So each file is looked at with stat() first and opened only
# when it is a regular file of a sane size; nothing here opens anything else.

import contextlib
import json
import mmap
import os
import stat
import struct
import urllib.parse

from .server import RequestError

GIB = 1024 * 1024 * 1024
MIB = 1024 * 1024
# Far above any real asset, far below what a sparse or endless file claims.
MAX_MESH_BYTES = 8 * GIB
MAX_BUFFER_BYTES = 4 * GIB
MAX_IMAGE_BYTES = 2 * GIB
# Text that is parsed here as a whole: an MTL, a glTF's JSON.
MAX_MTL_BYTES = 64 * MIB
MAX_GLTF_JSON_BYTES = 256 * MIB
# How many names one file may make us look at.
MAX_REFERENCES = 4096
MAX_PATH_CHARS = 4096

_MTL_MAP_KEYWORDS = {"bump", "disp", "decal", "refl", "norm"}


def display(path):
    """A path for a message: without "dir/.." steps, at most 160 characters."""
    path = os.path.normpath(path)
    return path if len(path) <= 160 else "\u2026" + path[-159:]


def _size_text(limit):
    return "%d GiB" % (limit // GIB) if limit >= GIB else "%d MiB" % (limit // MIB)


def check_file(path, what, limit, required=True):
    """Checks that `path` is a regular, readable file of at most `limit`
    bytes, without opening it. A missing file raises RequestError when
    `required`, else returns False (the importer goes without it); every
    other problem raises RequestError naming the file. True when usable."""
    if len(path) > MAX_PATH_CHARS or "\0" in path:
        raise RequestError("The %s path is not valid." % what)
    try:
        info = os.stat(path)
    except FileNotFoundError:
        if not required:
            return False
        raise RequestError("The %s does not exist: %s" % (what, display(path))) from None
    except OSError as error:
        if not required and isinstance(error, NotADirectoryError):
            return False
        raise RequestError("The %s cannot be read: %s (%s)"
                           % (what, display(path), error.strerror)) from None
    if not stat.S_ISREG(info.st_mode):
        raise RequestError("The %s is not a regular file: %s" % (what, display(path)))
    if info.st_size > limit:
        raise RequestError("The %s is larger than %s: %s"
                           % (what, _size_text(limit), display(path)))
    if not os.access(path, os.R_OK):
        raise RequestError("The %s cannot be read: %s" % (what, display(path)))
    return True


def _read_small(path, limit):
    """All of a file already checked with check_file, never more than limit."""
    with open(path, "rb") as handle:
        data = handle.read(limit + 1)
    if len(data) > limit:
        raise RequestError("The file grew while it was read: %s" % display(path))
    return data


# --- OBJ and MTL ------------------------------------------------------------

def _statement_values(line):
    """The text after a statement's keyword, and its last word: importers
    differ in whether a name may hold blanks, so both are looked at."""
    parts = line.split(None, 1)
    if len(parts) < 2:
        return []
    rest = parts[1].strip()
    values = [rest]
    words = rest.split()
    if len(words) > 1:
        values += words
    return values


def _obj_material_libraries(path):
    """The names of the OBJ's `mtllib` statements, wherever they are in the
    file; the file is mapped, not read into memory."""
    names = []
    if os.path.getsize(path) == 0:
        return names
    with open(path, "rb") as handle, mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as data:
        start = 0
        while len(names) < MAX_REFERENCES:
            found = data.find(b"mtllib", start)
            if found < 0:
                break
            start = found + 6
            line_start = data.rfind(b"\n", 0, found) + 1
            if data[line_start:found].strip(b" \t"):
                continue  # not at the start of a statement
            line_end = data.find(b"\n", found)
            if line_end < 0:
                line_end = len(data)
            line = data[found:min(line_end, found + MAX_PATH_CHARS)].decode("utf-8", "replace")
            names += _statement_values(line)
    return names


def _mtl_maps(path):
    names = []
    text = _read_small(path, MAX_MTL_BYTES).decode("utf-8", "replace")
    for line in text.splitlines():
        words = line.split(None, 1)
        if not words:
            continue
        keyword = words[0].lower()
        if keyword.startswith("map_") or keyword in _MTL_MAP_KEYWORDS:
            names += _statement_values(line)
        if len(names) >= MAX_REFERENCES:
            break
    return names


def _resolved(folder, name):
    """Where an importer may look for a name: beside the file that names
    it, and for an absolute name also at that name itself (importers join
    paths in different ways)."""
    name = name.strip().strip('"')
    if not name:
        return []
    beside = os.path.join(folder, name.lstrip("/"))
    return [beside] if beside == os.path.join(folder, name) else [beside, name]


def check_obj(path):
    """An OBJ's material libraries and the maps they name."""
    folder = os.path.dirname(path)
    for name in _obj_material_libraries(path):
        for library in _resolved(folder, name):
            if not check_file(library, "material library (MTL)", MAX_MTL_BYTES, required=False):
                continue
            library_folder = os.path.dirname(library)
            for map_name in _mtl_maps(library):
                for image in _resolved(library_folder, map_name):
                    check_file(image, "texture of %s" % os.path.basename(library),
                               MAX_IMAGE_BYTES, required=False)


# --- glTF and GLB -----------------------------------------------------------

def _gltf_document(path, mesh_format):
    if mesh_format == "glb":
        with open(path, "rb") as handle:
            header = handle.read(20)
            if len(header) < 20 or header[:4] != b"glTF":
                return None  # the importer says what is wrong with it
            chunk_length, chunk_type = struct.unpack_from("<I4s", header, 12)
            if chunk_type != b"JSON" or chunk_length > MAX_GLTF_JSON_BYTES:
                return None
            text = handle.read(chunk_length)
    else:
        if os.path.getsize(path) > MAX_GLTF_JSON_BYTES:
            raise RequestError("The glTF file is larger than %s: %s"
                               % (_size_text(MAX_GLTF_JSON_BYTES), display(path)))
        text = _read_small(path, MAX_GLTF_JSON_BYTES)
    try:
        document = json.loads(text.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    return document if isinstance(document, dict) else None


def _uris(document, key):
    listed = document.get(key)
    found = []
    for entry in (listed if isinstance(listed, list) else [])[:MAX_REFERENCES]:
        uri = entry.get("uri") if isinstance(entry, dict) else None
        if isinstance(uri, str) and uri and not uri.startswith("data:"):
            found.append(uri)
    return found


def check_gltf(path, mesh_format):
    """A glTF's (or GLB's) external buffers, which must be there, and images,
    which may be missing; resolved as Blender's glTF importer does."""
    document = _gltf_document(path, mesh_format)
    if document is None:
        return
    folder = os.path.dirname(path)
    for uri in _uris(document, "buffers"):
        check_file(os.path.join(folder, urllib.parse.unquote(uri)), "glTF buffer",
                   MAX_BUFFER_BYTES)
    for uri in _uris(document, "images"):
        image = os.path.normpath(os.path.join(folder, urllib.parse.unquote(uri)))
        check_file(image, "glTF image", MAX_IMAGE_BYTES, required=False)


# --- FBX --------------------------------------------------------------------

@contextlib.contextmanager
def guarded_fbx_textures(problems):
    """Blender's FBX importer finds a texture's file only while it imports
    (it may look in several places) and loads it through
    bpy_extras.image_utils.load_image. For the length of the import that
    function checks each file just before it is opened; a file that fails
    is not opened and its reason goes to `problems`."""
    from bpy_extras import image_utils

    original = image_utils.load_image

    def checked(imagepath, *args, **kwargs):
        chained = kwargs.pop("convert_callback", None)

        def check(candidate):
            if chained is not None:
                candidate = chained(candidate)
            try:
                check_file(candidate, "FBX texture", MAX_IMAGE_BYTES)
            except RequestError as error:
                problems.append(str(error))
                # A name that cannot exist: Blender makes a placeholder.
                return os.path.join(candidate, "\u2026zarnith-left-out")
            return candidate

        return original(imagepath, *args, convert_callback=check, **kwargs)

    image_utils.load_image = checked
    try:
        yield
    finally:
        image_utils.load_image = original
