// Hash descriptors of the crypto library: one record for each algorithm,
// whose contexts the caller allocates.
#pragma once

#include <cstdint>

// Hash descriptors. A context is context_size bytes that the caller
// allocates (any allocation aligned for max_align_t will do) and frees with
// no further call; init makes it ready for a message.
using kestrel_hash_init_func = void(void *context);
using kestrel_hash_update_func = void(void *context, uint32_t length,
                                      const uint8_t *data);
// Writes the first length bytes (1 to digest_size) of the digest of the data
// absorbed since init or the last digest, then starts a new message.
using kestrel_hash_digest_func = void(void *context, uint32_t length,
                                      uint8_t *digest);

struct hash_algorithm {
  const char *name;
  uint32_t context_size;
  uint32_t digest_size;
  uint32_t block_size;
  kestrel_hash_init_func *init;
  kestrel_hash_update_func *update;
  kestrel_hash_digest_func *digest;
};

extern const hash_algorithm kestrel_md5;
extern const hash_algorithm kestrel_ripemd160;
extern const hash_algorithm kestrel_sha1;
extern const hash_algorithm kestrel_sha224;
extern const hash_algorithm kestrel_sha256;
extern const hash_algorithm kestrel_sha384;
extern const hash_algorithm kestrel_sha512;
// BLAKE2b with its full 512-bit digest and BLAKE2s with its 256-bit one;
// BLAKE2b with a 256-bit and a 384-bit output.
extern const hash_algorithm kestrel_blake2b512;
extern const hash_algorithm kestrel_blake2s256;
extern const hash_algorithm kestrel_blake2b256;
extern const hash_algorithm kestrel_blake2b384;

// Every offered descriptor, closed by a null entry.
extern const hash_algorithm *const kestrel_hashes[];

// No descriptor's digest_size is larger.
constexpr uint32_t kestrel_max_digest_size = 64;
