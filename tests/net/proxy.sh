#!/usr/bin/env bash
# The Windows client and a real proxy on loopback (tinyproxy). It follows the
# system's proxy settings (automatic proxy), never the environment: under
# Wine, whose system has no proxy, it goes direct although http_proxy names
# one. (The Linux client's proxies: proxy_matrix.sh.)
#   proxy.sh FETCH_PROGRAM
set -euo pipefail
fetch=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vrn-proxy.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; echo "-- proxy log:" >&2; cat proxy.log >&2 || true; exit 1; }
. "$here/tests/net/ports.sh"
unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY all_proxy ALL_PROXY

mkdir site && printf 'hello' > site/page && printf 'hello' > site/direct
start_servers() {
  proxy_port=$(free_port) site_port=$(free_port)
  [ "$proxy_port" != "$site_port" ] || return 1
  cat > proxy.conf <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 30
LogFile "$work/proxy.log"
LogLevel Info
MaxClients 10
Allow 127.0.0.1
ConnectPort $site_port
DisableViaHeader Yes
CONF
  tinyproxy -d -c proxy.conf >proxy.err 2>&1 &
  pids+=("$!")
  answering "$!" "$proxy_port" || return 1
  (cd site && exec python3 -m http.server "$site_port" --bind 127.0.0.1 >/dev/null 2>&1) &
  pids+=("$!")
  answering "$!" "$site_port"
}
started=""
for _ in 1 2 3 4 5; do
  if start_servers; then started=yes; break; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
done
[ -n "$started" ] || { cat proxy.err >&2; fail "tinyproxy and the site did not start"; }

run_fetch() { "$here/scripts/wine-run" "$fetch" "$@" 2>/dev/null | tr -d '\r'; }
proxied() { grep -c "$1" proxy.log 2>/dev/null || true; }

site=http://127.0.0.1:$site_port
answer=$(http_proxy=http://127.0.0.1:$proxy_port run_fetch "$site/page") || fail "direct: $answer"
[ "$answer" = "status 200" ] || fail "direct: $answer"
[ "$(proxied "$site/page")" -eq 0 ] || fail "the Windows client took its proxy from the environment"
echo "proxy (wine): the environment's http_proxy is not the system's proxy; the site was reached directly"
