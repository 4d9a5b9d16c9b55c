#!/usr/bin/env bash
# key-recast on a PEM bundle of RSA-2048 private keys (a few distinct keys
# repeated), against decoding the same bundle's base64 alone with
# `grep -v -e ----- BUNDLE | base64 -d`, paired in alternation in one run.
#
#   [BASELINE=OTHER-KEY-RECAST] bench/key-recast.sh [RUNS] [KEYS]
#
# Also: keys per second, the peak resident set on KEYS keys against
# KEYS / 100 keys, which shows that memory does not grow with the bundle,
# and the same keys as PKCS#8 read with -x against their traditional form.
# Then the bundle's S-expressions written back as PKCS#8 with --to,
# against the forward direction. Then 10,000 P-256 SEC1 keys and 10,000 Ed25519 PKCS#8 keys with -x, each
# against OpenSSL's PEM reader and its pairwise key check on the same keys
# (bench/read_and_check.c: the same work, read and check), and 10,000
# Ed25519 OpenSSH keys alone, and the same keys as PuTTY key files against
# them. Last, 2,000 encrypted PKCS#8 keys, against the same in the clear.
# With BASELINE, -x on the RSA bundle and on the encrypted keys also runs
# against that build's key-recast.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
keys=${2:-50000}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target key-recast compare read_and_check \
  >/dev/null
bin=$root/build/default
recast=$bin/tools/key-recast
compare=$bin/bench/compare

dir=${TMPDIR:-/tmp}/kestrel-bench-keys
mkdir -p "$dir"
for i in 1 2 3 4 5; do
  [ -s "$dir/key$i.pem" ] || openssl genrsa -traditional -out "$dir/key$i.pem" 2048 2>/dev/null
done
bundle=$dir/bundle-$keys.pem
small=$dir/bundle-$((keys / 100)).pem
make_bundle() {
  for ((i = 0; i < $1; i++)); do cat "$dir/key$((i % 5 + 1)).pem"; done
}
[ -s "$bundle" ] || make_bundle "$keys" >"$bundle"
[ -s "$small" ] || make_bundle $((keys / 100)) >"$small"
cat "$bundle" >/dev/null
size=$(stat -c %s "$bundle")

echo "key-recast on $keys RSA-2048 private keys ($size bytes of PEM), $runs paired runs"
out=$("$compare" "$runs" "$size" key-recast "exec $recast $bundle >/dev/null" \
  "grep | base64 -d" "grep -v -e ----- $bundle | base64 -d >/dev/null")
echo "$out"
seconds=$(echo "$out" | awk '/^  key-recast/ {print $2}')
awk -v k="$keys" -v s="$seconds" 'BEGIN {printf "  keys per second: %.0f\n", k / s}'
if [ -n "${BASELINE:-}" ]; then
  echo "key-recast -x on the same keys, against $BASELINE:"
  "$compare" "$runs" "$size" "this build" "exec $recast -x $bundle >/dev/null" \
    baseline "exec $BASELINE -x $bundle >/dev/null"
fi
echo "peak resident set, $keys keys against $((keys / 100)) keys:"
"$compare" 1 "$size" "$keys keys" "exec $recast $bundle >/dev/null" \
  "$((keys / 100)) keys" "exec $recast $small >/dev/null" | grep -v ratio

# The same keys as PKCS#8 "PRIVATE KEY" objects, read with -x, against
# their traditional form: both hold the same keys, so the throughput ratio
# is one of keys per second.
pkcs8=$dir/bundle-$keys-pkcs8.pem
for i in 1 2 3 4 5; do
  [ -s "$dir/key$i-pkcs8.pem" ] ||
    openssl pkcs8 -topk8 -nocrypt -in "$dir/key$i.pem" -out "$dir/key$i-pkcs8.pem"
done
[ -s "$pkcs8" ] || for ((i = 0; i < keys; i++)); do
  cat "$dir/key$((i % 5 + 1))-pkcs8.pem"
done >"$pkcs8"
cat "$pkcs8" >/dev/null
echo "key-recast -x on the same keys as PKCS#8, against their traditional form:"
"$compare" "$runs" "$(stat -c %s "$pkcs8")" "-x PKCS#8" "exec $recast -x $pkcs8 >/dev/null" \
  traditional "exec $recast $bundle >/dev/null"

# The way back: the bundle's S-expressions to PKCS#8 PEM with --to, against
# the forward direction on the same keys (the same byte count for both, so
# the ratio is one of keys per second), and its peak memory on KEYS keys
# against KEYS / 100.
sexp=$dir/bundle-$keys.sexp
small_sexp=$dir/bundle-$((keys / 100)).sexp
[ -s "$sexp" ] || "$recast" "$bundle" >"$sexp"
[ -s "$small_sexp" ] || "$recast" "$small" >"$small_sexp"
cat "$sexp" >/dev/null
echo "key-recast --to=pkcs8 on the same keys as S-expressions, against the forward direction:"
"$compare" "$runs" "$size" "--to=pkcs8" "exec $recast --to=pkcs8 $sexp >/dev/null" \
  forward "exec $recast $bundle >/dev/null"
"$compare" 1 "$size" "--to, $keys keys" "exec $recast --to=pkcs8 $sexp >/dev/null" \
  "--to, $((keys / 100)) keys" "exec $recast --to=pkcs8 $small_sexp >/dev/null" |
  grep -v ratio

# Elliptic-curve and Edwards keys, 10,000 of each kind (five distinct ones).
check=$bin/bench/read_and_check
ec_keys=10000
for i in 1 2 3 4 5; do
  [ -s "$dir/p256-$i.pem" ] ||
    openssl ecparam -name prime256v1 -genkey -noout -out "$dir/p256-$i.pem"
  [ -s "$dir/ed25519-$i.pem" ] ||
    openssl genpkey -algorithm ed25519 -out "$dir/ed25519-$i.pem"
  [ -s "$dir/ed25519-$i-openssh" ] ||
    ssh-keygen -q -t ed25519 -N '' -f "$dir/ed25519-$i-openssh" <<<y >/dev/null
done
repeat() { # PREFIX SUFFIX OUT
  [ -s "$3" ] || for ((i = 0; i < ec_keys; i++)); do
    cat "$dir/$1$((i % 5 + 1))$2"
  done >"$3"
  cat "$3" >/dev/null
}
repeat p256- .pem "$dir/p256-$ec_keys.pem"
repeat ed25519- .pem "$dir/ed25519-$ec_keys.pem"
repeat ed25519- -openssh "$dir/ed25519-$ec_keys-openssh"
for kind in p256 ed25519; do
  file=$dir/$kind-$ec_keys.pem
  echo "key-recast -x on $ec_keys $kind keys, against OpenSSL reading and checking them:"
  "$compare" "$runs" "$(stat -c %s "$file")" "key-recast -x" \
    "exec $recast -x $file >/dev/null" "PEM read + pairwise check" \
    "exec $check $file >/dev/null"
done
file=$dir/ed25519-$ec_keys-openssh
echo "key-recast -x on $ec_keys Ed25519 OpenSSH keys:"
"$compare" "$runs" "$(stat -c %s "$file")" "key-recast -x" \
  "exec $recast -x $file >/dev/null" "the same again" \
  "exec $recast -x $file >/dev/null" | grep -v ratio

# The same Ed25519 keys as PuTTY key files (version 3, in the clear, as
# puttygen writes them: key-recast --to=ppk writes the same bytes), with
# -x against their OpenSSH files: the same keys, so the ratio is one of
# keys per second.
for i in 1 2 3 4 5; do
  [ -s "$dir/ed25519-$i.ppk" ] ||
    "$recast" -x "$dir/ed25519-$i-openssh" | "$recast" --to=ppk >"$dir/ed25519-$i.ppk"
done
repeat ed25519- .ppk "$dir/ed25519-$ec_keys.ppk"
echo "key-recast -x on the same keys as PuTTY key files, against their OpenSSH files:"
"$compare" "$runs" "$(stat -c %s "$file")" "-x PPK" \
  "exec $recast -x $dir/ed25519-$ec_keys.ppk >/dev/null" "-x OpenSSH" \
  "exec $recast -x $file >/dev/null"

# 2,000 encrypted PKCS#8 keys (PBKDF2-HMAC-SHA-256 with 2,048 iterations
# and AES-256-CBC, as openssl pkcs8 -topk8 writes them) with -x: against
# the same keys in the clear, and against another build's key-recast
# when BASELINE names one (say, a worktree of an earlier commit).
for i in 1 2 3 4 5; do
  [ -s "$dir/key$i-pkcs8-enc.pem" ] ||
    openssl pkcs8 -topk8 -in "$dir/key$i.pem" -passout pass:'kestrel pass' \
      -out "$dir/key$i-pkcs8-enc.pem"
done
encrypted=$dir/bundle-2000-pkcs8-enc.pem
clear=$dir/bundle-2000-pkcs8.pem
[ -s "$encrypted" ] || for ((i = 0; i < 2000; i++)); do
  cat "$dir/key$((i % 5 + 1))-pkcs8-enc.pem"
done >"$encrypted"
[ -s "$clear" ] || for ((i = 0; i < 2000; i++)); do
  cat "$dir/key$((i % 5 + 1))-pkcs8.pem"
done >"$clear"
passphrase=$root/tests/keys/passphrase
echo "key-recast -x on 2,000 encrypted PKCS#8 keys, against the same keys in the clear:"
"$compare" "$runs" "$(stat -c %s "$encrypted")" "encrypted" \
  "exec $recast -x --passphrase-file=$passphrase $encrypted >/dev/null" \
  "in the clear" "exec $recast -x $clear >/dev/null"
if [ -n "${BASELINE:-}" ]; then
  echo "the same encrypted keys, against $BASELINE:"
  "$compare" "$runs" "$(stat -c %s "$encrypted")" "this build" \
    "exec $recast -x --passphrase-file=$passphrase $encrypted >/dev/null" \
    "baseline" "exec $BASELINE -x --passphrase-file=$passphrase $encrypted >/dev/null"
fi
