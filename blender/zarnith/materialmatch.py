# Which material of an import is the file's material the app names. The app
# names a material as the file does (its bytes read as UTF-8, a byte that is
# none read as U+FFFD); Blender names what it imports as it names any data
# (traced, Blender 3.4): the file's bytes cut to 63, invalid UTF-8 dropped
# (the OBJ importer) or kept as U+FFFD (the FBX importer, in Python), and,
# when the name is taken, a ".NNN" put in place of a number the name ends in
# or after it, the name before it cut to make room. A name that Blender
# made unique may stand for more than one of the file's materials: where the
# order in which the importer made them is known (an OBJ's first uses), the
# names are made again as Blender makes them, in that order; where the
# importer was seen making each (the FBX importer, which names a long name
# after its hash), that is used; otherwise a material is matched only where
# one candidate is left.
#
# Names are compared as the importer made them: no blank is trimmed beyond
# what it trims (the OBJ importer space, tab, CR and LF at the ends, the FBX
# importer nothing), so a name ending in a no-break space is its own. A
# material whose name Python cannot read (bytes Blender keeps that are no
# UTF-8 to Python) is no candidate for any name.

from .names import readable_name

REPLACEMENT = "\ufffd"
MAX_NAME_BYTES = 63
# What Blender keeps of a name before a ".NNN" it adds.
_KEPT_BEFORE_NUMBER = (MAX_NAME_BYTES - 5, MAX_NAME_BYTES - 4)


def _cut(text, size):
    return text.encode("utf-8", "surrogateescape")[:size].decode("utf-8", "ignore")


def id_name(raw):
    """The name Blender gives data it makes from the bytes `raw`, before it
    makes it unique: cut to 63 bytes, then invalid UTF-8 dropped."""
    return raw[:MAX_NAME_BYTES].decode("utf-8", "ignore")


def _key(text):
    """A name as the app and Blender may both have read it: without the
    bytes that are no UTF-8 (each reads them its own way)."""
    return text.replace(REPLACEMENT, "")


# The bytes at which the app's OBJ reader ends a line where Blender's reads
# on (it ends lines at LF alone).
_APP_OBJ_LINE_ENDS = (b"\0", b"\f", b"\r")


def app_obj_reading(raw):
    """The name the app reads from the bytes Blender's OBJ importer took for
    a `usemtl` name (its statement's rest, trimmed of space, tab, CR and
    LF): the app's reader ends the line at NUL, form feed and CR as well,
    and trims spaces and tabs at its ends."""
    for end in _APP_OBJ_LINE_ENDS:
        raw = raw.split(end, 1)[0]
    return raw.strip(b" \t")


def app_fbx_reading(raw):
    """The name the app reads from an FBX material's name: as it stands."""
    return raw


def _without_number(name):
    base, dot, digits = name.rpartition(".")
    if dot and base and digits.isdigit() and digits.isascii():
        return base
    return name


def sent_stems(wanted):
    """The names Blender may have started from for a file's material that
    the app read as `wanted`: U+FFFD kept (the FBX importer), or dropped
    with the bytes it stands for, each of which came before Blender's cut
    (the OBJ importer)."""
    stems = {_cut(wanted, MAX_NAME_BYTES)}
    dropped = wanted.replace(REPLACEMENT, "")
    for count in range(min(wanted.count(REPLACEMENT), MAX_NAME_BYTES) + 1):
        stems.add(_cut(dropped, MAX_NAME_BYTES - count))
    stems.discard("")
    return stems


def may_be_named(name, stem):
    """Whether Blender may have named data made from `stem` `name`: the stem
    itself, or made unique: the stem without the number it ends in, cut to
    make room for one, with a ".NNN" (or, where it was cut, without)."""
    if name == stem:
        return True
    base = _without_number(stem)
    kept = {base} | {_cut(base, size) for size in _KEPT_BEFORE_NUMBER}
    if name in kept and name != base:
        return True
    own = _without_number(name)
    return own != name and own in kept


class Matched:
    """The outcome for one material the app names: the material, or why
    there is none (`candidates` lists the names it could be)."""

    def __init__(self, material=None, candidates=()):
        self.material = material
        self.candidates = sorted(candidates)


def by_candidates(wanted_names, made):
    """{wanted: Matched} for the app's names and the materials an import
    made, by the names Blender may have given each: a material is bound
    where it is the one candidate left once the others are bound."""
    candidates = {}
    readable = [(material, readable_name(material)) for material in made]
    readable = [(material, name) for material, name in readable if name is not None]
    for wanted in wanted_names:
        stems = sent_stems(wanted)
        candidates[wanted] = {material for material, name in readable
                              if any(may_be_named(name, stem) for stem in stems)}
    bound = {}
    while True:
        taken = set(bound.values())
        sole = {}
        for wanted, found in candidates.items():
            left = found - taken
            if wanted not in bound and len(left) == 1:
                sole.setdefault(left.pop(), []).append(wanted)
        # A material that is the one candidate of two names is neither's.
        fresh = {names[0]: material for material, names in sole.items() if len(names) == 1}
        if not fresh:
            break
        bound.update(fresh)
    taken = set(bound.values())
    return {wanted: Matched(bound[wanted]) if wanted in bound
            else Matched(None, [readable_name(material) for material in found - taken])
            for wanted, found in candidates.items()}


def by_first_use(wanted_names, made, used, blender_names):
    """{wanted: Matched} where the import made one material for each of
    `used` (the file's names, bytes, in the order it made them): their
    names as `blender_names(stems)` gives them, which makes them one after
    the other as the importer did. None when the names it gives are not
    those of the materials made: the reading of the file is then not
    trusted."""
    given = blender_names([id_name(raw) for raw in used])
    by_name = {readable_name(material): material for material in made}
    if None in by_name or sorted(given) != sorted(by_name) or len(by_name) != len(made):
        return None
    return _by_file_names(wanted_names, [(raw, by_name[name]) for raw, name in zip(used, given)],
                          app_obj_reading)


def _by_file_names(wanted_names, pairs, app_reading):
    """{wanted: Matched} from (the file's name, bytes; material) pairs, the
    app's name compared with `app_reading` of the file's."""
    keys = {}
    for raw, material in pairs:
        keys.setdefault(_key(app_reading(raw).decode("utf-8", "replace")), []).append(material)
    found = {}
    for wanted in wanted_names:
        listed = keys.get(_key(wanted), [])
        found[wanted] = (Matched(listed[0]) if len(listed) == 1
                         else Matched(None, [readable_name(material) or "?"
                                             for material in listed]))
    return found


def by_record(wanted_names, made, record):
    """{wanted: Matched} from what the importer was seen making: (the file's
    name, bytes; material) for each material it made. None when that is not
    each material the import made."""
    if not record or len(record) != len(made) or {m for _, m in record} != set(made):
        return None
    return _by_file_names(wanted_names, record, app_fbx_reading)
