# The import port: a TCP listener on 127.0.0.1 that takes one JSON request
# line per connection and answers with JSON status lines ("accepted", then
# "completed" or "failed"). It never blocks: the listener and every
# connection are non-blocking and polled from Blender's main thread, which
# is also where the import runs (bpy may only be used there).

import json
import select
import socket
import time

PROTOCOL = 1
# A request names a few paths; anything near this size is not one.
MAX_REQUEST_BYTES = 1024 * 1024
# A client that connects must send its line within this time.
REQUEST_SECONDS = 10.0
# Connections waiting for their request line at once; more are turned away.
MAX_WAITING = 16
# Status lines are small; a client that does not read them is dropped.
SEND_SECONDS = 5.0
MAX_ERROR_CHARS = 300


class RequestError(Exception):
    """A request that cannot be served; its text is sent back as the error."""


def shorten(text, limit=MAX_ERROR_CHARS):
    """One line of at most `limit` characters, for error texts sent back."""
    text = " ".join(str(text).split())
    if len(text) > limit:
        text = text[: limit - 1].rstrip() + "\u2026"
    return text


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
    def __init__(self, connection):
        self.connection = connection
        self.buffer = bytearray()
        self.deadline = time.monotonic() + REQUEST_SECONDS


class ImportServer:
    """Listens on 127.0.0.1 at a port the system picks. `handler(asset)`
    runs the import and returns (message, warnings) or raises RequestError;
    any other exception is reported as a failed import."""

    def __init__(self, handler):
        self._handler = handler
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._listener.bind(("127.0.0.1", 0))
            self._listener.listen(8)
            self._listener.setblocking(False)
        except BaseException:
            self._listener.close()
            raise
        self.port = self._listener.getsockname()[1]
        self._waiting = []

    def sockets(self):
        """What serve loops wait on with select()."""
        return [self._listener] + [w.connection for w in self._waiting]

    def close(self):
        for waiting in self._waiting:
            waiting.connection.close()
        self._waiting = []
        self._listener.close()

    def poll(self):
        """Accepts, reads and serves whatever is ready; returns at once."""
        self._accept()
        if not self._waiting:
            return
        readable, _, _ = select.select([w.connection for w in self._waiting], [], [], 0)
        now = time.monotonic()
        for waiting in list(self._waiting):
            if waiting.connection in readable:
                self._read(waiting)
            elif now > waiting.deadline:
                self._finish(waiting, status_line("failed", error="No request arrived in time."))

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            if len(self._waiting) >= MAX_WAITING:
                connection.close()
                continue
            connection.setblocking(False)
            self._waiting.append(_Waiting(connection))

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
        line = bytes(waiting.buffer[:end])
        self._waiting.remove(waiting)
        self._serve(waiting.connection, line)

    def _serve(self, connection, line):
        try:
            try:
                asset = parse_request(line)
            except RequestError as error:
                _send(connection, status_line("failed", error=str(error)))
                return
            if not _send(connection, status_line("accepted")):
                return
            try:
                message, warnings = self._handler(asset)
                answer = status_line("completed", message=message, warnings=list(warnings))
            except RequestError as error:
                answer = status_line("failed", error=shorten(error))
            except Exception as error:  # an importer's own failure
                answer = status_line("failed", error=shorten("Import failed: %s" % (error,)))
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
