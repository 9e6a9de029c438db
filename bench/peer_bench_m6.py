#!/usr/bin/python3
"""M6 of the peer bench as JSON lines and a markdown table (python3 standard library only).

  peer_bench_m6.py wrk TEXT RUN OUT.jsonl     zv_wrk.sh's output -> one record per wrk target
  peer_bench_m6.py rpc TEXT RUN OUT.jsonl     sv_rpc.py's output -> one record per thread count
  peer_bench_m6.py table IN.jsonl...          the M6 records as a table: median (min–max) over runs

The records carry the same members as bench.py's ("peer", "profile", "metric", "variant", "run",
"ts") so that one JSONL holds M1–M6; summarize.py has no columns for M6, hence the own table.
"""
import collections
import json
import re
import statistics
import sys
import time


def duration_ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    if not m:
        return None
    return float(m.group(1)) * {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 6e4}[m.group(2)]


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def emit(out, rec):
    rec["ts"] = round(time.time(), 3)
    with open(out, "a") as f:
        f.write(json.dumps(rec, sort_keys=True) + "\n")
    print(json.dumps(rec, sort_keys=True), flush=True)


def base(peer, variant, run):
    return {"peer": peer, "profile": "-", "metric": "M6", "variant": variant, "run": run}


def parse_wrk(text, run):
    """One record per "== wrk … GET target" section of zv_wrk.sh."""
    recs, rec = [], None
    reply_bytes = None
    for line in text.splitlines():
        s = line.strip()
        m = re.match(r"GET /api/projects reply bytes: (\d+)", s)
        if m:
            reply_bytes = int(m.group(1))
        m = re.match(r"== wrk (.*) GET (\S+)", s)
        if m:
            rec = base("zorvik", "GET " + m.group(2), run)
            rec["wrk"] = m.group(1)
            if m.group(2) == "/api/projects" and reply_bytes:
                rec["reply_bytes"] = reply_bytes
            recs.append(rec)
            continue
        if rec is None:
            continue
        m = re.match(r"(50|90|99)%\s+(\S+)$", s)
        if m:
            rec[f"p{m.group(1)}_ms"] = duration_ms(m.group(2))
        m = re.match(r"Requests/sec:\s+([\d.]+)", s)
        if m:
            rec["req_per_s"] = float(m.group(1))
        m = re.match(r"Non-2xx or 3xx responses: (\d+)", s)
        if m:
            rec["non_2xx"] = int(m.group(1))
        m = re.match(r"Socket errors: (.*)", s)
        if m:
            rec["socket_errors"] = m.group(1)
        # "zorvik-app CPU: 312.4 ticks/s (100 ticks = 1 core); webprocess 2075: 1.2"
        m = re.match(r"zorvik-app CPU: (\S+) ticks/s .*; webprocess \d+: (\S*)", s)
        if m:
            app, web = number(m.group(1)), number(m.group(2))
            # ticks per second at 100 ticks a second: per cent of one core
            rec["server_cpu_pct"] = app
            rec["web_cpu_pct"] = web
    return recs


def parse_rpc(text, run):
    """One record per "N threads: {json}" line of sv_rpc.py."""
    recs = []
    for line in text.splitlines():
        m = re.match(r"(\d+) threads: (\{.*\})$", line.strip())
        if not m:
            continue
        d = json.loads(m.group(2))
        rec = base("supervisord", f"getAllProcessInfo, {m.group(1)} thread(s)", run)
        rec.update(req_per_s=d.get("calls_per_s"), reply_bytes=d.get("reply_bytes"),
                   server_cpu_pct=d.get("sv_cpu_pct"))
        recs.append(rec)
    return recs


COLS = [("req_per_s", "requests/s", 0), ("p50_ms", "p50 (ms)", 2), ("p99_ms", "p99 (ms)", 2),
        ("server_cpu_pct", "server CPU (% of a core)", 1), ("web_cpu_pct", "main web process CPU (%)", 1),
        ("reply_bytes", "reply bytes", 0)]


def cell(vals, nd):
    v = [x for x in vals if x is not None]
    if not v:
        return "–"
    f = (lambda x: f"{x:,.0f}") if nd == 0 else (lambda x: f"{x:.{nd}f}")
    s = f(statistics.median(v))
    if len(v) > 1 and min(v) != max(v):
        s += f" ({f(min(v))}–{f(max(v))})"
    return s


def table(paths):
    groups = collections.OrderedDict()
    for p in paths:
        with open(p) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    if r.get("metric") == "M6":
                        groups.setdefault((r["peer"], r["variant"]), []).append(r)
    if not groups:
        return
    print("## M6\n")
    print("API throughput with 100 projects (Zorvik: wrk on the local API; supervisord: XML-RPC "
          "getAllProcessInfo with 100 programs, the peer anchor).\n")
    print("| peer | request | runs | " + " | ".join(c[1] for c in COLS) + " | notes |")
    print("|---" * (len(COLS) + 4) + "|")
    for (peer, variant), rs in groups.items():
        notes = []
        bad = [r.get("non_2xx") for r in rs if r.get("non_2xx")]
        if bad:
            notes.append(f"non-2xx answers {bad}")
        errs = [r.get("socket_errors") for r in rs if r.get("socket_errors")]
        if errs:
            notes.append("socket errors: " + "; ".join(errs))
        print(f"| {peer} | {variant} | {len(rs)} | "
              + " | ".join(cell([r.get(c[0]) for r in rs], c[2]) for c in COLS)
              + " | " + "; ".join(notes) + " |")
    print()


def main(argv):
    if len(argv) >= 2 and argv[1] == "table":
        table(argv[2:])
        return 0
    if len(argv) != 5 or argv[1] not in ("wrk", "rpc"):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[2], errors="replace") as f:
        text = f.read()
    recs = (parse_wrk if argv[1] == "wrk" else parse_rpc)(text, int(argv[3]))
    for r in recs:
        emit(argv[4], r)
    if not recs:
        print(f"peer_bench_m6: no figures in {argv[2]}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
