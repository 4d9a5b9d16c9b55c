// Blowfish with its key schedule in the two pieces bcrypt needs: the
// state from pi, and an expansion of the state by a key (and by data)
// without going back to pi. The standard key schedule is the one after the
// other. The record is wiped by kestrel_blowfish_clear.
#pragma once

#include <cstddef>
#include <cstdint>

struct kestrel_blowfish {
  uint32_t p[18];
  uint32_t s[4][256];
};

// The state from pi, before any key.
void kestrel_blowfish_init(kestrel_blowfish *bf);
void kestrel_blowfish_clear(kestrel_blowfish *bf);

// Enciphers the block (l, r) in place.
void kestrel_blowfish_encipher(const kestrel_blowfish *bf, uint32_t *l,
                               uint32_t *r);

// The key schedule on the current state: P xored with the key's bytes
// read cyclically as big-endian words, then the P-array and the S-boxes
// replaced in order by the enciphered blocks, each block the encipherment
// of the one before (from zero). `key_length` is at least 1.
void kestrel_blowfish_expand0(kestrel_blowfish *bf, const uint8_t *key,
                              size_t key_length);
// The same, each block first xored with the next two words of `data`,
// read cyclically too (bcrypt's salted schedule).
void kestrel_blowfish_expand(kestrel_blowfish *bf, const uint8_t *data,
                             size_t data_length, const uint8_t *key,
                             size_t key_length);

// The same on two states at once, each with its own key (and data) of one
// length: two schedules that depend on nothing of each other, their rounds
// interleaved so that a processor runs them side by side. Each state ends
// as the one-state call leaves it.
void kestrel_blowfish_expand0_two(kestrel_blowfish *x, const uint8_t *x_key,
                                  kestrel_blowfish *y, const uint8_t *y_key,
                                  size_t key_length);
void kestrel_blowfish_expand_two(kestrel_blowfish *x, const uint8_t *x_data,
                                 const uint8_t *x_key, kestrel_blowfish *y,
                                 const uint8_t *y_data, const uint8_t *y_key,
                                 size_t data_length, size_t key_length);
void kestrel_blowfish_encipher_two(const kestrel_blowfish *x, uint32_t *xl,
                                   uint32_t *xr, const kestrel_blowfish *y,
                                   uint32_t *yl, uint32_t *yr);
