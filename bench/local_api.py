"""What the local API benchmarks share: the token api_host is started with, the start of a
request whose headers never end, and a process's descriptor count."""
import os

TOKEN = "t" * 64
PARTIAL = b"GET /api/status HTTP/1.1\r\nHost: x\r\nx-slow: a"


def fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1
