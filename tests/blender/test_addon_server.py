# The add-on's import port on its own, without Blender: what a client that
# misbehaves gets. The end-to-end send test covers well-formed requests.

import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["KOLVEX_SOURCE_DIR"], "blender", "zarnith"))
import server  # noqa: E402  (the module needs no bpy)


class Client:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)

    def lines(self):
        data = b""
        while True:
            try:
                chunk = self.socket.recv(65536)
            except ConnectionResetError:
                break  # a server that hangs up on unread input resets the connection
            if not chunk:
                break
            data += chunk
        self.socket.close()
        return [json.loads(line) for line in data.decode("utf-8").splitlines()]


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.served = []
        self.busy = None  # what the server is told Blender is busy with

        def handler(asset):
            self.served.append(asset)
            if asset.get("raise") == "traceback":
                # As Blender hands over a Python error inside an importer.
                raise RuntimeError(
                    "Error: Python: Traceback (most recent call last):\n" + "  File \"x.py\", "
                    "line 1, in execute\n    do()\n" * 40 + "TypeError: 'NoneType' object is "
                    "not subscriptable\nLocation: /usr/share/blender/scripts/modules/bpy/ops.py:113\n")
            if asset.get("raise") == "report":
                raise RuntimeError("Error: Bad GLB: file size doesn't match\n")
            if asset.get("raise"):
                raise ValueError("x" * 2000)
            return "done", ["careful"]

        self.server = server.ImportServer(handler, busy=lambda: self.busy)
        self.stop = threading.Event()
        self.running = threading.Event()  # cleared: Blender's main thread is taken
        self.running.set()
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        while not self.stop.is_set():
            if self.running.is_set():
                self.server.poll()
            time.sleep(0.01)

    def tearDown(self):
        self.running.set()
        self.stop.set()
        self.thread.join()
        self.server.close()
        server.REQUEST_SECONDS = 10.0
        server.WAIT_SECONDS = 30.0

    def wait_until(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                self.fail("timed out")
            time.sleep(0.01)

    def request(self, asset, protocol=1):
        return (json.dumps({"protocol": protocol, "command": "import_asset", "asset": asset})
                + "\n").encode()

    def test_listens_on_loopback_only(self):
        self.assertEqual(self.server.sockets()[0].getsockname()[0], "127.0.0.1")

    def test_answers(self):
        cases = [
            (self.request({"operation": "mesh"}),
             [{"protocol": 1, "status": "accepted"},
              {"protocol": 1, "status": "completed", "message": "done", "warnings": ["careful"]}]),
            (b"\xff\xfe not text\n",
             [{"protocol": 1, "status": "failed",
               "error": "The request is not a Zarnith import request."}]),
            (b"[[[[[[" * 100000 + b"\n",
             [{"protocol": 1, "status": "failed",
               "error": "The request is not a Zarnith import request."}]),
            # JSON's true is not the number 1.
            (self.request({}, protocol=True),
             [{"protocol": 1, "status": "failed", "error": "Unsupported request protocol."}]),
            (b'{"protocol":1,"command":"run","asset":{}}\n',
             [{"protocol": 1, "status": "failed", "error": "Unknown command."}]),
        ]
        for line, expected in cases:
            with self.subTest(line=line[:40]):
                client = Client(self.server.port)
                client.socket.sendall(line)
                self.assertEqual(client.lines(), expected)

    def test_importer_exception_is_shortened(self):
        client = Client(self.server.port)
        client.socket.sendall(self.request({"raise": True}))
        lines = client.lines()
        self.assertEqual(lines[-1]["status"], "failed")
        self.assertTrue(lines[-1]["error"].startswith("Import failed: xxx"))
        self.assertLessEqual(len(lines[-1]["error"]), server.MAX_ERROR_CHARS)

    def test_importer_failure_is_told_by_its_cause(self):
        cases = [
            ("traceback", "Import failed: TypeError: 'NoneType' object is not subscriptable"),
            ("report", "Import failed: Bad GLB: file size doesn't match"),
        ]
        for kind, expected in cases:
            with self.subTest(kind):
                client = Client(self.server.port)
                client.socket.sendall(self.request({"raise": kind}))
                self.assertEqual(client.lines()[-1]["error"], expected)

    def test_overlong_line_is_refused_without_reading_it_all(self):
        client = Client(self.server.port)
        try:
            client.socket.sendall(b"x" * (server.MAX_REQUEST_BYTES + 65536))
        except OSError:
            pass  # the server may hang up while the rest is still on its way
        self.assertEqual(client.lines()[-1],
                         {"protocol": 1, "status": "failed", "error": "The request is too long."})
        self.assertEqual(self.served, [])

    def test_silent_client_times_out_and_does_not_hold_up_others(self):
        server.REQUEST_SECONDS = 1.0
        silent = Client(self.server.port)
        silent.socket.sendall(b'{"protocol": 1, "comm')  # and nothing more
        other = Client(self.server.port)
        other.socket.sendall(self.request({}))
        started = time.monotonic()
        self.assertEqual(other.lines()[-1]["status"], "completed")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(silent.lines(),
                         [{"protocol": 1, "status": "failed",
                           "error": "No request arrived in time."}])

    def test_silent_connections_do_not_lock_out_a_request(self):
        silent = [Client(self.server.port) for _ in range(3 * server.MAX_WAITING)]
        other = Client(self.server.port)
        other.socket.sendall(self.request({}))
        started = time.monotonic()
        self.assertEqual(other.lines()[-1]["status"], "completed")
        # Well before any silent one would have timed out.
        self.assertLess(time.monotonic() - started, server.REQUEST_SECONDS / 2)
        for client in silent:
            client.socket.close()

    def test_request_given_up_before_blender_takes_it_is_dropped(self):
        self.running.clear()  # Blender is busy: nothing is read
        client = Client(self.server.port)
        client.socket.sendall(self.request({"operation": "mesh"}))
        client.socket.close()  # the app's time-out passed
        self.running.set()
        other = Client(self.server.port)
        other.socket.sendall(self.request({"operation": "material"}))
        self.assertEqual(other.lines()[-1]["status"], "completed")
        self.assertEqual(self.served, [{"operation": "material"}])

    def test_request_waits_while_blender_is_busy(self):
        self.busy = "Move"
        client = Client(self.server.port)
        client.socket.sendall(self.request({"operation": "mesh"}))
        # Read, but neither accepted nor imported while the operation runs.
        self.wait_until(self.server.has_ready)
        time.sleep(0.2)
        self.assertEqual(self.served, [])
        self.busy = None
        self.assertEqual([line["status"] for line in client.lines()], ["accepted", "completed"])
        self.assertEqual(self.served, [{"operation": "mesh"}])

    def test_request_busy_too_long_is_refused_and_one_given_up_is_dropped(self):
        server.WAIT_SECONDS = 0.5
        self.busy = "Move"
        given_up = Client(self.server.port)
        given_up.socket.sendall(self.request({"operation": "material"}))
        self.wait_until(self.server.has_ready)
        given_up.socket.close()
        waiting = Client(self.server.port)
        waiting.socket.sendall(self.request({"operation": "mesh"}))
        self.assertEqual(waiting.lines(),
                         [{"protocol": 1, "status": "failed",
                           "error": "Blender stayed busy (Move); nothing was imported. "
                                    "Finish it and send again."}])
        self.assertEqual(self.served, [])
        self.assertFalse(self.server.has_ready())


if __name__ == "__main__":
    unittest.main()
