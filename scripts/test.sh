#!/usr/bin/env bash
# Builds and runs the whole test suite on a fresh machine: installs the Debian
# packages, builds with warnings as errors (and the benchmarks, so that they
# keep compiling) and runs the tests and the crash test from outside the
# process, then does the same under AddressSanitizer +
# UndefinedBehaviorSanitizer, then builds with clang (thread-safety analysis
# as errors, ThreadSanitizer) and runs every test that does not start the
# script engine, then runs the fuzz targets briefly (scripts/fuzz.sh).
#
# Each stage opens with a heading (the tree and the step) and ends with its
# time. A build's full log goes to <tree>/build.log; on failure its last lines
# are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The layers of docs/architecture.md: no room includes a room above it.
/usr/bin/python3 scripts/check_includes.py
jobs=$(nproc)
# The compiler cache makes a rebuild of sources it has seen fast; paths are
# taken relative to the tree, so every clone of it shares the cache. The
# sloppiness lets it cache sources compiled with the precompiled headers.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
fi

stage_started=0
stage() {
  stage_started=$SECONDS
  printf '\n==== %s ====\n' "$*"
}
stage_done() {
  printf -- '---- %s: %d s (%d s in all)\n' "$1" $((SECONDS - stage_started)) "$SECONDS"
}

# configure <preset> [cmake options...]: one configure per tree. A tree made
# by another generator than the presets' is made afresh.
configure() {
  local preset=$1 dir=build-$1
  shift
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  if ! cmake --preset "$preset" "$@" >"$dir/configure.log" 2>&1; then
    tail -n 40 "$dir/configure.log"
    echo "test.sh: configuring $dir failed (whole log: $dir/configure.log)" >&2
    return 1
  fi
}

# build <tree> [targets...]: the progress lines go to <tree>/build.log.
build() {
  local dir=$1
  shift
  local targets=()
  if (($# > 0)); then targets=(--target "$@"); fi
  if ! cmake --build "$dir" -j"$jobs" "${targets[@]}" >"$dir/build.log" 2>&1; then
    grep -E -A12 'error:|FAILED:' "$dir/build.log" | head -n 80 || true
    echo '...' && tail -n 20 "$dir/build.log"
    echo "test.sh: building $dir failed (whole log: $dir/build.log)" >&2
    return 1
  fi
}

stage "build-ci (gcc, warnings as errors, benchmarks): configure and build"
configure ci -DQUORIN_BENCHMARKS=ON
build build-ci
stage_done "build-ci build"

stage "build-ci: the tests (with script_api_types: tsc over the sample app and types/quorin.d.ts)"
scripts/with-test-session.sh ctest --test-dir build-ci --output-on-failure -j"$jobs"
stage_done "build-ci tests"

# SIGKILL at random moments, restart, every acknowledged value checked; every
# scenario must pass.
if [[ "${QUORIN_SKIP_CRASH_TEST:-0}" != 1 ]]; then
  stage "build-ci: the crash test (SIGKILL at random moments, every acknowledged value checked)"
  /usr/bin/python3 scripts/crash_test.py --quorin build-ci/Quorin.app/quorin --trials 10
  stage_done "crash test"
fi

if [[ "${QUORIN_SKIP_SANITIZERS:-0}" != 1 ]]; then
  stage "build-asan (gcc, AddressSanitizer + UndefinedBehaviorSanitizer): configure and build"
  configure asan
  build build-asan
  stage_done "build-asan build"
  stage "build-asan: the tests"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    scripts/with-test-session.sh ctest --test-dir build-asan --output-on-failure -j"$jobs"
  stage_done "build-asan tests"
fi

if [[ "${QUORIN_SKIP_SANITIZERS:-0}" != 1 && "${QUORIN_SKIP_THREAD_SANITIZER:-0}" != 1 ]]; then
  # clang 14: -Wthread-safety -Werror checks the lock annotations at compile
  # time; ThreadSanitizer checks the tests' runs. Tests labelled "engine" run
  # script on JavaScriptCore, which is not built with ThreadSanitizer (its
  # unseen synchronisation would be reported as races), and those labelled
  # "window" start GTK, which is not either: left out here, they run in the
  # two trees above.
  stage "build-tsan (clang, thread-safety analysis, ThreadSanitizer): configure and build"
  configure tsan
  build build-tsan
  stage_done "build-tsan build"
  stage "build-tsan: the tests that do not run the engine"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    scripts/with-test-session.sh ctest --test-dir build-tsan --output-on-failure -j"$jobs" -LE 'engine|window'
  stage_done "build-tsan tests"
fi

# Every fuzz target for a short time on its seed corpus (9 targets x 20 s).
if [[ "${QUORIN_SKIP_FUZZ:-0}" != 1 ]]; then
  stage "build-fuzz (clang, libFuzzer + ASan + UBSan): build and run each target ${QUORIN_FUZZ_SECONDS:-20} s"
  scripts/fuzz.sh "${QUORIN_FUZZ_SECONDS:-20}"
  stage_done "fuzz targets"
fi
printf '\ntest.sh: every stage passed in %d s\n' "$SECONDS"
