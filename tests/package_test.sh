#!/usr/bin/env bash
# Builds the Debian package from the source tree into a temporary folder and
# checks its control fields, its file list and its desktop entry.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
deb="$(ls "$work"/build/venue-register_*.deb)"

fail=0
expect() { if ! grep -qE -- "$2" <<<"$1"; then echo "missing: $2"; fail=1; fi; }
refuse() { if grep -qE -- "$2" <<<"$1"; then echo "must not contain: $2"; fail=1; fi; }

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libcurl4 libssl3 libxml2 'fonts-wqy-microhei'; do
  expect "$depends" "$needed"
done
expect "$(dpkg-deb -f "$deb" Recommends)" 'fcitx5-frontend-qt6'
expect "$(dpkg-deb -f "$deb" Package)" '^venue-register$'

files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
expect "$files" '^\./usr/bin/venue-register$'
expect "$files" '^\./usr/share/applications/venue-register\.desktop$'
expect "$files" '^\./usr/share/icons/hicolor/scalable/apps/venue-register\.svg$'
refuse "$files" 'test|kavro2|registration_server|demo|\.a$'

dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/venue-register.desktop"
desktop-file-validate "$desktop"
expect "$(cat "$desktop")" '^Name=场所注册$'
expect "$(cat "$desktop")" '^Terminal=false$'

[ "$fail" -eq 0 ] && echo "package ok: $(basename "$deb")"
exit "$fail"
