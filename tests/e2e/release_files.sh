#!/usr/bin/env bash
# The last steps of a release (packaging/release-files) on this build's
# program: with a throwaway self-signed certificate the program and the
# installer are signed with SHA-256, naming the program and its address, and
# osslsigncode's verification against that certificate accepts both while a
# copy changed after signing is refused; SHA256SUMS names every release file
# and matches the signed bytes; the winget manifest describes the installer.
# Without a certificate the files stay unsigned, and the script says so.
#   release_files.sh PROGRAM VERSION SITE
source "$(dirname "$0")/lib.sh"
program=$1
version=$2
site=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)

# The Linux packages are made and tested by their own tests; here they only
# need to be named in SHA256SUMS.
release() {
  rm -rf "$E2E_ROOT/out"
  mkdir -p "$E2E_ROOT/out"
  cp "$program" "$E2E_ROOT/out/VRN-Companion.exe"
  echo deb >"$E2E_ROOT/out/vrn-companion_${version}_amd64.deb"
  echo rpm >"$E2E_ROOT/out/vrn-companion-${version}-1.x86_64.rpm"
  echo tgz >"$E2E_ROOT/out/vrn-companion-${version}-linux-x86_64.tar.gz"
  "$repo/packaging/release-files" "$E2E_ROOT/out" "$version" "$site" >"$E2E_ROOT/release.log" 2>&1 \
    || { cat "$E2E_ROOT/release.log" >&2; fail "release-files failed"; }
}
files=(VRN-Companion.exe VRN-Companion-Setup.exe "vrn-companion_${version}_amd64.deb" "vrn-companion-${version}-1.x86_64.rpm"
       "vrn-companion-${version}-linux-x86_64.tar.gz")
sums_match() {
  (cd "$E2E_ROOT/out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
  [ "$(cut -d' ' -f3 "$E2E_ROOT/out/SHA256SUMS" | sort)" = "$(printf '%s\n' "${files[@]}" | sort)" ] \
    || fail "SHA256SUMS names: $(cut -d' ' -f3 "$E2E_ROOT/out/SHA256SUMS")"
}
signed() { osslsigncode verify -CAfile "$E2E_ROOT/cert.pem" -in "$1" >"$E2E_ROOT/verify.log" 2>&1; }

echo "== without a certificate"
release
grep -q "the Windows files stay unsigned" "$E2E_ROOT/release.log" || fail "no word of unsigned files: $(cat "$E2E_ROOT/release.log")"
cmp -s "$E2E_ROOT/out/VRN-Companion.exe" "$program" || fail "the unsigned program changed"
sums_match

echo "== with a throwaway certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VRN Companion test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$E2E_ROOT/key.pem" -out "$E2E_ROOT/cert.pem" 2>/dev/null
echo "a throwaway password" >"$E2E_ROOT/password"
openssl pkcs12 -export -inkey "$E2E_ROOT/key.pem" -in "$E2E_ROOT/cert.pem" -passout "file:$E2E_ROOT/password" \
  -out "$E2E_ROOT/signer.p12"
for file in VRN-Companion.exe VRN-Companion-Setup.exe; do
  signed "$E2E_ROOT/out/$file" && fail "$file verifies before it was signed"
done
VRN_SIGN_PKCS12=$E2E_ROOT/signer.p12 VRN_SIGN_PASSWORD_FILE=$E2E_ROOT/password release
for file in VRN-Companion.exe VRN-Companion-Setup.exe; do
  signed "$E2E_ROOT/out/$file" || { cat "$E2E_ROOT/verify.log" >&2; fail "$file does not verify"; }
  grep -q "Message digest algorithm *: SHA256" "$E2E_ROOT/verify.log" || fail "$file is not signed with SHA-256"
  grep -q "Subject: /CN=VRN Companion test signer" "$E2E_ROOT/verify.log" || fail "$file names another signer"
  grep -q "URL description *: $site" "$E2E_ROOT/verify.log" || fail "$file's signature lacks the address"
  grep -q "Text description *: VRN Companion" "$E2E_ROOT/verify.log" || fail "$file's signature lacks the name"
  # One byte changed after signing.
  cp "$E2E_ROOT/out/$file" "$E2E_ROOT/changed.exe"
  printf 'X' | dd of="$E2E_ROOT/changed.exe" bs=1 seek=4096 conv=notrunc status=none
  signed "$E2E_ROOT/changed.exe" && fail "a changed $file still verifies"
done
sums_match

echo "== the winget manifest"
python3 - "$E2E_ROOT/out" "$version" "$site" <<'PY' || fail "the winget manifest is not right (above)"
import hashlib, os, sys, yaml
out, version, site = sys.argv[1:]
folder = os.path.join(out, "winget")
names = sorted(os.listdir(folder))
expected = ["TalvoWeb.VRNCompanion.installer.yaml", "TalvoWeb.VRNCompanion.locale.en-US.yaml", "TalvoWeb.VRNCompanion.yaml"]
assert names == expected, names
docs = {}
for name in names:
    text = open(os.path.join(folder, name), encoding="utf-8").read()
    doc = yaml.safe_load(text)
    kind = doc["ManifestType"]
    assert text.startswith(f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.28.0.schema.json\n"), name
    assert doc["ManifestVersion"] == "1.28.0", name
    assert doc["PackageIdentifier"] == "TalvoWeb.VRNCompanion" and str(doc["PackageVersion"]) == version, name
    docs[kind] = doc
assert docs["version"]["DefaultLocale"] == docs["defaultLocale"]["PackageLocale"] == "en-US"
installer = docs["installer"]
assert installer["InstallerType"] == "nullsoft" and installer["Scope"] == "user", installer
assert installer["InstallerSwitches"] == {"Silent": "/S", "SilentWithProgress": "/S"}, installer
[entry] = installer["Installers"]
setup = open(os.path.join(out, "VRN-Companion-Setup.exe"), "rb").read()
assert entry["InstallerSha256"] == hashlib.sha256(setup).hexdigest().upper(), entry
assert entry["InstallerUrl"] == f"{site}/companion/{version}/VRN-Companion-Setup.exe", entry
assert entry["Architecture"] == "x64"
for key in ("Publisher", "PackageName", "License", "ShortDescription"):
    assert docs["defaultLocale"].get(key), key
PY
echo "ok"
