#!/usr/bin/env bash
# The panel of the real program, end to end: not connected at start, the
# window opens, and where no embedded browser can be made the page goes to
# the browser: under Wine (no WebView2) the default browser opens it;
# natively there is no display here, so the program says on standard error
# where to open it by hand.
# The page, the logo and the state are then served at that address, the
# state follows the pairing, the report names the system and holds no
# secret, and actions run only with the panel's header.
#   panel.sh PROGRAM native|wine SITE
source "$(dirname "$0")/lib.sh"
prepare_home "$1" "$2"
site=$3
quiet_desktop
recording_browser
[ "$MODE" = native ] && unset DISPLAY
start_sim "$site" --approve-after 1
grace=20
[ "$MODE" = wine ] && grace=40
root=$(cd "$(dirname "$0")/../.." && pwd)

state_of() { curl -sf "${url}state" | python3 -c "import json,sys; print(json.dumps(json.load(sys.stdin)[sys.argv[1]]))" "$1"; }
status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
shows_connected() { [ "$(state_of connected)" = true ]; }

start_program
eventually "$grace" panel_url >/dev/null || fail "the panel did not open at start"
url=$(panel_url)

curl -sf -D "$E2E_ROOT/page.head" -o "$E2E_ROOT/page.html" "$url" || fail "the page is not served"
grep -qi '^content-type: text/html; charset=utf-8' "$E2E_ROOT/page.head" || fail "the page is not served as HTML"
grep -qi '^cache-control: no-store' "$E2E_ROOT/page.head" || fail "the page may be cached"
cmp -s "$E2E_ROOT/page.html" "$root/ui/assets/panel.html" || fail "the page served is not the program's page"
curl -sf "${url}logo.png" | cmp -s - "$root/ui/assets/logo.png" || fail "the logo served is not the program's logo"

eventually "$grace" shows_connected || fail "the panel never showed the pairing"
[ "$(state_of wow)" = "$(json_text "$GAME_SETTING")" ] || fail "the panel shows another game folder: $(state_of wow)"

# The service has not seen a request for the account page; the browser records it.
[ "$(status_of -X POST "${url}do/account")" = 400 ] || fail "an action ran without the panel's header"
was_opened '/account$' >/dev/null && fail "an action without the panel's header opened a page"
[ "$(status_of -X POST -H 'X-VRN-Panel: 1' "${url}do/account")" = 204 ] || fail "the account action was refused"
eventually 10 was_opened "^$site/account\$" >/dev/null || fail "the account action did not open the account page"
if [ "$MODE" = native ]; then
  [ "$(grep -cxF "$url" <<<"$(opened)")" = 1 ] || fail "the panel's address was not told exactly once"
fi

# The report of "Copy report": plain text that names the system the program
# runs on (under Wine, the Wine version) and holds neither the key the
# stand-in handed out, nor the key as the settings file holds it, nor the
# panel's token.
sent_key() {
  sim GET /_sim/received | python3 -c 'import json, sys
keys = [r["headers"]["Authorization"][len("Bearer "):] for r in json.load(sys.stdin)["requests"] if "Authorization" in r["headers"]]
print(keys[-1]) if keys else sys.exit(1)'
}
eventually "$grace" sent_key >/dev/null || fail "the program sent no request with its key"
curl -sf -D "$E2E_ROOT/report.head" -o "$E2E_ROOT/report.txt" "${url}report" || fail "the report is not served"
grep -qi '^content-type: text/plain; charset=utf-8' "$E2E_ROOT/report.head" || fail "the report is not plain text"
token=${url%/}
token=${token##*/}
for secret in "$(sent_key)" "$(settings_value key | python3 -c 'import json, sys; print(json.load(sys.stdin))')" "$token"; do
  [ ${#secret} -ge 16 ] || fail "no secret to look for: '$secret'"
  grep -qF -- "$secret" "$E2E_ROOT/report.txt" && fail "the report holds a secret: $(cat "$E2E_ROOT/report.txt")"
done
if [ "$MODE" = wine ]; then
  wine_version=$(wine --version | sed 's/^wine-//; s/ .*//')
  grep -qE "^System: Windows .* under Wine ${wine_version//./\\.} on Linux " "$E2E_ROOT/report.txt" ||
    fail "the report does not name Wine $wine_version: $(cat "$E2E_ROOT/report.txt")"
else
  pretty=$(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)
  grep -qxF "System: $pretty, kernel $(uname -r)" "$E2E_ROOT/report.txt" ||
    fail "the report does not name the system: $(cat "$E2E_ROOT/report.txt")"
fi
grep -qxF "Connected: yes" "$E2E_ROOT/report.txt" || grep -q "^Connected: yes, as " "$E2E_ROOT/report.txt" ||
  fail "the report does not say the program is connected: $(cat "$E2E_ROOT/report.txt")"

other=${url%/*/}/$(printf '%032d' 0)/state
[ "$(status_of "$other")" = 404 ] || fail "another token was answered"
echo "ok"
