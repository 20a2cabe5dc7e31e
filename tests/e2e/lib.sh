# Shared helpers of the end-to-end scripts: sourced, not run.
#   prepare_home PROGRAM [wine]   sets RUN (command prefix), CONFIG_DIR and GAME_DIR in a fresh sandbox
#   package_build DIR             DIR, once it holds a program to pack
set -euo pipefail

E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vrn-e2e.XXXXXX")
E2E_PIDS=()
e2e_cleanup() {
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${CONFIG_DIR:-}" ] && rm -rf "$CONFIG_DIR"
  rm -rf "$E2E_ROOT"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${SIM_URL:-}" ]; then
    echo "-- the stand-in received:" >&2
    curl -s "$SIM_URL/_sim/received" >&2 || true
    echo >&2
  fi
  for pid in "${E2E_PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then echo "-- process $pid still runs" >&2; else echo "-- process $pid has ended" >&2; fi
  done
  [ -n "${CONFIG_DIR:-}" ] && { echo "-- settings:" >&2; cat "$CONFIG_DIR/config.json" >&2 2>/dev/null; echo >&2; }
  for log in "$E2E_ROOT"/out.*.log; do [ -s "$log" ] && { echo "-- $log:" >&2; tail -20 "$log" >&2; }; done
  exit 1
}

# The package tests pack the program of a plain build (scripts/build package).
package_build() {
  [ -x "$1/vrn-companion" ] || fail "no program in $1 to pack: build it with scripts/build package"
  printf '%s' "$1"
}

# Unix path -> the path the Windows program sees (Wine maps / to Z:).
win_path() { printf 'Z:%s' "${1//\//\\}"; }

json_text() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

prepare_home() {
  PROGRAM=$1
  MODE=${2:-native}
  GAME_DIR="$E2E_ROOT/World of Warcraft"
  mkdir -p "$GAME_DIR/_forever_"
  if [ "$MODE" = wine ]; then
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    RUN=("$here/scripts/wine-run" "$PROGRAM")
    export WINEPREFIX=${WINEPREFIX:-$here/build-win/wineprefix}
    "$here/scripts/wine-run" cmd /c exit >/dev/null 2>&1 || true
    CONFIG_DIR="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/VRN"
    GAME_SETTING=$(win_path "$GAME_DIR")
  else
    RUN=("$PROGRAM")
    export HOME="$E2E_ROOT/home"
    export XDG_CONFIG_HOME="$HOME/.config"
    # Settings and a runtime folder of their own: the single-instance lock lies
    # in the settings, so the run neither meets nor ends a VRN Companion that
    # already runs.
    mkdir -m 700 "$E2E_ROOT/run"
    export XDG_RUNTIME_DIR="$E2E_ROOT/run"
    CONFIG_DIR="$XDG_CONFIG_HOME/VRN"
    GAME_SETTING=$GAME_DIR
  fi
  rm -rf "$CONFIG_DIR"
  mkdir -p "$CONFIG_DIR"
  printf '{"wow": %s}' "$(json_text "$GAME_SETTING")" > "$CONFIG_DIR/config.json"
}

# Starts the program in the background; sets STARTED_PID.
start_program() {
  "${RUN[@]}" >"$E2E_ROOT/out.${#E2E_PIDS[@]}.log" 2>&1 &
  STARTED_PID=$!
  E2E_PIDS+=("$STARTED_PID")
}

# Waits up to $2 seconds for process $1 to end; true when it ended.
wait_gone() {
  local pid=$1 limit=$2 waited=0
  while kill -0 "$pid" 2>/dev/null; do
    [ "$waited" -ge $((limit * 10)) ] && return 1
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$pid" 2>/dev/null || true
  return 0
}

# Desktop stand-ins first on PATH and no session bus: nothing opens a real
# browser, dialog or notification.
quiet_desktop() {
  unset DBUS_SESSION_BUS_ADDRESS
  mkdir -p "$E2E_ROOT/bin"
  printf '#!/bin/sh\nexit 0\n' > "$E2E_ROOT/bin/xdg-open"
  printf '#!/bin/sh\nexit 1\n' > "$E2E_ROOT/bin/zenity"
  chmod +x "$E2E_ROOT/bin/"*
  export PATH="$E2E_ROOT/bin:$PATH"
}

# The default browser then records what it is asked to open, one a line,
# in $E2E_ROOT/opened.
recording_browser() {
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' "$E2E_ROOT/opened" > "$E2E_ROOT/bin/xdg-open"
}

# A desktop whose panel draws StatusNotifier items: a display and a session
# bus of their own, the packaged status-notifier-watcher, and a tray bar
# (gtk-sni-tray-standalone) 30 pixels high along the top of the screen, its
# icons from the left. Sets DISPLAY and DBUS_SESSION_BUS_ADDRESS.
start_status_notifier_desktop() {
  start_bare_desktop
  start_status_notifier_panel
}
# A display (1280 by 800) and a session bus of their own, nothing on them.
start_bare_desktop() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$E2E_ROOT/display" >/dev/null 2>&1 &
  E2E_PIDS+=("$!")
  eventually 10 test -s "$E2E_ROOT/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$E2E_ROOT/display")"
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$E2E_ROOT/bus" 4>"$E2E_ROOT/bus.pid"
  E2E_PIDS+=("$(cat "$E2E_ROOT/bus.pid")")
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$E2E_ROOT/bus")
}
# The panel on that desktop: the watcher, then the bar as its host.
start_status_notifier_panel() {
  start_status_notifier_watcher
  gtk-sni-tray-standalone --top --size 30 >"$E2E_ROOT/out.host.log" 2>&1 &
  E2E_PIDS+=("$!")
  eventually 10 host_registered || fail "the tray bar did not register as a host"
}
# The watcher alone: no host draws what registers with it.
start_status_notifier_watcher() {
  status-notifier-watcher >"$E2E_ROOT/out.watcher.log" 2>&1 &
  E2E_PIDS+=("$!")
  eventually 10 watcher_runs || fail "the StatusNotifier watcher did not start"
}
watcher() { gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m "$@"; }
watcher_runs() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.kde.StatusNotifierWatcher | grep -q true
}
host_registered() {
  watcher org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -q true
}
# Whether the watcher lists the item of that bus name.
item_registered() {
  watcher org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -q "$1"
}

# Starts the service stand-in on the address the program was built for; sets SIM_URL.
start_sim() {
  local site=$1; shift
  local sim
  sim=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/tools/vrn-service-sim
  [ -x "$sim" ] || fail "the service stand-in is not built: $sim"
  "$sim" --listen "${site#http://}" "$@" >"$E2E_ROOT/sim.out" 2>"$E2E_ROOT/sim.err" &
  E2E_PIDS+=("$!")
  for _ in $(seq 100); do
    grep -q '^listening on ' "$E2E_ROOT/sim.out" 2>/dev/null && break
    sleep 0.1
  done
  SIM_URL=$(head -1 "$E2E_ROOT/sim.out" | sed 's/^listening on //')
  [ "$SIM_URL" = "$site" ] || fail "the service stand-in did not start on $site: $(cat "$E2E_ROOT/sim.err")"
}

sim() { curl -sf -X "$1" "$SIM_URL$2"; }

# Waits up to $1 seconds for the command after it to succeed.
eventually() {
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}

# A scan file written by the game $2 seconds ago.
write_scan() {
  local file="$GAME_DIR/_forever_/WTF/Account/$1/SavedVariables/Varnhold.lua"
  mkdir -p "$(dirname "$file")"
  printf 'VarnholdDB = {\n  ["scan"] = "%s",\n}\n' "$RANDOM-$RANDOM-$(date +%s%N)" > "$file"
  touch -d "@$(( $(date +%s) - ${2:-10} ))" "$file"
  SCAN_FILE=$file
}

settings_value() {
  python3 - "$CONFIG_DIR/config.json" "$1" <<'PY'
import json, sys
try:
    cfg = json.load(open(sys.argv[1], encoding="utf-8"))
except Exception:
    sys.exit(1)
print(json.dumps(cfg.get(sys.argv[2])))
PY
}

# Whether the settings hold a key: the program is paired.
connected() { [ "$(settings_value key)" != '""' ] && [ -n "$(settings_value key)" ]; }
