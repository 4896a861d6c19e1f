#!/usr/bin/env python3
"""Start-up of the program against its fair floor, interleaved A/B in one run.

usage: startup_ab.py PRODUCT FLOOR DEMO_SERVER [RUNS]

Prints, as ratios product/floor with min, median and max over the runs:
start to the first exposed window, and peak memory; then wakeups a second
while idle for both, and what the first registration exchange costs over later
ones (it opens libcurl and libcrypto). Figures vary from run to run; compare
ratios taken within one run.
"""
import os
import re
import statistics
import subprocess
import sys
import time


def launch(binary, *args):
    """Starts one program; returns (ms to shown, peak KiB)."""
    start = time.monotonic_ns()
    child = subprocess.Popen([binary, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    shown = None
    for line in child.stdout:
        if line.startswith("shown "):
            shown = int(line.split()[1])
    _, status, usage = os.wait4(child.pid, 0)
    child.stdout.close()
    if shown is None or status != 0:
        sys.exit("%s did not show its window (status %d)" % (binary, status))
    return (shown - start) / 1e6, usage.ru_maxrss


def switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if "ctxt_switches" in line:
                        total += int(line.split(":")[1])
        except FileNotFoundError:
            pass
    return total


def idle_wakeups(binary, seconds=5):
    child = subprocess.Popen([binary, "--idle"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    child.stdout.readline()  # shown
    time.sleep(1)
    before = switches(child.pid)
    time.sleep(seconds)
    after = switches(child.pid)
    child.kill()
    child.wait()
    return (after - before) / seconds


def spread(values):
    return "min %.3f  median %.3f  max %.3f" % (min(values), statistics.median(values), max(values))


def main():
    product, floor, server_script = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 41
    for binary in (product, floor):  # warm the page cache
        launch(binary)

    times, peaks = [], []
    product_ms, floor_ms, product_kib, floor_kib = [], [], [], []
    for run in range(runs):
        order = [(product, True), (floor, False)]
        if run % 2:
            order.reverse()
        result = {}
        for binary, is_product in order:
            result[is_product] = launch(binary)
        times.append(result[True][0] / result[False][0])
        peaks.append(result[True][1] / result[False][1])
        product_ms.append(result[True][0])
        floor_ms.append(result[False][0])
        product_kib.append(result[True][1])
        floor_kib.append(result[False][1])

    print("start-up, %d interleaved runs each (platform %s)" % (runs, os.environ.get("QT_QPA_PLATFORM", "xcb")))
    print("  start to shown  product/floor  %s   (median %.1f ms / %.1f ms)"
          % (spread(times), statistics.median(product_ms), statistics.median(floor_ms)))
    print("  peak memory     product/floor  %s   (median %.1f MiB / %.1f MiB)"
          % (spread(peaks), statistics.median(product_kib) / 1024, statistics.median(floor_kib) / 1024))

    product_idle = [idle_wakeups(product) for _ in range(3)]
    floor_idle = [idle_wakeups(floor) for _ in range(3)]
    print("  idle wakeups/s  product %s" % spread(product_idle))
    print("                  floor   %s" % spread(floor_idle))

    server = subprocess.Popen([sys.executable, server_script, "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(re.search(r":(\d+)$", server.stdout.readline().strip()).group(1))
        url = "http://127.0.0.1:%d/?cmd=65101" % port
        extra, first_ms, later_ms = [], [], []
        for _ in range(15):
            out = subprocess.run([product, "--requests", "6", url], capture_output=True, text=True, check=True).stdout
            took = [float(line.split()[1]) for line in out.splitlines() if line.startswith("request ")]
            later = statistics.median(took[1:])
            extra.append(took[0] - later)
            first_ms.append(took[0])
            later_ms.append(later)
        print("first request, 15 processes of 6 requests each")
        print("  first - later (ms)  %s   (median first %.2f ms, later %.2f ms)"
              % (spread(extra), statistics.median(first_ms), statistics.median(later_ms)))
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
