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
for name in self expired otherhost; do
  start_site "$name"
  status=0
  answer=$(run_fetch "https://localhost:$port/api/v1/me" "secret-key-for-the-site" 2>/dev/null | tr -d '\r') || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  [ "$status" -ne 0 ] || fail "$name: the client accepted the site ($answer)"
  [ "$answer" = "error: the secure connection failed" ] || fail "$name: unexpected answer: $answer"
  ! grep -q 'secret-key' "server.$name.out" || fail "$name: the key reached the site"
  ! grep -q 'GET /api' "server.$name.out" || fail "$name: a request reached the site"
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
  # A second connection to the site resumes the first one's TLS session
  # (the site's status page says which it was).
  kill "$server" 2>/dev/null || true
  start_site good -www
  answer=$(SSL_CERT_FILE=$work/ca.crt run_fetch --times 2 --body "https://localhost:$port/" 2>&1) \
    || fail "sessions: the client refused the site ($answer)"
  sessions=$(echo "$answer" | grep -o -E '^(New|Reused), TLS' | tr '\n' ' ')
  [ "$sessions" = "New, TLS Reused, TLS " ] || fail "sessions: $sessions"
  echo "sessions: the second connection resumed the first one's session"
fi
