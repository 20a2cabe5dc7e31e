# Shared helpers of the end-to-end scripts: sourced, not run.
#   prepare_home PROGRAM [wine]   sets RUN (command prefix), CONFIG_DIR and GAME_DIR in a fresh sandbox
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

fail() { echo "FAIL: $*" >&2; exit 1; }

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
