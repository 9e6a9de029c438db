#!/usr/bin/env bash
# The desktop program at rest: 20 services that only sleep, the main window open, nothing
# changing but the uptimes. Prints the CPU share (% of one core) of zorvik-app and of each of
# its web processes over the sampling window, beside supervisord supervising the same 20
# sleeping services in the same window.
# Usage: bench/bench_app_idle.sh [build folder=build/release] [seconds=30] [settle seconds=10] [forms=gallery]
# forms: the forms of the project list to measure one after the other in the same run, comma
# separated: "gallery", "list" or both ("gallery,list"). The window is switched from outside as
# the menu bar's View entries switch it: through the application's actions on its session bus.
# The first form is shown before the services start, one every 0.1 s, so that in "list" each
# row's ring starts pulsing when its service runs, as when they are started by hand; a form
# shown later draws all its rows at once.
# Needs xvfb-run, dbus-run-session, gdbus, curl and supervisord. Runs in a temporary HOME; port 0 is
# not possible for the program, so a free port is picked first.
set -euo pipefail

build="${1:-build/release}"
seconds="${2:-30}"
settle="${3:-10}"
forms="${4:-gallery}"
for form in ${forms//,/ }; do
  case "$form" in gallery|list) ;; *) echo "unknown form: $form (gallery or list)" >&2; exit 2 ;; esac
done
services=20
tmp="$(mktemp -d /tmp/zorvik-bench-idle-XXXXXX)"
sv_pid=""
. "$(dirname "$0")/app_session.sh"
cleanup() {
  [ -n "$sv_pid" ] && kill -- "-$sv_pid" 2>/dev/null && wait "$sv_pid" 2>/dev/null
  app_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM

mkdir -p "$tmp/work" "$tmp/sv"
app_start "$build" "$tmp"

# The menu bar's "Gallery View" / "List View": the same application action, activated on the
# program's own session bus.
show_form() {
  local bus
  bus="$(tr '\0' '\n' <"/proc/$zorvik/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p')"
  DBUS_SESSION_BUS_ADDRESS="$bus" gdbus call --session --dest dev.zorvik.app --object-path /dev/zorvik/app \
    --method org.gtk.Actions.Activate menu-item "[<'view-$1'>]" '{}' >/dev/null
}

measure() {
  local form="$1" running procs s0 s1 hz total_web pct name rss
  declare -A t0
  running="$(api "http://127.0.0.1:$port/api/projects" | grep -o '"status":"running"' | wc -l)"
  # One list for both readings: a web process that comes or goes between them is not counted.
  procs="$(app_pids; echo "$sv_pid")"
  for p in $procs; do t0[$p]=$(ticks "$p"); done
  s0=$(date +%s.%N)
  sleep "$seconds"
  s1=$(date +%s.%N)
  hz=$(getconf CLK_TCK)
  printf '%s form: idle for %s s with %s of %s services running; load %s\n' "$form" "$seconds" "$running" "$services" "$(cut -d' ' -f1-3 /proc/loadavg)"
  total_web=0
  for p in $procs; do
    [ -r "/proc/$p/stat" ] || continue
    pct=$(echo "($(ticks "$p") - ${t0[$p]}) * 100 / $hz / ($s1 - $s0)" | bc -l)
    name="$(cat "/proc/$p/comm")"
    [ "$name" = WebKitWebProces ] && total_web=$(echo "$total_web + $pct" | bc -l)
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status")
    printf '%-18s pid %-8s CPU %6.2f %%  RSS %7.1f MB\n' "$name" "$p" "$pct" "$(echo "$rss / 1024" | bc -l)"
  done
  printf '%-18s              CPU %6.2f %%  (every web process together)\n' "web processes" "$total_web"
}

shown=gallery  # a new HOME starts in the gallery
first="${forms%%,*}"
if [ "$first" != "$shown" ]; then
  sleep 3  # the page loads
  show_form "$first"
  shown="$first"
fi

for i in $(seq 1 $services); do
  api -o /dev/null -d "{\"id\":\"idle$i\",\"name\":\"Idle $i\",\"path\":\"$tmp/work\",\"command\":\"exec sleep infinity\",\"restart\":\"never\"}" \
    "http://127.0.0.1:$port/api/projects"
  api -o /dev/null -X POST "http://127.0.0.1:$port/api/projects/idle$i/start"
  sleep 0.1
done

# supervisord with the same 20 services, beside it.
{
  printf '[supervisord]\nnodaemon=true\nlogfile=%s/supervisord.log\npidfile=%s/supervisord.pid\nchildlogdir=%s\n\n' "$tmp/sv" "$tmp/sv" "$tmp/sv"
  for i in $(seq 1 $services); do
    printf '[program:idle%d]\ncommand=sleep infinity\nautostart=true\nstartsecs=0\nstopasgroup=true\nkillasgroup=true\n\n' "$i"
  done
} >"$tmp/sv/supervisord.conf"
HOME="$tmp/home" setsid supervisord -n -c "$tmp/sv/supervisord.conf" >"$tmp/sv/out.txt" 2>&1 &
sv_pid=$!

sleep "$settle"
for form in ${forms//,/ }; do
  if [ "$form" != "$shown" ]; then
    show_form "$form"
    shown="$form"
    sleep "$settle"
  fi
  measure "$form"
done
for i in $(seq 1 $services); do api -o /dev/null -X POST "http://127.0.0.1:$port/api/projects/idle$i/stop"; done
