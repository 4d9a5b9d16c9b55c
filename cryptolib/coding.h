// The crypto library's base64 and base16 coders, as descriptors and as
// functions; every context belongs to the caller.
#pragma once

#include <cstdint>

// The white space that the decoders and the PEM armour skip: space, tab,
// line feed, carriage return, vertical tab and form feed.
constexpr bool kestrel_is_space(unsigned c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int kestrel_hex_digit(unsigned c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
    return static_cast<int>((c | 0x20) - 'a' + 10);
  return -1;
}

// Writes the decimal digits of n at `out`, which has room for 20, and
// returns how many.
inline uint32_t kestrel_put_decimal(uint8_t *out, uint64_t n) {
  uint8_t digits[20];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<uint8_t>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (uint32_t i = 0; i < count; i++)
    out[i] = digits[count - 1 - i];
  return count;
}

// Coding descriptors. The caller holds a context of encode_context_size or
// decode_context_size bytes.
using kestrel_encode_init_func = void(void *context);
// Returns the number of characters written to destination: at most
// kestrel_base64_encode_length(length) for base64, 2 * length for base16.
using kestrel_encode_update_func = uint32_t(void *context, uint8_t *destination,
                                            uint32_t length,
                                            const uint8_t *source);
// Writes what an incomplete final group leaves (at most 3 characters) and
// returns how many.
using kestrel_encode_final_func = uint32_t(void *context, uint8_t *destination);
using kestrel_decode_init_func = void(void *context);
// On entry *destination_length is the room at destination; on return it is
// the number of bytes written. Returns zero on invalid input. Each input
// character gives at most one byte, so destination may equal source. White
// space (space, tab, line feed, carriage return, vertical tab, form feed)
// gives nothing.
using kestrel_decode_update_func = int(void *context,
                                       uint32_t *destination_length,
                                       uint8_t *destination,
                                       uint32_t source_length,
                                       const uint8_t *source);
// Nonzero only when the data ended on a complete group.
using kestrel_decode_final_func = int(void *context);

struct kestrel_coding {
  const char *name;
  uint32_t encode_context_size;
  uint32_t decode_context_size;
  kestrel_encode_init_func *encode_init;
  kestrel_encode_update_func *encode_update;
  kestrel_encode_final_func *encode_final;
  kestrel_decode_init_func *decode_init;
  kestrel_decode_update_func *decode_update;
  kestrel_decode_final_func *decode_final;
};

// Base64 of RFC 4648 with "=" padding. A "=" may stand only in the last two
// places of a group; once one has appeared only "=" may complete the group,
// and after that group nothing but white space may follow: padding marks
// the end of the data.
struct kestrel_base64_encode_ctx {
  uint32_t bits;  // pending input bits, low `count` bits of it
  uint32_t count; // 0, 2 or 4
};
struct kestrel_base64_decode_ctx {
  uint32_t bits;  // pending output bits, low `count` bits of it
  uint8_t count;  // 0, 2, 4 or 6
  uint8_t group;  // characters of the current group seen, 0 to 3
  uint8_t padded; // a "=" has been seen: the data has ended
};
// Base16: lower-case digits out, either case in.
struct kestrel_base16_encode_ctx {
  uint8_t unused;
};
struct kestrel_base16_decode_ctx {
  uint8_t high; // the first digit of a pair, when `pending`
  uint8_t pending;
};

extern const kestrel_coding kestrel_base64;
extern const kestrel_coding kestrel_base16;

// The most characters that base64 encode_update writes for length bytes.
constexpr uint32_t kestrel_base64_encode_length(uint32_t length) {
  return static_cast<uint32_t>((uint64_t{length} * 8 + 4) / 6);
}

// Whether base64 coding and base16 encoding may use the processor's vector
// instructions where they have them, as they do from the start. Tests and fuzz
// targets turn them off to compare with the plain loops.
void kestrel_base64_use_vectors(bool use);

void kestrel_base64_encode_init(kestrel_base64_encode_ctx *context);
uint32_t kestrel_base64_encode_update(kestrel_base64_encode_ctx *context,
                                      uint8_t *destination, uint32_t length,
                                      const uint8_t *source);
uint32_t kestrel_base64_encode_final(kestrel_base64_encode_ctx *context,
                                     uint8_t *destination);

// Base64 of a short string whole, padded, in the same steps whatever its
// length, for callers that code many strings of a few bytes each, whose
// lengths vary from one to the next (a loop that runs to each one's end
// costs more in branches than the coding itself): `length` bytes, 1 to
// kestrel_base64_short_max, give the characters that encode_update and
// encode_final on a fresh context give, and the function returns how
// many. It reads kestrel_base64_short_read bytes at `source` and may write
// up to kestrel_base64_short_room at `destination`, whatever the length.
constexpr uint32_t kestrel_base64_short_max = 72;
constexpr uint32_t kestrel_base64_short_read = 80;
constexpr uint32_t kestrel_base64_short_room = 100;
uint32_t kestrel_base64_encode_short(uint8_t *destination, uint32_t length,
                                     const uint8_t *source);

void kestrel_base64_decode_init(kestrel_base64_decode_ctx *context);
int kestrel_base64_decode_update(kestrel_base64_decode_ctx *context,
                                 uint32_t *destination_length,
                                 uint8_t *destination, uint32_t source_length,
                                 const uint8_t *source);
int kestrel_base64_decode_final(kestrel_base64_decode_ctx *context);

// Decodes base64 text in its plainest form, whole groups of four digits
// with nothing between them and pads only in the last: the bytes written
// to `destination` (3 for each group, less the pads), which update and
// final on a fresh context give as well. -1 for any other text, which the
// caller then decodes through the context; what was written is then
// garbage. `readable` bytes may be read at `source` (at least `length`),
// and `destination` has room for kestrel_base64_plain_room(length) bytes.
int64_t kestrel_base64_decode_plain(uint8_t *destination, uint32_t length,
                                    const uint8_t *source, uint32_t readable);
constexpr uint32_t kestrel_base64_plain_room(uint32_t length) {
  return length / 4 * 3 > 12 ? length / 4 * 3 : 12;
}

// Writes 2 * length lower-case hex digits, high nibble first, and no
// terminator.
void kestrel_base16_encode_update(uint8_t *destination, uint32_t length,
                                  const uint8_t *source);
