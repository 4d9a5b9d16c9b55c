// Knuth's lagged Fibonacci generator, TAOCP vol. 2, section 3.6:
// X[j] = (X[j-100] - X[j-37]) mod 2^30, seeded by the 2002 revision of
// Knuth's ran_start, which ends with a warm-up of ten rounds of 199 numbers.
#include "cryptolib/kestrel.h"

#include <cstring>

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

namespace {

// Writes the three bytes of each number, most significant first. Four
// numbers, 12 bytes, go as two overlapping eight-byte stores, big-endian,
// of two numbers each; the last group writes byte by byte so that nothing
// is written past the end.
inline void put_numbers(const uint32_t *numbers, uint32_t count,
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

// Takes the next `count` numbers (at most `batch`) into w[0, count) and
// leaves the state on the number after them. The state, read out in
// stream order, fills w[0, 100); the recurrence X[j] = X[j-100] - X[j-37]
// then runs on along w, and the 100 numbers after the ones taken become
// the state. The lags are constants and the loop has no wrap-around, so
// the compiler runs it in vector lanes.
constexpr uint32_t batch = 256;

void take_numbers(kestrel_knuth_lfib_ctx *context, uint32_t count,
                  uint32_t *__restrict w) {
  if (context->next != 0) {
    // Once only: the state then stays in stream order.
    uint32_t head = context->next;
    memcpy(w, context->x + head, (long_lag - head) * sizeof *w);
    memcpy(w + (long_lag - head), context->x, head * sizeof *w);
    memcpy(context->x, w, sizeof context->x);
    context->next = 0;
  }
  memcpy(w, context->x, sizeof context->x);
  for (uint32_t j = long_lag; j < long_lag + count; j++)
    w[j] = subtract(w[j - long_lag], w[j - short_lag]);
  memcpy(context->x, w + count, sizeof context->x);
}

} // namespace

void kestrel_knuth_lfib_random(kestrel_knuth_lfib_ctx *context, uint32_t n,
                               uint8_t *destination) {
  // Numbers go through a local window in batches, bytes out after. A
  // request that is not a multiple of three ends with the leading one or
  // two bytes of one more number; the rest of it is dropped.
  uint32_t numbers[long_lag + batch];
  uint32_t whole = n / 3;
  uint32_t rest = n % 3;
  uint32_t needed = whole + (rest != 0);
  while (needed > 0) {
    uint32_t count = needed < batch ? needed : batch;
    take_numbers(context, count, numbers);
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
