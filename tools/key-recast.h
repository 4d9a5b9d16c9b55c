// The key converter's conversion of one stream, as the program's main runs
// it for each input and the fuzz targets run it on theirs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"
#include "tools/key-recast/passphrase.h"

// The kinds of key object.
enum object_type : uint32_t {
  OBJECT_NONE = 0,
  OBJECT_RSA_PRIVATE_KEY = 0x200,
  OBJECT_RSA_PUBLIC_KEY = 0x201,
  OBJECT_DSA_PRIVATE_KEY = 0x202,
  OBJECT_PUBLIC_KEY_INFO = 0x203,
  OBJECT_PRIVATE_KEY_INFO = 0x204,
  // Only in PEM armour, and only with the extended formats.
  OBJECT_ENCRYPTED_PRIVATE_KEY_INFO = 0x205,
  OBJECT_OPENSSH_PRIVATE_KEY = 0x206,
  OBJECT_EC_PRIVATE_KEY = 0x207, // also bare, with -x
  OBJECT_EC_PARAMETERS = 0x208,  // skipped without a note
};

// What a read object is.
enum object_kind {
  KIND_PEM,      // PEM armour
  KIND_SSH_LINE, // an OpenSSH public key line, its blob decoded
  KIND_SSH2,     // an RFC 4716 public key block
  KIND_PPK,      // a PuTTY key file, its text the body
};

// Where one object lies in the buffer.
struct pem_object {
  object_kind kind;
  uint32_t label_start; // 11, just after "-----BEGIN "; a line's key type
  uint32_t label_length;
  uint32_t body_start;  // the first byte after the BEGIN line
  uint32_t body_length; // up to the END line; after decoding, the DER bytes
  // An OpenSSH public key's comment, also in the buffer; 0 bytes for none.
  uint32_t comment_start = 0;
  uint32_t comment_length = 0;
};

struct convert_options {
  object_type type; // OBJECT_NONE: PEM objects, each by its label
  int base64;       // a bare object in base64 text
  // Also PKCS#8, encrypted PEM and PKCS#8, OpenSSH's keys, and
  // elliptic-curve and Edwards keys; encrypted objects then take
  // `passphrase`.
  bool extended;
  key_passphrase *passphrase;
  const char *name; // of the stream, for the passphrase prompt
  bool gcrypt;      // RSA keys in libgcrypt's form
};

// Converts every object of one stream and writes their S-expressions on
// standard output: all of it as one object of `type` (base64 text when
// `base64` is set), or, for OBJECT_NONE, each PEM object in turn. `buffer`
// serves as the work area. 1 when all went well, 0 after the first
// failure, whose message has been printed.
int convert_file(kestrel_buffer *buffer, FILE *stream,
                 const convert_options *options);
