// The coders' vector kernels, where the processor has them: base64 encoded
// twelve bytes a step with SSSE3 and twenty-four with AVX2, and decoded
// sixteen digits a step with SSSE3; base16 encoded sixteen bytes a step
// with SSSE3. Each takes whole steps of the text it
// is given and leaves the rest to the plain loops of cryptolib/coding.cpp,
// which call a kernel only when the processor has its instructions (the
// checks below) and vectors are not turned off
// (kestrel_base64_use_vectors); the tests compare the two paths.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTREL_BASE64_SSSE3 1

inline bool kestrel_have_ssse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

inline bool kestrel_have_avx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// Twelve bytes a step into sixteen digits, with SSSE3's byte shuffle; the
// last step of a source of at least sixteen bytes reads the sixteen that
// end it, so that only the bytes of the source are read. Returns the bytes
// taken, whole groups of twelve.
[[gnu::target("ssse3")]] size_t
kestrel_base64_encode_groups_ssse3(const uint8_t *source, size_t length,
                                   uint8_t *destination);

// Twenty-four bytes a step into thirty-two digits, while the source holds
// twenty-eight (each step reads four past its bytes): the bytes taken,
// whole steps of twenty-four, the rest for the narrower loops.
[[gnu::target("avx2")]] size_t
kestrel_base64_encode_groups_avx2(const uint8_t *source, size_t length,
                                  uint8_t *destination);

// The first 12 * `steps` bytes at `source` (`steps` at most 6) into 16 *
// `steps` digits, the steps of kestrel_base64_encode_short. (The wider
// steps of AVX2 cost more than they save here: strings this short come
// among long ones.)
[[gnu::target("ssse3")]] void
kestrel_base64_encode_short_ssse3(const uint8_t *source, uint8_t *destination,
                                  unsigned steps);

// Sixteen bytes a step into thirty-two hexadecimal digits, lower case:
// the bytes taken, whole steps of sixteen, the rest for the plain loop.
[[gnu::target("ssse3")]] size_t
kestrel_base16_encode_groups_ssse3(const uint8_t *source, size_t length,
                                   uint8_t *destination);

// Up to sixteen characters at `source`, all of which are read, as
// base64's plainest form, the first `digits` of them digits and the rest
// taken for zero bits: twelve bytes at `destination`, of which those of
// the digits count. False when one of the digits is none.
[[gnu::target("ssse3")]] bool
kestrel_base64_decode_short_ssse3(const uint8_t *source, unsigned digits,
                                  uint8_t *destination);

// Sixteen digits a step into twelve bytes, while `length` holds sixteen
// more and `room` sixteen more bytes (each step stores sixteen, the last
// four of them to be overwritten or ignored); a step whose characters are
// not all digits (white space, padding, anything else) ends the run
// before it, for the byte-wise loop. Each digit's value is its byte plus
// an offset chosen by its high nibble (and by being "/"), and a byte is
// a digit when the tables of its two nibbles have no bit in common. Reads
// each step's digits before storing, so that decoding in place holds.
// Returns the characters taken, whole steps of sixteen.
[[gnu::target("ssse3")]] size_t
kestrel_base64_decode_groups_ssse3(const uint8_t *source, size_t length,
                                   uint8_t *destination, size_t room);
// The same with AVX2, 32 digits a step into 24 bytes (each step stores
// 32), while `length` and `room` hold 32 more.
[[gnu::target("avx2")]] size_t
kestrel_base64_decode_groups_avx2(const uint8_t *source, size_t length,
                                  uint8_t *destination, size_t room);

#endif
