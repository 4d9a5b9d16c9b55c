// Blowfish's rounds and its key schedule in pieces.
#include "cryptolib/blowfish.h"

#include <cstring>

#include "cryptolib/blowfish-pi.h"
#include "cryptolib/wipe.h"

namespace {

inline uint32_t round_function(const kestrel_blowfish *bf, uint32_t x) {
  return ((bf->s[0][x >> 24] + bf->s[1][(x >> 16) & 0xff]) ^
          bf->s[2][(x >> 8) & 0xff]) +
         bf->s[3][x & 0xff];
}

// Blowfish's sixteen rounds on (l, r); inlined into the key schedule,
// where nearly all of bcrypt's time goes.
[[gnu::always_inline]] inline void encipher_block(const kestrel_blowfish *bf,
                                                  uint32_t *l, uint32_t *r) {
  uint32_t a = *l, b = *r;
  for (int i = 0; i < 16; i += 2) {
    a ^= bf->p[i];
    b ^= round_function(bf, a);
    b ^= bf->p[i + 1];
    a ^= round_function(bf, b);
  }
  *l = b ^ bf->p[17];
  *r = a ^ bf->p[16];
}

// The next big-endian word of `bytes`, read cyclically from *at.
inline uint32_t next_word(const uint8_t *bytes, size_t length, size_t *at) {
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) {
    word = word << 8 | bytes[*at];
    *at = *at + 1 == length ? 0 : *at + 1;
  }
  return word;
}

// The key schedule's second half: every word of P and then of the S-boxes
// replaced, two at a time, by the enciphered block; with `data`, each
// block xored first with its next two words.
template <bool with_data>
void replace_state(kestrel_blowfish *bf, const uint8_t *data,
                   size_t data_length) {
  size_t at = 0;
  uint32_t l = 0, r = 0;
  auto step = [&](uint32_t *pair) {
    if constexpr (with_data) {
      l ^= next_word(data, data_length, &at);
      r ^= next_word(data, data_length, &at);
    }
    encipher_block(bf, &l, &r);
    pair[0] = l;
    pair[1] = r;
  };
  for (int i = 0; i < 18; i += 2)
    step(bf->p + i);
  for (auto &box : bf->s)
    for (int i = 0; i < 256; i += 2)
      step(box + i);
}

void xor_key(kestrel_blowfish *bf, const uint8_t *key, size_t key_length) {
  size_t at = 0;
  for (uint32_t &word : bf->p)
    word ^= next_word(key, key_length, &at);
}

} // namespace

void kestrel_blowfish_init(kestrel_blowfish *bf) {
  memcpy(bf->p, blowfish_pi_p, sizeof bf->p);
  memcpy(bf->s, blowfish_pi_s, sizeof bf->s);
}

void kestrel_blowfish_clear(kestrel_blowfish *bf) {
  kestrel_wipe(bf, sizeof *bf);
}

void kestrel_blowfish_encipher(const kestrel_blowfish *bf, uint32_t *l,
                               uint32_t *r) {
  encipher_block(bf, l, r);
}

void kestrel_blowfish_expand0(kestrel_blowfish *bf, const uint8_t *key,
                              size_t key_length) {
  xor_key(bf, key, key_length);
  replace_state<false>(bf, nullptr, 0);
}

void kestrel_blowfish_expand(kestrel_blowfish *bf, const uint8_t *data,
                             size_t data_length, const uint8_t *key,
                             size_t key_length) {
  xor_key(bf, key, key_length);
  replace_state<true>(bf, data, data_length);
}
