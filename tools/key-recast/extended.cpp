// key-recast -x's conversions: the extended containers and decryption.
#include "tools/key-recast/extended.h"

#include <unistd.h>

#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/sexp-write.h"
#include "tools/key-recast/key-records.h"
#include "tools/key-recast/limits.h"
#include "tools/key-recast/messages.h"
#include "tools/key-recast/passphrase.h"
#include "tools/misc.h"

namespace {

// What one key derivation may cost, checked before any work (the numbers
// of keys have their limits in tools/key-recast/limits.h). The fuzz build
// lowers them, so that no input takes seconds.
#ifdef KESTREL_FUZZ_LIMITS
constexpr kestrel_derivation_limits derivation_limits = {
    .iteration_work = 4096,
    .scrypt_work = 1 << 12,
    .scrypt_memory = 1 << 20,
};
#else
// PBKDF2 or PKCS#12 at 10,000,000 hash outputs' iterations, or scrypt at
// N r p = 2^22 within 64 MiB: a few seconds of CPU each. OpenSSL's
// defaults (2,048 iterations; N = 2^14, r = 8, p = 1) and strong settings
// (600,000; N = 2^16, r = 8, p = 1) stay well inside.
constexpr kestrel_derivation_limits derivation_limits = {
    .iteration_work = 10000000,
    .scrypt_work = 1 << 22,
    .scrypt_memory = 64 << 20,
};
#endif

// An OpenSSH key's derivation, in rounds of bcrypt_pbkdf times the 32-byte
// blocks its cipher's key and IV take: at most as costly as the costliest
// derivation above. Measured on AMD EPYC: PBKDF2-HMAC-SHA-512 at
// 10,000,000 iterations takes 3.6 s, one round of one block of
// bcrypt_pbkdf 2.6 ms (two blocks side by side cost little more than
// one), so 1,400 rounds of a block take 3.6 s. ssh-keygen's default, 16
// rounds of aes256-ctr's two blocks, is 32; its -a 100, 200.
#ifdef KESTREL_FUZZ_LIMITS
constexpr uint64_t openssh_work_limit = 4;
#else
constexpr uint64_t openssh_work_limit = 1400;
#endif

// A PuTTY key file's Argon2 derivation: at most 256 MiB, 16 threads, and
// 2^22 KiB times passes. Measured on AMD EPYC (libargon2, one thread):
// 256 MiB with 16 passes takes 2.5 s, below the 3.6 s of the costliest
// PBKDF2 above; with more threads it takes less. puttygen's default,
// 8192 KiB and about 34 passes, is 278,528.
#ifdef KESTREL_FUZZ_LIMITS
constexpr kestrel_argon2_limits argon2_limits = {64, 2, 256};
#else
constexpr kestrel_argon2_limits argon2_limits = {256 * 1024, 16, 1 << 22};
#endif

// The label an OpenSSH private key's passphrase is asked for and refused
// under.
constexpr char openssh_label[] = "OPENSSH PRIVATE KEY";

// Reports a key that a reader did not read: `invalid` when the structure
// it read was malformed, `bad_ec` when its elliptic-curve key material
// was; `name` names an unsupported curve or encryption.
void report_key(kestrel_key_result result, const char *invalid,
                const char *bad_ec, const char *name) {
  switch (result) {
  case KESTREL_KEY_OK:
    break;
  case KESTREL_KEY_INVALID:
    werror("%s", invalid);
    return;
  case KESTREL_KEY_TOO_COSTLY:
    werror("%s", too_costly_message);
    return;
  case KESTREL_KEY_BAD_EC:
    werror("%s", bad_ec);
    return;
  case KESTREL_KEY_MISMATCH:
    werror("%s", mismatch_message);
    return;
  case KESTREL_KEY_EXPLICIT_CURVE:
    werror("EC keys with explicit curve parameters are not supported.\n");
    return;
  case KESTREL_KEY_UNSUPPORTED_CURVE:
    KESTREL_CHECK(name != nullptr);
    werror("Unsupported elliptic curve `%s'.\n", name);
    return;
  // OpenSSH's private keys'.
  case KESTREL_KEY_ENCRYPTED:
    break; // deciphered before it is read
  case KESTREL_KEY_UNSUPPORTED_ENCRYPTION:
    KESTREL_CHECK(name != nullptr);
    werror("Unsupported OpenSSH key encryption `%s'.\n", name);
    return;
  case KESTREL_KEY_WRONG_PASSPHRASE:
    werror("Wrong passphrase for `%s'.\n", openssh_label);
    return;
  case KESTREL_KEY_UNSUPPORTED:
    werror("OpenSSH private key: Unsupported algorithm.\n");
    return;
  case KESTREL_KEY_SECURITY_KEY:
    werror("Security-key OpenSSH keys hold no private key and cannot be "
           "converted.\n");
    return;
  case KESTREL_KEY_OUT_OF_MEMORY:
    werror("Virtual memory exhausted.\n");
    return;
  }
  KESTREL_CHECK(!"a key that was not read");
}

// An elliptic-curve or Edwards key read into `keys`, or the message of
// the reader's result: `invalid` for a structure that does not parse, EC
// key material in a private or a public container.
conversion write_ec_key(kestrel_buffer *buffer, const ec_keys &keys,
                        kestrel_key_result result, bool private_key,
                        const char *invalid) {
  if (result == KESTREL_KEY_OK) {
    kestrel_buffer_reset(buffer);
    return kestrel_ec_keypair_to_sexp(buffer, &keys.value, private_key) != 0
               ? conversion::converted
               : conversion::failed;
  }
  report_key(result, invalid,
             private_key ? invalid_ec_private_message
                         : invalid_ec_public_message,
             keys.value.curve_text);
  return conversion::failed;
}

// The key's S-expression in the emptied buffer, with a (comment TEXT)
// after the algorithm's list when the comment is not empty, where
// gpg-agent keeps it. The comment may lie in the buffer: it is copied
// out first.
bool write_key_with_comment(kestrel_buffer *buffer, const kestrel_key *key,
                            bool with_private, uint32_t comment_length,
                            const uint8_t *comment, bool gcrypt) {
  kestrel_buffer text;
  kestrel_buffer_init_realloc(&text, nullptr, kestrel_xrealloc);
  bool ok = kestrel_buffer_append(&text, comment_length, comment);
  kestrel_buffer_reset(buffer);
  ok = ok && kestrel_key_to_sexp(buffer, key, with_private, gcrypt) != 0;
  // The buffer grows or ends the run: only libgcrypt's RSA form fails.
  if (!ok)
    werror("%s", inconsistent_rsa_message);
  if (ok && text.size != 0) {
    buffer->size--; // the list's close, after the comment
    ok = kestrel_buffer_append(buffer, 1, "(") &&
         kestrel_sexp_append_name(buffer, "comment") &&
         kestrel_sexp_append_string(buffer, text.contents, text.size) &&
         kestrel_buffer_append(buffer, 2, "))");
  }
  kestrel_buffer_clear(&text);
  return ok;
}

// A private key read from bytes that hold its secret in the clear (a
// deciphered section, a private blob) and its comment: those bytes are
// wiped once the key is in its record, whatever the result, and then an
// OK key's S-expression is written with the comment, copied out first,
// since it may lie among them. Whether it was written.
bool write_private_key_wiping(kestrel_buffer *buffer, kestrel_key_result result,
                              const kestrel_ssh_key *key, uint8_t *secret,
                              uint32_t secret_length, bool gcrypt) {
  kestrel_buffer comment;
  kestrel_buffer_init_realloc(&comment, nullptr, kestrel_xrealloc);
  bool copied =
      result != KESTREL_KEY_OK ||
      kestrel_buffer_append(&comment, key->comment.length, key->comment.data);
  if (secret != nullptr)
    kestrel_wipe(secret, secret_length);
  bool written = result == KESTREL_KEY_OK && copied &&
                 write_key_with_comment(buffer, &key->key, true, comment.size,
                                        comment.contents, gcrypt);
  kestrel_buffer_clear(&comment);
  return written;
}

// Deciphers an encrypted key whose parameters were read and checked, with
// the run's passphrase. False, with the message printed, when there is
// none.
bool decrypt_with_passphrase(const convert_options *options, const char *label,
                             kestrel_encryption *encryption,
                             uint32_t *plain_length,
                             kestrel_decrypt_result *result) {
  const kestrel_buffer *passphrase =
      key_passphrase_get(options->passphrase, label, options->name);
  if (passphrase == nullptr)
    return false;
  *result = kestrel_decrypt(encryption, passphrase->size, passphrase->contents,
                            plain_length);
  return true;
}

// The message for an encrypted key that was not deciphered: `invalid` for
// a malformed structure, `scheme` what is unsupported, `label` the key's.
void report_decryption(kestrel_decrypt_result result, const char *invalid,
                       const char *scheme, const char *label) {
  switch (result) {
  case KESTREL_DECRYPT_OK:
    break;
  case KESTREL_DECRYPT_INVALID:
    werror("%s", invalid);
    return;
  case KESTREL_DECRYPT_UNSUPPORTED:
    werror("Unsupported PKCS#8 encryption `%s'.\n", scheme);
    return;
  case KESTREL_DECRYPT_TOO_COSTLY:
    werror("%s", too_costly_message);
    return;
  case KESTREL_DECRYPT_FAILED:
    werror("Wrong passphrase for `%s'.\n", label);
    return;
  }
  KESTREL_CHECK(!"a key that was not deciphered");
}

} // namespace

void report_invalid(const char *decrypted, const char *message) {
  if (decrypted != nullptr)
    werror("Wrong passphrase for `%s'.\n", decrypted);
  else
    werror("%s", message);
}

conversion convert_ec_private_key(kestrel_buffer *buffer, uint32_t length,
                                  const uint8_t *data, const char *decrypted) {
  ec_keys keys;
  kestrel_key_result result =
      kestrel_ec_private_key_from_sec1(&keys.value, nullptr, length, data);
  if (result == KESTREL_KEY_INVALID && decrypted != nullptr) {
    werror("Wrong passphrase for `%s'.\n", decrypted);
    return conversion::failed;
  }
  return write_ec_key(buffer, keys, result, true, invalid_ec_private_message);
}

conversion convert_ec_public_key_info(kestrel_buffer *buffer,
                                      const kestrel_public_key_info *info) {
  ec_keys keys;
  kestrel_key_result result =
      kestrel_ec_key_from_public_key_info(&keys.value, info);
  return write_ec_key(buffer, keys, result, false, invalid_ec_public_message);
}

conversion convert_private_key_info(kestrel_buffer *buffer, uint32_t length,
                                    uint8_t *data, bool extended,
                                    const char *decrypted,
                                    inner_object *inner) {
  kestrel_private_key_info info;
  if (!kestrel_private_key_info_from_der(&info, length, data)) {
    report_invalid(decrypted, "Invalid PKCS#8 private key.\n");
    return conversion::failed;
  }
  if (info.algorithm == KESTREL_KEY_ALGORITHM_RSA) {
    // The RSAPrivateKey inside, in the caller's bytes.
    *inner = {OBJECT_RSA_PRIVATE_KEY, info.key_length, data + (info.key - data),
              decrypted};
    return conversion::opened;
  }
  if (extended && (info.algorithm == KESTREL_KEY_ALGORITHM_EC ||
                   info.algorithm == KESTREL_KEY_ALGORITHM_CURVE)) {
    ec_keys keys;
    kestrel_key_result result =
        kestrel_ec_key_from_private_key_info(&keys.value, &info);
    return write_ec_key(buffer, keys, result, true, invalid_ec_private_message);
  }
  if (info.algorithm != KESTREL_KEY_ALGORITHM_DSA) {
    werror("PrivateKeyInfo: Unsupported algorithm.\n");
    return conversion::unsupported;
  }
  dsa_keys keys;
  kestrel_key_result result = kestrel_dsa_keypair_from_private_key_info(
      &keys.pub, &keys.priv, dsa_power_bits_limit, &info);
  if (result != KESTREL_KEY_OK) {
    report_key(result, "Invalid PKCS#8 private key.\n",
               "Invalid PKCS#8 private key.\n", nullptr);
    return conversion::failed;
  }
  kestrel_buffer_reset(buffer);
  bool written =
      kestrel_dsa_keypair_to_sexp(buffer, nullptr, &keys.pub, &keys.priv) != 0;
  return written ? conversion::converted : conversion::failed;
}

conversion convert_openssh_private_key(kestrel_buffer *buffer, uint32_t length,
                                       uint8_t *data,
                                       const convert_options *options) {
  ssh_keys keys;
  kestrel_key_result result = kestrel_openssh_private_key_from_blob(
      &keys.value, key_bits_limit, length, data);
  kestrel_openssh_encryption encryption = {};
  if (result == KESTREL_KEY_ENCRYPTED) {
    // The cipher, the kdf and the cost are checked before the prompt.
    result = kestrel_openssh_encryption_from_blob(
        &encryption, openssh_work_limit, length, data);
    const kestrel_buffer *passphrase =
        result == KESTREL_KEY_OK
            ? key_passphrase_get(options->passphrase, openssh_label,
                                 options->name)
            : nullptr;
    if (result == KESTREL_KEY_OK && passphrase == nullptr)
      return conversion::failed;
    if (result == KESTREL_KEY_OK)
      result = kestrel_openssh_decrypt(&keys.value, key_bits_limit, &encryption,
                                       passphrase->contents, passphrase->size);
  }
  bool written =
      write_private_key_wiping(buffer, result, &keys.value, encryption.section,
                               encryption.section_length, options->gcrypt);
  if (result == KESTREL_KEY_OK)
    return written ? conversion::converted : conversion::failed;
  report_key(result, "Invalid OpenSSH private key.\n",
             invalid_ec_private_message,
             result == KESTREL_KEY_UNSUPPORTED_ENCRYPTION
                 ? encryption.name
                 : keys.value.key.ec.curve_text);
  return result == KESTREL_KEY_UNSUPPORTED ? conversion::unsupported
                                           : conversion::failed;
}

conversion convert_ppk(kestrel_buffer *buffer, uint32_t length, uint8_t *text,
                       const convert_options *options) {
  kestrel_ppk ppk;
  kestrel_key_result result =
      kestrel_ppk_from_text(&ppk, &argon2_limits, length, text);
  // The passphrase is asked for, and refused, under the first header's
  // name.
  const char *label =
      ppk.version == 2 ? "PuTTY-User-Key-File-2" : "PuTTY-User-Key-File-3";
  const kestrel_buffer *passphrase = nullptr;
  if (result == KESTREL_KEY_OK && kestrel_ppk_encrypted(&ppk) &&
      (passphrase = key_passphrase_get(options->passphrase, label,
                                       options->name)) == nullptr)
    return conversion::failed;
  ssh_keys keys;
  if (result == KESTREL_KEY_OK)
    result = kestrel_ppk_read_key(&keys.value, key_bits_limit, &ppk,
                                  passphrase != nullptr ? passphrase->contents
                                                        : nullptr,
                                  passphrase != nullptr ? passphrase->size : 0);
  bool written =
      write_private_key_wiping(buffer, result, &keys.value, ppk.private_blob,
                               ppk.private_length, options->gcrypt);
  if (result == KESTREL_KEY_OK)
    return written ? conversion::converted : conversion::failed;
  if (result == KESTREL_KEY_UNSUPPORTED_ENCRYPTION)
    werror("Unsupported PuTTY key file: %s.\n", ppk.unsupported);
  else if (result == KESTREL_KEY_WRONG_PASSPHRASE)
    werror("Wrong passphrase for `%s'.\n", label);
  else
    report_key(result, "Invalid PuTTY key file.\n", invalid_ec_private_message,
               keys.value.key.ec.curve_text);
  return conversion::failed;
}

conversion convert_ssh_public_key(kestrel_buffer *buffer, uint32_t length,
                                  const uint8_t *blob, uint32_t comment_length,
                                  const uint8_t *comment, bool gcrypt) {
  ssh_keys keys;
  kestrel_key_result result = kestrel_ssh_public_key_from_blob(
      &keys.value, key_bits_limit, length, blob);
  if (result == KESTREL_KEY_OK && keys.value.type == KESTREL_SSH_KEY_OTHER) {
    werror("Ignoring unsupported object type `%.*s'.\n",
           static_cast<int>(keys.value.type_name.length),
           reinterpret_cast<const char *>(keys.value.type_name.data));
    return conversion::skipped;
  }
  if (result == KESTREL_KEY_OK)
    return write_key_with_comment(buffer, &keys.value.key, false,
                                  comment_length, comment, gcrypt)
               ? conversion::converted
               : conversion::failed;
  report_key(result, "Invalid OpenSSH public key.\n", invalid_ec_public_message,
             keys.value.key.ec.curve_text);
  return conversion::failed;
}

conversion decrypt_private_key_info(uint32_t length, uint8_t *data,
                                    const convert_options *options,
                                    const char *label, inner_object *inner) {
  encryption_record record;
  char scheme[80];
  uint32_t plain_length;
  kestrel_decrypt_result result = kestrel_pkcs8_encryption_from_der(
      &record.value, length, data, &derivation_limits, scheme, sizeof scheme);
  if (result == KESTREL_DECRYPT_OK &&
      !decrypt_with_passphrase(options, label, &record.value, &plain_length,
                               &result))
    return conversion::failed;
  if (result == KESTREL_DECRYPT_OK) {
    *inner = {OBJECT_PRIVATE_KEY_INFO, plain_length, record.value.data, label};
    return conversion::opened;
  }
  report_decryption(result, "Invalid encrypted PKCS#8 private key.\n", scheme,
                    label);
  return conversion::failed;
}

conversion decrypt_pem(const kestrel_buffer *buffer, object_type type,
                       const pem_encryption &encryption, uint32_t length,
                       uint8_t *data, const convert_options *options,
                       const char *label, inner_object *inner) {
  encryption_record record;
  kestrel_decrypt_result result = kestrel_pem_encryption_from_header(
      &record.value, encryption.dek_length,
      buffer->contents + encryption.dek_start, length, data);
  if (result == KESTREL_DECRYPT_OK &&
      !decrypt_with_passphrase(options, label, &record.value, &length, &result))
    return conversion::failed;
  if (result != KESTREL_DECRYPT_OK) {
    report_decryption(result, "Invalid PEM encryption header.\n", "", label);
    return conversion::failed;
  }
  *inner = {type, length, data, label};
  return conversion::opened;
}

bool is_ec_algorithm(kestrel_key_algorithm algorithm) {
  return algorithm == KESTREL_KEY_ALGORITHM_EC ||
         algorithm == KESTREL_KEY_ALGORITHM_CURVE;
}

bool refuse_private_key_on_terminal(const kestrel_buffer *sexp) {
  static constexpr char private_head[] = "(11:private-key";
  static int terminal = -1; // asked at the first private key
  if (sexp->size < sizeof private_head - 1 ||
      memcmp(sexp->contents, private_head, sizeof private_head - 1) != 0)
    return false;
  if (terminal == -1)
    terminal = isatty(STDOUT_FILENO);
  if (terminal != 1)
    return false;
  werror("%s", private_key_on_terminal_message);
  return true;
}
