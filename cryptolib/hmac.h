// HMAC (RFC 2104) over the hash layer's algorithms, their contexts on the
// stack: the key's two padded states are worked out once, and each MAC
// starts from copies of them. libcrypto's HMAC looks its digest up in its
// provider tables on every call, which costs more than the few blocks of
// a key file's MAC or of one PBKDF2 iteration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptolib/hash.h"

// The keyed states of one key, for any hash of the layer with a block of
// at most 128 bytes, wiped at the end of its scope. Each MAC under it
// starts from copies of its states (kestrel_hmac); the key itself is not
// copied.
class kestrel_hmac_key {
public:
  kestrel_hmac_key(const hash_algorithm *h, const uint8_t *key, size_t length);
  kestrel_hmac_key(const kestrel_hmac_key &) = delete;
  kestrel_hmac_key &operator=(const kestrel_hmac_key &) = delete;
  ~kestrel_hmac_key();

  const hash_algorithm *hash() const { return h_; }

private:
  friend class kestrel_hmac;
  static constexpr size_t room = 512; // a context of any of the hashes
  const hash_algorithm *h_;
  alignas(16) uint8_t inner_[room];
  alignas(16) uint8_t outer_[room];
};

// One MAC under a key, fed a piece at a time.
class kestrel_hmac {
public:
  explicit kestrel_hmac(const kestrel_hmac_key &key);
  kestrel_hmac(const kestrel_hmac &) = delete;
  kestrel_hmac &operator=(const kestrel_hmac &) = delete;
  ~kestrel_hmac();

  void update(size_t length, const void *bytes);
  // Writes the MAC, the hash's digest_size bytes; the object is then spent.
  void finish(uint8_t *mac);

private:
  const kestrel_hmac_key &key_;
  alignas(16) uint8_t context_[kestrel_hmac_key::room];
};
