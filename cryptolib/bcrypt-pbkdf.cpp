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

// The magic text as bcrypt enciphers it: eight big-endian words.
void magic_words(uint32_t *words) {
  for (int i = 0; i < 8; i++) {
    words[i] = 0;
    for (int k = 0; k < 4; k++)
      words[i] = words[i] << 8 | static_cast<uint8_t>(magic[4 * i + k]);
  }
}

void put_words(const uint32_t *words, uint8_t *out) {
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++)
      out[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
}

// bcrypt's hash of a SHA-512 digest of the passphrase and one of a salt:
// the state salted and keyed by the digests, keyed 64 times more by each
// in turn, then the magic text enciphered 64 times; its words out in
// little-endian order.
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
  magic_words(words);
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 8; j += 2)
      kestrel_blowfish_encipher(&bf, &words[j], &words[j + 1]);
  put_words(words, out);
  kestrel_wipe(words, sizeof words);
  kestrel_blowfish_clear(&bf);
}

// The same for two salts at once (two blocks of the derivation, which depend on
// nothing of each other), their work interleaved.
void bcrypt_hash_two(const uint8_t *hashed_passphrase, const uint8_t *x_salt,
                     const uint8_t *y_salt, uint8_t *x_out, uint8_t *y_out) {
  kestrel_blowfish x, y;
  kestrel_blowfish_init(&x);
  kestrel_blowfish_init(&y);
  kestrel_blowfish_expand_two(&x, x_salt, hashed_passphrase, &y, y_salt,
                              hashed_passphrase, 64, 64);
  for (int i = 0; i < 64; i++) {
    kestrel_blowfish_expand0_two(&x, x_salt, &y, y_salt, 64);
    kestrel_blowfish_expand0_two(&x, hashed_passphrase, &y, hashed_passphrase,
                                 64);
  }
  uint32_t xw[8], yw[8];
  magic_words(xw);
  magic_words(yw);
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 8; j += 2)
      kestrel_blowfish_encipher_two(&x, &xw[j], &xw[j + 1], &y, &yw[j],
                                    &yw[j + 1]);
  put_words(xw, x_out);
  put_words(yw, y_out);
  kestrel_wipe(xw, sizeof xw);
  kestrel_wipe(yw, sizeof yw);
  kestrel_blowfish_clear(&x);
  kestrel_blowfish_clear(&y);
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
      twin_block[hash_size];
  sha512(context, hashed_passphrase, {{passphrase, passphrase_length}});
  // Each count's block: the first round from SHA-512 of the salt and the
  // count, each other from SHA-512 of the round before, all xored. The
  // blocks are computed two at a time, a last odd one alone.
  uint8_t sums[max_length / hash_size][hash_size];
  uint8_t hashed_twin[64];
  for (size_t count = 1; count <= stride; count += 2) {
    bool two = count + 1 <= stride;
    uint8_t *x_sum = sums[count - 1], *y_sum = two ? sums[count] : nullptr;
    for (size_t k = 0; k < (two ? 2u : 1u); k++) {
      auto n = static_cast<uint32_t>(count + k);
      uint8_t counter[4] = {
          static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      sha512(context, k == 0 ? hashed_salt : hashed_twin,
             {{salt, salt_length}, {counter, 4}});
    }
    for (uint32_t round = 0; round < rounds; round++) {
      if (round != 0) {
        sha512(context, hashed_salt, {{block, sizeof block}});
        if (two)
          sha512(context, hashed_twin, {{twin_block, sizeof twin_block}});
      }
      if (two)
        bcrypt_hash_two(hashed_passphrase, hashed_salt, hashed_twin, block,
                        twin_block);
      else
        bcrypt_hash(hashed_passphrase, hashed_salt, block);
      for (size_t i = 0; i < hash_size; i++) {
        x_sum[i] = round == 0 ? block[i] : x_sum[i] ^ block[i];
        if (two)
          y_sum[i] = round == 0 ? twin_block[i] : y_sum[i] ^ twin_block[i];
      }
    }
  }
  // Count c's bytes go to every stride-th place from c - 1.
  for (size_t count = 1; count <= stride; count++)
    for (size_t i = 0; i < amount; i++) {
      size_t place = i * stride + (count - 1);
      if (place < length)
        out[place] = sums[count - 1][i];
    }
  kestrel_wipe(sums, sizeof sums);
  kestrel_wipe(hashed_twin, sizeof hashed_twin);
  kestrel_wipe(twin_block, sizeof twin_block);
  kestrel_wipe(hashed_passphrase, sizeof hashed_passphrase);
  kestrel_wipe(hashed_salt, sizeof hashed_salt);
  kestrel_wipe(block, sizeof block);
  kestrel_wipe(context, kestrel_sha512.context_size);
  free(context);
  return true;
}
