// Knuth's lagged Fibonacci generator, the crypto library's source of
// repeatable test data.
#pragma once

#include <cstdint>

// Knuth's lagged Fibonacci generator (lags 100 and 37, modulus 2^30).
// window[next, next + 100) holds the next 100 numbers of the stream, in
// order. Numbers after them are made in place, 256 at most per step, and
// the 100 move back to the front when the window runs out of room.
constexpr uint32_t kestrel_knuth_lfib_batch = 256;

struct kestrel_knuth_lfib_ctx {
  uint32_t window[100 + kestrel_knuth_lfib_batch];
  uint32_t next;
};

void kestrel_knuth_lfib_init(kestrel_knuth_lfib_ctx *context, uint32_t seed);
// Fills n bytes, three from each number (its low 24 bits, most significant
// first). A final partial group takes the leading bytes of one more number.
void kestrel_knuth_lfib_random(kestrel_knuth_lfib_ctx *context, uint32_t n,
                               uint8_t *destination);
