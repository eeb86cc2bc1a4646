#!/usr/bin/env bash
# The host beside a peer (Node.js) doing the same work, run by hand, never by
# CI:
#   - 1,000 sequential `fetch` + `text()` against one local server (a Node.js
#     server in a process of its own, keep-alive, GET /small: 13 bytes): the
#     host's script through the runtime (network_bench's
#     BM_ScriptFetchSequentialSmallRequests, pointed at it by QUORIN_PEER_URL)
#     and Node.js's own fetch;
#   - 1,000 awaited durable writes in one folder: the host's script awaiting
#     one-entry setMany calls on a 100-key store (kv_store_bench's
#     BM_AwaitedSetManyThroughRuntime) and Node.js doing the store's atomic
#     replace of the same manifest (write, fsync, rename, fsync the folder).
# Prints each side's median of ROUNDS runs and the ratio host / peer (below 1:
# the host is faster).
#
#   bench/peer_bench.sh [BUILD_DIR] [ROUNDS] [DATA_DIR]
#
# BUILD_DIR (default build-bench) holds a Release build of network_bench and
# kv_store_bench; DATA_DIR (default: a fresh folder under the current one)
# is where both sides write, so that fsync costs what it costs on that disk.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build-bench}"
rounds="${2:-3}"
data="${3:-$PWD/peer_bench_data}"
node="$(command -v node || command -v nodejs || true)"
if [[ -z "$node" ]]; then
  echo "peer_bench: Node.js is missing (apt-get install nodejs)" >&2
  exit 2
fi
for tool in network_bench kv_store_bench; do
  if [[ ! -x "$build/bench/$tool" ]]; then
    echo "peer_bench: $build/bench/$tool is not built (see the README's Benchmarks)" >&2
    exit 2
  fi
done
mkdir -p "$data"
work="$(mktemp -d "$data/run.XXXXXX")"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  rmdir "$data" 2>/dev/null || true
}
trap cleanup EXIT

"$node" "$here/peer.mjs" serve >"$work/server.url" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/server.url" ]] && break
  sleep 0.05
done
url="$(head -n1 "$work/server.url")"
if [[ -z "$url" ]]; then
  echo "peer_bench: the server did not start" >&2
  exit 1
fi

# The host's median real time of a benchmark, in ms, from its JSON report.
host_ms() {
  python3 -c '
import json, statistics, sys
report = json.load(open(sys.argv[1]))
runs = [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
print("%.1f" % statistics.median(b["real_time"] * scale[b["time_unit"]] for b in runs))
' "$1"
}
peer_ms() {
  python3 -c 'import json, statistics, sys; print("%.1f" % statistics.median(json.load(open(sys.argv[1]))["rounds_ms"]))' "$1"
}

QUORIN_PEER_URL="$url" "$build/bench/network_bench" --benchmark_filter='^BM_ScriptFetchSequentialSmallRequests(/|$)' \
  --benchmark_repetitions="$rounds" --benchmark_format=json >"$work/host_fetch.json"
"$node" "$here/peer.mjs" fetch "$url" "$rounds" >"$work/peer_fetch.json"
QUORIN_BENCH_DIR="$work" "$build/bench/kv_store_bench" --benchmark_filter='^BM_AwaitedSetManyThroughRuntime(/|$)' \
  --benchmark_repetitions="$rounds" --benchmark_format=json >"$work/host_write.json"
"$node" "$here/peer.mjs" write "$work" "$rounds" >"$work/peer_write.json"

report() {
  local what="$1" host="$2" peer="$3"
  python3 -c 'import sys; w, h, p = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]); print("%-40s host %9.1f ms   node %9.1f ms   host/node %.2f" % (w, h, p, h / p))' \
    "$what" "$host" "$peer"
}
echo "Node.js $("$node" --version), median of $rounds, against $url, writes in $data"
report "1,000 sequential fetch + text()" "$(host_ms "$work/host_fetch.json")" "$(peer_ms "$work/peer_fetch.json")"
report "1,000 awaited durable writes" "$(host_ms "$work/host_write.json")" "$(peer_ms "$work/peer_write.json")"
