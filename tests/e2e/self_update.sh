#!/usr/bin/env bash
# The Windows program replaces itself, end to end under Wine, against the
# service stand-in serving a second build whose version is higher: a damaged
# download leaves the program's file as it was; a sound one is put in place,
# started, and makes the old program quit; the next start removes ".old".
#   self_update.sh PROGRAM NEXT_PROGRAM NEXT_VERSION SITE
source "$(dirname "$0")/lib.sh"
next=$2
next_version=$3
site=$4
mkdir -p "$E2E_ROOT/app"
exe="$E2E_ROOT/app/VRN-Companion.exe"
cp "$1" "$exe"
cp "$1" "$E2E_ROOT/original.exe"
prepare_home "$exe" wine
quiet_desktop
# The digest is published as a release's SHA256SUMS gives it (scripts/package).
(cd "$(dirname "$next")" && sha256sum "$(basename "$next")") > "$E2E_ROOT/SHA256SUMS"
published=$(cut -d' ' -f1 "$E2E_ROOT/SHA256SUMS")
start_sim "$site" --approve-after 1 --program "$next" --program-version "$next_version" --program-sha256 "$published"
grace=90

downloads() { sim GET /_sim/received | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin)["requests"] if r["path"] == "/companion/VRN-Companion.exe"))'; }
downloaded() { [ "$(downloads)" -ge "$1" ]; }

# A download that does not match the published digest changes nothing.
sim POST '/_sim/fault?program=damaged' >/dev/null
start_program
damaged_run=$STARTED_PID
eventually "$grace" downloaded 1 || fail "the program did not fetch the newer version"
sleep 3
cmp -s "$exe" "$E2E_ROOT/original.exe" || fail "a damaged download changed the program's file"
[ ! -e "$exe.new" ] || fail "a damaged download left $exe.new behind"
[ ! -e "$exe.old" ] || fail "a damaged download moved the program aside"
kill -0 "$damaged_run" 2>/dev/null || fail "the program ended after a damaged download"
kill "$damaged_run"; wait_gone "$damaged_run" 20 || fail "the program did not stop"

# A sound download: swapped in, started, and the old program quits.
sim POST '/_sim/fault?program=ok' >/dev/null
start_program
old_run=$STARTED_PID
eventually "$grace" downloaded 2 || fail "the program did not fetch the newer version again"
wait_gone "$old_run" "$grace" || fail "the old program did not quit for the new one"
cmp -s "$exe" "$next" || fail "the program's file is not the new version"
# The new program's start removes the old file that the swap kept.
eventually "$grace" test ! -e "$exe.old" || fail "$exe.old was not removed by the new program's start"
[ ! -e "$exe.new" ] || fail "$exe.new was left behind"

# The new program runs: one more start asks it to quit and takes its place.
start_program
last_run=$STARTED_PID
sleep 10
kill -0 "$last_run" 2>/dev/null || fail "the program at the path did not keep running"
kill "$last_run"; wait_gone "$last_run" 20 || fail "the program did not stop"
[ "$(downloads)" -eq 2 ] || fail "the new version downloaded itself again"
echo "self-update: a damaged download refused, the new version swapped in, started and cleaned up"
