#!/usr/bin/env bash
# The addon kept current, end to end against the service stand-in: with
# automatic updates on, a scan whose answer names a newer addon leads to the
# new addon's files in the game's addon folder, while a data file the program
# writes itself keeps its content when the archive carries one too.
#   addon_install.sh PROGRAM native|wine SITE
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
# A scan made with the old addon: the answer names 2.0.0.
scan="$GAME_DIR/_forever_/WTF/Account/ACCOUNT1/SavedVariables/Varnhold.lua"
printf 'VarnholdDB = {\n  ["version"] = "1.0.0",\n  ["scan"] = "%s",\n}\n' "$RANDOM-$(date +%s%N)" > "$scan"
touch -d "@$(( $(date +%s) - 10 ))" "$scan"
eventually "$grace" installed || fail "the newer addon was not installed after the scan's answer"
eventually "$grace" test -f "$addon/Plan.lua" || fail "no Plan.lua"
! grep -q "the archive's empty plan" "$addon/Plan.lua" || fail "the archive's Plan.lua replaced the program's own"
[ -f "$addon/Old.lua" ] || fail "a file the archive does not hold was removed"
[ ! -e "$addon/Skipped.lua" ] && [ ! -e "$addon/sub" ] || fail "an entry in a sub-folder was unpacked"
ls "$addon" | grep -q '\.tmp$' && fail "temporary files were left in the addon folder"
echo "addon install: a scan's answer named 2.0.0, which was installed, the program's own Plan.lua kept"
