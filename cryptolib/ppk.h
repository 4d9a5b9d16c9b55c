// PuTTY's private key files, versions 2 and 3: the text of headers and
// base64 lines, the keys of the cipher and of the MAC derived from the
// passphrase (version 2 by SHA-1, version 3 by Argon2 from libargon2),
// the MAC over the file's fields, checked whether the key is encrypted or
// not, and the key in its two blobs (cryptolib/ssh.h); and the same file
// written.
#pragma once

#include <cstdint>

#include "cryptolib/buffer.h"
#include "cryptolib/cursor.h"
#include "cryptolib/key-result.h"
#include "cryptolib/ssh.h"

// Whether the text starts as a PuTTY key file does.
bool kestrel_is_ppk(uint32_t length, const uint8_t *text);

enum kestrel_argon2_flavour : uint32_t {
  KESTREL_ARGON2D = 0, // libargon2's numbering
  KESTREL_ARGON2I = 1,
  KESTREL_ARGON2ID = 2,
};

// One key file read: its header fields (in the caller's text), its blobs
// decoded in place there, and the derivation's parameters.
struct kestrel_ppk {
  uint32_t version;          // 2 or 3
  kestrel_cursor algorithm;  // the key type the first line names
  kestrel_cursor encryption; // "none" or "aes256-cbc"
  kestrel_cursor comment;
  kestrel_cursor public_blob;
  uint8_t *private_blob; // deciphered in place by kestrel_ppk_read_key
  uint32_t private_length;
  kestrel_argon2_flavour flavour; // version 3, encrypted
  uint32_t memory;                // KiB
  uint32_t passes;
  uint32_t parallelism;
  kestrel_cursor salt;
  uint8_t mac[32];
  uint32_t mac_length; // 20 (HMAC-SHA-1, version 2) or 32 (HMAC-SHA-256)
  // What an UNSUPPORTED_ENCRYPTION result names: "version 4", "key type
  // ssh-foo", "encryption aes128-cbc", "key derivation Argon2x" (bytes
  // outside printable ASCII as '?').
  char unsupported[80];
};

// The most an Argon2 derivation may cost: memory in KiB, threads, and
// memory times passes.
struct kestrel_argon2_limits {
  uint32_t memory;
  uint32_t parallelism;
  uint64_t work;
};

// Reads the key file in the `length` bytes of `text` (lines ended by LF,
// CR LF or CR; what follows the Private-MAC line is not read), decoding
// its base64 and hexadecimal fields in place. INVALID for a file that
// does not parse; UNSUPPORTED_ENCRYPTION for a version, key type,
// encryption or key derivation not read, named in `unsupported`;
// TOO_COSTLY for an Argon2 derivation beyond the limits. Nothing is
// derived or deciphered yet: the caller asks for a passphrase only when
// kestrel_ppk_encrypted says so.
kestrel_key_result kestrel_ppk_from_text(kestrel_ppk *ppk,
                                         const kestrel_argon2_limits *limits,
                                         uint32_t length, uint8_t *text);
bool kestrel_ppk_encrypted(const kestrel_ppk *ppk);

// Derives the keys from the passphrase (ignored for a file that is not
// encrypted), deciphers the private blob in place, checks the MAC and
// reads the key and its comment: WRONG_PASSPHRASE when the MAC of an
// encrypted file fails, INVALID when an unencrypted one's does;
// OUT_OF_MEMORY when Argon2 cannot have its memory; else what
// kestrel_ppk_key_from_blobs gives.
kestrel_key_result kestrel_ppk_read_key(kestrel_ssh_key *key, unsigned limit,
                                        kestrel_ppk *ppk,
                                        const uint8_t *passphrase,
                                        size_t passphrase_length);

// The passes of the Argon2id derivation a key file is written with: about
// 0.1 s with puttygen's 8192 KiB and one thread.
constexpr uint32_t kestrel_ppk_passes = 34;
constexpr uint32_t kestrel_ppk_memory = 8192;

// Appends a version 3 key file of the private key with the comment, as
// puttygen writes it: unencrypted, or with a passphrase (not empty)
// aes256-cbc with Argon2id, a random 16-byte salt and the parameters
// above. False when PPK has no form for the key (kestrel_ppk_type_name),
// or the buffer cannot grow.
bool kestrel_ppk_write(kestrel_buffer *buffer, const kestrel_key *key,
                       const kestrel_cursor *comment,
                       const uint8_t *passphrase = nullptr,
                       size_t passphrase_length = 0);
