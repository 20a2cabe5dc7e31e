#!/usr/bin/env bash
# The Linux client races a name's addresses: one whose connection attempts
# go unanswered must not hold up the one that answers. A private hosts file
# (a mount namespace of the test's own) gives one name an IPv6 address that
# drops every attempt (a listener whose accept queue is full drops the SYNs,
# as a route that leads nowhere does) and an IPv4 address where a site
# answers. The resolver puts ::1 first, so the silent address is tried first.
#   fallback.sh FETCH_PROGRAM
set -euo pipefail
fetch=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/tests/net/ports.sh"
in_scratch fallback
fail() { echo "FAIL: $*" >&2; exit 1; }
unset http_proxy https_proxy all_proxy ALL_PROXY HTTPS_PROXY

# The same port on both addresses: on ::1 a listener that never accepts,
# its queue filled by one connection of its own; on 127.0.0.1 the site.
cat > silent.py <<'PY'
import socket, sys, time
listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
listener.bind(("::1", int(sys.argv[1])))
listener.listen(0)
filler = socket.create_connection(("::1", int(sys.argv[1])))
open(sys.argv[2], "w").close()
time.sleep(600)
PY
mkdir site && printf 'hello' > site/page
started=""
for _ in 1 2 3 4 5; do
  port=$(free_port)
  rm -f silent.ready
  python3 silent.py "$port" silent.ready 2>/dev/null &
  pids+=("$!")
  (cd site && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
  pids+=("$!")
  if answering "$!" "$port" && for _ in $(seq 50); do [ -e silent.ready ] && break; sleep 0.1; done && [ -e silent.ready ]
  then started=yes; break; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
done
[ -n "$started" ] || fail "the two listeners did not start"
# The silent address really drops attempts: a plain connect gets nowhere.
! timeout 1 bash -c "exec 3<>/dev/tcp/::1/$port" 2>/dev/null || fail "::1 answers; the fixture is broken"

printf '::1 dual.test\n127.0.0.1 dual.test\n' > hosts
cat > inside.sh <<'SH'
set -eu
mount --bind "$1" /etc/hosts
first=$(getent ahosts dual.test | awk 'NR == 1 { print $1 }')
[ "$first" = "::1" ] || { echo "the resolver puts $first first"; exit 3; }
start=$(date +%s%N)
answer=$("$2" "http://dual.test:$3/page") || { echo "$answer"; exit 1; }
echo "$answer in $((($(date +%s%N) - start) / 1000000)) ms"
SH
result=$(unshare -m bash inside.sh "$work/hosts" "$fetch" "$port") || fail "$result"
echo "fallback: $result"
# The client's time-out is 20 s; shared out between the two addresses it
# reached the site after 10 s. Racing them reaches it a quarter of a second
# after the silent attempt began; 2 s leaves room for a slow machine.
elapsed=${result##* in }
elapsed=${elapsed% ms}
[ "${result%% in *}" = "status 200" ] || fail "unexpected answer: $result"
[ "$elapsed" -lt 2000 ] || fail "the answering address was tried only after $elapsed ms"
