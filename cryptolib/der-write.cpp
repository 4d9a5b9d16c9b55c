// The DER writer: headers in the shortest form, and constructed elements
// closed by moving their content up when the length needs more bytes.
#include "cryptolib/der-write.h"

#include <cstring>

#include "cryptolib/der.h"

namespace {

// The length's header bytes after the tag: the short form, or 0x80 + n
// and n bytes.
uint32_t put_length(uint8_t *out, uint32_t length) {
  if (length < 0x80) {
    out[0] = static_cast<uint8_t>(length);
    return 1;
  }
  uint32_t n = 0;
  for (uint32_t v = length; v != 0; v >>= 8)
    n++;
  out[0] = static_cast<uint8_t>(0x80 | n);
  for (uint32_t i = 0; i < n; i++)
    out[n - i] = static_cast<uint8_t>(length >> (8 * i));
  return n + 1;
}

} // namespace

bool kestrel_der_put(kestrel_buffer *buffer, uint8_t tag, uint32_t length,
                     const void *content) {
  uint8_t header[6] = {tag};
  uint32_t n = 1 + put_length(header + 1, length);
  return kestrel_buffer_append(buffer, n, header) &&
         kestrel_buffer_append(buffer, length, content);
}

bool kestrel_der_put_integer(kestrel_buffer *buffer, const mpz_t x) {
  if (mpz_sgn(x) < 0)
    return false;
  // Zero is one zero byte; a top bit set takes a zero byte in front.
  size_t length = kestrel_mpz_bits(x) / 8 + 1;
  if (length > UINT32_MAX - 16)
    return false;
  auto n = static_cast<uint32_t>(length);
  uint8_t header[6] = {0x02};
  uint32_t h = 1 + put_length(header + 1, n);
  if (!kestrel_buffer_reserve(buffer, h + n))
    return false;
  memcpy(buffer->contents + buffer->size, header, h);
  kestrel_mpz_get_bytes(x, n, buffer->contents + buffer->size + h);
  buffer->size += h + n;
  return true;
}

bool kestrel_der_put_small(kestrel_buffer *buffer, unsigned value) {
  // From the end: the bytes of the value, then a zero under a top bit.
  uint8_t bytes[sizeof value + 1];
  uint32_t start = sizeof bytes;
  do {
    bytes[--start] = static_cast<uint8_t>(value);
    value >>= 8;
  } while (value != 0);
  if ((bytes[start] & 0x80) != 0)
    bytes[--start] = 0;
  return kestrel_der_put(buffer, 0x02, sizeof bytes - start, bytes + start);
}

// An open element keeps room for a length of three header bytes, the form
// of lengths from 256 to 65535: a key's large elements move no content
// when they close, and the small ones move little.
constexpr uint32_t open_length_room = 3;

uint32_t kestrel_der_open(kestrel_buffer *buffer, uint8_t tag) {
  uint32_t start = buffer->size;
  uint8_t header[1 + open_length_room] = {tag};
  kestrel_buffer_append(buffer, sizeof header, header);
  return start;
}

bool kestrel_der_close(kestrel_buffer *buffer, uint32_t start) {
  uint32_t content = start + 1 + open_length_room;
  if (buffer->size < content)
    return false; // the header never made it in
  uint32_t length = buffer->size - content;
  uint8_t header[5];
  uint32_t n = put_length(header, length);
  if (n > open_length_room &&
      !kestrel_buffer_reserve(buffer, n - open_length_room))
    return false;
  if (n != open_length_room)
    memmove(buffer->contents + start + 1 + n, buffer->contents + content,
            length);
  memcpy(buffer->contents + start + 1, header, n);
  buffer->size = start + 1 + n + length;
  return true;
}
