// The crypto library as the programs see it: hash descriptors, the base64
// and base16 coders, growable buffers and Knuth's lagged Fibonacci
// generator. Every record is owned by the caller; nothing here allocates
// behind the caller's back except kestrel_buffer, through its reallocation
// function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Hash descriptors. A context is context_size bytes that the caller
// allocates (any allocation aligned for max_align_t will do) and frees with
// no further call; init makes it ready for a message.
using kestrel_hash_init_func = void(void *context);
using kestrel_hash_update_func = void(void *context, uint32_t length,
                                      const uint8_t *data);
// Writes the first length bytes (1 to digest_size) of the digest of the data
// absorbed since init or the last digest, then starts a new message.
using kestrel_hash_digest_func = void(void *context, uint32_t length,
                                      uint8_t *digest);

struct hash_algorithm {
  const char *name;
  uint32_t context_size;
  uint32_t digest_size;
  uint32_t block_size;
  kestrel_hash_init_func *init;
  kestrel_hash_update_func *update;
  kestrel_hash_digest_func *digest;
};

extern const hash_algorithm kestrel_md5;
extern const hash_algorithm kestrel_ripemd160;
extern const hash_algorithm kestrel_sha1;
extern const hash_algorithm kestrel_sha224;
extern const hash_algorithm kestrel_sha256;
extern const hash_algorithm kestrel_sha384;
extern const hash_algorithm kestrel_sha512;
// BLAKE2b with its full 512-bit digest and BLAKE2s with its 256-bit one.
extern const hash_algorithm kestrel_blake2b512;
extern const hash_algorithm kestrel_blake2s256;

// Every offered descriptor, closed by a null entry.
extern const hash_algorithm *const kestrel_hashes[];

// No descriptor's digest_size is larger.
constexpr uint32_t kestrel_max_digest_size = 64;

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

void kestrel_base64_encode_init(kestrel_base64_encode_ctx *context);
uint32_t kestrel_base64_encode_update(kestrel_base64_encode_ctx *context,
                                      uint8_t *destination, uint32_t length,
                                      const uint8_t *source);
uint32_t kestrel_base64_encode_final(kestrel_base64_encode_ctx *context,
                                     uint8_t *destination);
void kestrel_base64_decode_init(kestrel_base64_decode_ctx *context);
int kestrel_base64_decode_update(kestrel_base64_decode_ctx *context,
                                 uint32_t *destination_length,
                                 uint8_t *destination, uint32_t source_length,
                                 const uint8_t *source);
int kestrel_base64_decode_final(kestrel_base64_decode_ctx *context);

// Writes 2 * length lower-case hex digits, high nibble first, and no
// terminator.
void kestrel_base16_encode_update(uint8_t *destination, uint32_t length,
                                  const uint8_t *source);

// Growable byte buffer. Bytes live in contents[0, size); alloc is the room.
// A null realloc function means the C library's realloc.
using kestrel_realloc_func = void *(void *context, void *pointer,
                                    size_t length);

struct kestrel_buffer {
  uint8_t *contents;
  uint32_t alloc;
  uint32_t size;
  void *realloc_context;
  kestrel_realloc_func *realloc;
};

void kestrel_buffer_init(kestrel_buffer *buffer);
void kestrel_buffer_init_realloc(kestrel_buffer *buffer, void *context,
                                 kestrel_realloc_func *realloc);
// Makes alloc at least size + n. Returns zero, changing nothing, when that
// is more than 32 bits can count or memory ran out.
int kestrel_buffer_grow(kestrel_buffer *buffer, uint32_t n);
// Room for n more bytes at contents + size: nonzero when it is there, at
// once when it already was, else through kestrel_buffer_grow.
inline int kestrel_buffer_reserve(kestrel_buffer *buffer, uint32_t n) {
  return buffer->alloc - buffer->size >= n || kestrel_buffer_grow(buffer, n);
}
// Appends the n bytes at `bytes`. Zero, with nothing appended, when the
// buffer cannot grow.
inline int kestrel_buffer_append(kestrel_buffer *buffer, uint32_t n,
                                 const void *bytes) {
  if (!kestrel_buffer_reserve(buffer, n))
    return 0;
  if (n != 0)
    memcpy(buffer->contents + buffer->size, bytes, n);
  buffer->size += n;
  return 1;
}
inline void kestrel_buffer_reset(kestrel_buffer *buffer) { buffer->size = 0; }
void kestrel_buffer_clear(kestrel_buffer *buffer);

// realloc that never returns null for a nonzero length: it ends the process
// with "Virtual memory exhausted.\n" instead. A zero length frees.
void *kestrel_xrealloc(void *context, void *pointer, size_t length);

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
