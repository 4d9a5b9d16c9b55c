// The public-key layer as the key converter sees it: a DER iterator, RSA
// and DSA key records over GMP numbers, the DER readers that fill them and
// the writers of their S-expressions. Every record belongs to the caller.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "cryptolib/kestrel.h"

// What an iterator step found.
enum kestrel_asn1_iterator_result : uint32_t {
  KESTREL_ASN1_ITERATOR_ERROR = 0,
  KESTREL_ASN1_ITERATOR_PRIMITIVE = 1,
  KESTREL_ASN1_ITERATOR_CONSTRUCTED = 2,
  KESTREL_ASN1_ITERATOR_END = 3,
};

// Element types: the tag number, plus 0x1000 for a constructed element and
// the class above that (0x4000 application, 0x8000 context-specific,
// 0xc000 private).
enum kestrel_asn1_type : uint32_t {
  KESTREL_ASN1_TYPE_CONSTRUCTED = 0x1000,
  KESTREL_ASN1_INTEGER = 2,
  KESTREL_ASN1_BITSTRING = 3,
  KESTREL_ASN1_OCTETSTRING = 4,
  KESTREL_ASN1_NULL = 5,
  KESTREL_ASN1_IDENTIFIER = 6,
  KESTREL_ASN1_SEQUENCE = 0x1010,
  KESTREL_ASN1_SET = 0x1011,
};

// A cursor over the DER elements of one level. After a step that found an
// element, `type`, `length` and `data` describe it and `pos` is the offset
// of the next one in `buffer`. It never reads outside `buffer`.
struct kestrel_asn1_der_iterator {
  uint32_t buffer_length;
  const uint8_t *buffer;
  uint32_t pos;
  uint32_t type;
  uint32_t length;
  const uint8_t *data;
};

// Stands on the first element of the `length` bytes at `input`.
kestrel_asn1_iterator_result
kestrel_asn1_der_iterator_first(kestrel_asn1_der_iterator *iterator,
                                uint32_t length, const uint8_t *input);
// Stands on the next element of the level; END after the last one, ERROR
// for a malformed or truncated element (multi-byte tags, indefinite or
// over-long lengths, a length past the end of the level).
kestrel_asn1_iterator_result
kestrel_asn1_der_iterator_next(kestrel_asn1_der_iterator *iterator);
// `contents` walks the content of the constructed element `iterator`
// stands on, and stands on its first element.
kestrel_asn1_iterator_result
kestrel_asn1_der_decode_constructed(kestrel_asn1_der_iterator *iterator,
                                    kestrel_asn1_der_iterator *contents);
// The same in place, for an element that must be the last of its level.
kestrel_asn1_iterator_result
kestrel_asn1_der_decode_constructed_last(kestrel_asn1_der_iterator *iterator);
// In place: walks the DER carried in the BIT STRING `iterator` stands on,
// which must be the last of its level and have no unused bits. Nonzero on
// success, with the iterator on the first carried element.
int kestrel_asn1_der_decode_bitstring_last(kestrel_asn1_der_iterator *iterator);

// The INTEGER the iterator stands on, which must be positive and minimally
// encoded, into `x`; with `max_bits` not 0, at most that many bits.
int kestrel_asn1_der_get_bignum(const kestrel_asn1_der_iterator *iterator,
                                mpz_t x, unsigned max_bits);

// x becomes the unsigned big-endian number of `length` bytes.
void kestrel_mpz_set_bytes(mpz_t x, size_t length, const uint8_t *bytes);
// Writes the low `length` bytes of x >= 0, big-endian, zeros in front.
void kestrel_mpz_get_bytes(const mpz_t x, size_t length, uint8_t *bytes);

// RSA: public n, e; private d, p, q and a, b, c (PKCS#1's exponent1,
// exponent2 and coefficient).
struct kestrel_rsa_public_key {
  mpz_t n;
  mpz_t e;
};
struct kestrel_rsa_private_key {
  mpz_t d;
  mpz_t p;
  mpz_t q;
  mpz_t a;
  mpz_t b;
  mpz_t c;
};

// DSA: public p, q, g, y; private x.
struct kestrel_dsa_public_key {
  mpz_t p;
  mpz_t q;
  mpz_t g;
  mpz_t y;
};
struct kestrel_dsa_private_key {
  mpz_t x;
};

void kestrel_rsa_public_key_init(kestrel_rsa_public_key *key);
void kestrel_rsa_public_key_clear(kestrel_rsa_public_key *key);
void kestrel_rsa_private_key_init(kestrel_rsa_private_key *key);
void kestrel_rsa_private_key_clear(kestrel_rsa_private_key *key);
void kestrel_dsa_public_key_init(kestrel_dsa_public_key *key);
void kestrel_dsa_public_key_clear(kestrel_dsa_public_key *key);
void kestrel_dsa_private_key_init(kestrel_dsa_private_key *key);
void kestrel_dsa_private_key_clear(kestrel_dsa_private_key *key);

// The readers below return nonzero when the bytes were exactly the named
// structure and the records were filled; 0 for malformed DER, a number
// that is negative, zero or larger than `limit` bits (0: no limit), a
// version other than 0, or bytes left over inside the structure or after
// it. They check nothing of the keys' mathematics.

// The RSAPublicKey SEQUENCE the iterator stands on, the last of its level.
int kestrel_rsa_public_key_from_der_iterator(kestrel_rsa_public_key *pub,
                                             unsigned limit,
                                             kestrel_asn1_der_iterator *i);
// PKCS#1 RSAPrivateKey when `priv` is given, else RSAPublicKey.
int kestrel_rsa_keypair_from_der(kestrel_rsa_public_key *pub,
                                 kestrel_rsa_private_key *priv, unsigned limit,
                                 uint32_t length, const uint8_t *data);
// p, q and g, from the iterator standing on p to the end of the level.
int kestrel_dsa_params_from_der_iterator(kestrel_dsa_public_key *pub,
                                         unsigned limit,
                                         kestrel_asn1_der_iterator *i);
// y, the INTEGER the iterator stands on, the last of its level.
int kestrel_dsa_public_key_from_der_iterator(kestrel_dsa_public_key *pub,
                                             unsigned limit,
                                             kestrel_asn1_der_iterator *i);
// OpenSSL's DSA private key: SEQUENCE of version 0, p, q, g, y and x.
int kestrel_openssl_provate_key_from_der(kestrel_dsa_public_key *pub,
                                         kestrel_dsa_private_key *priv,
                                         unsigned limit, uint32_t length,
                                         const uint8_t *data);

// Append the key's S-expression in the canonical syntax to `buffer`:
// (public-key (rsa-pkcs1 (n N) (e E))) or, with `priv`, (private-key
// (rsa-pkcs1 (n N) (e E) (d D) (p P) (q Q) (a A) (b B) (c C))); for DSA
// (public-key (dsa (p P) (q Q) (g G) (y Y))) and (private-key (dsa ...
// (x X))). `algorithm` replaces the name rsa-pkcs1 or dsa when not null.
// Numbers are big-endian two's complement of minimal length. The result
// is the number of bytes appended, or 0 when the buffer could not grow.
uint32_t kestrel_rsa_keypair_to_sexp(kestrel_buffer *buffer,
                                     const char *algorithm,
                                     const kestrel_rsa_public_key *pub,
                                     const kestrel_rsa_private_key *priv);
uint32_t kestrel_dsa_keypair_to_sexp(kestrel_buffer *buffer,
                                     const char *algorithm,
                                     const kestrel_dsa_public_key *pub,
                                     const kestrel_dsa_private_key *priv);
