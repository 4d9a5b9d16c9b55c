#!/usr/bin/env bash
# bcrypt_pbkdf against python3-bcrypt's (bcrypt.kdf, compiled code), on the
# same passphrase, salt, rounds and length, paired runs: the derivation of
# an encrypted OpenSSH key, whose 48 bytes (aes256-ctr's key and IV) are
# two blocks, and of one block (32 bytes). Each run derives ROUNDS rounds,
# long enough that Python's start-up (about 30 ms) counts little.
#
#   bench/bcrypt.sh [RUNS] [ROUNDS]
#
# Installs python3-bcrypt with apt-get when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
rounds=${2:-400}
/usr/bin/python3 -c 'import bcrypt' 2>/dev/null || {
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y \
    --no-install-recommends python3-bcrypt >/dev/null
}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target bcrypt_kdf compare >/dev/null
bin=$root/build/default/bench
for length in 48 32; do
  ours=$("$bin/bcrypt_kdf" passphrase 2 "$length")
  theirs=$(/usr/bin/python3 -c "import bcrypt; print(bcrypt.kdf(b'passphrase', bytes([1] + [0] * 15), $length, 2, ignore_few_rounds=True).hex())")
  [ "$ours" = "$theirs" ] || { echo "the derivations differ"; exit 1; }
  echo "$length bytes, $rounds rounds:"
  "$bin/compare" "$runs" "$((rounds * (length + 31) / 32))" kestrel \
    "exec $bin/bcrypt_kdf passphrase $rounds $length >/dev/null" \
    python3-bcrypt \
    "exec /usr/bin/python3 -c \"import bcrypt; bcrypt.kdf(b'passphrase', bytes([1] + [0] * 15), $length, $rounds, ignore_few_rounds=True)\""
done
