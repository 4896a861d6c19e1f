#!/usr/bin/env bash
# The Windows program's size and start-up against a bare Qt Widgets window
# with the same four labelled boxes and two buttons (bare_window_main.cpp),
# built against the same libraries with the same flags: both stripped sizes
# and their ratio, then the start-up under Wine in Xvfb (from the start of
# `wine` to the process's end, each quitting once its window is shown),
# medians of RUNS alternated runs (41 by default). Prints figures, never fails
# on one; compare the ratios taken within one run.
#   bash bench/windows_size.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-41}"
bash tools/deps --windows xvfb xauth
prefix="$(bash tools/windows-libs | tail -n 1)"
out="$PWD/build/windows/bench"
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/mingw64.cmake" -DVENUE_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON -DLOG_IN_STATE_FOLDER=ON >/dev/null
cmake --build "$out" -j"$(nproc)" --target venue-register bare_window startup_product >/dev/null
for name in venue-register bare_window startup_product; do
  find "$out" -name "$name.exe" -exec x86_64-w64-mingw32-strip -o "$out/$name.stripped.exe" {} \;
done
program="$(stat -c %s "$out/venue-register.stripped.exe")"
bare="$(stat -c %s "$out/bare_window.stripped.exe")"
echo "size: program $program bytes, bare window $bare bytes, ratio $(python3 -c "print('%.3f' % ($program / $bare))")"

# Start-up: a Wine prefix of the bench's own, made once.
export VENUE_WINEPREFIX="$out/wine"
if [ ! -f "$VENUE_WINEPREFIX/.ready" ]; then
  mkdir -p "$VENUE_WINEPREFIX/home"
  bash tools/wine-run wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$VENUE_WINEPREFIX" wineserver -w
  touch "$VENUE_WINEPREFIX/.ready"
fi
xvfb-run -a python3 - "$runs" "$out/startup_product.stripped.exe" "$out/bare_window.stripped.exe" <<'PY'
import os, statistics, subprocess, sys, time
runs, product, bare = int(sys.argv[1]), sys.argv[2], sys.argv[3]
env = dict(os.environ, WINEPREFIX=os.environ["VENUE_WINEPREFIX"], HOME=os.environ["VENUE_WINEPREFIX"] + "/home",
           WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
subprocess.Popen(["wineserver", "-p"], env=env).wait()  # one server for all runs, as on a desktop
def once(exe):
    start = time.monotonic()
    subprocess.run(["wine", exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.monotonic() - start) * 1000
once(product); once(bare)  # warm the caches
times = {product: [], bare: []}
for i in range(runs):
    for exe in ((product, bare) if i % 2 == 0 else (bare, product)):
        times[exe].append(once(exe))
p, b = statistics.median(times[product]), statistics.median(times[bare])
print("start-up under Wine, median of %d alternated runs: program %.0f ms, bare window %.0f ms, ratio %.3f" % (runs, p, b, p / b))
subprocess.run(["wineserver", "-k"], env=env)
PY
