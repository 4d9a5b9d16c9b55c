#!/usr/bin/env bash
# Our PBKDF2-HMAC against libcrypto's PKCS5_PBKDF2_HMAC, on the same
# passphrase, salt, iterations and length, paired runs of one derivation
# each (ITERATIONS iterations, long enough that start-up counts little):
# SHA-256 with 32 bytes (AES-256's key, as openssl pkcs8 -topk8 writes
# it), SHA-1 and SHA-512.
#
#   bench/pbkdf2.sh [RUNS] [ITERATIONS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-21}
iterations=${2:-1000000}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target pbkdf2_kdf compare >/dev/null
bin=$root/build/default/bench
for prf in sha256 sha1 sha512; do
  ours=$("$bin/pbkdf2_kdf" ours passphrase 3 32 $prf)
  theirs=$("$bin/pbkdf2_kdf" libcrypto passphrase 3 32 $prf)
  [ "$ours" = "$theirs" ] || { echo "the derivations differ"; exit 1; }
  echo "PBKDF2-HMAC-$prf, 32 bytes, $iterations iterations:"
  "$bin/compare" "$runs" "$iterations" kestrel \
    "exec $bin/pbkdf2_kdf ours passphrase $iterations 32 $prf >/dev/null" \
    PKCS5_PBKDF2_HMAC \
    "exec $bin/pbkdf2_kdf libcrypto passphrase $iterations 32 $prf >/dev/null"
done
