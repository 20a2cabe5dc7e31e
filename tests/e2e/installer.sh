#!/usr/bin/env bash
# The Windows installer, end to end under Wine in a prefix of its own, as on
# a player's Windows: a silent install puts the program, its Start-menu
# shortcut (which the program gives its application id) and its uninstall
# entry in place, points a "Start with Windows" entry at it and starts it; it
# pairs and uploads. The installer of a newer build, run over the running
# program, makes it quit and starts the new one. The uninstall entry follows
# a program that updated itself; an older installer does not replace a newer
# program unless told to, and a program file held open by another program
# ends the installation with an error and nothing claimed. A silent uninstall
# removes the program, the shortcut, the entries and the autostart value, and
# leaves the player's settings and backups as they were. The installer's
# pages carry the program's own picture: a welcome page shows it; the
# uninstaller's page names the real folders and removes the settings and
# backups only when its box is ticked.
#   installer.sh PROGRAM NEXT_PROGRAM VERSION NEXT_VERSION SITE HOLD_FILE PAGE_DRIVER
source "$(dirname "$0")/lib.sh"
program=$1
next=$2
version=$3
next_version=$4
site=$5
hold_file=$6
page_driver=$7
repo=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${DISPLAY:-}" ] || fail "the test needs a display"

export WINEPREFIX=$E2E_ROOT/prefix
trap 'wineserver -k 2>/dev/null || true; e2e_cleanup' EXIT
wine_run() { "$repo/scripts/wine-run" "$@"; }
user=$(id -un)
profile=$WINEPREFIX/drive_c/users/$user
installed=$profile/AppData/Local/Programs/VRN\ Companion
shortcut=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/VRN\ Companion.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VRN Companion'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

echo "== the installers, and a new prefix meanwhile"
wine_run cmd /c exit >/dev/null 2>&1 &
booting=$!
"$repo/packaging/windows/make-installer" "$program" "$version" "$E2E_ROOT/VRN-Companion-Setup.exe" &
making=$!
"$repo/packaging/windows/make-installer" "$next" "$next_version" "$E2E_ROOT/next/VRN-Companion-Setup.exe"
wait "$making" || fail "the installer was not made"
wait "$booting" || true

echo "== the installer's pages show the program's picture, not NSIS's own"
# The installer's data is one LZMA stream after NSIS's header: the picture
# is stored in it as the file it was made from.
python3 "$repo/scripts/make-icon.py" --installer-picture "$E2E_ROOT/picture.bmp"
stock=/usr/share/nsis/Contrib/Graphics/Wizard/win.bmp
[ -f "$stock" ] || fail "NSIS's stock picture is not at $stock"
python3 - "$E2E_ROOT/VRN-Companion-Setup.exe" "$E2E_ROOT/picture.bmp" "$stock" <<'PY' || fail "the installer does not carry the program's picture"
import lzma, struct, sys
installer, ours, stock = (open(name, "rb").read() for name in sys.argv[1:])
start = next(at for at in range(0, len(installer), 512) if installer[at + 4:at + 20] == b"\xef\xbe\xad\xdeNullsoftInst")
length = struct.unpack_from("<i", installer, start + 24)[0]
data = installer[start + 28:start + 28 + length]
props = data[0]
lzma1 = {"id": lzma.FILTER_LZMA1, "dict_size": struct.unpack_from("<I", data, 1)[0],
         "lc": props % 9, "lp": props // 9 % 5, "pb": props // 45}
unpacked = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[lzma1]).decompress(data[5:])
sys.exit(not (ours in unpacked and stock not in unpacked))
PY

# The programs of VRN Companion that run in this prefix (another test's Wine
# runs its own).
running() {
  local pid
  for pid in $(pgrep -f 'VRN-Companion\.exe' || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then echo "$pid"; fi
  done
}
none_running() { [ -z "$(running)" ]; }
one_running() { [ "$(running | wc -l)" -eq 1 ]; }
reg_value() { wine_run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
sent_by() {
  sim GET /_sim/received | python3 -c '
import json, sys
want = "VRN-Companion/" + sys.argv[1]
sys.exit(not any(r.get("headers", {}).get("User-Agent") == want and r["path"] == sys.argv[2] for r in json.load(sys.stdin)["requests"]))' "$@"
}

echo "== a silent install"
prepare_home "$installed/VRN-Companion.exe" wine
quiet_desktop
start_sim "$site" --approve-after 1
# "Start with Windows" was on for a copy the player ran from the downloads.
wine_run reg add "$run_key" /v "VRN Companion" /d '"C:\users\Downloads\VRN-Companion.exe"' /f >/dev/null
wine_run "$E2E_ROOT/VRN-Companion-Setup.exe" /S || fail "the silent install failed"
cmp -s "$installed/VRN-Companion.exe" "$program" || fail "the program is not installed in $installed"
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
installed_win='C:\users\'"$user"'\AppData\Local\Programs\VRN Companion'
declare -A expected=(
  [DisplayName]="VRN Companion" [DisplayVersion]="$version" [Publisher]="TalvoWeb"
  [DisplayIcon]="\"$installed_win\\VRN-Companion.exe\",0" [InstallLocation]="$installed_win"
  [UninstallString]="\"$installed_win\\Uninstall.exe\"" [QuietUninstallString]="\"$installed_win\\Uninstall.exe\" /S"
)
for name in "${!expected[@]}"; do
  [ "$(reg_value "$uninstall_key" "$name")" = "${expected[$name]}" ] \
    || fail "uninstall entry $name: '$(reg_value "$uninstall_key" "$name")', expected '${expected[$name]}'"
done
size=$(reg_value "$uninstall_key" EstimatedSize)
[ $((size)) -ge $(($(stat -c %s "$program") / 1024)) ] || fail "uninstall entry EstimatedSize: $size KiB"
[ "$(reg_value "$run_key" "VRN Companion")" = "\"$installed_win\\VRN-Companion.exe\"" ] \
  || fail "the autostart entry does not start the installed program: $(reg_value "$run_key" "VRN Companion")"

echo "== the installed program runs"
eventually 60 one_running || fail "the installer did not start the program"
eventually 60 connected || fail "the installed program did not pair"
write_scan PLAYER
eventually 30 sent_by "$version" /api/v1/scans || fail "the installed program did not upload the scan"
# The program gives its shortcut the application id at start: the bytes of
# the shortcut's property store hold the id's property set and the id.
carries_id() {
  python3 - "$shortcut" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
app_user_model = bytes.fromhex("55284C9F799F394BA8D0E1D42DE1D5F3")
sys.exit(not (app_user_model in data and "TalvoWeb.VRNCompanion\0".encode("utf-16-le") in data))
PY
}
eventually 20 carries_id || fail "the shortcut does not carry the program's application id"

echo "== a newer build installed over the running program"
old=$(running)
wine_run "$E2E_ROOT/next/VRN-Companion-Setup.exe" /S || fail "installing over the running program failed"
cmp -s "$installed/VRN-Companion.exe" "$next" || fail "the newer program is not installed"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$next_version" ] || fail "the uninstall entry kept the old version"
eventually 30 one_running || fail "not exactly one program runs: $(running)"
[ "$(running)" != "$old" ] || fail "the old program still runs"
write_scan PLAYER
eventually 60 sent_by "$next_version" /api/v1/scans || fail "the newer program did not take over"
carries_id || fail "the shortcut lost the application id"

echo "== the uninstall entry follows a program that updated itself"
# A self-update puts the new program in place and starts it; the entry still
# names the version the installer wrote.
wine_run reg add "$uninstall_key" /v DisplayVersion /d "$version" /f >/dev/null
wine_run reg add "$uninstall_key" /v EstimatedSize /t REG_DWORD /d 1 /f >/dev/null
replaced=$(running)
wine_run "$installed/VRN-Companion.exe" >"$E2E_ROOT/out.restarted.log" 2>&1 &
E2E_PIDS+=("$!")
lists() { [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$1" ]; }
eventually 60 lists "$next_version" || fail "the entry names $(reg_value "$uninstall_key" DisplayVersion) after the program started"
size=$(reg_value "$uninstall_key" EstimatedSize)
[ $((size)) -ge $(($(stat -c %s "$next") / 1024)) ] || fail "the entry's size was not refreshed: $size KiB"
eventually 30 one_running || fail "not exactly one program runs: $(running)"
[ "$(running)" != "$replaced" ] || fail "the started program did not take over"

echo "== an older installer leaves a newer program alone"
newer=$(running)
status=0
wine_run "$E2E_ROOT/VRN-Companion-Setup.exe" /S || status=$?
[ "$status" -ne 0 ] || fail "the older installer reported success"
cmp -s "$installed/VRN-Companion.exe" "$next" || fail "the older installer replaced the newer program"
lists "$next_version" || fail "the entry names $(reg_value "$uninstall_key" DisplayVersion)"
[ "$(running)" = "$newer" ] || fail "the running program was stopped: $(running)"

echo "== a program file held open is not replaced, and nothing says it was"
mkfifo "$E2E_ROOT/let-go"
wine_run "$hold_file" "$installed_win\\VRN-Companion.exe" <"$E2E_ROOT/let-go" >"$E2E_ROOT/held" 2>&1 &
holder=$!
E2E_PIDS+=("$holder")
exec 8>"$E2E_ROOT/let-go"
eventually 30 grep -q held "$E2E_ROOT/held" || fail "the file could not be held: $(cat "$E2E_ROOT/held")"
status=0
# The holder lets go when its input ends: no Wine process may keep that open.
wine_run "$E2E_ROOT/VRN-Companion-Setup.exe" /S /DOWNGRADE 8>&- || status=$?
exec 8>&-
wait_gone "$holder" 30 || fail "the holder did not let go"
[ "$status" -ne 0 ] || fail "the installer reported success without replacing the program"
cmp -s "$installed/VRN-Companion.exe" "$next" || fail "the held program changed"
lists "$next_version" || fail "the entry names $(reg_value "$uninstall_key" DisplayVersion), which is not installed"
sleep 2
none_running || fail "a program was started after the failed installation: $(running)"

echo "== /DOWNGRADE installs an older version over a newer one"
wine_run "$E2E_ROOT/VRN-Companion-Setup.exe" /S /NOSTART /DOWNGRADE || fail "the asked-for downgrade failed"
cmp -s "$installed/VRN-Companion.exe" "$program" || fail "the older program is not installed"
lists "$version" || fail "the entry names $(reg_value "$uninstall_key" DisplayVersion)"

echo "== a silent uninstall"
snapshot() {
  (cd "$CONFIG_DIR" && find . -path ./config.json -prune -o -type f -print0 | sort -z | xargs -0r sha256sum)
  settings_value key
}
before=$(snapshot)
[ -n "$(ls "$CONFIG_DIR/backups" 2>/dev/null)" ] || fail "the program kept no backup to keep"
wine_run "$installed/Uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs from a copy of itself and returns at once.
gone() { [ ! -e "$installed" ] && [ ! -e "$shortcut" ]; }
eventually 60 gone || fail "the uninstaller left: $(ls -R "$installed" "$shortcut" 2>&1)"
none_running || fail "the program still runs after the uninstall"
wine_run reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
[ -z "$(reg_value "$run_key" "VRN Companion")" ] || fail "the autostart value is still there"
[ "$(snapshot)" = "$before" ] || fail "the player's settings or backups changed"

# The pages, driven as a player goes through them.
pages() { wine_run "$page_driver" "$@"; }
roaming_win='C:\users\'"$user"'\AppData\Roaming'
echo "== the installer's pages: welcome with the picture, the folder, the finish page"
wine_run "$E2E_ROOT/VRN-Companion-Setup.exe" >/dev/null 2>&1 &
setup=$!
pages "VRN Companion Setup" "see:Welcome to VRN Companion $version" picture "press:Next >" \
  "see:$installed_win" "press:Install" "see:Start VRN Companion" "press:Start VRN Companion" "press:Finish" \
  || fail "the installer's pages did not go as a player goes through them"
wait_gone "$setup" 30 || fail "the installer did not end after its finish page"
cmp -s "$installed/VRN-Companion.exe" "$program" || fail "the installer with pages did not install the program"
none_running || fail "the program was started although its box on the finish page was cleared"

echo "== the uninstaller's page names the folders and keeps the settings unless its box is ticked"
wine_run "$installed/Uninstall.exe" >/dev/null 2>&1
pages "VRN Companion Uninstall" "see:$installed_win" "see:are in $roaming_win\VRN." "absent:%APPDATA%" \
  "unticked:Also remove my settings and backups" "press:Uninstall" "see:Uninstallation Complete" "press:Close" \
  || fail "the uninstaller's page did not go as expected"
eventually 60 gone || fail "the uninstaller with its page left: $(ls -R "$installed" "$shortcut" 2>&1)"
[ "$(snapshot)" = "$before" ] || fail "the player's settings or backups changed with the box clear"

echo "== ticked, the box removes the settings, the backups and the window's browser data"
wine_run "$E2E_ROOT/VRN-Companion-Setup.exe" /S /NOSTART || fail "the silent install failed"
browser_data=$profile/AppData/Roaming/VRN-Companion.exe
mkdir -p "$browser_data/EBWebView"
wine_run "$installed/Uninstall.exe" >/dev/null 2>&1
pages "VRN Companion Uninstall" "press:Also remove my settings and backups" "press:Uninstall" \
  "see:Uninstallation Complete" "press:Close" || fail "the uninstaller's box could not be ticked"
eventually 60 gone || fail "the uninstaller left: $(ls -R "$installed" "$shortcut" 2>&1)"
[ ! -e "$CONFIG_DIR" ] || fail "the settings and backups are still there: $(ls -R "$CONFIG_DIR")"
[ ! -e "$browser_data" ] || fail "the window's browser data is still there"
[ -d "$profile/AppData/Roaming" ] || fail "the uninstaller removed more than the program's folders"
echo "ok"
