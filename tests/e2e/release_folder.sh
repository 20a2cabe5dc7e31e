#!/usr/bin/env bash
# The folder a release is written into: a new or empty folder, or one that
# holds an earlier release, is taken and the earlier release removed; a folder
# with anything else in it (a player's Downloads) is refused as a whole and
# left exactly as it was, and scripts/package refuses it before it builds.
#   release_folder.sh
source "$(dirname "$0")/lib.sh"
repo=$(cd "$(dirname "$0")/../.." && pwd)
folder_tool=$repo/packaging/release-folder

# An earlier release, as scripts/package left it (with a copy an interrupted
# signing left behind).
earlier_release() {
  mkdir -p "$1/winget"
  touch "$1/vrn-companion_0.6.6_amd64.deb" "$1/vrn-companion-0.6.6-1.x86_64.rpm" "$1/VRN-Companion.exe" \
    "$1/VRN-Companion-Setup.exe" "$1/VRN-Companion-Setup.exe.signed" "$1/SHA256SUMS" \
    "$1/winget/TalvoWeb.VRNCompanion.yaml" "$1/winget/TalvoWeb.VRNCompanion.installer.yaml"
}
listing() { (cd "$1" && find . | sort && find . -type f -exec sha256sum {} + | sort); }

# The folders of the cases below, by name.
make_folder() {
  local dir=$2
  case $1 in
    missing) ;;
    empty) mkdir -p "$dir" ;;
    earlier-release) earlier_release "$dir" ;;
    downloads) earlier_release "$dir"; echo photo >"$dir/holiday.jpg" ;;
    hidden-file) earlier_release "$dir"; echo x >"$dir/.directory" ;;
    own-folder) mkdir -p "$dir/Projects"; echo notes >"$dir/Projects/notes.txt" ;;
    winget-other) earlier_release "$dir"; echo x >"$dir/winget/mine.txt" ;;
    release-name-as-folder) mkdir -p "$dir/SHA256SUMS"; echo x >"$dir/SHA256SUMS/kept" ;;
  esac
}

echo "== folders that are taken"
for name in missing empty earlier-release; do
  dir=$E2E_ROOT/taken/$name
  make_folder "$name" "$dir"
  "$folder_tool" check "$dir" || fail "$name: refused"
  "$folder_tool" clear "$dir" || fail "$name: not cleared"
  [ -d "$dir" ] || fail "$name: no folder made"
  [ -z "$(ls -A "$dir")" ] || fail "$name: left $(ls -A "$dir")"
done

echo "== folders that are refused and left as they were"
for name in downloads hidden-file own-folder winget-other release-name-as-folder; do
  dir=$E2E_ROOT/refused/$name
  make_folder "$name" "$dir"
  before=$(listing "$dir")
  "$folder_tool" check "$dir" 2>/dev/null && fail "$name: taken"
  "$folder_tool" clear "$dir" 2>/dev/null && fail "$name: cleared"
  [ "$(listing "$dir")" = "$before" ] || fail "$name: changed"
done
echo x >"$E2E_ROOT/a-file"
"$folder_tool" check "$E2E_ROOT/a-file" 2>/dev/null && fail "a file taken as the folder"

echo "== scripts/package refuses such a folder before it builds"
dir=$E2E_ROOT/refused/downloads
before=$(listing "$dir")
status=0
timeout 60 "$repo/scripts/package" "$dir" >"$E2E_ROOT/package.out" 2>&1 || status=$?
case $status in
  0 | 124) fail "scripts/package did not refuse the folder at once ($status): $(tail -5 "$E2E_ROOT/package.out")" ;;
esac
grep -q "holiday.jpg" "$E2E_ROOT/package.out" || fail "the refusal does not name what the folder holds: $(cat "$E2E_ROOT/package.out")"
[ "$(listing "$dir")" = "$before" ] || fail "scripts/package changed the folder"
echo "ok"
