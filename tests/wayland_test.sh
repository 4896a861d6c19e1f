#!/usr/bin/env bash
# Runs the Wayland test under weston's headless backend, a real compositor
# started here and stopped afterwards. Without weston it says so and is skipped.
set -euo pipefail
test_binary="$1"
if ! command -v weston >/dev/null; then
  echo "SKIPPED: weston is not installed, so the window was not tried on Wayland (bash tools/deps installs it)"
  exit 77
fi
runtime="$(mktemp -d)"
chmod 700 "$runtime"
socket="venue-wayland-$$"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
  >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null || true; wait "$weston" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston" 2>/dev/null || { cat "$runtime/weston.log"; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston did not start"; cat "$runtime/weston.log"; exit 1; }
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$test_binary"
