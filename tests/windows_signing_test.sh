#!/usr/bin/env bash
# Signing as a vendor holding a code-signing certificate does it, with a CA
# and a certificate made for this test (the openssl command): the program
# signed by tools/sign-windows, the setup and its uninstaller signed as NSIS
# makes them; each signature checked with osslsigncode against the test's
# CA, the uninstaller as the setup installs it (under Wine). A byte changed
# after signing fails the check. The key's password is read from a file.
#   bash windows_signing_test.sh PROGRAM.exe ICON.ico WINE_PREFIX_TEMPLATE
set -euo pipefail
program="$(realpath "$1")" icon="$(realpath "$2")" template="$3"
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(mktemp -d)"
cleanup() {
  WINEPREFIX="$dir/wine" wineserver -k 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "windows_signing_test: $*" >&2; [ -f "$dir/verify.log" ] && cat "$dir/verify.log" >&2; exit 1; }
cd "$dir"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=venue-test-ca" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Venue test signer" 2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out signer.pem \
  -extfile signer.ext 2>/dev/null
head -c 24 /dev/urandom | base64 >password.txt
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.pfx -passout file:password.txt
rm signer.key
export VENUE_SIGN_CERT="$dir/signer.pfx" VENUE_SIGN_PASSWORD_FILE="$dir/password.txt"

cp "$program" venue-register.exe
bash "$root/tools/sign-windows" venue-register.exe 2>&1 | tee sign.log
makensis -V2 -DPROGRAM="$dir/venue-register.exe" -DICON="$icon" -DDEMO -DVERSION=0.1.0 -DOUTFILE="$dir/setup.exe" \
  -DSIGN="bash $root/tools/sign-windows" "$root/packaging/windows/installer.nsi" >>sign.log 2>&1
! grep -qF "$(cat password.txt)" sign.log || fail "the password was printed"

verify() { osslsigncode verify -CAfile "$dir/ca.pem" -in "$1" >"$dir/verify.log" 2>&1; }
verify venue-register.exe || fail "the program's signature does not verify"
verify setup.exe || fail "the setup's signature does not verify"
cp -a "$template" "$dir/wine"
VENUE_WINEPREFIX="$dir/wine" bash "$root/tools/wine-run" "$dir/setup.exe" /S
WINEPREFIX="$dir/wine" wineserver -w
installed="$dir/wine/drive_c/users/$(id -un)/AppData/Local/Programs/venue-register"
verify "$installed/uninstall.exe" || fail "the installed uninstaller's signature does not verify"
verify "$installed/venue-register.exe" || fail "the installed program's signature does not verify"

# One byte changed after signing, in the middle of each file.
for file in venue-register.exe setup.exe; do
  cp "$file" changed.exe
  size="$(stat -c %s changed.exe)"
  printf '\x5a' | dd of=changed.exe bs=1 seek=$((size / 2)) conv=notrunc status=none
  cmp -s "$file" changed.exe && printf '\xa5' | dd of=changed.exe bs=1 seek=$((size / 2)) conv=notrunc status=none
  ! verify changed.exe || fail "$file still verifies with a byte changed"
done
rm -f "$dir/verify.log"
echo "windows_signing_test: the program, the setup and the installed uninstaller verify against the test CA; a changed byte does not"
