// The key algorithms of X.509 and PKCS#8 by their identifiers; PKCS#8
// PrivateKeyInfo, the algorithm and the key octets it wraps, and the DSA
// key it holds, whose public value is computed.
#include <cstring>

#include "cryptolib/osprey.h"

namespace {

constexpr uint8_t rsa_identifier[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                       0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t dsa_identifier[7] = {0x2a, 0x86, 0x48, 0xce,
                                       0x38, 0x04, 0x01};

// Context-specific tags [0] and [1], constructed or not.
constexpr uint32_t context_tag = 0x8000;
bool is_context(const kestrel_asn1_der_iterator *i, uint32_t number) {
  return (i->type & ~KESTREL_ASN1_TYPE_CONSTRUCTED) == (context_tag | number);
}

} // namespace

kestrel_key_algorithm
kestrel_key_algorithm_of(const kestrel_asn1_der_iterator *identifier) {
  if (identifier->type != KESTREL_ASN1_IDENTIFIER)
    return KESTREL_KEY_ALGORITHM_OTHER;
  if (kestrel_asn1_der_is_identifier(identifier, rsa_identifier,
                                     sizeof rsa_identifier))
    return KESTREL_KEY_ALGORITHM_RSA;
  if (kestrel_asn1_der_is_identifier(identifier, dsa_identifier,
                                     sizeof dsa_identifier))
    return KESTREL_KEY_ALGORITHM_DSA;
  return KESTREL_KEY_ALGORITHM_OTHER;
}

int kestrel_private_key_info_from_der(kestrel_private_key_info *info,
                                      uint32_t length, const uint8_t *data) {
  kestrel_asn1_der_iterator i, algorithm;
  if (kestrel_asn1_der_iterator_first(&i, length, data) !=
          KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      i.type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(&i) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE)
    return 0;
  // version: 0, or 1 for the form that may carry the public key.
  if (i.type != KESTREL_ASN1_INTEGER || i.length != 1 || i.data[0] > 1)
    return 0;
  bool version_two = i.data[0] == 1;
  if (kestrel_asn1_der_iterator_next(&i) != KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      i.type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed(&i, &algorithm) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      algorithm.type != KESTREL_ASN1_IDENTIFIER)
    return 0;
  info->algorithm = kestrel_key_algorithm_of(&algorithm);
  kestrel_asn1_iterator_result parameters =
      kestrel_asn1_der_iterator_next(&algorithm);
  if (parameters == KESTREL_ASN1_ITERATOR_ERROR)
    return 0;
  info->parameters = algorithm;
  if (info->algorithm == KESTREL_KEY_ALGORITHM_RSA) {
    // NULL or nothing.
    if (parameters != KESTREL_ASN1_ITERATOR_END &&
        (algorithm.type != KESTREL_ASN1_NULL || algorithm.length != 0 ||
         kestrel_asn1_der_iterator_next(&algorithm) !=
             KESTREL_ASN1_ITERATOR_END))
      return 0;
  } else if (info->algorithm == KESTREL_KEY_ALGORITHM_DSA) {
    // Dss-Parms, the last element, walked from p.
    if (parameters != KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
        algorithm.type != KESTREL_ASN1_SEQUENCE ||
        kestrel_asn1_der_decode_constructed_last(&algorithm) ==
            KESTREL_ASN1_ITERATOR_ERROR)
      return 0;
    info->parameters = algorithm;
  }
  if (kestrel_asn1_der_iterator_next(&i) != KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      i.type != KESTREL_ASN1_OCTETSTRING)
    return 0;
  info->key_length = i.length;
  info->key = i.data;
  // Then the attributes [0], and in version 2 the public key [1], each at
  // most once and in that order; they are not used.
  kestrel_asn1_iterator_result r = kestrel_asn1_der_iterator_next(&i);
  if (r != KESTREL_ASN1_ITERATOR_END && is_context(&i, 0))
    r = kestrel_asn1_der_iterator_next(&i);
  if (r != KESTREL_ASN1_ITERATOR_END && version_two && is_context(&i, 1))
    r = kestrel_asn1_der_iterator_next(&i);
  return r == KESTREL_ASN1_ITERATOR_END;
}

int kestrel_dsa_keypair_from_private_key_info(
    kestrel_dsa_public_key *pub, kestrel_dsa_private_key *priv,
    unsigned limit, const kestrel_private_key_info *info) {
  kestrel_asn1_der_iterator params = info->parameters;
  if (info->algorithm != KESTREL_KEY_ALGORITHM_DSA ||
      !kestrel_dsa_params_from_der_iterator(pub, 0, &params))
    return 0;
  // The privateKey octets hold x, one INTEGER.
  kestrel_asn1_der_iterator x;
  if (kestrel_asn1_der_iterator_first(&x, info->key_length, info->key) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      !kestrel_asn1_der_get_bignum(&x, priv->x, 0) ||
      kestrel_asn1_der_iterator_next(&x) != KESTREL_ASN1_ITERATOR_END)
    return 0;
  if (limit != 0 && (mpz_sizeinbase(pub->p, 2) > limit ||
                     mpz_sizeinbase(pub->q, 2) > limit ||
                     mpz_sizeinbase(pub->g, 2) > limit ||
                     mpz_sizeinbase(priv->x, 2) > limit))
    return -1;
  // y = g^x mod p, for a key whose numbers can make one (the constant-time
  // power needs an odd modulus).
  if (mpz_cmp_ui(pub->p, 1) <= 0 || mpz_cmp_ui(pub->q, 1) <= 0 ||
      !mpz_odd_p(pub->p) || mpz_cmp(priv->x, pub->q) >= 0)
    return 0;
  mpz_powm_sec(pub->y, pub->g, priv->x, pub->p);
  return mpz_sgn(pub->y) > 0;
}
