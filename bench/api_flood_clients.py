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
import signal
import subprocess
import sys
import tempfile
import time

from local_api import TOKEN, fds, request

# The flood is the server tests' flood client: the same shapes, each connection opened again
# once the server closes it.
FLOOD_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zorvik-server", "tests",
                            "flood_client.py")


def token_client(port, delay):
    """(seconds from connect to the whole answer, or None when closed unanswered or timed out)."""
    status, took, _ = request(port, "GET", "/api/status", timeout=60, delay=delay)
    return took if status == 200 else None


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
    flood = subprocess.Popen([sys.executable, FLOOD_CLIENT, str(port), str(count),
                              "partial" if shape == "churning" else shape], stdout=subprocess.DEVNULL)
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
    flood.send_signal(signal.SIGTERM)
    flood.wait()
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
