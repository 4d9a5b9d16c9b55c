// RSA and DSA key records, their DER readers and writers and their
// S-expression writers; the record of a key of any algorithm.
#include <cstring>
#include <initializer_list>

#include "cryptolib/keys.h"
#include "cryptolib/sexp-write.h"
#include "cryptolib/wipe.h"

namespace {

// Reads the INTEGER the iterator stands on into `x`, then steps on.
// Nonzero when it was one and the step found no error.
int get_number(kestrel_asn1_der_iterator *i, mpz_t x, unsigned limit) {
  // Only an error fails the step, so moving past the last number of a level still succeeds; the
  // readers test for that end themselves with at_end.
  return kestrel_asn1_der_get_bignum(i, x, limit) &&
         kestrel_asn1_der_iterator_next(i) != KESTREL_ASN1_ITERATOR_ERROR;
}

// Reads the INTEGER version 0 and steps on.
int get_version_zero(kestrel_asn1_der_iterator *i) {
  // The content must be the single byte 0, so 02 01 00 passes and 02 01 01 does not.
  return i->type == KESTREL_ASN1_INTEGER && i->length == 1 && i->data[0] == 0 &&
         kestrel_asn1_der_iterator_next(i) != KESTREL_ASN1_ITERATOR_ERROR;
}

// Both must hold: the level's bytes are used up and the iterator stands on no element. An extra
// element after the last expected number therefore makes a reader fail.
bool at_end(const kestrel_asn1_der_iterator *i) {
  return i->pos == i->buffer_length && i->data == nullptr;
}

// Enters the one SEQUENCE that the `length` bytes at `data` hold.
int enter_only_sequence(kestrel_asn1_der_iterator *i, uint32_t length,
                        const uint8_t *data) {
  // The inner call moves the iterator to the first element of the content and must find a
  // primitive there, so an empty SEQUENCE, or one that opens with another SEQUENCE, is refused
  // before any number is read.
  return kestrel_asn1_der_iterator_first(i, length, data) ==
             KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
         i->type == KESTREL_ASN1_SEQUENCE &&
         kestrel_asn1_der_decode_constructed_last(i) ==
             KESTREL_ASN1_ITERATOR_PRIMITIVE;
}

// Appends ("name" x) with x as a length-prefixed string of its big-endian
// two's-complement bytes, a leading zero byte only where the top bit
// would otherwise be set.
bool append_number(kestrel_buffer *buffer, const char *name, const mpz_t x) {
  if (mpz_sgn(x) <= 0)
    return false; // the readers admit positive numbers only
  // One byte more than the whole bytes in the bit count always leaves the sign bit clear: 127 has
  // 7 bits and takes 1 byte, 255 has 8 bits and takes 2, 00 FF.
  size_t bits = mpz_sizeinbase(x, 2);
  // Keeps the length, and the length + 1 used below, within 32 bits.
  if (bits / 8 + 1 > UINT32_MAX - 16)
    return false;
  auto length = static_cast<uint32_t>(bits / 8 + 1);
  if (!kestrel_buffer_append(buffer, 1, "(") ||
      !kestrel_sexp_append_name(buffer, name) ||
      !kestrel_sexp_append_length(buffer, length))
    return false;
  // The extra byte is for the closing parenthesis, so the number and its end are written in place
  // after a single reservation.
  if (!kestrel_buffer_reserve(buffer, length + 1))
    return false;
  uint8_t *out = buffer->contents + buffer->size;
  // Fills exactly `length` bytes from the low end up, with zeros in front; that is where the
  // leading zero byte comes from.
  kestrel_mpz_get_bytes(x, length, out);
  out[length] = ')';
  // The size moves only now, when all the bytes it takes in have been written.
  buffer->size += length + 1;
  return true;
}

// Appends ( kind ( algorithm, then the numbers' lists, then ))). Returns
// the bytes appended, or 0 with the buffer as it was.
uint32_t append_key(kestrel_buffer *buffer, const char *kind,
                    const char *algorithm, const char *const *names,
                    const mpz_t *const *numbers, unsigned count) {
  // Remembered for two uses: the place to go back to on failure and the base of the count
  // returned.
  uint32_t start = buffer->size;
  bool ok = kestrel_buffer_append(buffer, 1, "(") &&
            kestrel_sexp_append_name(buffer, kind) &&
            kestrel_buffer_append(buffer, 1, "(") &&
            kestrel_sexp_append_name(buffer, algorithm);
  // The names and numbers are parallel arrays; the first number that fails, a zero one for
  // instance, ends the loop.
  for (unsigned i = 0; ok && i < count; i++)
    ok = append_number(buffer, names[i], *numbers[i]);
  ok = ok && kestrel_buffer_append(buffer, 2, "))");
  if (!ok) {
    // Everything was appended after `start`, so setting the size back removes the unfinished lists
    // and leaves what the caller had before them.
    buffer->size = start;
    return 0;
  }
  return buffer->size - start;
}

// A SEQUENCE of a version (or none, below 0) and the numbers.
bool put_numbers(kestrel_buffer *buffer, int version,
                 std::initializer_list<const __mpz_struct *> numbers) {
  // The position returned here must be handed to kestrel_der_close once the contents are in.
  // Unlike append_key, this function does not set the size back itself on failure.
  uint32_t start = kestrel_der_open(buffer, 0x30);
  bool ok = version < 0 ||
            kestrel_der_put_small(buffer, static_cast<unsigned>(version));
  // After a failure the remaining numbers are passed over, since `ok` is tested before each write.
  for (const __mpz_struct *x : numbers)
    ok = ok && kestrel_der_put_integer(buffer, x);
  return ok && kestrel_der_close(buffer, start);
}

} // namespace

void kestrel_rsa_public_key_init(kestrel_rsa_public_key *key) {
  // The null pointer ends GMP's argument list. A record must be initialised before a reader fills
  // it, because the readers store into existing numbers.
  mpz_inits(key->n, key->e, nullptr);
}
void kestrel_rsa_public_key_clear(kestrel_rsa_public_key *key) {
  // After this the numbers may not be used again until they are initialised anew.
  mpz_clears(key->n, key->e, nullptr);
}
void kestrel_rsa_private_key_init(kestrel_rsa_private_key *key) {
  mpz_inits(key->d, key->p, key->q, key->a, key->b, key->c, nullptr);
}
void kestrel_rsa_private_key_clear(kestrel_rsa_private_key *key) {
  mpz_clears(key->d, key->p, key->q, key->a, key->b, key->c, nullptr);
}
void kestrel_dsa_public_key_init(kestrel_dsa_public_key *key) {
  mpz_inits(key->p, key->q, key->g, key->y, nullptr);
}
void kestrel_dsa_public_key_clear(kestrel_dsa_public_key *key) {
  mpz_clears(key->p, key->q, key->g, key->y, nullptr);
}
void kestrel_dsa_private_key_init(kestrel_dsa_private_key *key) {
  mpz_init(key->x);
}
void kestrel_dsa_private_key_clear(kestrel_dsa_private_key *key) {
  mpz_clear(key->x);
}

int kestrel_rsa_public_key_from_der_iterator(kestrel_rsa_public_key *pub,
                                             unsigned limit,
                                             kestrel_asn1_der_iterator *i) {
  // The caller has already placed the iterator, so the type is checked here, before the content is
  // entered.
  if (i->type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(i) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE)
    return 0;
  // The reads run left to right and stop at the first failure, so the order of the operands is the
  // order of the fields. When e is refused, n has already been overwritten.
  return get_number(i, pub->n, limit) && get_number(i, pub->e, limit) &&
         at_end(i);
}

int kestrel_rsa_keypair_from_der(kestrel_rsa_public_key *pub,
                                 kestrel_rsa_private_key *priv, unsigned limit,
                                 uint32_t length, const uint8_t *data) {
  kestrel_asn1_der_iterator i;
  if (!enter_only_sequence(&i, length, data))
    return 0;
  // A null `priv` selects the public structure, which has no version in front of n.
  if (!priv)
    return get_number(&i, pub->n, limit) && get_number(&i, pub->e, limit) &&
           at_end(&i);
  // The version comes first, so a key of another version is refused before any number changes. The
  // primes' exponents and the coefficient are read as stored and not compared with d, p and q.
  return get_version_zero(&i) && get_number(&i, pub->n, limit) &&
         get_number(&i, pub->e, limit) && get_number(&i, priv->d, limit) &&
         get_number(&i, priv->p, limit) && get_number(&i, priv->q, limit) &&
         get_number(&i, priv->a, limit) && get_number(&i, priv->b, limit) &&
         get_number(&i, priv->c, limit) && at_end(&i);
}

int kestrel_dsa_params_from_der_iterator(kestrel_dsa_public_key *pub,
                                         unsigned limit,
                                         kestrel_asn1_der_iterator *i) {
  // These three fill only part of the record; y comes from
  // kestrel_dsa_public_key_from_der_iterator, in a call of its own.
  return get_number(i, pub->p, limit) && get_number(i, pub->q, limit) &&
         get_number(i, pub->g, limit) && at_end(i);
}

int kestrel_dsa_public_key_from_der_iterator(kestrel_dsa_public_key *pub,
                                             unsigned limit,
                                             kestrel_asn1_der_iterator *i) {
  return get_number(i, pub->y, limit) && at_end(i);
}

int kestrel_openssl_provate_key_from_der(kestrel_dsa_public_key *pub,
                                         kestrel_dsa_private_key *priv,
                                         unsigned limit, uint32_t length,
                                         const uint8_t *data) {
  kestrel_asn1_der_iterator i;
  // The public value y precedes the private x in this structure, so one pass fills both records.
  return enter_only_sequence(&i, length, data) && get_version_zero(&i) &&
         get_number(&i, pub->p, limit) && get_number(&i, pub->q, limit) &&
         get_number(&i, pub->g, limit) && get_number(&i, pub->y, limit) &&
         get_number(&i, priv->x, limit) && at_end(&i);
}

uint32_t kestrel_rsa_keypair_to_sexp(kestrel_buffer *buffer,
                                     const char *algorithm,
                                     const kestrel_rsa_public_key *pub,
                                     const kestrel_rsa_private_key *priv) {
  if (!algorithm)
    algorithm = "rsa-pkcs1";
  constexpr const char *names[] = {"n", "e", "d", "p", "q", "a", "b", "c"};
  // The public form uses the same table of names; its count of 2 stops after "e".
  if (!priv) {
    const mpz_t *numbers[] = {&pub->n, &pub->e};
    return append_key(buffer, "public-key", algorithm, names, numbers, 2);
  }
  // The order must match `names` entry for entry, as append_key pairs them by index alone.
  const mpz_t *numbers[] = {&pub->n,  &pub->e,  &priv->d, &priv->p,
                            &priv->q, &priv->a, &priv->b, &priv->c};
  return append_key(buffer, "private-key", algorithm, names, numbers, 8);
}

uint32_t
kestrel_rsa_keypair_to_gcrypt_sexp(kestrel_buffer *buffer,
                                   const kestrel_rsa_public_key *pub,
                                   const kestrel_rsa_private_key *priv) {
  constexpr const char *names[] = {"n", "e", "d", "p", "q", "u"};
  if (!priv) {
    const mpz_t *numbers[] = {&pub->n, &pub->e};
    return append_key(buffer, "public-key", "rsa", names, numbers, 2);
  }
  // With p = 7 and q = 3 the two trade places: p becomes 3, q becomes 7, and u is 5, since 3 * 5 =
  // 15 = 1 mod 7.
  bool swap = mpz_cmp(priv->p, priv->q) > 0;
  // References only: the caller's record keeps its own order of the primes.
  const mpz_t &p = swap ? priv->q : priv->p;
  const mpz_t &q = swap ? priv->p : priv->q;
  mpz_t u;
  mpz_init(u);
  uint32_t written = 0;
  // mpz_invert returns 0 when there is no inverse, equal primes included; `written` then stays 0
  // and the buffer is untouched.
  if (mpz_invert(u, p, q) != 0) {
    const mpz_t *numbers[] = {&pub->n, &pub->e, &priv->d, &p, &q, &u};
    written = append_key(buffer, "private-key", "rsa", names, numbers, 6);
  }
  mpz_clear(u); // GMP clears what it frees (kestrel_mpz_clear_freed_memory)
  return written;
}

uint32_t kestrel_dsa_keypair_to_sexp(kestrel_buffer *buffer,
                                     const char *algorithm,
                                     const kestrel_dsa_public_key *pub,
                                     const kestrel_dsa_private_key *priv) {
  if (!algorithm)
    algorithm = "dsa";
  constexpr const char *names[] = {"p", "q", "g", "y", "x"};
  // Without a private key the last entry is null; the count of 4 below keeps append_key from
  // following it.
  const mpz_t *numbers[] = {&pub->p, &pub->q, &pub->g, &pub->y,
                            priv ? &priv->x : nullptr};
  return append_key(buffer, priv ? "private-key" : "public-key", algorithm,
                    names, numbers, priv ? 5 : 4);
}

bool kestrel_rsa_private_key_to_der(kestrel_buffer *buffer,
                                    const kestrel_rsa_public_key *pub,
                                    const kestrel_rsa_private_key *priv) {
  // The list holds pointers to the caller's numbers, in the order kestrel_rsa_keypair_from_der
  // reads them back after the version.
  return put_numbers(
      buffer, 0,
      {pub->n, pub->e, priv->d, priv->p, priv->q, priv->a, priv->b, priv->c});
}

bool kestrel_rsa_public_key_to_der(kestrel_buffer *buffer,
                                   const kestrel_rsa_public_key *pub) {
  // A negative version makes put_numbers leave the version out.
  return put_numbers(buffer, -1, {pub->n, pub->e});
}

bool kestrel_dsa_private_key_to_der(kestrel_buffer *buffer,
                                    const kestrel_dsa_public_key *pub,
                                    const kestrel_dsa_private_key *priv) {
  return put_numbers(buffer, 0, {pub->p, pub->q, pub->g, pub->y, priv->x});
}

// The records of all the algorithms are initialised, whichever the key will use, so that clearing
// and resetting need not look at `algorithm`.
void kestrel_key_init(kestrel_key *key) {
  key->algorithm = KESTREL_KEY_ALGORITHM_OTHER;
  key->has_private = false;
  kestrel_rsa_public_key_init(&key->rsa);
  kestrel_rsa_private_key_init(&key->rsa_private);
  kestrel_dsa_public_key_init(&key->dsa);
  kestrel_dsa_private_key_init(&key->dsa_private);
  kestrel_ec_key_init(&key->ec);
}

void kestrel_key_clear(kestrel_key *key) {
  kestrel_rsa_public_key_clear(&key->rsa);
  kestrel_rsa_private_key_clear(&key->rsa_private);
  kestrel_dsa_public_key_clear(&key->dsa);
  kestrel_dsa_private_key_clear(&key->dsa_private);
  kestrel_ec_key_clear(&key->ec);
}

// Needs a record that has been initialised and not cleared since, because it assigns to the
// numbers in place.
void kestrel_key_reset(kestrel_key *key) {
  key->algorithm = KESTREL_KEY_ALGORITHM_OTHER;
  key->has_private = false;
  kestrel_rsa_private_key *r = &key->rsa_private;
  kestrel_dsa_public_key *d = &key->dsa;
  // Each mpz_t decays to a pointer to its own number, so the loop changes the key itself and not
  // copies.
  for (__mpz_struct *x : {key->rsa.n, key->rsa.e, r->d, r->p, r->q, r->a, r->b,
                          r->c, d->p, d->q, d->g, d->y, key->dsa_private.x})
    mpz_set_ui(x, 0);
  // The elliptic-curve record is cleared and initialised again instead of being zeroed field by
  // field.
  kestrel_ec_key_clear(&key->ec);
  kestrel_ec_key_init(&key->ec);
}

uint32_t kestrel_key_to_sexp(kestrel_buffer *buffer, const kestrel_key *key,
                             bool with_private, bool gcrypt) {
  // Asking for the private half of a key that has none is no error: the public expression is
  // written.
  bool private_key = with_private && key->has_private;
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    if (gcrypt)
      return kestrel_rsa_keypair_to_gcrypt_sexp(
          buffer, &key->rsa, private_key ? &key->rsa_private : nullptr);
    // The null name lets the writer choose its default, "rsa-pkcs1" here and "dsa" below.
    return kestrel_rsa_keypair_to_sexp(
        buffer, nullptr, &key->rsa, private_key ? &key->rsa_private : nullptr);
  case KESTREL_KEY_ALGORITHM_DSA:
    return kestrel_dsa_keypair_to_sexp(
        buffer, nullptr, &key->dsa, private_key ? &key->dsa_private : nullptr);
  // Both kinds keep their key in the `ec` record, and `gcrypt` makes no difference to them or to
  // DSA.
  case KESTREL_KEY_ALGORITHM_EC:
  case KESTREL_KEY_ALGORITHM_CURVE:
    return kestrel_ec_keypair_to_sexp(buffer, &key->ec, private_key);
  // A record just initialised or reset ends up here: nothing is appended and the result is 0.
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  return 0;
}
