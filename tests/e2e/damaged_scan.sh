#!/usr/bin/env bash
# A saved-variables file the game stopped writing half way, end to end: it
# is not sent (the stand-in never receives it), not marked as delivered, kept
# once as a damaged copy that the copies' own pattern does not match, told
# once on the state line, marked in the Backups card; the next whole version
# is sent as usual.
#   damaged_scan.sh PROGRAM native|wine SITE
source "$(dirname "$0")/lib.sh"
prepare_home "$1" "$2"
site=$3
quiet_desktop
recording_browser
[ "$MODE" = native ] && unset DISPLAY
mkdir -p "$GAME_DIR/_forever_/WTF/Account/ACCOUNT1/SavedVariables"
start_sim "$site" --uploads "$E2E_ROOT/uploads" --approve-after 1
grace=20
[ "$MODE" = wine ] && grace=40

copies_of() { local n=0 f; for f in "$E2E_ROOT"/uploads/*; do [ -f "$f" ] && cmp -s "$f" "$1" && n=$((n + 1)); done; echo $n; }
delivered() { [ "$(copies_of "$1")" -ge 1 ]; }
scan_requests() { sim GET /_sim/received | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin)["requests"] if r["path"] == "/api/v1/scans"))'; }
# How many lines of the panel's Activity list hold the text.
activity_lines() {
  curl -sf "${url}state" | python3 -c '
import json, sys
print(sum(1 for line in json.load(sys.stdin)["activity"] if sys.argv[1] in line["text"]))' "$1"
}
told() { [ "$(activity_lines "$1")" -ge 1 ]; }
sent_time() {
  python3 - "$CONFIG_DIR/config.json" <<'PY'
import json, sys
sent = json.load(open(sys.argv[1], encoding="utf-8")).get("sent", {})
print(next((str(v) for k, v in sent.items() if k.replace("\\", "/").endswith("ACCOUNT1/SavedVariables/Varnhold.lua")), ""))
PY
}

start_program
eventually "$grace" panel_url >/dev/null || fail "the panel did not open at start"
url=$(panel_url)
eventually "$grace" connected || fail "the program did not pair with the service"

write_scan ACCOUNT1 60
whole=$E2E_ROOT/whole.lua
cp "$SCAN_FILE" "$whole"
eventually "$grace" delivered "$whole" || fail "the whole scan did not reach the service"
eventually 5 eval '[ -n "$(sent_time)" ]' || fail "the whole scan is not listed as sent"
delivered_at=$(sent_time)
requests_before=$(scan_requests)

# The game stops half way through the file: cut inside its string.
cut=$E2E_ROOT/cut.lua
head -c "$(( $(wc -c < "$whole") - 8 ))" "$whole" > "$cut"
cp "$cut" "$SCAN_FILE"
touch -d "@$(( $(date +%s) - 10 ))" "$SCAN_FILE"
eventually "$grace" told "is cut off: not sent" || fail "the player was not told of the cut-off file"
sleep 11  # two more passes of the scan watch
[ "$(activity_lines "Varnhold.lua of ACCOUNT1 is cut off: not sent. Its last whole copy is from")" = 1 ] \
  || fail "the cut-off file was not told exactly once: $(curl -sf "${url}state")"
[ "$(scan_requests)" = "$requests_before" ] || fail "the cut-off file was sent"
[ "$(copies_of "$cut")" = 0 ] || fail "the stand-in received the cut-off file"
[ "$(sent_time)" = "$delivered_at" ] || fail "the cut-off file was marked as delivered"
backups=$CONFIG_DIR/backups/ACCOUNT1
damaged=$(ls "$backups" | grep -c '\.lua\.damaged$' || true)
[ "$damaged" = 1 ] || fail "the cut-off file was not kept once as a damaged copy: $(ls "$backups")"
cmp -s "$backups"/*.lua.damaged "$cut" || fail "the damaged copy does not hold the cut-off bytes"
# The pattern older versions list and prune by does not take it.
[ "$(ls "$backups" | grep -cE '^Varnhold-.*\.lua$')" = 1 ] || fail "the damaged copy counts among the copies"
curl -sf "${url}backups" | python3 -c '
import json, sys
copies = json.load(sys.stdin)["accounts"][0]["copies"]
marked = [c for c in copies if c["damaged"]]
assert len(marked) == 1 and marked[0]["inGame"], copies
assert [c["name"] for c in copies if not c["damaged"]] == [c["name"] for c in copies[1:]], copies' \
  || fail "the Backups card does not mark the damaged copy in the game"

# The next whole version is sent as usual.
write_scan ACCOUNT1
next=$E2E_ROOT/next.lua
cp "$SCAN_FILE" "$next"
eventually "$grace" delivered "$next" || fail "the next whole scan did not reach the service"
eventually 5 eval '[ "$(sent_time)" != "$delivered_at" ]' || fail "the next whole scan is not listed as sent"
echo "damaged scan: held back, kept once as a damaged copy, told once; the next whole scan was sent"
