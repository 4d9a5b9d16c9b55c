// Base64 and base16 coders: a character or a byte at a time, base64
// encoding three or six bytes at a time through a table of digit pairs
// and decoding a whole group at a time where four digits stand in a row;
// where the processor has them, the vector kernels of
// cryptolib/coding-vector.h (base64 encoding with SSSE3 and AVX2, decoding
// with SSSE3) take the long runs first.
#include "cryptolib/coding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/coding-vector.h"

namespace {

constexpr char base64_digits[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base16_digits[17] = "0123456789abcdef";

// The two digits of each 12 bits, so that three bytes take two lookups.
struct digit_pairs {
  char pair[4096][2];
};

constexpr digit_pairs make_base64_pairs() {
  digit_pairs t{};
  for (unsigned v = 0; v < 4096; v++) {
    t.pair[v][0] = base64_digits[v >> 6];
    t.pair[v][1] = base64_digits[v & 0x3f];
  }
  return t;
}

constexpr digit_pairs base64_pairs = make_base64_pairs();

// Two whole groups, the six bytes at `from`, into eight digits at `to`,
// from one read of eight bytes (which must be readable).
inline void encode_six(const uint8_t *from, uint8_t *to) {
  uint64_t v;
  memcpy(&v, from, 8);
  if constexpr (std::endian::native == std::endian::little)
    v = __builtin_bswap64(v);
  memcpy(to, base64_pairs.pair[v >> 52], 2);
  memcpy(to + 2, base64_pairs.pair[(v >> 40) & 0xfff], 2);
  memcpy(to + 4, base64_pairs.pair[(v >> 28) & 0xfff], 2);
  memcpy(to + 6, base64_pairs.pair[(v >> 16) & 0xfff], 2);
}

bool use_vectors = true;

// What a character means to a decoder: a digit value, or one of these.
constexpr uint8_t char_space = 0xfd;
constexpr uint8_t char_pad = 0xfe;
constexpr uint8_t char_invalid = 0xff;

struct decode_table {
  uint8_t value[256];
};

// White space is skipped, everything else invalid until given a value.
constexpr decode_table make_blank_table() {
  decode_table t{};
  for (unsigned c = 0; c < 256; c++)
    t.value[c] = kestrel_is_space(c) ? char_space : char_invalid;
  return t;
}

constexpr decode_table make_base64_table() {
  decode_table t = make_blank_table();
  for (unsigned i = 0; i < 64; i++)
    t.value[static_cast<uint8_t>(base64_digits[i])] = static_cast<uint8_t>(i);
  t.value[static_cast<uint8_t>('=')] = char_pad;
  return t;
}

constexpr decode_table make_base16_table() {
  decode_table t = make_blank_table();
  for (unsigned c = 0; c < 256; c++)
    if (kestrel_hex_digit(c) >= 0)
      t.value[c] = static_cast<uint8_t>(kestrel_hex_digit(c));
  return t;
}

struct pair_table {
  char digits[256][2];
};

constexpr pair_table make_base16_pairs() {
  pair_table t{};
  for (unsigned b = 0; b < 256; b++) {
    t.digits[b][0] = base16_digits[b >> 4];
    t.digits[b][1] = base16_digits[b & 0xf];
  }
  return t;
}

constexpr auto base64_table = make_base64_table();
constexpr auto base16_pairs = make_base16_pairs();
constexpr auto base16_table = make_base16_table();

void base64_encode_init(void *context) {
  kestrel_base64_encode_init(static_cast<kestrel_base64_encode_ctx *>(context));
}
uint32_t base64_encode_update(void *context, uint8_t *destination,
                              uint32_t length, const uint8_t *source) {
  return kestrel_base64_encode_update(
      static_cast<kestrel_base64_encode_ctx *>(context), destination, length,
      source);
}
uint32_t base64_encode_final(void *context, uint8_t *destination) {
  return kestrel_base64_encode_final(
      static_cast<kestrel_base64_encode_ctx *>(context), destination);
}
void base64_decode_init(void *context) {
  kestrel_base64_decode_init(static_cast<kestrel_base64_decode_ctx *>(context));
}
int base64_decode_update(void *context, uint32_t *destination_length,
                         uint8_t *destination, uint32_t source_length,
                         const uint8_t *source) {
  return kestrel_base64_decode_update(
      static_cast<kestrel_base64_decode_ctx *>(context), destination_length,
      destination, source_length, source);
}
int base64_decode_final(void *context) {
  return kestrel_base64_decode_final(
      static_cast<kestrel_base64_decode_ctx *>(context));
}

void base16_encode_init(void *) {}
uint32_t base16_encode_update(void *, uint8_t *destination, uint32_t length,
                              const uint8_t *source) {
  kestrel_base16_encode_update(destination, length, source);
  return 2 * length;
}
uint32_t base16_encode_final(void *, uint8_t *) { return 0; }

void base16_decode_init(void *context) {
  auto *c = static_cast<kestrel_base16_decode_ctx *>(context);
  c->high = 0;
  c->pending = 0;
}
int base16_decode_update(void *context, uint32_t *destination_length,
                         uint8_t *destination, uint32_t source_length,
                         const uint8_t *source) {
  // The state lives in locals while the loop runs, as base64's does.
  auto *c = static_cast<kestrel_base16_decode_ctx *>(context);
  uint32_t room = *destination_length;
  uint32_t done = 0;
  uint8_t high = c->high;
  bool pending = c->pending != 0;
  int ok = 1;
  for (uint32_t i = 0; i < source_length; i++) {
    // Two digits in a row are a byte at once.
    if (!pending && source_length - i >= 2) {
      uint8_t a = base16_table.value[source[i]];
      uint8_t b = base16_table.value[source[i + 1]];
      if ((a | b) < 16) {
        KESTREL_CHECK(done < room);
        destination[done++] = static_cast<uint8_t>(a << 4 | b);
        i++;
        continue;
      }
    }
    uint8_t v = base16_table.value[source[i]];
    if (v == char_space)
      continue;
    if (v == char_invalid) {
      ok = 0;
      break;
    }
    if (!pending) {
      high = v;
      pending = true;
      continue;
    }
    KESTREL_CHECK(done < room);
    destination[done++] = static_cast<uint8_t>(high << 4 | v);
    pending = false;
  }
  c->high = high;
  c->pending = pending ? 1 : 0;
  *destination_length = done;
  return ok;
}
int base16_decode_final(void *context) {
  return !static_cast<kestrel_base16_decode_ctx *>(context)->pending;
}

} // namespace

void kestrel_base64_use_vectors(bool use) { use_vectors = use; }

void kestrel_base64_encode_init(kestrel_base64_encode_ctx *context) {
  context->bits = 0;
  context->count = 0;
}

namespace {

// Adds one byte to the `count` bits pending, writing the digits that
// complete at `destination`: how many.
inline uint32_t encode_byte(uint8_t byte, uint32_t *bits, uint32_t *count,
                            uint8_t *destination) {
  *bits = *bits << 8 | byte;
  *count += 8;
  uint32_t done = 0;
  while (*count >= 6) {
    *count -= 6;
    destination[done++] =
        static_cast<uint8_t>(base64_digits[(*bits >> *count) & 0x3f]);
  }
  *bits &= (1u << *count) - 1;
  return done;
}

} // namespace

uint32_t kestrel_base64_encode_update(kestrel_base64_encode_ctx *context,
                                      uint8_t *destination, uint32_t length,
                                      const uint8_t *source) {
  uint32_t bits = context->bits;
  uint32_t count = context->count;
  uint32_t done = 0;
  uint32_t i = 0;
  // A group begun by an earlier call is finished a byte at a time (one or
  // two of them), so that the rest starts on a group of its own.
  for (; count != 0 && i < length; i++)
    done += encode_byte(source[i], &bits, &count, destination + done);
  // With no bits pending, three bytes are four digits at a time.
  if (count == 0) {
    const uint8_t *s = source + i;
    const uint8_t *groups_end = s + (length - i) / 3 * 3;
    uint8_t *d = destination + done;
#ifdef KESTREL_BASE64_SSSE3
    if (length - i >= 28 && use_vectors && kestrel_have_avx2()) {
      size_t taken = kestrel_base64_encode_groups_avx2(s, length - i, d);
      s += taken;
      d += taken / 3 * 4;
    }
    if (source + length - s >= 16 && use_vectors && kestrel_have_ssse3()) {
      size_t taken =
          kestrel_base64_encode_groups_ssse3(s, source + length - s, d);
      s += taken;
      d += taken / 3 * 4;
    }
#endif
    // Six bytes a step from one eight-byte read while eight remain (and so
    // two whole groups).
    for (const uint8_t *end = source + length; end - s >= 8; s += 6, d += 8)
      encode_six(s, d);
    for (; s != groups_end; s += 3, d += 4) {
      uint32_t v = static_cast<uint32_t>(s[0]) << 16 |
                   static_cast<uint32_t>(s[1]) << 8 | s[2];
      memcpy(d, base64_pairs.pair[v >> 12], 2);
      memcpy(d + 2, base64_pairs.pair[v & 0xfff], 2);
    }
    i = static_cast<uint32_t>(s - source);
    done = static_cast<uint32_t>(d - destination);
  }
  for (; i < length; i++)
    done += encode_byte(source[i], &bits, &count, destination + done);
  context->bits = bits;
  context->count = count;
  return done;
}

uint32_t kestrel_base64_encode_short(uint8_t *destination, uint32_t length,
                                     const uint8_t *source) {
  KESTREL_CHECK(length >= 1 && length <= kestrel_base64_short_max);
  // The digits of the whole groups: steps of 12 bytes (each reads 16), or
  // of 6 (each reads 8), as many as they need, six or twelve at most.
  static_assert(kestrel_base64_short_max == 72 &&
                kestrel_base64_short_read >= 76 &&
                kestrel_base64_short_room >= 96 + 4);
  const uint8_t *s = source;
  uint8_t *d = destination;
  uint32_t whole = length / 3;
#ifdef KESTREL_BASE64_SSSE3
  if (use_vectors && kestrel_have_ssse3())
    kestrel_base64_encode_short_ssse3(s, d, (whole + 3) / 4);
  else
#endif
  {
    for (unsigned k = 0; k < (whole + 1) / 2; k++)
      encode_six(s + 6 * k, d + 8 * k);
  }
  // A last group of one or two bytes, from those bytes and zero bits, with
  // its pads; stored, whether there is one or not, where it would go.
  uint32_t left = length - 3 * whole;
  uint32_t v = static_cast<uint32_t>(s[3 * whole]) << 16;
  v |= left == 2 ? static_cast<uint32_t>(s[3 * whole + 1]) << 8 : 0;
  // The four digits as one word, in memory order (no bytes stored one at
  // a time and then loaded as a word).
  uint8_t third = left == 2 ? base64_digits[(v >> 6) & 0x3f] : '=';
  uint32_t last = static_cast<uint8_t>(base64_digits[v >> 18]) |
                  static_cast<uint8_t>(base64_digits[(v >> 12) & 0x3f]) << 8 |
                  uint32_t{third} << 16 | uint32_t{'='} << 24;
  if constexpr (std::endian::native == std::endian::big)
    last = __builtin_bswap32(last);
  memcpy(d + 4 * whole, &last, 4);
  return (length + 2) / 3 * 4;
}

uint32_t kestrel_base64_encode_final(kestrel_base64_encode_ctx *context,
                                     uint8_t *destination) {
  uint32_t done = 0;
  if (context->count != 0) {
    // 2 bits left: one byte in the group, two pads; 4 bits: two bytes, one.
    uint32_t shift = 6 - context->count;
    destination[done++] =
        static_cast<uint8_t>(base64_digits[(context->bits << shift) & 0x3f]);
    for (uint32_t pads = context->count == 2 ? 2 : 1; pads != 0; pads--)
      destination[done++] = '=';
  }
  kestrel_base64_encode_init(context);
  return done;
}

void kestrel_base64_decode_init(kestrel_base64_decode_ctx *context) {
  context->bits = 0;
  context->count = 0;
  context->group = 0;
  context->padded = 0;
}

#ifdef KESTREL_BASE64_SSSE3
namespace {

// Whole groups by AVX2's steps of 32, then SSSE3's of 16: the characters
// taken.
uint32_t decode_vector_groups(const uint8_t *source, uint32_t length,
                              uint8_t *destination, uint32_t room) {
  uint32_t taken = 0;
  if (length >= 32 && kestrel_have_avx2())
    taken = static_cast<uint32_t>(
        kestrel_base64_decode_groups_avx2(source, length, destination, room));
  // A line's end after AVX2's steps stops SSSE3's too: no call to find so.
  if (taken < length && base64_table.value[source[taken]] >= 64)
    return taken;
  uint32_t written = taken / 4 * 3;
  return taken + static_cast<uint32_t>(kestrel_base64_decode_groups_ssse3(
                     source + taken, length - taken, destination + written,
                     room - written));
}

} // namespace
#endif

int kestrel_base64_decode_update(kestrel_base64_decode_ctx *context,
                                 uint32_t *destination_length,
                                 uint8_t *destination, uint32_t source_length,
                                 const uint8_t *source) {
  // The state lives in locals while the loop runs: stores through
  // `destination` could otherwise alias the context.
  uint32_t room = *destination_length;
  uint32_t done = 0;
  uint32_t bits = context->bits;
  unsigned count = context->count;
  unsigned group = context->group;
  bool padded = context->padded;
  int ok = 1;
  uint32_t vectors_from = 0; // past the byte that stopped the vectors
  for (uint32_t i = 0; i < source_length; i++) {
    // White space, between the lines of a long text, is skipped first.
    if (base64_table.value[source[i]] == char_space)
      continue;
#ifdef KESTREL_BASE64_SSSE3
    if (i >= vectors_from && group == 0 && !padded && source_length - i >= 16 &&
        use_vectors && kestrel_have_ssse3()) {
      // Runs of whole groups by the vector steps, and the white space
      // between them (a line's end) passed over, until something else
      // stops them: the plain steps go on from there.
      uint32_t before = i;
      for (;;) {
        uint32_t taken = decode_vector_groups(source + i, source_length - i,
                                              destination + done, room - done);
        done += taken / 4 * 3;
        i += taken;
        uint32_t next = i;
        while (next < source_length &&
               base64_table.value[source[next]] == char_space)
          next++;
        if (next == i || source_length - next < 16)
          break;
        i = next;
      }
      // They start again only past the byte that stopped them, which the
      // plain steps reach first.
      uint32_t stop = std::min(source_length, i + 16);
      vectors_from = i;
      while (vectors_from < stop &&
             base64_table.value[source[vectors_from]] < 64)
        vectors_from++;
      vectors_from++;
      if (i != before) {
        i--; // the loop's step brings it back
        continue;
      }
    }
#endif
    // At a group's start, four digits in a row are one group of three
    // bytes, read before any is written, so decoding in place holds.
    if (group == 0 && !padded && source_length - i >= 4) {
      uint32_t a = base64_table.value[source[i]];
      uint32_t b = base64_table.value[source[i + 1]];
      uint32_t c = base64_table.value[source[i + 2]];
      uint32_t d = base64_table.value[source[i + 3]];
      if ((a | b | c | d) < 64) {
        uint32_t triple = a << 18 | b << 12 | c << 6 | d;
        KESTREL_CHECK(room - done >= 3);
        destination[done] = static_cast<uint8_t>(triple >> 16);
        destination[done + 1] = static_cast<uint8_t>(triple >> 8);
        destination[done + 2] = static_cast<uint8_t>(triple);
        done += 3;
        i += 3;
        continue;
      }
    }
    uint8_t v = base64_table.value[source[i]];
    if (v < 64 && !padded) {
      bits = (bits << 6 | v) & 0xfff;
      count += 6;
      if (count >= 8) {
        count -= 8;
        KESTREL_CHECK(done < room);
        destination[done++] = static_cast<uint8_t>(bits >> count);
      }
    } else if (v == char_pad && group >= 2) {
      // "=" may only fill the third and fourth places of a group.
      padded = true;
    } else {
      ok = 0;
      break;
    }
    if (++group == 4) {
      // `padded` stays set: padding ends the data, and only white space
      // may follow a padded group.
      group = 0;
      bits = 0;
      count = 0;
    }
  }
  context->bits = bits;
  context->count = static_cast<uint8_t>(count);
  context->group = static_cast<uint8_t>(group);
  context->padded = padded;
  *destination_length = done;
  return ok;
}

int kestrel_base64_decode_final(kestrel_base64_decode_ctx *context) {
  return context->group == 0;
}

int64_t kestrel_base64_decode_plain(uint8_t *destination, uint32_t length,
                                    const uint8_t *source, uint32_t readable) {
  if (length % 4 != 0)
    return -1;
#ifdef KESTREL_BASE64_SSSE3
  // A short text in one vector step, its pads read as zero bits.
  if (length != 0 && length <= 16 && readable >= 16 && use_vectors &&
      kestrel_have_ssse3()) {
    uint32_t pads = source[length - 1] != '='   ? 0
                    : source[length - 2] != '=' ? 1
                                                : 2;
    if (!kestrel_base64_decode_short_ssse3(source, length - pads, destination))
      return -1;
    return length / 4 * 3 - pads;
  }
#endif
  uint32_t done = 0;
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t a = base64_table.value[source[i]];
    uint32_t b = base64_table.value[source[i + 1]];
    uint32_t c = base64_table.value[source[i + 2]];
    uint32_t d = base64_table.value[source[i + 3]];
    uint32_t triple = a << 18 | b << 12 | c << 6 | d;
    if ((a | b | c | d) < 64) {
      destination[done] = static_cast<uint8_t>(triple >> 16);
      destination[done + 1] = static_cast<uint8_t>(triple >> 8);
      destination[done + 2] = static_cast<uint8_t>(triple);
      done += 3;
      continue;
    }
    // The last group alone may end in one pad or two.
    if (i + 4 != length || (a | b) >= 64 || d != char_pad ||
        (c >= 64 && c != char_pad))
      return -1;
    destination[done++] = static_cast<uint8_t>((a << 2) | (b >> 4));
    if (c != char_pad)
      destination[done++] = static_cast<uint8_t>((b << 4) | (c >> 2));
  }
  return done;
}

void kestrel_base16_encode_update(uint8_t *destination, uint32_t length,
                                  const uint8_t *source) {
  uint32_t i = 0;
#ifdef KESTREL_BASE64_SSSE3
  if (length >= 16 && use_vectors && kestrel_have_ssse3())
    i = static_cast<uint32_t>(
        kestrel_base16_encode_groups_ssse3(source, length, destination));
#endif
  // Both digits of a byte by one lookup; four bytes' digits gathered into
  // one eight-byte store, which keeps the loop short of the stores that a
  // pair at a time costs.
  if constexpr (std::endian::native == std::endian::little) {
    for (; length - i >= 4; i += 4) {
      uint64_t digits = 0;
      for (unsigned k = 0; k < 4; k++) {
        uint16_t pair;
        memcpy(&pair, base16_pairs.digits[source[i + k]], 2);
        digits |= uint64_t{pair} << (16 * k);
      }
      memcpy(destination + 2 * i, &digits, 8);
    }
  }
  for (; i < length; i++)
    memcpy(destination + 2 * i, base16_pairs.digits[source[i]], 2);
}

const kestrel_coding kestrel_base64 = {
    "base64",
    sizeof(kestrel_base64_encode_ctx),
    sizeof(kestrel_base64_decode_ctx),
    base64_encode_init,
    base64_encode_update,
    base64_encode_final,
    base64_decode_init,
    base64_decode_update,
    base64_decode_final,
};

const kestrel_coding kestrel_base16 = {
    "base16",
    sizeof(kestrel_base16_encode_ctx),
    sizeof(kestrel_base16_decode_ctx),
    base16_encode_init,
    base16_encode_update,
    base16_encode_final,
    base16_decode_init,
    base16_decode_update,
    base16_decode_final,
};
