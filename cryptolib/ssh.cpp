// The SSH wire format (RFC 4251) and the OpenSSH key structures written
// in it: public key blobs and the openssh-key-v1 private key container,
// read and written.
#include "cryptolib/ssh.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "cryptolib/bcrypt-pbkdf.h"
#include "cryptolib/der.h"
#include "cryptolib/wipe.h"

namespace {

bool string_is(const kestrel_cursor *string, const char *text) {
  return kestrel_cursor_is(string, text, static_cast<uint32_t>(strlen(text)));
}

// On a match *rest is what follows the prefix, in the same bytes; otherwise it is left alone. With
// the prefix ecdsa-sha2-, the name ecdsa-sha2-nistp256 leaves nistp256.
bool starts_with(const kestrel_cursor *string, const char *text,
                 kestrel_cursor *rest) {
  auto n = static_cast<uint32_t>(strlen(text));
  // The length is compared first, so that memcmp does not read past the end of a shorter string.
  if (string->length < n || memcmp(string->data, text, n) != 0)
    return false;
  *rest = kestrel_cursor_of(string->length - n, string->data + n);
  return true;
}

// The type a key type name names; for ECDSA, *curve gets the curve.
kestrel_ssh_key_type type_of(const kestrel_cursor *name,
                             const kestrel_curve **curve) {
  kestrel_cursor suffix;
  if (string_is(name, "ssh-rsa"))
    return KESTREL_SSH_KEY_RSA;
  if (string_is(name, "ssh-dss"))
    return KESTREL_SSH_KEY_DSA;
  // An Edwards key type fixes its curve by itself, since no curve name follows it in the wire
  // format.
  if (string_is(name, "ssh-ed25519")) {
    *curve = kestrel_curve_ed25519();
    return KESTREL_SSH_KEY_ED25519;
  }
  if (string_is(name, "ssh-ed448")) {
    *curve = kestrel_curve_ed448();
    return KESTREL_SSH_KEY_ED448;
  }
  // The suffix picks the curve. One that kestrel_curve_by_ssh_name does not know leaves *curve
  // null and ends as OTHER below.
  if (starts_with(name, "ecdsa-sha2-", &suffix) &&
      (*curve = kestrel_curve_by_ssh_name(&suffix)) != nullptr)
    return KESTREL_SSH_KEY_ECDSA;
  // A type of its own lets read_section give these keys their own result;
  // kestrel_ssh_public_key_from_blob turns it into OTHER.
  if (string_is(name, "sk-ssh-ed25519@openssh.com") ||
      string_is(name, "sk-ecdsa-sha2-nistp256@openssh.com"))
    return KESTREL_SSH_KEY_SECURITY;
  return KESTREL_SSH_KEY_OTHER;
}

// An mpint's bytes, which must be a positive number, without the zero
// byte in front of a top bit.
bool take_positive(kestrel_cursor *c, kestrel_cursor *bytes) {
  // Parses on a copy, so that *c moves only when the string is there and holds a positive number.
  kestrel_cursor rest = *c;
  if (!kestrel_cursor_take_string(&rest, bytes) ||
      !kestrel_is_positive_integer(bytes))
    return false;
  // The bytes 00 9A become 9A. Looking at the first byte relies on the check above having refused
  // an empty string.
  if (bytes->data[0] == 0)
    *bytes = kestrel_cursor_of(bytes->length - 1, bytes->data + 1);
  *c = rest;
  return true;
}

bool is_eddsa(kestrel_ssh_key_type type) {
  return type == KESTREL_SSH_KEY_ED25519 || type == KESTREL_SSH_KEY_ED448;
}

// The fields of an Edwards or ECDSA key in the wire format: the public
// key, or the curve's name and the point, and in a private section the
// secret after them; the key type tells `curve`.
struct ec_fields {
  // Must be set from type_of before take_ec_public, which compares the curve name in the data with
  // it.
  const kestrel_curve *curve;
  kestrel_cursor point;
  kestrel_cursor secret;
};

// The public part: INVALID when the fields do not parse or name another
// curve.
bool take_ec_public(kestrel_cursor *c, kestrel_ssh_key_type type,
                    ec_fields *f) {
  kestrel_cursor name;
  // For ECDSA the curve is named twice, and both must agree: after ecdsa-sha2-nistp256 comes
  // nistp256. On failure c may already stand past the name, so callers give up on the whole key.
  if (is_eddsa(type))
    return kestrel_cursor_take_string(c, &f->point);
  return kestrel_cursor_take_string(c, &name) &&
         string_is(&name, f->curve->ssh_name) &&
         kestrel_cursor_take_string(c, &f->point);
}

// An Ed25519 key's secret: the seed, then the public key again.
kestrel_key_result set_ec_private(kestrel_ec_key *key,
                                  kestrel_ssh_key_type type,
                                  const ec_fields *f) {
  if (type == KESTREL_SSH_KEY_ECDSA)
    return kestrel_ec_key_set_private(key, f->curve, &f->secret, &f->point);
  uint32_t size = f->curve->size;
  // For Ed25519 the size is 32, so the secret must have 64 bytes. The check also keeps the two
  // halves taken below inside the secret.
  if (f->secret.length != 2 * size)
    return KESTREL_KEY_BAD_EC;
  kestrel_cursor seed = kestrel_cursor_of(size, f->secret.data);
  kestrel_cursor again = kestrel_cursor_of(size, f->secret.data + size);
  kestrel_key_result r =
      kestrel_ec_key_set_private(key, f->curve, &seed, &f->point);
  // The public key stands in the section twice, as a field of its own and behind the seed. Copies
  // that differ give MISMATCH, though the seed itself was accepted.
  if (r == KESTREL_KEY_OK && !kestrel_cursor_is(&again, f->point.data, size))
    r = KESTREL_KEY_MISMATCH;
  return r;
}

// An mpint, which must be positive and of minimal length.
bool take_mpint(kestrel_cursor *c, mpz_t x) {
  // As in take_positive, *c still stands at the number when it is refused.
  kestrel_cursor rest = *c, bytes;
  if (!kestrel_cursor_take_string(&rest, &bytes) ||
      !kestrel_mpz_set_positive(x, &bytes, 0))
    return false;
  *c = rest;
  return true;
}

// The numbers of an RSA or DSA public key blob after its type name.
bool get_public_numbers(kestrel_cursor *c, kestrel_ssh_key_type type,
                        kestrel_ssh_key *key) {
  // The public blob has e before n, but the private section of openssh-key-v1 has n before e, so
  // read_section takes the RSA numbers itself. The DSA order p, q, g, y is the same in both, and
  // read_section calls this function for it.
  if (type == KESTREL_SSH_KEY_RSA)
    return take_mpint(c, key->key.rsa.e) && take_mpint(c, key->key.rsa.n);
  return take_mpint(c, key->key.dsa.p) && take_mpint(c, key->key.dsa.q) &&
         take_mpint(c, key->key.dsa.g) && take_mpint(c, key->key.dsa.y);
}

// The key record's algorithm of a key type that is read.
kestrel_key_algorithm algorithm_of(kestrel_ssh_key_type type) {
  // There is no default case, so that a compiler which checks switches over enumerations can point
  // here when a key type is added.
  switch (type) {
  case KESTREL_SSH_KEY_RSA:
    return KESTREL_KEY_ALGORITHM_RSA;
  case KESTREL_SSH_KEY_DSA:
    return KESTREL_KEY_ALGORITHM_DSA;
  case KESTREL_SSH_KEY_ED25519:
  case KESTREL_SSH_KEY_ED448:
    return KESTREL_KEY_ALGORITHM_CURVE;
  case KESTREL_SSH_KEY_ECDSA:
    return KESTREL_KEY_ALGORITHM_EC;
  case KESTREL_SSH_KEY_OTHER:
  case KESTREL_SSH_KEY_SECURITY:
    break;
  }
  return KESTREL_KEY_ALGORITHM_OTHER;
}

bool is_ec(kestrel_ssh_key_type type) {
  return is_eddsa(type) || type == KESTREL_SSH_KEY_ECDSA;
}

// For RSA and DSA keys only: a type that is not RSA is taken as DSA. The exponents a and b are not
// looked at, because set_rsa_exponents computes them afterwards from numbers that passed here, as
// remainders smaller than p and q.
bool key_within(const kestrel_ssh_key *key, bool with_private, unsigned limit) {
  if (key->type == KESTREL_SSH_KEY_RSA)
    return kestrel_mpz_within(key->key.rsa.n, limit) &&
           kestrel_mpz_within(key->key.rsa.e, limit) &&
           (!with_private ||
            (kestrel_mpz_within(key->key.rsa_private.d, limit) &&
             kestrel_mpz_within(key->key.rsa_private.p, limit) &&
             kestrel_mpz_within(key->key.rsa_private.q, limit) &&
             kestrel_mpz_within(key->key.rsa_private.c, limit)));
  return kestrel_mpz_within(key->key.dsa.p, limit) &&
         kestrel_mpz_within(key->key.dsa.q, limit) &&
         kestrel_mpz_within(key->key.dsa.g, limit) &&
         kestrel_mpz_within(key->key.dsa.y, limit) &&
         (!with_private || kestrel_mpz_within(key->key.dsa_private.x, limit));
}

// PKCS#1's exponents d mod (p - 1) and d mod (q - 1) of an RSA key read
// from the wire format; the coefficient is the key's own iqmp. False for
// primes or exponents that cannot be a key's.
bool set_rsa_exponents(kestrel_ssh_key *key) {
  kestrel_rsa_private_key *k = &key->key.rsa_private;
  // p - 1 and q - 1 become divisors below, and a prime of 1 would make mpz_mod divide by zero.
  if (mpz_cmp_ui(k->p, 1) <= 0 || mpz_cmp_ui(k->q, 1) <= 0)
    return false;
  // a holds the modulus first and then the remainder, which GMP allows. With p = 11, q = 5 and d =
  // 27, a is 27 mod 10 = 7 and b is 27 mod 4 = 3.
  mpz_sub_ui(k->a, k->p, 1);
  mpz_mod(k->a, k->d, k->a);
  mpz_sub_ui(k->b, k->q, 1);
  mpz_mod(k->b, k->d, k->b);
  // d has an inverse modulo p - 1 and q - 1 in a working key, so for odd primes neither remainder
  // can be zero.
  return mpz_sgn(k->a) != 0 && mpz_sgn(k->b) != 0;
}

constexpr char openssh_magic[] = "openssh-key-v1"; // and its zero byte

// An Ed25519 or ECDSA key of an openssh-key-v1 container, its fields read:
// the key, checked, and the public blob, which must be the same.
kestrel_key_result ec_private_key(kestrel_ssh_key *key, const ec_fields *f,
                                  kestrel_cursor public_blob) {
  kestrel_key_result r = set_ec_private(&key->key.ec, key->type, f);
  if (r == KESTREL_KEY_OK) {
    // The public blob outside the section is read into a second record, so that both public keys
    // are compared in the form the record holds, not as bytes of the container.
    kestrel_ssh_key copy;
    kestrel_ssh_key_init(&copy);
    r = kestrel_ssh_public_key_from_blob(&copy, 0, public_blob.length,
                                         public_blob.data);
    // The type has to be compared as well, since kestrel_ssh_public_key_from_blob also gives OK
    // for a key type it does not read. Another type or curve is INVALID; another point on the same
    // curve is MISMATCH.
    if (r == KESTREL_KEY_OK &&
        (copy.type != key->type || copy.key.ec.curve != key->key.ec.curve))
      r = KESTREL_KEY_INVALID;
    if (r == KESTREL_KEY_OK &&
        (copy.key.ec.q_length != key->key.ec.q_length ||
         memcmp(copy.key.ec.q, key->key.ec.q, key->key.ec.q_length) != 0))
      r = KESTREL_KEY_MISMATCH;
    kestrel_ssh_key_clear(&copy);
  }
  // A secret that is no key, or a public key that is no point, is key
  // material at fault.
  return r == KESTREL_KEY_OK || r == KESTREL_KEY_MISMATCH ||
                 r == KESTREL_KEY_INVALID
             ? r
             : KESTREL_KEY_BAD_EC;
}

// Most significant byte first: 258 is written as 00 00 01 02.
bool put_uint32(kestrel_buffer *buffer, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return kestrel_buffer_append(buffer, 4, b);
}

bool put_string(kestrel_buffer *buffer, uint32_t length, const void *bytes) {
  return put_uint32(buffer, length) &&
         kestrel_buffer_append(buffer, length, bytes);
}

// An empty text is still a string: four zero bytes of length and nothing after them.
bool put_text(kestrel_buffer *buffer, const char *text) {
  return put_string(buffer, static_cast<uint32_t>(strlen(text)), text);
}

// An mpint: x >= 0 in the fewest bytes of two's complement, none for 0.
bool put_mpint(kestrel_buffer *buffer, const mpz_t x) {
  // Dividing the bits by 8 and adding 1 leaves room for a zero top bit: 127 has 7 bits and takes
  // one byte, 128 has 8 bits and takes two, 00 80. Zero is a case apart because mpz_sizeinbase
  // gives 1 for it.
  uint32_t length =
      mpz_sgn(x) == 0 ? 0 : static_cast<uint32_t>(mpz_sizeinbase(x, 2) / 8 + 1);
  if (!put_uint32(buffer, length) || !kestrel_buffer_reserve(buffer, length))
    return false;
  // The bytes go straight into the reserved space, which counts as contents only once the size is
  // raised.
  kestrel_mpz_get_bytes(x, length, buffer->contents + buffer->size);
  buffer->size += length;
  return true;
}

// An ECDSA key's private scalar, as an mpint.
bool put_ec_scalar(kestrel_buffer *buffer, const kestrel_ec_key *ec) {
  // ec->d has the curve's fixed size, with leading zero bytes where the scalar is short. Going
  // through a number drops them, and put_mpint adds the zero byte in front when the top bit is
  // set.
  mpz_t d;
  mpz_init(d);
  kestrel_mpz_set_bytes(d, ec->curve->size, ec->d);
  bool ok = put_mpint(buffer, d);
  mpz_clear(d);
  return ok;
}

// An ECDSA key's curve name and point, or Ed25519's public key.
bool put_ec_public(kestrel_buffer *buffer, const kestrel_ec_key *ec) {
  // ssh_name must not be null here. Callers see to that by way of kestrel_ssh_type_name, which has
  // no type name for a curve without one.
  if (ec->curve->kind == KESTREL_CURVE_WEIERSTRASS)
    return put_text(buffer, ec->curve->ssh_name) &&
           put_string(buffer, ec->q_length, ec->q);
  kestrel_cursor raw = kestrel_ec_key_raw_public(ec);
  return put_string(buffer, raw.length, raw.data);
}

// A public key blob of the key under the type name, null when there is
// no form for it.
bool append_public_blob(kestrel_buffer *buffer, const kestrel_key *key,
                        const char *type) {
  // A null type is refused before anything is appended, so callers may hand on the result of a
  // type name function without looking at it.
  if (type == nullptr || !put_text(buffer, type))
    return false;
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    return put_mpint(buffer, key->rsa.e) && put_mpint(buffer, key->rsa.n);
  case KESTREL_KEY_ALGORITHM_DSA:
    return put_mpint(buffer, key->dsa.p) && put_mpint(buffer, key->dsa.q) &&
           put_mpint(buffer, key->dsa.g) && put_mpint(buffer, key->dsa.y);
  case KESTREL_KEY_ALGORITHM_EC:
  case KESTREL_KEY_ALGORITHM_CURVE:
    return put_ec_public(buffer, &key->ec);
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  return false;
}

// Gives the string begun at `start` with a zero length the length of what
// follows it.
void close_string(kestrel_buffer *buffer, uint32_t start) {
  // The four length bytes at `start` are not counted: a string begun at offset 30 in a buffer of
  // 50 bytes has length 50 - 30 - 4 = 16. An offset stays right even if the contents move while
  // the buffer grows.
  uint32_t length = buffer->size - start - 4;
  for (int i = 0; i < 4; i++)
    buffer->contents[start + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
}

// The head of an openssh-key-v1 container, up to its private section.
struct container {
  // Views into the container's bytes. take_container_head leaves `section` unset; its callers take
  // it after looking at the cipher and the key derivation.
  kestrel_cursor cipher, kdf, options, public_blob, section;
};

bool take_container_head(kestrel_cursor *c, container *parts) {
  kestrel_cursor magic;
  uint32_t count;
  // sizeof counts the zero byte, which belongs to the magic: 15 bytes. The number of keys must be
  // 1, so a container with none or several is refused. On success c stands at the length of the
  // private section.
  return kestrel_cursor_take_bytes(c, sizeof openssh_magic, &magic) &&
         kestrel_cursor_is(&magic, openssh_magic, sizeof openssh_magic) &&
         kestrel_cursor_take_string(c, &parts->cipher) &&
         kestrel_cursor_take_string(c, &parts->kdf) &&
         kestrel_cursor_take_string(c, &parts->options) &&
         kestrel_cursor_take_uint32(c, &count) && count == 1 &&
         kestrel_cursor_take_string(c, &parts->public_blob);
}

// The private section of a container, in the clear, and its public blob:
// two equal check integers, the key, a comment, then padding 1, 2, 3, ...
// up to a multiple of the cipher's block size.
kestrel_key_result read_section(kestrel_ssh_key *key, unsigned limit,
                                kestrel_cursor public_blob,
                                kestrel_cursor private_section,
                                uint32_t block_size, bool enciphered = false) {
  kestrel_cursor p = private_section;
  uint32_t check1, check2;
  // Both check integers are read before they are compared, so a section too short for them is
  // INVALID even when it was enciphered.
  if (p.length % block_size != 0 || !kestrel_cursor_take_uint32(&p, &check1) ||
      !kestrel_cursor_take_uint32(&p, &check2))
    return KESTREL_KEY_INVALID;
  // Unequal check integers: a wrong passphrase's bytes, when enciphered.
  if (check1 != check2)
    return enciphered ? KESTREL_KEY_WRONG_PASSPHRASE : KESTREL_KEY_INVALID;
  // The type name and the comment are kept as views into the section, so the caller's bytes must
  // outlive their use in the key.
  if (!kestrel_cursor_take_string(&p, &key->type_name))
    return KESTREL_KEY_INVALID;
  // Zeroed because type_of sets the curve only for Edwards and ECDSA names.
  ec_fields f = {};
  key->type = type_of(&key->type_name, &f.curve);
  // The two types without an algorithm leave here, each with its own result, before algorithm_of
  // is asked.
  if (key->type == KESTREL_SSH_KEY_OTHER)
    return KESTREL_KEY_UNSUPPORTED;
  if (key->type == KESTREL_SSH_KEY_SECURITY)
    return KESTREL_KEY_SECURITY_KEY;
  key->key.algorithm = algorithm_of(key->type);
  key->key.has_private = true;
  bool numbers;
  // The order of the fields is that of the container, and kestrel_openssh_private_key_to_blob
  // writes the same one. For RSA it is n, e, d, c, p, q, which differs from both the public blob
  // and the PPK private blob.
  if (is_eddsa(key->type))
    numbers = take_ec_public(&p, key->type, &f) &&
              kestrel_cursor_take_string(&p, &f.secret);
  else if (key->type == KESTREL_SSH_KEY_ECDSA)
    numbers = take_ec_public(&p, key->type, &f) && take_positive(&p, &f.secret);
  else if (key->type == KESTREL_SSH_KEY_RSA)
    numbers = take_mpint(&p, key->key.rsa.n) &&
              take_mpint(&p, key->key.rsa.e) &&
              take_mpint(&p, key->key.rsa_private.d) &&
              take_mpint(&p, key->key.rsa_private.c) &&
              take_mpint(&p, key->key.rsa_private.p) &&
              take_mpint(&p, key->key.rsa_private.q);
  else
    numbers = get_public_numbers(&p, key->type, key) &&
              take_mpint(&p, key->key.dsa_private.x);
  if (!numbers || !kestrel_cursor_take_string(&p, &key->comment))
    return KESTREL_KEY_INVALID;
  // Runs to the end of the section, so whatever follows the comment must be padding. A section
  // whose fields end three bytes short of a block closes with 01 02 03.
  for (uint8_t pad = 1; p.length > 0; pad++, p.data++, p.length--)
    if (p.data[0] != pad)
      return KESTREL_KEY_INVALID;

  // Edwards and ECDSA keys are not held to `limit`: their curve already fixes the size of the
  // numbers.
  if (is_ec(key->type))
    return ec_private_key(key, &f, public_blob);

  // The public blob must be the same key.
  kestrel_ssh_key copy;
  // The blob is read with a limit of 0. The caller's limit is applied below to the key itself,
  // once its public numbers are known to equal the blob's.
  kestrel_ssh_key_init(&copy);
  bool same =
      kestrel_ssh_public_key_from_blob(&copy, 0, public_blob.length,
                                       public_blob.data) == KESTREL_KEY_OK &&
      copy.type == key->type;
  if (same && key->type == KESTREL_SSH_KEY_RSA)
    same = mpz_cmp(copy.key.rsa.n, key->key.rsa.n) == 0 &&
           mpz_cmp(copy.key.rsa.e, key->key.rsa.e) == 0;
  else if (same)
    same = mpz_cmp(copy.key.dsa.p, key->key.dsa.p) == 0 &&
           mpz_cmp(copy.key.dsa.q, key->key.dsa.q) == 0 &&
           mpz_cmp(copy.key.dsa.g, key->key.dsa.g) == 0 &&
           mpz_cmp(copy.key.dsa.y, key->key.dsa.y) == 0;
  // Cleared before the first return that follows, so that the copy's numbers are released whatever
  // the comparison gave.
  kestrel_ssh_key_clear(&copy);
  if (!same)
    return KESTREL_KEY_INVALID;
  if (!key_within(key, true, limit))
    return KESTREL_KEY_TOO_COSTLY;

  // Comes after the limit check, so that the divisions run on numbers within the limit.
  if (key->type == KESTREL_SSH_KEY_RSA && !set_rsa_exponents(key))
    return KESTREL_KEY_INVALID;
  return KESTREL_KEY_OK;
}

// The private half of a PuTTY key, whose public half is read.
kestrel_key_result read_ppk_private(kestrel_ssh_key *key, unsigned limit,
                                    kestrel_cursor p) {
  // Needs the type and the public half that kestrel_ssh_public_key_from_blob has set, since the
  // private blob repeats neither. Bytes left after the last field are not looked at, as a cipher's
  // padding may stand there.
  kestrel_key *k = &key->key;
  k->has_private = true;
  if (key->type == KESTREL_SSH_KEY_RSA) {
    kestrel_rsa_private_key *r = &k->rsa_private;
    // The order is d, p, q, c, whereas the OpenSSH section has c before p and q.
    if (!take_mpint(&p, r->d) || !take_mpint(&p, r->p) ||
        !take_mpint(&p, r->q) || !take_mpint(&p, r->c))
      return KESTREL_KEY_INVALID;
    // The limit comes before the product below, which bounds the cost of the multiplication.
    if (!key_within(key, true, limit))
      return KESTREL_KEY_TOO_COSTLY;
    mpz_t n;
    mpz_init(n);
    mpz_mul(n, r->p, r->q);
    bool same = mpz_cmp(n, k->rsa.n) == 0;
    mpz_clear(n);
    if (!same)
      return KESTREL_KEY_MISMATCH;
    return set_rsa_exponents(key) ? KESTREL_KEY_OK : KESTREL_KEY_INVALID;
  }
  if (key->type == KESTREL_SSH_KEY_DSA) {
    kestrel_dsa_private_key *d = &k->dsa_private;
    if (!take_mpint(&p, d->x))
      return KESTREL_KEY_INVALID;
    if (!key_within(key, true, limit))
      return KESTREL_KEY_TOO_COSTLY;
    // x < q keeps the power's cost to the size of q; the power needs
    // an odd modulus.
    if (mpz_cmp(d->x, k->dsa.q) >= 0 || mpz_cmp_ui(k->dsa.p, 1) <= 0 ||
        mpz_even_p(k->dsa.p))
      return KESTREL_KEY_INVALID;
    mpz_t y;
    mpz_init(y);
    // Computes g^x mod p, which must be y: with p = 23, q = 11, g = 4 and x = 3 it is 64 mod 23 =
    // 18. mpz_powm_sec is made to keep its timing independent of the secret exponent, and it needs
    // that exponent positive, as take_mpint has ensured.
    mpz_powm_sec(y, k->dsa.g, d->x, k->dsa.p);
    bool same = mpz_cmp(y, k->dsa.y) == 0;
    mpz_clear(y);
    return same ? KESTREL_KEY_OK : KESTREL_KEY_MISMATCH;
  }
  // The public key read, as the record holds it, copied: setting the
  // private key computes it again, to be compared with it.
  uint8_t point[sizeof k->ec.q];
  uint32_t point_length = k->ec.q_length;
  memcpy(point, k->ec.q, point_length);
  // Taken out as well, because k->ec is about to be set anew.
  const kestrel_curve *curve = k->ec.curve;
  kestrel_cursor secret;
  // ECDSA's scalar is an mpint of varying length; an Edwards secret is a string of exactly the
  // curve's size, 32 bytes for Ed25519, without the public key that OpenSSH puts behind it.
  bool taken = key->type == KESTREL_SSH_KEY_ECDSA
                   ? take_positive(&p, &secret)
                   : kestrel_cursor_take_string(&p, &secret) &&
                         secret.length == curve->size;
  if (!taken)
    return KESTREL_KEY_INVALID;
  // No public key is passed along, so the comparison is left to the saved point below.
  if (kestrel_ec_key_set_private(&k->ec, curve, &secret, nullptr) !=
      KESTREL_KEY_OK)
    return KESTREL_KEY_BAD_EC;
  return k->ec.q_length == point_length &&
                 memcmp(k->ec.q, point, point_length) == 0
             ? KESTREL_KEY_OK
             : KESTREL_KEY_MISMATCH;
}

} // namespace

// Has to come before a reader is given the record, because the readers store into numbers that GMP
// requires to be initialized.
void kestrel_ssh_key_init(kestrel_ssh_key *key) {
  key->type = KESTREL_SSH_KEY_OTHER;
  key->type_name = kestrel_cursor_of(0, nullptr);
  key->comment = kestrel_cursor_of(0, nullptr);
  kestrel_key_init(&key->key);
}

// Releases the key's own numbers; the type name and the comment are views into the caller's bytes
// and are not freed.
void kestrel_ssh_key_clear(kestrel_ssh_key *key) {
  kestrel_key_clear(&key->key);
}

kestrel_key_result kestrel_ssh_public_key_from_blob(kestrel_ssh_key *key,
                                                    unsigned limit,
                                                    uint32_t length,
                                                    const uint8_t *blob) {
  kestrel_cursor c = kestrel_cursor_of(length, blob);
  if (!kestrel_cursor_take_string(&c, &key->type_name))
    return KESTREL_KEY_INVALID;
  // A name is printable US-ASCII (RFC 4251, section 6): a message may
  // show it.
  for (uint32_t i = 0; i < key->type_name.length; i++)
    if (key->type_name.data[i] <= ' ' || key->type_name.data[i] > '~')
      return KESTREL_KEY_INVALID;
  ec_fields f = {};
  key->type = type_of(&key->type_name, &f.curve);
  // A security key's public blob counts as a type that is not read.
  if (key->type == KESTREL_SSH_KEY_SECURITY)
    key->type = KESTREL_SSH_KEY_OTHER;
  // OK here means only that the name was well formed: the rest of the blob is not parsed and no
  // key is set. Callers must look at the type, which kestrel_ppk_key_from_blobs does, and can show
  // type_name.
  if (key->type == KESTREL_SSH_KEY_OTHER)
    return KESTREL_KEY_OK;
  key->key.algorithm = algorithm_of(key->type);
  key->key.has_private = false;
  // The fields must use up the blob; bytes after the last one make it INVALID. The same holds for
  // RSA and DSA below.
  if (is_ec(key->type))
    return take_ec_public(&c, key->type, &f) && kestrel_cursor_is_empty(&c)
               ? kestrel_ec_key_set_public(&key->key.ec, f.curve, &f.point)
               : KESTREL_KEY_INVALID;
  if (!get_public_numbers(&c, key->type, key) || !kestrel_cursor_is_empty(&c))
    return KESTREL_KEY_INVALID;
  return key_within(key, false, limit) ? KESTREL_KEY_OK
                                       : KESTREL_KEY_TOO_COSTLY;
}

kestrel_key_result kestrel_openssh_private_key_from_blob(kestrel_ssh_key *key,
                                                         unsigned limit,
                                                         uint32_t length,
                                                         const uint8_t *blob) {
  kestrel_cursor c = kestrel_cursor_of(length, blob);
  container parts;
  if (!take_container_head(&c, &parts))
    return KESTREL_KEY_INVALID;
  // Answered before the rest is parsed: an enciphered container goes through
  // kestrel_openssh_encryption_from_blob and kestrel_openssh_decrypt instead.
  if (!string_is(&parts.cipher, "none"))
    return KESTREL_KEY_ENCRYPTED;
  if (!string_is(&parts.kdf, "none") ||
      !kestrel_cursor_is_empty(&parts.options) ||
      !kestrel_cursor_take_string(&c, &parts.section) ||
      !kestrel_cursor_is_empty(&c))
    return KESTREL_KEY_INVALID;
  // Without a cipher the section is padded to multiples of 8, and unequal check integers mean a
  // damaged file, not a wrong passphrase.
  return read_section(key, limit, parts.public_blob, parts.section, 8);
}

kestrel_key_result
kestrel_openssh_encryption_from_blob(kestrel_openssh_encryption *e,
                                     uint64_t work, uint32_t length,
                                     uint8_t *blob) {
  *e = {};
  kestrel_cursor c = kestrel_cursor_of(length, blob);
  container parts;
  if (!take_container_head(&c, &parts))
    return KESTREL_KEY_INVALID;
  e->cipher = kestrel_ssh_cipher_by_name(&parts.cipher);
  // The cipher table has no entry for none, so a container in the clear also ends here, as
  // unsupported.
  if (e->cipher == nullptr || !string_is(&parts.kdf, "bcrypt")) {
    const kestrel_cursor *shown =
        e->cipher == nullptr ? &parts.cipher : &parts.kdf;
    // One byte is kept for the terminating zero; a longer name is cut.
    size_t n = std::min<size_t>(shown->length, sizeof e->name - 1);
    for (size_t i = 0; i < n; i++) {
      uint8_t b = shown->data[i];
      e->name[i] = b >= ' ' && b <= '~' ? static_cast<char>(b) : '?';
    }
    e->name[n] = 0;
    return KESTREL_KEY_UNSUPPORTED_ENCRYPTION;
  }
  kestrel_cursor options = parts.options;
  // The options hold the salt as a string and then the rounds, with nothing after them. The tag
  // follows the section outside its length, so it is taken from c, 16 bytes for the AEAD ciphers
  // and none for the others.
  if (!kestrel_cursor_take_string(&options, &e->salt) ||
      !kestrel_cursor_take_uint32(&options, &e->rounds) ||
      !kestrel_cursor_is_empty(&options) || e->salt.length == 0 ||
      e->rounds == 0 || !kestrel_cursor_take_string(&c, &parts.section) ||
      !kestrel_cursor_take_bytes(&c, e->cipher->tag_length, &options) ||
      !kestrel_cursor_is_empty(&c) ||
      parts.section.length % e->cipher->block_size != 0)
    return KESTREL_KEY_INVALID;
  // `options` was reused for the tag in the condition above; its earlier contents are in the salt
  // and the rounds.
  e->tag = options.data;
  e->public_blob = parts.public_blob;
  // The section lies in the caller's bytes, which may be written.
  e->section = blob + (parts.section.data - blob);
  e->section_length = parts.section.length;
  // A `work` of 0 sets no limit. The check stands here so that a costly derivation is refused
  // before a passphrase is needed.
  if (work != 0 && kestrel_openssh_encryption_work(e) > work)
    return KESTREL_KEY_TOO_COSTLY;
  return KESTREL_KEY_OK;
}

uint64_t kestrel_openssh_encryption_work(const kestrel_openssh_encryption *e) {
  // Widened to 64 bits before multiplying, so that a round count near 2^32 does not wrap. For
  // aes256-ctr the blocks must cover 32 + 16 = 48 bytes.
  return uint64_t{e->rounds} *
         kestrel_bcrypt_pbkdf_blocks(e->cipher->key_length +
                                     e->cipher->iv_length);
}

kestrel_key_result kestrel_openssh_decrypt(kestrel_ssh_key *key, unsigned limit,
                                           kestrel_openssh_encryption *e,
                                           const uint8_t *passphrase,
                                           size_t passphrase_length) {
  // Large enough for the ciphers in the table: chacha20-poly1305 needs 64 + 0 bytes and aes256-ctr
  // 32 + 16.
  uint8_t key_iv[64 + 16];
  size_t length = e->cipher->key_length + e->cipher->iv_length;
  bool deciphered =
      kestrel_bcrypt_pbkdf(passphrase, passphrase_length, e->salt.data,
                           e->salt.length, e->rounds, key_iv, length) &&
      kestrel_ssh_decipher(e->cipher, key_iv, e->section, e->section_length,
                           e->tag);
  kestrel_wipe(key_iv, sizeof key_iv);
  // An AEAD cipher's tag reveals a wrong passphrase here; with the other ciphers it shows in
  // read_section, by the check integers.
  if (!deciphered)
    return KESTREL_KEY_WRONG_PASSPHRASE;
  return read_section(key, limit, e->public_blob,
                      kestrel_cursor_of(e->section_length, e->section),
                      e->cipher->block_size, true);
}

kestrel_key_result kestrel_ppk_key_from_blobs(kestrel_ssh_key *key,
                                              unsigned limit,
                                              kestrel_cursor public_blob,
                                              kestrel_cursor private_blob) {
  kestrel_key_result r = kestrel_ssh_public_key_from_blob(
      key, limit, public_blob.length, public_blob.data);
  if (r != KESTREL_KEY_OK)
    return r;
  // The public reader gives OK for an unknown type, with no key set, so this test must come before
  // the private half is read.
  if (key->type == KESTREL_SSH_KEY_OTHER)
    return KESTREL_KEY_UNSUPPORTED;
  return read_ppk_private(key, limit, private_blob);
}

const char *kestrel_ssh_type_name(const kestrel_key *key) {
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    // A modulus below 1024 bits has no name here, and without a name
    // kestrel_ssh_append_public_blob and kestrel_openssh_private_key_to_blob refuse the key.
    return mpz_sizeinbase(key->rsa.n, 2) >= 1024 ? "ssh-rsa" : nullptr;
  case KESTREL_KEY_ALGORITHM_DSA:
    return mpz_sizeinbase(key->dsa.p, 2) == 1024 &&
                   mpz_sizeinbase(key->dsa.q, 2) == 160
               ? "ssh-dss"
               : nullptr;
  case KESTREL_KEY_ALGORITHM_EC:
    if (key->ec.curve->ssh_name == nullptr)
      return nullptr;
    if (strcmp(key->ec.curve->ssh_name, "nistp256") == 0)
      return "ecdsa-sha2-nistp256";
    // Whatever is neither nistp256 nor nistp384 is called nistp521, so a further curve with an
    // ssh_name needs its own comparison here.
    return strcmp(key->ec.curve->ssh_name, "nistp384") == 0
               ? "ecdsa-sha2-nistp384"
               : "ecdsa-sha2-nistp521";
  case KESTREL_KEY_ALGORITHM_CURVE:
    // Ed448 gets null, which lets kestrel_openssh_private_key_to_blob count on 32-byte halves for
    // its Edwards keys.
    return key->ec.curve == kestrel_curve_ed25519() ? "ssh-ed25519" : nullptr;
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  return nullptr;
}

bool kestrel_ssh_append_public_blob(kestrel_buffer *buffer,
                                    const kestrel_key *key) {
  return append_public_blob(buffer, key, kestrel_ssh_type_name(key));
}

const char *kestrel_ppk_type_name(const kestrel_key *key) {
  if (!key->has_private)
    return nullptr;
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA:
    // RSA and DSA keys of whatever size have a PPK form, unlike in kestrel_ssh_type_name.
    return "ssh-rsa";
  case KESTREL_KEY_ALGORITHM_DSA:
    return "ssh-dss";
  case KESTREL_KEY_ALGORITHM_EC:
    return kestrel_ssh_type_name(key);
  case KESTREL_KEY_ALGORITHM_CURVE:
    if (key->ec.curve == kestrel_curve_ed448())
      return "ssh-ed448";
    return kestrel_ssh_type_name(key);
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  return nullptr;
}

bool kestrel_ppk_append_public_blob(kestrel_buffer *buffer,
                                    const kestrel_key *key) {
  // The same fields as in the SSH blob, but the PPK type name decides, so an Ed448 key or a short
  // RSA key is written here too.
  return append_public_blob(buffer, key, kestrel_ppk_type_name(key));
}

bool kestrel_ppk_append_private_blob(kestrel_buffer *buffer,
                                     const kestrel_key *key) {
  if (kestrel_ppk_type_name(key) == nullptr)
    return false;
  const kestrel_ec_key *ec = &key->ec;
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA: {
    const kestrel_rsa_private_key *k = &key->rsa_private;
    // The order must stay that of read_ppk_private, which tells the numbers apart by position
    // alone.
    return put_mpint(buffer, k->d) && put_mpint(buffer, k->p) &&
           put_mpint(buffer, k->q) && put_mpint(buffer, k->c);
  }
  case KESTREL_KEY_ALGORITHM_DSA:
    return put_mpint(buffer, key->dsa_private.x);
  case KESTREL_KEY_ALGORITHM_EC:
    return put_ec_scalar(buffer, ec);
  case KESTREL_KEY_ALGORITHM_CURVE:
    // A string of fixed size, leading zero bytes included, where ECDSA's scalar is an mpint
    // without them.
    return put_string(buffer, ec->curve->size, ec->d);
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  return false;
}

bool kestrel_openssh_private_key_to_blob(kestrel_buffer *buffer,
                                         const kestrel_key *key,
                                         const kestrel_cursor *comment,
                                         const uint8_t *passphrase,
                                         size_t passphrase_length) {
  const char *type = kestrel_ssh_type_name(key);
  uint32_t check;
  // The key is refused before anything is appended. The check value only has to be the same in
  // both places, so the byte order in which the random bytes fill it does not matter.
  if (type == nullptr || !key->has_private ||
      RAND_bytes(reinterpret_cast<uint8_t *>(&check), sizeof check) != 1)
    return false;
  // A passphrase of length 0 means a container in the clear; from here on a null cipher stands for
  // that.
  const kestrel_ssh_cipher *cipher =
      passphrase_length != 0 ? kestrel_ssh_cipher_default() : nullptr;
  uint8_t salt[16];
  if (cipher != nullptr && RAND_bytes(salt, sizeof salt) != 1)
    return false;
  bool ok = kestrel_buffer_append(buffer, sizeof openssh_magic, openssh_magic);
  if (cipher == nullptr) {
    ok = ok && put_text(buffer, "none") && put_text(buffer, "none") &&
         put_text(buffer, "");
  } else {
    ok = ok && put_text(buffer, cipher->name) && put_text(buffer, "bcrypt");
    // The options are a string that holds another string and a number, so the length is filled in
    // afterwards: 4 + 16 for the salt and 4 for the rounds make 24.
    uint32_t options = buffer->size;
    ok = ok && put_uint32(buffer, 0) && put_string(buffer, sizeof salt, salt) &&
         put_uint32(buffer, kestrel_openssh_rounds);
    if (ok)
      close_string(buffer, options);
  }
  ok = ok && put_uint32(buffer, 1);
  // The public blob, its length in front.
  uint32_t blob = buffer->size;
  ok = ok && put_uint32(buffer, 0) &&
       kestrel_ssh_append_public_blob(buffer, key);
  // Returns before close_string, which would otherwise patch length bytes that may not have been
  // appended.
  if (!ok)
    return false;
  close_string(buffer, blob);
  // The private section.
  uint32_t section = buffer->size;
  // The check value goes in twice; read_section compares the two to recognize a wrong passphrase.
  ok = put_uint32(buffer, 0) && put_uint32(buffer, check) &&
       put_uint32(buffer, check) && put_text(buffer, type);
  const kestrel_ec_key *ec = &key->ec;
  switch (key->algorithm) {
  case KESTREL_KEY_ALGORITHM_RSA: {
    const kestrel_rsa_private_key *k = &key->rsa_private;
    ok = ok && put_mpint(buffer, key->rsa.n) && put_mpint(buffer, key->rsa.e) &&
         put_mpint(buffer, k->d) && put_mpint(buffer, k->c) &&
         put_mpint(buffer, k->p) && put_mpint(buffer, k->q);
    break;
  }
  case KESTREL_KEY_ALGORITHM_DSA:
    ok = ok && put_mpint(buffer, key->dsa.p) && put_mpint(buffer, key->dsa.q) &&
         put_mpint(buffer, key->dsa.g) && put_mpint(buffer, key->dsa.y) &&
         put_mpint(buffer, key->dsa_private.x);
    break;
  case KESTREL_KEY_ALGORITHM_EC:
    ok = ok && put_ec_public(buffer, ec) && put_ec_scalar(buffer, ec);
    break;
  case KESTREL_KEY_ALGORITHM_CURVE: {
    // The secret: the seed, then the public key again.
    kestrel_cursor raw = kestrel_ec_key_raw_public(ec);
    // 64 bytes suffice because kestrel_ssh_type_name has let through no Edwards curve but Ed25519.
    uint8_t secret[64];
    memcpy(secret, ec->d, 32);
    memcpy(secret + 32, raw.data, 32);
    ok = ok && put_ec_public(buffer, ec) && put_string(buffer, 64, secret);
    kestrel_wipe(secret, sizeof secret);
    break;
  }
  case KESTREL_KEY_ALGORITHM_OTHER:
    ok = false;
    break;
  }
  ok = ok && put_string(buffer, comment->length, comment->data);
  uint32_t block = cipher != nullptr ? cipher->block_size : 8;
  // The length field is not part of what is padded. With a block of 16, 61 bytes of fields get 01
  // 02 03 and become 64; fields that already fill their blocks get no padding.
  for (uint8_t pad = 1; ok && (buffer->size - section - 4) % block != 0; pad++)
    ok = kestrel_buffer_append(buffer, 1, &pad);
  if (!ok)
    return false;
  // Follows the padding, which the length includes. The length itself stays in the clear, as
  // enciphering starts four bytes after it.
  close_string(buffer, section);
  if (cipher == nullptr)
    return true;
  // The section enciphered in place, as the passphrase's key and IV say.
  uint8_t key_iv[64 + 16];
  // Salt and rounds must be those written in the options above, or the reader derives another key.
  // No tag is passed because aes256-ctr has none; an AEAD cipher as the default would need room
  // for one after the section.
  ok = kestrel_bcrypt_pbkdf(passphrase, passphrase_length, salt, sizeof salt,
                            kestrel_openssh_rounds, key_iv,
                            cipher->key_length + cipher->iv_length) &&
       kestrel_ssh_encipher(cipher, key_iv, buffer->contents + section + 4,
                            buffer->size - section - 4, nullptr);
  kestrel_wipe(key_iv, sizeof key_iv);
  return ok;
}
