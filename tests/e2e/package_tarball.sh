#!/usr/bin/env bash
# The portable build, end to end, as on a Steam Deck: in a mount namespace of
# its own where the libraries the Deck lacks (AppIndicator, dbusmenu,
# WebKitGTK) read as empty files, the tarball made from this build installs
# into ~/.local without root, the program starts from there under a real
# StatusNotifier panel, registers its item, pairs with the stand-in and,
# without WebKitGTK, opens its panel in the browser; uninstall.sh then
# removes what install.sh put there and leaves the settings.
#   package_tarball.sh BUILD_DIR SITE VERSION
set -euo pipefail
if [ -z "${VRN_DECK_LIBRARIES_HIDDEN:-}" ]; then
  exec unshare --mount --propagation private env VRN_DECK_LIBRARIES_HIDDEN=1 bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
build=$(package_build "$(realpath "$1")")
site=$2
version=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)

prepare_home "$HOME/.local/bin/vrn-companion" native
installed=$HOME/.local/bin/vrn-companion
RUN=("$installed")
quiet_desktop
recording_browser
start_sim "$site" --approve-after 1
grace=20

# The panel comes first: this one is built on the libraries hidden next (the
# Deck's own panel is Qt's, with its own dbusmenu), and keeps what it mapped.
start_status_notifier_desktop
hidden=0
for library in /usr/lib/x86_64-linux-gnu/lib{ayatana,dbusmenu,webkit2gtk,javascriptcoregtk}*.so*; do
  [ -f "$library" ] || continue
  mount --bind /dev/null "$library"
  hidden=$((hidden + 1))
done
[ "$hidden" -gt 0 ] || fail "no library to hide: the test would prove nothing"

"$repo/packaging/linux/make-tarball" "$build" "$E2E_ROOT/dist" "$version"
tarball=$E2E_ROOT/dist/vrn-companion-$version-linux-x86_64.tar.gz
[ -f "$tarball" ] || fail "no tarball named $(basename "$tarball")"
tar -xzf "$tarball" -C "$E2E_ROOT"
"$E2E_ROOT/vrn-companion-$version-linux-x86_64/install.sh" >"$E2E_ROOT/install.log" 2>&1 \
  || { cat "$E2E_ROOT/install.log" >&2; fail "install.sh failed"; }

share=$HOME/.local/share
installed_files=("$installed" "$share/applications/com.talvoweb.VrnCompanion.desktop"
                 "$share/metainfo/com.talvoweb.VrnCompanion.metainfo.xml"
                 "$share/icons/hicolor/48x48/apps/vrn-companion.png"
                 "$share/icons/hicolor/scalable/apps/vrn-companion.svg")
for file in "${installed_files[@]}"; do [ -f "$file" ] || fail "install.sh did not install $file"; done
grep -qx "Exec=$installed" "$share/applications/com.talvoweb.VrnCompanion.desktop" \
  || fail "the menu entry does not start the installed program"
desktop-file-validate "$share/applications/com.talvoweb.VrnCompanion.desktop" || fail "the menu entry is not valid"
ldd "$installed" | grep -E 'ayatana|dbusmenu|webkit|gtk' && fail "the program links a library the Deck lacks"

start_program
program=$STARTED_PID
registered() { item_registered "org.kde.StatusNotifierItem-$program-1"; }
eventually "$grace" registered || fail "the installed program's item did not register with the watcher"
eventually "$grace" connected || fail "the installed program did not pair with the service"
# The browser is handed a page of the user's own that forwards to the panel,
# never the panel's address with its secret.
panel_address() {
  local page
  page=$(grep -m1 -E '/vrn-companion-page-[A-Za-z0-9]+\.html$' "$E2E_ROOT/opened" 2>/dev/null) || return 1
  grep -oE -m1 'http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/' "$page"
}
eventually "$grace" panel_address >/dev/null || fail "the panel did not open in the browser: $(cat "$E2E_ROOT/opened" 2>/dev/null)"
grep -qE '[0-9a-f]{32}' "$E2E_ROOT/opened" && fail "the browser's command line holds the panel's secret"
curl -sf -o /dev/null "$(panel_address)" || fail "the page forwards to no panel"
kill "$program"
wait_gone "$program" 15 || fail "the program did not stop"

"$E2E_ROOT/vrn-companion-$version-linux-x86_64/uninstall.sh" >"$E2E_ROOT/uninstall.log" 2>&1 \
  || { cat "$E2E_ROOT/uninstall.log" >&2; fail "uninstall.sh failed"; }
for file in "${installed_files[@]}"; do [ -e "$file" ] && fail "uninstall.sh left $file"; done
connected || fail "uninstall.sh took the settings"
echo "tarball: installed into ~/.local without the Deck's missing libraries, registered, paired, panel in the browser, removed"
