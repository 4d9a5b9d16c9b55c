// The pieces of the canonical S-expressions the key writers append:
// length prefixes and strings.
#pragma once

#include <cstdint>

#include "cryptolib/buffer.h"

// Each appends to the buffer and is false, the buffer perhaps grown but
// its bytes to be dropped by the caller, when the buffer cannot grow.
// LENGTH followed by a colon:
bool kestrel_sexp_append_length(kestrel_buffer *buffer, uint32_t n);
// LENGTH:BYTES:
bool kestrel_sexp_append_string(kestrel_buffer *buffer, const void *bytes,
                                uint32_t n);
// The name as a string:
bool kestrel_sexp_append_name(kestrel_buffer *buffer, const char *name);
