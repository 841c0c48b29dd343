# Ties the import port to the registration file and runs both: from a
# bpy.app.timers callback in Blender's window, or from a select() loop in
# background Blender, where timers never fire. Either way everything runs on
# Blender's main thread.
#
# Trouble (a registration folder that cannot be written, a port that cannot
# be opened) is logged once per cause, shown in the add-on's preferences and
# tried again with growing pauses; serving resumes by itself once the cause
# is gone.

import atexit
import select
import signal
import sys
import time

import bpy

from . import importer, registration, server

# How often the window's timer polls the port: short enough that a send
# feels immediate, long enough to cost nothing while idle.
POLL_SECONDS = 0.1
# Pauses between attempts after a failure: from FIRST_RETRY_SECONDS,
# doubling up to MAX_RETRY_SECONDS.
FIRST_RETRY_SECONDS = 1.0
MAX_RETRY_SECONDS = 30.0
# Blender keeps undo step names to 63 bytes.
MAX_UNDO_NAME_BYTES = 63

_service = None


def _log(text):
    print("Zarnith: %s" % text, file=sys.stderr, flush=True)


def _reason(error):
    """An OSError as "No such file or directory: /path", without Python's errno."""
    if not error.strerror:
        return str(error)
    return "%s: %s" % (error.strerror, error.filename) if error.filename else error.strerror


def _blend_file():
    try:
        return bpy.data.filepath
    except AttributeError:  # data is not reachable while Blender loads a file
        return None


class _Trouble:
    """One current problem: logged when its text changes, not every time it
    is met again, and retried after a pause that grows while it lasts."""

    def __init__(self):
        self.text = None
        self._pause = FIRST_RETRY_SECONDS
        self._retry_at = 0.0

    def due(self):
        return time.monotonic() >= self._retry_at

    def failed(self, text):
        if text != self.text:
            _log(text)
            self.text = text
            self._pause = FIRST_RETRY_SECONDS
        self._retry_at = time.monotonic() + self._pause
        self._pause = min(self._pause * 2, MAX_RETRY_SECONDS)

    def cleared(self, text):
        if self.text is not None:
            _log(text)
        self.text = None
        self._pause = FIRST_RETRY_SECONDS
        self._retry_at = 0.0


def busy_reason():
    """Why Blender cannot take an import now, or None. A modal operation
    (a grab, a sculpt stroke, a file browser) holds pointers into the scene
    that an import or a mode change would pull away. Blender 4.2 and later
    list the running ones; earlier versions do not show them to Python."""
    try:
        manager = bpy.context.window_manager
    except AttributeError:
        return None
    if manager is None:
        return None
    if manager.is_interface_locked:
        return "rendering with a locked interface"
    for window in manager.windows:
        running = getattr(window, "modal_operators", None)
        if running:
            return ", ".join(op.name or op.bl_idname for op in running)
    return None


def _undo_name(text):
    data = text.encode("utf-8")[:MAX_UNDO_NAME_BYTES]
    return data.decode("utf-8", "ignore")


def _import(asset):
    """Runs one import; in Blender's window it becomes one undo step named
    after the send, as each of Blender's own imports is."""
    result = importer.import_asset(asset)
    if not bpy.app.background:
        try:
            bpy.ops.ed.undo_push(message=_undo_name(result.undo_name))
        except Exception as error:  # the import stands; only its undo step is missing
            _log("could not record the undo step: %s" % error)
    return result.message, result.warnings


class Service:
    def __init__(self):
        self.registration_trouble = _Trouble()
        self._server = server.ImportServer(_import, busy=busy_reason, log=_log)
        self._registration = registration.Registration(self._server.port)
        try:
            self._registration.write(bpy.app.version_string, _blend_file() or "")
        except BaseException:
            self._server.close()
            raise
        self.port = self._server.port
        self.registration_path = self._registration.path

    def sockets(self):
        return self._server.sockets()

    def has_ready(self):
        return self._server.has_ready()

    def tick(self):
        self._server.poll()
        blend_file = _blend_file()
        if blend_file is None or not self.registration_trouble.due():
            return
        try:
            self._registration.refresh_if_due(bpy.app.version_string, blend_file)
        except OSError as error:
            self.registration_trouble.failed(
                "cannot update the registration file %s (%s); Zarnith stops listing this "
                "Blender until it can" % (self.registration_path, _reason(error)))
        else:
            self.registration_trouble.cleared("the registration file is updated again")

    def close(self):
        self._registration.remove()
        self._server.close()


_start_trouble = _Trouble()


def current():
    return _service


def problem():
    """What keeps the add-on from serving as it should, or None."""
    if _service is not None:
        return _service.registration_trouble.text
    return _start_trouble.text


def _start():
    global _service
    if _service is None:
        try:
            _service = Service()
        except OSError as error:
            _start_trouble.failed("not serving: %s" % _reason(error))
            return None
        _start_trouble.cleared("the cause is gone; serving again")
        _log("listening on 127.0.0.1:%d, registered in %s" % (_service.port,
                                                              _service.registration_path))
    return _service


def _timer():
    if _service is None:
        if _start_trouble.due():
            _start()
        return POLL_SECONDS
    try:
        _service.tick()
    except Exception as error:  # the timer must survive anything one tick meets
        _log("poll failed: %s" % error)
    return POLL_SECONDS


def start_in_window():
    _start()
    # Also when starting failed: the timer tries again until it works.
    # Persistent: the port keeps serving when another .blend is opened.
    if not bpy.app.timers.is_registered(_timer):
        bpy.app.timers.register(_timer, first_interval=POLL_SECONDS, persistent=True)


def stop():
    global _service
    if bpy.app.timers.is_registered(_timer):
        bpy.app.timers.unregister(_timer)
    if _service is not None:
        _service.close()
        _service = None


def serve_until_stopped(should_stop=None, poll_seconds=0.25):
    service = _start()
    if service is None:
        raise RuntimeError("Zarnith could not start serving; see the messages above.")
    stopping = []
    previous = {}

    def ask_to_stop(signum, frame):
        stopping.append(signum)

    for signum in (signal.SIGTERM, signal.SIGINT):
        previous[signum] = signal.signal(signum, ask_to_stop)
    try:
        while not stopping and not (should_stop and should_stop()):
            # A request waiting for Blender to be free is looked at again soon.
            pause = min(poll_seconds, POLL_SECONDS) if service.has_ready() else poll_seconds
            try:
                select.select(service.sockets(), [], [], pause)
            except InterruptedError:
                pass
            service.tick()
    finally:
        for signum, handler in previous.items():
            # None: a handler installed outside Python, which cannot be put back.
            signal.signal(signum, handler if handler is not None else signal.SIG_DFL)
        stop()


# Blender does not unregister add-ons when it quits; the file goes with the
# process so that the app stops listing this Blender at once.
atexit.register(stop)
