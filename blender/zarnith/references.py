# The files a sent file refers to, as Blender's importers look for them:
# an OBJ's material libraries and their maps, a glTF's buffers and images,
# an FBX's external textures, a USD layer's neighbours. Every place an
# importer may open is checked (filecheck) before it runs; what cannot be
# known in advance (an FBX's textures, found while it imports) is checked
# just before the importer opens it.
#
# Blender 3.4's OBJ importer, seen from what it opens: each `mtllib`
# statement names one file, the rest of its line (blanks kept, a line ending
# in a backslash continued on the next), joined to the OBJ's folder (cut
# to 767 bytes) even when absolute and opened as written, backslashes
# kept; the OBJ's own name with ".mtl" is read too. A map statement names a file
# after its options; the importer tries it joined to the MTL's folder (cut
# to 767 bytes), as it stands, the joined path without quotes, that with
# every underscore read as a blank (folders too), and by its bare name
# beside the MTL, each folded as text by Blender's image loader
# (blenderpaths). Since what it makes of a statement is not promised, every
# tail of a statement's words counts as a name. Each file any of those
# names leads to, by Blender's folding and by the kernel's, is looked at
# with stat(): nothing there may block or never end. For each map it cannot
# open Blender lists folders (listings): that cost is counted too.

import contextlib
import json
import mmap
import os
import re
import shutil
import struct
import tempfile
import urllib.parse

from . import blenderpaths, objstatements
from .filecheck import GIB, MIB, MAX_PATH_CHARS, display
from .listings import FolderListings
from .server import RequestError

MAX_MESH_BYTES = 4 * GIB
MAX_IMAGE_BYTES = 2 * GIB
# Text parsed here as a whole: an MTL, a glTF's JSON.
MAX_MTL_BYTES = 16 * MIB
MAX_GLTF_JSON_BYTES = 256 * MIB
# Distinct paths one send may make us look at (each name in each form the
# importer tries): far above what a kit of thousands of materials names,
# far below a lookup that runs away.
MAX_LOOKUPS = 100000
# What reading those names may cost, in characters times words of their
# statements: a real material library costs a few hundred a statement.
MAX_NAME_WORK = 16 * 1024 * 1024
# Items a glTF may list (buffers, images): each is a lookup of its own.
MAX_GLTF_ITEMS = 100000
# What a glTF buffer file may hold beyond the length its document declares
# (padding, a trailing newline).
BUFFER_SLACK_BYTES = 64 * 1024
# Depth of the empty folder an importer runs in: names climbing out of the
# working folder with "../" stay inside it.
WORKING_FOLDER_DEPTH = 8

# MTL statements whose values are numbers or names, never files.
_MTL_VALUE_KEYWORDS = {
    b"newmtl", b"Ka", b"Kd", b"Ks", b"Ke", b"Ns", b"Ni", b"d", b"Tr", b"Tf", b"illum",
    b"sharpness", b"Pr", b"Pm", b"Ps", b"Pc", b"Pcr", b"aniso", b"anisor",
}
_BLANKS = b" \t\r\v\f"
# Why a statement of an OBJ or MTL is refused unread (objstatements).
_UNCLEAR = ("with a control character or a line continued after blanks, which Blender reads "
            "otherwise than it is written")
# The statements of an MTL that may name a file: all but blank lines,
# comments and value statements, found without a Python loop over lines.
_MTL_PATH_STATEMENT = re.compile(
    rb"^[ \t\r\v\f]*(?!(?:" + b"|".join(sorted(_MTL_VALUE_KEYWORDS))
    + rb")(?:[ \t\r\v\f]|$))[^\s#][^\n]*", re.MULTILINE)
# A text USD layer's asset paths: each pair of at signs and what is between.
_USD_ASSET_PATH = re.compile(rb"@([^@]*)@")
_CONTINUED_LINE = re.compile(rb"\\\r?$", re.MULTILINE)
# How Blender 3.4 reads a map statement's options: those followed by up to
# so many numbers, and those whose words it skips (traced).
_WORD = re.compile(rb"[^ \t\r\v\f]+")
_NUMBER_OPTIONS = {b"-o": 3, b"-s": 3, b"-bm": 1}
_SKIPPED_OPTIONS = {b"-type": 1, b"-blendu": 1, b"-blendv": 1, b"-boost": 1, b"-cc": 1,
                    b"-clamp": 1, b"-imfchan": 1, b"-mm": 2, b"-t": 3, b"-texres": 1}
_NUMBER = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_MAYBE_NUMBER = re.compile(rb"[+-]?(?:inf|infinity|nan)\Z", re.IGNORECASE)


def _text(data):
    """File bytes as a path text that names the same file again."""
    return data.decode("utf-8", "surrogateescape")


class Places:
    """Where a name may lead: relative names are taken from the importer's
    working folder (cwd), names starting "//" from the open .blend's folder
    (blend_folder, None for an unsaved file: then Blender uses the working
    folder too). One send's places share what Blender would spend on the
    pictures it cannot find (listings)."""

    def __init__(self, cwd, blend_folder=None):
        self.cwd = cwd
        self.blend_folder = blend_folder
        self.listings = FolderListings()

    def as_blender_opens(self, name):
        """The files a path handed to Blender's own loaders may open: as
        Blender folds it, and as the kernel reads it."""
        found = []
        for form in blenderpaths.image_names(name):
            found += blenderpaths.opened(form, self.blend_folder, self.cwd)
        return found

    def as_blender_loads(self, name):
        """The one path Blender's image loader opens for `name`."""
        return blenderpaths.as_blender_opens(name.replace("\\", "/"), self.cwd)


# --- OBJ and MTL ------------------------------------------------------------

def _continued(lines):
    """Each of a file's lines, and, where a line ends in a backslash, also
    the statement joined with the following lines by a blank (as the OBJ
    importer reads it), up to MAX_PATH_CHARS."""
    for number, line in enumerate(lines):
        yield line
        yield from _joined(lines, number)


def _joined(lines, number):
    joined = lines[number]
    following = number + 1
    while (joined.rstrip(b"\r").endswith(b"\\") and following < len(lines)
           and len(joined) <= MAX_PATH_CHARS):
        joined = joined.rstrip(b"\r")[:-1] + b" " + lines[following]
        following += 1
        yield joined


def _mtl_statements(data):
    """The statements of an MTL that may name a file, and each line ending
    in a backslash joined with the lines after it."""
    for found in _MTL_PATH_STATEMENT.finditer(data):
        yield found.group(0)
    for found in _CONTINUED_LINE.finditer(data):
        start = data.rfind(b"\n", 0, found.start()) + 1
        # The line and enough after it to be joined up to MAX_PATH_CHARS.
        yield from _joined(data[start:found.end() + 1 + MAX_PATH_CHARS].split(b"\n"), 0)


def _mtl_names_files(keyword):
    """Whether an MTL statement of `keyword` (as Blender reads it) may name
    a file."""
    return keyword not in _MTL_VALUE_KEYWORDS


def _tails(value):
    """Every name a statement's value may hold: each tail of its words, as
    written and with single blanks."""
    words = value.split()
    found = set()
    position = 0
    for number, word in enumerate(words):
        start = value.index(word, position)
        position = start + len(word)
        found.add(value[start:].strip(_BLANKS))
        found.add(b" ".join(words[number:]))
    return found


def _name_forms(name):
    """The spellings the importer tries for one name: a map's "\\" read as
    "/", an `mtllib` name's kept as written."""
    forms = {name, name.replace(b"\\", b"/")}
    forms |= {form.replace(b"_", b" ") for form in forms} | {form.replace(b" ", b"_")
                                                             for form in forms}
    forms |= {form.replace(b'"', b"") for form in forms}
    return forms


def _obj_names(value):
    """The names (text) a statement's value may hold, in each spelling."""
    found = set()
    for tail in _tails(value):
        for form in _name_forms(tail):
            text = _text(form)
            if text.strip():
                found.add(text)
    return found


def _library_paths(path, name, places):
    """Where an OBJ's `mtllib` name may lead: joined to the OBJ's folder
    (even when absolute; the folder as the importer keeps it, and whole),
    as it stands, and by its bare name beside it."""
    folder = os.path.dirname(path)
    kept = blenderpaths.folder_part(path)
    found = {os.path.join(folder, name.lstrip("/")),
             kept + ("" if kept.endswith("/") else "/") + name.lstrip("/")}
    found.update(places.as_blender_opens(folder + "/" + name))
    found.update(places.as_blender_opens(name))
    bare = name.rpartition("/")[2]
    if bare:
        found.add(os.path.join(folder, bare))
    return found


def map_attempts(library, name):
    """The names Blender's OBJ importer tries, in its order, for a map
    `name` of the MTL at `library`: joined to the MTL's folder as it keeps
    it, as it stands, the joined name without quotes (the folders' too),
    that with every "_" read as a blank, and the bare name in the MTL's
    folder (traced)."""
    kept = blenderpaths.folder_part(library)
    joined = kept + name
    attempts = [joined, name]
    unquoted = joined.replace('"', "")
    if unquoted != joined:
        attempts.append(unquoted)
    spaced = unquoted.replace("_", " ")
    if spaced not in (unquoted, joined):
        attempts.append(spaced)
    bare = kept + name.rpartition("/")[2]
    if bare != joined:
        attempts.append(bare)
    return attempts


def _map_paths(library, name, places):
    """Where an MTL's map name may lead: each of the importer's attempts,
    and the name joined to the MTL's whole folder; each as Blender's image
    loader folds it, and as the kernel reads it."""
    folder = os.path.dirname(library)
    found = set()
    for joined in map_attempts(library, name) + [folder + "/" + name,
                                                 folder + "/" + name.rpartition("/")[2]]:
        found.update(places.as_blender_opens(joined))
    return found


def _statement_value(statement, what, path):
    if len(statement) > MAX_PATH_CHARS:
        raise RequestError("The %s has a statement longer than %d characters: %s"
                           % (what, MAX_PATH_CHARS, display(path)))
    parts = statement.split(None, 1)
    return parts[1] if len(parts) == 2 else b""


class _Lookups:
    """The paths one send looks at, each once, and what reading the names
    that lead to them costs; both bounded."""

    def __init__(self):
        self.paths = set()
        self.work = 0

    def spend(self, what, path, statement):
        words = statement.count(b" ") + statement.count(b"\t") + 1
        self.work += len(statement) * words
        if self.work > MAX_NAME_WORK:
            raise RequestError("The %s names its files in more words than can be checked: %s"
                               % (what, display(path)))

    def new(self, what, path, candidates):
        """The candidates not looked at yet, in a stable order."""
        fresh = sorted(set(candidates) - self.paths)
        self.paths.update(fresh)
        if len(self.paths) > MAX_LOOKUPS:
            raise RequestError("The %s leads to more than %d places to look: %s"
                               % (what, MAX_LOOKUPS, display(path)))
        return fresh


def _material_library_statements(path):
    """The `mtllib` statements of an OBJ, wherever they are in it; the file
    is mapped, not read into memory. One pass: a line holding the word many
    times is looked back on once."""
    found = []
    if os.path.getsize(path) == 0:
        return found
    with open(path, "rb") as handle, mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as data:
        start = 0
        line_start = 0
        while True:
            at = data.find(b"mtllib", start)
            if at < 0:
                return found
            newline = data.rfind(b"\n", start, at)
            if newline >= 0:
                line_start = newline + 1
            start = at + 6
            if not objstatements.statement_start(data, line_start, at):
                # Not at the start of a statement: nor is any later on its line.
                line_end = data.find(b"\n", at)
                if line_end < 0:
                    return found
                start = line_start = line_end + 1
                continue
            end = at
            # The statement and the lines a trailing backslash continues it on.
            while True:
                line_end = data.find(b"\n", end)
                if line_end < 0:
                    line_end = len(data)
                if line_end - at > MAX_PATH_CHARS:
                    raise RequestError("The OBJ file has an mtllib statement longer than %d "
                                       "characters: %s" % (MAX_PATH_CHARS, display(path)))
                if not data[end:line_end].rstrip(b"\r").endswith(b"\\") or line_end == len(data):
                    break
                end = line_end + 1
            if objstatements.unclear(data[line_start:line_end + 1]):
                raise RequestError("The OBJ file names a material library on line %d %s: %s"
                                   % (objstatements.line_number(data, line_start), _UNCLEAR,
                                      display(path)))
            found.append(data[at:line_end])
            start = line_end
            line_start = line_end


def blender_map_names(value):
    """The names Blender 3.4 reads from a map statement's value, as traced:
    it drops the options it knows with their arguments (up to three numbers
    after -o and -s, one after -bm, a fixed count of words after the
    others) and takes the rest, trimmed. A word it may or may not read as a
    number ("inf") gives both readings. Only what Blender spends is
    estimated from this; the checks for what may block take every tail."""
    words = [(found.group(0), found.start()) for found in _WORD.finditer(value)]
    names = set()
    pending = [0]
    seen = set()
    while pending:
        at = pending.pop()
        if at in seen or at >= len(words):
            continue
        seen.add(at)
        word = words[at][0]
        if word in _NUMBER_OPTIONS:
            at += 1
            for _ in range(_NUMBER_OPTIONS[word]):
                if at < len(words) and _NUMBER.match(words[at][0]):
                    at += 1
                elif at < len(words) and _MAYBE_NUMBER.match(words[at][0]):
                    pending.append(at)
                    at += 1
                else:
                    break
            pending.append(at)
        elif word in _SKIPPED_OPTIONS:
            pending.append(at + 1 + _SKIPPED_OPTIONS[word])
        else:
            names.add(_text(value[words[at][1]:].strip(_BLANKS)).replace("\\", "/"))
    return names


def _missing_map_cost(library, value, places, seen):
    """What Blender's search for the map of one statement costs in folder
    entries, for the costliest name Blender may read from it; a name in
    `seen` (looked for before: Blender reuses that image) costs nothing."""
    cost = 0
    names = blender_map_names(value) - seen
    seen |= names
    for name in names:
        attempts = [places.as_blender_loads(attempt) for attempt in map_attempts(library, name)]
        cost = max(cost, places.listings.cost(attempts))
    return cost


def check_obj(path, checker, places):
    """An OBJ's material libraries and the maps they name, at every path
    the importer may open for them; what Blender spends looking for the
    missing ones is counted in the send's listings."""
    lookups = _Lookups()
    libraries = {os.path.splitext(path)[0] + ".mtl"}
    for statement in _material_library_statements(path):
        for line in _continued(statement.split(b"\n")):
            lookups.spend("OBJ file", path, line)
            for name in _obj_names(_statement_value(line, "OBJ file", path)):
                libraries |= _library_paths(path, name, places)
            if len(libraries) > MAX_LOOKUPS:
                lookups.new("OBJ file", path, libraries)  # refuses
    parsed = set()
    for library in lookups.new("OBJ file", path, libraries):
        if not checker.file(library, "material library (MTL)", MAX_MTL_BYTES, required=False):
            continue
        info = os.stat(library)
        if (info.st_dev, info.st_ino) in parsed:
            continue  # the same file by another name
        parsed.add((info.st_dev, info.st_ino))
        with open(library, "rb") as handle:
            data = handle.read(MAX_MTL_BYTES + 1)
        if len(data) > MAX_MTL_BYTES:
            raise RequestError("The material library grew while it was read: %s"
                               % display(library))
        what = "material library %s" % os.path.basename(library)
        unclear = objstatements.first_unclear_statement(data, _mtl_names_files)
        if unclear is not None:
            raise RequestError("The %s names a file on line %d %s: %s"
                               % (what, unclear, _UNCLEAR, display(library)))
        names = set()
        values = set()
        for line in _mtl_statements(data):
            lookups.spend(what, library, line)
            value = _statement_value(line, what, library)
            names |= _obj_names(value)
            values.add(value)
        maps = set()
        for name in names:
            maps |= _map_paths(library, name, places)
        for image in lookups.new(what, library, maps):
            checker.file(image, "texture of %s" % os.path.basename(library), MAX_IMAGE_BYTES,
                         required=False)
        # Blender looks for a map once per path: a name repeated costs once.
        seen = set()
        for value in sorted(values):
            places.listings.spend(_missing_map_cost(library, value, places, seen), what, library)


# --- glTF and GLB -----------------------------------------------------------

def _glb_document(path, size):
    """The JSON document of a GLB and the length of its binary chunk (None
    when there is none). A GLB whose header does not match the file is
    refused: the importer reads the whole file before it looks. Chunks after
    the first two are the importer's to pass over, as readers of the format
    must."""
    with open(path, "rb") as handle:
        header = handle.read(20)
        if len(header) < 20 or header[:4] != b"glTF":
            return None, None  # the importer says what is wrong with it
        _, _, declared, json_length, json_type = struct.unpack("<4sIII4s", header)
        if declared != size:
            raise RequestError("The GLB file is %d bytes but its header says %d: %s"
                               % (size, declared, display(path)))
        if json_type != b"JSON" or json_length > MAX_GLTF_JSON_BYTES or 20 + json_length > size:
            return None, None
        text = handle.read(json_length)
        binary = None
        rest = size - 20 - json_length
        if rest >= 8:
            binary, kind = struct.unpack("<I4s", handle.read(8))
            if kind != b"BIN\0":
                binary = None  # the importer takes no other chunk for the buffer
    return _json_object(text), binary


def _json_object(text):
    try:
        document = json.loads(text.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    return document if isinstance(document, dict) else None


def _listed(document, key, path):
    listed = document.get(key)
    if not isinstance(listed, list):
        return []
    if len(listed) > MAX_GLTF_ITEMS:
        raise RequestError("The glTF file lists more than %d %s: %s"
                           % (MAX_GLTF_ITEMS, key, display(path)))
    return [entry if isinstance(entry, dict) else {} for entry in listed]


def _embedded(uri):
    """Whether the importer decodes the URI itself instead of opening a file."""
    return uri.startswith("data:") and ";base64," in uri


def _declared_length(buffer):
    length = buffer.get("byteLength")
    return length if type(length) is int and length >= 0 else None


def check_gltf(path, mesh_format, checker, places):
    """A glTF's (or GLB's) buffers, which must be there and no larger than
    their declared length, and its images, which may be missing; each at
    the path Blender's glTF importer opens. What Blender spends looking for
    the missing images is counted in the send's listings."""
    size = os.path.getsize(path)
    binary = None
    if mesh_format == "glb":
        document, binary = _glb_document(path, size)
    else:
        if size > MAX_GLTF_JSON_BYTES:
            raise RequestError("The glTF file is larger than 256 MiB: %s" % display(path))
        with open(path, "rb") as handle:
            document = _json_object(handle.read(MAX_GLTF_JSON_BYTES + 1))
    if document is None:
        return  # the importer says what is wrong with it
    folder = os.path.dirname(path)
    for number, buffer in enumerate(_listed(document, "buffers", path)):
        length = _declared_length(buffer)
        uri = buffer.get("uri")
        if length is None:
            raise RequestError("Buffer %d of the glTF file declares no valid byteLength: %s"
                               % (number, display(path)))
        if not isinstance(uri, str):
            if number == 0 and binary is not None and binary > length + BUFFER_SLACK_BYTES:
                raise RequestError("The GLB's binary chunk is larger than its buffer declares "
                                   "(%d bytes): %s" % (length, display(path)))
            continue
        if _embedded(uri):
            continue
        # Read by Python's open(), whole, whatever its length.
        checker.file(os.path.join(folder, urllib.parse.unquote(uri)), "glTF buffer",
                     length + BUFFER_SLACK_BYTES,
                     limit_text="the %d bytes the glTF file declares for it" % length)
    # The importer makes each image's path absolute with Python (which folds
    # it as text), then hands it to Blender's image loader, which reads "\\"
    # as "/" and folds again. A "data:" URI without base64 is read whole by
    # Python's open(), as a buffer is, through the kernel.
    images = set()
    loaded = set()
    for image in _listed(document, "images", path):
        uri = image.get("uri")
        if not isinstance(uri, str) or _embedded(uri):
            continue
        if uri.startswith("data:"):
            checker.file(os.path.join(folder, urllib.parse.unquote(uri)), "glTF image",
                         MAX_IMAGE_BYTES, required=False)
            continue
        opened = os.path.abspath(os.path.join(folder, os.path.normpath(urllib.parse.unquote(uri))))
        images.update(places.as_blender_opens(opened))
        loaded.add(places.as_blender_loads(opened))
    for target in sorted(images):
        checker.file(target, "glTF image", MAX_IMAGE_BYTES, required=False)
    # Blender looks for each missing picture once per path.
    for target in sorted(loaded):
        places.listings.spend(places.listings.cost([target]), "glTF file", path)


# --- USD --------------------------------------------------------------------

def check_usd(path, mesh_format, checker, places):
    """A text USD layer's asset paths (@...@), at each path they may lead
    to. What a binary layer refers to is packed in it and is not looked
    into."""
    folder = os.path.dirname(path)
    if mesh_format == "usda" or (mesh_format == "usd" and _starts_with(path, b"#usda")):
        lookups = _Lookups()
        found = set()
        with open(path, "rb") as handle, \
                mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as data:
            for found_name in _USD_ASSET_PATH.finditer(data):
                name = found_name.group(1)[:MAX_PATH_CHARS]
                if not name:
                    continue
                text = _text(name)
                found.add(os.path.join(folder, text))
                found.update(places.as_blender_opens(text))
                found.update(places.as_blender_opens(folder + "/" + text))
                if len(found) > MAX_LOOKUPS:
                    lookups.new("USD file", path, found)  # refuses
        for place in lookups.new("USD file", path, found):
            checker.file(place, "file the USD layer refers to", MAX_MESH_BYTES, required=False)


def _starts_with(path, prefix):
    with open(path, "rb") as handle:
        return handle.read(len(prefix)) == prefix


# --- FBX --------------------------------------------------------------------

# A name that cannot exist, given to an image whose own file was refused.
LEFT_OUT = "\u2026zarnith-left-out"


@contextlib.contextmanager
def guarded_fbx_textures(problems, checker, places):
    """Blender's FBX importer finds a texture's file only while it imports
    (beside the FBX, at its stored path, each in any letter case) and loads
    it through bpy_extras.image_utils.load_image. For the length of the
    import that function checks each file just before it is opened; a file
    that fails is not opened and its reason goes to `problems`. A texture
    found nowhere becomes a placeholder image that keeps the name as the FBX
    wrote it, which Blender's image code opens later, folded as Blender
    folds it: that name is checked too, and taken away when it fails."""
    from bpy_extras import image_utils

    original = image_utils.load_image

    def refused(name):
        try:
            for target in places.as_blender_opens(name):
                checker.file(target, "FBX texture", MAX_IMAGE_BYTES, required=False)
        except RequestError as error:
            problems.append(str(error))
            return True
        return False

    def checked(imagepath, *args, **kwargs):
        chained = kwargs.pop("convert_callback", None)

        def check(candidate):
            if chained is not None:
                candidate = chained(candidate)
            if refused(candidate):
                # A name that cannot exist: Blender makes a placeholder.
                return os.path.join(places.cwd, LEFT_OUT)
            return candidate

        image = original(imagepath, *args, convert_callback=check, **kwargs)
        if image is not None and image.packed_file is None and image.filepath \
                and refused(image.filepath):
            image.filepath = os.path.join(places.cwd, LEFT_OUT)
        return image

    image_utils.load_image = checked
    try:
        yield
    finally:
        image_utils.load_image = original


# --- Where importers run ----------------------------------------------------

@contextlib.contextmanager
def empty_working_folder():
    """Runs the block in an empty folder of the add-on's own, several
    levels deep: a name an importer takes relative to the working folder
    finds nothing of the artist's (their home, say), nor climbs out of it
    into /tmp. The previous working folder is restored after."""
    root = tempfile.mkdtemp(prefix="zarnith-")
    try:
        deepest = os.path.join(root, *(["d"] * WORKING_FOLDER_DEPTH))
        os.makedirs(deepest)
        try:
            previous = os.open(".", getattr(os, "O_PATH", os.O_RDONLY) | os.O_DIRECTORY
                               | os.O_CLOEXEC)
        except OSError:
            previous = None  # the working folder was removed: home is the next best
        os.chdir(deepest)
        try:
            yield deepest
        finally:
            if previous is not None:
                os.fchdir(previous)
                os.close(previous)
            else:
                os.chdir(os.path.expanduser("~"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
