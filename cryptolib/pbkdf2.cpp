// PBKDF2 over the layer's HMAC, PKCS#12's derivation over a hash context
// of its own.
#include "cryptolib/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/hmac.h"
#include "cryptolib/wipe.h"

namespace {

// Room for a context of any hash the derivations take.
constexpr size_t context_room = 512;

// A hash context on the stack, wiped at the end of its scope.
struct context {
  alignas(16) uint8_t bytes[context_room];
  ~context() { kestrel_wipe(bytes, sizeof bytes); }
};

} // namespace

bool kestrel_pbkdf2_hmac(const hash_algorithm *h, const uint8_t *passphrase,
                         size_t passphrase_length, const uint8_t *salt,
                         size_t salt_length, uint32_t iterations, uint8_t *out,
                         size_t length) {
  if (iterations == 0 || salt_length > UINT32_MAX)
    return false;
  kestrel_hmac_key key(h, passphrase, passphrase_length);
  uint32_t size = h->digest_size;
  uint8_t u[kestrel_max_digest_size], t[kestrel_max_digest_size];
  for (uint32_t block = 1; length > 0; block++) {
    const uint8_t number[4] = {
        static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
        static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    {
      kestrel_hmac mac(key);
      mac.update(salt_length, salt);
      mac.update(4, number);
      mac.finish(u);
    }
    memcpy(t, u, size);
    for (uint32_t i = 1; i < iterations; i++) {
      kestrel_hmac mac(key);
      mac.update(size, u);
      mac.finish(u);
      for (uint32_t j = 0; j < size; j++)
        t[j] ^= u[j];
    }
    size_t n = std::min<size_t>(length, size);
    memcpy(out, t, n);
    out += n;
    length -= n;
  }
  kestrel_wipe(u, sizeof u);
  kestrel_wipe(t, sizeof t);
  return true;
}

bool kestrel_pkcs12_sha1(const uint8_t *passphrase, size_t passphrase_length,
                         const uint8_t *salt, size_t salt_length, uint8_t id,
                         uint32_t iterations, uint8_t *out, size_t length) {
  constexpr uint32_t u = 20, v = 64; // SHA-1's output and block
  if (iterations == 0 || passphrase_length > INT32_MAX ||
      salt_length > UINT32_MAX / 2)
    return false;
  // The passphrase as libcrypto's own derivation takes it (none without
  // a passphrase at all).
  uint8_t *bmp = nullptr;
  int bmp_length = 0;
  if (passphrase != nullptr &&
      OPENSSL_utf82uni(reinterpret_cast<const char *>(passphrase),
                       static_cast<int>(passphrase_length), &bmp,
                       &bmp_length) == nullptr)
    return false;
  // I = S || P, each repeated to a whole number of blocks.
  auto whole = [](size_t n) { return (n + v - 1) / v * v; };
  size_t s_length = whole(salt_length), p_length = whole(bmp_length);
  size_t i_length = s_length + p_length;
  auto *i_bytes = static_cast<uint8_t *>(OPENSSL_malloc(i_length + 1));
  if (i_bytes == nullptr) {
    if (bmp != nullptr)
      OPENSSL_clear_free(bmp, static_cast<size_t>(bmp_length));
    return false;
  }
  for (size_t k = 0; k < s_length; k++)
    i_bytes[k] = salt[k % salt_length];
  for (size_t k = 0; k < p_length; k++)
    i_bytes[s_length + k] = bmp[k % bmp_length];
  if (bmp != nullptr)
    OPENSSL_clear_free(bmp, static_cast<size_t>(bmp_length));
  uint8_t d[v];
  memset(d, id, v);
  const hash_algorithm *h = &kestrel_sha1;
  context c;
  uint8_t a[u], b[v];
  for (;;) {
    // A = H^c(D || I).
    h->init(c.bytes);
    h->update(c.bytes, v, d);
    h->update(c.bytes, static_cast<uint32_t>(i_length), i_bytes);
    h->digest(c.bytes, u, a);
    for (uint32_t k = 1; k < iterations; k++) {
      h->update(c.bytes, u, a);
      h->digest(c.bytes, u, a);
    }
    size_t n = std::min<size_t>(length, u);
    memcpy(out, a, n);
    out += n;
    length -= n;
    if (length == 0)
      break;
    // Each block of I becomes I_j + B + 1, B = A repeated.
    for (uint32_t k = 0; k < v; k++)
      b[k] = a[k % u];
    for (size_t j = 0; j < i_length; j += v) {
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += i_bytes[j + k] + b[k];
        i_bytes[j + k] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  OPENSSL_clear_free(i_bytes, i_length + 1);
  kestrel_wipe(a, sizeof a);
  kestrel_wipe(b, sizeof b);
  return true;
}
