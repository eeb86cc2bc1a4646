#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, a clang tree of its own in build-fuzz)
# and runs each for a short time on a copy of its seed corpus, so that the
# checked-in corpus does not grow. Fails on the first target that crashes,
# leaks, breaks an invariant, times out or exceeds its memory limit.
#
#   scripts/fuzz.sh [seconds per target, default 20] [target names...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

# Longest input each target is given (-max_len) and the memory limit of every
# run (-rss_limit_mb): the readers' inputs are small files and lines.
declare -A maxLen=(
  [manifest]=8192 [merge]=8192 [event_line]=4096 [command_line]=1024 [info_json]=4096
  [launch_file]=4096 [keychain_file]=8192 [user_defaults_file]=4096 [url]=1024
)
rssLimitMb=2048
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(manifest merge event_line command_line info_json launch_file keychain_file user_defaults_file url); fi

# The fuzz preset: clang, every library instrumented, at -O1 with line
# tables only (what a stack trace needs; a fuzz run gains little from -O2
# and the build costs less).
if [[ -f build-fuzz/CMakeCache.txt ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' build-fuzz/CMakeCache.txt; then
  rm -rf build-fuzz
fi
mkdir -p build-fuzz
if ! cmake --preset fuzz >build-fuzz/configure.log 2>&1; then
  tail -n 40 build-fuzz/configure.log >&2
  exit 1
fi
if ! cmake --build build-fuzz --target "${targets[@]/#/fuzz_}" -j"$(nproc)" >build-fuzz/build.log 2>&1; then
  grep -E -A12 'error:|FAILED:' build-fuzz/build.log | head -n 80 >&2 || true
  tail -n 20 build-fuzz/build.log >&2
  echo "fuzz.sh: building the fuzz targets failed (whole log: build-fuzz/build.log)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus" "$work/$target-artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  echo "fuzz_$target: ${seconds}s" >&2
  if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -max_len="${maxLen[$target]}" \
      -rss_limit_mb="$rssLimitMb" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$work/$target-artifacts/" "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log" >&2
    for artifact in "$work/$target-artifacts"/*; do
      [[ -e $artifact ]] || continue
      echo "crashing input ($artifact), base64:" >&2
      base64 "$artifact" >&2
    done
    echo "fuzz_$target FAILED" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/$target.log" >&2 || true
done
echo "all fuzz targets passed" >&2
