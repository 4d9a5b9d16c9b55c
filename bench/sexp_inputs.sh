# Sourced by the tree-recast benchmarks, with $root, $bin, $recast and
# $bytes set: makes (once) and names the inputs in $dir, BYTES of small
# lists and tokens, of 1 MiB binary strings, of records whose atoms are
# half short binary strings (binary), of records of strings mostly 0 to
# 12 bytes long (short), and of key S-expressions (keys: what
# key-recast writes for three RSA-2048 and two DSA-2048 keys, repeated),
# each in the canonical and the advanced syntax, and reads them into the
# page cache. The keys need openssl and key-recast ($bin/tools).
#
# Also the shapes on which a fast path that scanned again what it had
# scanned would take time quadratic in the input, and $shape_jobs, each
# "FILE:OPTIONS" a run on one of them: long white space, lists nested deep
# with a short run at each level, indentation-heavy advanced text.
dir=${TMPDIR:-/tmp}/kestrel-bench-sexp
mkdir -p "$dir"
if [ ! -s "$dir/keys.pem" ]; then
  for i in 1 2 3; do openssl genrsa 2048 2>/dev/null; done >"$dir/keys.pem.new"
  openssl dsaparam -out "$dir/dsa-params.pem" 2048 2>/dev/null
  for i in 1 2; do
    openssl genpkey -paramfile "$dir/dsa-params.pem" 2>/dev/null
  done >>"$dir/keys.pem.new"
  mv "$dir/keys.pem.new" "$dir/keys.pem"
fi
if [ ! -s "$dir/keys.canonical" ]; then
  "$bin/tools/key-recast" -x "$dir/keys.pem" >"$dir/keys.one"
  key_bytes=$(stat -c %s "$dir/keys.one")
  for ((i = 0; i < bytes / key_bytes + 1; i++)); do cat "$dir/keys.one"; done \
    >"$dir/keys.canonical"
fi
for kind in small large binary short keys; do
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
