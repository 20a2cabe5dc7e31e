#!/usr/bin/env bash
# Both HTTP clients refuse a site whose certificate does not hold (one signed
# by itself, one expired, one made out to another host) with an error a user
# can read, before any request, and so any key, reaches the site. The site is
# `openssl s_server` on loopback, which prints whatever a client sends it.
#   certificates.sh FETCH_PROGRAM native|wine
set -euo pipefail
fetch=$(realpath "$1")
mode=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vrn-tls.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

quiet() { "$@" >/dev/null 2>&1; }
# A self-signed certificate for the right host.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.crt -days 30 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
# A certificate authority of the test's own, which signs the other two.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj "/CN=VRN Test CA"
sign() {  # NAME SUBJECT-NAME DAYS
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'subjectAltName=DNS:%s\n' "$2" > "$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -out "$1.crt" -days "$3" -extfile "$1.ext"
}
sign expired localhost -1
sign otherhost other.invalid 30

run_fetch() {
  if [ "$mode" = wine ]; then
    "$here/scripts/wine-run" "$fetch" "$@"
  else
    "$fetch" "$@"
  fi
}

. "$here/tests/net/ports.sh"
start_site() {  # NAME [S_SERVER-OPTION...]: the site with that certificate, on a port of its own
  site=$1
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    : > "server.$1.out"
    openssl s_server -accept "127.0.0.1:$port" -cert "$1.crt" -key "$1.key" -quiet "${@:2}" \
      > "server.$1.out" 2>&1 < /dev/null &
    server=$!
    answering "$server" "$port" && return 0
    kill "$server" 2>/dev/null || true
  done
  fail "$1: the site did not start: $(cat "server.$1.out")"
}
# Each refusal names its cause on Linux; WinHTTP under Wine reports no cause
# to the client's status callback (Windows does, and the client names it
# there), so it says only that the secure connection failed. "old" is a server that speaks nothing newer
# than TLS 1.1.
expected_refusal() {  # NAME
  if [ "$mode" = wine ]; then echo "the secure connection failed"; return; fi
  case $1 in
    self) echo "the server's certificate is not signed by a trusted authority" ;;
    expired) echo "the server's certificate has expired or is not yet valid" ;;
    otherhost) echo "the server's certificate is made out to another name" ;;
    old) echo "the server and this program share no secure protocol" ;;
  esac
}
for name in self expired otherhost old; do
  if [ "$name" = old ]; then
    start_site self -tls1_1 -cipher 'DEFAULT@SECLEVEL=0'
  else
    start_site "$name"
  fi
  status=0
  # Natively the test's authority is trusted for the two it signed, so that
  # what is wrong with each is its dates or its name, not its signer.
  answer=$(
    if [ "$mode" = native ] && [ "$name" != self ] && [ "$name" != old ]; then export SSL_CERT_FILE=$work/ca.crt; fi
    run_fetch "https://localhost:$port/api/v1/me" "secret-key-for-the-site" 2>/dev/null | tr -d '\r'
  ) || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  [ "$status" -ne 0 ] || fail "$name: the client accepted the site ($answer)"
  [ "$answer" = "error: $(expected_refusal "$name")" ] || fail "$name: unexpected answer: $answer"
  ! grep -q 'secret-key' "server.$site.out" || fail "$name: the key reached the site"
  ! grep -q 'GET /api' "server.$site.out" || fail "$name: a request reached the site"
  echo "$name: refused with \"${answer#error: }\", nothing sent"
done

# And a site whose certificate holds, once the client is told to trust the
# test's authority the way every OpenSSL program is (the Windows client reads
# only the system's store): the page arrives.
if [ "$mode" = native ]; then
  sign good localhost 30
  mkdir -p api/v1 && printf '{}' > api/v1/me
  start_site good -WWW
  answer=$(SSL_CERT_FILE=$work/ca.crt run_fetch "https://localhost:$port/api/v1/me" "secret-key-for-the-site" 2>&1) \
    || fail "good: the client refused the site ($answer)"
  [ "$answer" = "status 200" ] || fail "good: unexpected answer: $answer"
  echo "good: the page arrived over TLS"
  # The same authority looked up in a folder of hashed names, as most
  # systems keep theirs.
  mkdir authorities && cp ca.crt authorities/ && quiet openssl rehash authorities
  answer=$(SSL_CERT_DIR=$work/authorities run_fetch "https://localhost:$port/api/v1/me" 2>&1) \
    || fail "good, from a folder: the client refused the site ($answer)"
  echo "good: the authority was found in a folder of hashed names"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true

  # A secure site that sends the client on to a plain address: refused
  # before anything goes there.
  printf 'HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:9/api/v1/me\r\nContent-Length: 0\r\n\r\n' > moved
  start_site good -HTTP
  status=0
  answer=$(SSL_CERT_FILE=$work/ca.crt run_fetch "https://localhost:$port/moved" 2>&1) || status=$?
  [ "$status" -ne 0 ] && [ "$answer" = "error: refused a redirect to an insecure address" ] \
    || fail "https to http: unexpected answer: $answer"
  echo "https to http: the redirect was refused"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true

  # A name written with its trailing dot is the same host: its certificate
  # holds. The system's hosts file knows only "localhost", so a private one
  # in a mount namespace of the test's own names "localhost." too.
  if unshare -m true 2>/dev/null; then
    start_site good -WWW
    printf '127.0.0.1 localhost localhost.\n::1 localhost\n' > hosts
    answer=$(SSL_CERT_FILE=$work/ca.crt unshare -m --propagation private \
      sh -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' sh "$work/hosts" \
      "$fetch" "https://localhost.:$port/api/v1/me" 2>&1) || fail "trailing dot: the client refused the site ($answer)"
    [ "$answer" = "status 200" ] || fail "trailing dot: unexpected answer: $answer"
    echo "trailing dot: the page arrived"
  else
    echo "trailing dot: skipped, no mount namespace can be made here"
  fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true

  # A second connection to the site resumes the first one's TLS session
  # (the site's status page says which it was).
  start_site good -www
  answer=$(SSL_CERT_FILE=$work/ca.crt run_fetch --times 2 --body "https://localhost:$port/" 2>&1) \
    || fail "sessions: the client refused the site ($answer)"
  sessions=$(echo "$answer" | grep -o -E '^(New|Reused), TLS' | tr '\n' ' ')
  [ "$sessions" = "New, TLS Reused, TLS " ] || fail "sessions: $sessions"
  echo "sessions: the second connection resumed the first one's session"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
fi
