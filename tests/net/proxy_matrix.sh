#!/usr/bin/env bash
# The Linux client reads the proxy variables as curl reads them: for every
# environment below, curl is run beside it, and whether each request went
# through a proxy (and which), directly, or failed, and the status it got,
# must be the same. The proxies are real ones on loopback: squid asking for
# Basic credentials, tinyproxy, tinyproxy behind TLS (stunnel) as an https
# proxy, and microsocks as SOCKS 5 server, with and without a password; the
# one without runs with a hosts file of its own, so a name that only it
# knows shows which side looked the name up.
#   proxy_matrix.sh FETCH_PROGRAM
set -euo pipefail
fetch=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/tests/net/ports.sh"
in_scratch proxy-matrix
fail() { echo "FAIL: $*" >&2; exit 1; }
# squid drops its root rights and must still write its logs.
chmod 755 "$work"
mkdir squid && chown proxy squid
unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY all_proxy ALL_PROXY
# No desktop setting stands behind an environment that names no proxy.
export GIO_USE_PROXY_RESOLVER=dummy

quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj "/CN=VRN Test CA"
quiet openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr -subj /CN=localhost
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > site.ext
quiet openssl x509 -req -in site.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out site.crt -days 30 -extfile site.ext
cat site.crt site.key > site.pem
export SSL_CERT_FILE=$work/ca.crt

# start NAME COMMAND...: runs the server (the text PORT in its command or in
# NAME.conf.in replaced by a free port) until it answers; its port in $port.
start() {
  local name=$1; shift
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    [ -e "$name.conf.in" ] && sed "s/PORT/$port/g" "$name.conf.in" > "$name.conf"
    "${@//PORT/$port}" >"$name.out" 2>&1 &
    pids+=("$!")
    answering "$!" "$port" && return 0
    kill "$!" 2>/dev/null || true
  done
  cat "$name.out" >&2
  fail "$name did not start"
}

mkdir -p site && printf 'hello' > site/page && cp site/page page
start site python3 -m http.server PORT --bind 127.0.0.1 --directory site
site=$port
python3 -m http.server "$site" --bind ::1 --directory site >/dev/null 2>&1 &
pids+=("$!")
start tls-site openssl s_server -accept 127.0.0.1:PORT -cert site.pem -quiet -WWW
tls_site=$port

cat > tinyproxy.conf.in <<CONF
Port PORT
Listen 127.0.0.1
Timeout 30
LogFile "$work/tinyproxy.log"
LogLevel Connect
MaxClients 20
Allow 127.0.0.1
DisableViaHeader Yes
CONF
start tinyproxy tinyproxy -d -c tinyproxy.conf
tiny=$port

printf 'ann:%s\n' "$(openssl passwd -1 'p@ss')" > passwd
cat > squid.conf.in <<CONF
http_port 127.0.0.1:PORT
pid_filename $work/squid/squid.pid
access_log stdio:$work/squid/access.log squid
cache_log $work/squid/cache.log
cache deny all
shutdown_lifetime 0 seconds
auth_param basic program /usr/lib/squid/basic_ncsa_auth $work/passwd
acl known proxy_auth REQUIRED
http_access allow known
http_access deny all
CONF
start squid squid -N -f squid.conf
squid=$port

cat > stunnel.conf.in <<CONF
foreground = yes
output = $work/stunnel.log
debug = notice
pid =
[proxy]
accept = 127.0.0.1:PORT
connect = 127.0.0.1:$tiny
cert = $work/site.pem
CONF
start stunnel stunnel stunnel.conf
tls_proxy=$port

printf '127.0.0.1 localhost only-the-proxy.test\n' > proxy-hosts
start socks unshare -m sh -c "mount --bind $work/proxy-hosts /etc/hosts && exec microsocks -i 127.0.0.1 -p PORT"
socks=$port
start socks-password microsocks -i 127.0.0.1 -p PORT -u ann -P secret
socks_password=$port

# The proxies a request went through, by the lines their logs gained.
logs=(tinyproxy.log squid/access.log stunnel.log socks.out socks-password.out)
counts() { for log in "${logs[@]}"; do cat "$log" 2>/dev/null | grep -c -E 'CONNECT|GET|connected|accepted' || true; done; }
# A proxy may write its line just after the reply has gone.
through() {
  sleep 0.2
  local before=($1) after=($(counts)) used="" i
  for i in "${!logs[@]}"; do [ "${after[$i]}" -gt "${before[$i]}" ] && used+=" ${logs[$i]%%[./]*}"; done
  echo "${used:- direct}"
}
by_curl() {
  local code
  code=$(env "$@" curl -s -o /dev/null -m 20 -w '%{http_code}' --cacert "$work/ca.crt" --proxy-cacert "$work/ca.crt" "$url" 2>/dev/null) &&
    echo "status $code" || echo "fails"
}
by_program() {
  local answer
  answer=$(env "$@" "$fetch" "$url" 2>/dev/null) && echo "$answer" || echo "fails"
}

# The lines of the probes that saw each server answer are written by now.
sleep 1
http=http://127.0.0.1:$site/page
https=https://localhost:$tls_site/page
differ=0
cases=0
# URL then the environment, one case a line.
while read -r url vars; do
  [ -z "$url" ] || [ "${url:0:1}" = "#" ] && continue
  url=${url//HTTPS/$https}
  url=${url//HTTP/$http}
  url=${url//SITE/$site}
  vars=${vars//TINY/127.0.0.1:$tiny}
  vars=${vars//SQUID/127.0.0.1:$squid}
  vars=${vars//TLSPROXY/localhost:$tls_proxy}
  vars=${vars//SOCKSPW/127.0.0.1:$socks_password}
  vars=${vars//SOCKS/127.0.0.1:$socks}
  read -r -a environment <<< "$vars"
  cases=$((cases + 1))
  before=$(counts)
  oracle="$(by_curl "${environment[@]}") via$(through "$before")"
  before=$(counts)
  ours="$(by_program "${environment[@]}") via$(through "$before")"
  if [ "$ours" = "$oracle" ]; then
    printf '  same  %-70s %s\n' "$vars $url" "$ours"
  else
    printf 'DIFFER  %-70s curl: %s; ours: %s\n' "$vars $url" "$oracle" "$ours"
    differ=$((differ + 1))
  fi
done <<'CASES'
# Which variable names the proxy for which scheme.
HTTP    http_proxy=http://TINY
HTTP    HTTP_PROXY=http://TINY
HTTPS   http_proxy=http://TINY
HTTPS   https_proxy=http://TINY
HTTPS   HTTPS_PROXY=TINY
HTTP    all_proxy=http://TINY
HTTPS   https_proxy= ALL_PROXY=http://TINY
HTTP    http_proxy=http://127.0.0.1:1 all_proxy=http://TINY
# Basic credentials, for a plain request and for a tunnel.
HTTP    http_proxy=http://ann:p%40ss@SQUID
HTTP    http_proxy=http://SQUID
HTTP    http_proxy=http://ann:wrong@SQUID
HTTPS   https_proxy=http://ann:p%40ss@SQUID
HTTPS   https_proxy=http://ann:wrong@SQUID
# TLS to the proxy, then the request or a tunnel inside it.
HTTP    http_proxy=https://TLSPROXY
HTTPS   https_proxy=https://TLSPROXY
# SOCKS 5: the name looked up here or by the proxy, with a password or not.
HTTP    all_proxy=socks5://SOCKS
HTTPS   https_proxy=socks5h://SOCKS
http://only-the-proxy.test:SITE/page all_proxy=socks5h://SOCKS
http://only-the-proxy.test:SITE/page all_proxy=socks5://SOCKS
HTTPS   https_proxy=socks5://ann:secret@SOCKSPW
HTTP    http_proxy=socks5h://ann:wrong@SOCKSPW
HTTP    http_proxy=socks5h://SOCKSPW
# no_proxy: names, addresses, ranges, lists, "*".
HTTP    http_proxy=http://TINY no_proxy=127.0.0.1
HTTP    http_proxy=http://TINY no_proxy=127.0.0.0/8
HTTP    http_proxy=http://TINY no_proxy=10.0.0.0/8
HTTP    http_proxy=http://TINY no_proxy=1
HTTP    http_proxy=http://TINY no_proxy=0.0.1
HTTP    http_proxy=http://TINY NO_PROXY=localhost,127.0.0.1
HTTP    http_proxy=http://TINY no_proxy=*
HTTP    http_proxy=http://TINY no_proxy=foo,*
HTTPS   https_proxy=http://TINY no_proxy=.localhost
HTTPS   https_proxy=http://TINY no_proxy=localhost.
http://localhost.:SITE/page http_proxy=http://TINY no_proxy=localhost
http://[::1]:SITE/page http_proxy=http://TINY no_proxy=::1
http://[::1]:SITE/page http_proxy=http://TINY no_proxy=[::1]
# Addresses that name no proxy the client can use.
HTTP    http_proxy=http://127.0.0.1:99999
HTTP    http_proxy=ftp://TINY
CASES
echo "proxy matrix: $cases cases, $differ differ from curl"
[ "$differ" -eq 0 ] || fail "the client and curl chose differently"

# Where the environment names no proxy, the desktop's setting is followed,
# here GNOME's (GIO's resolver reading it from a settings file of the
# test's own); a SOCKS proxy named there looks the name up itself, as it
# does for the desktop's own programs. curl reads no such setting.
desktop() {  # KEYFILE-LINES URL VARIABLE...: what came of the request
  mkdir -p desktop/glib-2.0/settings
  printf '[system/proxy]\n%b\n' "$1" > desktop/glib-2.0/settings/keyfile
  url=$2
  local before
  before=$(counts)
  echo "$(by_program -u GIO_USE_PROXY_RESOLVER XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile \
    XDG_CONFIG_HOME="$work/desktop" "${@:3}") via$(through "$before")"
}
manual="mode='manual'\nignore-hosts=['localhost']"
expect() {  # WANT GOT WHAT
  [ "$2" = "$1" ] || fail "$3: $2"
  echo "desktop: $3: $2"
}
expect "status 200 via tinyproxy" "$(desktop "$manual\n[system/proxy/http]\nhost='127.0.0.1'\nport=$tiny" "$http")" \
  "an http proxy"
expect "status 200 via socks" \
  "$(desktop "$manual\n[system/proxy/socks]\nhost='127.0.0.1'\nport=$socks" "http://only-the-proxy.test:$site/page")" \
  "a SOCKS proxy"
expect "status 200 via direct" "$(desktop "mode='none'\n[system/proxy/http]\nhost='127.0.0.1'\nport=$tiny" "$http")" \
  "no proxy"
expect "status 200 via direct" "$(desktop "$manual\n[system/proxy/http]\nhost='127.0.0.1'\nport=$tiny" "$http" \
  "no_proxy=127.0.0.1" "http_proxy=http://127.0.0.1:$tiny")" "the environment's no_proxy first"
expect "status 407 via squid" "$(desktop "$manual\n[system/proxy/http]\nhost='127.0.0.1'\nport=$tiny" "$http" \
  "http_proxy=http://127.0.0.1:$squid")" "the environment's proxy first"
