#!/usr/bin/env bash
# Builds the host and runs the sample app on its default container and the
# default embedded services. Extra arguments go to `quorin` (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target quorin
exec build/Quorin.app/quorin "$@"
