#!/usr/bin/env bash
# kestrel-noise through a pipe against two peers through the same pipe, for
# the same number of bytes: a program that writes and flushes a fixed
# 500-byte block in kestrel-noise's loop (the floor: the writes alone), and
# reading /dev/urandom.
#
#   bench/noise.sh [RUNS] [BYTES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
bytes=${2:-500000000}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target kestrel-noise fixed_block compare >/dev/null
bin=$root/build/default

# The producers end by SIGPIPE when head has enough; a pipeline's status is
# head's.
echo "kestrel-noise 7 | head -c $bytes >/dev/null, against a fixed 500-byte block written the same way; $runs paired runs"
"$bin/bench/compare" "$runs" "$bytes" \
  kestrel-noise "$bin/tools/kestrel-noise 7 | head -c $bytes >/dev/null" \
  "fixed block" "$bin/bench/fixed_block | head -c $bytes >/dev/null"
echo "against head -c $bytes /dev/urandom | head -c $bytes:"
"$bin/bench/compare" "$runs" "$bytes" \
  kestrel-noise "$bin/tools/kestrel-noise 7 | head -c $bytes >/dev/null" \
  /dev/urandom "head -c $bytes /dev/urandom | head -c $bytes >/dev/null"
