#!/usr/bin/env bash
# The inside of package.sh, run in the throw-away root: installs the package,
# starts the program as the desktop's menu would, sees it pair and upload and
# point an autostart entry left by a removed copy at itself, stops it and
# purges the package.
#   package_inside.sh SHARED_FOLDER      (SITE, VERSION and DISPLAY in the environment)
source "$1/lib.sh"
shared=$1
SIM_URL=$SITE

dpkg -i "$shared"/vrn-companion_*_amd64.deb >/dev/null || fail "dpkg -i failed"
[ "$(dpkg-query -W -f='${Version}' vrn-companion)" = "$VERSION" ] || fail "dpkg does not list the package"

# A player of this machine: a home of their own, a game folder, and stand-ins
# for the browser and the dialogs.
prepare_home /usr/bin/vrn-companion native
quiet_desktop
# The autostart entry of a copy the player built earlier and has removed since.
entry=$XDG_CONFIG_HOME/autostart/vrn-companion.desktop
mkdir -p "$(dirname "$entry")"
printf '[Desktop Entry]\nType=Application\nName=VRN Companion\nExec="%s"\nX-GNOME-Autostart-Delay=20\n' \
  "$HOME/vrn-build/vrn-companion" > "$entry"

# Started as the application menu starts it: the entry's command, found on the PATH.
command=$(sed -n 's/^Exec=//p' /usr/share/applications/com.talvoweb.VrnCompanion.desktop)
[ "$(command -v "$command")" = /usr/bin/vrn-companion ] || fail "the menu entry does not start /usr/bin/vrn-companion"
RUN=("$command")
start_program

eventually 30 connected || fail "the installed program did not pair"
write_scan PLAYER
uploaded() { sim GET /_sim/received | python3 -c 'import json,sys; sys.exit(not any(r["path"] == "/api/v1/scans" for r in json.load(sys.stdin)["requests"]))'; }
eventually 30 uploaded || fail "the installed program did not upload the scan"

# The entry now starts the installed program, and keeps the player's own line.
grep -qx 'Exec="/usr/bin/vrn-companion"' "$entry" || fail "the autostart entry was not mended: $(cat "$entry")"
grep -qx 'X-GNOME-Autostart-Delay=20' "$entry" || fail "the autostart entry lost the player's own line"

kill "$STARTED_PID"
wait_gone "$STARTED_PID" 20 || fail "the program did not stop"
dpkg --purge vrn-companion >/dev/null || fail "dpkg --purge failed"
[ ! -e /usr/bin/vrn-companion ] || fail "the program is still installed"
[ -f "$CONFIG_DIR/config.json" ] || fail "the player's settings went with the package"
echo "inside: installed, paired, uploaded, autostart entry mended, purged"
