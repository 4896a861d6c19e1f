#!/usr/bin/env bash
# Builds the Debian package from the source tree into a temporary folder and
# checks its control fields, its file list, its desktop entry and metadata,
# the binary's hardening, and that a package for the demo server is refused.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail=0
expect() { if ! grep -qE -- "$2" <<<"$1"; then echo "missing: $2"; fail=1; fi; }
refuse() { if grep -qE -- "$2" <<<"$1"; then echo "must not contain: $2"; fail=1; fi; }

# tools/package will not guess a server.
if output="$(bash "$source_dir/tools/package" 2>&1)"; then
  echo "tools/package without --server did not refuse"; fail=1
fi
expect "$output" '--server HOST\[:PORT\]'

# A vendor code made for this test: it must never show up whole, or in runs of
# 16 characters, in the binary or the package.
head -c 738 /dev/urandom | base64 -w0 >"$work/vendor-code.txt"
code="$(cat "$work/vendor-code.txt")"
for ((i = 0; i + 16 <= ${#code}; i++)); do echo "${code:i:16}"; done >"$work/code-runs.txt"
no_code_runs() {  # files...
  if grep -aqFf "$work/code-runs.txt" "$@"; then echo "a run of the vendor code in: $*"; fail=1; fi
}

# The build is the demo one (loopback default): cpack must refuse it unless allowed.
cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr -DALLOW_DEMO_SERVER_PACKAGE=OFF \
      -DKEY_VENDOR_CODE_FILE="$work/vendor-code.txt" >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
if output="$(cd "$work/build" && cpack -G DEB 2>&1)"; then
  echo "cpack packaged a build for the loopback demo server"; fail=1
fi
expect "$output" 'loopback'
cmake -S "$source_dir" -B "$work/build" -DALLOW_DEMO_SERVER_PACKAGE=ON >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
deb="$(ls "$work"/build/venue-register_*.deb)"

# The generated code is owner-only in the build tree, and masked in what is built.
expect "$(stat -c %a "$work/build/src/secret" "$work/build/src/secret/hasp_unit")" '^700
700$'
expect "$(stat -c %a "$work/build/src/secret/hasp_unit/MaskedVendorCode.h")" '^600$'
no_code_runs "$work/build/src/venue-register" "$deb"

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libcurl4 libssl3 libxml2 'fonts-wqy-microhei'; do
  expect "$depends" "$needed"
done
recommends="$(dpkg-deb -f "$deb" Recommends)"
for wanted in 'fcitx5-chinese-addons \| ibus-libpinyin' 'fcitx5-frontend-qt6' 'qt6-translations-l10n'; do
  expect "$recommends" "$wanted"
done
expect "$(dpkg-deb -f "$deb" Package)" '^venue-register$'

files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
expect "$files" '^\./usr/bin/venue-register$'
expect "$files" '^\./usr/share/applications/venue-register\.desktop$'
expect "$files" '^\./usr/share/icons/hicolor/scalable/apps/venue-register\.svg$'
expect "$files" '^\./usr/share/metainfo/.*\.metainfo\.xml$'
refuse "$files" 'test|kavro2|registration_server|demo|\.a$'

dpkg-deb -x "$deb" "$work/root"
no_code_runs $(find "$work/root" -type f)
desktop="$work/root/usr/share/applications/venue-register.desktop"
desktop-file-validate "$desktop"
expect "$(cat "$desktop")" '^Name=场所注册$'
expect "$(cat "$desktop")" '^Terminal=false$'
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml >/dev/null || {
  appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml; fail=1; }
# libcurl and libcrypto are opened at the first request, never at start-up.
refuse "$(readelf -d "$work/root/usr/bin/venue-register" | grep NEEDED)" 'libcurl|libcrypto|libssl'
# Stack protector, FORTIFY, full RELRO with immediate binding, PIE, and
# control-flow protection.
hardening-check "$work/root/usr/bin/venue-register" >/dev/null || {
  hardening-check "$work/root/usr/bin/venue-register"; fail=1; }
# hardening-check only sees stack clash probes in functions with variable-sized
# frames, which this program has none of: the compiler's record says it instead.
producers="$(readelf --debug-dump=info "$work/build/src/venue-register" 2>/dev/null | grep DW_AT_producer | grep 'GNU C++' | sort -u)"
refuse "$(grep -v -- '-fstack-clash-protection' <<<"$producers" || true)" 'GNU C'
refuse "$(grep -v -- '-fcf-protection' <<<"$producers" || true)" 'GNU C'

[ "$fail" -eq 0 ] && echo "package ok: $(basename "$deb")"
exit "$fail"
