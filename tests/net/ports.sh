# Loopback servers for the client tests, on ports nothing else holds. Ports
# are drawn below the kernel's ephemeral range (32768 and up), so no socket
# the system numbers itself can take one; a port that another test took in
# the meantime makes the server exit, and the caller starts it again.

# free_port: a port nothing answers on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# answering PID PORT: waits until the server PID answers on PORT; false when
# it exits first or does not answer within ten seconds.
answering() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# in_scratch NAME: moves into a new scratch folder; at exit the servers whose
# ids the caller put in `pids` are ended and the folder is removed.
in_scratch() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/vrn-$1.XXXXXX")
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  cd "$work"
}
