// GMP numbers to and from bytes, and GMP's memory functions that clear
// what they free.
#include "cryptolib/mpz.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cryptolib/buffer.h"
#include "cryptolib/wipe.h"

static_assert(GMP_NAIL_BITS == 0, "limbs hold whole bytes");

namespace {

constexpr size_t limb_bytes = sizeof(mp_limb_t);

// A limb and its big-endian bytes, the one from the other.
mp_limb_t swap_limb(mp_limb_t limb) {
  if constexpr (std::endian::native == std::endian::big)
    return limb;
  else if constexpr (limb_bytes == 8)
    return static_cast<mp_limb_t>(__builtin_bswap64(limb));
  else
    return static_cast<mp_limb_t>(__builtin_bswap32(limb));
}

// Out of memory, kestrel_xrealloc ends the process with its message.
void *allocate_limbs(size_t size) {
  void *p = malloc(size);
  return p != nullptr ? p : kestrel_xrealloc(nullptr, nullptr, size);
}

void *reallocate_limbs(void *old, size_t old_size, size_t new_size) {
  void *p = allocate_limbs(new_size);
  memcpy(p, old, old_size < new_size ? old_size : new_size);
  kestrel_wipe(old, old_size);
  free(old);
  return p;
}

void free_limbs(void *p, size_t size) {
  kestrel_wipe(p, size);
  free(p);
}

} // namespace

void kestrel_mpz_clear_freed_memory() {
  mp_set_memory_functions(allocate_limbs, reallocate_limbs, free_limbs);
}

void kestrel_mpz_set_bytes(mpz_t x, size_t length, const uint8_t *bytes) {
  size_t limbs = (length + limb_bytes - 1) / limb_bytes;
  if (limbs == 0) {
    mpz_set_ui(x, 0);
    return;
  }
  // Limb i holds the bytes that end limb_bytes * i from the end: whole
  // limbs a read each, then the few bytes in front.
  mp_limb_t *p = mpz_limbs_write(x, static_cast<mp_size_t>(limbs));
  const uint8_t *end = bytes + length;
  size_t whole = length / limb_bytes;
  // A counted loop, unrolled: a key's numbers are tens of limbs each.
#pragma GCC unroll 4
  for (size_t i = 0; i < whole; i++) {
    mp_limb_t limb;
    memcpy(&limb, end - limb_bytes * (i + 1), limb_bytes);
    p[i] = swap_limb(limb);
  }
  size_t i = whole;
  end -= limb_bytes * whole;
  if (end > bytes) {
    mp_limb_t limb = 0;
    for (const uint8_t *b = bytes; b < end; b++)
      limb = limb << 8 | *b;
    p[i] = limb;
  }
  mpz_limbs_finish(x, static_cast<mp_size_t>(limbs));
}

void kestrel_mpz_get_bytes(const mpz_t x, size_t length, uint8_t *bytes) {
  size_t limbs = mpz_size(x);
  const mp_limb_t *p = mpz_limbs_read(x);
  uint8_t *out = bytes + length;
  size_t whole = std::min(limbs, length / limb_bytes);
#pragma GCC unroll 4
  for (size_t i = 0; i < whole; i++) {
    mp_limb_t limb = swap_limb(p[i]);
    memcpy(out - limb_bytes * (i + 1), &limb, limb_bytes);
  }
  size_t i = whole;
  out -= limb_bytes * whole;
  // The low bytes of the next limb, or zeros in front.
  mp_limb_t limb = i < limbs ? p[i] : 0;
  while (out > bytes) {
    *--out = static_cast<uint8_t>(limb);
    limb >>= 8;
  }
}

bool kestrel_mpz_set_positive(mpz_t x, const kestrel_cursor *bytes,
                              unsigned max_bits) {
  if (!kestrel_is_positive_integer(bytes))
    return false;
  kestrel_mpz_set_bytes(x, bytes->length, bytes->data);
  return kestrel_mpz_within(x, max_bits);
}
