// The ciphers of OpenSSH's encrypted private keys, by their names in the
// openssh-key-v1 container, over libcrypto: AES in CTR, CBC and GCM
// modes, triple DES in CBC mode, and chacha20-poly1305@openssh.com.
#pragma once

#include <cstdint>

#include "cryptolib/cursor.h"

struct kestrel_ssh_cipher {
  const char *name; // as the container names it
  uint32_t key_length;
  uint32_t iv_length;  // 0 for chacha20-poly1305, whose nonce is fixed
  uint32_t block_size; // the section is a multiple of it
  uint32_t tag_length; // an AEAD cipher's tag after the section, or 0
};

// The cipher of that name, or null.
const kestrel_ssh_cipher *
kestrel_ssh_cipher_by_name(const kestrel_cursor *name);
// aes256-ctr, the cipher keys are written with.
const kestrel_ssh_cipher *kestrel_ssh_cipher_default();

// Deciphers (or enciphers) the `length` bytes at `data` in place with the
// cipher's key followed by its IV, the first key_length + iv_length bytes
// at `key_iv`. Deciphering an AEAD cipher checks `tag`: false when it does
// not verify, or when libcrypto fails (the bytes are then no plaintext).
// Enciphering an AEAD cipher writes its tag to `tag`.
bool kestrel_ssh_decipher(const kestrel_ssh_cipher *cipher,
                          const uint8_t *key_iv, uint8_t *data, uint32_t length,
                          const uint8_t *tag);
bool kestrel_ssh_encipher(const kestrel_ssh_cipher *cipher,
                          const uint8_t *key_iv, uint8_t *data, uint32_t length,
                          uint8_t *tag);
