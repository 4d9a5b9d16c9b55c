// bcrypt_pbkdf, the key derivation of OpenSSH's encrypted private keys:
// PBKDF2's shape with a PRF that is bcrypt's hash of SHA-512 digests, its
// output bytes strided across the blocks so that each depends on all the
// work. Each round of each 32-byte block runs bcrypt's hash once, 129
// Blowfish key schedules: callers bound rounds × blocks before asking.
#pragma once

#include <cstddef>
#include <cstdint>

// The 32-byte blocks a derivation of `length` bytes computes.
inline uint64_t kestrel_bcrypt_pbkdf_blocks(size_t length) {
  return (length + 31) / 32;
}

// Derives `length` bytes into `out`. False, with nothing derived, for an
// empty passphrase or salt, no rounds, or a length of 0 or above 1,024.
bool kestrel_bcrypt_pbkdf(const uint8_t *passphrase, size_t passphrase_length,
                          const uint8_t *salt, size_t salt_length,
                          uint32_t rounds, uint8_t *out, size_t length);
