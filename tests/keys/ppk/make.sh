#!/usr/bin/env bash
# Makes the PuTTY key fixtures, once; they are kept in the repository, so
# this only documents how they were made (puttygen 0.78, Debian's
# putty-tools). For each key type TYPE (rsa, dsa, ed25519, ed448, p256,
# p384, p521), one key made by puttygen, with the comment "a comment with
# spaces", written as
#
#   TYPE.ppk          version 3, not encrypted
#   TYPE-v2.ppk       version 2, not encrypted
#   TYPE-enc.ppk      version 3, aes256-cbc, Argon2id (2 passes, 8192 KiB),
#                     the passphrase of ../passphrase
#   TYPE-v2-enc.ppk   version 2, aes256-cbc, the same passphrase
#   TYPE.openssh      the same key as puttygen -O private-openssh-new
#                     writes it; for ed448, which OpenSSH lacks, TYPE.pem:
#                     the PKCS#8 of the same seed, from openssl
#
# and the Ed25519 key also as ed25519-argon2i.ppk and ed25519-argon2d.ppk
# (the other two flavours), and ed25519-default.ppk (puttygen's default
# passes for 100 ms on the machine that made it).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/empty"
pass=../passphrase
comment="a comment with spaces"
for t in rsa:rsa dsa:dsa ed25519:ed25519 ed448:ed448 ecdsa-256:p256 \
         ecdsa-384:p384 ecdsa-521:p521; do
  type=${t%%:*} name=${t#*:} bits=()
  case $type in
  rsa) bits=(-b 2048) ;;
  dsa) bits=(-b 1024) ;;
  ecdsa-*) bits=(-b "${type#ecdsa-}") type=ecdsa ;;
  esac
  puttygen -q -t "$type" "${bits[@]}" -C "$comment" -o "$name.ppk" \
    --new-passphrase "$tmp/empty"
  # -P: puttygen writes no copy unless the passphrase is set anew.
  puttygen -q "$name.ppk" -P -O private --ppk-param version=2 \
    -o "$name-v2.ppk" --new-passphrase "$tmp/empty"
  puttygen -q "$name.ppk" -P -O private --ppk-param passes=2 \
    -o "$name-enc.ppk" --new-passphrase "$pass"
  puttygen -q "$name.ppk" -P -O private --ppk-param version=2 \
    -o "$name-v2-enc.ppk" --new-passphrase "$pass"
  if [ "$name" = ed448 ]; then
    # The seed is the private blob's string; PKCS#8 wraps it as RFC 8410
    # says.
    python3 - "$name.ppk" >"$tmp/ed448.der" <<'PY'
import base64, sys
lines = open(sys.argv[1]).read().split("\n")
at = next(i for i, l in enumerate(lines) if l.startswith("Private-Lines:"))
n = int(lines[at].split()[1])
blob = base64.b64decode("".join(lines[at + 1:at + 1 + n]))
seed = blob[4:4 + int.from_bytes(blob[:4], "big")]
assert len(seed) == 57
sys.stdout.buffer.write(bytes.fromhex("3047020100300506032b6571043b0439") + seed)
PY
    openssl pkey -inform DER -in "$tmp/ed448.der" -out "$name.pem"
  else
    puttygen -q "$name.ppk" -O private-openssh-new -o "$name.openssh" \
      --new-passphrase "$tmp/empty"
  fi
done
for kdf in argon2i argon2d; do
  puttygen -q ed25519.ppk -P -O private --ppk-param kdf=$kdf,passes=2 \
    -o "ed25519-$kdf.ppk" --new-passphrase "$pass"
done
puttygen -q ed25519.ppk -P -O private -o ed25519-default.ppk \
  --new-passphrase "$pass"
