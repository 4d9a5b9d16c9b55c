// PKCS#8 PrivateKeyInfo and the key algorithms of X.509 and PKCS#8 by
// their identifiers.
#pragma once

#include <cstdint>

#include "cryptolib/der.h"
#include "cryptolib/keys.h"

// PKCS#8 PrivateKeyInfo (RFC 5208, and RFC 5958's v2, version 1, whose
// attributes and public key are skipped).
enum kestrel_key_algorithm : uint32_t {
  KESTREL_KEY_ALGORITHM_OTHER = 0,
  KESTREL_KEY_ALGORITHM_RSA = 1,
  KESTREL_KEY_ALGORITHM_DSA = 2,
};
// The algorithm that an AlgorithmIdentifier's OBJECT IDENTIFIER names, as
// in SubjectPublicKeyInfo and PrivateKeyInfo: rsaEncryption or id-dsa.
kestrel_key_algorithm
kestrel_key_algorithm_of(const kestrel_asn1_der_iterator *identifier);

struct kestrel_private_key_info {
  kestrel_key_algorithm algorithm;
  // DSA: on p of the Dss-Parms. RSA: the parameters were NULL or absent.
  kestrel_asn1_der_iterator parameters;
  uint32_t key_length; // the privateKey octets
  const uint8_t *key;
};
// Nonzero when the bytes are exactly one PrivateKeyInfo, of any algorithm;
// an RSA one must have NULL or no parameters and a DSA one a SEQUENCE of
// them. The key octets are not read.
int kestrel_private_key_info_from_der(kestrel_private_key_info *info,
                                      uint32_t length, const uint8_t *data);
// The DSA key of a PrivateKeyInfo: p, q and g from its parameters, x from
// the one INTEGER its privateKey holds, and y = g^x mod p. TOO_COSTLY,
// before any computation, when a number has more than `limit` bits (0: no
// limit); INVALID for anything malformed, and unless p is odd, p and q
// are above 1 and x is below q.
kestrel_key_result kestrel_dsa_keypair_from_private_key_info(
    kestrel_dsa_public_key *pub, kestrel_dsa_private_key *priv, unsigned limit,
    const kestrel_private_key_info *info);
