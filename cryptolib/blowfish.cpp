// Blowfish's rounds and its key schedule in pieces.
#include "cryptolib/blowfish.h"

#include <cstring>

#include "cryptolib/blowfish-pi.h"
#include "cryptolib/wipe.h"

namespace {

// Blowfish's sixteen rounds on (l, r); inlined into the key schedule,
// where nearly all of bcrypt's time goes.
[[gnu::always_inline]] inline void encipher_block(const kestrel_blowfish *bf,
                                                  uint32_t *l, uint32_t *r) {
  // P and the S-boxes are read through bf at each call, so a step of the key schedule sees the
  // entries that the steps before it have just stored.
  const uint32_t *p = bf->p;
  const uint32_t *s0 = bf->s[0], *s1 = bf->s[1], *s2 = bf->s[2], *s3 = bf->s[3];
  // The top byte of x indexes the first box and the lowest the last: 0x01020304 reads s0[1],
  // s1[2], s2[3] and s3[4]. Sums wrap at 32 bits, and since + and ^ do not associate, the grouping
  // must stay as it is.
  auto f = [&](uint32_t x) {
    return ((s0[x >> 24] + s1[(x >> 16) & 0xff]) ^ s2[(x >> 8) & 0xff]) +
           s3[x & 0xff];
  };
  uint32_t a = *l, b = *r;
#pragma GCC unroll 8
  // Each pass is two rounds. The halves trade roles instead of being swapped, so p[0] to p[15] go
  // in here, and the last two words are xored into the crossed halves when they are stored.
  for (int i = 0; i < 16; i += 2) {
    a ^= p[i];
    b ^= f(a) ^ p[i + 1];
    a ^= f(b);
  }
  *l = b ^ p[17];
  *r = a ^ p[16];
}

// The next big-endian word of `bytes`, read cyclically from *at.
inline uint32_t next_word(const uint8_t *bytes, size_t length, size_t *at) {
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) {
    // The byte is read before the wrap is tested, so length must be at least 1. With the three
    // bytes 1, 2, 3 the first word is 0x01020301 and the next 0x02030102.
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
  // The place in data runs on from P into the S-boxes. With 16 bytes of data, P's 18 words take 72
  // bytes, so the first S-box starts at byte 8 of data, not at 0.
  size_t at = 0;
  uint32_t l = 0, r = 0;
  auto step = [&](uint32_t *pair) {
    if constexpr (with_data) {
      l ^= next_word(data, data_length, &at);
      r ^= next_word(data, data_length, &at);
    }
    // l and r keep the previous block, which chains the steps. The result must be stored before
    // the next step, which enciphers under the changed state; this makes the work strictly
    // sequential, 9 + 4 * 128 = 521 blocks.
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

// Two blocks under two states, their rounds interleaved: two chains of
// lookups that depend on nothing of each other.
[[gnu::always_inline]] inline void encipher_two(const kestrel_blowfish *x,
                                                uint32_t *xl, uint32_t *xr,
                                                const kestrel_blowfish *y,
                                                uint32_t *yl, uint32_t *yr) {
  auto f = [](const kestrel_blowfish *bf, uint32_t v) {
    return ((bf->s[0][v >> 24] + bf->s[1][(v >> 16) & 0xff]) ^
            bf->s[2][(v >> 8) & 0xff]) +
           bf->s[3][v & 0xff];
  };
  uint32_t a = *xl, b = *xr, c = *yl, d = *yr;
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    // a and b belong to x, c and d to y; no line mixes the two pairs.
    a ^= x->p[i];
    c ^= y->p[i];
    b ^= f(x, a) ^ x->p[i + 1];
    d ^= f(y, c) ^ y->p[i + 1];
    a ^= f(x, b);
    c ^= f(y, d);
  }
  *xl = b ^ x->p[17];
  *xr = a ^ x->p[16];
  *yl = d ^ y->p[17];
  *yr = c ^ y->p[16];
}

// replace_state on two states at once.
template <bool with_data>
void replace_two(kestrel_blowfish *x, const uint8_t *x_data,
                 kestrel_blowfish *y, const uint8_t *y_data,
                 size_t data_length) {
  size_t x_at = 0, y_at = 0;
  uint32_t xl = 0, xr = 0, yl = 0, yr = 0;
  auto step = [&](uint32_t *x_pair, uint32_t *y_pair) {
    if constexpr (with_data) {
      xl ^= next_word(x_data, data_length, &x_at);
      xr ^= next_word(x_data, data_length, &x_at);
      yl ^= next_word(y_data, data_length, &y_at);
      yr ^= next_word(y_data, data_length, &y_at);
    }
    // Both blocks are finished before either pair is stored.
    encipher_two(x, &xl, &xr, y, &yl, &yr);
    x_pair[0] = xl;
    x_pair[1] = xr;
    y_pair[0] = yl;
    y_pair[1] = yr;
  };
  for (int i = 0; i < 18; i += 2)
    step(x->p + i, y->p + i);
  for (int box = 0; box < 4; box++)
    for (int i = 0; i < 256; i += 2)
      step(x->s[box] + i, y->s[box] + i);
}

// Only P takes key bytes, 18 words or 72 bytes: a shorter key repeats, and bytes after the 72nd
// have no effect.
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
  // The size is that of the whole record, 72 + 4096 = 4168 bytes, not of the pointer.
  kestrel_wipe(bf, sizeof *bf);
}

void kestrel_blowfish_encipher(const kestrel_blowfish *bf, uint32_t *l,
                               uint32_t *r) {
  encipher_block(bf, l, r);
}

void kestrel_blowfish_expand0(kestrel_blowfish *bf, const uint8_t *key,
                              size_t key_length) {
  // The key has to be in P first, since the replacement enciphers with it.
  xor_key(bf, key, key_length);
  // The null data is never read: without with_data the reads are not compiled in.
  replace_state<false>(bf, nullptr, 0);
}

void kestrel_blowfish_expand(kestrel_blowfish *bf, const uint8_t *data,
                             size_t data_length, const uint8_t *key,
                             size_t key_length) {
  xor_key(bf, key, key_length);
  replace_state<true>(bf, data, data_length);
}

void kestrel_blowfish_expand0_two(kestrel_blowfish *x, const uint8_t *x_key,
                                  kestrel_blowfish *y, const uint8_t *y_key,
                                  size_t key_length) {
  // x and y must be different states; one state passed twice would take both keys into its P.
  xor_key(x, x_key, key_length);
  xor_key(y, y_key, key_length);
  replace_two<false>(x, nullptr, y, nullptr, 0);
}

void kestrel_blowfish_expand_two(kestrel_blowfish *x, const uint8_t *x_data,
                                 const uint8_t *x_key, kestrel_blowfish *y,
                                 const uint8_t *y_data, const uint8_t *y_key,
                                 size_t data_length, size_t key_length) {
  xor_key(x, x_key, key_length);
  xor_key(y, y_key, key_length);
  replace_two<true>(x, x_data, y, y_data, data_length);
}

void kestrel_blowfish_encipher_two(const kestrel_blowfish *x, uint32_t *xl,
                                   uint32_t *xr, const kestrel_blowfish *y,
                                   uint32_t *yl, uint32_t *yr) {
  encipher_two(x, xl, xr, y, yl, yr);
}
