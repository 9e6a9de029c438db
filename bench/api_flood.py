#!/usr/bin/env python3
"""The local API under a flood of connections without the token, as a hostile local program
would send it, with the descriptor limit most sessions give a program.

Usage: api_flood.py API_HOST [CONNECTIONS] [HOLD_SECONDS] [soft|both]
  API_HOST      bench/api_host of a build (started here under `ulimit -S -n 1024`, or with
                "both" under `ulimit -n 1024`, which lowers the hard limit too)
  CONNECTIONS   connections that send "GET /api/status ... x-slow: a" and never end their
                headers (default 1000)
  HOLD_SECONDS  how long they are held (default 65)
An on_failure service is running when the flood starts; it exits with a failure during the
flood. During the flood: the host's descriptors, GET /api/status and POST .../start with the
token (time to the answer), whether the service came back up; then the same after the flood.
"""
import json
import os
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

from local_api import PARTIAL, TOKEN, fds, request


def service_state(port, pid):
    status, _, body = request(port, "GET", f"/api/projects/{pid}", timeout=10)
    if status != 200:
        return f"(no answer: {status})"
    data = json.loads(body)["data"].get("state", {})
    return f"{data.get('status')} (pid {data.get('pid')}) {data.get('message') or ''}".strip()


def main():
    host = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    hold = float(sys.argv[3]) if len(sys.argv) > 3 else 65
    which = "-n" if len(sys.argv) > 4 and sys.argv[4] == "both" else "-S -n"
    work = tempfile.mkdtemp(prefix="api-flood-")
    marker, go = os.path.join(work, "ran"), os.path.join(work, "go")
    env = dict(os.environ, SHELL="/bin/sh")
    proc = subprocess.Popen(["/bin/sh", "-c", f'ulimit {which} 1024; exec "$0" --port 0 --token "$1" --data "$2"',
                             host, TOKEN, os.path.join(work, "data")], stdout=subprocess.PIPE, env=env, text=True)
    line = proc.stdout.readline()
    port = int(line.rsplit(":", 1)[1])
    print(f"api_host pid {proc.pid} port {port}; started under ulimit {which} 1024")
    svc = {"name": "svc", "path": work, "restart": "on_failure",
           "command": f"if [ -e {marker} ]; then exec sleep 600; fi; touch {marker}; "
                      f"while [ ! -e {go} ]; do sleep 0.1; done; exit 3"}
    late = {"name": "late", "path": work, "command": "exec sleep 600"}
    ids = {}
    for p in (svc, late):
        status, _, body = request(port, "POST", "/api/projects", json.dumps(p))
        ids[p["name"]] = json.loads(body)["data"]["id"] if status == 200 else None
        assert status == 200, body
    print("start svc:", request(port, "POST", f"/api/projects/{ids['svc']}/start")[0], service_state(port, ids["svc"]))
    print(f"descriptors before the flood: {fds(proc.pid)}")

    sel = selectors.DefaultSelector()
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    opened = 0
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, "connecting")
        opened += 1
    closed_by_server = []
    flood_start = time.monotonic()
    stop = threading.Event()

    def pump():
        while not stop.is_set():
            for key, _ in sel.select(timeout=0.1):
                s = key.fileobj
                if key.data == "connecting":
                    try:
                        s.send(PARTIAL)
                        sel.modify(s, selectors.EVENT_READ, "waiting")
                    except OSError:
                        sel.unregister(s)
                        s.close()
                        closed_by_server.append(time.monotonic() - flood_start)
                else:
                    try:
                        data = s.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        sel.unregister(s)
                        s.close()
                        closed_by_server.append(time.monotonic() - flood_start)

    threading.Thread(target=pump, daemon=True).start()
    time.sleep(3)
    peak = fds(proc.pid)
    print(f"flood of {count} connections; after 3 s the host holds {peak} descriptors")
    status, took, _ = request(port, "GET", "/api/status", timeout=20)
    print(f"  GET /api/status with the token: {status} after {took:.3f} s")
    status, took, body = request(port, "POST", f"/api/projects/{ids['late']}/start", timeout=30)
    print(f"  POST /api/projects/late/start: {status} after {took:.3f} s {'' if status == 200 else body[:120]}")
    open(go, "w").close()  # svc exits with a failure: on_failure restarts it
    time.sleep(3)
    print(f"  svc 3 s after it failed: {service_state(port, ids['svc'])}")
    while time.monotonic() - flood_start < hold:
        peak = max(peak, fds(proc.pid))
        time.sleep(0.5)
    print(f"  most descriptors seen during the flood: {peak}")
    stop.set()
    time.sleep(0.3)
    times = sorted(closed_by_server)
    print(f"  connections the server closed during the {hold:.0f} s: {len(times)} of {opened}", end="")
    if times:
        early = sum(1 for t in times if t < 5)
        print(f"; {early} in the first 5 s, the rest after {times[early]:.1f} to {times[-1]:.1f} s"
              if early < len(times) else f", all in the first 5 s", end="")
    print()
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    time.sleep(2)
    print(f"after the flood: {fds(proc.pid)} descriptors; "
          f"GET /api/status {request(port, 'GET', '/api/status', timeout=20)[0]}; "
          f"svc {service_state(port, ids['svc'])}")
    proc.terminate()
    proc.wait()


main()
