#!/usr/bin/env bash
# Runs a Windows test (under Wine) with a small volume beside it: a 1 MiB
# tmpfs, named to the test in VENUE_SMALL_VOLUME as Windows sees it (Wine's
# Z: drive). Mounting needs root: otherwise the test is skipped (77).
#   bash windows_small_volume.sh COMMAND...
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "windows_small_volume: needs root to mount a small volume"; exit 77; }
dir="$(mktemp -d)"
trap 'umount "$dir" 2>/dev/null || true; rmdir "$dir"' EXIT
mount -t tmpfs -o size=1m tmpfs "$dir"
VENUE_SMALL_VOLUME="Z:${dir//\//\\}" "$@"
