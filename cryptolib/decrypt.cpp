// Decryption of private keys with a passphrase: PKCS#8's
// EncryptedPrivateKeyInfo (PBES2 with PBKDF2 or scrypt, and PKCS#12's
// SHA-1 triple-DES scheme) and RFC 1421's encrypted PEM. The structures
// are read here, and every cost checked, before libcrypto derives a key
// or deciphers anything; libcrypto's default provider does the rest, so
// a scheme of its legacy provider is refused.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "cryptolib/osprey.h"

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

// Whether the element the iterator stands on is the last of its level.
bool is_last(kestrel_asn1_der_iterator i) {
  return kestrel_asn1_der_iterator_next(&i) == KESTREL_ASN1_ITERATOR_END;
}

// A positive INTEGER of at most 63 bits.
bool get_small(const kestrel_asn1_der_iterator *i, uint64_t *value) {
  if (i->type != KESTREL_ASN1_INTEGER || i->length == 0 ||
      (i->data[0] & 0x80) ||
      (i->length > 1 && i->data[0] == 0 && !(i->data[1] & 0x80)))
    return false;
  uint32_t n = i->length;
  const uint8_t *d = i->data;
  if (d[0] == 0) {
    n--;
    d++;
  }
  if (n > 8 || (n == 8 && (d[0] & 0x80)))
    return false;
  uint64_t v = 0;
  for (uint32_t k = 0; k < n; k++)
    v = v << 8 | d[k];
  *value = v;
  return v != 0;
}

// A cipher fetched from libcrypto, freed with its owner.
using cipher_ptr = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

// The OBJECT IDENTIFIER the iterator stands on, as libcrypto's object, or
// null.
ASN1_OBJECT *identifier_object(const kestrel_asn1_der_iterator *oid) {
  if (oid->length > 127)
    return nullptr;
  uint8_t der[129] = {0x06, static_cast<uint8_t>(oid->length)};
  memcpy(der + 2, oid->data, oid->length);
  const uint8_t *p = der;
  return d2i_ASN1_OBJECT(nullptr, &p, oid->length + 2);
}

// The identifier's name as libcrypto knows it, or its dotted form.
void name_identifier(const kestrel_asn1_der_iterator *oid, char *name,
                     size_t size) {
  snprintf(name, size, "unknown");
  ASN1_OBJECT *object = identifier_object(oid);
  if (object == nullptr)
    return;
  int nid = OBJ_obj2nid(object);
  if (nid != NID_undef)
    snprintf(name, size, "%s", OBJ_nid2ln(nid));
  else
    OBJ_obj2txt(name, static_cast<int>(size), object, 1);
  ASN1_OBJECT_free(object);
}

// The CBC cipher an identifier names, from the default provider, or null.
cipher_ptr fetch_cipher(const kestrel_asn1_der_iterator *oid) {
  cipher_ptr cipher(nullptr, EVP_CIPHER_free);
  ASN1_OBJECT *object = identifier_object(oid);
  if (object == nullptr)
    return cipher;
  int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  if (nid != NID_undef)
    cipher.reset(EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(nid), nullptr));
  if (cipher && EVP_CIPHER_get_mode(cipher.get()) != EVP_CIPH_CBC_MODE)
    cipher.reset();
  return cipher;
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

bool block_multiple(const EVP_CIPHER *cipher, uint32_t length) {
  uint32_t block = static_cast<uint32_t>(EVP_CIPHER_get_block_size(cipher));
  return length > 0 && length <= INT32_MAX && length % block == 0;
}

struct encrypted_data {
  uint32_t length;
  uint8_t *bytes; // inside the caller's data, deciphered in place
};

constexpr uint32_t max_key_size = 64; // EVP_MAX_KEY_LENGTH
constexpr uint32_t max_iv_size = 16;  // EVP_MAX_IV_LENGTH

// PBES2: the key derivation (PBKDF2 or scrypt) and the cipher.
kestrel_decrypt_result
pbes2(kestrel_asn1_der_iterator *params, encrypted_data *data,
      size_t passphrase_length, const uint8_t *passphrase,
      const kestrel_derivation_limits *limits, char *scheme,
      size_t scheme_size) {
  kestrel_asn1_der_iterator kdf, kdf_params, cipher_id;
  // PBES2-params: SEQUENCE { keyDerivationFunc, encryptionScheme }.
  if (params->type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(params) !=
          KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      params->type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed(params, &kdf) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      kestrel_asn1_der_iterator_next(params) !=
          KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      params->type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(params) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE)
    return KESTREL_DECRYPT_INVALID;
  cipher_id = *params;
  if (cipher_id.type != KESTREL_ASN1_IDENTIFIER)
    return KESTREL_DECRYPT_INVALID;
  kestrel_asn1_der_iterator iv = cipher_id;
  if (kestrel_asn1_der_iterator_next(&iv) != KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      !is_last(iv))
    return KESTREL_DECRYPT_INVALID;

  bool is_pbkdf2 =
      kestrel_asn1_der_is_identifier(&kdf, pbkdf2_oid, sizeof pbkdf2_oid);
  bool is_scrypt =
      kestrel_asn1_der_is_identifier(&kdf, scrypt_oid, sizeof scrypt_oid);
  if (!is_pbkdf2 && !is_scrypt) {
    if (kdf.type != KESTREL_ASN1_IDENTIFIER)
      return KESTREL_DECRYPT_INVALID;
    name_identifier(&kdf, scheme, scheme_size);
    return KESTREL_DECRYPT_UNSUPPORTED;
  }
  kdf_params = kdf;
  // The parameters: salt, then PBKDF2's iterations, optional key length
  // and optional PRF, or scrypt's N, r, p and optional key length.
  kestrel_asn1_der_iterator salt;
  if (kestrel_asn1_der_iterator_next(&kdf_params) !=
          KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      kdf_params.type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(&kdf_params) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      kdf_params.type != KESTREL_ASN1_OCTETSTRING)
    return KESTREL_DECRYPT_INVALID;
  salt = kdf_params;
  uint64_t numbers[4] = {0, 0, 0, 0};
  unsigned count = 0;
  const char *digest = "SHA1";
  kestrel_asn1_iterator_result r;
  while ((r = kestrel_asn1_der_iterator_next(&kdf_params)) ==
         KESTREL_ASN1_ITERATOR_PRIMITIVE) {
    if (count == 4 || !get_small(&kdf_params, &numbers[count++]))
      return KESTREL_DECRYPT_INVALID;
  }
  if (r == KESTREL_ASN1_ITERATOR_CONSTRUCTED && is_pbkdf2) {
    // prf: an HMAC of the SHA family, parameters NULL or absent.
    kestrel_asn1_der_iterator prf;
    if (kdf_params.type != KESTREL_ASN1_SEQUENCE ||
        kestrel_asn1_der_decode_constructed(&kdf_params, &prf) !=
            KESTREL_ASN1_ITERATOR_PRIMITIVE ||
        prf.type != KESTREL_ASN1_IDENTIFIER)
      return KESTREL_DECRYPT_INVALID;
    const uint8_t *hmac = prf.data + sizeof hmac_oid_prefix;
    if (prf.length != sizeof hmac_oid_prefix + 1 ||
        memcmp(prf.data, hmac_oid_prefix, sizeof hmac_oid_prefix) != 0 ||
        *hmac < 7 || *hmac > 11) {
      name_identifier(&prf, scheme, scheme_size);
      return KESTREL_DECRYPT_UNSUPPORTED;
    }
    digest = hmac_digests[*hmac - 7];
    kestrel_asn1_iterator_result p = kestrel_asn1_der_iterator_next(&prf);
    if (p == KESTREL_ASN1_ITERATOR_PRIMITIVE && prf.type == KESTREL_ASN1_NULL &&
        prf.length == 0)
      p = kestrel_asn1_der_iterator_next(&prf);
    if (p != KESTREL_ASN1_ITERATOR_END)
      return KESTREL_DECRYPT_INVALID;
    r = kestrel_asn1_der_iterator_next(&kdf_params);
  }
  if (r != KESTREL_ASN1_ITERATOR_END)
    return KESTREL_DECRYPT_INVALID;
  unsigned needed = is_pbkdf2 ? 1 : 3;
  if (count < needed || count > needed + 1)
    return KESTREL_DECRYPT_INVALID;

  cipher_ptr cipher = fetch_cipher(&cipher_id);
  if (!cipher) {
    name_identifier(&cipher_id, scheme, scheme_size);
    return KESTREL_DECRYPT_UNSUPPORTED;
  }
  auto key_size =
      static_cast<uint32_t>(EVP_CIPHER_get_key_length(cipher.get()));
  auto iv_size = static_cast<uint32_t>(EVP_CIPHER_get_iv_length(cipher.get()));
  if (iv.type != KESTREL_ASN1_OCTETSTRING || iv.length != iv_size ||
      iv_size > max_iv_size || key_size > max_key_size ||
      (count > needed && numbers[needed] != key_size) ||
      !block_multiple(cipher.get(), data->length))
    return KESTREL_DECRYPT_INVALID;
  uint64_t n = numbers[0], block = numbers[1], parallel = numbers[2];
  if (is_pbkdf2) {
    if (n > limits->pbkdf2_iterations)
      return KESTREL_DECRYPT_TOO_COSTLY;
  } else {
    // N a power of 2 above 1; the memory is 128 r N bytes, and 128 r p
    // more.
    if (n < 2 || (n & (n - 1)) != 0)
      return KESTREL_DECRYPT_INVALID;
    if (n > limits->scrypt_n || block > limits->scrypt_rp ||
        parallel > limits->scrypt_rp ||
        block * parallel > limits->scrypt_rp ||
        128 * block * n > limits->scrypt_memory)
      return KESTREL_DECRYPT_TOO_COSTLY;
  }
  if (passphrase == nullptr)
    return KESTREL_DECRYPT_OK;
  uint8_t key[max_key_size];
  bool derived =
      is_pbkdf2
          ? PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(passphrase),
                              static_cast<int>(passphrase_length), salt.data,
                              static_cast<int>(salt.length),
                              static_cast<int>(n),
                              EVP_get_digestbyname(digest),
                              static_cast<int>(key_size), key) == 1
          : EVP_PBE_scrypt(reinterpret_cast<const char *>(passphrase),
                           passphrase_length, salt.data, salt.length, n,
                           block, parallel,
                           128 * block * (n + 2) + 128 * block * parallel,
                           key, key_size) == 1;
  kestrel_decrypt_result result = KESTREL_DECRYPT_INVALID;
  if (derived)
    result = decipher(cipher.get(), key, iv.data, &data->length, data->bytes)
                 ? KESTREL_DECRYPT_OK
                 : KESTREL_DECRYPT_FAILED;
  OPENSSL_cleanse(key, sizeof key);
  return result;
}

// PKCS#12's pbeWithSHAAnd3-KeyTripleDES-CBC: salt and iterations.
kestrel_decrypt_result
pkcs12_3des(kestrel_asn1_der_iterator *params, encrypted_data *data,
            size_t passphrase_length, const uint8_t *passphrase,
            const kestrel_derivation_limits *limits) {
  kestrel_asn1_der_iterator salt;
  uint64_t iterations;
  if (params->type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(params) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      params->type != KESTREL_ASN1_OCTETSTRING)
    return KESTREL_DECRYPT_INVALID;
  salt = *params;
  if (kestrel_asn1_der_iterator_next(params) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      !get_small(params, &iterations) ||
      kestrel_asn1_der_iterator_next(params) != KESTREL_ASN1_ITERATOR_END)
    return KESTREL_DECRYPT_INVALID;
  if (iterations > limits->pbkdf2_iterations)
    return KESTREL_DECRYPT_TOO_COSTLY;
  cipher_ptr cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr),
                    EVP_CIPHER_free);
  if (!cipher)
    return KESTREL_DECRYPT_UNSUPPORTED;
  if (!block_multiple(cipher.get(), data->length))
    return KESTREL_DECRYPT_INVALID;
  if (passphrase == nullptr)
    return KESTREL_DECRYPT_OK;
  // The key and the IV from the same derivation, told apart by its id.
  uint8_t key[24], iv[8];
  auto derive = [&](int id, uint8_t *out, int size) {
    return PKCS12_key_gen_utf8(reinterpret_cast<const char *>(passphrase),
                               static_cast<int>(passphrase_length),
                               const_cast<uint8_t *>(salt.data),
                               static_cast<int>(salt.length), id,
                               static_cast<int>(iterations), size, out,
                               EVP_sha1()) == 1;
  };
  kestrel_decrypt_result result = KESTREL_DECRYPT_INVALID;
  if (derive(PKCS12_KEY_ID, key, sizeof key) &&
      derive(PKCS12_IV_ID, iv, sizeof iv))
    result = decipher(cipher.get(), key, iv, &data->length, data->bytes)
                 ? KESTREL_DECRYPT_OK
                 : KESTREL_DECRYPT_FAILED;
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  return result;
}

} // namespace

kestrel_decrypt_result kestrel_pkcs8_decrypt(
    uint32_t length, uint8_t *der, size_t passphrase_length,
    const uint8_t *passphrase, const kestrel_derivation_limits *limits,
    uint32_t *plain_length, uint8_t **plain, char *scheme,
    size_t scheme_size) {
  // EncryptedPrivateKeyInfo: SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
  kestrel_asn1_der_iterator i, algorithm;
  if (kestrel_asn1_der_iterator_first(&i, length, der) !=
          KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      i.type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed_last(&i) !=
          KESTREL_ASN1_ITERATOR_CONSTRUCTED ||
      i.type != KESTREL_ASN1_SEQUENCE ||
      kestrel_asn1_der_decode_constructed(&i, &algorithm) !=
          KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      algorithm.type != KESTREL_ASN1_IDENTIFIER ||
      kestrel_asn1_der_iterator_next(&i) != KESTREL_ASN1_ITERATOR_PRIMITIVE ||
      i.type != KESTREL_ASN1_OCTETSTRING)
    return KESTREL_DECRYPT_INVALID;
  if (!is_last(i))
    return KESTREL_DECRYPT_INVALID;
  encrypted_data data = {i.length, der + (i.data - der)};
  kestrel_asn1_der_iterator params = algorithm;
  bool has_params = kestrel_asn1_der_iterator_next(&params) ==
                        KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
                    is_last(params);
  bool known =
      kestrel_asn1_der_is_identifier(&algorithm, pbes2_oid, sizeof pbes2_oid) ||
      kestrel_asn1_der_is_identifier(&algorithm, pkcs12_3des_oid,
                                     sizeof pkcs12_3des_oid);
  if (!known) {
    name_identifier(&algorithm, scheme, scheme_size);
    return KESTREL_DECRYPT_UNSUPPORTED;
  }
  if (!has_params)
    return KESTREL_DECRYPT_INVALID;
  kestrel_decrypt_result result =
      kestrel_asn1_der_is_identifier(&algorithm, pbes2_oid, sizeof pbes2_oid)
          ? pbes2(&params, &data, passphrase_length, passphrase, limits, scheme,
                  scheme_size)
          : pkcs12_3des(&params, &data, passphrase_length, passphrase, limits);
  if (result == KESTREL_DECRYPT_OK && passphrase != nullptr) {
    *plain_length = data.length;
    *plain = data.bytes;
  }
  return result;
}

kestrel_decrypt_result kestrel_pem_decrypt(uint32_t dek_length,
                                           const uint8_t *dek_info,
                                           size_t passphrase_length,
                                           const uint8_t *passphrase,
                                           uint32_t *length, uint8_t *data) {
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
  cipher_ptr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr), EVP_CIPHER_free);
  if (!cipher || EVP_CIPHER_get_mode(cipher.get()) != EVP_CIPH_CBC_MODE)
    return KESTREL_DECRYPT_INVALID;
  auto key_size =
      static_cast<uint32_t>(EVP_CIPHER_get_key_length(cipher.get()));
  auto iv_size = static_cast<uint32_t>(EVP_CIPHER_get_iv_length(cipher.get()));
  const uint8_t *hex = dek_info + name_length + 1;
  uint32_t hex_length = dek_length - name_length - 1;
  uint8_t iv[max_iv_size];
  kestrel_base16_decode_ctx hex_context;
  kestrel_base16.decode_init(&hex_context);
  uint32_t iv_length = sizeof iv;
  if (iv_size < 8 || iv_size > max_iv_size || key_size > max_key_size ||
      hex_length != 2 * iv_size ||
      !kestrel_base16.decode_update(&hex_context, &iv_length, iv, hex_length,
                                    hex) ||
      !kestrel_base16.decode_final(&hex_context) || iv_length != iv_size ||
      !block_multiple(cipher.get(), *length))
    return KESTREL_DECRYPT_INVALID;
  if (passphrase == nullptr)
    return KESTREL_DECRYPT_OK;
  // The key: MD5 over the passphrase and the first 8 bytes of the IV, one
  // round, as OpenSSL has always written these files.
  uint8_t key[max_key_size];
  kestrel_decrypt_result result = KESTREL_DECRYPT_FAILED;
  if (EVP_BytesToKey(cipher.get(), EVP_md5(), iv, passphrase,
                     static_cast<int>(passphrase_length), 1, key,
                     nullptr) == static_cast<int>(key_size) &&
      decipher(cipher.get(), key, iv, length, data))
    result = KESTREL_DECRYPT_OK;
  OPENSSL_cleanse(key, sizeof key);
  return result;
}
