#!/usr/bin/env bash
# The program's main job, end to end, against the service stand-in: pairing,
# a new scan delivered once with its backup and the addon files, nothing sent
# again after a restart, a busy service recovered from, and a disowned key.
#   scan_flow.sh PROGRAM native|wine SITE
source "$(dirname "$0")/lib.sh"
prepare_home "$1" "$2"
site=$3
quiet_desktop
mkdir -p "$GAME_DIR/_forever_/Interface/AddOns/Varnhold" \
         "$GAME_DIR/_forever_/WTF/Account/ACCOUNT1/SavedVariables" \
         "$GAME_DIR/_forever_/WTF/Account/ACCOUNT2/SavedVariables"
start_sim "$site" --uploads "$E2E_ROOT/uploads" --approve-after 1
# The scan watch runs every 5 seconds; the rest is room for a busy machine.
grace=20
[ "$MODE" = wine ] && grace=40

copies_of() { local n=0 f; for f in "$E2E_ROOT"/uploads/*; do [ -f "$f" ] && cmp -s "$f" "$1" && n=$((n + 1)); done; echo $n; }
# The delivery time the settings record for the scan file whose path ends so
# (nothing when none is recorded).
sent_time() {
  python3 - "$CONFIG_DIR/config.json" "$1" <<'PY'
import json, sys
sent = json.load(open(sys.argv[1], encoding="utf-8")).get("sent", {})
print(next((str(v) for k, v in sent.items() if k.replace("\\", "/").endswith(sys.argv[2])), ""))
PY
}
marked() { [ -n "$(sent_time "$1")" ]; }
delivered() { [ "$(copies_of "$1")" -ge 1 ]; }
tried_scans() { [ "$(scan_requests)" -ge "$1" ]; }
disconnected() { [ "$(settings_value key)" = '""' ]; }
scan_requests() { sim GET /_sim/received | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin)["requests"] if r["path"] == "/api/v1/scans"))'; }

start_program
eventually "$grace" connected || fail "the program did not pair with the service"

# A new scan: delivered once, backed up, and the addon files appear.
write_scan ACCOUNT1
first_scan=$E2E_ROOT/first.lua
cp "$SCAN_FILE" "$first_scan"
eventually "$grace" delivered "$first_scan" || fail "the scan did not reach the service"
addon="$GAME_DIR/_forever_/Interface/AddOns/Varnhold"
eventually "$grace" test -f "$addon/Plan.lua" -a -f "$addon/Shared.lua" -a -f "$addon/Companion.lua" \
  || fail "the addon files did not appear"
ls "$CONFIG_DIR/backups/ACCOUNT1/"Varnhold-*.lua >/dev/null 2>&1 || fail "no backup copy of the scan"
eventually 5 marked ACCOUNT1/SavedVariables/Varnhold.lua || fail "the settings do not list the scan as sent"
sleep 6
[ "$(copies_of "$first_scan")" -eq 1 ] || fail "the scan was sent more than once"
head -c 21 "$addon/Plan.lua" | grep -q '^local _, broker = \.\.\.$' || fail "Plan.lua is not the service's plan"

# After a restart nothing is sent again: once the new run has delivered a new
# scan of the other account, its passes have seen the first scan too.
kill "$STARTED_PID"; wait_gone "$STARTED_PID" 15 || fail "the program did not stop"
start_program
write_scan ACCOUNT2
restart_scan=$E2E_ROOT/restart.lua
cp "$SCAN_FILE" "$restart_scan"
eventually "$grace" delivered "$restart_scan" || fail "the restarted program delivered no new scan"
eventually 5 marked ACCOUNT2/SavedVariables/Varnhold.lua || fail "the restarted program did not list its scan as sent"
[ "$(copies_of "$first_scan")" -eq 1 ] || fail "a restart sent a scan again"

# A busy service: the scan waits and is delivered once the service recovers.
# The settings must not record it as delivered: the program either marks it
# right after the refusal, or tries it again at a later pass.
sim POST '/_sim/fault?scans=503' >/dev/null
busy_from=$(scan_requests)
earlier=$(sent_time ACCOUNT2/SavedVariables/Varnhold.lua)
write_scan ACCOUNT2
second_scan=$E2E_ROOT/second.lua
cp "$SCAN_FILE" "$second_scan"
marked_again() { [ "$(sent_time ACCOUNT2/SavedVariables/Varnhold.lua)" != "$earlier" ]; }
eventually "$grace" tried_scans $((busy_from + 1)) || fail "the busy scan was not tried"
eventually "$grace" eval 'tried_scans $((busy_from + 2)) || marked_again' || fail "the busy scan was not tried again"
! marked_again || fail "a refused scan was recorded as delivered"
sim POST '/_sim/fault?scans=ok' >/dev/null
eventually "$grace" delivered "$second_scan" || fail "the scan was lost after the service recovered"
eventually 5 marked_again || fail "the recovered scan is not listed as sent"

# A disowned key: the program disconnects itself and sends nothing more.
sim POST /_sim/keys/revoke >/dev/null
write_scan ACCOUNT1
eventually "$grace" disconnected || fail "the key was not removed from the settings"
tried=$(scan_requests)
write_scan ACCOUNT2
sleep 12
[ "$(scan_requests)" -eq "$tried" ] || fail "the program kept sending after its key was disowned"
echo "scan flow: paired, delivered once, backed up, recovered, disconnected"
