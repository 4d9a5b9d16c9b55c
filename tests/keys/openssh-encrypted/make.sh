#!/usr/bin/env bash
# Makes the encrypted OpenSSH key fixtures, once; they are kept in the
# repository, so this only documents how they were made (OpenSSH 9.2).
# Each is a copy of a key in the clear beside the other fixtures, given
# the passphrase of ../passphrase by ssh-keygen -p:
#
#   TYPE            the key with ssh-keygen's default cipher and rounds
#                   (aes256-ctr, bcrypt, 16): ed25519, p256, p384, p521,
#                   rsa, dsa
#   ed25519-CIPHER  the Ed25519 key with each other cipher of -Z
#   ed25519-a100    the Ed25519 key with -a 100 rounds
set -euo pipefail
cd "$(dirname "$0")"
pass=$(head -n 1 ../passphrase)
encrypt() { # CLEAR NAME [SSH-KEYGEN OPTIONS]
  local clear=$1 name=$2
  shift 2
  install -m 600 "$clear" "$name"
  ssh-keygen -q -p -P '' -N "$pass" "$@" -f "$name"
}
for k in ed25519 p256 p384 p521; do encrypt ../ec/$k-openssh $k; done
encrypt ../rsa-openssh rsa
encrypt ../dsa-openssh dsa
for c in aes128-ctr aes192-ctr aes128-cbc aes192-cbc aes256-cbc \
         aes128-gcm@openssh.com aes256-gcm@openssh.com \
         chacha20-poly1305@openssh.com 3des-cbc; do
  encrypt ../ec/ed25519-openssh "ed25519-${c%@openssh.com}" -Z "$c"
done
encrypt ../ec/ed25519-openssh ed25519-a100 -a 100
