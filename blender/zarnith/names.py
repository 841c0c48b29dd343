# Names for the data the add-on makes. Blender gives a new data-block a free
# name by itself, but setting a name that is taken would take it away from
# the artist's data in some versions: names are therefore only ever set to
# one that no local data-block holds.

from .server import RequestError

# Blender keeps names of data to 63 bytes.
MAX_NAME_BYTES = 63


def _clipped(name):
    return name.encode("utf-8")[:MAX_NAME_BYTES].decode("utf-8", "ignore")


def readable_name(item):
    """The data-block's name, or None where Python cannot read it: Blender
    keeps bytes in names that are no UTF-8 to Python (the 5- and 6-byte
    forms of old UTF-8, say, taken from a file), and reading such a name
    raises. Such a name never equals one the add-on makes or is sent."""
    try:
        return item.name
    except UnicodeDecodeError:
        return None


def free_name(collection, wanted, owner=None):
    """`wanted`, or the first of "wanted.001", "wanted.002", ... that no
    local data-block in `collection` other than `owner` holds."""
    taken = {readable_name(item) for item in collection
             if item.library is None and item != owner}
    wanted = _clipped(wanted)
    if wanted not in taken:
        return wanted
    for number in range(1, 10000):
        suffix = ".%03d" % number
        base = wanted
        while len((base + suffix).encode("utf-8")) > MAX_NAME_BYTES:
            base = base[:-1]
        if base + suffix not in taken:
            return base + suffix
    raise RequestError("No free name is left for %s." % wanted)
