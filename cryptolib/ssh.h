// The SSH wire format and OpenSSH's keys: public key blobs and the
// openssh-key-v1 container.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "cryptolib/cursor.h"
#include "cryptolib/ec.h"
#include "cryptolib/keys.h"
#include "cryptolib/pkcs8.h"
#include "cryptolib/ssh-cipher.h"

// An SSH key: its type, its type name and comment, around the key record
// of an RSA ("ssh-rsa"), DSA ("ssh-dss"), Ed25519 ("ssh-ed25519"), Ed448
// ("ssh-ed448", which PuTTY has and OpenSSH lacks) or ECDSA
// ("ecdsa-sha2-nistp256", -nistp384, -nistp521) key. A security key's
// types ("sk-...") hold no private key.
enum kestrel_ssh_key_type : uint32_t {
  KESTREL_SSH_KEY_OTHER = 0,
  KESTREL_SSH_KEY_RSA = 1,
  KESTREL_SSH_KEY_DSA = 2,
  KESTREL_SSH_KEY_ED25519 = 3,
  KESTREL_SSH_KEY_ECDSA = 4,
  KESTREL_SSH_KEY_SECURITY = 5,
  KESTREL_SSH_KEY_ED448 = 6,
};
struct kestrel_ssh_key {
  kestrel_ssh_key_type type;
  kestrel_cursor type_name; // in the blob read
  kestrel_cursor comment;   // a private key's, in the blob read
  kestrel_key key;          // its algorithm, records and has_private
};
void kestrel_ssh_key_init(kestrel_ssh_key *key);
void kestrel_ssh_key_clear(kestrel_ssh_key *key);

// A public key blob: the type name, then e and n for ssh-rsa, p, q, g and
// y for ssh-dss, the public key for ssh-ed25519, the curve's name and the
// point for ECDSA, and nothing after them. OK also for another type, a
// security key's among them, with only the name read and the type OTHER;
// TOO_COSTLY when a number has more than `limit` bits (0: no limit),
// BAD_EC for a point or public key that is not one; INVALID, among the
// rest, for a name that is not printable US-ASCII.
kestrel_key_result kestrel_ssh_public_key_from_blob(kestrel_ssh_key *key,
                                                    unsigned limit,
                                                    uint32_t length,
                                                    const uint8_t *blob);

// The openssh-key-v1 container of one unencrypted key: the magic, cipher
// and kdf "none", no kdf options, one key, its public blob, and the
// private section (two equal check integers, the key, a comment, padding
// 1, 2, 3, ... to a multiple of 8), whose key must be the public blob's.
// An Ed25519 key's secret is its seed and its public key again, and every
// copy of the public key must be the one computed from the seed; an ECDSA
// key's curve name must be its type's, and its point d times the base.
// An RSA key also gets PKCS#1's exponents d mod (p - 1) and d mod (q - 1);
// its coefficient is the section's iqmp. ENCRYPTED for a cipher other
// than "none", UNSUPPORTED for a key type not read, SECURITY_KEY for one
// that holds no private key, TOO_COSTLY for a number beyond `limit` bits,
// BAD_EC and MISMATCH for Ed25519 and ECDSA key material.
kestrel_key_result kestrel_openssh_private_key_from_blob(kestrel_ssh_key *key,
                                                         unsigned limit,
                                                         uint32_t length,
                                                         const uint8_t *blob);

// The key of a PuTTY key file (cryptolib/ppk.h) from its two blobs: the
// public blob as kestrel_ssh_public_key_from_blob reads it, then the
// private blob: RSA's d, p, q and iqmp, DSA's x, ECDSA's scalar (mpints),
// or an Edwards key's seed (a string); what follows is padding. MISMATCH
// when the private key is not the public blob's (RSA: p q = n; DSA:
// g^x = y; the others' public key computed from the secret), UNSUPPORTED
// for a key type not read, INVALID, TOO_COSTLY and BAD_EC as for the
// other readers.
kestrel_key_result kestrel_ppk_key_from_blobs(kestrel_ssh_key *key,
                                              unsigned limit,
                                              kestrel_cursor public_blob,
                                              kestrel_cursor private_blob);

// The key type of a PuTTY key file of the key, or null when PPK has no
// form for it (secp256k1, X25519, X448, a public key); and its two blobs
// appended, as kestrel_ppk_key_from_blobs reads them, no padding after
// the private one. False without a form, or when the buffer cannot grow.
const char *kestrel_ppk_type_name(const kestrel_key *key);
bool kestrel_ppk_append_public_blob(kestrel_buffer *buffer,
                                    const kestrel_key *key);
bool kestrel_ppk_append_private_blob(kestrel_buffer *buffer,
                                     const kestrel_key *key);

// The key written in OpenSSH's forms: its type name, or null when OpenSSH
// has no form for it (secp256k1, Ed448, X25519, X448, RSA below 1024
// bits, DSA other than 1024/160).
const char *kestrel_ssh_type_name(const kestrel_key *key);
// Appends the public key blob; false when OpenSSH has no form for the key
// or the buffer cannot grow.
bool kestrel_ssh_append_public_blob(kestrel_buffer *buffer,
                                    const kestrel_key *key);
// An encrypted openssh-key-v1 container, read before a passphrase is
// asked for: its cipher, bcrypt's salt and rounds, and where its public
// blob, its private section (deciphered in place) and an AEAD cipher's
// tag lie in the caller's bytes.
struct kestrel_openssh_encryption {
  const kestrel_ssh_cipher *cipher;
  kestrel_cursor salt;
  uint32_t rounds;
  kestrel_cursor public_blob;
  uint8_t *section;
  uint32_t section_length;
  const uint8_t *tag;
  char name[64]; // an unsupported cipher's or kdf's, printable
};
// Reads the encryption of a container that kestrel_openssh_private_key_
// from_blob found ENCRYPTED: OK when it can be deciphered with at most
// `work` rounds × 32-byte blocks of bcrypt_pbkdf (0: any);
// UNSUPPORTED_ENCRYPTION, with the name shown in `name` (the cipher's when
// it is unknown, else the kdf's, bytes outside printable ASCII as '?');
// TOO_COSTLY; INVALID for a container that does not parse.
kestrel_key_result
kestrel_openssh_encryption_from_blob(kestrel_openssh_encryption *encryption,
                                     uint64_t work, uint32_t length,
                                     uint8_t *blob);
// The rounds × blocks a container's derivation costs.
uint64_t kestrel_openssh_encryption_work(const kestrel_openssh_encryption *e);
// Derives the key and IV from the passphrase and deciphers the section in
// place, then reads the key in it as kestrel_openssh_private_key_from_blob
// reads an unencrypted one. WRONG_PASSPHRASE when an AEAD tag does not
// verify, the check integers differ, or the passphrase is empty.
kestrel_key_result
kestrel_openssh_decrypt(kestrel_ssh_key *key, unsigned limit,
                        kestrel_openssh_encryption *encryption,
                        const uint8_t *passphrase, size_t passphrase_length);

// The rounds of bcrypt_pbkdf a key is encrypted with, as ssh-keygen's
// default.
constexpr uint32_t kestrel_openssh_rounds = 16;
// Appends an openssh-key-v1 container of the private key: a random check
// integer twice, the key (RSA's n, e, d, iqmp, p, q; Ed25519's secret the
// seed and the public key), the comment, padding 1, 2, 3, ... With a
// passphrase (not empty), the section is enciphered with aes256-ctr, its
// key and IV from bcrypt_pbkdf with a random 16-byte salt and
// kestrel_openssh_rounds rounds, as ssh-keygen writes it; without one the
// cipher and kdf are "none".
bool kestrel_openssh_private_key_to_blob(kestrel_buffer *buffer,
                                         const kestrel_key *key,
                                         const kestrel_cursor *comment,
                                         const uint8_t *passphrase = nullptr,
                                         size_t passphrase_length = 0);
