#!/usr/bin/env bash
# The Debian package, end to end: made with CPack from the build's own install
# rules, checked as Debian checks packages, installed with dpkg into a
# throw-away root (an overlay over this machine's own, in a mount namespace of
# its own), started from its menu entry under the test display against the
# service stand-in (it pairs and uploads, and an autostart entry left by a
# removed copy now names the installed program), then purged: nothing of it stays outside the player's
# own folders.
#   package.sh BUILD_DIR SITE VERSION
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/package_files.sh"
build=$(package_build "$1")
site=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${DISPLAY:-}" ] || fail "the test needs a display"

echo "== the package"
(cd "$build" && cpack -G DEB -B "$E2E_ROOT/cpack" >"$E2E_ROOT/cpack.log" 2>&1) || { cat "$E2E_ROOT/cpack.log" >&2; fail "cpack failed"; }
mkdir -p "$E2E_ROOT/share"
deb=$E2E_ROOT/share/vrn-companion_${version}_amd64.deb
mv "$E2E_ROOT/cpack/vrn-companion_${version}_amd64.deb" "$deb" || fail "no package named vrn-companion_${version}_amd64.deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vrn-companion ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "architecture: $(field Architecture)"
# Computed from the program's libraries, plus the programs it starts.
for dependency in libc6 libglib2.0-0 'libssl3\(t64\)\?' zenity xdg-utils; do
  field Depends | tr ',' '\n' | grep -q "^ *$dependency\b" || fail "$dependency is not among the dependencies: $(field Depends)"
done
# GTK and WebKitGTK are loaded at run time (an XEmbed tray, the window).
for recommended in libgtk-3-0 libwebkit2gtk-4.1-0; do
  field Recommends | grep -q "$recommended" || fail "$recommended is not recommended: $(field Recommends)"
done
field Depends | grep -q -e gtk -e ayatana && fail "GTK must not be required: $(field Depends)"
# The program speaks to the keyring itself, over GIO.
field Depends | grep -q -e libsecret -e libgcrypt && fail "no keyring library may be required: $(field Depends)"

dpkg-deb -x "$deb" "$E2E_ROOT/tree"
for file in "${PACKAGE_FILES[@]}"; do [ -f "$E2E_ROOT/tree/$file" ] || fail "the package lacks /$file"; done
[ "$(cd "$E2E_ROOT/tree" && find . -type f | wc -l)" -eq "${#PACKAGE_FILES[@]}" ] \
  || fail "the package holds other files: $(cd "$E2E_ROOT/tree" && find . -type f)"
for size in 16 24 32 48 64; do
  file "$E2E_ROOT/tree/usr/share/icons/hicolor/${size}x${size}/apps/vrn-companion.png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" \
    || fail "the ${size}x${size} icon is not a $size-pixel PNG with transparency"
done
file "$E2E_ROOT/tree/usr/bin/vrn-companion" | grep -q ', stripped' || fail "the program is not stripped"
desktop-file-validate "$E2E_ROOT/tree/usr/share/applications/$desktop_id.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net --pedantic "$E2E_ROOT/tree/usr/share/metainfo/$desktop_id.metainfo.xml" \
  || fail "the AppStream metainfo is not valid"
appstreamcli validate-tree --no-net "$E2E_ROOT/tree" || fail "the metainfo, desktop entry and icon do not fit together"
lintian --fail-on error "$deb" >"$E2E_ROOT/lintian.txt" 2>&1 \
  || { cat "$E2E_ROOT/lintian.txt" >&2; fail "lintian reports errors"; }
echo "-- lintian:"; cat "$E2E_ROOT/lintian.txt"

echo "== installed into a throw-away root"
start_sim "$site" --approve-after 1
cp "$here/package_inside.sh" "$here/lib.sh" "$E2E_ROOT/share/"
mkdir -p "$E2E_ROOT/upper" "$E2E_ROOT/work" "$E2E_ROOT/root"
namespace=(unshare --mount --fork)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --fork)
"${namespace[@]}" bash -euo pipefail -c '
  e2e=$1; root=$e2e/root
  mount -t overlay overlay -o "lowerdir=/,upperdir=$e2e/upper,workdir=$e2e/work" "$root"
  for dir in /proc /sys /dev; do mount --rbind "$dir" "$root$dir"; done
  mkdir -p "$root/mnt/vrn-test"
  mount --bind "$e2e/share" "$root/mnt/vrn-test"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" SITE="$2" VERSION="$3" \
    bash /mnt/vrn-test/package_inside.sh /mnt/vrn-test
' package "$E2E_ROOT" "$site" "$version" || fail "the installed package did not work (above)"

echo "== nothing left outside the player's folders"
# What the installation and removal changed on the root, as the overlay
# recorded it. The player's home and the scratch folders may hold anything;
# dpkg keeps its own records; the rest must be as it was.
leftovers=$(cd "$E2E_ROOT/upper" && find . -mindepth 1 \( -path ./home -o -path ./tmp -o -path ./mnt \
  -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache/man -o -path ./root \) -prune -o -print |
  while read -r entry; do
    if [ -d "$E2E_ROOT/upper/$entry" ] && [ -d "/$entry" ]; then continue; fi  # a folder that was there before
    case $entry in ./usr/share/icons/hicolor/icon-theme.cache|./usr/share/applications/mimeinfo.cache) ;; *) echo "$entry";; esac
  done)
[ -z "$leftovers" ] || fail "the removed package left: $leftovers"
# man-db's trigger updates its index without purging (Debian's daily job
# does that), so the index is no measure of what the package left.
mentions=$(cd "$E2E_ROOT/upper" && grep -rl --exclude-dir=home --exclude-dir=tmp --exclude-dir=mnt --exclude-dir=dpkg \
  --exclude-dir=log --exclude-dir=man -e vrn-companion -e "$desktop_id" . 2>/dev/null || true)
[ -z "$mentions" ] || fail "caches still name the program: $mentions"
echo "ok"
