#!/usr/bin/env bash
# The RPM, end to end: made with CPack from the same install rules as the
# Debian package, so it holds the same files; its requirements are the
# program's libraries as rpmbuild finds them plus the programs it starts, and
# each is one that Fedora's own packages provide; rpmlint finds no error;
# installed with rpm into a throw-away root and removed again, it leaves
# nothing of the program there. The packaged program pairs with the service.
#   package_rpm.sh BUILD_DIR VERSION SITE
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/package_files.sh"
build=$(package_build "$1")
version=$2
site=$3

echo "== the package"
(cd "$build" && cpack -G RPM -B "$E2E_ROOT/cpack" >"$E2E_ROOT/cpack.log" 2>&1) || { cat "$E2E_ROOT/cpack.log" >&2; fail "cpack failed"; }
rpm=$E2E_ROOT/cpack/vrn-companion-${version}-1.x86_64.rpm
[ -f "$rpm" ] || fail "no package named vrn-companion-${version}-1.x86_64.rpm: $(ls "$E2E_ROOT/cpack")"
query() { rpm -qp --queryformat "$1" "$rpm"; }
[ "$(query '%{NAME} %{VERSION} %{RELEASE} %{ARCH}')" = "vrn-companion $version 1 x86_64" ] \
  || fail "name, version, release, architecture: $(query '%{NAME} %{VERSION} %{RELEASE} %{ARCH}')"

# The same files as the Debian package, and no folder that the system's own
# packages own.
files=$(rpm -qlp "$rpm" | sort)
expected_files=$(printf '/%s\n' "${PACKAGE_FILES[@]}" usr/share/doc/vrn-companion | sort)
[ "$files" = "$expected_files" ] || fail "the package's files differ: $(diff <(echo "$expected_files") <(echo "$files"))"
# (Read whole before grep -q looks: a pipe into it fails under pipefail when
# grep leaves before the writer is done.)
modes=$(query '[%{FILEMODES:perms} %{FILENAMES}\n]')
grep -qx -- '-rwxr-xr-x /usr/bin/vrn-companion' <<<"$modes" || fail "the program is not executable: $modes"

# The libraries the program links, as rpmbuild found them, and the programs it starts.
requires=$(rpm -qpR "$rpm")
for requirement in 'libc.so.6()(64bit)' 'libgio-2.0.so.0()(64bit)' 'libssl.so.3()(64bit)' \
  'libcrypto.so.3()(64bit)' zenity xdg-utils; do
  grep -qxF "$requirement" <<<"$requires" || fail "$requirement is not among the requirements: $requires"
done
grep -q -e webkit -e gtk -e ayatana <<<"$requires" && fail "GTK must not be required: $requires"
grep -q -e libsecret -e libgcrypt <<<"$requires" && fail "no keyring library may be required: $requires"

# What Fedora's own packages provide of what the program needs: libraries by
# name, and the symbol versions that Fedora's builds of them define. Its GLib
# defines none, so a requirement of a version only Debian's build defines
# would stop dnf with "nothing provides". rpm's own features (rpmlib) and the
# loader's hash style (rtld(GNU_HASH), glibc) are provided everywhere.
fedora_libraries=(
  libc.so.6 libstdc++.so.6 libgcc_s.so.1 libz.so.1 libcrypto.so.3 libssl.so.3
  libglib-2.0.so.0 libgobject-2.0.so.0 libgio-2.0.so.0
  libX11.so.6
)
declare -A fedora_symbol_versions=(
  [libc.so.6]='GLIBC_2.*' [libstdc++.so.6]='GLIBCXX_3.4* CXXABI_1.3*' [libgcc_s.so.1]='GCC_*'
  [libz.so.1]='ZLIB_1.*' [libcrypto.so.3]='OPENSSL_3.0.0' [libssl.so.3]='OPENSSL_3.0.0'
)
fedora_provides() {
  local requirement=$1 library version pattern patterns
  case $requirement in zenity | xdg-utils | 'rpmlib('* | 'rtld(GNU_HASH)') return 0 ;; esac
  [[ $requirement =~ ^([^()]+)\((.*)\)\(64bit\)$ ]] || return 1
  library=${BASH_REMATCH[1]}
  version=${BASH_REMATCH[2]}
  # A test of the list itself: a pipe into grep -q would fail now and then
  # under pipefail, when grep leaves before printf has written its last line.
  [[ " ${fedora_libraries[*]} " == *" $library "* ]] || return 1
  [ -z "$version" ] && return 0
  read -ra patterns <<<"${fedora_symbol_versions[$library]:-}"
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # a pattern
    [[ $version == $pattern ]] && return 0
  done
  return 1
}
while read -r requirement; do
  fedora_provides "$requirement" || fail "Fedora provides no $requirement"
done <<<"$requires"
for recommended in gtk3 webkit2gtk4.1; do
  grep -qx "$recommended" <<<"$(rpm -qp --recommends "$rpm")" || fail "$recommended is not recommended"
done

rpmlint -c "$(dirname "$0")/../../packaging/linux/rpmlint.toml" "$rpm" >"$E2E_ROOT/rpmlint.txt" 2>&1 || true
grep -E '[0-9]+ packages and [0-9]+ specfiles checked; 0 errors' "$E2E_ROOT/rpmlint.txt" >/dev/null \
  || { cat "$E2E_ROOT/rpmlint.txt" >&2; fail "rpmlint reports errors"; }
echo "-- rpmlint:"; cat "$E2E_ROOT/rpmlint.txt"

echo "== the packaged program pairs with its own HTTP client"
# Its requests need no HTTP library of the system's: none is linked, and none
# is loaded once it has paired.
rpm2cpio "$rpm" | (mkdir -p "$E2E_ROOT/unpacked" && cd "$E2E_ROOT/unpacked" && cpio -id --quiet ./usr/bin/vrn-companion)
program=$E2E_ROOT/unpacked/usr/bin/vrn-companion
readelf -d "$program" | grep -q 'Shared library: \[libcurl' && fail "the program links libcurl"
prepare_home "$program"
quiet_desktop
start_sim "$site" --approve-after 1
start_program
eventually 30 connected || fail "the packaged program did not pair"
grep -q 'libcurl' "/proc/$STARTED_PID/maps" && fail "the program loaded libcurl"
kill "$STARTED_PID"
wait_gone "$STARTED_PID" 10 || fail "the program did not end"

echo "== installed into a throw-away root and removed"
root=$E2E_ROOT/root
mkdir -p "$root"
rpm --root "$root" --initdb
# The folders that the system's own packages own on a real system.
for file in "${PACKAGE_FILES[@]}"; do
  case $file in usr/share/doc/vrn-companion/*) mkdir -p "$root/usr/share/doc" ;; *) mkdir -p "$root/$(dirname "$file")" ;; esac
done
before=$(cd "$root" && find . | sort)
# The root holds no libraries, so their requirements cannot be met there.
rpm --root "$root" -i --nodeps "$rpm" || fail "rpm -i failed"
[ "$(rpm --root "$root" -q --qf '%{VERSION}' vrn-companion)" = "$version" ] || fail "rpm does not list the package"
for file in "${PACKAGE_FILES[@]}"; do [ -f "$root/$file" ] || fail "not installed: /$file"; done
cmp -s "$root/usr/bin/vrn-companion" <(rpm2cpio "$rpm" | cpio -i --quiet --to-stdout ./usr/bin/vrn-companion) \
  || fail "the installed program is not the package's"
rpm --root "$root" -e vrn-companion || fail "rpm -e failed"
rpm --root "$root" -q vrn-companion >/dev/null && fail "rpm still lists the package"
# Only rpm's own database may have changed.
after=$(cd "$root" && find . | sort)
leftovers=$(comm -13 <(echo "$before") <(echo "$after") | grep -v -e '^\./var/lib/rpm' -e '^\./usr/lib/sysimage/rpm' || true)
[ -z "$leftovers" ] || fail "the removed package left: $leftovers"
echo "ok"
