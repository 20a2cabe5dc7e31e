#!/usr/bin/env bash
# The RPM, end to end: made with CPack from the same install rules as the
# Debian package, so it holds the same files; its requirements are the
# program's libraries as rpmbuild finds them plus the programs it starts;
# rpmlint finds no error; installed with rpm into a throw-away root and
# removed again, it leaves nothing of the program there.
#   package_rpm.sh BUILD_DIR VERSION
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/package_files.sh"
build=$1
version=$2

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
rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | grep -qx -- '-rwxr-xr-x /usr/bin/vrn-companion' \
  || fail "the program is not executable: $(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm")"

# The libraries the program links, as rpmbuild found them, and the programs it starts.
requires=$(rpm -qpR "$rpm")
for requirement in 'libc.so.6()(64bit)' 'libgio-2.0.so.0()(64bit)' 'libcurl.so.4()(64bit)' 'libsecret-1.so.0()(64bit)' \
  'libcrypto.so.3()(64bit)' zenity xdg-utils; do
  grep -qxF "$requirement" <<<"$requires" || fail "$requirement is not among the requirements: $requires"
done
grep -q -e webkit -e gtk -e ayatana <<<"$requires" && fail "GTK must not be required: $requires"
for recommended in gtk3 webkit2gtk4.1; do
  rpm -qp --recommends "$rpm" | grep -qx "$recommended" || fail "$recommended is not recommended"
done

rpmlint -c "$(dirname "$0")/../../packaging/linux/rpmlint.toml" "$rpm" >"$E2E_ROOT/rpmlint.txt" 2>&1 || true
grep -E '[0-9]+ packages and [0-9]+ specfiles checked; 0 errors' "$E2E_ROOT/rpmlint.txt" >/dev/null \
  || { cat "$E2E_ROOT/rpmlint.txt" >&2; fail "rpmlint reports errors"; }
echo "-- rpmlint:"; cat "$E2E_ROOT/rpmlint.txt"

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
