"""A small client of WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER), enough to run
a script in one of the program's pages and read its result: the window test's way to drive
the page bridge exactly as a page does. Plain sockets; no WebSocket library."""
import base64
import json
import os
import socket
import struct


class WebSocket:
    def __init__(self, host, port, path, timeout=30):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("inspector closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("inspector refused the WebSocket: %r" % head[:200])

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self):
        self.sock.close()

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("inspector closed the connection")
            out += chunk
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError("inspector closed the WebSocket")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode("utf-8", "replace")


class PageInspector:
    """Runs expressions in the page of one inspector target (target 1 is the first web view
    created: the main window's)."""

    def __init__(self, host, port, target):
        self.ws = WebSocket(host, port, "/socket/1/%d/WebPage" % target)
        self.next_id = 0
        self.page_target = None
        # The target list arrives as events when the connection opens; a navigation may have
        # swapped the page for a newer target, so the last page target that exists counts.
        self.ws.sock.settimeout(2)
        targets = []
        try:
            while True:
                msg = json.loads(self.ws.recv())
                method, params = msg.get("method"), msg.get("params", {})
                if method == "Target.targetCreated" and params["targetInfo"].get("type") == "page":
                    targets.append(params["targetInfo"]["targetId"])
                elif method == "Target.targetDestroyed" and params.get("targetId") in targets:
                    targets.remove(params["targetId"])
                elif method == "Target.didCommitProvisionalTarget":
                    targets = [t for t in targets if t != params.get("oldTargetId")] + [params["newTargetId"]]
        except socket.timeout:
            pass
        self.ws.sock.settimeout(30)
        if not targets:
            raise ConnectionError("the inspector offered no page target")
        self.page_target = targets[-1]

    def close(self):
        self.ws.close()

    def _id(self):
        self.next_id += 1
        return self.next_id

    def call(self, expression, timeout=60):
        """Settles the promise that `expression` gives inside the page and returns
        ("resolved" or "rejected", value)."""
        import time
        slot = "__zorvik_test_%d" % self._id()
        self.evaluate("window.%s = null; Promise.resolve(%s).then(v => window.%s = ['resolved', v],"
                      " e => window.%s = ['rejected', e]); 0" % (slot, expression, slot, slot))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate("JSON.stringify(window.%s)" % slot)
            if value and value != "null":
                return tuple(json.loads(value))
            time.sleep(0.1)
        raise TimeoutError("the page did not settle %s" % expression)

    def evaluate(self, expression):
        """The value of `expression`, as JSON-able data."""
        inner_id = self._id()
        inner = {"id": inner_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self.ws.send(json.dumps({"id": self._id(), "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.page_target, "message": json.dumps(inner)}}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(msg["params"]["message"])
            if reply.get("id") != inner_id:
                continue
            if "error" in reply:
                raise RuntimeError(reply["error"])
            result = reply["result"]
            if result.get("wasThrown"):
                raise RuntimeError(result["result"].get("description"))
            return result["result"].get("value")
