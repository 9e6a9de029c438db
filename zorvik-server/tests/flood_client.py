"""A client without the token that floods the local API, as a hostile local program would.

Usage: flood_client.py PORT COUNT [SHAPE]. Keeps COUNT connections to 127.0.0.1:PORT; a
connection the server closes is opened again at once. SHAPE says what each one sends:
"partial" (the default) the start of a request whose headers never end, at once; "silent"
nothing; "trickle" that start a byte a second. Prints "ready" once COUNT connections are
connected and have sent their first bytes.
On SIGUSR2 it prints "closes N": how many of its connections the server has closed so far.
On SIGUSR1 it opens no more and waits (at most 20 s) until the server has closed every
connection it holds, then prints "closed" and exits; else "still open N". It also exits
when the test that started it is gone.
"""
import os
import resource
import selectors
import signal
import socket
import sys
import time

PARTIAL = b"GET /api/status HTTP/1.1\r\nHost: x\r\nx-slow: a"


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    shape = sys.argv[3] if len(sys.argv) > 3 else "partial"
    first = {"partial": PARTIAL, "silent": b"", "trickle": PARTIAL[:1]}[shape]
    sent_of = {}  # trickle: how many bytes each connection has sent
    next_trickle = time.monotonic() + 1
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    stop = {"at": None}
    signal.signal(signal.SIGUSR1, lambda *_: stop.update(at=time.monotonic()))
    closes = {"count": 0, "asked": False}
    signal.signal(signal.SIGUSR2, lambda *_: closes.update(asked=True))
    sel = selectors.DefaultSelector()

    def open_one():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, "connecting")

    def drop(s):
        closes["count"] += 1
        sent_of.pop(s, None)
        sel.unregister(s)
        s.close()
        if stop["at"] is None:
            open_one()

    for _ in range(count):
        open_one()
    sent = 0
    parent = os.getppid()
    while True:
        if os.getppid() != parent:
            return
        if closes["asked"]:
            closes["asked"] = False
            print(f"closes {closes['count']}", flush=True)
        if stop["at"] is not None:
            if not sel.get_map():
                print("closed", flush=True)
                return
            if time.monotonic() - stop["at"] > 20:
                print(f"still open {len(sel.get_map())}", flush=True)
                return
        if shape == "trickle" and time.monotonic() >= next_trickle:
            next_trickle += 1
            for s, n in list(sent_of.items()):
                try:
                    s.send(PARTIAL[n:n + 1])
                    sent_of[s] = min(n + 1, len(PARTIAL) - 1)
                except OSError:
                    pass  # its close is seen as it is read
        for key, _ in sel.select(timeout=0.1):
            s = key.fileobj
            if key.data == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    drop(s)
                    continue
                try:
                    if first:
                        s.send(first)
                except OSError:
                    drop(s)
                    continue
                sel.modify(s, selectors.EVENT_READ, "waiting")
                if shape == "trickle":
                    sent_of[s] = len(first)
                sent += 1
                if sent == count:
                    print("ready", flush=True)
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    drop(s)


main()
