#!/usr/bin/env bash
# The desktop program under an output flood, with its main window open: one service writes
# N bytes of 100-byte lines (default 200 MB) as fast as it can, then everything stays idle
# for 60 s. Prints the resident memory (MB; its anonymous part apart, since pages of the
# program's files read for the first time during the flood count as resident too) and CPU
# seconds of zorvik-app and of its web processes before the flood, at their peak, and after
# the idle time.
# Usage: bench/bench_app_flood.sh [build folder=build/release] [MB=200] [idle seconds=60]
# Needs xvfb-run, dbus-run-session and curl. Runs in a temporary HOME; port 0 is not
# possible for the program, so a free port is picked first.
set -euo pipefail

build="${1:-build/release}"
mb="${2:-200}"
idle="${3:-60}"
lines=$((mb * 1000 * 1000 / 100))
tmp="$(mktemp -d /tmp/zorvik-bench-flood-XXXXXX)"
. "$(dirname "$0")/app_session.sh"
cleanup() {
  app_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM

mkdir -p "$tmp/work"
app_start "$build" "$tmp"


hz=$(getconf CLK_TCK)
sample() {  # label
  for p in $(app_pids); do
    [ -r "/proc/$p/status" ] || continue
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status")
    anon=$(awk '/^RssAnon/ {print $2}' "/proc/$p/status")
    cpu=$(awk -v hz="$hz" '{print ($14 + $15) / hz}' "/proc/$p/stat")
    printf '%-8s %-18s pid %-8s RSS %7.1f MB (anonymous %7.1f MB)  CPU %7.2f s\n' "$1" "$(cat /proc/$p/comm)" "$p" \
      "$(echo "$rss / 1024" | bc -l)" "$(echo "$anon / 1024" | bc -l)" "$cpu"
  done
}

sleep 5  # the window's pages load
sample before
api -o /dev/null -d "{\"id\":\"flood\",\"name\":\"Flood\",\"path\":\"$tmp/work\",\"command\":\"awk 'BEGIN { for (i = 0; i < $lines; i++) printf \\\"line %094d\\\\n\\\", i }'\",\"restart\":\"never\"}" \
  "http://127.0.0.1:$port/api/projects"
t0=$(date +%s.%N)
api -o /dev/null -X POST "http://127.0.0.1:$port/api/projects/flood/start"
declare -A peak
track_peak() {
  for p in $(app_pids); do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    [ "${peak[$p]:-0}" -lt "$rss" ] && peak[$p]=$rss
  done
  return 0
}
while :; do
  track_peak
  status="$(api "http://127.0.0.1:$port/api/projects/flood" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["state"]["status"])')"
  [ "$status" = "running" ] || [ "$status" = "starting" ] || break
  sleep 0.2
done
t1=$(date +%s.%N)
printf 'flood of %d lines (%d MB) ended after %.2f s\n' "$lines" "$mb" "$(echo "$t1 - $t0" | bc -l)"
sample end
# The pages may still be working through what they were handed: the peak is followed on.
for _ in $(seq 1 $((idle * 2))); do track_peak; sleep 0.5; done
for p in "${!peak[@]}"; do printf '%-8s %-18s pid %-8s RSS %7.1f MB\n' peak "$(cat /proc/$p/comm 2>/dev/null)" "$p" "$(echo "${peak[$p]} / 1024" | bc -l)"; done
sample "idle+${idle}s"
api -o /dev/null -X DELETE "http://127.0.0.1:$port/api/projects/flood"
