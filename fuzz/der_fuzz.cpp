// Fuzz target for the DER iterator and the key readers on raw DER. The
// first byte chooses what reads the rest: a walk of every element at
// every level, or one of the key readers, whose S-expression must hold
// exactly the INTEGERs of the structure it accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cryptolib/check.h"
#include "cryptolib/osprey.h"
#include "fuzz/fuzz_target.h"

namespace {

// Checks one level and every level below it; the iterator stands on the
// level's first element, or has found it malformed or empty.
void walk_level(kestrel_asn1_der_iterator *i, kestrel_asn1_iterator_result r,
                int depth) {
  for (; r == KESTREL_ASN1_ITERATOR_PRIMITIVE ||
         r == KESTREL_ASN1_ITERATOR_CONSTRUCTED;
       r = kestrel_asn1_der_iterator_next(i)) {
    KESTREL_CHECK(i->pos <= i->buffer_length);
    KESTREL_CHECK(i->data >= i->buffer && i->length <= i->buffer_length &&
                  i->data + i->length == i->buffer + i->pos);
    KESTREL_CHECK((r == KESTREL_ASN1_ITERATOR_CONSTRUCTED) ==
                  ((i->type & KESTREL_ASN1_TYPE_CONSTRUCTED) != 0));
    if (r == KESTREL_ASN1_ITERATOR_CONSTRUCTED && depth < 64) {
      kestrel_asn1_der_iterator inner;
      walk_level(&inner, kestrel_asn1_der_decode_constructed(i, &inner),
                 depth + 1);
    } else if (i->type == KESTREL_ASN1_INTEGER) {
      mpz_t x;
      mpz_init(x);
      if (kestrel_asn1_der_get_bignum(i, x, 0)) {
        // A positive minimal INTEGER is its number's bytes, with a zero
        // in front when the top bit is set.
        size_t skip = i->data[0] == 0 ? 1 : 0;
        size_t n = i->length - skip;
        KESTREL_CHECK(mpz_sgn(x) > 0 && n > 0 &&
                      (skip ? i->data[1] >= 0x80 : i->data[0] < 0x80));
        std::vector<uint8_t> bytes(n);
        kestrel_mpz_get_bytes(x, n, bytes.data());
        KESTREL_CHECK(memcmp(bytes.data(), i->data + skip, n) == 0);
        KESTREL_CHECK(!kestrel_asn1_der_get_bignum(i, x, 8 * n - 1) ||
                      mpz_sizeinbase(x, 2) < 8 * n);
      }
      mpz_clear(x);
    } else if (i->type == KESTREL_ASN1_BITSTRING && depth < 64) {
      kestrel_asn1_der_iterator carried = *i;
      kestrel_asn1_der_iterator after = *i;
      // Empty carried DER leaves the iterator at the end of its level.
      if (kestrel_asn1_der_iterator_next(&after) == KESTREL_ASN1_ITERATOR_END &&
          kestrel_asn1_der_decode_bitstring_last(&carried) &&
          carried.data != nullptr)
        walk_level(&carried,
                   (carried.type & KESTREL_ASN1_TYPE_CONSTRUCTED)
                       ? KESTREL_ASN1_ITERATOR_CONSTRUCTED
                       : KESTREL_ASN1_ITERATOR_PRIMITIVE,
                   depth + 1);
    }
  }
}

// The contents of the INTEGERs of the outer SEQUENCE, in order.
std::vector<std::string> sequence_integers(size_t size, const uint8_t *data) {
  kestrel_asn1_der_iterator i;
  std::vector<std::string> numbers;
  KESTREL_CHECK(
      kestrel_asn1_der_iterator_first(&i, static_cast<uint32_t>(size), data) ==
          KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
      kestrel_asn1_der_decode_constructed_last(&i) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE);
  do {
    KESTREL_CHECK(i.type == KESTREL_ASN1_INTEGER);
    numbers.emplace_back(reinterpret_cast<const char *>(i.data), i.length);
  } while (kestrel_asn1_der_iterator_next(&i) ==
           KESTREL_ASN1_ITERATOR_PRIMITIVE);
  return numbers;
}

void append_atom(std::string *s, const std::string &bytes) {
  s->append(std::to_string(bytes.size()));
  s->push_back(':');
  s->append(bytes);
}

// The S-expression of a key: `kind`, `algorithm`, then each name with the
// number in the same place of `numbers`.
std::string key_sexp(const char *kind, const char *algorithm,
                     const std::vector<const char *> &names,
                     const std::vector<std::string> &numbers) {
  KESTREL_CHECK(names.size() == numbers.size());
  std::string s = "(";
  append_atom(&s, kind);
  s.push_back('(');
  append_atom(&s, algorithm);
  for (size_t k = 0; k < names.size(); k++) {
    s.push_back('(');
    append_atom(&s, names[k]);
    append_atom(&s, numbers[k]);
    s.push_back(')');
  }
  s.append("))");
  return s;
}

std::string buffer_text(const kestrel_buffer &buffer, uint32_t written) {
  KESTREL_CHECK(written == buffer.size);
  return std::string(reinterpret_cast<const char *>(buffer.contents),
                     buffer.size);
}

void read_rsa(size_t size, const uint8_t *data, bool private_key,
              unsigned limit) {
  kestrel_rsa_public_key pub;
  kestrel_rsa_private_key priv;
  kestrel_rsa_public_key_init(&pub);
  kestrel_rsa_private_key_init(&priv);
  if (kestrel_rsa_keypair_from_der(&pub, private_key ? &priv : nullptr, limit,
                                   static_cast<uint32_t>(size), data)) {
    kestrel_buffer buffer;
    kestrel_buffer_init(&buffer);
    uint32_t written = kestrel_rsa_keypair_to_sexp(
        &buffer, nullptr, &pub, private_key ? &priv : nullptr);
    std::vector<std::string> numbers = sequence_integers(size, data);
    std::string expected;
    if (private_key) {
      KESTREL_CHECK(numbers.size() == 9 && numbers[0] == std::string(1, '\0'));
      numbers.erase(numbers.begin());
      expected = key_sexp("private-key", "rsa-pkcs1",
                          {"n", "e", "d", "p", "q", "a", "b", "c"}, numbers);
    } else {
      expected = key_sexp("public-key", "rsa-pkcs1", {"n", "e"}, numbers);
    }
    KESTREL_CHECK(buffer_text(buffer, written) == expected);
    kestrel_buffer_clear(&buffer);
  }
  kestrel_rsa_public_key_clear(&pub);
  kestrel_rsa_private_key_clear(&priv);
}

void read_dsa(size_t size, const uint8_t *data, unsigned limit) {
  kestrel_dsa_public_key pub;
  kestrel_dsa_private_key priv;
  kestrel_dsa_public_key_init(&pub);
  kestrel_dsa_private_key_init(&priv);
  if (kestrel_openssl_provate_key_from_der(&pub, &priv, limit,
                                           static_cast<uint32_t>(size), data)) {
    kestrel_buffer buffer;
    kestrel_buffer_init(&buffer);
    uint32_t written =
        kestrel_dsa_keypair_to_sexp(&buffer, nullptr, &pub, &priv);
    std::vector<std::string> numbers = sequence_integers(size, data);
    KESTREL_CHECK(numbers.size() == 6 && numbers[0] == std::string(1, '\0'));
    numbers.erase(numbers.begin());
    KESTREL_CHECK(
        buffer_text(buffer, written) ==
        key_sexp("private-key", "dsa", {"p", "q", "g", "y", "x"}, numbers));
    kestrel_buffer_clear(&buffer);
  }
  kestrel_dsa_public_key_clear(&pub);
  kestrel_dsa_private_key_clear(&priv);
}

// The readers that a SubjectPublicKeyInfo's parts go through: DSA
// parameters from a SEQUENCE, then a public key from what follows it.
void read_key_parts(size_t size, const uint8_t *data, unsigned limit) {
  kestrel_asn1_der_iterator i, params;
  if (kestrel_asn1_der_iterator_first(&i, static_cast<uint32_t>(size), data) !=
      KESTREL_ASN1_ITERATOR_CONSTRUCTED)
    return;
  kestrel_rsa_public_key rsa;
  kestrel_rsa_public_key_init(&rsa);
  kestrel_asn1_der_iterator whole = i;
  kestrel_rsa_public_key_from_der_iterator(&rsa, limit, &whole);
  kestrel_rsa_public_key_clear(&rsa);

  kestrel_dsa_public_key dsa;
  kestrel_dsa_public_key_init(&dsa);
  if (kestrel_asn1_der_decode_constructed(&i, &params) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE &&
      kestrel_dsa_params_from_der_iterator(&dsa, limit, &params) &&
      kestrel_asn1_der_iterator_next(&i) == KESTREL_ASN1_ITERATOR_PRIMITIVE)
    kestrel_dsa_public_key_from_der_iterator(&dsa, limit, &i);
  kestrel_dsa_public_key_clear(&dsa);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > UINT32_MAX)
    return 0;
  unsigned limit = data[0] & 0x80 ? 512 : 0;
  const uint8_t *der = data + 1;
  size_t length = size - 1;
  switch (data[0] % 5) {
  case 0: {
    kestrel_asn1_der_iterator i;
    walk_level(
        &i,
        kestrel_asn1_der_iterator_first(&i, static_cast<uint32_t>(length), der),
        0);
    break;
  }
  case 1:
    read_rsa(length, der, true, limit);
    break;
  case 2:
    read_rsa(length, der, false, limit);
    break;
  case 3:
    read_dsa(length, der, limit);
    break;
  case 4:
    read_key_parts(length, der, limit);
    break;
  }
  return 0;
}
