#!/usr/bin/env bash
# kestrel-noise through a pipe against reading /dev/urandom through the
# same pipe, for the same number of bytes.
#
#   bench/noise.sh [RUNS] [BYTES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
bytes=${2:-$((512 * 1024 * 1024))}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target kestrel-noise compare >/dev/null
bin=$root/build/default

echo "kestrel-noise | head -c $bytes, against head -c $bytes /dev/urandom | head -c $bytes; $runs paired runs"
# kestrel-noise ends by SIGPIPE when head has enough; the pipeline's status
# is head's.
"$bin/bench/compare" "$runs" "$bytes" \
  kestrel-noise "$bin/tools/kestrel-noise 1 | head -c $bytes >/dev/null" \
  /dev/urandom "head -c $bytes /dev/urandom | head -c $bytes >/dev/null"
