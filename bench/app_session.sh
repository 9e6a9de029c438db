# Sourced by the desktop-program benches: starts the release zorvik-app in a private HOME
# under dbus-run-session and xvfb-run -a (its main window open) and ends it again.
# app_start BUILD TMP: starts the program and waits for its API; sets app_pid, sid, port,
#   data, token and zorvik (the program's pid). Port 0 is not possible for the program, so a
#   free port is picked first. Services run through /bin/sh.
# app_pids: the program and every web process of its session.
# api ARGS...: curl with the API's token.
# ticks PID: the CPU time (user + system, in clock ticks) PID has used so far.
# app_stop: SIGTERM to the program (it stops its services; the session bus and Xvfb around it
#   end with it), then whatever is left of its session is ended by pid.
app_pid=""
sid=""
zorvik=""

app_start() {
  local build="$1" tmp="$2"
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  mkdir -p -m 700 "$tmp/home/run"
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/home/run" XDG_CONFIG_HOME="$tmp/home/.config" \
    ZORVIK_API_PORT="$port" SHELL=/bin/sh setsid dbus-run-session -- xvfb-run -a "$build/app/zorvik-app" \
    >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!
  sid=$app_pid  # setsid runs in place (a background job of a script leads no group)
  data="$tmp/home/.local/share/dev.zorvik.app"
  for _ in $(seq 1 200); do
    [ -s "$data/agent-token" ] && curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$port/api/status" && break
    sleep 0.1
  done
  token="$(cat "$data/agent-token")"
  zorvik="$(ps -eo pid=,sid=,comm= | awk -v s="$sid" '$2 == s && $3 == "zorvik-app" {print $1}')"
}

app_pids() {
  echo "$zorvik"
  ps -eo pid=,sid=,comm= | awk -v s="$sid" '$2 == s && $3 ~ /^WebKitWebProces/ {print $1}'
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

api() { curl -sS --noproxy '*' -H "x-zorvik-token: $token" -H 'Content-Type: application/json' "$@"; }

app_stop() {
  if [ -n "$zorvik" ]; then
    kill "$zorvik" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$zorvik" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ -n "$app_pid" ]; then
    kill -0 "$app_pid" 2>/dev/null && [ -z "$zorvik" ] && kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  [ -n "$sid" ] && for p in $(ps -eo pid=,sid= | awk -v s="$sid" '$2 == s {print $1}'); do kill "$p" 2>/dev/null; done
  return 0
}
