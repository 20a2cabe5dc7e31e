#!/usr/bin/env bash
# The real program starts with a settings file that names a game folder and
# keeps running; a second start makes the first one quit within about ten
# seconds and then runs alone.
#   single_instance.sh PROGRAM [wine]
source "$(dirname "$0")/lib.sh"
prepare_home "$1" "${2:-native}"
settle=${E2E_SETTLE:-4}
[ "${2:-}" = wine ] && settle=8

start_program
first=$STARTED_PID
sleep "$settle"
kill -0 "$first" 2>/dev/null || fail "the program did not keep running"

start_program
second=$STARTED_PID
wait_gone "$first" 15 || fail "the first instance did not quit after a second start"
sleep "$settle"
kill -0 "$second" 2>/dev/null || fail "the second instance did not go on running alone"
grep -q '"wow"' "$CONFIG_DIR/config.json" || fail "the settings file lost its game folder"

if [ "${2:-native}" = native ]; then
  # --help and --version are answered and start nothing; an unknown argument
  # starts nothing either. The running instance goes on.
  out=$("${RUN[@]}" --help) || fail "--help did not end with 0"
  [[ $out == "Usage: vrn-companion"* ]] || fail "--help gave: $out"
  out=$("${RUN[@]}" --version) || fail "--version did not end with 0"
  [ "$out" = "VRN Companion $(cat "$(dirname "$0")/../../VERSION")" ] || fail "--version gave: $out"
  code=0
  err=$("${RUN[@]}" --bogus 2>&1 >/dev/null) || code=$?
  [ "$code" = 2 ] || fail "an unknown argument ended with $code, not 2"
  [[ $err == *"unknown argument '--bogus'"* ]] || fail "an unknown argument gave: $err"
  sleep 1
  kill -0 "$second" 2>/dev/null || fail "an argument took over from the running instance"

  # A start without the session's runtime folder (from cron or su) meets the
  # running one all the same and takes over.
  env -u XDG_RUNTIME_DIR "${RUN[@]}" >"$E2E_ROOT/out.third.log" 2>&1 &
  third=$!
  E2E_PIDS+=("$third")
  wait_gone "$second" 15 || fail "a start without XDG_RUNTIME_DIR did not take over"
  kill -0 "$third" 2>/dev/null || fail "the start without XDG_RUNTIME_DIR did not go on running"
  kill "$third"
  wait_gone "$third" 10 || fail "the last instance did not end"
fi
echo "single instance: the second start took over"
