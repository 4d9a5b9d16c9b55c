// Fuzz target for the public-key layer's readers of elliptic-curve,
// PKCS#8 and OpenSSH keys, called directly. The first byte chooses the
// reader: SEC1's ECPrivateKey, PKCS#8's PrivateKeyInfo (EC, Edwards,
// Montgomery and DSA keys), SubjectPublicKeyInfo, an OpenSSH public key
// blob, an openssh-key-v1 container, or a PuTTY key file (Argon2 kept to
// a few KiB, the passphrase fixed); the rest is the input. A key taken
// is written back in the same structure by the layer's writer, and what
// is written must read back as the same key (the same S-expression).
#include <cstddef>
#include <cstdint>
#include <string>

#include "cryptolib/check.h"
#include "cryptolib/osprey.h"
#include "fuzz/fuzz_target.h"

namespace {

// The most bits of a number the readers here take: a DSA key's y is
// computed, which must stay cheap.
constexpr unsigned bits_limit = 2048;

// A key record, cleared on every way out.
struct held_key {
  kestrel_key key;
  held_key() { kestrel_key_init(&key); }
  ~held_key() { kestrel_key_clear(&key); }
  held_key(const held_key &) = delete;
  held_key &operator=(const held_key &) = delete;
};

struct held_ssh_key {
  kestrel_ssh_key key;
  held_ssh_key() { kestrel_ssh_key_init(&key); }
  ~held_ssh_key() { kestrel_ssh_key_clear(&key); }
  held_ssh_key(const held_ssh_key &) = delete;
  held_ssh_key &operator=(const held_ssh_key &) = delete;
};

struct held_buffer {
  kestrel_buffer b;
  held_buffer() { kestrel_buffer_init(&b); }
  ~held_buffer() { kestrel_buffer_clear(&b); }
  held_buffer(const held_buffer &) = delete;
  held_buffer &operator=(const held_buffer &) = delete;
};

std::string sexp_of(const kestrel_key *key) {
  held_buffer out;
  KESTREL_CHECK(kestrel_key_to_sexp(&out.b, key, true) != 0);
  return std::string(reinterpret_cast<const char *>(out.b.contents),
                     out.b.size);
}

// A SEC1 key, which must name its curve: read, written with its curve,
// read again.
void sec1(const uint8_t *data, uint32_t size) {
  held_key a, b;
  if (kestrel_ec_private_key_from_sec1(&a.key.ec, nullptr, size, data) !=
      KESTREL_KEY_OK)
    return;
  a.key.algorithm = KESTREL_KEY_ALGORITHM_EC;
  a.key.has_private = true;
  held_buffer der;
  KESTREL_CHECK(kestrel_ec_private_key_to_sec1(&der.b, &a.key.ec, true));
  KESTREL_CHECK(kestrel_ec_private_key_from_sec1(&b.key.ec, nullptr, der.b.size,
                                                 der.b.contents) ==
                KESTREL_KEY_OK);
  b.key.algorithm = KESTREL_KEY_ALGORITHM_EC;
  b.key.has_private = true;
  KESTREL_CHECK(sexp_of(&a.key) == sexp_of(&b.key));
}

// The key of a PrivateKeyInfo, the records of its algorithm filled.
bool read_private_key_info(kestrel_key *key, uint32_t size,
                           const uint8_t *data) {
  kestrel_private_key_info info;
  if (!kestrel_private_key_info_from_der(&info, size, data))
    return false;
  key->algorithm = info.algorithm;
  key->has_private = true;
  switch (info.algorithm) {
  case KESTREL_KEY_ALGORITHM_EC:
  case KESTREL_KEY_ALGORITHM_CURVE:
    return kestrel_ec_key_from_private_key_info(&key->ec, &info) ==
           KESTREL_KEY_OK;
  case KESTREL_KEY_ALGORITHM_DSA:
    return kestrel_dsa_keypair_from_private_key_info(
               &key->dsa, &key->dsa_private, bits_limit, &info) ==
           KESTREL_KEY_OK;
  case KESTREL_KEY_ALGORITHM_RSA:
  case KESTREL_KEY_ALGORITHM_OTHER:
    break;
  }
  return false;
}

void private_key_info(const uint8_t *data, uint32_t size) {
  held_key a, b;
  if (!read_private_key_info(&a.key, size, data))
    return;
  held_buffer der;
  KESTREL_CHECK(kestrel_private_key_info_to_der(&der.b, &a.key));
  KESTREL_CHECK(read_private_key_info(&b.key, der.b.size, der.b.contents));
  KESTREL_CHECK(sexp_of(&a.key) == sexp_of(&b.key));
}

// The EC key of a SubjectPublicKeyInfo.
bool read_public_key_info(kestrel_key *key, uint32_t size,
                          const uint8_t *data) {
  kestrel_public_key_info info;
  if (!kestrel_public_key_info_from_der(&info, size, data) ||
      (info.algorithm != KESTREL_KEY_ALGORITHM_EC &&
       info.algorithm != KESTREL_KEY_ALGORITHM_CURVE))
    return false;
  key->algorithm = info.algorithm;
  key->has_private = false;
  return kestrel_ec_key_from_public_key_info(&key->ec, &info) == KESTREL_KEY_OK;
}

void public_key_info(const uint8_t *data, uint32_t size) {
  held_key a, b;
  if (!read_public_key_info(&a.key, size, data))
    return;
  held_buffer der;
  KESTREL_CHECK(kestrel_public_key_info_to_der(&der.b, &a.key));
  KESTREL_CHECK(read_public_key_info(&b.key, der.b.size, der.b.contents));
  KESTREL_CHECK(sexp_of(&a.key) == sexp_of(&b.key));
}

// An OpenSSH public key blob: a key of a type OpenSSH writes reads back
// from the blob written for it.
void ssh_public_blob(const uint8_t *data, uint32_t size) {
  held_ssh_key a, b;
  if (kestrel_ssh_public_key_from_blob(&a.key, bits_limit, size, data) !=
          KESTREL_KEY_OK ||
      a.key.type == KESTREL_SSH_KEY_OTHER)
    return;
  KESTREL_CHECK(!a.key.key.has_private);
  held_buffer blob;
  if (!kestrel_ssh_append_public_blob(&blob.b, &a.key.key))
    return; // a key OpenSSH has no form for: RSA below 1024 bits, ...
  KESTREL_CHECK(
      kestrel_ssh_public_key_from_blob(&b.key, bits_limit, blob.b.size,
                                       blob.b.contents) == KESTREL_KEY_OK);
  KESTREL_CHECK(b.key.type == a.key.type);
  KESTREL_CHECK(sexp_of(&a.key.key) == sexp_of(&b.key.key));
}

// An openssh-key-v1 container: its key and comment read back from the
// container written for them.
void openssh_private_key(const uint8_t *data, uint32_t size) {
  held_ssh_key a, b;
  if (kestrel_openssh_private_key_from_blob(&a.key, bits_limit, size, data) !=
      KESTREL_KEY_OK)
    return;
  KESTREL_CHECK(a.key.key.has_private);
  held_buffer blob;
  if (!kestrel_openssh_private_key_to_blob(&blob.b, &a.key.key, &a.key.comment))
    return; // a key OpenSSH has no form for
  KESTREL_CHECK(
      kestrel_openssh_private_key_from_blob(&b.key, bits_limit, blob.b.size,
                                            blob.b.contents) == KESTREL_KEY_OK);
  KESTREL_CHECK(sexp_of(&a.key.key) == sexp_of(&b.key.key));
  KESTREL_CHECK(kestrel_cursor_is(&b.key.comment, a.key.comment.data,
                                  a.key.comment.length));
}

// A PuTTY key file: its key and comment read back from the unencrypted
// file written for them.
void ppk(const uint8_t *data, uint32_t size) {
  static constexpr kestrel_argon2_limits limits = {64, 2, 256};
  static const uint8_t passphrase[] = "kestrel pass";
  std::string text(reinterpret_cast<const char *>(data), size);
  kestrel_ppk file;
  held_ssh_key a, b;
  if (kestrel_ppk_from_text(&file, &limits, size,
                            reinterpret_cast<uint8_t *>(text.data())) !=
          KESTREL_KEY_OK ||
      kestrel_ppk_read_key(&a.key, bits_limit, &file, passphrase,
                           sizeof passphrase - 1) != KESTREL_KEY_OK)
    return;
  KESTREL_CHECK(a.key.key.has_private);
  held_buffer out;
  KESTREL_CHECK(kestrel_ppk_write(&out.b, &a.key.key, &a.key.comment));
  KESTREL_CHECK(kestrel_ppk_from_text(&file, &limits, out.b.size,
                                      out.b.contents) == KESTREL_KEY_OK);
  KESTREL_CHECK(kestrel_ppk_read_key(&b.key, bits_limit, &file, nullptr, 0) ==
                KESTREL_KEY_OK);
  KESTREL_CHECK(sexp_of(&a.key.key) == sexp_of(&b.key.key));
  KESTREL_CHECK(kestrel_cursor_is(&b.key.comment, a.key.comment.data,
                                  a.key.comment.length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size - 1 > UINT32_MAX)
    return 0;
  auto length = static_cast<uint32_t>(size - 1);
  switch (data[0] % 6) {
  case 0:
    sec1(data + 1, length);
    break;
  case 1:
    private_key_info(data + 1, length);
    break;
  case 2:
    public_key_info(data + 1, length);
    break;
  case 3:
    ssh_public_blob(data + 1, length);
    break;
  case 4:
    openssh_private_key(data + 1, length);
    break;
  default:
    ppk(data + 1, length);
    break;
  }
  return 0;
}
