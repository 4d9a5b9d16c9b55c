// bcrypt_pbkdf over Blowfish's pieces and the SHA-512 descriptor.
#include "cryptolib/bcrypt-pbkdf.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "cryptolib/blowfish.h"
#include "cryptolib/hash.h"
#include "cryptolib/wipe.h"

namespace {

constexpr size_t hash_size = 32;
constexpr size_t max_length = 1024;
constexpr char magic[] = "OxychromaticBlowfishSwatDynamite";
static_assert(sizeof magic - 1 == hash_size);

// bcrypt's hash of two 64-byte SHA-512 digests: the state salted and keyed
// by them, keyed 64 times more by each in turn, then the magic text
// enciphered 64 times; its words out in little-endian order.
void bcrypt_hash(const uint8_t *hashed_passphrase, const uint8_t *hashed_salt,
                 uint8_t *out) {
  kestrel_blowfish bf;
  kestrel_blowfish_init(&bf);
  kestrel_blowfish_expand(&bf, hashed_salt, 64, hashed_passphrase, 64);
  for (int i = 0; i < 64; i++) {
    kestrel_blowfish_expand0(&bf, hashed_salt, 64);
    kestrel_blowfish_expand0(&bf, hashed_passphrase, 64);
  }
  uint32_t words[8];
  for (int i = 0; i < 8; i++)
    words[i] =
        static_cast<uint32_t>(static_cast<uint8_t>(magic[4 * i])) << 24 |
        static_cast<uint32_t>(static_cast<uint8_t>(magic[4 * i + 1])) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(magic[4 * i + 2])) << 8 |
        static_cast<uint8_t>(magic[4 * i + 3]);
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 8; j += 2)
      kestrel_blowfish_encipher(&bf, &words[j], &words[j + 1]);
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++)
      out[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
  kestrel_wipe(words, sizeof words);
  kestrel_blowfish_clear(&bf);
}

// SHA-512 of the pieces, one after the other.
void sha512(void *context, uint8_t *digest,
            std::initializer_list<std::pair<const uint8_t *, size_t>> pieces) {
  const hash_algorithm &h = kestrel_sha512;
  h.init(context);
  for (const auto &[bytes, length] : pieces)
    h.update(context, static_cast<uint32_t>(length), bytes);
  h.digest(context, 64, digest);
}

} // namespace

bool kestrel_bcrypt_pbkdf(const uint8_t *passphrase, size_t passphrase_length,
                          const uint8_t *salt, size_t salt_length,
                          uint32_t rounds, uint8_t *out, size_t length) {
  if (passphrase_length == 0 || salt_length == 0 || salt_length > 1 << 20 ||
      rounds == 0 || length == 0 || length > max_length)
    return false;
  size_t stride = (length + hash_size - 1) / hash_size;
  size_t amount = (length + stride - 1) / stride;
  void *context = malloc(kestrel_sha512.context_size);
  if (context == nullptr)
    return false;
  uint8_t hashed_passphrase[64], hashed_salt[64], block[hash_size],
      sum[hash_size];
  sha512(context, hashed_passphrase, {{passphrase, passphrase_length}});
  size_t left = length;
  for (uint32_t count = 1; left > 0; count++) {
    uint8_t counter[4] = {
        static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
        static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    sha512(context, hashed_salt, {{salt, salt_length}, {counter, 4}});
    bcrypt_hash(hashed_passphrase, hashed_salt, block);
    memcpy(sum, block, sizeof sum);
    for (uint32_t round = 1; round < rounds; round++) {
      sha512(context, hashed_salt, {{block, sizeof block}});
      bcrypt_hash(hashed_passphrase, hashed_salt, block);
      for (size_t i = 0; i < hash_size; i++)
        sum[i] ^= block[i];
    }
    // The block's bytes go to every stride-th place from count - 1.
    size_t placed = 0;
    for (; placed < amount; placed++) {
      size_t place = placed * stride + (count - 1);
      if (place >= length)
        break;
      out[place] = sum[placed];
    }
    left -= placed;
  }
  kestrel_wipe(hashed_passphrase, sizeof hashed_passphrase);
  kestrel_wipe(hashed_salt, sizeof hashed_salt);
  kestrel_wipe(block, sizeof block);
  kestrel_wipe(sum, sizeof sum);
  kestrel_wipe(context, kestrel_sha512.context_size);
  free(context);
  return true;
}
