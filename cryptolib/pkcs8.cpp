// The key algorithms of X.509 and PKCS#8 by their identifiers; PKCS#8
// PrivateKeyInfo and SubjectPublicKeyInfo, read (the algorithm and the key
// they wrap, and the DSA and elliptic-curve keys they hold) and written.
#include "cryptolib/pkcs8.h"

#include <cstring>
#include <initializer_list>

#include "cryptolib/der-write.h"
#include "cryptolib/wipe.h"

namespace {

// The identifiers are kept as content octets, without tag and length, because algorithm_of
// compares them with the content that a cursor holds and put_algorithm hands them to
// kestrel_der_put together with the tag. Reading and writing share these arrays, so a changed byte
// changes both.
constexpr uint8_t rsa_identifier[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                       0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t dsa_identifier[7] = {0x2a, 0x86, 0x48, 0xce,
                                       0x38, 0x04, 0x01};

constexpr uint8_t ec_identifier[7] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

// The three fixed identifiers are tried first, then the curve table. An identifier that nothing
// matches is no error here: it gives OTHER, and the caller decides what to do with it.
kestrel_key_algorithm algorithm_of(const kestrel_cursor *oid) {
  if (kestrel_cursor_is(oid, rsa_identifier, sizeof rsa_identifier))
    return KESTREL_KEY_ALGORITHM_RSA;
  if (kestrel_cursor_is(oid, dsa_identifier, sizeof dsa_identifier))
    return KESTREL_KEY_ALGORITHM_DSA;
  if (kestrel_cursor_is(oid, ec_identifier, sizeof ec_identifier))
    return KESTREL_KEY_ALGORITHM_EC;
  const kestrel_curve *curve = kestrel_curve_by_identifier(oid);
  // A Weierstrass curve's identifier belongs in the parameters of an EC key, not in the place of
  // the algorithm, so finding one here gives OTHER.
  if (curve != nullptr && curve->kind != KESTREL_CURVE_WEIERSTRASS)
    return KESTREL_KEY_ALGORITHM_CURVE;
  return KESTREL_KEY_ALGORITHM_OTHER;
}

// An element of the context-specific tag [number], constructed or not.
bool take_context(kestrel_cursor *c, uint32_t number, uint32_t *type,
                  kestrel_cursor *content) {
  constexpr uint32_t context_tag = 0x8000;
  // The element is taken from a copy, and *c moves on only after the tag has matched. An optional
  // element that is absent thus leaves the caller's cursor where it was, ready for the next try;
  // type and content may have been overwritten all the same and mean nothing after false.
  kestrel_cursor rest = *c;
  // The constructed bit is masked out for the comparison but left in *type, so that the caller can
  // still tell the two forms apart. For number 1 the masked type must be 0x8001.
  if (!kestrel_cursor_take_der_any(&rest, type, content) ||
      (*type & ~KESTREL_ASN1_TYPE_CONSTRUCTED) != (context_tag | number))
    return false;
  *c = rest;
  return true;
}

// The AlgorithmIdentifier's parameters after its identifier: for RSA NULL
// or nothing, for DSA the Dss-Parms SEQUENCE, walked from p; for another
// algorithm at most a well-formed first element is looked at, and kept.
bool take_parameters(kestrel_cursor *c, kestrel_private_key_info *info) {
  kestrel_cursor content;
  switch (info->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    // A NULL with content, or anything after the NULL, is refused.
    return kestrel_cursor_is_empty(c) ||
           (kestrel_cursor_take_der(c, KESTREL_ASN1_NULL, &content) &&
            kestrel_cursor_is_empty(&content) && kestrel_cursor_is_empty(c));
  case KESTREL_KEY_ALGORITHM_DSA:
    // The SEQUENCE must end the AlgorithmIdentifier. The iterator is left on its first element for
    // kestrel_dsa_keypair_from_private_key_info; whether p, q and g are really there is found out
    // by that function, not here.
    return kestrel_cursor_take_der(c, KESTREL_ASN1_SEQUENCE, &content) &&
           kestrel_cursor_is_empty(c) &&
           kestrel_asn1_der_iterator_first(&info->parameters, content.length,
                                           content.data) !=
               KESTREL_ASN1_ITERATOR_ERROR;
  case KESTREL_KEY_ALGORITHM_EC:
  case KESTREL_KEY_ALGORITHM_CURVE:
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  // Without an element parameters_type keeps the 0 that the caller stored beforehand, which is how
  // the key's reader knows that there was none.
  return kestrel_cursor_is_empty(c) ||
         kestrel_cursor_take_der_any(c, &info->parameters_type,
                                     &info->parameters_content);
}

// The AlgorithmIdentifier of the key's algorithm, with its parameters.
bool put_algorithm(kestrel_buffer *buffer, const kestrel_key *key) {
  uint32_t start = kestrel_der_open(buffer, 0x30);
  // This may be read for a key of any algorithm, but it is dereferenced just in the EC and CURVE
  // cases, which need it to be set.
  const kestrel_curve *curve = key->ec.curve;
  bool ok = false;
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    ok = kestrel_der_put(buffer, 0x06, sizeof rsa_identifier, rsa_identifier) &&
         kestrel_der_put(buffer, 0x05, 0, nullptr);
    break;
  case KESTREL_KEY_ALGORITHM_DSA: {
    ok = kestrel_der_put(buffer, 0x06, sizeof dsa_identifier, dsa_identifier);
    uint32_t parameters = kestrel_der_open(buffer, 0x30);
    // The inner SEQUENCE has to be closed here, before the outer one is closed at the end.
    ok = ok && kestrel_der_put_integer(buffer, key->dsa.p) &&
         kestrel_der_put_integer(buffer, key->dsa.q) &&
         kestrel_der_put_integer(buffer, key->dsa.g) &&
         kestrel_der_close(buffer, parameters);
    break;
  }
  case KESTREL_KEY_ALGORITHM_EC:
    // An EC key has two identifiers, the algorithm's and then its curve's as the parameter. The
    // CURVE case below writes one, since there the curve's identifier is itself the algorithm.
    ok = kestrel_der_put(buffer, 0x06, sizeof ec_identifier, ec_identifier) &&
         kestrel_der_put(buffer, 0x06, curve->oid_length, curve->oid);
    break;
  case KESTREL_KEY_ALGORITHM_CURVE:
    ok = kestrel_der_put(buffer, 0x06, curve->oid_length, curve->oid);
    break;
  case KESTREL_KEY_ALGORITHM_OTHER:
    ok = false;
    break;
  }
  return ok && kestrel_der_close(buffer, start);
}

} // namespace

kestrel_key_algorithm
kestrel_key_algorithm_of(const kestrel_asn1_der_iterator *identifier) {
  if (identifier->type != KESTREL_ASN1_IDENTIFIER)
    return KESTREL_KEY_ALGORITHM_OTHER;
  // The iterator's element is wrapped in a cursor so that X.509 and PKCS#8 identifiers go through
  // the same comparison.
  kestrel_cursor oid = kestrel_cursor_of(identifier->length, identifier->data);
  return algorithm_of(&oid);
}

// Nothing is copied: info's key, identifier and parameters point into `data`, which must outlive
// info. After a result of 0 info may be partly filled and is not to be used.
int kestrel_private_key_info_from_der(kestrel_private_key_info *info,
                                      uint32_t length, const uint8_t *data) {
  kestrel_cursor all = kestrel_cursor_of(length, data), c, version, algorithm,
                 oid, key;
  if (!kestrel_cursor_take_der(&all, KESTREL_ASN1_SEQUENCE, &c) ||
      !kestrel_cursor_is_empty(&all))
    return 0;
  // version: 0, or 1 for the form that may carry the public key.
  if (!kestrel_cursor_take_der(&c, KESTREL_ASN1_INTEGER, &version) ||
      version.length != 1 || version.data[0] > 1)
    return 0;
  bool version_two = version.data[0] == 1;
  if (!kestrel_cursor_take_der(&c, KESTREL_ASN1_SEQUENCE, &algorithm) ||
      !kestrel_cursor_take_der(&algorithm, KESTREL_ASN1_IDENTIFIER, &oid))
    return 0;
  info->algorithm = algorithm_of(&oid);
  info->identifier = oid;
  // Every optional field gets its empty value before take_parameters, which switches on
  // info->algorithm and fills in no more than that algorithm's fields. The readers test
  // parameters_type and has_public_key without knowing which case ran.
  info->parameters_type = 0;
  info->parameters_content = kestrel_cursor_of(0, nullptr);
  info->has_public_key = false;
  kestrel_asn1_der_iterator_first(&info->parameters, 0, nullptr);
  if (!take_parameters(&algorithm, info) ||
      !kestrel_cursor_take_der(&c, KESTREL_ASN1_OCTETSTRING, &key))
    return 0;
  info->key_length = key.length;
  info->key = key.data;
  // Then the attributes [0], and in version 2 the public key [1], each at
  // most once and in that order; they are not used.
  uint32_t type;
  kestrel_cursor content;
  // The result is ignored because the attributes are optional: when they are absent the cursor has
  // not moved, and the public key is looked for at the same place.
  take_context(&c, 0, &type, &content);
  // The type is compared with its constructed bit, so what is kept is the primitive form, whose
  // content is the count of unused bits followed by the key.
  if (version_two && take_context(&c, 1, &type, &content) &&
      type == (0x8000 | 1)) {
    info->has_public_key = true;
    info->public_key = content;
  }
  // Whatever is left over refuses the whole, which includes a [1] element under version number 0,
  // attributes after the public key, and a second element of either kind.
  return kestrel_cursor_is_empty(&c);
}

kestrel_key_result kestrel_dsa_keypair_from_private_key_info(
    kestrel_dsa_public_key *pub, kestrel_dsa_private_key *priv, unsigned limit,
    const kestrel_private_key_info *info) {
  // A copy is walked, since info is const and may be read again.
  kestrel_asn1_der_iterator params = info->parameters;
  if (info->algorithm != KESTREL_KEY_ALGORITHM_DSA ||
      !kestrel_dsa_params_from_der_iterator(pub, 0, &params))
    return KESTREL_KEY_INVALID;
  // The privateKey octets hold x, one INTEGER.
  kestrel_cursor c = kestrel_cursor_of(info->key_length, info->key), x;
  if (!kestrel_cursor_take_der(&c, KESTREL_ASN1_INTEGER, &x) ||
      !kestrel_mpz_set_positive(priv->x, &x, 0) || !kestrel_cursor_is_empty(&c))
    return KESTREL_KEY_INVALID;
  // Sizes are judged after the numbers have been read, so that a well-formed but oversized key
  // gives TOO_COSTLY and not INVALID, and before the power below, whose cost grows with them.
  if (!kestrel_mpz_within(pub->p, limit) ||
      !kestrel_mpz_within(pub->q, limit) ||
      !kestrel_mpz_within(pub->g, limit) || !kestrel_mpz_within(priv->x, limit))
    return KESTREL_KEY_TOO_COSTLY;
  // y = g^x mod p, for a key whose numbers can make one (the constant-time
  // power needs an odd modulus).
  if (mpz_cmp_ui(pub->p, 1) <= 0 || mpz_cmp_ui(pub->q, 1) <= 0 ||
      !mpz_odd_p(pub->p) || mpz_cmp(priv->x, pub->q) >= 0)
    return KESTREL_KEY_INVALID;
  // GMP asks for an odd modulus and an exponent above 0: the first was checked just above, the
  // second by kestrel_mpz_set_positive. With p = 23, q = 11, g = 4 and x = 3, y is 64 mod 23 = 18.
  mpz_powm_sec(pub->y, pub->g, priv->x, pub->p);
  // y is 0 when p divides g^x, as it does for g = p; no usable key has such a y.
  return mpz_sgn(pub->y) > 0 ? KESTREL_KEY_OK : KESTREL_KEY_INVALID;
}

kestrel_key_result
kestrel_ec_key_from_private_key_info(kestrel_ec_key *key,
                                     const kestrel_private_key_info *info) {
  kestrel_key_result r;
  // This stays null when the PrivateKeyInfo has no parameters, and
  // kestrel_ec_private_key_from_sec1 is then called without a curve to compare with.
  const kestrel_curve *curve = nullptr;
  if (info->algorithm == KESTREL_KEY_ALGORITHM_EC) {
    if (info->parameters_type != 0) {
      r = kestrel_ec_parameters_curve(key, info->parameters_type,
                                      &info->parameters_content, &curve);
      if (r != KESTREL_KEY_OK)
        return r;
    }
    r = kestrel_ec_private_key_from_sec1(key, curve, info->key_length,
                                         info->key);
    if (r == KESTREL_KEY_INVALID)
      r = KESTREL_KEY_BAD_EC; // the PrivateKeyInfo around it is sound
  } else if (info->algorithm == KESTREL_KEY_ALGORITHM_CURVE) {
    // algorithm_of gave CURVE because this same lookup succeeded, so it finds the curve again.
    curve = kestrel_curve_by_identifier(&info->identifier);
    // CurvePrivateKey: the key, an OCTET STRING.
    kestrel_cursor c = kestrel_cursor_of(info->key_length, info->key), secret;
    // The privateKey octets hold a second OCTET STRING around the key: for a key of 32 bytes they
    // are 34 bytes, 0x04 0x20 and then the key.
    if (info->parameters_type != 0 ||
        !kestrel_cursor_take_der(&c, KESTREL_ASN1_OCTETSTRING, &secret) ||
        !kestrel_cursor_is_empty(&c))
      return KESTREL_KEY_BAD_EC;
    r = kestrel_ec_key_set_private(key, curve, &secret, nullptr);
  } else {
    return KESTREL_KEY_INVALID;
  }
  if (r != KESTREL_KEY_OK || !info->has_public_key)
    return r;
  // Version 2's public key, after the count of unused bits, none.
  const kestrel_cursor *bits = &info->public_key;
  // The length is tested first: an empty content has no count to read, and length - 1 below would
  // wrap around.
  if (bits->length < 1 || bits->data[0] != 0)
    return KESTREL_KEY_BAD_EC;
  kestrel_cursor point = kestrel_cursor_of(bits->length - 1, bits->data + 1);
  // The given public key is read into a key of its own, so that both points are compared in the
  // form kestrel_ec_key keeps. From the init to the clear there is no return, so `given` is
  // released on each path.
  kestrel_ec_key given;
  kestrel_ec_key_init(&given);
  r = kestrel_ec_key_set_public(&given, key->curve, &point);
  // Equal lengths are established before memcmp, which then stays within both points. On MISMATCH
  // the caller's key is still filled in, so the result has to be looked at.
  if (r == KESTREL_KEY_OK && (given.q_length != key->q_length ||
                              memcmp(given.q, key->q, key->q_length) != 0))
    r = KESTREL_KEY_MISMATCH;
  kestrel_ec_key_clear(&given);
  return r;
}

bool kestrel_public_key_info_from_der(kestrel_public_key_info *info,
                                      uint32_t length, const uint8_t *data) {
  kestrel_cursor all = kestrel_cursor_of(length, data), c;
  // info->parameters first receives the whole content of the AlgorithmIdentifier; taking the
  // identifier from it leaves the cursor on what follows, which is what the field is meant to
  // hold. As with the private form, the cursors point into `data`.
  if (!kestrel_cursor_take_der(&all, KESTREL_ASN1_SEQUENCE, &c) ||
      !kestrel_cursor_is_empty(&all) ||
      !kestrel_cursor_take_der(&c, KESTREL_ASN1_SEQUENCE, &info->parameters) ||
      !kestrel_cursor_take_der(&info->parameters, KESTREL_ASN1_IDENTIFIER,
                               &info->identifier) ||
      !kestrel_cursor_take_der(&c, KESTREL_ASN1_BITSTRING, &info->key) ||
      !kestrel_cursor_is_empty(&c))
    return false;
  info->algorithm = algorithm_of(&info->identifier);
  return true;
}

kestrel_key_result
kestrel_ec_key_from_public_key_info(kestrel_ec_key *key,
                                    const kestrel_public_key_info *info) {
  const kestrel_cursor *bits = &info->key;
  if (bits->length < 1 || bits->data[0] != 0)
    return KESTREL_KEY_BAD_EC;
  kestrel_cursor point = kestrel_cursor_of(bits->length - 1, bits->data + 1);
  // Taken from a copy, because info is const.
  kestrel_cursor parameters = info->parameters;
  const kestrel_curve *curve = nullptr;
  if (info->algorithm == KESTREL_KEY_ALGORITHM_EC) {
    uint32_t type;
    kestrel_cursor content;
    // Exactly one element is required here, whereas a PrivateKeyInfo may leave the curve out.
    if (!kestrel_cursor_take_der_any(&parameters, &type, &content) ||
        !kestrel_cursor_is_empty(&parameters))
      return KESTREL_KEY_BAD_EC;
    kestrel_key_result r =
        kestrel_ec_parameters_curve(key, type, &content, &curve);
    if (r != KESTREL_KEY_OK)
      return r;
  } else if (info->algorithm == KESTREL_KEY_ALGORITHM_CURVE) {
    curve = kestrel_curve_by_identifier(&info->identifier);
    if (!kestrel_cursor_is_empty(&parameters))
      return KESTREL_KEY_BAD_EC;
  } else {
    return KESTREL_KEY_INVALID;
  }
  return kestrel_ec_key_set_public(key, curve, &point);
}

bool kestrel_private_key_info_to_der(kestrel_buffer *buffer,
                                     const kestrel_key *key) {
  uint32_t start = kestrel_der_open(buffer, 0x30);
  // Once ok is false the later writes are skipped, but what has been appended stays in the buffer,
  // so a caller that gets false must discard it.
  bool ok = kestrel_der_put_small(buffer, 0) && put_algorithm(buffer, key);
  uint32_t octets = kestrel_der_open(buffer, 0x04);
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    ok = ok &&
         kestrel_rsa_private_key_to_der(buffer, &key->rsa, &key->rsa_private);
    break;
  case KESTREL_KEY_ALGORITHM_DSA:
    ok = ok && kestrel_der_put_integer(buffer, key->dsa_private.x);
    break;
  case KESTREL_KEY_ALGORITHM_EC:
    // The curve is left out of the ECPrivateKey, as put_algorithm has already named it.
    ok = ok && kestrel_ec_private_key_to_sec1(buffer, &key->ec, false);
    break;
  case KESTREL_KEY_ALGORITHM_CURVE:
    // This is the inner OCTET STRING that kestrel_ec_key_from_private_key_info takes off again;
    // the one opened above goes around it.
    ok = ok && kestrel_der_put(buffer, 0x04, key->ec.curve->size, key->ec.d);
    break;
  case KESTREL_KEY_ALGORITHM_OTHER:
    ok = false;
    break;
  }
  return ok && kestrel_der_close(buffer, octets) &&
         kestrel_der_close(buffer, start);
}

bool kestrel_public_key_info_to_der(kestrel_buffer *buffer,
                                    const kestrel_key *key) {
  uint32_t start = kestrel_der_open(buffer, 0x30);
  bool ok = put_algorithm(buffer, key);
  uint32_t bits = kestrel_der_open(buffer, 0x03);
  // The content of a BIT STRING begins with its count of unused bits, ahead of the key's own
  // bytes; kestrel_ec_key_from_public_key_info checks that byte and steps over it.
  ok = ok && kestrel_buffer_append(buffer, 1, "");
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    ok = ok && kestrel_rsa_public_key_to_der(buffer, &key->rsa);
    break;
  case KESTREL_KEY_ALGORITHM_DSA:
    ok = ok && kestrel_der_put_integer(buffer, key->dsa.y);
    break;
  case KESTREL_KEY_ALGORITHM_EC:
    // The point goes straight into the BIT STRING without a DER element around it, unlike the RSA
    // and DSA keys above.
    ok = ok && kestrel_buffer_append(buffer, key->ec.q_length, key->ec.q);
    break;
  case KESTREL_KEY_ALGORITHM_CURVE: {
    kestrel_cursor raw = kestrel_ec_key_raw_public(&key->ec);
    ok = ok && kestrel_buffer_append(buffer, raw.length, raw.data);
    break;
  }
  case KESTREL_KEY_ALGORITHM_OTHER:
    ok = false;
    break;
  }
  // The BIT STRING is closed before the SEQUENCE that contains it.
  return ok && kestrel_der_close(buffer, bits) &&
         kestrel_der_close(buffer, start);
}
