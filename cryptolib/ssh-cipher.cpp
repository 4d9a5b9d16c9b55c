// OpenSSH's key ciphers through libcrypto's EVP interface; the
// chacha20-poly1305 construction of OpenSSH built from ChaCha20 and
// Poly1305.
#include "cryptolib/ssh-cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "cryptolib/wipe.h"

namespace {

// libcrypto's names, beside ours.
struct cipher_entry {
  kestrel_ssh_cipher cipher;
  const char *evp;
};

constexpr cipher_entry ciphers[] = {
    {{"aes128-ctr", 16, 16, 16, 0}, "AES-128-CTR"},
    {{"aes192-ctr", 24, 16, 16, 0}, "AES-192-CTR"},
    {{"aes256-ctr", 32, 16, 16, 0}, "AES-256-CTR"},
    {{"aes128-cbc", 16, 16, 16, 0}, "AES-128-CBC"},
    {{"aes192-cbc", 24, 16, 16, 0}, "AES-192-CBC"},
    {{"aes256-cbc", 32, 16, 16, 0}, "AES-256-CBC"},
    {{"3des-cbc", 24, 8, 8, 0}, "DES-EDE3-CBC"},
    {{"aes128-gcm@openssh.com", 16, 12, 16, 16}, "AES-128-GCM"},
    {{"aes256-gcm@openssh.com", 32, 12, 16, 16}, "AES-256-GCM"},
    {{"chacha20-poly1305@openssh.com", 64, 0, 8, 16}, nullptr},
};

const cipher_entry *entry_of(const kestrel_ssh_cipher *cipher) {
  for (const cipher_entry &e : ciphers)
    if (&e.cipher == cipher)
      return &e;
  return nullptr;
}

bool is_gcm(const cipher_entry *e) {
  return e->evp != nullptr && e->cipher.tag_length != 0;
}

// One pass of an EVP cipher over the bytes, in place; for GCM the tag is
// checked (deciphering) or written (enciphering).
bool run_evp(const cipher_entry *e, const uint8_t *key_iv, uint8_t *data,
             uint32_t length, uint8_t *tag, bool encipher) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, e->evp, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const uint8_t *key = key_iv, *iv = key_iv + e->cipher.key_length;
  int out = 0, last = 0;
  bool ok = cipher != nullptr && ctx != nullptr &&
            EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encipher ? 1 : 0,
                               nullptr) == 1;
  if (ok && is_gcm(e))
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN,
                             static_cast<int>(e->cipher.iv_length),
                             nullptr) == 1;
  ok = ok && EVP_CipherInit_ex2(ctx, nullptr, key, iv, -1, nullptr) == 1 &&
       EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (ok && is_gcm(e) && !encipher)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG,
                             static_cast<int>(e->cipher.tag_length), tag) == 1;
  ok = ok &&
       EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(length)) == 1 &&
       EVP_CipherFinal_ex(ctx, data + out, &last) == 1;
  if (ok && is_gcm(e) && encipher)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG,
                             static_cast<int>(e->cipher.tag_length), tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return ok;
}

// ChaCha20 of the original form (a 64-bit block counter and a 64-bit
// nonce, here sequence number 0) from block `counter`, over the bytes in
// place. libcrypto's 16-byte IV is the state's last four words, little
// endian: the counter in the first two, the nonce in the last two.
bool chacha20(const uint8_t *key, uint64_t counter, uint8_t *data,
              uint32_t length) {
  uint8_t iv[16] = {};
  for (int i = 0; i < 8; i++)
    iv[i] = static_cast<uint8_t>(counter >> (8 * i));
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  bool ok =
      cipher != nullptr && ctx != nullptr &&
      EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, data, &out, data, static_cast<int>(length)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return ok;
}

// Poly1305 of the bytes under the 32-byte key.
bool poly1305(const uint8_t *key, const uint8_t *data, uint32_t length,
              uint8_t *tag) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX *ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  size_t out = 0;
  bool ok = ctx != nullptr && EVP_MAC_init(ctx, key, 32, nullptr) == 1 &&
            EVP_MAC_update(ctx, data, length) == 1 &&
            EVP_MAC_final(ctx, tag, &out, 16) == 1 && out == 16;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return ok;
}

// chacha20-poly1305@openssh.com on a key file's section: the payload key
// is the first 32 bytes; the Poly1305 key is the first 32 bytes of its
// stream at block 0, the section enciphered from block 1, and the tag is
// over the enciphered section.
bool run_chacha(const uint8_t *key, uint8_t *data, uint32_t length,
                uint8_t *tag, bool encipher) {
  uint8_t poly_key[32] = {}, computed[16];
  bool ok = chacha20(key, 0, poly_key, sizeof poly_key);
  if (ok && !encipher)
    ok = poly1305(poly_key, data, length, computed) &&
         CRYPTO_memcmp(computed, tag, 16) == 0;
  ok = ok && chacha20(key, 1, data, length);
  if (ok && encipher)
    ok = poly1305(poly_key, data, length, tag);
  kestrel_wipe(poly_key, sizeof poly_key);
  return ok;
}

bool run(const kestrel_ssh_cipher *cipher, const uint8_t *key_iv, uint8_t *data,
         uint32_t length, uint8_t *tag, bool encipher) {
  const cipher_entry *e = entry_of(cipher);
  if (e == nullptr || length % cipher->block_size != 0)
    return false;
  if (e->evp == nullptr)
    return run_chacha(key_iv, data, length, tag, encipher);
  return run_evp(e, key_iv, data, length, tag, encipher);
}

} // namespace

const kestrel_ssh_cipher *
kestrel_ssh_cipher_by_name(const kestrel_cursor *name) {
  for (const cipher_entry &e : ciphers)
    if (kestrel_cursor_is(name, e.cipher.name,
                          static_cast<uint32_t>(strlen(e.cipher.name))))
      return &e.cipher;
  return nullptr;
}

const kestrel_ssh_cipher *kestrel_ssh_cipher_default() {
  return &ciphers[2].cipher;
}

bool kestrel_ssh_decipher(const kestrel_ssh_cipher *cipher,
                          const uint8_t *key_iv, uint8_t *data, uint32_t length,
                          const uint8_t *tag) {
  uint8_t given[16] = {};
  if (cipher->tag_length != 0)
    memcpy(given, tag, cipher->tag_length);
  return run(cipher, key_iv, data, length, given, false);
}

bool kestrel_ssh_encipher(const kestrel_ssh_cipher *cipher,
                          const uint8_t *key_iv, uint8_t *data, uint32_t length,
                          uint8_t *tag) {
  return run(cipher, key_iv, data, length, tag, true);
}
