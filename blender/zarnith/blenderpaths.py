# The file a name leads Blender to, as Blender forms it. Blender's C code
# (its image loader, the OBJ importer's maps) copies a path into a buffer of
# FILE_MAX bytes, cutting what does not fit, takes "//" from the open .blend,
# and folds "/./", "//" and "<folder>/../" as text before it opens anything:
# `<folder>/nosuch/../../x.png` opens the folder's parent's `x.png` although
# `nosuch` does not exist, and a folder that is a symbolic link is not
# followed back up. The kernel would
# resolve the same text differently, so both readings are checked.
#
# The folding follows what Blender 3.4 was seen to open (strace on openat):
#   <mtl folder>/nosuch/../../x.png  ->  <parent of the mtl folder>/x.png
#   nosuch/../../x.png               ->  /x.png
#   a/../x.png                       ->  ./x.png
#   ../x.png                         ->  ../x.png
#   real//x.png                      ->  real/x.png
#   //x.png (unsaved .blend)         ->  x.png

import os

# Blender's path buffers hold FILE_MAX bytes, the terminating zero included;
# the OBJ importer keeps an OBJ's and an MTL's folder in one of FILE_MAXDIR.
FILE_MAX = 1024
FILE_MAXDIR = 768


def _cut(path, size=FILE_MAX):
    """`path` as a buffer of `size` bytes keeps it: its first size - 1
    bytes."""
    if len(path) * 4 < size:
        return path  # fits whatever its characters
    data = path.encode("utf-8", "surrogateescape")
    if len(data) < size:
        return path
    return data[:size - 1].decode("utf-8", "surrogateescape")


def folder_part(path):
    """The folder of a file as the OBJ importer keeps it: the text up to
    and with the last "/" or "\\" (`a\\m.obj`'s MTL is looked for in
    `a\\/`), cut to its folder buffer (a cut folder loses its
    trailing "/"; traced: an MTL 814 bytes deep has its maps looked for as
    `<first 767 bytes of the folder><name>`)."""
    return _cut(path[:max(path.rfind("/"), path.rfind("\\")) + 1], FILE_MAXDIR)


def image_names(name):
    """The names Blender's image loader opens for `name`: it reads "\\" as
    "/" (a Windows path); the name as written is kept too, which other
    readers (an OBJ's `mtllib`) open as it is."""
    return [name] if "\\" not in name else [name, name.replace("\\", "/")]


def fold(path):
    """Blender's folding of "/./", "//" and "<folder>/../" in a path, as
    text, step by step as Blender does it; a leading "//" (relative to the
    .blend) is kept. Called on paths cut to FILE_MAX, so the steps' cost
    stays small."""
    prefix = ""
    if path.startswith("//"):
        if path == "//":
            return path
        prefix, path = "//", path[2:]
    while "/./" in path:
        path = path.replace("/./", "/")
    while "//" in path:
        path = path.replace("//", "/")
    while True:
        start = path.find("/../")
        if start < 0:
            break
        before = start - 1
        if before > 0:
            # "<prefix>/<parent>/../<rest>" becomes "<prefix>/<rest>"; a
            # parent at the very start leaves "/<rest>".
            while before > 0 and path[before] != "/":
                before -= 1
            path = path[:before] + path[start + 3:]
        else:
            # "/../rest" and "x/../rest" lose their first three characters.
            path = path[3:]
    return prefix + path


def as_blender_opens(name, cwd):
    """The one path Blender's own loaders open for a name that does not
    start with "//": cut to its buffer, folded, joined to `cwd`."""
    text = _cut(name)
    if "/." in text or "//" in text:
        text = fold(text)
    return text if text.startswith("/") else cwd + "/" + text


def opened(name, blend_folder, cwd):
    """The paths Blender's file loaders may open for `name` (a path as
    handed to them): the folded text, cut to Blender's buffer and not, and
    the text as the kernel resolves it. Relative results are joined to
    `cwd`, the working folder Blender runs in; "//" names to the .blend's
    folder, or to `cwd` while the .blend is unsaved."""
    found = []
    for text, folded in ((name, False), (_cut(name), True)):
        if text.startswith("//"):
            rest = text[2:].lstrip("/")
            bases = [blend_folder] if blend_folder else []
            bases.append(cwd)
            for base in bases:
                joined = _cut(base.rstrip("/") + "/" + rest)
                found.append(fold(joined) if folded else os.path.join(base, rest))
            continue
        if folded and ("/." in text or "//" in text):
            text = fold(text)
        path = text if text.startswith("/") else cwd + "/" + text
        if path not in found:
            found.append(path)
    return found
