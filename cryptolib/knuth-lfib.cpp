// Knuth's lagged Fibonacci generator, TAOCP vol. 2, section 3.6:
// X[j] = (X[j-100] - X[j-37]) mod 2^30, seeded by the 2002 revision of
// Knuth's ran_start, which ends with a warm-up of ten rounds of 199 numbers.
#include "cryptolib/kestrel.h"

namespace {

constexpr int long_lag = 100;
constexpr int short_lag = 37;
constexpr uint32_t modulus = 1u << 30;
constexpr int separation = 70;

constexpr uint32_t subtract(uint32_t x, uint32_t y) {
  return (x - y) & (modulus - 1);
}

// Returns the number at the head of the stream and advances it.
inline uint32_t next_number(kestrel_knuth_lfib_ctx *context) {
  uint32_t i = context->next;
  uint32_t j = i + (long_lag - short_lag);
  if (j >= long_lag)
    j -= long_lag;
  uint32_t value = context->x[i];
  // x[i] becomes the number 100 places on: X[n+100] = X[n] - X[n+63].
  context->x[i] = subtract(value, context->x[j]);
  context->next = i + 1 == long_lag ? 0 : i + 1;
  return value;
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
    context->x[j + long_lag - short_lag] = x[j];
  for (int j = short_lag; j < long_lag; j++)
    context->x[j - short_lag] = x[j];
  context->next = 0;
  // The warm-up: ten rounds of 199 numbers, 1990 in all, are discarded.
  for (int j = 0; j < 10 * (long_lag + long_lag - 1); j++)
    next_number(context);
}

void kestrel_knuth_lfib_random(kestrel_knuth_lfib_ctx *context, uint32_t n,
                               uint8_t *destination) {
  for (; n >= 3; n -= 3) {
    uint32_t value = next_number(context);
    destination[0] = static_cast<uint8_t>(value >> 16);
    destination[1] = static_cast<uint8_t>(value >> 8);
    destination[2] = static_cast<uint8_t>(value);
    destination += 3;
  }
  if (n != 0) {
    uint32_t value = next_number(context);
    destination[0] = static_cast<uint8_t>(value >> 16);
    if (n == 2)
      destination[1] = static_cast<uint8_t>(value >> 8);
  }
}
