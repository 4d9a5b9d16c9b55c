// Hash descriptors over OpenSSL's fixed-size digest contexts.
//
// Callers allocate a context of context_size bytes and free it with no
// further call, which OpenSSL's heap-allocated EVP contexts cannot offer;
// its MD5_CTX, SHA256_CTX and kin can. They are deprecated in OpenSSL 3.0,
// so this file alone is compiled with OPENSSL_SUPPRESS_DEPRECATED. They run
// the same hardware-accelerated block functions as EVP.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "cryptolib/kestrel.h"

#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cstring>

#include "cryptolib/check.h"

namespace {

// Small updates are staged in `block` and handed to OpenSSL a whole block
// at a time, so one-byte updates cost a copy and a compare. OpenSSL's own
// context therefore only ever sees whole blocks until the digest.
template <typename Ctx, uint32_t DigestSize, uint32_t BlockSize,
          int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, size_t),
          int (*Final)(unsigned char *, Ctx *)>
struct staged_hash {
  struct context {
    Ctx ctx;
    uint32_t fill; // bytes staged in block
    uint8_t block[BlockSize];
  };

  static void init(void *p) {
    auto *c = static_cast<context *>(p);
    Init(&c->ctx);
    c->fill = 0;
  }

  static void update(void *p, uint32_t length, const uint8_t *data) {
    auto *c = static_cast<context *>(p);
    if (length == 0)
      return;
    uint32_t room = BlockSize - c->fill;
    if (length < room) {
      memcpy(c->block + c->fill, data, length);
      c->fill += length;
      return;
    }
    if (c->fill != 0) {
      memcpy(c->block + c->fill, data, room);
      Update(&c->ctx, c->block, BlockSize);
      c->fill = 0;
      data += room;
      length -= room;
    }
    uint32_t whole = length - length % BlockSize;
    if (whole != 0)
      Update(&c->ctx, data, whole);
    memcpy(c->block, data + whole, length - whole);
    c->fill = length - whole;
  }

  static void digest(void *p, uint32_t length, uint8_t *out) {
    KESTREL_CHECK(length <= DigestSize);
    auto *c = static_cast<context *>(p);
    unsigned char full[DigestSize];
    Update(&c->ctx, c->block, c->fill);
    Final(full, &c->ctx);
    memcpy(out, full, length);
    init(p);
  }

  static constexpr hash_algorithm descriptor(const char *name) {
    return {name,  sizeof(context), DigestSize, BlockSize,
            &init, &update,         &digest};
  }
};

using md5 = staged_hash<MD5_CTX, MD5_DIGEST_LENGTH, MD5_CBLOCK, MD5_Init,
                        MD5_Update, MD5_Final>;
using ripemd160 =
    staged_hash<RIPEMD160_CTX, RIPEMD160_DIGEST_LENGTH, RIPEMD160_CBLOCK,
                RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>;
using sha1 = staged_hash<SHA_CTX, SHA_DIGEST_LENGTH, SHA_CBLOCK, SHA1_Init,
                         SHA1_Update, SHA1_Final>;
using sha224 = staged_hash<SHA256_CTX, SHA224_DIGEST_LENGTH, SHA256_CBLOCK,
                           SHA224_Init, SHA224_Update, SHA224_Final>;
using sha256 = staged_hash<SHA256_CTX, SHA256_DIGEST_LENGTH, SHA256_CBLOCK,
                           SHA256_Init, SHA256_Update, SHA256_Final>;
using sha384 = staged_hash<SHA512_CTX, SHA384_DIGEST_LENGTH, SHA512_CBLOCK,
                           SHA384_Init, SHA384_Update, SHA384_Final>;
using sha512 = staged_hash<SHA512_CTX, SHA512_DIGEST_LENGTH, SHA512_CBLOCK,
                           SHA512_Init, SHA512_Update, SHA512_Final>;

} // namespace

const hash_algorithm kestrel_md5 = md5::descriptor("md5");
const hash_algorithm kestrel_ripemd160 = ripemd160::descriptor("ripemd160");
const hash_algorithm kestrel_sha1 = sha1::descriptor("sha1");
const hash_algorithm kestrel_sha224 = sha224::descriptor("sha224");
const hash_algorithm kestrel_sha256 = sha256::descriptor("sha256");
const hash_algorithm kestrel_sha384 = sha384::descriptor("sha384");
const hash_algorithm kestrel_sha512 = sha512::descriptor("sha512");

const hash_algorithm *const kestrel_hashes[] = {
    &kestrel_md5,        &kestrel_ripemd160,  &kestrel_sha1,
    &kestrel_sha224,     &kestrel_sha256,     &kestrel_sha384,
    &kestrel_sha512,     &kestrel_blake2b512, &kestrel_blake2s256,
    &kestrel_blake2b256, &kestrel_blake2b384, nullptr,
};
