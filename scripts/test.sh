#!/usr/bin/env bash
# Builds and runs the whole test suite on a fresh machine: installs the Debian
# packages, builds with warnings as errors and runs the tests, then does the
# same under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset ci >/dev/null
cmake --build build-ci -j"$jobs"
scripts/with-keyring.sh ctest --test-dir build-ci --output-on-failure -j"$jobs"

if [[ "${QUORIN_SKIP_SANITIZERS:-0}" != 1 ]]; then
  cmake --preset asan >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j"$jobs"
fi
