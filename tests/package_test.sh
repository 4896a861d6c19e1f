#!/usr/bin/env bash
# Builds the Debian package with tools/package and checks it the way a
# distribution would: lintian, its fields and files, the desktop entry and
# metadata, the binary's hardening, that the vendor code never shows, and
# that it installs, answers --version and removes. Also that a package for
# no server, or a loopback one, is refused.
#   package_test.sh SOURCE_DIR [ARCH]   (ARCH: a cross-built package, e.g. arm64,
#                                        checked but not installed)
set -euo pipefail
source_dir="$1"
arch="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail=0
expect() { if ! grep -qE -- "$2" <<<"$1"; then echo "missing: $2"; fail=1; fi; }
refuse() { if grep -qE -- "$2" <<<"$1"; then echo "must not contain: $2"; fail=1; fi; }

# tools/package will not guess a server, and refuses a loopback one.
if output="$(bash "$source_dir/tools/package" 2>&1)"; then
  echo "tools/package without --server did not refuse"; fail=1
fi
expect "$output" '--server \[https://\]HOST\[:PORT\]'
if output="$(bash "$source_dir/tools/package" --server http://LOCALHOST. "$work/loopback" 2>&1)"; then
  echo "tools/package built a package for a loopback server"; fail=1
fi
expect "$output" 'loopback'
expect "$output" 'no --vendor-code: the key runtime will get an empty vendor code'
expect "$(bash "$source_dir/tools/package" --server reg.example.com --help 2>&1 || true)" 'usage'

# A vendor code made for this test: it must never show up whole, or in runs of
# 16 characters, in the binary or the packages.
head -c 738 /dev/urandom | base64 -w0 >"$work/vendor-code.txt"
code="$(cat "$work/vendor-code.txt")"
for ((i = 0; i + 16 <= ${#code}; i++)); do echo "${code:i:16}"; done >"$work/code-runs.txt"
no_code_runs() {  # files...
  if grep -aqFf "$work/code-runs.txt" "$@"; then echo "a run of the vendor code in: $*"; fail=1; fi
}

# In the build tree the generated code is owner-only.
cmake -S "$source_dir" -B "$work/configured" -DBUILD_TESTING=OFF -DKEY_VENDOR_CODE_FILE="$work/vendor-code.txt" >/dev/null
expect "$(stat -c %a "$work/configured/src/secret" "$work/configured/src/secret/hasp_unit")" '^700
700$'
expect "$(stat -c %a "$work/configured/src/secret/hasp_unit/MaskedVendorCode.h")" '^600$'

# The package's build tree holds the masked code and its mask: tools/package
# builds in a folder only its owner can enter, and removes it.
(for _ in $(seq 3000); do
   if [ -d "$work/package/src" ]; then stat -c %a "$work/package/src" >"$work/build-folder-mode"; break; fi
   sleep 0.1
 done) &
watcher=$!
built="$(bash "$source_dir/tools/package" --server https://reg.example.com --vendor-code "$work/vendor-code.txt" \
         ${arch:+--arch "$arch"} "$work/package" 2>&1 || true)"
grep -v '^/' <<<"$built" || true
refuse "$built" 'empty vendor code'
wait "$watcher" || true
expect "$(cat "$work/build-folder-mode" 2>/dev/null || echo none)" '^700$'
[ ! -e "$work/package/src" ] || { echo "tools/package left its build folder behind"; fail=1; }
deb="$(ls "$work"/package/venue-register_*.deb)"
dbgsym="$(ls "$work"/package/venue-register-dbgsym_*.deb)"

# What a Debian maintainer runs first: no error, no warning.
lints="$(lintian -I --pedantic "$work"/package/*.changes "$work"/package/*.deb 2>&1 | grep -v 'running with root privileges' || true)"
refuse "$lints" '^[EW]: '
[ -z "$lints" ] || echo "$lints"

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libcurl4 libssl3 libxml2 libacl1 'fonts-wqy-microhei'; do
  expect "$depends" "$needed"
done
expect "$(dpkg-deb -f "$deb" Recommends)" '^ca-certificates, qt6-translations-l10n, qt6-wayland$'
expect "$(dpkg-deb -f "$deb" Suggests)" 'fcitx5-chinese-addons \| ibus-libpinyin, fcitx5-frontend-qt6 \| ibus'
expect "$(dpkg-deb -f "$deb" Package)" '^venue-register$'

files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in usr/bin/venue-register usr/share/applications/venue-register.desktop \
            usr/share/icons/hicolor/scalable/apps/venue-register.svg 'usr/share/metainfo/.*\.metainfo\.xml' \
            usr/share/man/man1/venue-register.1.gz usr/share/doc/venue-register/copyright \
            usr/share/doc/venue-register/changelog.gz; do
  expect "$files" "^\./$path$"
done
# Beside the SVG, the sizes a menu or dock that draws no SVG shows.
for size in 16 22 24 32 48 64 128 256; do
  expect "$files" "^\./usr/share/icons/hicolor/${size}x${size}/apps/venue-register\.png$"
done
refuse "$files" 'test|kavro2|registration_server|demo|\.a$'

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -x "$dbgsym" "$work/debug"
no_code_runs $(find "$work/root" "$work/debug" -type f) "$deb" "$dbgsym"
desktop="$work/root/usr/share/applications/venue-register.desktop"
desktop-file-validate "$desktop" || fail=1
expect "$(cat "$desktop")" '^Name=场所注册$'
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml >/dev/null || {
  appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml; fail=1; }
binary="$work/root/usr/bin/venue-register"
# libcurl and libcrypto are opened at the first request, never at start-up.
refuse "$(readelf -d "$binary" | grep NEEDED)" 'libcurl|libcrypto|libssl'
expect "$(file -b "$binary")" 'stripped'
refuse "$(file -b "$binary")" 'not stripped'
if [ -z "$arch" ]; then
  # Stack protector, FORTIFY, full RELRO with immediate binding, PIE. Its
  # control-flow line wants the IBT and SHSTK markings together, so it says
  # "no, not found": only SHSTK is claimed, since Debian 12's crti.o has no
  # endbr64 at _init, which the loader calls indirectly (see CMakeLists.txt).
  hardening-check --nocfprotection "$binary" >/dev/null || { hardening-check "$binary"; fail=1; }
  notes="$(readelf -n "$binary")"
  expect "$notes" 'x86 feature: SHSTK'
  refuse "$notes" 'IBT'
  cf_protection='-fcf-protection'
else
  expect "$(file -b "$binary")" 'ARM aarch64'
  expect "$(dpkg-deb -f "$deb" Architecture)" "^$arch$"
  # The same flags as on x86-64, with the arm64 form of control-flow protection.
  flags="$(readelf -d "$binary")"
  expect "$flags" 'BIND_NOW'
  expect "$flags" 'PIE'
  # Return addresses signed and branch targets marked in the program's own
  # code. The ELF marking that would turn on BTI enforcement is left off:
  # Debian 12's start files have no landing pads (see CMakeLists.txt).
  code="$(aarch64-linux-gnu-objdump -d "$binary")"
  expect "$code" 'paciasp'
  expect "$code" 'autiasp'
  expect "$code" 'bti[[:space:]]+c'
  refuse "$(readelf -n "$binary")" 'AArch64 feature: BTI'
  cf_protection='-mbranch-protection=standard'
fi
# hardening-check only sees stack clash probes in functions with variable-sized
# frames, which this program has none of: the compiler's record says it instead.
producers="$(find "$work/debug" -name '*.debug' -exec readelf --debug-dump=info {} + 2>/dev/null |
             grep DW_AT_producer | grep 'GNU C++' | sort -u)"
expect "$producers" 'GNU C\+\+'
refuse "$(grep -v -- '-fstack-clash-protection' <<<"$producers" || true)" 'GNU C'
refuse "$(grep -v -- "$cf_protection" <<<"$producers" || true)" 'GNU C'

# Installed, it names its server without opening a window; removed, it leaves nothing.
if [ -n "$arch" ]; then
  echo "a package for $arch: the install and removal steps are skipped"
elif [ "$(id -u)" -eq 0 ]; then
  # Another package manager at work (unattended-upgrades) is waited for, saying so.
  DEBIAN_FRONTEND=noninteractive bash "$source_dir/tools/apt-wait" install -y -qq "$deb" >/dev/null ||
    { echo "install failed"; fail=1; }
  expect "$(venue-register --version)" '^registration server: https://reg\.example\.com/\?cmd=65101$'
  DEBIAN_FRONTEND=noninteractive bash "$source_dir/tools/apt-wait" remove -y -qq venue-register >/dev/null ||
    { echo "removal failed"; fail=1; }
  [ ! -e /usr/bin/venue-register ] || { echo "/usr/bin/venue-register left after removal"; fail=1; }
else
  echo "not root: the install and removal steps are skipped"
fi

[ "$fail" -eq 0 ] && echo "package ok: $(basename "$deb")"
exit "$fail"
