#!/usr/bin/env bash
# Builds the host and runs the sample app on its default container and the
# default embedded services, in a window on the desktop's display (headless
# where there is none). Extra arguments go to `quorin` (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target quorin
# How to talk to the running app, from another terminal (the same
# --container, when one is given here).
echo "[quorin] talk to the app from another terminal: build/Quorin.app/quorin open 'quorin://note/1'" \
  "or build/Quorin.app/quorin push sample/push.json; build/Quorin.app/quorin screenshot shot.png draws the window" >&2
echo "[quorin] Ctrl-C stops it" >&2
exec build/Quorin.app/quorin "$@"
