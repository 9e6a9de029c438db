"""What the local API benchmarks share: the token api_host is started with, the start of a
request whose headers never end, a request with the token and a process's descriptor count."""
import os
import socket
import time

TOKEN = "t" * 64
PARTIAL = b"GET /api/status HTTP/1.1\r\nHost: x\r\nx-slow: a"


def fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def request(port, method, target, body=None, timeout=30.0, delay=0.0):
    """(status or None, seconds from the connect to the whole answer, body) of one request with
    the token, sent `delay` seconds after connecting."""
    started = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        time.sleep(delay)
        s.settimeout(max(0.1, timeout - (time.monotonic() - started)))
        data = (body or "").encode()
        s.sendall((f"{method} {target} HTTP/1.1\r\nHost: x\r\nx-zorvik-token: {TOKEN}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
                   "Connection: close\r\n\r\n").encode() + data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        head, _, rest = got.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head else None
        return status, time.monotonic() - started, rest.decode(errors="replace")
    except OSError as e:
        return None, time.monotonic() - started, str(e)
