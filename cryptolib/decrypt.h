// Decryption of encrypted keys: PKCS#8 EncryptedPrivateKeyInfo and
// RFC 1421 encrypted PEM bodies. Each is first read into a parameters
// record, whose costs are checked there, and then deciphered with a
// passphrase. And PKCS#8's encryption, for keys written back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptolib/buffer.h"
#include "cryptolib/cursor.h"

struct evp_cipher_st; // libcrypto's EVP_CIPHER

// Limits on what one key derivation may cost, checked before it starts:
// its work, and scrypt's memory.
struct kestrel_derivation_limits {
  // PBKDF2's and PKCS#12's iterations times the hash outputs they derive
  // (PKCS#12's key and IV both): each output costs the iterations.
  uint64_t iteration_work;
  uint64_t scrypt_work;   // N r p
  uint64_t scrypt_memory; // 128 r (N + p) bytes
};

enum kestrel_decrypt_result : uint32_t {
  KESTREL_DECRYPT_OK = 0,
  KESTREL_DECRYPT_INVALID = 1,     // a malformed structure or header
  KESTREL_DECRYPT_UNSUPPORTED = 2, // a scheme, KDF, PRF or cipher we lack
  KESTREL_DECRYPT_TOO_COSTLY = 3,  // beyond the limits
  KESTREL_DECRYPT_FAILED = 4,      // the passphrase does not fit
};

// How the key is derived from the passphrase.
enum kestrel_key_derivation : uint32_t {
  KESTREL_DERIVE_NONE = 0,
  KESTREL_DERIVE_PBKDF2 = 1,      // PBES2's, with an HMAC of the SHA family
  KESTREL_DERIVE_SCRYPT = 2,      // PBES2's
  KESTREL_DERIVE_PKCS12_SHA1 = 3, // key and IV both derived
  KESTREL_DERIVE_PEM_MD5 = 4,     // one MD5 round over passphrase and IV
};

// An encrypted key, read and checked, ready to be deciphered: the
// derivation and its parameters, the cipher, and the ciphertext, which
// lies in the caller's bytes and is deciphered there.
struct kestrel_encryption {
  kestrel_key_derivation derivation;
  const char *digest;   // PBKDF2's HMAC digest, as libcrypto names it
  uint64_t iterations;  // PBKDF2's and PKCS#12's count, scrypt's N
  uint64_t block_size;  // scrypt's r
  uint64_t parallelism; // scrypt's p
  kestrel_cursor salt;
  uint32_t iv_length; // but PKCS#12's, which is derived
  uint8_t iv[16];
  evp_cipher_st *cipher; // owned
  uint32_t length;       // the ciphertext
  uint8_t *data;
};
void kestrel_encryption_init(kestrel_encryption *encryption);
void kestrel_encryption_clear(kestrel_encryption *encryption);

// Reads a PKCS#8 EncryptedPrivateKeyInfo: PBES2 with PBKDF2 (HMAC with
// SHA-1 or SHA-2) or scrypt and a CBC cipher of libcrypto's default
// provider, or PKCS#12's pbeWithSHAAnd3-KeyTripleDES-CBC. OK when it can
// be deciphered within the limits; on UNSUPPORTED, `scheme` names what is
// missing. Checked in this order: the structure, what is supported, the
// costs.
kestrel_decrypt_result kestrel_pkcs8_encryption_from_der(
    kestrel_encryption *encryption, uint32_t length, uint8_t *der,
    const kestrel_derivation_limits *limits, char *scheme, size_t scheme_size);
// Reads the DEK-Info value ("CIPHER,HEXIV", the `dek_length` bytes at
// `dek_info`) of the RFC 1421 encrypted PEM body of `length` bytes at
// `data`. INVALID for a cipher libcrypto's default provider lacks or that
// is not CBC, a bad IV, or a body that cannot be its ciphertext.
kestrel_decrypt_result
kestrel_pem_encryption_from_header(kestrel_encryption *encryption,
                                   uint32_t dek_length, const uint8_t *dek_info,
                                   uint32_t length, uint8_t *data);

// Derives the key from the passphrase and deciphers in place; on OK the
// plaintext (unchecked) is the first *plain_length bytes of the
// ciphertext's place. FAILED when the padding shows a wrong passphrase.
kestrel_decrypt_result kestrel_decrypt(kestrel_encryption *encryption,
                                       size_t passphrase_length,
                                       const uint8_t *passphrase,
                                       uint32_t *plain_length);

// Appends an EncryptedPrivateKeyInfo of the `length` bytes of DER at
// `plain` (a PrivateKeyInfo): PBES2 with PBKDF2, HMAC-SHA-256 and
// `iterations`, AES-256-CBC, and a random 16-byte salt and IV. False when
// libcrypto fails or the buffer cannot grow.
bool kestrel_pkcs8_encrypt(kestrel_buffer *buffer, uint32_t length,
                           const uint8_t *plain, size_t passphrase_length,
                           const uint8_t *passphrase, uint32_t iterations);
