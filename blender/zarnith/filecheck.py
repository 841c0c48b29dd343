# What a file is, found out before anything opens it. Blender's importers
# open what a sent file names without asking what it is: a FIFO or a socket
# there blocks Blender's main thread for good, and /dev/zero or a file on
# /proc is read until Blender's memory runs out, taking the artist's unsaved
# scene with it. So each path the add-on lets an importer open is looked at
# with stat() first: what it is, where it lies, and its size, which is what
# a reader reads, holes in the file included. Nothing here opens a file.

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
    """A path for a message: without "dir/.." steps, as the kernel resolves
    them (a folder before ".." may be a link), at most 160 characters."""
    if "/../" in path or path.endswith("/.."):
        path = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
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
        most `limit` bytes (`limit_text` says what that is), and counts
        it. A missing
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
        self._count(path, info)
        return True
