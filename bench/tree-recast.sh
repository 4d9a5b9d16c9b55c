#!/usr/bin/env bash
# tree-recast on two ~100 MB inputs, one of many small lists and tokens and
# one of 1 MiB binary strings, against `cat FILE | cat` and against a C
# program that copies a byte at a time with getc_unlocked/putc_unlocked,
# each pair measured in alternation on the same file held in the page cache.
# Then three inputs like users' data, records with many short binary
# strings, records of strings mostly 0 to 12 bytes long, and key
# S-expressions, in every direction against the byte copy, and
# --hash=sha256 on the short strings against bench/walk_hash.
#
#   bench/tree-recast.sh [RUNS] [BYTES]
#
# Also: the inputs of $shape_jobs (bench/sexp_inputs.sh) against the
# byte copy; --hash=sha256 against -s canonical and against bench/walk_hash
# (each top-level expression found by its structure alone and hashed with
# OpenSSL's low-level calls), and the peak resident set on
# the small-token input at BYTES and at ten times BYTES.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
bytes=${2:-100000000}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target tree-recast key-recast make_sexp \
  byte_copy walk_hash compare >/dev/null
bin=$root/build/default
recast=$bin/tools/tree-recast
copy=$bin/bench/byte_copy
walk_hash=$bin/bench/walk_hash
compare=$bin/bench/compare

. "$root/bench/sexp_inputs.sh"

for kind in small large; do
  c=$dir/$kind.canonical
  a=$dir/$kind.advanced
  size=$(stat -c %s "$c")
  asize=$(stat -c %s "$a")
  echo "== $kind: $size bytes canonical, $asize bytes advanced; $runs paired runs"
  for peer in cat copy; do
    if [ $peer = cat ]; then
      pc="cat $c | cat >/dev/null"
      pa="cat $a | cat >/dev/null"
    else
      pc="exec $copy <$c >/dev/null"
      pa="exec $copy <$a >/dev/null"
    fi
    echo "canonical -> canonical against $peer:"
    "$compare" "$runs" "$size" tree-recast \
      "exec $recast -s canonical <$c >/dev/null" "$peer" "$pc"
    echo "canonical -> advanced against $peer:"
    "$compare" "$runs" "$size" tree-recast \
      "exec $recast -s advanced <$c >/dev/null" "$peer" "$pc"
    echo "advanced -> canonical against $peer (advanced input):"
    "$compare" "$runs" "$asize" tree-recast \
      "exec $recast -s canonical <$a >/dev/null" "$peer" "$pa"
  done
  echo "--hash=sha256 against -s canonical (ratio above 1/1.3 = 0.77 meets the goal):"
  "$compare" "$runs" "$size" "--hash=sha256" \
    "exec $recast --hash=sha256 <$c >/dev/null" "-s canonical" \
    "exec $recast -s canonical <$c >/dev/null"
  echo "--hash=sha256 against walking the records and hashing each with OpenSSL:"
  "$compare" "$runs" "$size" "--hash=sha256" \
    "exec $recast --hash=sha256 <$c >/dev/null" walk_hash \
    "exec $walk_hash $c >/dev/null"
done

for kind in binary short keys; do
  c=$dir/$kind.canonical
  a=$dir/$kind.advanced
  t=$dir/$kind.transport
  [ -s "$t" ] || "$recast" -s transport <"$c" >"$t"
  echo "== $kind: $(stat -c %s "$c") bytes canonical; $runs paired runs against copy"
  for job in "$c:-s advanced" "$c:-s hex" "$c:-s transport" "$a:-s canonical" \
             "$t:-s canonical"; do
    file=${job%%:*}
    options=${job#*:}
    echo "${file##*/} $options against copy:"
    "$compare" "$runs" "$(stat -c %s "$file")" tree-recast \
      "exec $recast $options <$file >/dev/null" copy "exec $copy <$file >/dev/null"
  done
done

c=$dir/short.canonical
echo "short --hash=sha256 against walking the records and hashing each with OpenSSL:"
"$compare" "$runs" "$(stat -c %s "$c")" "--hash=sha256" \
  "exec $recast --hash=sha256 <$c >/dev/null" walk_hash \
  "exec $walk_hash $c >/dev/null"

echo "== shapes that a fast path rescanning what it had scanned would make slow; $runs paired runs"
for job in "${shape_jobs[@]}"; do
  file=$dir/${job%%:*}
  options=${job#*:}
  echo "${job%%:*} ${options:-(default options)} against copy:"
  "$compare" "$runs" "$(stat -c %s "$file")" tree-recast \
    "exec $recast $options <$file >/dev/null" copy "exec $copy <$file >/dev/null"
done

echo "== peak resident set, small tokens: $bytes bytes against ten times as many"
big=$dir/small-10x.canonical
[ -s "$big" ] || for i in 1 2 3 4 5 6 7 8 9 10; do cat "$dir/small.canonical"; done >"$big"
"$compare" 1 "$((bytes * 10))" "10x input" "exec $recast -s canonical <$big >/dev/null" \
  "1x input" "exec $recast -s canonical <$dir/small.canonical >/dev/null" |
  grep -v ratio
