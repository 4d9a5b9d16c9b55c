// The coders' vector kernels: SSSE3's and AVX2's steps.
#include "cryptolib/coding-vector.h"

#ifdef KESTREL_BASE64_SSSE3
#include <immintrin.h>

#include <cstring>

namespace {

// Offsets from a 6-bit value to its digit, indexed as encode_step_ssse3
// says; and the bytes each 32-bit lane of a step takes from the sixteen
// read, s1 s0 s2 s1 of its group.
alignas(16) constexpr int8_t digit_offsets[16] = {
    'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
    '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
    '/' - 63, 'A',      0,        0};
alignas(16) constexpr int8_t group_spread[16] = {1, 0, 2, 1, 4,  3, 5,  4,
                                                 7, 6, 8, 7, 10, 9, 11, 10};

[[gnu::target("ssse3")]] inline __m128i table_ssse3(const int8_t *table) {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(table));
}

// One step: the four groups that `lanes` picks from the sixteen bytes at
// `from` into sixteen digits at `to`. Each 32-bit lane takes one group s0
// s1 s2 as the bytes s1 s0 s2 s1, whose two 16-bit halves hold the four
// 6-bit values at known places; two multiplications move them to a byte
// each, and a table of offsets by range makes them digits.
[[gnu::target("ssse3")]] inline void
encode_step_ssse3(const uint8_t *from, __m128i lanes, uint8_t *to) {
  const __m128i offsets = table_ssse3(digit_offsets);
  __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
  in = _mm_shuffle_epi8(in, lanes);
  // Low half s0 s1: the first value at bits 10-15, the second at 4-9;
  // high half s1 s2: the third at 6-11, the fourth at 0-5.
  __m128i first_third =
      _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)),
                      _mm_set1_epi32(0x04000040));
  __m128i second_fourth =
      _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)),
                      _mm_set1_epi32(0x01000010));
  __m128i values = _mm_or_si128(first_third, second_fourth);
  // 0-25 index 13, 26-51 index 0, 52-63 index 1-12.
  __m128i index = _mm_subs_epu8(values, _mm_set1_epi8(51));
  __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  index = _mm_or_si128(index, _mm_and_si128(upper, _mm_set1_epi8(13)));
  __m128i digits = _mm_add_epi8(_mm_shuffle_epi8(offsets, index), values);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), digits);
}

// encode_step_ssse3 on two lanes at once: the twelve bytes at `from` and
// the twelve after them, read as the sixteen at `from` and at `from` + 12.
[[gnu::target("avx2")]] inline void encode_step_avx2(const uint8_t *from,
                                                     uint8_t *to) {
  const __m256i lanes = _mm256_broadcastsi128_si256(table_ssse3(group_spread));
  const __m256i offsets =
      _mm256_broadcastsi128_si256(table_ssse3(digit_offsets));
  __m256i in = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(from))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 12)), 1);
  in = _mm256_shuffle_epi8(in, lanes);
  __m256i first_third =
      _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                         _mm256_set1_epi32(0x04000040));
  __m256i second_fourth =
      _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                         _mm256_set1_epi32(0x01000010));
  __m256i values = _mm256_or_si256(first_third, second_fourth);
  __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  index = _mm256_or_si256(index, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  __m256i digits = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, index), values);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), digits);
}

} // namespace

[[gnu::target("ssse3")]] size_t
kestrel_base64_encode_groups_ssse3(const uint8_t *source, size_t length,
                                   uint8_t *destination) {
  const __m128i spread = table_ssse3(group_spread);
  size_t done = 0;
  for (; length - done >= 16; done += 12, destination += 16)
    encode_step_ssse3(source + done, spread, destination);
  if (length >= 16 && length - done >= 12) {
    // The twelve start `back` bytes into the sixteen that end the source.
    auto back = static_cast<char>(16 - (length - done));
    encode_step_ssse3(source + length - 16,
                      _mm_add_epi8(spread, _mm_set1_epi8(back)), destination);
    done += 12;
  }
  return done;
}

[[gnu::target("avx2")]] size_t
kestrel_base64_encode_groups_avx2(const uint8_t *source, size_t length,
                                  uint8_t *destination) {
  size_t done = 0;
  for (; length - done >= 28; done += 24, destination += 32)
    encode_step_avx2(source + done, destination);
  return done;
}

[[gnu::target("ssse3")]] void
kestrel_base64_encode_short_ssse3(const uint8_t *source, uint8_t *destination,
                                  unsigned steps) {
  const __m128i spread = table_ssse3(group_spread);
  for (unsigned k = 0; k < steps; k++)
    encode_step_ssse3(source + 12 * k, spread, destination + 16 * k);
}

[[gnu::target("ssse3")]] size_t
kestrel_base16_encode_groups_ssse3(const uint8_t *source, size_t length,
                                   uint8_t *destination) {
  const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m128i nibble = _mm_set1_epi8(0x0f);
  size_t taken = 0;
  for (; length - taken >= 16; taken += 16) {
    __m128i in =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + taken));
    __m128i high =
        _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
    __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, nibble));
    auto *out = reinterpret_cast<__m128i *>(destination + 2 * taken);
    _mm_storeu_si128(out, _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(high, low));
  }
  return taken;
}

namespace {

// One step of SSSE3's decoding: sixteen digits into twelve bytes, the
// first twelve of `bytes`; false, with `bytes` unset, when the sixteen are
// not all digits.
[[gnu::target("ssse3")]] inline bool decode_step_ssse3(__m128i in,
                                                       __m128i *bytes) {
  const __m128i low_table =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                    0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m128i high_table =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                    0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i offsets =
      _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i slash = _mm_set1_epi8(0x2f);
  __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), slash);
  __m128i low = _mm_and_si128(in, slash);
  __m128i common = _mm_and_si128(_mm_shuffle_epi8(low_table, low),
                                 _mm_shuffle_epi8(high_table, high));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(common, _mm_setzero_si128())) != 0xffff)
    return false;
  __m128i offset =
      _mm_shuffle_epi8(offsets, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), high));
  __m128i values = _mm_add_epi8(in, offset);
  // Pairs of 6-bit values into 12 bits, pairs of those into 24, then the
  // three bytes of each 32-bit lane in order.
  __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  *bytes = _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8,
                                                  14, 13, 12, -1, -1, -1, -1));
  return true;
}

} // namespace

[[gnu::target("ssse3")]] size_t
kestrel_base64_decode_groups_ssse3(const uint8_t *source, size_t length,
                                   uint8_t *destination, size_t room) {
  size_t taken = 0, done = 0;
  for (; length - taken >= 16 && room - done >= 16; taken += 16, done += 12) {
    __m128i bytes;
    if (!decode_step_ssse3(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + taken)),
            &bytes))
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + done), bytes);
  }
  return taken;
}

[[gnu::target("ssse3")]] bool
kestrel_base64_decode_short_ssse3(const uint8_t *source, unsigned digits,
                                  uint8_t *destination) {
  // The places from `digits` on read as "A", a digit of value 0.
  __m128i keep = _mm_cmplt_epi8(
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
      _mm_set1_epi8(static_cast<char>(digits)));
  __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source));
  in = _mm_or_si128(_mm_and_si128(keep, in),
                    _mm_andnot_si128(keep, _mm_set1_epi8('A')));
  __m128i bytes;
  if (!decode_step_ssse3(in, &bytes))
    return false;
  uint8_t all[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(all), bytes);
  memcpy(destination, all, 12);
  return true;
}

[[gnu::target("avx2")]] size_t
kestrel_base64_decode_groups_avx2(const uint8_t *source, size_t length,
                                  uint8_t *destination, size_t room) {
  const __m256i low_table = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
      0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
      0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i high_table = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
      0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i offsets = _mm256_setr_epi8(
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
      -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2f);
  // Each lane's twelve bytes in order, then the two lanes' side by side.
  const __m256i lane_bytes =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t taken = 0, done = 0;
  for (; length - taken >= 32 && room - done >= 32; taken += 32, done += 24) {
    __m256i in =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + taken));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), slash);
    __m256i low = _mm256_and_si256(in, slash);
    __m256i common = _mm256_and_si256(_mm256_shuffle_epi8(low_table, low),
                                      _mm256_shuffle_epi8(high_table, high));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(common, _mm256_setzero_si256()))) != 0xffffffffu)
      break;
    __m256i offset = _mm256_shuffle_epi8(
        offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high));
    __m256i values = _mm256_add_epi8(in, offset);
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(groups, lane_bytes), together);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + done), bytes);
  }
  return taken;
}
#endif
