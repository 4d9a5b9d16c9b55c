# Sourced by the tree-recast benchmarks, with $root, $bin, $recast and
# $bytes set: makes (once) and names the two inputs in $dir, BYTES of small
# lists and tokens and of 1 MiB binary strings, each in the canonical and
# the advanced syntax, and reads them into the page cache.
#
# Also the shapes on which a fast path that scanned again what it had
# scanned would take time quadratic in the input, and $shape_jobs, each
# "FILE:OPTIONS" a run on one of them: long white space, lists nested deep
# with a short run at each level, indentation-heavy advanced text.
dir=${TMPDIR:-/tmp}/kestrel-bench-sexp
mkdir -p "$dir"
for kind in small large; do
  [ -s "$dir/$kind.canonical" ] ||
    "$bin/bench/make_sexp" "$kind" "$bytes" >"$dir/$kind.canonical"
  [ -s "$dir/$kind.advanced" ] ||
    "$recast" -s advanced <"$dir/$kind.canonical" >"$dir/$kind.advanced"
  cat "$dir/$kind.canonical" "$dir/$kind.advanced" >/dev/null
done
for shape in "spaces 1048576" "spaced 65538" "deep 1599340" "hints 100000" \
             "spaced-hint 1"; do
  set -- $shape
  [ -s "$dir/$1-$2" ] || "$bin/bench/make_sexp" "$1" "$2" >"$dir/$1-$2"
done
[ -s "$dir/spaces-65536" ] || head -c 65536 "$dir/spaces-1048576" >"$dir/spaces-65536"
[ -s "$dir/deep-spaced" ] || sed 's/^/ /' "$dir/deep-1599340" >"$dir/deep-spaced"
[ -s "$dir/indented.advanced" ] ||
  "$bin/bench/make_sexp" nested 1250 | "$recast" >"$dir/indented.advanced"
shape_jobs=(
  "spaces-1048576:"
  "spaces-1048576:-s canonical"
  "spaces-65536:"
  "spaced-65538:"
  "indented.advanced:-s transport"
  "deep-1599340:--hash"
  "deep-1599340:-s transport"
  "deep-1599340:-s canonical --once"
  "deep-spaced:-s canonical"
  "hints-100000:"
  "spaced-hint-1:-s transport"
)
