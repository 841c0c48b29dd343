# Ties the import port to the registration file and runs both: from a
# bpy.app.timers callback in Blender's window, or from a select() loop in
# background Blender, where timers never fire. Either way everything runs on
# Blender's main thread.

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

_service = None


def _log(text):
    print("Zarnith: %s" % text, file=sys.stderr, flush=True)


def _blend_file():
    try:
        return bpy.data.filepath
    except AttributeError:  # data is not reachable while Blender loads a file
        return None


class Service:
    def __init__(self):
        self._server = server.ImportServer(importer.import_asset)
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

    def tick(self):
        self._server.poll()
        blend_file = _blend_file()
        if blend_file is not None:
            try:
                self._registration.refresh_if_due(bpy.app.version_string, blend_file)
            except OSError as error:
                _log("cannot update the registration file: %s" % error)

    def close(self):
        self._registration.remove()
        self._server.close()


def current():
    return _service


def _start():
    global _service
    if _service is None:
        try:
            _service = Service()
        except OSError as error:
            _log("not serving: %s" % error)
            return None
        _log("listening on 127.0.0.1:%d, registered in %s" % (_service.port,
                                                              _service.registration_path))
    return _service


def _timer():
    if _service is None:
        return None
    try:
        _service.tick()
    except Exception as error:  # the timer must survive anything one tick meets
        _log("poll failed: %s" % error)
    return POLL_SECONDS


def start_in_window():
    if _start() is not None and not bpy.app.timers.is_registered(_timer):
        # Persistent: the port keeps serving when another .blend is opened.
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
            try:
                select.select(service.sockets(), [], [], poll_seconds)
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
