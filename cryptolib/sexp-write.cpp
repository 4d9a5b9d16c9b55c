// Canonical S-expression pieces for the key writers.
#include "cryptolib/sexp-write.h"

#include <cstring>

#include "cryptolib/coding.h"

bool kestrel_sexp_append_length(kestrel_buffer *buffer, uint32_t n) {
  uint8_t text[21];
  uint32_t count = kestrel_put_decimal(text, n);
  text[count++] = ':';
  return kestrel_buffer_append(buffer, count, text);
}

bool kestrel_sexp_append_string(kestrel_buffer *buffer, const void *bytes,
                                uint32_t n) {
  return kestrel_sexp_append_length(buffer, n) &&
         kestrel_buffer_append(buffer, n, bytes);
}

bool kestrel_sexp_append_name(kestrel_buffer *buffer, const char *name) {
  return kestrel_sexp_append_string(buffer, name,
                                    static_cast<uint32_t>(strlen(name)));
}
