#!/usr/bin/env bash
# The browser side of the screens benchmark: headless Chromium builds ROWS rows
# (default 1000) of the same tree as bench/ui_bench.cpp from script, forces
# layout and waits for two animation frames, RUNS times in one page (default
# 10; the first pay for loading the fonts), one line each: layout_ms (build +
# forced layout), frame_ms (to the second frame after the build), relayout_ms
# (one leaf's width changed, layout forced again).
#   bench/chromium_rows.sh [ROWS] [RUNS]
set -euo pipefail
rows=${1:-1000}
runs=${2:-10}
page="$(cd "$(dirname "$0")" && pwd)/chromium/rows.html"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
# The page prints its lines to the console and closes itself; the log carries
# them (performance.now() is real time here: no virtual time budget).
timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" --enable-logging=stderr \
  "file://$page?rows=$rows&runs=$runs" 2>&1 | sed -n '/INFO:CONSOLE/,/source: file:/p' |
  sed -e 's/^.*INFO:CONSOLE[^"]*"//' -e 's/", source: .*$//' | grep layout_ms || { echo "no result" >&2; exit 1; }
