// Knuth's lagged Fibonacci generator, TAOCP vol. 2, section 3.6:
// X[j] = (X[j-100] - X[j-37]) mod 2^30, seeded by the 2002 revision of
// Knuth's ran_start, which ends with a warm-up of ten rounds of 199 numbers.
#include "cryptolib/kestrel.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int long_lag = 100;
constexpr int short_lag = 37;
constexpr uint32_t modulus = 1u << 30;
constexpr int separation = 70;

constexpr uint32_t subtract(uint32_t x, uint32_t y) {
  return (x - y) & (modulus - 1);
}

// Makes the `count` numbers (at most a batch) that follow the 100 of the
// state and returns the first of the `count` numbers at the head of the
// stream, which the state then leaves behind: X[j] = X[j-100] - X[j-37]
// along the window, whose lags are constants and whose loop has no
// wrap-around, so the compiler runs it in vector lanes. The numbers stay
// valid until the next call.
const uint32_t *take_numbers(kestrel_knuth_lfib_ctx *context, uint32_t count) {
  uint32_t *__restrict w = context->window;
  constexpr uint32_t size = long_lag + kestrel_knuth_lfib_batch;
  if (context->next + long_lag + count > size) {
    memmove(w, w + context->next, long_lag * sizeof *w);
    context->next = 0;
  }
  uint32_t *made = w + context->next + long_lag;
  for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(count); k++)
    made[k] = subtract(made[k - long_lag], made[k - short_lag]);
  const uint32_t *numbers = w + context->next;
  context->next += count;
  return numbers;
}

} // namespace

void kestrel_knuth_lfib_init(kestrel_knuth_lfib_ctx *context, uint32_t seed) {
  uint32_t x[long_lag + long_lag - 1];
  uint32_t ss = (seed + 2) & (modulus - 2);
  for (int j = 0; j < long_lag; j++) {
    x[j] = ss;
    ss <<= 1;
    if (ss >= modulus)
      ss -= modulus - 2;
  }
  x[1]++;
  ss = seed & (modulus - 1);
  for (int t = separation - 1; t != 0;) {
    // Square the polynomial, then reduce it modulo the recurrence.
    for (int j = long_lag - 1; j > 0; j--) {
      x[j + j] = x[j];
      x[j + j - 1] = 0;
    }
    for (int j = long_lag + long_lag - 2; j >= long_lag; j--) {
      x[j - (long_lag - short_lag)] =
          subtract(x[j - (long_lag - short_lag)], x[j]);
      x[j - long_lag] = subtract(x[j - long_lag], x[j]);
    }
    if (ss & 1) {
      // Multiply by z.
      for (int j = long_lag; j > 0; j--)
        x[j] = x[j - 1];
      x[0] = x[long_lag];
      x[short_lag] = subtract(x[short_lag], x[long_lag]);
    }
    if (ss != 0)
      ss >>= 1;
    else
      t--;
  }
  for (int j = 0; j < short_lag; j++)
    context->window[j + long_lag - short_lag] = x[j];
  for (int j = short_lag; j < long_lag; j++)
    context->window[j - short_lag] = x[j];
  context->next = 0;
  // The warm-up: ten rounds of 199 numbers, 1990 in all, are discarded.
  for (uint32_t left = 10 * (long_lag + long_lag - 1); left > 0;) {
    uint32_t count =
        left < kestrel_knuth_lfib_batch ? left : kestrel_knuth_lfib_batch;
    take_numbers(context, count);
    left -= count;
  }
}

namespace {

// Writes the three bytes of each number, most significant first. Four
// numbers, 12 bytes, go as two overlapping eight-byte stores, big-endian,
// of two numbers each; the last ones write byte by byte so that nothing
// is written past the end.
void put_numbers(const uint32_t *numbers, uint32_t count,
                 uint8_t *__restrict destination) {
  uint32_t k = 0;
  for (; k + 4 < count; k += 4) {
    // The low 24 bits of each: shifting by 40 drops the rest of the
    // first, the mask the rest of the second.
    uint64_t ab =
        uint64_t{numbers[k]} << 40 | uint64_t{numbers[k + 1] & 0xffffff} << 16;
    uint64_t cd = uint64_t{numbers[k + 2]} << 40 |
                  uint64_t{numbers[k + 3] & 0xffffff} << 16;
    ab = __builtin_bswap64(ab);
    cd = __builtin_bswap64(cd);
    memcpy(destination + 3 * k, &ab, 8);
    memcpy(destination + 3 * k + 6, &cd, 8);
  }
  for (; k < count; k++) {
    destination[3 * k] = static_cast<uint8_t>(numbers[k] >> 16);
    destination[3 * k + 1] = static_cast<uint8_t>(numbers[k] >> 8);
    destination[3 * k + 2] = static_cast<uint8_t>(numbers[k]);
  }
}

} // namespace

void kestrel_knuth_lfib_random(kestrel_knuth_lfib_ctx *context, uint32_t n,
                               uint8_t *destination) {
  // A batch of numbers at a time, bytes out after. A request that is not a
  // multiple of three ends with the leading one or two bytes of one more
  // number; the rest of it is dropped.
  uint32_t whole = n / 3;
  uint32_t rest = n % 3;
  uint32_t needed = whole + (rest != 0);
  while (needed > 0) {
    uint32_t count =
        needed < kestrel_knuth_lfib_batch ? needed : kestrel_knuth_lfib_batch;
    const uint32_t *numbers = take_numbers(context, count);
    uint32_t full = count < whole ? count : whole;
    put_numbers(numbers, full, destination);
    destination += 3 * full;
    whole -= full;
    needed -= count;
    if (full < count) {
      destination[0] = static_cast<uint8_t>(numbers[full] >> 16);
      if (rest == 2)
        destination[1] = static_cast<uint8_t>(numbers[full] >> 8);
    }
  }
}
