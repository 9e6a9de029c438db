#!/usr/bin/env bash
# The desktop program while its services log a little: 6 services, each printing lines of
# about 80 bytes in bursts every 100 ms, with the main window open. For each rate (lines per
# second per service) and each view, prints the CPU share (% of one core) of zorvik-app and
# of its web processes over the sampling window, beside supervisord supervising the same 6
# services in the same window; first the same figures with nothing running.
# Usage: bench/bench_app_logging.sh [build folder=build/release] [seconds=30] [settle seconds=10]
#          [rates=10,100] [views=gallery,logs]
# views: "gallery" (the projects gallery, no detail open) and "logs" (the detail of the first
# service, its Logs tab), one after the other for each rate. The detail is opened as a user
# opens it (a click on the card, then on the Logs tab), through WebKit's remote inspector.
# Needs xvfb-run, dbus-run-session, curl, python3 and supervisord. Runs in a temporary HOME.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build/release}"
seconds="${2:-30}"
settle="${3:-10}"
rates="${4:-10,100}"
views="${5:-gallery,logs}"
for view in ${views//,/ }; do
  case "$view" in gallery|logs) ;; *) echo "unknown view: $view (gallery or logs)" >&2; exit 2 ;; esac
done
services=6
tmp="$(mktemp -d /tmp/zorvik-bench-logging-XXXXXX)"
sv_pid=""
. "$here/app_session.sh"
stop_supervisord() {
  if [ -n "$sv_pid" ]; then
    kill -- "-$sv_pid" 2>/dev/null || true
    wait "$sv_pid" 2>/dev/null || true
    sv_pid=""
  fi
}
cleanup() {
  stop_supervisord
  app_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM

mkdir -p "$tmp/work" "$tmp/sv"
# The service: every 100 ms a burst of rate/10 lines (one write each, as a line-buffered dev
# server writes), so that 10 lines/s is one line per burst.
cat >"$tmp/work/emit.py" <<'EOF'
import sys, time
per_burst = max(1, int(sys.argv[1]) // 10)
n = 0
next_burst = time.monotonic()
while True:
    for _ in range(per_burst):
        n += 1
        sys.stdout.write("%s GET /api/items/%06d 200 in 3 ms (compiled 412 modules, cache hit)\n" % (time.strftime("%H:%M:%S"), n))
        sys.stdout.flush()
    next_burst += 0.1
    time.sleep(max(0.0, next_burst - time.monotonic()))
EOF

inspector_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
export WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port"
app_start "$build" "$tmp"
unset WEBKIT_INSPECTOR_HTTP_SERVER

# Runs one expression in the main window's page (the inspector's first target).
in_page() {
  python3 - "$inspector_port" "$1" <<EOF
import sys, time
sys.path.insert(0, "$here/../app/tests/window")
import inspector
deadline = time.monotonic() + 30
while True:
    try:
        page = inspector.PageInspector("127.0.0.1", int(sys.argv[1]), 1)
        break
    except (ConnectionError, OSError):
        if time.monotonic() > deadline:
            raise
        time.sleep(0.5)
print(page.evaluate(sys.argv[2]))
page.close()
EOF
}

show_view() {
  case "$1" in
    gallery)
      in_page "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 0" >/dev/null ;;
    logs)
      in_page "document.querySelector('[data-testid=project-card][data-id=\"$2\"]').click(); 0" >/dev/null
      sleep 0.5
      in_page "[...document.querySelectorAll('.zv-detail-tabs [role=tab]')][1].click(); 0" >/dev/null ;;
  esac
}

# measure LABEL: the CPU shares over the sampling window, in one line.
declare -A t0
measure() {
  local label="$1" procs s0 s1 hz pct name web=0 app=0 sv=0
  t0=()
  procs="$(app_pids; if [ -n "$sv_pid" ]; then echo "$sv_pid"; fi)"
  for p in $procs; do t0[$p]=$(ticks "$p"); done
  s0=$(date +%s.%N)
  sleep "$seconds"
  s1=$(date +%s.%N)
  hz=$(getconf CLK_TCK)
  for p in $procs; do
    [ -r "/proc/$p/stat" ] || continue
    pct=$(echo "($(ticks "$p") - ${t0[$p]}) * 100 / $hz / ($s1 - $s0)" | bc -l)
    name="$(cat "/proc/$p/comm")"
    case "$name" in
      WebKitWebProces) web=$(echo "$web + $pct" | bc -l) ;;
      zorvik-app) app=$pct ;;
      supervisord) sv=$pct ;;
    esac
  done
  printf '%-28s zorvik-app %6.2f %%  web %6.2f %%  total %6.2f %%  supervisord %6.2f %%  ratio %s  (load %s)\n' \
    "$label" "$app" "$web" "$(echo "$app + $web" | bc -l)" "$sv" \
    "$(if [ "$(echo "$sv > 0" | bc -l)" = 1 ]; then printf '%.1f' "$(echo "($app + $web) / $sv" | bc -l)"; else echo -; fi)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "zorvik-app: CPU in % of one core over ${seconds} s after ${settle} s; web: every web process together"
sleep "$settle"
measure "nothing running"

for rate in ${rates//,/ }; do
  for i in $(seq 1 $services); do
    api -o /dev/null -d "{\"id\":\"log${rate}-$i\",\"name\":\"Log $rate $i\",\"path\":\"$tmp/work\",\"command\":\"exec python3 -u emit.py $rate\",\"restart\":\"never\"}" \
      "http://127.0.0.1:$port/api/projects"
    api -o /dev/null -X POST "http://127.0.0.1:$port/api/projects/log${rate}-$i/start"
  done
  {
    printf '[supervisord]\nnodaemon=true\nlogfile=%s/supervisord.log\npidfile=%s/supervisord.pid\nchildlogdir=%s\n\n' "$tmp/sv" "$tmp/sv" "$tmp/sv"
    for i in $(seq 1 $services); do
      printf '[program:log%d]\ncommand=python3 -u emit.py %s\ndirectory=%s\nautostart=true\nstartsecs=0\nstopasgroup=true\nkillasgroup=true\n\n' \
        "$i" "$rate" "$tmp/work"
    done
  } >"$tmp/sv/supervisord.conf"
  HOME="$tmp/home" setsid supervisord -n -c "$tmp/sv/supervisord.conf" >"$tmp/sv/out.txt" 2>&1 &
  sv_pid=$!
  for view in ${views//,/ }; do
    show_view "$view" "log${rate}-1"
    sleep "$settle"
    measure "$services × $rate lines/s, $view"
  done
  show_view gallery
  stop_supervisord
  for i in $(seq 1 $services); do
    api -o /dev/null -X POST "http://127.0.0.1:$port/api/projects/log${rate}-$i/stop"
    api -o /dev/null -X DELETE "http://127.0.0.1:$port/api/projects/log${rate}-$i"
  done
done
