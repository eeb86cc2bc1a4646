#!/usr/bin/env bash
# Builds and runs the whole test suite on a fresh machine: installs the Debian
# packages, builds with warnings as errors and runs the tests and the crash
# test from outside the process, then does the same under AddressSanitizer +
# UndefinedBehaviorSanitizer, then builds with clang (thread-safety analysis
# as errors, ThreadSanitizer) and runs every test that does not start the
# script engine, then runs the fuzz targets briefly (scripts/fuzz.sh). Prints
# the time each part took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# The compiler cache makes a rebuild of sources it has seen fast; paths are
# taken relative to the tree, so every clone of it shares the cache.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

cmake --preset ci >/dev/null
cmake --build build-ci -j"$jobs"
scripts/with-test-session.sh ctest --test-dir build-ci --output-on-failure -j"$jobs"
echo "test.sh: gcc build and tests done at ${SECONDS} s"

# SIGKILL at random moments, restart, every acknowledged value checked; every
# scenario must pass.
if [[ "${QUORIN_SKIP_CRASH_TEST:-0}" != 1 ]]; then
  /usr/bin/python3 scripts/crash_test.py --quorin build-ci/Quorin.app/quorin --trials 10
  echo "test.sh: crash test done at ${SECONDS} s"
fi

if [[ "${QUORIN_SKIP_SANITIZERS:-0}" != 1 ]]; then
  cmake --preset asan >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    scripts/with-test-session.sh ctest --test-dir build-asan --output-on-failure -j"$jobs"
  echo "test.sh: ASan+UBSan build and tests done at ${SECONDS} s"
fi

if [[ "${QUORIN_SKIP_SANITIZERS:-0}" != 1 && "${QUORIN_SKIP_THREAD_SANITIZER:-0}" != 1 ]]; then
  # clang 14: -Wthread-safety -Werror checks the lock annotations at compile
  # time; ThreadSanitizer checks the tests' runs. Tests labelled "engine" run
  # script on JavaScriptCore, which is not built with ThreadSanitizer (its
  # unseen synchronisation would be reported as races), and those labelled
  # "window" start GTK, which is not either: left out here, they run in the
  # two trees above.
  cmake --preset tsan >/dev/null
  cmake --build build-tsan -j"$jobs"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    scripts/with-test-session.sh ctest --test-dir build-tsan --output-on-failure -j"$jobs" -LE 'engine|window'
  echo "test.sh: clang thread-safety + ThreadSanitizer build and tests done at ${SECONDS} s"
fi

# Every fuzz target for a short time on its seed corpus (9 targets x 20 s).
if [[ "${QUORIN_SKIP_FUZZ:-0}" != 1 ]]; then
  scripts/fuzz.sh "${QUORIN_FUZZ_SECONDS:-20}"
  echo "test.sh: fuzz targets done at ${SECONDS} s"
fi
