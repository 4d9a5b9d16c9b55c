#!/usr/bin/env bash
# Makes the elliptic-curve and Edwards key fixtures, once; they are kept
# in the repository, so this only documents how they were made (openssl
# 3.0, OpenSSH 9.2). Each key is in every container that can hold it:
#
#   KEY-sec1.pem          SEC1 "EC PRIVATE KEY" with its curve and point
#   KEY-sec1-nopub.pem    the same without the public point
#   KEY-sec1-params.pem   an "EC PARAMETERS" block, then the SEC1 key
#   KEY-sec1-enc.pem      SEC1 with RFC 1421 encryption (AES-128-CBC)
#   KEY-pkcs8.pem         PKCS#8 "PRIVATE KEY", version 1
#   KEY-pkcs8-v2.pem      PKCS#8 version 2, carrying the public key
#   KEY-pkcs8-enc.pem     PKCS#8 "ENCRYPTED PRIVATE KEY" (PBES2, AES)
#   KEY-spki.pem          SubjectPublicKeyInfo "PUBLIC KEY"
#   KEY-spki-compressed.pem  the same with a compressed point
#   KEY-openssh           OpenSSH private key, unencrypted
#   KEY-openssh.pub       its public line, KEY-rfc4716.pub its RFC 4716 block
#
# The passphrase is ../passphrase's.
set -euo pipefail
cd "$(dirname "$0")"
pass=file:../passphrase
weierstrass() { # NAME CURVE [OPENSSH]
  local k=$1
  openssl ecparam -name "$2" -genkey -noout -out "$k-sec1.pem"
  openssl ec -in "$k-sec1.pem" -no_public -out "$k-sec1-nopub.pem" 2>/dev/null
  { openssl ecparam -name "$2"; cat "$k-sec1.pem"; } >"$k-sec1-params.pem"
  openssl ec -in "$k-sec1.pem" -aes128 -passout "$pass" -out "$k-sec1-enc.pem" 2>/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$k-sec1.pem" -out "$k-pkcs8.pem"
  openssl pkcs8 -topk8 -v2 aes-128-cbc -iter 1000 -passout "$pass" \
    -in "$k-sec1.pem" -out "$k-pkcs8-enc.pem"
  openssl ec -in "$k-sec1.pem" -pubout -out "$k-spki.pem" 2>/dev/null
  openssl ec -in "$k-sec1.pem" -pubout -conv_form compressed \
    -out "$k-spki-compressed.pem" 2>/dev/null
  ./handmade.py pkcs8-v2 "$k-pkcs8.pem" "$k-spki.pem" >"$k-pkcs8-v2.pem"
  if [ $# -eq 3 ]; then
    # ssh-keygen -p writes the PEM key it read in its own format.
    cp "$k-sec1.pem" "$k-openssh" && chmod 600 "$k-openssh"
    ssh-keygen -q -p -N '' -C "$k fixture" -f "$k-openssh" >/dev/null
    ssh-keygen -y -f "$k-openssh" | sed "s/\$/ $k fixture/" >"$k-openssh.pub"
    ssh-keygen -e -f "$k-openssh.pub" >"$k-rfc4716.pub"
  fi
}
raw() { # NAME ALGORITHM
  local k=$1
  openssl genpkey -algorithm "$2" -out "$k-pkcs8.pem"
  openssl pkcs8 -topk8 -v2 aes-128-cbc -iter 1000 -passout "$pass" \
    -in "$k-pkcs8.pem" -out "$k-pkcs8-enc.pem"
  openssl pkey -in "$k-pkcs8.pem" -pubout -out "$k-spki.pem"
  ./handmade.py pkcs8-v2 "$k-pkcs8.pem" "$k-spki.pem" >"$k-pkcs8-v2.pem"
}
weierstrass p256 prime256v1 openssh
weierstrass p384 secp384r1 openssh
weierstrass p521 secp521r1 openssh
weierstrass secp256k1 secp256k1
raw ed25519 ED25519
raw ed448 ED448
raw x25519 X25519
raw x448 X448
# OpenSSH's Ed25519 container, built from the PKCS#8 key; ssh-keygen reads
# it back to write the public line.
./handmade.py openssh-ed25519 ed25519-pkcs8.pem ed25519-spki.pem \
  "ed25519 fixture" >ed25519-openssh
chmod 600 ed25519-openssh
ssh-keygen -y -f ed25519-openssh >ed25519-openssh.pub
ssh-keygen -e -f ed25519-openssh.pub >ed25519-rfc4716.pub
