# Sourced by the tree-recast benchmarks, with $root, $bin, $recast and
# $bytes set: makes (once) and names the two inputs in $dir, BYTES of small
# lists and tokens and of 1 MiB binary strings, each in the canonical and
# the advanced syntax, and reads them into the page cache.
dir=${TMPDIR:-/tmp}/kestrel-bench-sexp
mkdir -p "$dir"
for kind in small large; do
  [ -s "$dir/$kind.canonical" ] ||
    "$bin/bench/make_sexp" "$kind" "$bytes" >"$dir/$kind.canonical"
  [ -s "$dir/$kind.advanced" ] ||
    "$recast" -s advanced <"$dir/$kind.canonical" >"$dir/$kind.advanced"
  cat "$dir/$kind.canonical" "$dir/$kind.advanced" >/dev/null
done
