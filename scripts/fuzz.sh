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

compiler=$(command -v clang++-14 || command -v clang++)
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
  -DQUORIN_FUZZ=ON -DQUORIN_WERROR=ON -DQUORIN_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}" -j"$(nproc)"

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
