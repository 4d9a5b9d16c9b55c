// Decryption of encrypted keys: PKCS#8 EncryptedPrivateKeyInfo and
// RFC 1421 encrypted PEM bodies, with the limits on what their key
// derivations may cost.
#pragma once

#include <cstddef>
#include <cstdint>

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
