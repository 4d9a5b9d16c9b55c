#!/usr/bin/env bash
# tree-recast of this tree against another build of it (say, of the commit
# before a change), paired run for run on the inputs of bench/tree-recast.sh:
# the conversions between the canonical and advanced syntaxes and
# --hash=sha256, on the small-record, the large-string, the binary-record,
# the short-string and the key input, on the binary and key inputs also -s
# hex and transport both ways, then the runs of $shape_jobs.
#
#   bench/tree-recast-against.sh BASE_BINARY [RUNS] [BYTES]
#
# A throughput ratio above 1 means this tree's build is the faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:?usage: bench/tree-recast-against.sh BASE_BINARY [RUNS] [BYTES]}
runs=${2:-9}
bytes=${3:-100000000}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target tree-recast key-recast make_sexp compare \
  >/dev/null
bin=$root/build/default
recast=$bin/tools/tree-recast
compare=$bin/bench/compare

. "$root/bench/sexp_inputs.sh"

for kind in small large binary short keys; do
  c=$dir/$kind.canonical
  a=$dir/$kind.advanced
  t=$dir/$kind.transport
  size=$(stat -c %s "$c")
  asize=$(stat -c %s "$a")
  jobs=("canonical:-s canonical" "advanced:-s advanced"
        "advanced-in:-s canonical" "hash:--hash=sha256")
  # The inputs like users' data: binary strings in every written form.
  if [ "$kind" = binary ] || [ "$kind" = keys ]; then
    [ -s "$t" ] || "$recast" -s transport <"$c" >"$t"
    jobs+=("hex:-s hex" "transport:-s transport" "transport-in:-s canonical")
  fi
  for job in "${jobs[@]}"; do
    name=${job%%:*}
    options=${job#*:}
    input=$c
    n=$size
    [ "$name" = advanced-in ] && input=$a && n=$asize
    [ "$name" = transport-in ] && input=$t && n=$(stat -c %s "$t")
    echo "== $kind, $name ($options)"
    "$compare" "$runs" "$n" new "exec $recast $options <$input >/dev/null" \
      base "exec $base $options <$input >/dev/null"
  done
done

for job in "${shape_jobs[@]}"; do
  file=$dir/${job%%:*}
  options=${job#*:}
  echo "== ${job%%:*} ${options:-(default options)}"
  "$compare" "$runs" "$(stat -c %s "$file")" new \
    "exec $recast $options <$file >/dev/null" base \
    "exec $base $options <$file >/dev/null"
done
