#!/usr/bin/env bash
# Runs the Wayland test under a real compositor started here and stopped
# afterwards: weston's headless backend, or with --pointer its X11 backend
# inside the X server this runs under (xvfb-run), which has a pointer that the
# test moves so that weston pings the window while a request is in flight;
# weston's protocol log then shows when each ping was answered. Without
# weston it says so and is skipped.
# With --compositor-gone it kills weston while a registration file is in
# flight and checks that the file was stored before the process ended.
#   wayland_test.sh [--pointer | --compositor-gone] TEST_BINARY
set -euo pipefail
pointer=""
gone=""
if [ "$1" = "--pointer" ]; then
  pointer=1
  shift
elif [ "$1" = "--compositor-gone" ]; then
  gone=1
  shift
fi
test_binary="$1"
if ! command -v weston >/dev/null; then
  echo "SKIPPED: weston is not installed, so the window was not tried on Wayland (bash tools/deps installs it)"
  exit 77
fi
runtime="$(mktemp -d)"
chmod 700 "$runtime"
socket="venue-wayland-$$"
if [ -n "$pointer" ]; then
  # WAYLAND_DEBUG=server: every ping weston sends and every answer, time-stamped.
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DEBUG=server weston --backend=x11-backend.so --use-pixman \
    --width=1024 --height=768 --socket="$socket" --idle-time=0 >"$runtime/weston.log" 2>&1 &
else
  XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
fi
weston=$!
trap 'kill "$weston" 2>/dev/null || true; wait "$weston" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston" 2>/dev/null || { cat "$runtime/weston.log"; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston did not start"; cat "$runtime/weston.log"; exit 1; }
if [ -n "$gone" ]; then
  mkdir "$runtime/work"
  status=0
  # A session of its own: the demo server it started outlives its _exit and goes with the session.
  (cd "$runtime/work" && XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
     VENUE_COMPOSITOR_PID="$weston" XDG_STATE_HOME="$runtime/state" \
     exec setsid "$test_binary" theCompositorGoneDuringARequestKeepsTheFile 2>"$runtime/test.err") &
  test_pid=$!
  wait "$test_pid" || status=$?
  pkill -KILL -s "$test_pid" 2>/dev/null || true
  cat "$runtime/test.err" >&2
  file="$runtime/work/注册文件/场所.dat"
  [ "$status" -eq 1 ] || { echo "FAIL: ended with status $status, not Qt's 1 for a lost compositor"; exit 1; }
  grep -q '"EC":0' "$file" 2>/dev/null || { echo "FAIL: the issued file was not stored"; exit 1; }
  if ls -A "$runtime/work/注册文件" | grep -q '^\.tmp-'; then echo "FAIL: a temporary was left"; exit 1; fi
  grep -q "registration file stored: .*/注册文件/场所.dat" "$runtime/test.err" ||
    { echo "FAIL: stderr does not name the stored file"; exit 1; }
  echo "PASS: the compositor went during the request and the issued file was stored"
  exit 0
fi
if [ -z "$pointer" ]; then
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$test_binary"
  exit
fi
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland VENUE_SWEEP_POINTER=1 \
  "$test_binary" pingsAreAnsweredWhileTheServerThinks 2> >(tee "$runtime/test.err" >&2)
python3 - "$runtime/weston.log" "$runtime/test.err" <<'CHECK'
import re
import sys

weston, test = (open(path, errors="replace").read() for path in sys.argv[1:3])
wrap = 2 ** 32 / 1000  # the stamps are 32-bit microseconds, in milliseconds
marks = {m.group(1): float(m.group(2)) for m in re.finditer(r"venue-wait (begin|end) \[\s*([\d.]+)\]", test)}
if set(marks) != {"begin", "end"}:
    sys.exit("the test did not mark its wait")
begin = marks["begin"]
def since_begin(stamp):
    return (float(stamp) - begin) % wrap
end = since_begin(marks["end"])
pings = {m.group(2): since_begin(m.group(1))
         for m in re.finditer(r"\[\s*([\d.]+)\]\s+-> xdg_wm_base@\d+\.ping\((\d+)\)", weston)}
pongs = {m.group(2): since_begin(m.group(1))
         for m in re.finditer(r"\[\s*([\d.]+)\] xdg_wm_base@\d+\.pong\((\d+)\)", weston)}
during = sorted((sent, serial) for serial, sent in pings.items() if sent <= end)
if not during:
    sys.exit("weston sent no ping during the wait")
late = [serial for sent, serial in during if serial not in pongs or pongs[serial] > end]
if late:
    sys.exit(f"pings {late} were not answered while the request was in flight")
answers = [pongs[serial] - sent for sent, serial in during]
print(f"Wayland: {len(during)} pings during a {end / 1000:.1f} s wait, answered in at most {max(answers):.2f} ms")
CHECK
