// Decryption of private keys with a passphrase: PKCS#8's
// EncryptedPrivateKeyInfo (PBES2 with PBKDF2 or scrypt, and PKCS#12's
// SHA-1 triple-DES scheme) and RFC 1421's encrypted PEM. The structures
// are read here into a parameters record, and every cost checked, before
// libcrypto derives a key or deciphers anything; libcrypto's default
// provider does the rest, so a scheme of its legacy provider is refused.
#include "cryptolib/decrypt.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "cryptolib/check.h"
#include "cryptolib/coding.h"
#include "cryptolib/der-write.h"
#include "cryptolib/der.h"
#include "cryptolib/hash.h"
#include "cryptolib/pbkdf2.h"
#include "cryptolib/wipe.h"

namespace {

constexpr uint8_t pbes2_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                 0x0d, 0x01, 0x05, 0x0d};
constexpr uint8_t pbkdf2_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                  0x0d, 0x01, 0x05, 0x0c};
constexpr uint8_t scrypt_oid[] = {0x2b, 0x06, 0x01, 0x04, 0x01,
                                  0xda, 0x47, 0x04, 0x0b};
constexpr uint8_t pkcs12_3des_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                       0x0d, 0x01, 0x0c, 0x01, 0x03};
// hmacWithSHA1, -SHA224, -SHA256, -SHA384 and -SHA512 end in 7 to 11.
constexpr uint8_t hmac_oid_prefix[] = {0x2a, 0x86, 0x48, 0x86,
                                       0xf7, 0x0d, 0x02};
constexpr const char *hmac_digests[] = {"SHA1", "SHA224", "SHA256", "SHA384",
                                        "SHA512"};

constexpr uint32_t max_key_size = 64; // EVP_MAX_KEY_LENGTH
constexpr uint32_t max_iv_size = 16;  // EVP_MAX_IV_LENGTH
static_assert(sizeof kestrel_encryption::iv == max_iv_size);

// A positive INTEGER's content of at most 63 bits.
bool get_small(const kestrel_cursor *bytes, uint64_t *value) {
  if (!kestrel_is_positive_integer(bytes))
    return false;
  uint32_t n = bytes->length;
  const uint8_t *d = bytes->data;
  if (d[0] == 0) {
    n--;
    d++;
  }
  if (n > 8) {
    *value = UINT64_MAX; // beyond every limit
    return true;
  }
  uint64_t v = 0;
  for (uint32_t k = 0; k < n; k++)
    v = v << 8 | d[k];
  *value = v;
  return true;
}

// Whether the product of `factors` is at most `limit`, without overflow.
bool product_within(std::initializer_list<uint64_t> factors, uint64_t limit) {
  unsigned __int128 product = 1;
  for (uint64_t f : factors) {
    product *= f;
    if (product > limit)
      return false;
  }
  return true;
}

// The hash outputs that make `size` bytes of derived key.
uint64_t outputs(uint32_t size, int hash_size) {
  return hash_size <= 0 ? UINT64_MAX
                        : (size + static_cast<uint32_t>(hash_size) - 1) /
                              static_cast<uint32_t>(hash_size);
}

// An element that must be primitive, of any type.
bool take_primitive(kestrel_cursor *c, uint32_t *type,
                    kestrel_cursor *content) {
  kestrel_cursor rest = *c;
  if (!kestrel_cursor_take_der_any(&rest, type, content) ||
      (*type & KESTREL_ASN1_TYPE_CONSTRUCTED))
    return false;
  *c = rest;
  return true;
}

// The OBJECT IDENTIFIER of these content bytes as libcrypto's object, or
// null.
ASN1_OBJECT *identifier_object(const kestrel_cursor *oid) {
  if (oid->length > 127)
    return nullptr;
  uint8_t der[129] = {0x06, static_cast<uint8_t>(oid->length)};
  memcpy(der + 2, oid->data, oid->length);
  const uint8_t *p = der;
  return d2i_ASN1_OBJECT(nullptr, &p, oid->length + 2);
}

// The identifier's name as libcrypto knows it, or its dotted form.
kestrel_decrypt_result unsupported(const kestrel_cursor *oid, char *name,
                                   size_t size) {
  snprintf(name, size, "unknown");
  ASN1_OBJECT *object = identifier_object(oid);
  if (object == nullptr)
    return KESTREL_DECRYPT_UNSUPPORTED;
  int nid = OBJ_obj2nid(object);
  if (nid != NID_undef)
    snprintf(name, size, "%s", OBJ_nid2ln(nid));
  else
    OBJ_obj2txt(name, static_cast<int>(size), object, 1);
  ASN1_OBJECT_free(object);
  return KESTREL_DECRYPT_UNSUPPORTED;
}

// The CBC cipher an identifier names, from the default provider, or null.
EVP_CIPHER *fetch_cipher(const kestrel_cursor *oid) {
  ASN1_OBJECT *object = identifier_object(oid);
  if (object == nullptr)
    return nullptr;
  int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  EVP_CIPHER *cipher = nid != NID_undef
                           ? EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(nid), nullptr)
                           : nullptr;
  if (cipher && EVP_CIPHER_get_mode(cipher) != EVP_CIPH_CBC_MODE) {
    EVP_CIPHER_free(cipher);
    cipher = nullptr;
  }
  return cipher;
}

uint32_t key_size_of(const EVP_CIPHER *cipher) {
  return static_cast<uint32_t>(EVP_CIPHER_get_key_length(cipher));
}
uint32_t iv_size_of(const EVP_CIPHER *cipher) {
  return static_cast<uint32_t>(EVP_CIPHER_get_iv_length(cipher));
}

bool block_multiple(const EVP_CIPHER *cipher, uint32_t length) {
  uint32_t block = static_cast<uint32_t>(EVP_CIPHER_get_block_size(cipher));
  return length > 0 && length <= INT32_MAX && length % block == 0;
}

// Deciphers the `*length` bytes at `data` in place, with padding;
// *length becomes the plaintext's. False when the padding is wrong.
bool decipher(const EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv,
              uint32_t *length, uint8_t *data) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int out = 0, last = 0;
  bool ok = ctx != nullptr &&
            EVP_DecryptInit_ex2(ctx, cipher, key, iv, nullptr) == 1 &&
            EVP_DecryptUpdate(ctx, data, &out, data,
                              static_cast<int>(*length)) == 1 &&
            EVP_DecryptFinal_ex(ctx, data + out, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok)
    *length = static_cast<uint32_t>(out + last);
  return ok;
}

// What a scheme reader is handed: the record to fill, the limits, and
// room for the name of what is unsupported.
struct scheme_context {
  kestrel_encryption *encryption;
  const kestrel_derivation_limits *limits;
  char *scheme;
  size_t scheme_size;
};

// PBES2's key derivations: how many INTEGERs follow the salt (then one
// more, the key length, may), and whether a PRF may close them.
struct kdf_entry {
  const uint8_t *oid;
  uint32_t oid_length;
  kestrel_key_derivation derivation;
  unsigned numbers;
  bool takes_prf;
};
constexpr kdf_entry kdf_table[] = {
    {pbkdf2_oid, sizeof pbkdf2_oid, KESTREL_DERIVE_PBKDF2, 1, true},
    {scrypt_oid, sizeof scrypt_oid, KESTREL_DERIVE_SCRYPT, 3, false},
};

// PBKDF2's prf, the SEQUENCE `content`: an HMAC of the SHA family, its
// parameters NULL or absent.
kestrel_decrypt_result read_prf(kestrel_cursor content,
                                const scheme_context *s) {
  kestrel_cursor oid, null;
  if (!kestrel_cursor_take_der(&content, KESTREL_ASN1_IDENTIFIER, &oid))
    return KESTREL_DECRYPT_INVALID;
  const uint8_t *hmac = oid.data + sizeof hmac_oid_prefix;
  if (oid.length != sizeof hmac_oid_prefix + 1 ||
      memcmp(oid.data, hmac_oid_prefix, sizeof hmac_oid_prefix) != 0 ||
      *hmac < 7 || *hmac > 11)
    return unsupported(&oid, s->scheme, s->scheme_size);
  s->encryption->digest = hmac_digests[*hmac - 7];
  kestrel_cursor rest = content;
  if (kestrel_cursor_take_der(&rest, KESTREL_ASN1_NULL, &null) &&
      kestrel_cursor_is_empty(&null))
    content = rest;
  return kestrel_cursor_is_empty(&content) ? KESTREL_DECRYPT_OK
                                           : KESTREL_DECRYPT_INVALID;
}

// The KDF's parameters, the SEQUENCE `content`: the salt, then PBKDF2's
// iterations, optional key length and optional PRF, or scrypt's N, r, p
// and optional key length. *key_length is 0 when it is absent.
kestrel_decrypt_result read_kdf_parameters(kestrel_cursor content,
                                           const kdf_entry *kdf,
                                           const scheme_context *s,
                                           uint64_t *key_length) {
  kestrel_encryption *e = s->encryption;
  if (!kestrel_cursor_take_der(&content, KESTREL_ASN1_OCTETSTRING, &e->salt))
    return KESTREL_DECRYPT_INVALID;
  uint64_t numbers[4] = {0, 0, 0, 0};
  // A positive INTEGER too large for 64 bits reads as UINT64_MAX.
  unsigned count = 0;
  uint32_t type;
  kestrel_cursor element;
  while (take_primitive(&content, &type, &element))
    if (count == 4 || type != KESTREL_ASN1_INTEGER ||
        !get_small(&element, &numbers[count++]))
      return KESTREL_DECRYPT_INVALID;
  if (kdf->takes_prf &&
      kestrel_cursor_take_der_any(&content, &type, &element)) {
    if (type != KESTREL_ASN1_SEQUENCE)
      return KESTREL_DECRYPT_INVALID;
    kestrel_decrypt_result prf = read_prf(element, s);
    if (prf != KESTREL_DECRYPT_OK)
      return prf;
  }
  if (!kestrel_cursor_is_empty(&content) || count < kdf->numbers ||
      count > kdf->numbers + 1)
    return KESTREL_DECRYPT_INVALID;
  e->iterations = numbers[0];
  e->block_size = numbers[1];
  e->parallelism = numbers[2];
  *key_length = numbers[kdf->numbers];
  return KESTREL_DECRYPT_OK;
}

// Whether the derivation the record holds is within the limits, its
// cipher known. INVALID comes first, for what libcrypto's scrypt refuses:
// N a power of 2 above 1 and below 2^(16 r), and p r below 2^30; a number
// too large to read is too costly.
kestrel_decrypt_result check_costs(const kestrel_encryption *e,
                                   const kestrel_derivation_limits *limits) {
  uint64_t n = e->iterations, r = e->block_size, p = e->parallelism;
  uint32_t key_size = key_size_of(e->cipher);
  switch (e->derivation) {
  case KESTREL_DERIVE_PBKDF2:
    return product_within(
               {n, outputs(key_size,
                           EVP_MD_get_size(EVP_get_digestbyname(e->digest)))},
               limits->iteration_work)
               ? KESTREL_DECRYPT_OK
               : KESTREL_DECRYPT_TOO_COSTLY;
  case KESTREL_DERIVE_PKCS12_SHA1: {
    int sha1 = EVP_MD_get_size(EVP_sha1());
    uint64_t both =
        outputs(key_size, sha1) + outputs(iv_size_of(e->cipher), sha1);
    return product_within({n, both}, limits->iteration_work)
               ? KESTREL_DECRYPT_OK
               : KESTREL_DECRYPT_TOO_COSTLY;
  }
  case KESTREL_DERIVE_SCRYPT:
    break;
  default:
    return KESTREL_DECRYPT_OK;
  }
  if (n == UINT64_MAX || r == UINT64_MAX || p == UINT64_MAX)
    return KESTREL_DECRYPT_TOO_COSTLY;
  if (n < 2 || (n & (n - 1)) != 0 || (r < 4 && n >> (16 * r) != 0) ||
      !product_within({r, p}, (uint64_t{1} << 30) - 1))
    return KESTREL_DECRYPT_INVALID;
  if (!product_within({n, r, p}, limits->scrypt_work) ||
      !product_within({128, r, n + p}, limits->scrypt_memory))
    return KESTREL_DECRYPT_TOO_COSTLY;
  return KESTREL_DECRYPT_OK;
}

// PBES2-params: SEQUENCE { keyDerivationFunc, encryptionScheme }, each an
// AlgorithmIdentifier.
kestrel_decrypt_result read_pbes2(kestrel_cursor params,
                                  const scheme_context *s) {
  kestrel_encryption *e = s->encryption;
  kestrel_cursor kdf_algorithm, cipher_algorithm, kdf_oid, cipher_oid, iv;
  uint32_t kdf_type, iv_type;
  if (!kestrel_cursor_take_der(&params, KESTREL_ASN1_SEQUENCE,
                               &kdf_algorithm) ||
      !take_primitive(&kdf_algorithm, &kdf_type, &kdf_oid) ||
      !kestrel_cursor_take_der(&params, KESTREL_ASN1_SEQUENCE,
                               &cipher_algorithm) ||
      !kestrel_cursor_is_empty(&params) ||
      !kestrel_cursor_take_der(&cipher_algorithm, KESTREL_ASN1_IDENTIFIER,
                               &cipher_oid) ||
      !take_primitive(&cipher_algorithm, &iv_type, &iv) ||
      !kestrel_cursor_is_empty(&cipher_algorithm) ||
      kdf_type != KESTREL_ASN1_IDENTIFIER)
    return KESTREL_DECRYPT_INVALID;

  const kdf_entry *kdf = nullptr;
  for (const kdf_entry &entry : kdf_table)
    if (kestrel_cursor_is(&kdf_oid, entry.oid, entry.oid_length))
      kdf = &entry;
  if (kdf == nullptr)
    return unsupported(&kdf_oid, s->scheme, s->scheme_size);
  e->derivation = kdf->derivation;
  e->digest = "SHA1";
  kestrel_cursor kdf_params;
  uint64_t key_length = 0;
  if (!kestrel_cursor_take_der(&kdf_algorithm, KESTREL_ASN1_SEQUENCE,
                               &kdf_params) ||
      !kestrel_cursor_is_empty(&kdf_algorithm))
    return KESTREL_DECRYPT_INVALID;
  kestrel_decrypt_result read =
      read_kdf_parameters(kdf_params, kdf, s, &key_length);
  if (read != KESTREL_DECRYPT_OK)
    return read;

  e->cipher = fetch_cipher(&cipher_oid);
  if (e->cipher == nullptr)
    return unsupported(&cipher_oid, s->scheme, s->scheme_size);
  uint32_t key_size = key_size_of(e->cipher);
  uint32_t iv_size = iv_size_of(e->cipher);
  if (iv_type != KESTREL_ASN1_OCTETSTRING || iv.length != iv_size ||
      iv_size > max_iv_size || key_size > max_key_size ||
      (key_length != 0 && key_length != key_size) ||
      !block_multiple(e->cipher, e->length))
    return KESTREL_DECRYPT_INVALID;
  e->iv_length = iv_size;
  memcpy(e->iv, iv.data, iv_size);
  return check_costs(e, s->limits);
}

// PKCS#12's pbeWithSHAAnd3-KeyTripleDES-CBC: SEQUENCE { salt, iterations }.
kestrel_decrypt_result read_pkcs12_3des(kestrel_cursor params,
                                        const scheme_context *s) {
  kestrel_encryption *e = s->encryption;
  kestrel_cursor iterations;
  if (!kestrel_cursor_take_der(&params, KESTREL_ASN1_OCTETSTRING, &e->salt) ||
      !kestrel_cursor_take_der(&params, KESTREL_ASN1_INTEGER, &iterations) ||
      !get_small(&iterations, &e->iterations) ||
      !kestrel_cursor_is_empty(&params))
    return KESTREL_DECRYPT_INVALID;
  e->derivation = KESTREL_DERIVE_PKCS12_SHA1;
  e->cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  if (e->cipher == nullptr)
    return KESTREL_DECRYPT_UNSUPPORTED;
  if (!block_multiple(e->cipher, e->length))
    return KESTREL_DECRYPT_INVALID;
  return check_costs(e, s->limits);
}

// The encryption schemes by their identifiers; each reader is handed the
// content of the parameters, a SEQUENCE.
struct scheme_entry {
  const uint8_t *oid;
  uint32_t oid_length;
  kestrel_decrypt_result (*read)(kestrel_cursor params,
                                 const scheme_context *s);
};
constexpr scheme_entry scheme_table[] = {
    {pbes2_oid, sizeof pbes2_oid, read_pbes2},
    {pkcs12_3des_oid, sizeof pkcs12_3des_oid, read_pkcs12_3des},
};

// The hash of PBKDF2's HMAC, by the name decrypt's table gives it.
const hash_algorithm *prf_hash(const char *name) {
  const hash_algorithm *hashes[] = {&kestrel_sha1, &kestrel_sha224,
                                    &kestrel_sha256, &kestrel_sha384,
                                    &kestrel_sha512};
  for (size_t i = 0; i < std::size(hmac_digests); i++)
    if (strcmp(name, hmac_digests[i]) == 0)
      return hashes[i];
  KESTREL_CHECK(!"a digest of the table");
  return nullptr;
}

// The key and, for PKCS#12, the IV, derived from the passphrase: false
// when the derivation is refused.
bool derive(const kestrel_encryption *e, size_t passphrase_length,
            const uint8_t *passphrase, uint8_t *key, uint8_t *iv) {
  const char *text = reinterpret_cast<const char *>(passphrase);
  uint32_t key_size = key_size_of(e->cipher);
  switch (e->derivation) {
  case KESTREL_DERIVE_PBKDF2:
    return kestrel_pbkdf2_hmac(prf_hash(e->digest), passphrase,
                               passphrase_length, e->salt.data, e->salt.length,
                               e->iterations, key, key_size);
  case KESTREL_DERIVE_SCRYPT: {
    uint64_t n = e->iterations, r = e->block_size, p = e->parallelism;
    return EVP_PBE_scrypt(text, passphrase_length, e->salt.data, e->salt.length,
                          n, r, p, 128 * r * (n + 2) + 128 * r * p, key,
                          key_size) == 1;
  }
  case KESTREL_DERIVE_PKCS12_SHA1:
    // The key and the IV from the same derivation, told apart by its id.
    return kestrel_pkcs12_sha1(passphrase, passphrase_length, e->salt.data,
                               e->salt.length, 1, e->iterations, key,
                               key_size) &&
           kestrel_pkcs12_sha1(passphrase, passphrase_length, e->salt.data,
                               e->salt.length, 2, e->iterations, iv,
                               iv_size_of(e->cipher));
  case KESTREL_DERIVE_PEM_MD5:
    // MD5 over the passphrase and the first 8 bytes of the IV, one round,
    // as OpenSSL has always written these files.
    return EVP_BytesToKey(e->cipher, EVP_md5(), e->iv, passphrase,
                          static_cast<int>(passphrase_length), 1, key,
                          nullptr) == static_cast<int>(key_size);
  case KESTREL_DERIVE_NONE:
    break;
  }
  return false;
}

} // namespace

void kestrel_encryption_init(kestrel_encryption *encryption) {
  *encryption = {};
}

void kestrel_encryption_clear(kestrel_encryption *encryption) {
  EVP_CIPHER_free(encryption->cipher);
  *encryption = {};
}

kestrel_decrypt_result kestrel_pkcs8_encryption_from_der(
    kestrel_encryption *encryption, uint32_t length, uint8_t *der,
    const kestrel_derivation_limits *limits, char *scheme, size_t scheme_size) {
  // EncryptedPrivateKeyInfo: SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
  kestrel_cursor all = kestrel_cursor_of(length, der), info, algorithm, oid,
                 data, params;
  if (!kestrel_cursor_take_der(&all, KESTREL_ASN1_SEQUENCE, &info) ||
      !kestrel_cursor_is_empty(&all) ||
      !kestrel_cursor_take_der(&info, KESTREL_ASN1_SEQUENCE, &algorithm) ||
      !kestrel_cursor_take_der(&algorithm, KESTREL_ASN1_IDENTIFIER, &oid) ||
      !kestrel_cursor_take_der(&info, KESTREL_ASN1_OCTETSTRING, &data) ||
      !kestrel_cursor_is_empty(&info))
    return KESTREL_DECRYPT_INVALID;
  encryption->length = data.length;
  encryption->data = der + (data.data - der);
  // The parameters: one constructed element, a SEQUENCE for every scheme.
  uint32_t params_type = 0;
  bool has_params =
      kestrel_cursor_take_der_any(&algorithm, &params_type, &params) &&
      (params_type & KESTREL_ASN1_TYPE_CONSTRUCTED) &&
      kestrel_cursor_is_empty(&algorithm);
  for (const scheme_entry &entry : scheme_table) {
    if (!kestrel_cursor_is(&oid, entry.oid, entry.oid_length))
      continue;
    if (!has_params || params_type != KESTREL_ASN1_SEQUENCE)
      return KESTREL_DECRYPT_INVALID;
    scheme_context s = {encryption, limits, scheme, scheme_size};
    return entry.read(params, &s);
  }
  return unsupported(&oid, scheme, scheme_size);
}

kestrel_decrypt_result
kestrel_pem_encryption_from_header(kestrel_encryption *e, uint32_t dek_length,
                                   const uint8_t *dek_info, uint32_t length,
                                   uint8_t *data) {
  e->derivation = KESTREL_DERIVE_PEM_MD5;
  e->length = length;
  e->data = data;
  // "CIPHER,IV" with the IV in hexadecimal.
  const void *comma = memchr(dek_info, ',', dek_length);
  if (comma == nullptr)
    return KESTREL_DECRYPT_INVALID;
  auto name_length =
      static_cast<uint32_t>(static_cast<const uint8_t *>(comma) - dek_info);
  char name[64];
  if (name_length == 0 || name_length >= sizeof name)
    return KESTREL_DECRYPT_INVALID;
  memcpy(name, dek_info, name_length);
  name[name_length] = 0;
  e->cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (e->cipher == nullptr ||
      EVP_CIPHER_get_mode(e->cipher) != EVP_CIPH_CBC_MODE)
    return KESTREL_DECRYPT_INVALID;
  uint32_t key_size = key_size_of(e->cipher);
  uint32_t iv_size = iv_size_of(e->cipher);
  const uint8_t *hex = dek_info + name_length + 1;
  uint32_t hex_length = dek_length - name_length - 1;
  kestrel_base16_decode_ctx hex_context;
  kestrel_base16.decode_init(&hex_context);
  e->iv_length = sizeof e->iv;
  if (iv_size < 8 || iv_size > max_iv_size || key_size > max_key_size ||
      hex_length != 2 * iv_size ||
      !kestrel_base16.decode_update(&hex_context, &e->iv_length, e->iv,
                                    hex_length, hex) ||
      !kestrel_base16.decode_final(&hex_context) || e->iv_length != iv_size ||
      !block_multiple(e->cipher, length))
    return KESTREL_DECRYPT_INVALID;
  return KESTREL_DECRYPT_OK;
}

kestrel_decrypt_result kestrel_decrypt(kestrel_encryption *encryption,
                                       size_t passphrase_length,
                                       const uint8_t *passphrase,
                                       uint32_t *plain_length) {
  uint8_t key[max_key_size], derived_iv[max_iv_size];
  bool pkcs12 = encryption->derivation == KESTREL_DERIVE_PKCS12_SHA1;
  bool derived =
      derive(encryption, passphrase_length, passphrase, key, derived_iv);
  // A derivation refused is a malformed structure, except for PEM's, whose
  // failure is a passphrase that does not fit.
  kestrel_decrypt_result result =
      encryption->derivation == KESTREL_DERIVE_PEM_MD5
          ? KESTREL_DECRYPT_FAILED
          : KESTREL_DECRYPT_INVALID;
  *plain_length = encryption->length;
  if (derived)
    result =
        decipher(encryption->cipher, key, pkcs12 ? derived_iv : encryption->iv,
                 plain_length, encryption->data)
            ? KESTREL_DECRYPT_OK
            : KESTREL_DECRYPT_FAILED;
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(derived_iv, sizeof derived_iv);
  return result;
}

bool kestrel_pkcs8_encrypt(kestrel_buffer *buffer, uint32_t length,
                           const uint8_t *plain, size_t passphrase_length,
                           const uint8_t *passphrase, uint32_t iterations) {
  static constexpr uint8_t hmac_sha256_oid[] = {0x2a, 0x86, 0x48, 0x86,
                                                0xf7, 0x0d, 0x02, 0x09};
  static constexpr uint8_t aes256_cbc_oid[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                               0x03, 0x04, 0x01, 0x2a};
  uint8_t salt[16], iv[16], key[32];
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The ciphertext: the plaintext and a block of padding at most.
  kestrel_buffer ciphertext;
  kestrel_buffer_init(&ciphertext);
  int out = 0, last = 0;
  bool ok =
      cipher != nullptr && ctx != nullptr && length <= INT32_MAX - 32 &&
      RAND_bytes(salt, sizeof salt) == 1 && RAND_bytes(iv, sizeof iv) == 1 &&
      kestrel_pbkdf2_hmac(&kestrel_sha256, passphrase, passphrase_length, salt,
                          sizeof salt, iterations, key, sizeof key) &&
      kestrel_buffer_reserve(&ciphertext, length + 16) &&
      EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, ciphertext.contents, &out, plain,
                        static_cast<int>(length)) == 1 &&
      EVP_EncryptFinal_ex(ctx, ciphertext.contents + out, &last) == 1;
  OPENSSL_cleanse(key, sizeof key);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  ciphertext.size = ok ? static_cast<uint32_t>(out + last) : 0;
  // EncryptedPrivateKeyInfo { { pbes2, { { pbkdf2, { salt, iterations,
  // { hmacWithSHA256, NULL } } }, { aes256-CBC, iv } } }, ciphertext }.
  uint32_t info = kestrel_der_open(buffer, 0x30);
  uint32_t algorithm = kestrel_der_open(buffer, 0x30);
  ok = ok && kestrel_der_put(buffer, 0x06, sizeof pbes2_oid, pbes2_oid);
  uint32_t params = kestrel_der_open(buffer, 0x30);
  uint32_t kdf = kestrel_der_open(buffer, 0x30);
  ok = ok && kestrel_der_put(buffer, 0x06, sizeof pbkdf2_oid, pbkdf2_oid);
  uint32_t kdf_params = kestrel_der_open(buffer, 0x30);
  ok = ok && kestrel_der_put(buffer, 0x04, sizeof salt, salt) &&
       kestrel_der_put_small(buffer, iterations);
  uint32_t prf = kestrel_der_open(buffer, 0x30);
  ok = ok &&
       kestrel_der_put(buffer, 0x06, sizeof hmac_sha256_oid, hmac_sha256_oid) &&
       kestrel_der_put(buffer, 0x05, 0, nullptr) &&
       kestrel_der_close(buffer, prf) &&
       kestrel_der_close(buffer, kdf_params) && kestrel_der_close(buffer, kdf);
  uint32_t scheme = kestrel_der_open(buffer, 0x30);
  ok = ok &&
       kestrel_der_put(buffer, 0x06, sizeof aes256_cbc_oid, aes256_cbc_oid) &&
       kestrel_der_put(buffer, 0x04, sizeof iv, iv) &&
       kestrel_der_close(buffer, scheme) && kestrel_der_close(buffer, params) &&
       kestrel_der_close(buffer, algorithm) &&
       kestrel_der_put(buffer, 0x04, ciphertext.size, ciphertext.contents) &&
       kestrel_der_close(buffer, info);
  kestrel_buffer_clear(&ciphertext);
  return ok;
}
