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
// the one INTEGER its privateKey holds, and y = g^x mod p. 1 on success;
// -1, before any computation, when a number has more than `limit` bits
// (0: no limit); 0 for anything malformed, and unless p is odd, p and q
// are above 1 and x is below q.
int kestrel_dsa_keypair_from_private_key_info(
    kestrel_dsa_public_key *pub, kestrel_dsa_private_key *priv,
    unsigned limit, const kestrel_private_key_info *info);

// A cursor over the SSH wire format (RFC 4251), of the same shape as the
// DER iterator: it never reads outside the `length` bytes at `data`, and
// a failed read leaves it where it was.
struct kestrel_ssh_cursor {
  uint32_t length;
  const uint8_t *data;
  uint32_t pos;
};
void kestrel_ssh_cursor_init(kestrel_ssh_cursor *cursor, uint32_t length,
                             const uint8_t *data);
int kestrel_ssh_get_uint32(kestrel_ssh_cursor *cursor, uint32_t *value);
// A string: its length and where its bytes lie.
int kestrel_ssh_get_string(kestrel_ssh_cursor *cursor, uint32_t *length,
                           const uint8_t **data);
// An mpint, which must be positive and of minimal length.
int kestrel_ssh_get_mpint(kestrel_ssh_cursor *cursor, mpz_t x);
int kestrel_ssh_at_end(const kestrel_ssh_cursor *cursor);

// An OpenSSH key: its type name, and the records of an RSA ("ssh-rsa")
// or a DSA ("ssh-dss") key.
enum kestrel_ssh_key_type : uint32_t {
  KESTREL_SSH_KEY_OTHER = 0,
  KESTREL_SSH_KEY_RSA = 1,
  KESTREL_SSH_KEY_DSA = 2,
};
struct kestrel_ssh_key {
  kestrel_ssh_key_type type;
  uint32_t type_length; // the type name, in the blob read
  const uint8_t *type_name;
  kestrel_rsa_public_key rsa;
  kestrel_rsa_private_key rsa_private;
  kestrel_dsa_public_key dsa;
  kestrel_dsa_private_key dsa_private;
};
void kestrel_ssh_key_init(kestrel_ssh_key *key);
void kestrel_ssh_key_clear(kestrel_ssh_key *key);

// A public key blob: the type name, then e and n for ssh-rsa, p, q, g and
// y for ssh-dss, and nothing after them. 1 on success (for another type
// with only the name read), 0 when malformed, -1 when a number has more
// than `limit` bits (0: no limit).
int kestrel_ssh_public_key_from_blob(kestrel_ssh_key *key, unsigned limit,
                                     uint32_t length, const uint8_t *blob);

enum kestrel_openssh_result : uint32_t {
  KESTREL_OPENSSH_INVALID = 0,
  KESTREL_OPENSSH_OK = 1,
  KESTREL_OPENSSH_ENCRYPTED = 2,  // a cipher other than "none"
  KESTREL_OPENSSH_UNSUPPORTED = 3, // a key type other than RSA and DSA
  KESTREL_OPENSSH_TOO_COSTLY = 4,  // a number beyond `limit` bits
};
// The openssh-key-v1 container of one unencrypted key: the magic, cipher
// and kdf "none", no kdf options, one key, its public blob, and the
// private section (two equal check integers, the key, a comment, padding
// 1, 2, 3, ... to a multiple of 8), whose key must be the public blob's.
// An RSA key also gets PKCS#1's exponents d mod (p - 1) and d mod (q - 1);
// its coefficient is the section's iqmp.
kestrel_openssh_result kestrel_openssh_private_key_from_blob(
    kestrel_ssh_key *key, unsigned limit, uint32_t length,
    const uint8_t *blob);

// Limits on what a key derivation may cost, checked before it starts.
struct kestrel_derivation_limits {
  uint64_t pbkdf2_iterations; // also PKCS#12's
  uint64_t scrypt_n;
  uint64_t scrypt_rp;     // r, p and r x p
  uint64_t scrypt_memory; // 128 r N bytes
};

enum kestrel_decrypt_result : uint32_t {
  KESTREL_DECRYPT_OK = 0,
  KESTREL_DECRYPT_INVALID = 1,     // a malformed structure or header
  KESTREL_DECRYPT_UNSUPPORTED = 2, // a scheme, KDF, PRF or cipher we lack
  KESTREL_DECRYPT_TOO_COSTLY = 3,  // beyond the limits
  KESTREL_DECRYPT_FAILED = 4,      // the passphrase does not fit
};
// Decrypts a PKCS#8 EncryptedPrivateKeyInfo in place: PBES2 with PBKDF2
// (HMAC with SHA-1 or SHA-2) or scrypt and a CBC cipher of libcrypto's
// default provider, or PKCS#12's pbeWithSHAAnd3-KeyTripleDES-CBC. On OK
// the plaintext (a PrivateKeyInfo, unchecked) lies at *plain, inside
// `der`; on UNSUPPORTED, `scheme` names what is missing. With a null
// passphrase only the structure and the costs are checked, OK when they
// pass, and nothing is deciphered.
kestrel_decrypt_result kestrel_pkcs8_decrypt(
    uint32_t length, uint8_t *der, size_t passphrase_length,
    const uint8_t *passphrase, const kestrel_derivation_limits *limits,
    uint32_t *plain_length, uint8_t **plain, char *scheme,
    size_t scheme_size);
// Decrypts in place the *length bytes of an RFC 1421 encrypted PEM body,
// whose DEK-Info value ("CIPHER,HEXIV") is the `dek_length` bytes at
// `dek_info`. INVALID for a cipher libcrypto's default provider lacks or
// that is not CBC, a bad IV, or a body that cannot be its ciphertext.
// With a null passphrase only these are checked.
kestrel_decrypt_result kestrel_pem_decrypt(uint32_t dek_length,
                                           const uint8_t *dek_info,
                                           size_t passphrase_length,
                                           const uint8_t *passphrase,
                                           uint32_t *length, uint8_t *data);
// Overwrites secrets so that the compiler cannot leave the stores out.
void kestrel_wipe(void *bytes, size_t length);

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
