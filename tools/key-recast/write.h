// key-recast --to: the keys of S-expressions written back in the forms
// other tools read: PKCS#8, the traditional structures and
// SubjectPublicKeyInfo in PEM or DER, OpenSSH's private keys and public
// lines, and PuTTY's key files.
#pragma once

#include <cstdint>
#include <cstdio>

enum class key_format : uint32_t {
  pkcs8,
  traditional,
  spki,
  openssh,
  ssh,
  ppk
};

// The format of a --to name, false for none.
bool key_format_of(const char *name, key_format *format);

struct key_passphrase;

struct write_options {
  key_format format;
  bool der; // DER instead of PEM; not for openssh, ssh and ppk
  // With pkcs8, openssh and ppk, private keys are encrypted with this
  // passphrase, or null.
  key_passphrase *passphrase;
};

// The iterations of PBKDF2 in an encrypted PKCS#8 key written.
constexpr uint32_t pkcs8_iterations = 600000;

// Reads every key S-expression of `stream` and writes each key in the
// format on standard output, in order, adding one to `*written` for each.
// 1 when all went well, 0 after the first failure, reported; malformed
// S-expressions end the process with the converter's message.
int write_keys(FILE *stream, const write_options *options, uint64_t *written);
