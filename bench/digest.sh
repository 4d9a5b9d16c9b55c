#!/usr/bin/env bash
# kestrel-digest against `openssl dgst` (md5, sha1, sha256, sha512,
# blake2b512), sha256sum and b2sum, on one 1 GiB file held in the page
# cache; then on many files, one by one and with -j, against sha256sum and
# b2sum, and with -r against find | xargs -P and hashdeep -r (see the
# second part below).
#
#   bench/digest.sh [RUNS] [busy]
#
# The files are made once with kestrel-noise under ${TMPDIR:-/tmp}. Also
# shows that the peak resident set does not depend on the file's size, and
# that --check of a list naming the file costs what hashing it does.
# With `busy`, one CPU-bound process per core runs beside every
# measurement, as on a machine shared with other work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
busy=${2:-}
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

if [ "$busy" = busy ]; then
  load=()
  for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    load+=($!)
  done
  trap 'kill "${load[@]}" 2>/dev/null' EXIT
  echo "busy: $(nproc) CPU-bound processes beside every measurement"
fi

echo "kestrel-digest on a 1 GiB file in the page cache, $runs paired runs"
for alg in md5 sha1 sha256 sha512 blake2b512; do
  echo "$alg:"
  "$compare" "$runs" "$size" kestrel-digest "exec $digest -a $alg $big >/dev/null" \
    "openssl dgst" "exec openssl dgst -$alg $big >/dev/null"
done
echo "sha256 against sha256sum:"
"$compare" "$runs" "$size" kestrel-digest "exec $digest -a sha256 $big >/dev/null" \
  sha256sum "exec sha256sum $big >/dev/null"
echo "sha256 with -j, a second thread reading ahead, against one thread:"
for n in 0 1; do
  "$compare" "$runs" "$size" "-j $n" "exec $digest -j $n -a sha256 $big >/dev/null" \
    serial "exec $digest -a sha256 $big >/dev/null"
done
echo "blake2b512 against b2sum:"
"$compare" "$runs" "$size" kestrel-digest "exec $digest -a blake2b512 $big >/dev/null" \
  b2sum "exec b2sum $big >/dev/null"
echo "peak resident set, 1 GiB file against 1 MiB file (sha256):"
"$compare" 3 "$size" "1 GiB file" "exec $digest -a sha256 $big >/dev/null" \
  "1 MiB file" "exec $digest -a sha256 $small >/dev/null" | grep -v ratio
echo "--check of a list naming the 1 GiB file, against hashing it (sha256):"
"$digest" -a sha256 "$big" >"$dir/kestrel-bench-1g.sums"
"$compare" "$runs" "$size" "--check" "exec $digest --check $dir/kestrel-bench-1g.sums >/dev/null" \
  "-a sha256" "exec $digest -a sha256 $big >/dev/null"

# Many files: 1,000 of 1 MiB and 10,000 of 4 KiB, digested one by one and
# with -j, and against sha256sum and b2sum. The -j curve runs to one worker
# per core (-j 0); set JOBS to choose the steps.
cores=$(nproc)
jobs=${JOBS:-"0 1 2 4 8 $cores"}
many() { # DIR COUNT SIZE: COUNT files of SIZE bytes, made once
  if [ "$(ls "$1" 2>/dev/null | wc -l)" != "$2" ]; then
    rm -rf "$1" && mkdir -p "$1"
    for ((i = 0; i < $2; i++)); do
      "$bin/tools/kestrel-noise" "$((i + 1))" | head -c "$3" >"$1/$i" || true
    done
  fi
  cat "$1"/* >/dev/null
}
for set in "1000 $((1024 * 1024))" "10000 4096"; do
  read -r count each <<<"$set"
  files=$dir/kestrel-bench-$count
  many "$files" "$count" "$each"
  bytes=$((count * each))
  names="cd $files && exec"
  list=$dir/kestrel-bench-$count.sums
  (cd "$files" && "$digest" -a sha256 -- * >"$list")
  (cd "$files" && sha256sum -- * >"$list.sha256sum")
  echo "$count files of $each bytes, sha256 ($cores cores):"
  # The same command on both sides: how far the ratios below move by
  # chance alone.
  "$compare" "$runs" "$bytes" serial "$names $digest -a sha256 -- * >/dev/null" \
    serial "$names $digest -a sha256 -- * >/dev/null"
  for n in $jobs; do
    "$compare" "$runs" "$bytes" "-j $n" "$names $digest -j $n -a sha256 -- * >/dev/null" \
      serial "$names $digest -a sha256 -- * >/dev/null"
  done
  "$compare" "$runs" "$bytes" "-j 0" "$names $digest -j 0 -a sha256 -- * >/dev/null" \
    sha256sum "$names sha256sum -- * >/dev/null"
  "$compare" "$runs" "$bytes" "-j 0 -a blake2b512" \
    "$names $digest -j 0 -a blake2b512 -- * >/dev/null" \
    b2sum "$names b2sum -- * >/dev/null"
  if command -v taskset >/dev/null; then
    "$compare" "$runs" "$bytes" "-j 0, 2 cores" \
      "$names taskset -c 0,1 $digest -j 0 -a sha256 -- * >/dev/null" \
      "serial, 2 cores" "$names taskset -c 0,1 $digest -a sha256 -- * >/dev/null"
  fi
  echo "-r on the $count-file tree against find | xargs -P $cores and hashdeep:"
  per=$(((count + cores - 1) / cores)) # names per sha256sum, one per core
  "$compare" "$runs" "$bytes" "-r -j 0 --untagged" \
    "exec $digest -r -j 0 --untagged -a sha256 $files >/dev/null" \
    "find | xargs -P $cores" \
    "find $files -type f -print0 | xargs -0 -P $cores -n $per sha256sum >/dev/null"
  if command -v hashdeep >/dev/null; then
    "$compare" "$runs" "$bytes" "-r -j 0 --untagged" \
      "exec $digest -r -j 0 --untagged -a sha256 $files >/dev/null" \
      "hashdeep -r" "exec hashdeep -r -c sha256 $files >/dev/null"
  else
    echo "(hashdeep is not installed: .ci/deps installs it)"
  fi
  echo "--check of the $count-file list:"
  "$compare" "$runs" "$bytes" "--check -j 0" "$names $digest --check -j 0 $list >/dev/null" \
    "--check" "$names $digest --check $list >/dev/null"
  "$compare" "$runs" "$bytes" "--check -j 0" "$names $digest --check -j 0 $list >/dev/null" \
    "sha256sum -c" "$names sha256sum -c $list.sha256sum >/dev/null"
  "$compare" "$runs" "$bytes" "-c -a sha256" \
    "$names $digest -c -a sha256 $list.sha256sum >/dev/null" \
    "sha256sum -c" "$names sha256sum -c $list.sha256sum >/dev/null"
done
