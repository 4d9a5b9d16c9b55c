#!/usr/bin/env bash
# kestrel-digest against `openssl dgst` (md5, sha1, sha256, sha512) and
# against sha256sum, on one 1 GiB file held in the page cache.
#
#   bench/digest.sh [RUNS]
#
# The file is made once with kestrel-noise under ${TMPDIR:-/tmp}. Also shows
# that the peak resident set does not depend on the file's size, and that
# --check of a list naming the file costs what hashing it does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target kestrel-digest kestrel-noise compare \
  >/dev/null
bin=$root/build/default
digest=$bin/tools/kestrel-digest
compare=$bin/bench/compare

dir=${TMPDIR:-/tmp}
big=$dir/kestrel-bench-1g
small=$dir/kestrel-bench-1m
size=$((1024 * 1024 * 1024))
if [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" != "$size" ]; then
  "$bin/tools/kestrel-noise" 1 | head -c "$size" >"$big" || true
fi
head -c $((1024 * 1024)) "$big" >"$small"
cat "$big" >/dev/null

echo "kestrel-digest on a 1 GiB file in the page cache, $runs paired runs"
for alg in md5 sha1 sha256 sha512; do
  echo "$alg:"
  "$compare" "$runs" "$size" kestrel-digest "exec $digest -a $alg $big >/dev/null" \
    "openssl dgst" "exec openssl dgst -$alg $big >/dev/null"
done
echo "sha256 against sha256sum:"
"$compare" "$runs" "$size" kestrel-digest "exec $digest -a sha256 $big >/dev/null" \
  sha256sum "exec sha256sum $big >/dev/null"
echo "peak resident set, 1 GiB file against 1 MiB file (sha256):"
"$compare" 3 "$size" "1 GiB file" "exec $digest -a sha256 $big >/dev/null" \
  "1 MiB file" "exec $digest -a sha256 $small >/dev/null" | grep -v ratio
echo "--check of a list naming the 1 GiB file, against hashing it (sha256):"
"$digest" -a sha256 "$big" >"$dir/kestrel-bench-1g.sums"
"$compare" "$runs" "$size" "--check" "exec $digest --check $dir/kestrel-bench-1g.sums >/dev/null" \
  "-a sha256" "exec $digest -a sha256 $big >/dev/null"
