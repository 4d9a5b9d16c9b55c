// The passphrase derivations of encrypted PKCS#8 keys over the hash
// layer's own contexts: PBKDF2 with HMAC (RFC 8018), and PKCS#12's key
// derivation (RFC 7292, appendix B). Each HMAC's keyed states are worked
// out once per derivation and copied for every iteration, so that an
// iteration costs the hash's block functions and nothing more: libcrypto's
// own derivations look their digest up in its provider tables for every
// HMAC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptolib/hash.h"

// PBKDF2 with HMAC over `h` (SHA-1 or SHA-2; any hash of the layer with a
// block of at most 128 bytes): `length` bytes of key into `out`. False
// for no iterations.
bool kestrel_pbkdf2_hmac(const hash_algorithm *h, const uint8_t *passphrase,
                         size_t passphrase_length, const uint8_t *salt,
                         size_t salt_length, uint32_t iterations, uint8_t *out,
                         size_t length);

// PKCS#12's derivation with SHA-1 for the purpose `id` (1: key, 2: IV),
// the passphrase UTF-8 text taken as its BMPString with the two zero bytes
// after it, as libcrypto's PKCS12_key_gen_utf8 takes it. False for no
// iterations or text that is not UTF-8.
bool kestrel_pkcs12_sha1(const uint8_t *passphrase, size_t passphrase_length,
                         const uint8_t *salt, size_t salt_length, uint8_t id,
                         uint32_t iterations, uint8_t *out, size_t length);
