#!/usr/bin/env python3
"""The floor of first_frame_bench on its own: process start to the bare GTK 4
window's "presented" line (its first frame painted), N starts (default 8),
median, min and max. Run under scripts/with-test-session.sh, which gives a
private display and session bus; set GSK_RENDERER / GTK_A11Y as wanted.

  scripts/with-test-session.sh python3 bench/bare_first_frame.py build-bench/bench/bare_gtk_window 8
"""
import subprocess, sys, time, statistics
program = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 8
times = []
for _ in range(n):
    t0 = time.monotonic()
    p = subprocess.Popen([program, "390", "844"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    t = time.monotonic() - t0
    p.terminate(); p.wait()
    times.append(t if "presented" in line else float("nan"))
print("median_ms=%.1f min_ms=%.1f max_ms=%.1f" % (statistics.median(times)*1e3, min(times)*1e3, max(times)*1e3))
