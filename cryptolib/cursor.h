// A cursor over the bytes of a binary structure, for DER and for the SSH
// wire format alike: the bytes still to read, taken from the front one
// field at a time.
#pragma once

#include <cstdint>

// The bytes still to read. Every take advances the cursor only when it
// succeeds, and never reads outside the bytes; a cursor with none left is
// at its end.
struct kestrel_cursor {
  uint32_t length;
  const uint8_t *data;
};

inline kestrel_cursor kestrel_cursor_of(uint32_t length, const uint8_t *data) {
  return {length, data};
}
inline bool kestrel_cursor_is_empty(const kestrel_cursor *cursor) {
  return cursor->length == 0;
}
// Whether the bytes are exactly the `length` bytes at `bytes`.
bool kestrel_cursor_is(const kestrel_cursor *cursor, const void *bytes,
                       uint32_t length);

// The next `length` bytes.
bool kestrel_cursor_take_bytes(kestrel_cursor *cursor, uint32_t length,
                               kestrel_cursor *bytes);

// One DER element: its type, numbered as the DER iterator numbers types,
// and its content. Refused: tags of the multi-byte form, the indefinite
// length, lengths of more than four bytes, content past the end. A long
// form where a shorter one would do is accepted.
bool kestrel_cursor_take_der_any(kestrel_cursor *cursor, uint32_t *type,
                                 kestrel_cursor *content);
// One DER element of type `type`, and its content.
bool kestrel_cursor_take_der(kestrel_cursor *cursor, uint32_t type,
                             kestrel_cursor *content);

// SSH's uint32 and string (RFC 4251): four bytes big-endian, and such a
// length followed by that many bytes.
bool kestrel_cursor_take_uint32(kestrel_cursor *cursor, uint32_t *value);
bool kestrel_cursor_take_string(kestrel_cursor *cursor, kestrel_cursor *string);

// Whether the bytes are a positive number in big-endian two's complement,
// minimally encoded: not empty, the top bit clear, and a leading zero byte
// only where the next byte has its top bit set. DER's INTEGER and SSH's
// mpint write numbers so.
bool kestrel_is_positive_integer(const kestrel_cursor *bytes);
