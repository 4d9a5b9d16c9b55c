// RSA and DSA key records over GMP numbers, the DER readers that fill
// them, their DER writers and the writers of their S-expressions; and the
// record of a key of any algorithm, with its one S-expression writer.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "cryptolib/buffer.h"
#include "cryptolib/der-write.h"
#include "cryptolib/der.h"
#include "cryptolib/ec.h"
#include "cryptolib/key-result.h"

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
// The name is spelled so on purpose: callers of the interface know it so.
int kestrel_openssl_provate_key_from_der(kestrel_dsa_public_key *pub,
                                         kestrel_dsa_private_key *priv,
                                         unsigned limit, uint32_t length,
                                         const uint8_t *data);

// The same structures written as DER (cryptolib/der-write.h): PKCS#1's
// RSAPrivateKey (version 0) and RSAPublicKey, and OpenSSL's DSA private
// key. False when the buffer cannot grow.
bool kestrel_rsa_private_key_to_der(kestrel_buffer *buffer,
                                    const kestrel_rsa_public_key *pub,
                                    const kestrel_rsa_private_key *priv);
bool kestrel_rsa_public_key_to_der(kestrel_buffer *buffer,
                                   const kestrel_rsa_public_key *pub);
bool kestrel_dsa_private_key_to_der(kestrel_buffer *buffer,
                                    const kestrel_dsa_public_key *pub,
                                    const kestrel_dsa_private_key *priv);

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
// libgcrypt's form of an RSA key, which gpg-agent keeps: (public-key (rsa
// (n N) (e E))), or (private-key (rsa (n N) (e E) (d D) (p P) (q Q) (u U)))
// with the primes in the order that makes p < q and u = p^-1 mod q. 0 also
// when u does not exist (p and q share a factor).
uint32_t
kestrel_rsa_keypair_to_gcrypt_sexp(kestrel_buffer *buffer,
                                   const kestrel_rsa_public_key *pub,
                                   const kestrel_rsa_private_key *priv);
uint32_t kestrel_dsa_keypair_to_sexp(kestrel_buffer *buffer,
                                     const char *algorithm,
                                     const kestrel_dsa_public_key *pub,
                                     const kestrel_dsa_private_key *priv);

// The algorithm of a key: in X.509 and PKCS#8 its identifier's, and the
// record of a key of any of them.
enum kestrel_key_algorithm : uint32_t {
  KESTREL_KEY_ALGORITHM_OTHER = 0,
  KESTREL_KEY_ALGORITHM_RSA = 1,
  KESTREL_KEY_ALGORITHM_DSA = 2,
  KESTREL_KEY_ALGORITHM_EC = 3,    // id-ecPublicKey, its curve a parameter
  KESTREL_KEY_ALGORITHM_CURVE = 4, // RFC 8410's, one for each curve
};

// A key of any algorithm above, public or private: the RSA, DSA or EC
// records its algorithm uses. Clearing it wipes every number and secret.
struct kestrel_key {
  kestrel_key_algorithm algorithm; // not OTHER once read
  bool has_private;
  kestrel_rsa_public_key rsa;
  kestrel_rsa_private_key rsa_private;
  kestrel_dsa_public_key dsa;
  kestrel_dsa_private_key dsa_private;
  kestrel_ec_key ec;
};
void kestrel_key_init(kestrel_key *key);
void kestrel_key_clear(kestrel_key *key);
// Leaves the record as kestrel_key_init does, every number zero, but keeps
// the room the numbers have for the next key.
void kestrel_key_reset(kestrel_key *key);

// Appends the key's S-expression, its private half only with
// `with_private` and a private key, through the writer of its algorithm
// above or in cryptolib/ec.h (an RSA key's in libgcrypt's form with
// `gcrypt`): the bytes appended, or 0 when the buffer could not grow.
uint32_t kestrel_key_to_sexp(kestrel_buffer *buffer, const kestrel_key *key,
                             bool with_private, bool gcrypt = false);
