// The public-key layer's DER iterator, which walks the elements of one
// level, and reads its INTEGERs into GMP numbers (cryptolib/mpz.h).
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "cryptolib/cursor.h"
#include "cryptolib/mpz.h"

// What an iterator step found.
enum kestrel_asn1_iterator_result : uint32_t {
  KESTREL_ASN1_ITERATOR_ERROR = 0,
  KESTREL_ASN1_ITERATOR_PRIMITIVE = 1,
  KESTREL_ASN1_ITERATOR_CONSTRUCTED = 2,
  KESTREL_ASN1_ITERATOR_END = 3,
};

// Element types: the tag number, plus 0x1000 for a constructed element and
// the class above that (0x4000 application, 0x8000 context-specific,
// 0xc000 private).
enum kestrel_asn1_type : uint32_t {
  KESTREL_ASN1_TYPE_CONSTRUCTED = 0x1000,
  KESTREL_ASN1_INTEGER = 2,
  KESTREL_ASN1_BITSTRING = 3,
  KESTREL_ASN1_OCTETSTRING = 4,
  KESTREL_ASN1_NULL = 5,
  KESTREL_ASN1_IDENTIFIER = 6,
  KESTREL_ASN1_SEQUENCE = 0x1010,
  KESTREL_ASN1_SET = 0x1011,
};

// A cursor over the DER elements of one level. After a step that found an
// element, `type`, `length` and `data` describe it and `pos` is the offset
// of the next one in `buffer`. It never reads outside `buffer`.
struct kestrel_asn1_der_iterator {
  uint32_t buffer_length;
  const uint8_t *buffer;
  uint32_t pos;
  uint32_t type;
  uint32_t length;
  const uint8_t *data;
};

// Stands on the first element of the `length` bytes at `input`.
kestrel_asn1_iterator_result
kestrel_asn1_der_iterator_first(kestrel_asn1_der_iterator *iterator,
                                uint32_t length, const uint8_t *input);
// Stands on the next element of the level; END after the last one, ERROR
// for a malformed or truncated element (multi-byte tags, indefinite or
// over-long lengths, a length past the end of the level).
kestrel_asn1_iterator_result
kestrel_asn1_der_iterator_next(kestrel_asn1_der_iterator *iterator);
// `contents` walks the content of the constructed element `iterator`
// stands on, and stands on its first element.
kestrel_asn1_iterator_result
kestrel_asn1_der_decode_constructed(kestrel_asn1_der_iterator *iterator,
                                    kestrel_asn1_der_iterator *contents);
// The same in place, for an element that must be the last of its level.
kestrel_asn1_iterator_result
kestrel_asn1_der_decode_constructed_last(kestrel_asn1_der_iterator *iterator);
// In place: walks the DER carried in the BIT STRING `iterator` stands on,
// which must be the last of its level and have no unused bits. Nonzero on
// success, with the iterator on the first carried element.
int kestrel_asn1_der_decode_bitstring_last(kestrel_asn1_der_iterator *iterator);

// The INTEGER the iterator stands on, which must be positive and minimally
// encoded, into `x`; with `max_bits` not 0, at most that many bits.
int kestrel_asn1_der_get_bignum(const kestrel_asn1_der_iterator *iterator,
                                mpz_t x, unsigned max_bits);
