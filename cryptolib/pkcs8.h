// PKCS#8 PrivateKeyInfo and the key algorithms of X.509 and PKCS#8 by
// their identifiers.
#pragma once

#include <cstdint>

#include "cryptolib/der.h"
#include "cryptolib/ec.h"
#include "cryptolib/keys.h"

// The algorithm that an AlgorithmIdentifier's OBJECT IDENTIFIER names, as
// in SubjectPublicKeyInfo and PrivateKeyInfo: rsaEncryption, id-dsa,
// id-ecPublicKey, or id-Ed25519, id-Ed448, id-X25519 or id-X448.
kestrel_key_algorithm
kestrel_key_algorithm_of(const kestrel_asn1_der_iterator *identifier);

// PKCS#8 PrivateKeyInfo (RFC 5208, and RFC 5958's version 2, numbered
// 1, whose attributes are skipped and whose public key is kept for the
// key's reader to check).
struct kestrel_private_key_info {
  kestrel_key_algorithm algorithm;
  // DSA: on p of the Dss-Parms. RSA: the parameters were NULL or absent.
  kestrel_asn1_der_iterator parameters;
  // Another algorithm's identifier, and its one parameter element when
  // there is one (`parameters_type` 0 when there is none).
  kestrel_cursor identifier;
  uint32_t parameters_type;
  kestrel_cursor parameters_content;
  uint32_t key_length; // the privateKey octets
  const uint8_t *key;
  // Version 2's public key, the content of its BIT STRING, when present.
  bool has_public_key;
  kestrel_cursor public_key;
};
// Nonzero when the bytes are exactly one PrivateKeyInfo, of any algorithm;
// an RSA one must have NULL or no parameters and a DSA one a SEQUENCE of
// them. The key octets are not read, nor the parameters of another
// algorithm but for their first element's form.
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

// The elliptic-curve or Edwards key of a PrivateKeyInfo: an RFC 5915
// ECPrivateKey for id-ecPublicKey, whose namedCurve parameter it must agree
// with, or RFC 8410's CurvePrivateKey, with no parameters; version 2's
// public key must be the one computed. BAD_EC for a malformed key inside.
kestrel_key_result
kestrel_ec_key_from_private_key_info(kestrel_ec_key *key,
                                     const kestrel_private_key_info *info);

// A SubjectPublicKeyInfo: a SEQUENCE of an AlgorithmIdentifier and a BIT
// STRING, nothing after. Its parts are not read.
struct kestrel_public_key_info {
  kestrel_key_algorithm algorithm;
  kestrel_cursor identifier;
  kestrel_cursor parameters; // what follows the identifier
  kestrel_cursor key;        // the BIT STRING's content
};
bool kestrel_public_key_info_from_der(kestrel_public_key_info *info,
                                      uint32_t length, const uint8_t *data);
// The elliptic-curve or Edwards key of a SubjectPublicKeyInfo: for
// id-ecPublicKey an ECParameters element, for RFC 8410's algorithms none,
// and the point or key in the BIT STRING, with no unused bits.
kestrel_key_result
kestrel_ec_key_from_public_key_info(kestrel_ec_key *key,
                                    const kestrel_public_key_info *info);

// Appends the private key as a PrivateKeyInfo, version 1, in the encodings
// OpenSSL writes: RSA with NULL parameters around PKCS#1; DSA with p, q
// and g around the INTEGER x; EC with the named curve around an
// ECPrivateKey without it; RFC 8410's keys with none around an OCTET
// STRING of the key.
bool kestrel_private_key_info_to_der(kestrel_buffer *buffer,
                                     const kestrel_key *key);
// Appends the public key as a SubjectPublicKeyInfo, parameters as above,
// the key in the BIT STRING: PKCS#1's RSAPublicKey, DSA's INTEGER y, the
// uncompressed point, or RFC 8410's public key.
bool kestrel_public_key_info_to_der(kestrel_buffer *buffer,
                                    const kestrel_key *key);
