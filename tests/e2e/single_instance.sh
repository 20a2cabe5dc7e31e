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
echo "single instance: the second start took over"
