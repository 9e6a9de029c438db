#!/usr/bin/env bash
# The shared peer bench (peer-bench/bench.py) with Zorvik beside supervisord, pm2 and the raw
# baselines, in one run on this machine: M1–M5, then M6 (API throughput). Builds nothing: it
# runs the release build it is given.
#
# Usage: bench/peer_bench.sh [options] RESULTS_FOLDER
#   --build DIR        release build folder (default build/release of this repository)
#   --peer-bench DIR   the peer bench (default $PB_DIR, else ../shared/peer-bench beside the
#                      repository or beside its worktree folder)
#   --runs N           runs per measurement (default: bench.py's own counts; M6 3)
#   --metrics LIST     subset of M1,M2,M3,M4,M5,M6 (default all)
#   --lines N          M1 line count (PB_M1_LINES; default 500000)
#   --no-pm2           leave pm2 out (it runs when its module folder exists, /tmp/pb/pm2)
#   --only-zorvik      leave the baselines and peers out (Zorvik's rows only)
# The peer bench's own variables pass through (PB_PORT_BASE, PB_M2_SECONDS, PB_M1_VARIANTS…).
#
# Writes RESULTS_FOLDER/peer-bench-STAMP.jsonl (every record, M6 included), .md (the tables,
# the load before each step), .log (what the steps printed) and -app.log (the program's output).
# The program runs in a private HOME under Xvfb with its own session bus, its main window open,
# on a free API port; at the end, and on Ctrl-C or SIGTERM, its projects are stopped through
# the API, the program is ended by SIGTERM and whatever is left of its session by pid.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
pb="${PB_DIR:-}"
runs=""
metrics="M1,M2,M3,M4,M5,M6"
use_pm2=1
peers=1
results=""
die() { echo "peer_bench: $*" >&2; exit 2; }
while (($#)); do
  case "$1" in
    --build) build="${2:?}"; shift 2 ;;
    --peer-bench) pb="${2:?}"; shift 2 ;;
    --runs) runs="${2:?}"; shift 2 ;;
    --metrics) metrics="${2:?}"; shift 2 ;;
    --lines) export PB_M1_LINES="${2:?}"; shift 2 ;;
    --no-pm2) use_pm2=0; shift ;;
    --only-zorvik) peers=0; shift ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) [ -z "$results" ] || die "one results folder only"; results="$1"; shift ;;
  esac
done
[ -n "$results" ] || die "usage: bench/peer_bench.sh [options] RESULTS_FOLDER (see --help)"
[ -z "$runs" ] || [[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs takes a positive number"
if [ -z "$pb" ]; then
  for d in "$root/../shared/peer-bench" "$root/../../shared/peer-bench"; do
    [ -f "$d/bench.py" ] && { pb="$d"; break; }
  done
fi
[ -n "$pb" ] && [ -f "$pb/bench.py" ] || die "no peer bench found (--peer-bench DIR)"
pb="$(cd "$pb" && pwd)"
[ -d "$build" ] || die "no build folder $build"
build="$(cd "$build" && pwd)"
app="$build/app/zorvik-app"
[ -x "$app" ] || die "no $app: build the release first (make build-release)"
py=/usr/bin/python3   # Debian's python, as the peer bench asks
for tool in "$py" xvfb-run dbus-run-session curl setsid; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

want() { [[ ",${metrics^^}," == *",$1,"* ]]; }   # want M3
subset() {  # subset M1 M3 -> the wanted ones among them, comma-separated
  local out="" m
  for m in "$@"; do want "$m" && out+="${out:+,}$m"; done
  echo "$out"
}
pm2_module="${PB_PM2_MODULE:-/tmp/pb/pm2/node_modules/pm2}"
if ((use_pm2)) && ! [ -d "$pm2_module" ]; then use_pm2=0; fi
m6_runs="${runs:-3}"
want M6 && { command -v wrk >/dev/null && command -v bc >/dev/null || die "M6 needs wrk and bc"; }

mkdir -p "$results" || die "cannot create $results"
results="$(cd "$results" && pwd)"
stamp="$(date +%Y%m%d-%H%M%S)"
out="$results/peer-bench-$stamp"
jsonl="$out.jsonl"
: >"$jsonl"
# Everything printed also goes to the log; the copier ignores Ctrl-C so that the clean-up
# can still print.
exec > >(trap '' INT TERM; exec tee -a "$out.log") 2>&1

tmp="$(mktemp -d /tmp/zorvik-peer-bench-XXXXXX)"
home="$tmp/home"
mkdir -p -m 700 "$home" "$home/run"
mkdir -p "$tmp/work"
# The service HOME of every supervisor (and of Zorvik): no dot-files, so each `bash -l` reads
# only /etc/profile. The scratch folders of the bench go below the same temporary folder.
export PB_SERVICE_HOME="$home" PB_WORK="$tmp/work"
export no_proxy="127.0.0.1,localhost" NO_PROXY="127.0.0.1,localhost"

step_pid=""      # the step running now (its own session and process group)
app_session=""   # dbus-run-session's pid = the session of the program, Xvfb and the web processes
app_pid=""       # zorvik-app
api=""
token=""
failed=()
loads=()

note_load() {
  local l
  l="$(cut -d' ' -f1-3 /proc/loadavg)"
  loads+=("| $1 | $l |")
  echo "== $(date -u +%H:%M:%S) $1 (load $l)"
}

# Runs one step in its own session, so that a stop reaches all of it; waits in a way a signal
# interrupts.
run_step() {  # name command…
  local name="$1" rc
  shift
  note_load "$name"
  setsid -w "$@" &
  step_pid=$!
  wait "$step_pid"
  rc=$?
  step_pid=""
  ((rc == 0)) || failed+=("$name: exit $rc")
  return "$rc"
}

end_step() {
  [ -n "$step_pid" ] || return 0
  kill -TERM -- "-$step_pid" 2>/dev/null
  # bench.py tears its run down on SIGTERM (deletes its projects, kills what carries its tag)
  for _ in $(seq 1 300); do kill -0 "$step_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$step_pid" 2>/dev/null
  wait "$step_pid" 2>/dev/null
  step_pid=""
}

free_port() {
  "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

call() {  # METHOD PATH: the local API's answer on stdout
  curl -sS --max-time 30 -X "$1" -H "x-zorvik-token: $token" "$api$2"
}

session_pids() {
  [ -n "$app_session" ] || return 0
  ps -e -o pid=,sid= | awk -v s="$app_session" '$2 == s { print $1 }'
}

# The web processes of the program (its WebKitWebProcess children), oldest first: the first
# is the main window's, which loads its page first.
web_pids() {
  ps -e -o pid=,ppid=,comm= --sort=start_time |
    awk -v p="$app_pid" '$2 == p && $3 ~ /^WebKitWebProces/ { print $1 }'
}

# True when the main window is mapped on the program's virtual display.
window_open() {
  command -v xwininfo >/dev/null || return 0
  local envs display xauth id
  envs="$(tr '\0' '\n' <"/proc/$app_pid/environ" 2>/dev/null)"
  display="$(sed -n 's/^DISPLAY=//p' <<<"$envs")"
  xauth="$(sed -n 's/^XAUTHORITY=//p' <<<"$envs")"
  [ -n "$display" ] || return 1
  for id in $(DISPLAY="$display" XAUTHORITY="$xauth" xwininfo -root -children 2>/dev/null |
    awk '/"Zorvik"/ { print $1 }'); do
    DISPLAY="$display" XAUTHORITY="$xauth" xwininfo -id "$id" 2>/dev/null |
      grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}

start_app() {
  local port data envs=() v
  port="$(free_port)"
  data="$home/.local/share/dev.zorvik.app"
  # The environment of the peers' supervisors (peer bench's service_env): this one minus the
  # bench's own variables, with the service HOME and a plain PATH. SHELL names bash: the
  # program runs each command in the user's login shell, and the peers run `bash -lc`.
  for v in $(compgen -e); do
    case "$v" in PYENV* | PB_* | ZORVIK_* | PM2_* | NODE_OPTIONS | DISPLAY | WAYLAND_DISPLAY | DBUS_SESSION_BUS_ADDRESS) envs+=(-u "$v") ;; esac
  done
  note_load "start zorvik-app (API port $port)"
  env "${envs[@]}" HOME="$home" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG="${LANG:-C.UTF-8}" SHELL=/bin/bash XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    ZORVIK_API_PORT="$port" setsid dbus-run-session -- xvfb-run -a "$app" >"$out-app.log" 2>&1 &
  app_session=$!
  api="http://127.0.0.1:$port"
  local ok=0 t0=$SECONDS
  while ((SECONDS - t0 < 90)); do
    kill -0 "$app_session" 2>/dev/null || break
    # the port was free when it was picked; another program may have taken it since
    grep -q '^local API .* failed to start' "$out-app.log" && break
    if [ -z "$app_pid" ]; then
      app_pid="$(ps -s "$app_session" -o pid=,comm= 2>/dev/null | awk '$2 == "zorvik-app" { print $1; exit }')"
    fi
    if [ -n "$app_pid" ] && [ -s "$data/agent-token" ]; then
      token="$(cat "$data/agent-token")"
      if call GET /api/status 2>/dev/null | grep -q '"ok":true' && [ -n "$(web_pids)" ] && window_open; then
        ok=1
        break
      fi
    fi
    sleep 0.2
  done
  if ((!ok)); then
    echo "peer_bench: zorvik-app did not come up (API on $port, main window); its output:" >&2
    tail -20 "$out-app.log" >&2
    return 1
  fi
  sleep 5   # the pages finish loading before anything is measured
  local web
  web="$(web_pids | paste -sd, -)"
  export ZORVIK_API_PORT="$port" ZORVIK_DATA="$data" ZORVIK_TOKEN_FILE="$data/agent-token"
  export ZORVIK_PIDS="$app_pid${web:+,$web}"
  echo "zorvik-app pid $app_pid, web processes ${web:-none}, API $api, data $data"
}

stop_app() {
  [ -n "$app_session" ] || return 0
  if [ -n "$token" ] && [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    local ids id
    ids="$(call GET /api/projects 2>/dev/null | "$py" -c '
import json, sys
try:
    for p in json.load(sys.stdin)["data"]:
        if p["state"]["status"] in ("running", "starting"):
            print(p["config"]["id"])
except Exception:
    pass')"
    local stops=()
    for id in $ids; do
      call POST "/api/projects/$id/stop" >/dev/null 2>&1 &
      stops+=($!)
    done
    ((${#stops[@]} == 0)) || wait "${stops[@]}"
    [ -z "$ids" ] || echo "stopped $(wc -w <<<"$ids") project(s) through the API"
  fi
  # SIGTERM: the program stops every service itself and exits; xvfb-run then ends Xvfb,
  # dbus-run-session its bus, and the web and accessibility processes follow their peers.
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null
  for _ in $(seq 1 300); do [ -n "$(session_pids)" ] || break; sleep 0.1; done
  local left
  left="$(session_pids)"
  if [ -n "$left" ]; then
    echo "peer_bench: ending what is left of the program's session:" \
      "$(ps -o pid=,comm= -p "$(echo $left | tr ' ' ,)" | tr -s ' \n' ' ')" >&2
    kill -KILL $left 2>/dev/null
  fi
  wait "$app_session" 2>/dev/null
  app_session="" app_pid=""
}

summary_written=0
write_summary() {
  summary_written=1
  {
    echo "# Peer bench $stamp"
    echo
    echo "Release build $build ($(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')), peer bench $pb."
    echo "Options: runs ${runs:-default}, metrics $metrics, M1 lines ${PB_M1_LINES:-500000}," \
      "peers $( ((peers)) && echo yes || echo no), pm2 $( ((peers && use_pm2)) && echo yes || echo no)."
    echo "Zorvik: one zorvik-app for all its runs, under Xvfb with its main window open; its figures count"
    echo "the program and its web processes (ZORVIK_PIDS)."
    echo
    echo "## Load before each step"
    echo
    echo "| step | load average 1/5/15 min |"
    echo "|---|---|"
    printf '%s\n' "${loads[@]}"
    echo
    grep -v '"metric": "M6"' "$jsonl" >"$tmp/m1-m5.jsonl"
    "$py" "$pb/summarize.py" "$tmp/m1-m5.jsonl"
    "$py" "$root/bench/peer_bench_m6.py" table "$jsonl"
    if ((${#failed[@]})); then
      echo "## Steps that failed"
      echo
      printf -- '- %s\n' "${failed[@]}"
    fi
  } >"$out.md"
  echo "wrote $jsonl and $out.md"
}

cleanup() {
  trap '' INT TERM
  end_step
  stop_app
  ((summary_written)) || write_summary
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo "peer_bench: interrupted"; failed+=("interrupted"); exit 130' INT TERM

bench() { run_step "bench.py $*" "$py" "$pb/bench.py" "$@" ${runs:+--runs "$runs"} --out "$jsonl"; }

echo "peer bench $pb, build $build, results $out.*"
run_step "bench.py --env" "$py" "$pb/bench.py" --env --out "$jsonl"
if ((peers)); then
  m="$(subset M1 M3)"
  [ -z "$m" ] || bench --driver baseline --metrics "$m"
  m="$(subset M1 M2 M3 M4 M5)"
  if [ -n "$m" ]; then
    bench --driver supervisord --profile fair --metrics "$m"
    ((use_pm2)) && bench --driver pm2 --profile fair --metrics "$m"
  fi
  if want M6; then
    for r in $(seq 1 "$m6_runs"); do
      run_step "M6 supervisord run $r" env M6_SV_PORT="$(free_port)" \
        bash -c '"$1" "$2" >"$3"; rc=$?; cat "$3"; exit $rc' _ "$py" "$pb/sv_rpc.py" "$out-m6-supervisord-$r.txt" &&
        "$py" "$root/bench/peer_bench_m6.py" rpc "$out-m6-supervisord-$r.txt" "$r" "$jsonl" >/dev/null
    done
  fi
fi

m="$(subset M1 M2 M3 M4 M5)"
if [ -n "$m" ] || want M6; then
  if start_app; then
    [ -z "$m" ] || bench --driver zorvik --metrics "$m"
    if want M6; then
      # zv_wrk.sh names the port 19858; the program here listens on a free port instead.
      sed "s/^APP=\$1; PORT=19858$/APP=\$1; PORT=${ZORVIK_API_PORT}/" "$pb/zv_wrk.sh" >"$tmp/zv_wrk.sh"
      if ! grep -q "PORT=${ZORVIK_API_PORT}\$" "$tmp/zv_wrk.sh"; then
        failed+=("M6 zorvik: zv_wrk.sh no longer has the line APP=\$1; PORT=19858")
        m6_runs=0
      fi
      for r in $(seq 1 "$m6_runs"); do
        run_step "M6 zorvik run $r" bash -c 'bash "$1" "$2" "$3" >"$4"; rc=$?; cat "$4"; exit $rc' _ \
          "$tmp/zv_wrk.sh" "$app_pid" "$(web_pids | head -1)" "$out-m6-zorvik-$r.txt" &&
          "$py" "$root/bench/peer_bench_m6.py" wrk "$out-m6-zorvik-$r.txt" "$r" "$jsonl" >/dev/null
      done
    fi
  else
    failed+=("zorvik-app did not start")
  fi
  note_load "stop zorvik-app"
  stop_app
fi

write_summary
((${#failed[@]} == 0))
