// Canonical S-expression pieces for the key writers.
#include "cryptolib/sexp-write.h"

#include <cstring>

#include "cryptolib/coding.h"

bool kestrel_sexp_append_length(kestrel_buffer *buffer, uint32_t n) {
  // Room for the digits and the colon: the largest uint32_t, 4294967295, has ten digits.
  uint8_t text[21];
  uint32_t count;
  // Keys' and names' lengths have one to three digits: those without a
  // loop.
  if (n < 10) {
    // Zero comes here too, so an empty string is written as the digit 0 and a colon.
    text[0] = static_cast<uint8_t>('0' + n);
    count = 1;
  } else if (n < 100) {
    text[0] = static_cast<uint8_t>('0' + n / 10);
    text[1] = static_cast<uint8_t>('0' + n % 10);
    count = 2;
  } else if (n < 1000) {
    text[0] = static_cast<uint8_t>('0' + n / 100);
    // For 345, 345 / 10 is 34, whose last digit is 4: the digits are 3, 4 and 5.
    text[1] = static_cast<uint8_t>('0' + n / 10 % 10);
    text[2] = static_cast<uint8_t>('0' + n % 10);
    count = 3;
  } else {
    count = kestrel_put_decimal(text, n);
  }
  text[count++] = ':';
  return kestrel_buffer_append(buffer, count, text);
}

bool kestrel_sexp_append_string(kestrel_buffer *buffer, const void *bytes,
                                uint32_t n) {
  return kestrel_sexp_append_length(buffer, n) &&
         kestrel_buffer_append(buffer, n, bytes);
}

// strlen leaves out the terminating zero byte: the name rsa is appended as 3:rsa.
bool kestrel_sexp_append_name(kestrel_buffer *buffer, const char *name) {
  return kestrel_sexp_append_string(buffer, name,
                                    static_cast<uint32_t>(strlen(name)));
}
