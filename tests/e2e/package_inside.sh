#!/usr/bin/env bash
# The inside of package.sh, run in the throw-away root: installs the package,
# starts the program as the desktop's menu would, sees it pair and upload and
# point an autostart entry left by a removed copy at itself, stops it and
# purges the package.
#   package_inside.sh SHARED_FOLDER      (SITE, VERSION and DISPLAY in the environment)
set -euo pipefail
shared=$1
fail() {
  echo "FAIL (inside): $*" >&2
  [ -f "$HOME/program.log" ] && { echo "-- the program wrote:" >&2; tail -20 "$HOME/program.log" >&2; }
  [ -n "${program:-}" ] && kill "$program" 2>/dev/null
  exit 1
}
eventually() {
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  "$@"
}
received() { curl -sf "$SITE/_sim/received" | python3 -c "
import json, sys
print(sum(1 for r in json.load(sys.stdin)['requests'] if r['path'] == sys.argv[1]))" "$1"; }
settings_key() { python3 -c "import json,sys; print(json.load(open(sys.argv[1])).get('key',''))" "$config/config.json" 2>/dev/null; }

dpkg -i "$shared"/vrn-companion_*_amd64.deb >/dev/null || fail "dpkg -i failed"
[ "$(dpkg-query -W -f='${Version}' vrn-companion)" = "$VERSION" ] || fail "dpkg does not list the package"

# A player of this machine: a home of their own, a game folder, and stand-ins
# for the browser and the dialogs.
export HOME=/home/player XDG_CONFIG_HOME=/home/player/.config XDG_RUNTIME_DIR=/home/player/run
config=$XDG_CONFIG_HOME/VRN
game="$HOME/Games/World of Warcraft"
mkdir -p "$config" "$game/_forever_/WTF/Account/PLAYER/SavedVariables" "$HOME/bin"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '{"wow": "%s"}' "$game" > "$config/config.json"
printf '#!/bin/sh\nexit 0\n' > "$HOME/bin/xdg-open"
printf '#!/bin/sh\nexit 1\n' > "$HOME/bin/zenity"
chmod +x "$HOME/bin/"*
export PATH="$HOME/bin:$PATH"
# The autostart entry of a copy the player built earlier and has removed since.
entry=$XDG_CONFIG_HOME/autostart/vrn-companion.desktop
mkdir -p "$(dirname "$entry")"
printf '[Desktop Entry]\nType=Application\nName=VRN Companion\nExec="%s"\nX-GNOME-Autostart-Delay=20\n' \
  "$HOME/vrn-build/vrn-companion" > "$entry"

# Started as the application menu starts it: the entry's command, found on the PATH.
command=$(sed -n 's/^Exec=//p' /usr/share/applications/com.talvoweb.VrnCompanion.desktop)
[ "$(command -v "$command")" = /usr/bin/vrn-companion ] || fail "the menu entry does not start /usr/bin/vrn-companion"
(cd / && exec "$command") >"$HOME/program.log" 2>&1 &
program=$!

has_key() { [ -n "$(settings_key)" ]; }
eventually 30 has_key || fail "the installed program did not pair"
scan="$game/_forever_/WTF/Account/PLAYER/SavedVariables/Varnhold.lua"
printf 'VarnholdDB = {\n  ["scan"] = "%s",\n}\n' "$RANDOM$RANDOM" > "$scan"
touch -d "@$(( $(date +%s) - 10 ))" "$scan"
uploaded() { [ "$(received /api/v1/scans)" -ge 1 ]; }
eventually 30 uploaded || fail "the installed program did not upload the scan"

# The entry now starts the installed program, and keeps the player's own line.
grep -qx 'Exec="/usr/bin/vrn-companion"' "$entry" || fail "the autostart entry was not mended: $(cat "$entry")"
grep -qx 'X-GNOME-Autostart-Delay=20' "$entry" || fail "the autostart entry lost the player's own line"

kill "$program"
wait "$program" 2>/dev/null || true
dpkg --purge vrn-companion >/dev/null || fail "dpkg --purge failed"
[ ! -e /usr/bin/vrn-companion ] || fail "the program is still installed"
[ -f "$config/config.json" ] || fail "the player's settings went with the package"
echo "inside: installed, paired, uploaded, autostart entry mended, purged"
