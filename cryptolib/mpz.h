// GMP numbers as the public-key layer keeps them: to and from big-endian
// bytes, their size in bits, and memory that is cleared when GMP lets it
// go.
#pragma once

#include <gmp.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cryptolib/cursor.h"

// x becomes the number the bytes encode when they are a positive integer
// (kestrel_is_positive_integer) of at most `max_bits` bits (0: any);
// false otherwise.
bool kestrel_mpz_set_positive(mpz_t x, const kestrel_cursor *bytes,
                              unsigned max_bits);
// x becomes the unsigned big-endian number of `length` bytes.
void kestrel_mpz_set_bytes(mpz_t x, size_t length, const uint8_t *bytes);
// Writes the low `length` bytes of x >= 0, big-endian, zeros in front.
void kestrel_mpz_get_bytes(const mpz_t x, size_t length, uint8_t *bytes);
// Gives GMP memory functions that clear every block before it is freed or
// left by a reallocation, so that no key's limbs stay behind in freed
// memory; running out of memory ends the process as kestrel_xrealloc
// does. For every number made afterwards.
void kestrel_mpz_clear_freed_memory();
// The bits of |x|, none for zero: mpz_sizeinbase(x, 2) without its call.
inline size_t kestrel_mpz_bits(const mpz_t x) {
  size_t limbs = mpz_size(x);
  return limbs == 0 ? 0
                    : (limbs - 1) * GMP_NUMB_BITS +
                          std::bit_width(mpz_getlimbn(x, limbs - 1));
}

// Whether x has at most `limit` bits; a limit of 0 means none.
inline bool kestrel_mpz_within(const mpz_t x, unsigned limit) {
  return limit == 0 || kestrel_mpz_bits(x) <= limit;
}
