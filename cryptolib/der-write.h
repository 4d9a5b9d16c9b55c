// A DER writer: elements appended to a buffer, a constructed one opened
// and then closed once its content is there, numbers from GMP written as
// minimal non-negative INTEGERs.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "cryptolib/buffer.h"

// An element with tag byte `tag` and `length` bytes of content.
bool kestrel_der_put(kestrel_buffer *buffer, uint8_t tag, uint32_t length,
                     const void *content);
// x >= 0 as an INTEGER, in the fewest bytes, a zero byte in front where
// the top bit is set.
bool kestrel_der_put_integer(kestrel_buffer *buffer, const mpz_t x);
bool kestrel_der_put_small(kestrel_buffer *buffer, unsigned value);

// Opens a constructed element of tag byte `tag` at the end of the
// buffer: the offset to hand to kestrel_der_close after its content.
uint32_t kestrel_der_open(kestrel_buffer *buffer, uint8_t tag);
// Gives the element opened at `start` the length of what follows its
// header. False when the buffer cannot grow.
bool kestrel_der_close(kestrel_buffer *buffer, uint32_t start);
