// HMAC over copied hash contexts.
#include "cryptolib/hmac.h"

#include <cstring>
#include <initializer_list>

#include "cryptolib/check.h"
#include "cryptolib/wipe.h"

// Keys a hash twice, once for each HMAC pad, so that a MAC begins by copying a state instead of
// hashing the key again. The key object holds both states; a kestrel_hmac copies the inner one,
// absorbs the message into it, and in finish loads the outer one to hash the inner digest.
kestrel_hmac_key::kestrel_hmac_key(const hash_algorithm *h, const uint8_t *key,
                                   size_t length)
    : h_(h) {
  KESTREL_CHECK(h->context_size <= room && h->block_size <= 128);
  uint8_t hashed[kestrel_max_digest_size];
  if (length > h->block_size) {
    // A long key borrows inner_ as scratch space; the loop below initialises it afresh.
    h->init(inner_);
    h->update(inner_, static_cast<uint32_t>(length), key);
    h->digest(inner_, h->digest_size, hashed);
    key = hashed;
    length = h->digest_size;
  }
  uint8_t pad[128];
  for (uint8_t *state : {inner_, outer_}) {
    memset(pad, state == inner_ ? 0x36 : 0x5c, h->block_size);
    for (size_t i = 0; i < length; i++)
      pad[i] ^= key[i];
    h->init(state);
    h->update(state, h->block_size, pad);
  }
  kestrel_wipe(pad, sizeof pad);
  kestrel_wipe(hashed, sizeof hashed);
}

kestrel_hmac_key::~kestrel_hmac_key() {
  kestrel_wipe(inner_, h_->context_size);
  kestrel_wipe(outer_, h_->context_size);
}

// The key is held by reference and must outlive the MAC: finish and the destructor still read it.
kestrel_hmac::kestrel_hmac(const kestrel_hmac_key &key) : key_(key) {
  memcpy(context_, key.inner_, key.h_->context_size);
}

kestrel_hmac::~kestrel_hmac() { kestrel_wipe(context_, key_.h_->context_size); }

void kestrel_hmac::update(size_t length, const void *bytes) {
  if (length != 0)
    key_.h_->update(context_, static_cast<uint32_t>(length),
                    static_cast<const uint8_t *>(bytes));
}

void kestrel_hmac::finish(uint8_t *mac) {
  const hash_algorithm *h = key_.h_;
  uint8_t inner[kestrel_max_digest_size];
  h->digest(context_, h->digest_size, inner);
  memcpy(context_, key_.outer_, h->context_size);
  h->update(context_, h->digest_size, inner);
  h->digest(context_, h->digest_size, mac);
  kestrel_wipe(inner, sizeof inner);
}
