// The DER iterator: a cursor over the elements of one level, reading tags
// and lengths from bytes it never leaves.
#include "cryptolib/osprey.h"

static_assert(GMP_NAIL_BITS == 0, "limbs hold whole bytes");

void kestrel_mpz_set_bytes(mpz_t x, size_t length, const uint8_t *bytes) {
  constexpr size_t limb_bytes = sizeof(mp_limb_t);
  size_t limbs = (length + limb_bytes - 1) / limb_bytes;
  if (limbs == 0) {
    mpz_set_ui(x, 0);
    return;
  }
  // Limb i holds the bytes that end limb_bytes * i from the end.
  mp_limb_t *p = mpz_limbs_write(x, static_cast<mp_size_t>(limbs));
  const uint8_t *end = bytes + length;
  for (size_t i = 0; i < limbs; i++) {
    size_t take = length < limb_bytes ? length : limb_bytes;
    mp_limb_t limb = 0;
    for (const uint8_t *b = end - take; b < end; b++)
      limb = limb << 8 | *b;
    p[i] = limb;
    end -= take;
    length -= take;
  }
  mpz_limbs_finish(x, static_cast<mp_size_t>(limbs));
}

void kestrel_mpz_get_bytes(const mpz_t x, size_t length, uint8_t *bytes) {
  constexpr size_t limb_bytes = sizeof(mp_limb_t);
  size_t limbs = mpz_size(x);
  const mp_limb_t *p = mpz_limbs_read(x);
  uint8_t *out = bytes + length;
  for (size_t i = 0; out > bytes; i++) {
    mp_limb_t limb = i < limbs ? p[i] : 0;
    for (size_t k = 0; k < limb_bytes && out > bytes; k++) {
      *--out = static_cast<uint8_t>(limb);
      limb >>= 8;
    }
  }
}

namespace {

constexpr uint8_t tag_constructed = 0x20;
constexpr uint8_t tag_number_mask = 0x1f;

kestrel_asn1_iterator_result fail(kestrel_asn1_der_iterator *iterator) {
  // A failed step leaves nothing to walk.
  iterator->pos = iterator->buffer_length;
  iterator->type = 0;
  iterator->length = 0;
  iterator->data = nullptr;
  return KESTREL_ASN1_ITERATOR_ERROR;
}

} // namespace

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
  uint32_t end = iterator->buffer_length;
  const uint8_t *b = iterator->buffer;
  if (pos == end) {
    iterator->type = 0;
    iterator->length = 0;
    iterator->data = nullptr;
    return KESTREL_ASN1_ITERATOR_END;
  }
  // Tag and the first length byte.
  if (end - pos < 2)
    return fail(iterator);
  uint8_t tag = b[pos++];
  if ((tag & tag_number_mask) == tag_number_mask)
    return fail(iterator); // tags of the multi-byte form
  uint32_t type = tag & tag_number_mask;
  if (tag & tag_constructed)
    type |= KESTREL_ASN1_TYPE_CONSTRUCTED;
  type |= static_cast<uint32_t>(tag >> 6) << 14;

  uint32_t length = b[pos++];
  if (length & 0x80) {
    uint32_t count = length & 0x7f;
    // 0x80 is the indefinite form; more than four bytes cannot be counted.
    if (count == 0 || count > 4 || end - pos < count)
      return fail(iterator);
    length = 0;
    for (uint32_t i = 0; i < count; i++)
      length = length << 8 | b[pos++];
  }
  if (length > end - pos)
    return fail(iterator);

  iterator->type = type;
  iterator->length = length;
  iterator->data = b + pos;
  iterator->pos = pos + length;
  return (type & KESTREL_ASN1_TYPE_CONSTRUCTED)
             ? KESTREL_ASN1_ITERATOR_CONSTRUCTED
             : KESTREL_ASN1_ITERATOR_PRIMITIVE;
}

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
  return kestrel_asn1_der_iterator_first(iterator, iterator->length - 1,
                                         iterator->data + 1) !=
         KESTREL_ASN1_ITERATOR_ERROR;
}

bool kestrel_asn1_der_is_identifier(const kestrel_asn1_der_iterator *iterator,
                                    const uint8_t *oid, uint32_t length) {
  return iterator->type == KESTREL_ASN1_IDENTIFIER &&
         iterator->length == length && memcmp(iterator->data, oid, length) == 0;
}

int kestrel_asn1_der_get_bignum(const kestrel_asn1_der_iterator *iterator,
                                mpz_t x, unsigned max_bits) {
  if (iterator->type != KESTREL_ASN1_INTEGER || iterator->length == 0)
    return 0;
  const uint8_t *d = iterator->data;
  uint32_t n = iterator->length;
  if (d[0] & 0x80)
    return 0; // negative
  // A leading zero byte only where the next byte has its top bit set.
  if (n > 1 && d[0] == 0 && !(d[1] & 0x80))
    return 0;
  kestrel_mpz_set_bytes(x, n, d);
  if (mpz_sgn(x) == 0)
    return 0;
  if (max_bits != 0 && mpz_sizeinbase(x, 2) > max_bits)
    return 0;
  return 1;
}
