# What a file is, found out before anything opens it. Blender's importers
# open what a sent file names without asking what it is: a FIFO or a socket
# there blocks Blender's main thread for good, and /dev/zero, a file on /proc
# or a sparse file of a few terabytes is read until Blender's memory runs
# out, taking the artist's unsaved scene with it. So each file the add-on
# lets an importer read is looked at with stat() first, and each folder an
# importer searches is listed and refused when it holds anything but
# folders and regular files. Nothing here opens a file that may block.

import errno
import os
import stat

from .server import RequestError

GIB = 1024 * 1024 * 1024
MIB = 1024 * 1024
# Everything one send may read, all files together: far above what an asset
# of a library holds, far below what a sparse or endless file claims.
MAX_SEND_BYTES = 4 * GIB
MAX_PATH_CHARS = 4096
# Folders one send may make us list, and their entries together.
MAX_FOLDERS = 256
MAX_FOLDER_ENTRIES = 500000
# A file from this size on whose data covers less than half of it is sparse:
# no asset is written that way, but a file made to look huge is.
SPARSE_FROM_BYTES = MIB

# Kernel file systems whose files are no stored data: a "regular" file there
# may be endless (/proc/self/pagemap) or block (a pipe under /proc/*/fd).
_SYSTEM_FILE_SYSTEMS = {
    "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts",
    "devtmpfs", "efivarfs", "fusectl", "hugetlbfs", "mqueue", "nfsd", "proc", "pstore",
    "rpc_pipefs", "securityfs", "selinuxfs", "sysfs", "tracefs",
}


class MissingFile(RequestError):
    """A file a request needs is not there."""


def display(path):
    """A path for a message: without "dir/.." steps, at most 160 characters."""
    # Names read from files keep their undecodable bytes as surrogates.
    path = os.path.normpath(path).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return path if len(path) <= 160 else "\u2026" + path[-159:]


def size_text(limit):
    if limit >= GIB:
        return "%d GiB" % (limit // GIB)
    if limit >= MIB:
        return "%d MiB" % (limit // MIB)
    return "%d bytes" % limit


def _special_kind(mode):
    """What a file of this mode is when reading it could block or never
    end, else None."""
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return None


def _system_devices():
    """{(major, minor)} of the mounted kernel file systems; empty where the
    system does not say (not Linux)."""
    found = set()
    try:
        with open("/proc/self/mountinfo", "rb") as table:
            lines = table.read(16 * MIB).split(b"\n")
    except OSError:
        return found
    for line in lines:
        fields = line.split(b" ")
        try:
            separator = fields.index(b"-")
            kind = fields[separator + 1].decode("utf-8", "replace")
            major, minor = fields[2].split(b":")
        except (ValueError, IndexError):
            continue
        if kind in _SYSTEM_FILE_SYSTEMS:
            found.add((int(major), int(minor)))
    return found


class Checker:
    """Checks for one send: which files it reads and how many bytes they
    come to. A file is counted once, whatever name it is reached by."""

    def __init__(self, limit=MAX_SEND_BYTES):
        self.limit = limit
        self.total = 0
        self._counted = set()
        self._system = None
        self._listed = {}
        self._entries = 0

    def _on_system_file_system(self, info):
        if self._system is None:
            self._system = _system_devices()
        return (os.major(info.st_dev), os.minor(info.st_dev)) in self._system

    def _count(self, path, info):
        key = (info.st_dev, info.st_ino)
        if key in self._counted:
            return
        self._counted.add(key)
        self.total += info.st_size
        if self.total > self.limit:
            raise RequestError("The files this send would read come to more than %s (at %s)."
                               % (size_text(self.limit), display(path)))

    def file(self, path, what, limit, required=True, limit_text=None):
        """Checks that `path` is a readable regular file of stored data, at
        most `limit` bytes (`limit_text` says what that is) and not mostly
        holes, and counts it. A missing
        file raises RequestError when `required`, else returns False (the
        importer goes without it); so does one this process cannot read
        (the importer cannot open it either). True when usable."""
        if len(path) > MAX_PATH_CHARS or "\0" in path:
            raise RequestError("The %s path is not valid." % what)
        try:
            info = os.stat(path)
        except OSError as error:
            if error.errno in (errno.ENOENT, errno.ENOTDIR):
                if not required:
                    return False
                raise MissingFile("The %s does not exist: %s" % (what, display(path))) from None
            if not required and error.errno in (errno.EACCES, errno.ELOOP, errno.ENAMETOOLONG):
                return False
            raise RequestError("The %s cannot be read: %s (%s)"
                               % (what, display(path), error.strerror)) from None
        kind = _special_kind(info.st_mode)
        if kind is not None:
            raise RequestError("The %s is %s, not a file: %s" % (what, kind, display(path)))
        if stat.S_ISDIR(info.st_mode):
            if not required:
                return False
            raise RequestError("The %s is a folder: %s" % (what, display(path)))
        if not stat.S_ISREG(info.st_mode):
            raise RequestError("The %s is not a regular file: %s" % (what, display(path)))
        if self._on_system_file_system(info):
            raise RequestError("The %s lies on a system file system: %s" % (what, display(path)))
        if not os.access(path, os.R_OK):
            if not required:
                return False
            raise RequestError("The %s cannot be read: %s" % (what, display(path)))
        if info.st_size > limit:
            raise RequestError("The %s is larger than %s: %s"
                               % (what, limit_text or size_text(limit), display(path)))
        if _mostly_holes(path, info):
            raise RequestError("The %s is mostly empty space (a sparse file): %s"
                               % (what, display(path)))
        self._count(path, info)
        return True

    def folder(self, folder, looked_for):
        """Lists a folder an importer searches for `looked_for` ("the maps
        of a.mtl") and refuses it when it holds an entry that could block
        or never end: a FIFO, a socket, a device, or a link to one. Returns
        {name: entry}, empty for a folder that is not there (nothing can be
        opened in it). Each folder is listed once per send."""
        try:
            info = os.stat(folder)
        except OSError as error:
            if error.errno in (errno.ENOENT, errno.ENOTDIR, errno.EACCES, errno.ELOOP,
                               errno.ENAMETOOLONG):
                return {}  # nothing in it can be opened
            raise RequestError("Blender would look for %s in %s, which cannot be read (%s)."
                               % (looked_for, display(folder), error.strerror)) from None
        if not stat.S_ISDIR(info.st_mode):
            return {}
        key = (info.st_dev, info.st_ino)
        if key in self._listed:
            return self._listed[key]
        if len(self._listed) >= MAX_FOLDERS:
            raise RequestError("Blender would look for %s in more than %d folders."
                               % (looked_for, MAX_FOLDERS))
        if self._on_system_file_system(info):
            raise RequestError("Blender would look for %s on a system file system: %s"
                               % (looked_for, display(folder)))
        entries = {}
        try:
            with os.scandir(folder) as listing:
                for entry in listing:
                    self._entries += 1
                    if self._entries > MAX_FOLDER_ENTRIES:
                        raise RequestError("The folders Blender would search for %s hold more "
                                           "than %d entries." % (looked_for, MAX_FOLDER_ENTRIES))
                    kind = _entry_kind(entry)
                    if kind is not None:
                        raise RequestError("Blender would look for %s in a folder that holds "
                                           "%s: %s" % (looked_for, kind, display(entry.path)))
                    entries[entry.name] = entry
        except OSError as error:
            # Files in it may still be opened by name: what they are is unknown.
            raise RequestError("Blender would look for %s in %s, which cannot be listed (%s)."
                               % (looked_for, display(folder), error.strerror)) from None
        self._listed[key] = entries
        return entries


def _entry_kind(entry):
    """What a folder entry is when opening it could block or never end
    (a link counts as what it leads to), else None."""
    try:
        if entry.is_symlink():
            try:
                mode = entry.stat(follow_symlinks=True).st_mode
            except OSError:
                return None  # a link to nothing: opening it fails at once
        elif entry.is_dir(follow_symlinks=False) or entry.is_file(follow_symlinks=False):
            return None
        else:
            mode = entry.stat(follow_symlinks=False).st_mode
    except OSError:
        return None  # gone since it was listed
    return _special_kind(mode)


def _mostly_holes(path, info):
    """Whether less than half of a large file holds data. Cheap for a
    normal file: its allocated blocks already cover it. Otherwise the file
    is asked where its data lies (a compressing file system allocates few
    blocks to a file that is all data)."""
    if info.st_size < SPARSE_FROM_BYTES or info.st_blocks * 512 >= info.st_size // 2:
        return False
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        opened = os.fstat(fd)
        if not stat.S_ISREG(opened.st_mode):
            return True  # swapped for something else since it was looked at
        data = 0
        position = 0
        for _ in range(4096):
            try:
                start = os.lseek(fd, position, os.SEEK_DATA)
                end = os.lseek(fd, start, os.SEEK_HOLE)
            except OSError as error:
                if error.errno == errno.ENXIO:
                    break  # no data after position
                return False  # the file system does not say: take it as data
            data += end - start
            position = end
            if data * 2 >= opened.st_size:
                return False
        else:
            return False  # data in many pieces is no hole left on purpose
        return data * 2 < opened.st_size
    finally:
        os.close(fd)
