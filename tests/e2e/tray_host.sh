#!/usr/bin/env bash
# The real program's tray under a real StatusNotifier panel: a watcher and a
# standalone tray bar (the packaged status-notifier-watcher and
# gtk-sni-tray-standalone) on a display and a session bus of the test's own.
# Paired beforehand, the program shows no window, since the panel shows its
# icon. The bar draws the icon from the pixels the program sends; a right
# click opens the menu; the keyboard's first item skips the greyed state line
# and reaches the alert line (the stand-in has alerts), whose action opens
# the alert's page and takes the line out of the menu; the bar shows the
# shorter menu; the last item quits the program, and the item leaves the
# watcher.
#   tray_host.sh PROGRAM SITE
source "$(dirname "$0")/lib.sh"
prepare_home "$1" native
site=$2
here=$(cd "$(dirname "$0")" && pwd)
quiet_desktop
recording_browser
start_sim "$site" --approve-after 1
grace=20

# Paired from the start: a key taken from the stand-in beforehand, as the
# idle benchmark does.
source "$here/../../bench/lib.sh"
write_paired_settings "$site" "$CONFIG_DIR" "$GAME_SETTING"
addon="$GAME_DIR/_forever_/Interface/AddOns/Varnhold"
mkdir -p "$addon"

start_status_notifier_desktop

start_program
program=$STARTED_PID
item="org.kde.StatusNotifierItem-$program-1"
registered() { item_registered "$item"; }
eventually "$grace" registered || fail "the program's item did not register with the watcher"
menu_labels() {
  gdbus call --session -d "$item" -o /MenuBar -m com.canonical.dbusmenu.GetLayout 0 1 "['label']"
}
# The start-up work ends with the addon files written; the test reads the
# menu once its last word on the state line has come.
eventually "$grace" test -f "$addon/Plan.lua" -a -f "$addon/Shared.lua" -a -f "$addon/Companion.lua" \
  || fail "the program's start-up work did not write the addon files"
sleep 3

# The icon: a region of the bar with many colours (the bar itself is plain).
icon_box() {
  local box
  box=$(python3 "$here/screen_region.py" 0 0 1280 30)
  [ -n "$box" ] && [ "$(cut -d' ' -f5 <<<"$box")" -ge 20 ] && echo "$box"
}
eventually 10 icon_box >/dev/null || fail "the bar did not draw the program's icon"
read -r ix iy iw ih _ <<<"$(icon_box)"
sleep 2
window=$(pgrep -P "$program" -fa -- --panel-window) && fail "the program opened its window although the bar shows its icon: $window"

# The menu: whatever the bar opens below itself.
menu_box() { python3 "$here/screen_region.py" 0 30 1280 770; }
open_menu() {
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
  eventually 5 test -n "$(menu_box)" || fail "a right click on the icon opened no menu"
  sleep 0.5
  read -r _ _ menu_width menu_height _ <<<"$(menu_box)"
}
has_alert() { menu_labels | grep -q "'Alert: "; }
eventually "$grace" has_alert || fail "no alert line came: $(menu_labels)"
open_menu
first_height=$menu_height
xdotool key Down key Return
eventually 10 test -s "$E2E_ROOT/opened" || fail "the keyboard's first item did not reach the alert's action: $(menu_labels)"
has_alert && fail "the alert line stayed in the menu after its click"
open_menu
[ "$menu_height" -lt "$first_height" ] || fail "the bar shows the menu unchanged ($first_height, then $menu_height pixels high)"

xdotool key Up key Return
wait_gone "$program" 15 || fail "\"Quit\" in the bar's menu did not end the program"
unregistered() { ! registered; }
eventually 5 unregistered || fail "the program's item stayed with the watcher after it quit"
echo "tray host: icon drawn, menu shown, greyed line skipped, alert opened, change shown, quit"
