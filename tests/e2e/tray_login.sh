#!/usr/bin/env bash
# The real program's tray as a login brings the desktop's panel, each
# desktop on a display and a session bus of its own, the program paired
# beforehand, several desktops at once:
# - late: the watcher and the tray bar come 6 s after the program, as an
#   autostart entry may start it before the panel's tray is up. The item
#   registers every time, with a left click that opens the window rather
#   than the menu, and no window opens, since the bar shows the icon.
# - xembed: a bare StatusNotifier watcher with no host beside trayer (an
#   old-style XEmbed tray). trayer draws the icon, and no window opens.
#   tray_login.sh PROGRAM SITE
#   tray_login.sh --desktop late|xembed PROGRAM SITE   one desktop; the stand-in runs
if [ "$1" != --desktop ]; then
  source "$(dirname "$0")/lib.sh"
  start_sim "$2" --approve-after 1
  desktops=(late late late late xembed)
  pids=()
  for kind in "${desktops[@]}"; do
    bash "$0" --desktop "$kind" "$1" "$2" >"$E2E_ROOT/desktop.${#pids[@]}.log" 2>&1 &
    pids+=("$!")
  done
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      failed=$((failed + 1))
      echo "-- desktop $i (${desktops[$i]}):" >&2
      cat "$E2E_ROOT/desktop.$i.log" >&2
    fi
  done
  [ "$failed" = 0 ] || fail "$failed of ${#desktops[@]} desktops failed"
  echo "tray at login: ${desktops[*]}: the icon shown each time, no window"
  exit 0
fi

kind=$2
source "$(dirname "$0")/lib.sh"
prepare_home "$3" native
site=$4
here=$(cd "$(dirname "$0")" && pwd)
quiet_desktop
source "$here/../../bench/lib.sh"
write_paired_settings "$site" "$CONFIG_DIR" "$GAME_SETTING"
start_bare_desktop
# The program waits 12 s for the icon before it opens its window; the
# verdict is read well after that.
verdict_at=22

if [ "$kind" = xembed ]; then
  start_status_notifier_watcher
  trayer --edge top --align left --widthtype pixel --width 200 --heighttype pixel --height 30 \
    >"$E2E_ROOT/out.trayer.log" 2>&1 &
  E2E_PIDS+=("$!")
  # trayer's area, plain until an icon comes, on the black screen.
  tray_area() { python3 "$here/screen_region.py" 0 0 1280 40; }
  eventually 10 test -n "$(tray_area)" || fail "trayer did not come up"
fi
start_program
program=$STARTED_PID
started=$SECONDS
item="org.kde.StatusNotifierItem-$program-1"

if [ "$kind" = late ]; then
  sleep 6
  start_status_notifier_panel
  registered() { item_registered "$item"; }
  eventually 15 registered || fail "the program's item did not register with the watcher that came late"
  is_menu=$(gdbus call --session -d "$item" -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem ItemIsMenu)
  [ "$is_menu" = "(<false>,)" ] || fail "the item says a left click opens its menu: $is_menu"
else
  # The icon: many colours in trayer's plain area.
  icon_drawn() { [ "$(tray_area | cut -d' ' -f5)" -ge 20 ]; }
  eventually 15 icon_drawn || fail "trayer did not draw the program's icon: $(tray_area)"
fi

sleep $((verdict_at - (SECONDS - started)))
kill -0 "$program" 2>/dev/null || fail "the program ended"
window=$(pgrep -P "$program" -fa -- --panel-window) && fail "the program opened its window although the tray shows its icon: $window"
echo "$kind: icon shown, no window"
