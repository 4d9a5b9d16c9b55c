#include <gtest/gtest.h>

#include <vector>

#include "cryptolib/kestrel.h"

namespace {

std::vector<uint8_t> take(kestrel_knuth_lfib_ctx *state, uint32_t n) {
  std::vector<uint8_t> out(n);
  kestrel_knuth_lfib_random(state, n, out.data());
  return out;
}

// Knuth's self-check: after seeding with 310952 the number at position
// 2009 * 1009 of the stream is 995235265 (0x3b5215c1). Its low 24 bits are
// the three bytes it gives; the recurrence mod 2^24 depends on nothing
// above them, so a wrong seeding or lag shows here.
TEST(KnuthLfibTest, KnuthSelfCheck) {
  kestrel_knuth_lfib_ctx state;
  kestrel_knuth_lfib_init(&state, 310952);
  std::vector<uint8_t> skip(3 * 1009);
  for (int i = 0; i < 2009; i++)
    kestrel_knuth_lfib_random(&state, 3 * 1009, skip.data());
  EXPECT_EQ(take(&state, 3), (std::vector<uint8_t>{0x52, 0x15, 0xc1}));
}

TEST(KnuthLfibTest, SameSeedSameStreamOtherSeedOtherStream) {
  kestrel_knuth_lfib_ctx a, b, c;
  kestrel_knuth_lfib_init(&a, 1);
  kestrel_knuth_lfib_init(&b, 1);
  kestrel_knuth_lfib_init(&c, 2);
  std::vector<uint8_t> first = take(&a, 5000);
  EXPECT_EQ(first, take(&b, 5000));
  EXPECT_NE(first, take(&c, 5000));
  // Reseeding starts the stream over.
  kestrel_knuth_lfib_init(&a, 1);
  EXPECT_EQ(take(&a, 5000), first);
}

TEST(KnuthLfibTest, PartialGroupDropsTheRestOfItsNumber) {
  kestrel_knuth_lfib_ctx whole, split;
  kestrel_knuth_lfib_init(&whole, 4294967295u);
  kestrel_knuth_lfib_init(&split, 4294967295u);
  std::vector<uint8_t> w = take(&whole, 12);   // numbers 0 to 3
  std::vector<uint8_t> one = take(&split, 4);  // number 0, 1 byte of number 1
  std::vector<uint8_t> two = take(&split, 2);  // 2 bytes of number 2
  std::vector<uint8_t> rest = take(&split, 3); // number 3
  EXPECT_EQ(one, std::vector<uint8_t>(w.begin(), w.begin() + 4));
  EXPECT_EQ(two, std::vector<uint8_t>(w.begin() + 6, w.begin() + 8));
  EXPECT_EQ(rest, std::vector<uint8_t>(w.begin() + 9, w.end()));
}

// The stream by its definition, one number at a time, from the first 100
// numbers after seeding (which are the seeded state): X[n+100] = X[n] -
// X[n+63]. It runs modulo 2^24, which is all that the bytes show and all
// that the low 24 bits of the recurrence depend on.
struct reference_stream {
  uint32_t x[100]; // x[(head + k) % 100] is the number k places on
  uint32_t head = 0;

  explicit reference_stream(uint32_t seed) {
    kestrel_knuth_lfib_ctx fresh;
    kestrel_knuth_lfib_init(&fresh, seed);
    std::vector<uint8_t> first = ::take(&fresh, 300);
    for (int k = 0; k < 100; k++)
      x[k] = uint32_t{first[3 * k]} << 16 | uint32_t{first[3 * k + 1]} << 8 |
             first[3 * k + 2];
  }

  uint32_t next() {
    uint32_t value = x[head];
    x[head] = (value - x[(head + 63) % 100]) & 0xffffff;
    head = (head + 1) % 100;
    return value;
  }

  std::vector<uint8_t> take(uint32_t n) {
    std::vector<uint8_t> out;
    for (; n >= 3; n -= 3) {
      uint32_t v = next();
      out.insert(out.end(),
                 {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)});
    }
    if (n != 0) {
      uint32_t v = next();
      out.push_back(static_cast<uint8_t>(v >> 16));
      if (n == 2)
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
  }
};

TEST(KnuthLfibTest, BatchesMatchTheNumberAtATimeDefinition) {
  const std::vector<uint32_t> sizes[] = {
      {1},
      {2},
      {3},
      {499},
      {500},
      {501},
      {1, 2, 3, 499, 500, 501, 7, 300, 0, 1000, 768, 769, 4}};
  for (uint32_t seed : {1u, 2u, 310952u, 4294967295u}) {
    for (const std::vector<uint32_t> &pattern : sizes) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << ", first size " << pattern[0]);
      kestrel_knuth_lfib_ctx fast;
      kestrel_knuth_lfib_init(&fast, seed);
      reference_stream slow(seed);
      // A long stretch: the pattern repeated over some 100,000 bytes.
      for (int round = 0; round < 60; round++)
        for (uint32_t n : pattern)
          ASSERT_EQ(take(&fast, n), slow.take(n));
      EXPECT_EQ(take(&fast, 1000), slow.take(1000));
    }
  }
}

} // namespace
