#!/bin/sh
# Removes what install.sh put into ~/.local, and the sign-in entry the
# program may have made. The settings, the key and the scan backups in
# ~/.config/VRN stay, as the packages leave them.
set -eu
prefix="$HOME/.local"
data="${XDG_DATA_HOME:-$prefix/share}"
rm -f "$prefix/bin/vrn-companion" \
  "$data/applications/com.talvoweb.VrnCompanion.desktop" \
  "$data/metainfo/com.talvoweb.VrnCompanion.metainfo.xml" \
  "${XDG_CONFIG_HOME:-$HOME/.config}/autostart/vrn-companion.desktop"
find "$data/icons/hicolor" -name 'vrn-companion.*' -type f -delete 2>/dev/null || true
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" || true
echo "VRN Companion is removed; its settings stay in ${XDG_CONFIG_HOME:-$HOME/.config}/VRN."
