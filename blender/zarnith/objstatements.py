# OBJ and MTL statements as Blender 3.4's reader reads them (traced): every
# byte up to " " (control bytes included) is a blank at a line's start and
# between a keyword and its value; a value's end is trimmed of space, tab,
# CR and LF only (a trailing vertical tab or form feed stays in a name); and
# a backslash followed by any blanks and a newline joins two lines. The
# add-on's own reading of names (references) knows the plain blanks; a
# statement whose bytes Blender would read otherwise is not guessed at but
# refused (unclear_statements). The material names an OBJ uses are read as
# Blender reads them (material_uses): the keyword and the one byte after it
# dropped, the rest trimmed of space, tab, CR and LF only, control bytes
# kept; a joined line is not guessed at.

import mmap
import os
import re

# Control bytes other than tab, LF and CR: Blender reads them as blanks
# where Python's split() does not, and keeps some of them in a name's end.
_UNCLEAR_BYTE = rb"[\x00-\x08\x0b\x0c\x0e-\x1f]"
_LINE_WITH_UNCLEAR_BYTE = re.compile(rb"^[^\n]*" + _UNCLEAR_BYTE + rb"[^\n]*", re.MULTILINE)
# A backslash that Blender's reader joins to the next line across blanks,
# the CR of a CRLF line end included: it keeps them inside the joined name.
_CONTINUATION_WITH_BLANKS = re.compile(rb"\\[\x00-\x09\x0b-\x20]+\n")
# A line that Blender joins to the next one (when a newline follows).
_JOINED_END = re.compile(rb"\\[\x00-\x20]*\Z")
# Where an OBJ may use more materials than are worth matching by name.
MAX_MATERIAL_USES = 200000
_BLANK = re.compile(rb"[\x00-\x20]")
_NOT_BLANK = re.compile(rb"[^\x00-\x20]")
# The line ends Blender trims off a name.
_TRIMMED = b" \t\r\n"


def _blank_run_end(data, start, end):
    """The first position from `start` (before `end`) of a byte Blender
    does not read as a blank."""
    found = _NOT_BLANK.search(data, start, end)
    return end if found is None else found.start()


def _keyword(data, start, end):
    """The first word of the line data[start:end] as Blender reads it."""
    start = _blank_run_end(data, start, end)
    found = _BLANK.search(data, start, end)
    return data[start:end if found is None else found.start()]


def _line_bounds(data, position):
    start = data.rfind(b"\n", 0, position) + 1
    end = data.find(b"\n", position)
    return start, (len(data) if end < 0 else end)


def line_number(data, position):
    """The number (from 1) of the line holding data[position] (bytes or a
    mapped file), counted a slice at a time."""
    step = 16 * 1024 * 1024
    return 1 + sum(data[at:min(at + step, position)].count(b"\n")
                   for at in range(0, position, step))


def unclear(text):
    """Whether Blender reads the statement `text` (with the newline that
    ends it, if any) otherwise than the add-on."""
    return bool(re.search(_UNCLEAR_BYTE, text) or _CONTINUATION_WITH_BLANKS.search(text))


def statement_start(data, line_start, position):
    """Whether Blender reads data[position:] as the start of a statement:
    only blanks, as it reads them, lie before it on its line."""
    return _blank_run_end(data, line_start, position) == position


def first_unclear_statement(data, names_files):
    """The number (from 1) of the first line of an MTL or OBJ text whose
    statement Blender reads otherwise than the add-on does (a control byte
    other than tab, CR and LF; a line joined to the next across blanks),
    or None. Only statements `names_files(keyword)` says may name a file
    count; comments and lines of blanks do not."""
    found = []
    for pattern in (_LINE_WITH_UNCLEAR_BYTE, _CONTINUATION_WITH_BLANKS):
        for match in pattern.finditer(data):
            start, end = _line_bounds(data, match.start())
            keyword = _keyword(data, start, end)
            # A backslash is no blank: a joined line has a keyword.
            if keyword and not keyword.startswith(b"#") and names_files(keyword):
                found.append(line_number(data, start))
                break
    return min(found) if found else None


def material_uses(path):
    """The material names (bytes) an OBJ's `usemtl` statements give, as
    Blender's importer reads them, in the order it makes the materials
    (first use first); None when a statement is joined to another line, a
    name is empty or the file uses more than MAX_MATERIAL_USES, and its
    reading is not certain."""
    if os.path.getsize(path) == 0:
        return []
    names = []
    seen = set()
    count = 0
    with open(path, "rb") as handle, mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as data:
        at = data.find(b"usemtl")
        while at >= 0:
            start, end = _line_bounds(data, at)
            following = at + 6
            if statement_start(data, start, at) and (following == end
                                                     or data[following] <= 0x20):
                count += 1
                if count > MAX_MATERIAL_USES:
                    return None
                # Joined to the line before or after it.
                if (_JOINED_END.search(data[start:end])
                        or _JOINED_END.search(data[max(0, start - 256):max(0, start - 1)])):
                    return None
                # The keyword takes the one byte after it along.
                name = data[following + 1:end].strip(_TRIMMED)
                if not name:
                    return None
                if name not in seen:
                    seen.add(name)
                    names.append(name)
            at = data.find(b"usemtl", end)
    return names
