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

# The build is the demo one (loopback default): cpack must refuse it unless allowed.
cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr -DALLOW_DEMO_SERVER_PACKAGE=OFF >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
if output="$(cd "$work/build" && cpack -G DEB 2>&1)"; then
  echo "cpack packaged a build for the loopback demo server"; fail=1
fi
expect "$output" 'loopback server'
cmake -S "$source_dir" -B "$work/build" -DALLOW_DEMO_SERVER_PACKAGE=ON >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
deb="$(ls "$work"/build/venue-register_*.deb)"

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
desktop="$work/root/usr/share/applications/venue-register.desktop"
desktop-file-validate "$desktop"
expect "$(cat "$desktop")" '^Name=场所注册$'
expect "$(cat "$desktop")" '^Terminal=false$'
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml >/dev/null || {
  appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml; fail=1; }
# libcurl and libcrypto are opened at the first request, never at start-up.
refuse "$(readelf -d "$work/root/usr/bin/venue-register" | grep NEEDED)" 'libcurl|libcrypto|libssl'
# Stack protector, FORTIFY, full RELRO with immediate binding, PIE: what
# dpkg-buildflags' hardening=+all gives on Debian 12 (control-flow protection
# is not part of it there).
hardening-check --nocfprotection "$work/root/usr/bin/venue-register" >/dev/null || {
  hardening-check --nocfprotection "$work/root/usr/bin/venue-register"; fail=1; }

[ "$fail" -eq 0 ] && echo "package ok: $(basename "$deb")"
exit "$fail"
