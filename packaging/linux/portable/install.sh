#!/bin/sh
# Installs VRN Companion for this user into ~/.local, without root: the
# program, its entry in the application menu, its icon and its AppStream
# data. Running it again updates an installed copy. "Start at sign-in" is
# the program's own choice, in its menu. Remove it with uninstall.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix="$HOME/.local"
data="${XDG_DATA_HOME:-$prefix/share}"
bin="$prefix/bin"

mkdir -p "$bin" "$data/applications" "$data/metainfo"
# A copy beside, then a rename: a running copy keeps its file.
cp "$here/bin/vrn-companion" "$bin/.vrn-companion.new"
chmod 755 "$bin/.vrn-companion.new"
mv -f "$bin/.vrn-companion.new" "$bin/vrn-companion"

# The menu entry names the program by its full path: ~/.local/bin is not on
# every desktop session's search path (the Steam Deck's is one).
sed "s|^Exec=vrn-companion\$|Exec=$bin/vrn-companion|" \
  "$here/share/applications/com.talvoweb.VrnCompanion.desktop" > "$data/applications/com.talvoweb.VrnCompanion.desktop"
cp "$here/share/metainfo/com.talvoweb.VrnCompanion.metainfo.xml" "$data/metainfo/"
(cd "$here/share" && find icons -name 'vrn-companion.*' -type f) | while read -r icon; do
  mkdir -p "$data/$(dirname "$icon")"
  cp "$here/share/$icon" "$data/$icon"
done

# The desktop's caches pick the new entry and icon up sooner where their
# tools are installed; without them it takes a new sign-in at most.
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" || true
command -v gtk-update-icon-cache >/dev/null 2>&1 && gtk-update-icon-cache -q -t "$data/icons/hicolor" || true
echo "VRN Companion is installed: $bin/vrn-companion, and in the application menu."
