#!/usr/bin/env bash
# The addon kept current, end to end against the service stand-in: with
# automatic updates on, a scan whose answer names a newer addon leads to the
# new addon's files in the game's addon folder, while a data file the program
# writes itself keeps its content when the archive carries one too. The scan
# is made while a stand-in game runs from the game folder: the data files are
# written at once, the addon only once the game has ended.
#   addon_install.sh PROGRAM native|wine SITE
# VRN_GAME_STAND_IN names a small program that sleeps for `--sleep N` seconds.
source "$(dirname "$0")/lib.sh"
prepare_home "$1" "$2"
site=$3
quiet_desktop
addon="$GAME_DIR/_forever_/Interface/AddOns/Varnhold"
mkdir -p "$addon" "$GAME_DIR/_forever_/WTF/Account/ACCOUNT1/SavedVariables"
printf '## Title: Varnhold\n## Version: 1.0.0\n' > "$addon/Varnhold.toc"
printf -- '-- an old module the new version no longer ships\n' > "$addon/Old.lua"
python3 - "$E2E_ROOT/addon.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Varnhold/Varnhold.toc", "## Title: Varnhold\r\n## Version: 2.0.0\r\n")
    z.writestr("Varnhold/Core.lua", "local _, broker = ...\nbroker.core = true\n")
    z.writestr("Varnhold/Plan.lua", "-- the archive's empty plan\n")
    z.writestr("Varnhold/sub/Skipped.lua", "-- not in the addon folder itself\n")
PY
start_sim "$site" --approve-after 1 --addon "$E2E_ROOT/addon.zip" --addon-version 2.0.0
# Only the scan's answer tells of the new addon: the versions endpoint fails.
sim POST '/_sim/fault?versions=503' >/dev/null
grace=30
[ "$MODE" = wine ] && grace=60

installed() { grep -q '^## Version: 2.0.0' "$addon/Varnhold.toc" && [ -f "$addon/Core.lua" ]; }
archive_requests() { sim GET /_sim/received | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin)["requests"] if r["path"] == "/addon/Varnhold.zip"))'; }

start_program
eventually "$grace" connected || fail "the program did not pair with the service"
[ "$(archive_requests)" -eq 0 ] || fail "the addon was fetched before any answer named a newer one"
# The game runs from the game folder while the player scans.
game_seconds=25
[ "$MODE" = wine ] && game_seconds=45
game="$GAME_DIR/_retail_/Wow.exe"
mkdir -p "$(dirname "$game")"
cp "$VRN_GAME_STAND_IN" "$game"
if [ "$MODE" = wine ]; then
  "$here/scripts/wine-run" "$game" --sleep "$game_seconds" >/dev/null 2>&1 &
else
  "$game" --sleep "$game_seconds" &
fi
game_pid=$!
E2E_PIDS+=("$game_pid")
# Wine's process shows the game's Unix path as its command line too.
game_runs() { grep -qsF -- "$game" /proc/[0-9]*/cmdline; }
eventually 20 game_runs || fail "the stand-in game did not start"
# Under Wine the loader's process comes a moment before the Windows one.
[ "$MODE" = wine ] && sleep 3
# A scan made with the old addon: the answer names 2.0.0.
scan="$GAME_DIR/_forever_/WTF/Account/ACCOUNT1/SavedVariables/Varnhold.lua"
printf 'VarnholdDB = {\n  ["version"] = "1.0.0",\n  ["scan"] = "%s",\n}\n' "$RANDOM-$(date +%s%N)" > "$scan"
touch -d "@$(( $(date +%s) - 10 ))" "$scan"
eventually "$grace" test -f "$addon/Plan.lua" || fail "no Plan.lua while the game runs"
sleep 5
game_runs || fail "the stand-in game ended before the check (make game_seconds longer)"
[ "$(archive_requests)" -eq 0 ] && ! installed || fail "the addon was replaced while the game ran"
game_ended() { ! game_runs; }
eventually $((game_seconds + 10)) game_ended || fail "the stand-in game did not end"
eventually "$grace" installed || fail "the newer addon was not installed once the game had ended"
! grep -q "the archive's empty plan" "$addon/Plan.lua" || fail "the archive's Plan.lua replaced the program's own"
[ -f "$addon/Old.lua" ] || fail "a file the archive does not hold was removed"
[ ! -e "$addon/Skipped.lua" ] && [ ! -e "$addon/sub" ] || fail "an entry in a sub-folder was unpacked"
ls "$addon" | grep -q '\.tmp$' && fail "temporary files were left in the addon folder"
echo "addon install: a scan's answer named 2.0.0, installed once the game had ended, the program's own Plan.lua kept"
