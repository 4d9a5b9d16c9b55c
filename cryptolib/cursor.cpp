// The byte cursor: DER element headers, SSH's fields and the encoding of
// positive numbers, each read from bytes it never leaves.
#include "cryptolib/cursor.h"

#include <cstring>

#include "cryptolib/der.h"

bool kestrel_cursor_is(const kestrel_cursor *cursor, const void *bytes,
                       uint32_t length) {
  return cursor->length == length && memcmp(cursor->data, bytes, length) == 0;
}

bool kestrel_cursor_take_bytes(kestrel_cursor *cursor, uint32_t length,
                               kestrel_cursor *bytes) {
  if (length > cursor->length)
    return false;
  *bytes = {length, cursor->data};
  cursor->data += length;
  cursor->length -= length;
  return true;
}

namespace {

constexpr uint8_t tag_constructed = 0x20;
constexpr uint8_t tag_number_mask = 0x1f;

} // namespace

bool kestrel_cursor_take_der_any(kestrel_cursor *cursor, uint32_t *type,
                                 kestrel_cursor *content) {
  const uint8_t *b = cursor->data;
  uint32_t end = cursor->length, pos = 0;
  // Tag and the first length byte.
  if (end < 2)
    return false;
  uint8_t tag = b[pos++];
  if ((tag & tag_number_mask) == tag_number_mask)
    return false; // tags of the multi-byte form
  uint32_t t = tag & tag_number_mask;
  if (tag & tag_constructed)
    t |= KESTREL_ASN1_TYPE_CONSTRUCTED;
  t |= static_cast<uint32_t>(tag >> 6) << 14;

  uint32_t length = b[pos++];
  if (length & 0x80) {
    uint32_t count = length & 0x7f;
    // 0x80 is the indefinite form; more than four bytes cannot be counted.
    if (count == 0 || count > 4 || end - pos < count)
      return false;
    length = 0;
    for (uint32_t i = 0; i < count; i++)
      length = length << 8 | b[pos++];
  }
  if (length > end - pos)
    return false;
  *type = t;
  *content = {length, b + pos};
  cursor->data += pos + length;
  cursor->length -= pos + length;
  return true;
}

bool kestrel_cursor_take_der(kestrel_cursor *cursor, uint32_t type,
                             kestrel_cursor *content) {
  kestrel_cursor rest = *cursor;
  uint32_t found;
  if (!kestrel_cursor_take_der_any(&rest, &found, content) || found != type)
    return false;
  *cursor = rest;
  return true;
}

bool kestrel_cursor_take_uint32(kestrel_cursor *cursor, uint32_t *value) {
  if (cursor->length < 4)
    return false;
  const uint8_t *b = cursor->data;
  *value = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  cursor->data += 4;
  cursor->length -= 4;
  return true;
}

bool kestrel_cursor_take_string(kestrel_cursor *cursor,
                                kestrel_cursor *string) {
  kestrel_cursor rest = *cursor;
  uint32_t length;
  if (!kestrel_cursor_take_uint32(&rest, &length) ||
      !kestrel_cursor_take_bytes(&rest, length, string))
    return false;
  *cursor = rest;
  return true;
}

bool kestrel_is_positive_integer(const kestrel_cursor *bytes) {
  const uint8_t *d = bytes->data;
  uint32_t n = bytes->length;
  if (n == 0 || (d[0] & 0x80))
    return false; // empty or negative
  // A leading zero only before a top bit; a lone zero is no positive number.
  if (d[0] == 0)
    return n > 1 && (d[1] & 0x80);
  return true;
}
