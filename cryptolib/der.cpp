// The DER iterator, which walks one level with the byte cursor.
#include "cryptolib/der.h"

#include <cstring>

namespace {

// With the position at the end, a later next returns END instead of reading on, and type 0 makes a
// later decode of contents fail too.
kestrel_asn1_iterator_result fail(kestrel_asn1_der_iterator *iterator) {
  // A failed step leaves nothing to walk.
  iterator->pos = iterator->buffer_length;
  iterator->type = 0;
  iterator->length = 0;
  iterator->data = nullptr;
  return KESTREL_ASN1_ITERATOR_ERROR;
}

} // namespace

// Steps onto the first element at once, so empty input gives END, not ERROR.
kestrel_asn1_iterator_result
kestrel_asn1_der_iterator_first(kestrel_asn1_der_iterator *iterator,
                                uint32_t length, const uint8_t *input) {
  iterator->buffer_length = length;
  iterator->buffer = input;
  iterator->pos = 0;
  return kestrel_asn1_der_iterator_next(iterator);
}

kestrel_asn1_iterator_result
kestrel_asn1_der_iterator_next(kestrel_asn1_der_iterator *iterator) {
  uint32_t pos = iterator->pos;
  // The element is cleared here as well, so a caller that skips the result finds type 0 rather
  // than the previous element.
  if (pos == iterator->buffer_length) {
    iterator->type = 0;
    iterator->length = 0;
    iterator->data = nullptr;
    return KESTREL_ASN1_ITERATOR_END;
  }
  kestrel_cursor rest =
      kestrel_cursor_of(iterator->buffer_length - pos, iterator->buffer + pos);
  kestrel_cursor content;
  if (!kestrel_cursor_take_der_any(&rest, &iterator->type, &content))
    return fail(iterator);
  iterator->length = content.length;
  iterator->data = content.data;
  // What the cursor has left gives the next position: in 10 bytes, a first element of 2 header and
  // 3 content bytes leaves 5, so the position becomes 5.
  iterator->pos = iterator->buffer_length - rest.length;
  return (iterator->type & KESTREL_ASN1_TYPE_CONSTRUCTED)
             ? KESTREL_ASN1_ITERATOR_CONSTRUCTED
             : KESTREL_ASN1_ITERATOR_PRIMITIVE;
}

// The outer iterator already stands past this element, so its next goes on with the sibling,
// whatever was read from the contents.
kestrel_asn1_iterator_result
kestrel_asn1_der_decode_constructed(kestrel_asn1_der_iterator *iterator,
                                    kestrel_asn1_der_iterator *contents) {
  if (!(iterator->type & KESTREL_ASN1_TYPE_CONSTRUCTED) ||
      iterator->data == nullptr)
    return fail(contents);
  return kestrel_asn1_der_iterator_first(contents, iterator->length,
                                         iterator->data);
}

kestrel_asn1_iterator_result
kestrel_asn1_der_decode_constructed_last(kestrel_asn1_der_iterator *iterator) {
  // Bytes after the element are refused here, since the iterator moves into the contents and could
  // not come back to them.
  if (iterator->pos != iterator->buffer_length)
    return fail(iterator);
  kestrel_asn1_der_iterator outer = *iterator;
  return kestrel_asn1_der_decode_constructed(&outer, iterator);
}

int kestrel_asn1_der_decode_bitstring_last(
    kestrel_asn1_der_iterator *iterator) {
  // The first content byte counts the unused bits of the last byte; DER
  // carried inside must use them all.
  if (iterator->type != KESTREL_ASN1_BITSTRING ||
      iterator->pos != iterator->buffer_length || iterator->length < 1 ||
      iterator->data[0] != 0) {
    fail(iterator);
    return 0;
  }
  // The count byte is skipped: 5 content bytes leave 4 to walk. A lone zero byte leaves none,
  // which is END and still returns 1.
  return kestrel_asn1_der_iterator_first(iterator, iterator->length - 1,
                                         iterator->data + 1) !=
         KESTREL_ASN1_ITERATOR_ERROR;
}

// Another type returns 0 before x is touched. The bytes are read through a local cursor, so the
// iterator does not move.
int kestrel_asn1_der_get_bignum(const kestrel_asn1_der_iterator *iterator,
                                mpz_t x, unsigned max_bits) {
  kestrel_cursor bytes = kestrel_cursor_of(iterator->length, iterator->data);
  return iterator->type == KESTREL_ASN1_INTEGER &&
         kestrel_mpz_set_positive(x, &bytes, max_bits);
}
