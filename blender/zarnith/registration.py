# The registration file through which the Zarnith app finds this Blender:
# one small JSON file per Blender process in the user's state folder,
# rewritten every few seconds so that the app can tell a live Blender from
# one that crashed (it ignores files older than 15 seconds).

import json
import os
import secrets
import stat
import time

# Well inside the app's 15 second freshness window, even on a busy machine.
REFRESH_SECONDS = 4.0


def registration_folder():
    base = os.environ.get("XDG_STATE_HOME", "")
    # A relative value is invalid for an XDG base folder and is ignored.
    if not base or not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, "Kolvex", "dcc_instances")


def prepare_folder(folder):
    """Creates the folder private to the user when missing. The app reads only
    a folder that the user owns and nobody else can write to, so a folder
    that others can write to is made private; one owned by someone else is
    refused. Returns an error text, or None."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    info = os.lstat(folder)
    if stat.S_ISLNK(info.st_mode):
        info = os.stat(folder)
    if not stat.S_ISDIR(info.st_mode):
        return "%s is not a folder" % folder
    if info.st_uid != os.geteuid():
        return "%s belongs to another user" % folder
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        os.chmod(folder, 0o700)
    return None


def remove_stale(folder):
    """Removes the files of Blender processes that ended without removing
    their own (a crash, a kill). Only this add-on's names are looked at."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        parts = name.split("-")
        if len(parts) != 3 or parts[0] != "blender" or not name.endswith(".json"):
            continue
        try:
            pid = int(parts[1])
        except ValueError:
            continue
        if pid <= 0 or pid == os.getpid():
            continue
        try:
            os.kill(pid, 0)
            continue  # still running (or another user's process)
        except ProcessLookupError:
            pass
        except OSError:
            continue
        path = os.path.join(folder, name)
        try:
            if stat.S_ISREG(os.lstat(path).st_mode):
                os.unlink(path)
        except OSError:
            pass


class Registration:
    """One registration file, owned by this process."""

    def __init__(self, port, folder=None):
        self.port = port
        self.folder = folder or registration_folder()
        self.session_id = secrets.token_hex(8)
        name = "blender-%d-%s.json" % (os.getpid(), self.session_id)
        self.path = os.path.join(self.folder, name)
        # Does not match the app's "blender-*.json", so a half-written file
        # is never read.
        self._temp_path = os.path.join(self.folder, ".%s.tmp" % name)
        self._last_write = 0.0
        self._last_blend_file = None

    def write(self, blender_version, blend_file):
        error = prepare_folder(self.folder)
        if error:
            raise OSError(error)
        if self._last_write == 0.0:
            remove_stale(self.folder)
        record = {
            "protocol": 1,
            "integration": "blender",
            "pid": os.getpid(),
            "session_id": self.session_id,
            "port": self.port,
            "blender_version": blender_version,
            "blend_file": blend_file,
            "updated_at": int(time.time() * 1000),
        }
        data = json.dumps(record, ensure_ascii=False).encode("utf-8")
        try:
            os.unlink(self._temp_path)
        except FileNotFoundError:
            pass
        fd = os.open(self._temp_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                     | os.O_CLOEXEC, 0o600)
        try:
            with os.fdopen(fd, "wb") as out:
                out.write(data)
            os.replace(self._temp_path, self.path)
        except BaseException:
            try:
                os.unlink(self._temp_path)
            except OSError:
                pass
            raise
        self._last_write = time.monotonic()
        self._last_blend_file = blend_file

    def refresh_if_due(self, blender_version, blend_file):
        """Rewrites the file when it is getting old or the open document changed."""
        if (time.monotonic() - self._last_write >= REFRESH_SECONDS
                or blend_file != self._last_blend_file):
            self.write(blender_version, blend_file)

    def remove(self):
        for path in (self.path, self._temp_path):
            try:
                os.unlink(path)
            except OSError:
                pass
