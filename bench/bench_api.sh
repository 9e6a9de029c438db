#!/usr/bin/env bash
# The local API under load: wrk on GET /api/projects with 100 projects and on GET /api/status,
# then one service's output fanned out to 10 WebSocket clients (bench_api_stream).
# Usage: bench/bench_api.sh [build folder=build/release] [seconds per wrk run=10]
# Needs wrk and curl (scripts/install-deps). Everything runs on 127.0.0.1 in a temporary folder.
set -euo pipefail

build="${1:-build/release}"
seconds="${2:-10}"
tmp="$(mktemp -d /tmp/zorvik-bench-api-XXXXXX)"
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

token="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
mkdir -p "$tmp/work" "$tmp/home"
HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" SHELL=/bin/sh \
  "$build/bench/api_host" --port 0 --token "$token" --data "$tmp/data" >"$tmp/host.out" 2>"$tmp/host.err" &
host_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on' "$tmp/host.out" 2>/dev/null && break
  sleep 0.1
done
port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/host.out")"
[ -n "$port" ] || { echo "api_host did not start:" >&2; cat "$tmp/host.err" >&2; exit 1; }
base="http://127.0.0.1:$port"

for i in $(seq 1 100); do
  curl -sS --fail --noproxy '*' -o /dev/null -H "x-zorvik-token: $token" -H 'Content-Type: application/json' \
    -d "{\"id\":\"p$i\",\"name\":\"Project $i\",\"path\":\"$tmp/work\",\"command\":\"npm run dev\",\"env\":{\"PORT\":\"$((3000 + i))\"},\"tags\":[\"bench\"],\"url\":\"http://localhost:$((3000 + i))\"}" \
    "$base/api/projects"
done
bytes="$(curl -sS --noproxy '*' -H "x-zorvik-token: $token" "$base/api/projects" | wc -c)"
echo "GET /api/projects: 100 projects, $bytes bytes per reply"

for target in /api/projects /api/status; do
  echo "== wrk -t2 -c50 -d${seconds}s GET $target"
  wrk -t2 -c50 -d"${seconds}s" --latency -H "x-zorvik-token: $token" "$base$target"
done

echo "== output fan-out"
"$build/bench/bench_api_stream" "$port" "$token" 200000 10
# The same at most about 100,000 lines/s from the service: up to 1,000,000 lines/s to the clients together.
"$build/bench/bench_api_stream" "$port" "$token" 200000 10 100000
