# The import port: a TCP listener on 127.0.0.1 that takes one JSON request
# line per connection and answers with JSON status lines ("accepted", then
# "completed" or "failed"). It never blocks: the listener and every
# connection are non-blocking and polled from Blender's main thread, which
# is also where the import runs (bpy may only be used there).
#
# The app writes its line and then only reads: it never closes its side
# first. A connection that ends right after its line therefore belongs to a
# sender that gave up (its time-out passed while Blender was busy), and its
# request is dropped instead of imported. "accepted" goes out just before the
# import starts, so the app can tell "never started" from "still importing".

import json
import select
import socket
import time

PROTOCOL = 1
# A request names a few paths; anything near this size is not one.
MAX_REQUEST_BYTES = 1024 * 1024
# A client that connects must send its line within this time.
REQUEST_SECONDS = 10.0
# Connections waiting for their request line at once. When all are taken,
# the oldest one that has sent nothing makes room, so silent connections
# cannot keep the app out.
MAX_WAITING = 16
# Requests read and waiting for Blender to be free (an operation in
# progress); more are answered at once.
MAX_READY = 16
# How long a request waits for Blender to be free before it is refused:
# well inside the app's 65 s limit, so the app hears the reason.
WAIT_SECONDS = 30.0
# Status lines are small; a client that does not read them is dropped.
SEND_SECONDS = 5.0
# Long enough to name each map of a material that was refused.
MAX_ERROR_CHARS = 1000
LISTEN_BACKLOG = 128


class RequestError(Exception):
    """A request that cannot be served; its text is sent back as the error."""


def shorten(text, limit=MAX_ERROR_CHARS):
    """One line of at most `limit` characters, for error texts sent back."""
    text = " ".join(str(text).split())
    if len(text) > limit:
        text = text[: limit - 1].rstrip() + "\u2026"
    return text


def failure_cause(error):
    """An importer's failure as its cause. Blender hands a Python error
    inside an importer over as "Error: Python: Traceback ...", the frames,
    the cause, then "Location: ..."; the cause is the last line of the
    error, not the start of the traceback."""
    lines = [line.strip() for line in str(error).splitlines() if line.strip()]
    lines = [line for line in lines if not line.lower().startswith("location:")]
    if not lines:
        return type(error).__name__
    if any("Traceback (most recent call last)" in line for line in lines):
        return lines[-1]
    text = " ".join(lines)
    return text[len("Error: "):] if text.startswith("Error: ") else text


def parse_request(line):
    """The asset object of an import request line, or RequestError."""
    try:
        request = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise RequestError("The request is not a Zarnith import request.") from None
    if not isinstance(request, dict):
        raise RequestError("The request is not a Zarnith import request.")
    version = request.get("protocol")
    if type(version) is not int or version != PROTOCOL:
        raise RequestError("Unsupported request protocol.")
    if request.get("command") != "import_asset":
        raise RequestError("Unknown command.")
    asset = request.get("asset")
    if not isinstance(asset, dict):
        raise RequestError("The request has no asset.")
    return asset


def status_line(status, **fields):
    fields.update({"protocol": PROTOCOL, "status": status})
    return (json.dumps(fields, ensure_ascii=False) + "\n").encode("utf-8")


class _Waiting:
    """A connection that has not sent its whole line yet."""

    def __init__(self, connection):
        self.connection = connection
        self.buffer = bytearray()
        self.deadline = time.monotonic() + REQUEST_SECONDS


class _Ready:
    """A request line read in full, waiting for Blender to take it."""

    def __init__(self, connection, line):
        self.connection = connection
        self.line = line
        self.deadline = time.monotonic() + WAIT_SECONDS


class ImportServer:
    """Listens on 127.0.0.1 at a port the system picks. `handler(asset)`
    runs the import and returns (message, warnings) or raises RequestError;
    any other exception is reported as a failed import. `busy()`, when
    given, returns why Blender cannot take a request now (an operation in
    progress), or None; requests wait while it answers."""

    def __init__(self, handler, busy=None, log=None):
        self._handler = handler
        self._busy = busy or (lambda: None)
        self._log = log or (lambda text: None)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._listener.bind(("127.0.0.1", 0))
            self._listener.listen(LISTEN_BACKLOG)
            self._listener.setblocking(False)
        except BaseException:
            self._listener.close()
            raise
        self.port = self._listener.getsockname()[1]
        self._waiting = []
        self._ready = []

    def sockets(self):
        """What serve loops wait on with select()."""
        return [self._listener] + [w.connection for w in self._waiting]

    def has_ready(self):
        """Whether a request is waiting for Blender (serve loops poll again soon)."""
        return bool(self._ready)

    def close(self):
        for entry in self._waiting + self._ready:
            entry.connection.close()
        self._waiting = []
        self._ready = []
        self._listener.close()

    def poll(self):
        """Accepts and reads whatever is ready and serves at most one request;
        returns at once (apart from the import itself)."""
        self._accept()
        self._read_available()
        now = time.monotonic()
        for waiting in list(self._waiting):
            if now > waiting.deadline:
                self._finish(waiting, status_line("failed", error="No request arrived in time."))
        self._serve_next()

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            connection.setblocking(False)
            if len(self._waiting) >= MAX_WAITING:
                # Lines that have arrived count before deciding who is silent.
                self._read_available()
            if len(self._waiting) >= MAX_WAITING:
                silent = [w for w in self._waiting if not w.buffer]
                self._drop(silent[0] if silent else self._waiting[0])
            self._waiting.append(_Waiting(connection))

    def _read_available(self):
        if not self._waiting:
            return
        readable, _, _ = select.select([w.connection for w in self._waiting], [], [], 0)
        for waiting in list(self._waiting):
            if waiting.connection in readable:
                self._read(waiting)

    def _read(self, waiting):
        try:
            chunk = waiting.connection.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self._drop(waiting)
            return
        if not chunk:
            self._drop(waiting)
            return
        waiting.buffer += chunk
        end = waiting.buffer.find(b"\n")
        if end < 0:
            if len(waiting.buffer) > MAX_REQUEST_BYTES:
                self._finish(waiting, status_line("failed", error="The request is too long."))
            return
        if end > MAX_REQUEST_BYTES:
            self._finish(waiting, status_line("failed", error="The request is too long."))
            return
        self._waiting.remove(waiting)
        if len(self._ready) >= MAX_READY:
            _send(waiting.connection,
                  status_line("failed", error="Blender has too many requests waiting."))
            _close(waiting.connection)
            return
        self._ready.append(_Ready(waiting.connection, bytes(waiting.buffer[:end])))

    def _serve_next(self):
        # The app's limit may have passed for any of them while Blender was busy.
        for ready in list(self._ready):
            if _sender_gone(ready.connection):
                self._ready.remove(ready)
                _close(ready.connection)
                self._log("dropped a request whose sender stopped waiting for it")
        if not self._ready:
            return
        ready = self._ready[0]
        try:
            asset = parse_request(ready.line)
        except RequestError as error:
            self._ready.pop(0)
            _send(ready.connection, status_line("failed", error=str(error)))
            _close(ready.connection)
            return
        reason = self._busy()
        if reason:
            if time.monotonic() > ready.deadline:
                self._ready.pop(0)
                _send(ready.connection, status_line(
                    "failed", error=shorten("Blender stayed busy (%s); nothing was imported. "
                                            "Finish it and send again." % reason)))
                _close(ready.connection)
            return
        self._ready.pop(0)
        self._serve(ready.connection, asset)

    def _serve(self, connection, asset):
        try:
            # Said before the last look at the connection: an app whose limit
            # passed in between has closed it by then, and nothing is imported.
            if not _send(connection, status_line("accepted")) or _sender_gone(connection):
                self._log("dropped a request whose sender stopped waiting for it")
                return
            try:
                message, warnings = self._handler(asset)
                answer = status_line("completed", message=message, warnings=list(warnings))
            except RequestError as error:
                answer = status_line("failed", error=shorten(error))
            except Exception as error:  # an importer's own failure
                answer = status_line("failed",
                                     error=shorten("Import failed: %s" % failure_cause(error)))
            _send(connection, answer)
        finally:
            _close(connection)

    def _finish(self, waiting, line):
        self._waiting.remove(waiting)
        _send(waiting.connection, line)
        _close(waiting.connection)

    def _drop(self, waiting):
        self._waiting.remove(waiting)
        _close(waiting.connection)


def _sender_gone(connection):
    """True when the peer closed its side (or the connection broke): the
    request was given up. Peeks, so nothing is taken off the connection."""
    try:
        connection.setblocking(False)
        return connection.recv(1, socket.MSG_PEEK) == b""
    except (BlockingIOError, InterruptedError):
        return False
    except OSError:
        return True


def _send(connection, data):
    try:
        connection.settimeout(SEND_SECONDS)
        connection.sendall(data)
        return True
    except OSError:
        return False


def _close(connection):
    try:
        connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    connection.close()
