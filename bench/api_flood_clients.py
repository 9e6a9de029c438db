#!/usr/bin/env python3
"""Clients with the token, and an MCP tool call, while a local program floods the local API
with connections that never send a whole request.

Usage: api_flood_clients.py API_HOST ZORVIK_MCP [CONNECTIONS] [SECONDS] [SHAPES]
  API_HOST     bench/api_host of a build, started here under `ulimit -n 1024`
  ZORVIK_MCP   the zorvik-mcp of the same build
  CONNECTIONS  flood connections, each opened again once the server closes it (default 1000)
  SECONDS      how long each flood lasts (default 45)
  SHAPES       comma-separated, of silent (send nothing), trickle (the start of a request, a
               byte a second) and churning (the start of a request at once); default all
For each shape, a fresh host: after 3 s of flood, clients with the token connect one after
another and send their request at once or 0.3 s after connecting; every few seconds an MCP
program lists the projects. Prints, per delay, the times from connect to the whole answer
(median, worst) and how many were closed unanswered, then the MCP calls' times and the
host's most descriptors.
"""
import json
import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "t" * 64
PARTIAL = b"GET /api/status HTTP/1.1\r\nHost: x\r\nx-slow: a"


def fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def token_client(port, delay):
    """(seconds from connect to the whole answer, or None when closed unanswered or timed out)."""
    started = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        time.sleep(delay)
        s.sendall(f"GET /api/status HTTP/1.1\r\nHost: x\r\nx-zorvik-token: {TOKEN}\r\n"
                  "Connection: close\r\n\r\n".encode())
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        return time.monotonic() - started if got.startswith(b"HTTP/1.1 200") else None
    except OSError:
        return None


def mcp_list(mcp, port):
    """(seconds for a zorvik_list call, whether it listed the projects)."""
    env = dict(os.environ, ZORVIK_API_PORT=str(port), ZORVIK_API_TOKEN=TOKEN)
    proc = subprocess.Popen([mcp], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

    def send(message):
        proc.stdin.write(json.dumps(message) + "\n")
        proc.stdin.flush()

    send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
    proc.stdout.readline()
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    started = time.monotonic()
    send({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "zorvik_list", "arguments": {}}})
    answer = json.loads(proc.stdout.readline() or "{}")
    took = time.monotonic() - started
    proc.stdin.close()
    proc.wait()
    ok = not answer.get("result", {}).get("isError", True)
    return took, ok


def flood(port, count, shape, stop):
    sel = selectors.DefaultSelector()
    first = {"silent": b"", "trickle": PARTIAL[:1], "churning": PARTIAL}[shape]
    sent_of = {}

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, "connecting")

    def drop(s):
        sent_of.pop(s, None)
        sel.unregister(s)
        s.close()
        if not stop.is_set():
            open_one()

    for _ in range(count):
        open_one()
    next_trickle = time.monotonic() + 1
    while not stop.is_set():
        if shape == "trickle" and time.monotonic() >= next_trickle:
            next_trickle += 1
            for s, n in list(sent_of.items()):
                try:
                    s.send(PARTIAL[n:n + 1])
                    sent_of[s] = min(n + 1, len(PARTIAL) - 1)
                except OSError:
                    pass
        for key, _ in sel.select(timeout=0.1):
            s = key.fileobj
            if key.data == "connecting":
                try:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        raise OSError
                    if first:
                        s.send(first)
                except OSError:
                    drop(s)
                    continue
                sel.modify(s, selectors.EVENT_READ, "waiting")
                if shape == "trickle":
                    sent_of[s] = 1
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    drop(s)
    for key in list(sel.get_map().values()):
        key.fileobj.close()


def figures(times):
    answered = sorted(t for t in times if t is not None)
    closed = sum(1 for t in times if t is None)
    if not answered:
        return f"0 answered, {closed} unanswered"
    return (f"{len(answered)} answered: median {answered[len(answered) // 2]:.3f} s, worst {answered[-1]:.3f} s; "
            f"{closed} unanswered")


def run(host, mcp, count, seconds, shape):
    work = tempfile.mkdtemp(prefix="api-flood-clients-")
    proc = subprocess.Popen(["/bin/sh", "-c", 'ulimit -n 1024; exec "$0" --port 0 --token "$1" --data "$2"',
                             host, TOKEN, os.path.join(work, "data")], stdout=subprocess.PIPE,
                            env=dict(os.environ, SHELL="/bin/sh"), text=True)
    port = int(proc.stdout.readline().rsplit(":", 1)[1])
    stop = threading.Event()
    thread = threading.Thread(target=flood, args=(port, count, shape, stop), daemon=True)
    thread.start()
    time.sleep(3)
    times = {0.0: [], 0.3: []}
    mcp_times = []
    peak = 0
    started = time.monotonic()
    next_mcp = started
    while time.monotonic() - started < seconds - 3:
        for delay in times:
            times[delay].append(token_client(port, delay))
            peak = max(peak, fds(proc.pid))
        if time.monotonic() >= next_mcp:
            mcp_times.append(mcp_list(mcp, port))
            next_mcp = time.monotonic() + 5
    stop.set()
    thread.join()
    print(f"{shape} flood of {count} connections, {seconds:.0f} s (host pid {proc.pid}, at most {peak} descriptors):")
    for delay, got in times.items():
        print(f"  token clients sending {delay:.1f} s after connecting: {figures(got)}")
    listed = sorted(t for t, ok in mcp_times)
    failed = sum(1 for t, ok in mcp_times if not ok)
    print(f"  MCP zorvik_list: {len(mcp_times)} calls, median {listed[len(listed) // 2]:.3f} s, "
          f"worst {listed[-1]:.3f} s, {failed} failed", flush=True)
    proc.terminate()
    proc.wait()


def main():
    host, mcp = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 45
    shapes = sys.argv[5].split(",") if len(sys.argv) > 5 else ["silent", "trickle", "churning"]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for shape in shapes:
        run(host, mcp, count, seconds, shape)


main()
