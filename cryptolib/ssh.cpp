// The SSH wire format (RFC 4251) and the OpenSSH key structures written
// in it: public key blobs and the openssh-key-v1 private key container.
#include <cstring>

#include "cryptolib/osprey.h"

void kestrel_ssh_cursor_init(kestrel_ssh_cursor *cursor, uint32_t length,
                             const uint8_t *data) {
  cursor->length = length;
  cursor->data = data;
  cursor->pos = 0;
}

int kestrel_ssh_get_uint32(kestrel_ssh_cursor *cursor, uint32_t *value) {
  if (cursor->length - cursor->pos < 4)
    return 0;
  const uint8_t *b = cursor->data + cursor->pos;
  *value = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  cursor->pos += 4;
  return 1;
}

int kestrel_ssh_get_string(kestrel_ssh_cursor *cursor, uint32_t *length,
                           const uint8_t **data) {
  uint32_t n;
  kestrel_ssh_cursor saved = *cursor;
  if (!kestrel_ssh_get_uint32(cursor, &n) ||
      n > cursor->length - cursor->pos) {
    *cursor = saved;
    return 0;
  }
  *length = n;
  *data = cursor->data + cursor->pos;
  cursor->pos += n;
  return 1;
}

int kestrel_ssh_get_mpint(kestrel_ssh_cursor *cursor, mpz_t x) {
  uint32_t n;
  const uint8_t *d;
  if (!kestrel_ssh_get_string(cursor, &n, &d) || n == 0 || (d[0] & 0x80))
    return 0; // zero or negative
  // A leading zero byte only where the next byte has its top bit set.
  if (n > 1 && d[0] == 0 && !(d[1] & 0x80))
    return 0;
  kestrel_mpz_set_bytes(x, n, d);
  return mpz_sgn(x) > 0;
}

int kestrel_ssh_at_end(const kestrel_ssh_cursor *cursor) {
  return cursor->pos == cursor->length;
}

namespace {

bool string_is(uint32_t length, const uint8_t *data, const char *text) {
  return length == strlen(text) && memcmp(data, text, length) == 0;
}

kestrel_ssh_key_type type_of(uint32_t length, const uint8_t *name) {
  if (string_is(length, name, "ssh-rsa"))
    return KESTREL_SSH_KEY_RSA;
  if (string_is(length, name, "ssh-dss"))
    return KESTREL_SSH_KEY_DSA;
  return KESTREL_SSH_KEY_OTHER;
}

bool within(const mpz_t x, unsigned limit) {
  return limit == 0 || mpz_sizeinbase(x, 2) <= limit;
}

// The numbers of a public key blob after its type name.
bool get_public_numbers(kestrel_ssh_cursor *c, kestrel_ssh_key_type type,
                        kestrel_ssh_key *key) {
  if (type == KESTREL_SSH_KEY_RSA)
    return kestrel_ssh_get_mpint(c, key->rsa.e) &&
           kestrel_ssh_get_mpint(c, key->rsa.n);
  return kestrel_ssh_get_mpint(c, key->dsa.p) &&
         kestrel_ssh_get_mpint(c, key->dsa.q) &&
         kestrel_ssh_get_mpint(c, key->dsa.g) &&
         kestrel_ssh_get_mpint(c, key->dsa.y);
}

bool key_within(const kestrel_ssh_key *key, bool with_private,
                unsigned limit) {
  if (key->type == KESTREL_SSH_KEY_RSA)
    return within(key->rsa.n, limit) && within(key->rsa.e, limit) &&
           (!with_private ||
            (within(key->rsa_private.d, limit) &&
             within(key->rsa_private.p, limit) &&
             within(key->rsa_private.q, limit) &&
             within(key->rsa_private.c, limit)));
  return within(key->dsa.p, limit) && within(key->dsa.q, limit) &&
         within(key->dsa.g, limit) && within(key->dsa.y, limit) &&
         (!with_private || within(key->dsa_private.x, limit));
}

constexpr char openssh_magic[] = "openssh-key-v1"; // and its zero byte

} // namespace

void kestrel_ssh_key_init(kestrel_ssh_key *key) {
  key->type = KESTREL_SSH_KEY_OTHER;
  key->type_length = 0;
  key->type_name = nullptr;
  kestrel_rsa_public_key_init(&key->rsa);
  kestrel_rsa_private_key_init(&key->rsa_private);
  kestrel_dsa_public_key_init(&key->dsa);
  kestrel_dsa_private_key_init(&key->dsa_private);
}

void kestrel_ssh_key_clear(kestrel_ssh_key *key) {
  kestrel_rsa_public_key_clear(&key->rsa);
  kestrel_rsa_private_key_clear(&key->rsa_private);
  kestrel_dsa_public_key_clear(&key->dsa);
  kestrel_dsa_private_key_clear(&key->dsa_private);
}

int kestrel_ssh_public_key_from_blob(kestrel_ssh_key *key, unsigned limit,
                                     uint32_t length, const uint8_t *blob) {
  kestrel_ssh_cursor c;
  kestrel_ssh_cursor_init(&c, length, blob);
  if (!kestrel_ssh_get_string(&c, &key->type_length, &key->type_name))
    return 0;
  key->type = type_of(key->type_length, key->type_name);
  if (key->type == KESTREL_SSH_KEY_OTHER)
    return 1;
  if (!get_public_numbers(&c, key->type, key) || !kestrel_ssh_at_end(&c))
    return 0;
  return key_within(key, false, limit) ? 1 : -1;
}

kestrel_openssh_result kestrel_openssh_private_key_from_blob(
    kestrel_ssh_key *key, unsigned limit, uint32_t length,
    const uint8_t *blob) {
  kestrel_ssh_cursor c;
  kestrel_ssh_cursor_init(&c, length, blob);
  if (length < sizeof openssh_magic ||
      memcmp(blob, openssh_magic, sizeof openssh_magic) != 0)
    return KESTREL_OPENSSH_INVALID;
  c.pos = sizeof openssh_magic;
  uint32_t cipher_length, kdf_length, options_length, count;
  const uint8_t *cipher, *kdf, *options;
  if (!kestrel_ssh_get_string(&c, &cipher_length, &cipher) ||
      !kestrel_ssh_get_string(&c, &kdf_length, &kdf) ||
      !kestrel_ssh_get_string(&c, &options_length, &options) ||
      !kestrel_ssh_get_uint32(&c, &count))
    return KESTREL_OPENSSH_INVALID;
  if (!string_is(cipher_length, cipher, "none"))
    return KESTREL_OPENSSH_ENCRYPTED;
  if (!string_is(kdf_length, kdf, "none") || options_length != 0 ||
      count != 1)
    return KESTREL_OPENSSH_INVALID;
  uint32_t public_length, private_length;
  const uint8_t *public_blob, *private_section;
  if (!kestrel_ssh_get_string(&c, &public_length, &public_blob) ||
      !kestrel_ssh_get_string(&c, &private_length, &private_section) ||
      !kestrel_ssh_at_end(&c))
    return KESTREL_OPENSSH_INVALID;

  // The private section: two equal check integers, the key, a comment,
  // then padding 1, 2, 3, ... up to a multiple of 8.
  kestrel_ssh_cursor p;
  kestrel_ssh_cursor_init(&p, private_length, private_section);
  uint32_t check1, check2, comment_length;
  const uint8_t *comment;
  if (private_length % 8 != 0 || !kestrel_ssh_get_uint32(&p, &check1) ||
      !kestrel_ssh_get_uint32(&p, &check2) || check1 != check2 ||
      !kestrel_ssh_get_string(&p, &key->type_length, &key->type_name))
    return KESTREL_OPENSSH_INVALID;
  key->type = type_of(key->type_length, key->type_name);
  if (key->type == KESTREL_SSH_KEY_OTHER)
    return KESTREL_OPENSSH_UNSUPPORTED;
  bool numbers;
  if (key->type == KESTREL_SSH_KEY_RSA)
    numbers = kestrel_ssh_get_mpint(&p, key->rsa.n) &&
              kestrel_ssh_get_mpint(&p, key->rsa.e) &&
              kestrel_ssh_get_mpint(&p, key->rsa_private.d) &&
              kestrel_ssh_get_mpint(&p, key->rsa_private.c) &&
              kestrel_ssh_get_mpint(&p, key->rsa_private.p) &&
              kestrel_ssh_get_mpint(&p, key->rsa_private.q);
  else
    numbers = get_public_numbers(&p, key->type, key) &&
              kestrel_ssh_get_mpint(&p, key->dsa_private.x);
  if (!numbers || !kestrel_ssh_get_string(&p, &comment_length, &comment))
    return KESTREL_OPENSSH_INVALID;
  for (uint8_t pad = 1; p.pos < p.length; pad++)
    if (p.data[p.pos++] != pad)
      return KESTREL_OPENSSH_INVALID;

  // The public blob must be the same key.
  kestrel_ssh_key copy;
  kestrel_ssh_key_init(&copy);
  bool same = kestrel_ssh_public_key_from_blob(&copy, 0, public_length,
                                               public_blob) == 1 &&
              copy.type == key->type;
  if (same && key->type == KESTREL_SSH_KEY_RSA)
    same = mpz_cmp(copy.rsa.n, key->rsa.n) == 0 &&
           mpz_cmp(copy.rsa.e, key->rsa.e) == 0;
  else if (same)
    same = mpz_cmp(copy.dsa.p, key->dsa.p) == 0 &&
           mpz_cmp(copy.dsa.q, key->dsa.q) == 0 &&
           mpz_cmp(copy.dsa.g, key->dsa.g) == 0 &&
           mpz_cmp(copy.dsa.y, key->dsa.y) == 0;
  kestrel_ssh_key_clear(&copy);
  if (!same)
    return KESTREL_OPENSSH_INVALID;
  if (!key_within(key, true, limit))
    return KESTREL_OPENSSH_TOO_COSTLY;

  if (key->type == KESTREL_SSH_KEY_RSA) {
    // PKCS#1's exponents d mod (p - 1) and d mod (q - 1); the coefficient
    // is the key's own iqmp.
    kestrel_rsa_private_key *k = &key->rsa_private;
    if (mpz_cmp_ui(k->p, 1) <= 0 || mpz_cmp_ui(k->q, 1) <= 0)
      return KESTREL_OPENSSH_INVALID;
    mpz_sub_ui(k->a, k->p, 1);
    mpz_mod(k->a, k->d, k->a);
    mpz_sub_ui(k->b, k->q, 1);
    mpz_mod(k->b, k->d, k->b);
    if (mpz_sgn(k->a) == 0 || mpz_sgn(k->b) == 0)
      return KESTREL_OPENSSH_INVALID;
  }
  return KESTREL_OPENSSH_OK;
}
