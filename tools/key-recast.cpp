// key-recast: reads RSA and DSA keys, in PEM armour or as one bare DER
// object, and writes each as an S-expression on standard output. With -x
// it also reads PKCS#8, encrypted PEM and PKCS#8, OpenSSH's private and
// public keys, and elliptic-curve and Edwards keys in all of them and in
// SEC1.
//
// This file holds the command line, the PEM framing and the conversions;
// the armour of the extended formats is tools/key-recast/armour's, the
// passphrase source tools/key-recast/passphrase's.
//
// One buffer serves the whole run: it holds an input (a whole stream, or
// the lines of one PEM object), then the DER bytes decoded from it in
// place (and deciphered in place), then the S-expression written over
// them.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "cryptolib/osprey.h"
#include "tools/key-recast/armour.h"
#include "tools/key-recast/output-file.h"
#include "tools/key-recast/write.h"
#include "tools/key-recast.h"
#include "tools/misc.h"
#include "tools/stream.h"

namespace {

constexpr size_t stream_buffer_size = 1 << 16;

constexpr int opt_help = 0x300;
constexpr int opt_passphrase_file = 0x301;
constexpr int opt_to = 0x302;
constexpr int opt_der = 0x303;
constexpr int opt_output = 0x304;

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"private-rsa-key", no_argument, nullptr, OBJECT_RSA_PRIVATE_KEY},
    {"public-rsa-key", no_argument, nullptr, OBJECT_RSA_PUBLIC_KEY},
    {"private-dsa-key", no_argument, nullptr, OBJECT_DSA_PRIVATE_KEY},
    {"public-key-info", no_argument, nullptr, OBJECT_PUBLIC_KEY_INFO},
    {"private-key-info", no_argument, nullptr, OBJECT_PRIVATE_KEY_INFO},
    {"private-ec-key", no_argument, nullptr, OBJECT_EC_PRIVATE_KEY},
    {"base-64", no_argument, nullptr, 'b'},
    {"extended", no_argument, nullptr, 'x'},
    {"passphrase-file", required_argument, nullptr, opt_passphrase_file},
    {"to", required_argument, nullptr, opt_to},
    {"der", no_argument, nullptr, opt_der},
    {"output", required_argument, nullptr, opt_output},
    {nullptr, 0, nullptr, 0},
};

// What one key may cost: key derivations, and (tools/key-recast.h) the
// numbers of keys that are computed from others are checked against these
// before any work. The fuzz build lowers the derivations' limits, so that
// no input takes seconds.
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
// An OpenSSH container holds one key (checked by the reader).

struct label_entry {
  const char *label;
  object_type type;
  bool extended; // known only with -x
};

constexpr label_entry label_table[] = {
    {"RSA PRIVATE KEY", OBJECT_RSA_PRIVATE_KEY, false},
    {"RSA PUBLIC KEY", OBJECT_RSA_PUBLIC_KEY, false},
    {"DSA PRIVATE KEY", OBJECT_DSA_PRIVATE_KEY, false},
    {"PUBLIC KEY", OBJECT_PUBLIC_KEY_INFO, false},
    {"PRIVATE KEY", OBJECT_PRIVATE_KEY_INFO, true},
    {"ENCRYPTED PRIVATE KEY", OBJECT_ENCRYPTED_PRIVATE_KEY_INFO, true},
    {"OPENSSH PRIVATE KEY", OBJECT_OPENSSH_PRIVATE_KEY, true},
    {"EC PRIVATE KEY", OBJECT_EC_PRIVATE_KEY, true},
    {"EC PARAMETERS", OBJECT_EC_PARAMETERS, true},
};

// What a read object is.
enum object_kind {
  KIND_PEM,      // PEM armour
  KIND_SSH_LINE, // an OpenSSH public key line, its blob decoded
  KIND_SSH2,     // an RFC 4716 public key block
};

// Where one object lies in the buffer.
struct pem_object {
  object_kind kind;
  uint32_t label_start; // 11, just after "-----BEGIN "; a line's key type
  uint32_t label_length;
  uint32_t body_start;  // the first byte after the BEGIN line
  uint32_t body_length; // up to the END line; after decoding, the DER bytes
};

constexpr uint8_t pem_start_pattern[11] = {'-', '-', '-', '-', '-', 'B',
                                           'E', 'G', 'I', 'N', ' '};
constexpr uint8_t pem_end_pattern[9] = {'-', '-', '-', '-', '-',
                                        'E', 'N', 'D', ' '};
constexpr uint8_t pem_trailer_pattern[5] = {'-', '-', '-', '-', '-'};

// The buffer counts in 32 bits: an input beyond that cannot be held.
int fail_too_large() {
  werror("Input too large.\n");
  return 0;
}

// Appends one line. 1 for a line that ended in a line feed (kept in the
// buffer), 0 on failure, -1 at the end of input; the bytes of a last line
// without a line feed stay appended but are no line.
int read_line(kestrel_buffer *buffer, FILE *stream) {
  for (;;) {
    // What the stream has read ahead goes in one piece, up to the line
    // feed.
    const uint8_t *data;
    size_t n = stream_peek_buffered(stream, &data);
    if (n > 0) {
      const void *lf = memchr(data, '\n', n);
      size_t take =
          lf ? static_cast<size_t>(static_cast<const uint8_t *>(lf) - data) + 1
             : n;
      // At most what the stream holds read ahead: far below 32 bits.
      if (!kestrel_buffer_append(buffer, static_cast<uint32_t>(take), data))
        return fail_too_large();
      stream_skip_buffered(stream, take);
      if (lf)
        return 1;
      continue;
    }
    int c = getc_unlocked(stream);
    if (c == EOF)
      break;
    uint8_t byte = static_cast<uint8_t>(c);
    if (!kestrel_buffer_append(buffer, 1, &byte))
      return fail_too_large();
    if (c == '\n')
      return 1;
  }
  if (ferror_unlocked(stream)) {
    werror("Read failed: %s\n", strerror(errno));
    return 0;
  }
  return -1;
}

// Appends every byte of the stream. 1 at the end of input, 0 on failure.
int read_file(kestrel_buffer *buffer, FILE *stream) {
  int r;
  while ((r = read_line(buffer, stream)) == 1) {
  }
  return r == -1;
}

// The BEGIN and END lines' framing around their label.
constexpr uint32_t pem_start_frame =
    sizeof pem_start_pattern + sizeof pem_trailer_pattern;
constexpr uint32_t pem_end_frame =
    sizeof pem_end_pattern + sizeof pem_trailer_pattern;

// 1 when the `length` bytes at `line` are a BEGIN line, with the label's
// offset and length stored; 0 otherwise.
int match_pem_start(uint32_t length, const uint8_t *line, uint32_t *label_start,
                    uint32_t *label_length) {
  length = trim_line(length, line);
  if (length < pem_start_frame + 1) // a label of one byte at least
    return 0;
  if (memcmp(line, pem_start_pattern, sizeof pem_start_pattern) != 0 ||
      memcmp(line + length - sizeof pem_trailer_pattern, pem_trailer_pattern,
             sizeof pem_trailer_pattern) != 0)
    return 0;
  *label_start = sizeof pem_start_pattern;
  *label_length = length - pem_start_frame;
  return 1;
}

// 1 for an END line of `label`, 0 for no END line, -1 for an END line of
// another label.
int match_pem_end(uint32_t length, const uint8_t *line, uint32_t label_length,
                  const uint8_t *label) {
  length = trim_line(length, line);
  if (length < pem_end_frame + 1)
    return 0;
  if (memcmp(line, pem_end_pattern, sizeof pem_end_pattern) != 0 ||
      memcmp(line + length - sizeof pem_trailer_pattern, pem_trailer_pattern,
             sizeof pem_trailer_pattern) != 0)
    return 0;
  if (length != label_length + pem_end_frame ||
      memcmp(line + sizeof pem_end_pattern, label, label_length) != 0)
    return -1;
  return 1;
}

// Whether the line in the buffer is an OpenSSH public key line
// (match_ssh_line); if so `object` tells where its type and blob lie.
bool read_ssh_line(kestrel_buffer *buffer, pem_object *object) {
  ssh_line found;
  if (!match_ssh_line(buffer->contents, buffer->size, &found))
    return false;
  *object = {KIND_SSH_LINE, 0, found.type_length, found.blob_start,
             found.blob_length};
  return true;
}

// The rest of an RFC 4716 block, after its BEGIN line: its header lines
// are dropped, its base64 lines up to the END line kept. False on
// failure, reported.
bool read_ssh2_block(kestrel_buffer *buffer, FILE *stream, pem_object *object) {
  kestrel_buffer_reset(buffer);
  ssh2_block block;
  ssh2_block_init(&block);
  for (;;) {
    uint32_t line_start = buffer->size;
    int r = read_line(buffer, stream);
    if (r == -1)
      werror("Invalid OpenSSH public key.\n");
    if (r != 1)
      return false;
    switch (ssh2_block_line(&block, buffer->size - line_start,
                            buffer->contents + line_start)) {
    case ssh2_line::end:
      *object = {KIND_SSH2, 0, 0, 0, line_start};
      return true;
    case ssh2_line::header:
      buffer->size = line_start;
      break;
    case ssh2_line::body:
      break;
    }
  }
}

// Empties the buffer and reads the next object into it: PEM armour, or
// with `extended` also an OpenSSH public key line or an RFC 4716 block. 1
// for an object, 0 on failure, -1 at the end of input before another.
int read_pem(kestrel_buffer *buffer, FILE *stream, pem_object *object,
             bool extended) {
  for (;;) {
    kestrel_buffer_reset(buffer);
    int r = read_line(buffer, stream);
    if (r == -1 && extended && read_ssh_line(buffer, object))
      return 1; // a last line without its line feed
    if (r != 1)
      return r;
    if (match_pem_start(buffer->size, buffer->contents, &object->label_start,
                        &object->label_length))
      break;
    if (extended && is_ssh2_begin(buffer->size, buffer->contents))
      return read_ssh2_block(buffer, stream, object) ? 1 : 0;
    if (extended && read_ssh_line(buffer, object))
      return 1;
  }
  object->kind = KIND_PEM;
  // The label's closing dashes start here: a zero byte over the first one
  // makes the label a string.
  buffer->contents[object->label_start + object->label_length] = 0;
  object->body_start = buffer->size;
  for (;;) {
    uint32_t line_start = buffer->size;
    int r = read_line(buffer, stream);
    if (r == -1)
      werror("Unexpected end of input inside a PEM object.\n");
    if (r != 1)
      return 0;
    r = match_pem_end(buffer->size - line_start, buffer->contents + line_start,
                      object->label_length,
                      buffer->contents + object->label_start);
    if (r == 1) {
      object->body_length = line_start - object->body_start;
      return 1;
    }
    if (r == -1) {
      werror("PEM END line doesn't match BEGIN.\n");
      return 0;
    }
  }
}

// Decodes in place the base64 text of *length bytes at `start`; *length
// becomes the number of bytes decoded. `message` reports bad text.
int decode_base64(kestrel_buffer *buffer, uint32_t start, uint32_t *length,
                  const char *message = "Invalid base64 date.\n") {
  kestrel_base64_decode_ctx context;
  kestrel_base64_decode_init(&context);
  uint8_t *text = buffer->contents + start;
  if (!kestrel_base64_decode_update(&context, length, text, *length, text) ||
      !kestrel_base64_decode_final(&context)) {
    werror("%s", message);
    return 0;
  }
  return 1;
}

// Writes the buffer's bytes to the stream.
int write_file(kestrel_buffer *buffer, FILE *stream) {
  if (fwrite_unlocked(buffer->contents, 1, buffer->size, stream) !=
      buffer->size) {
    werror("Write failed: %s.\n", strerror(errno));
    return 0;
  }
  return 1;
}

// What became of one object's conversion, where more can happen than
// converted or not.
enum class conversion : uint32_t {
  converted,   // its S-expression is in the buffer
  failed,      // reported
  unsupported, // a key algorithm that is not converted, reported
  skipped,     // a key type that is not converted, reported and passed over
};

// A conversion's result as convert_type gives it: 1, 0, or -1 for an
// unsupported algorithm. Never for a skipped object.
int part_result(conversion result) {
  switch (result) {
  case conversion::converted:
    return 1;
  case conversion::failed:
    return 0;
  case conversion::unsupported:
    return -1;
  case conversion::skipped:
    break;
  }
  KESTREL_CHECK(!"a skipped object has nothing to write");
  return 0;
}

// The one place where S-expressions reach standard output: a result of 0
// or less is handed back unchanged; otherwise the buffer is written, and
// the result is write_file's.
int write_result(kestrel_buffer *buffer, int result) {
  if (result <= 0)
    return result;
  return write_file(buffer, stdout);
}

// The key records of one RSA key, cleared on every way out, the public
// one first.
struct rsa_keys {
  kestrel_rsa_public_key pub;
  kestrel_rsa_private_key priv;
  rsa_keys() {
    kestrel_rsa_public_key_init(&pub);
    kestrel_rsa_private_key_init(&priv);
  }
  ~rsa_keys() {
    kestrel_rsa_public_key_clear(&pub);
    kestrel_rsa_private_key_clear(&priv);
  }
  rsa_keys(const rsa_keys &) = delete;
  rsa_keys &operator=(const rsa_keys &) = delete;
};

// The same for a DSA key.
struct dsa_keys {
  kestrel_dsa_public_key pub;
  kestrel_dsa_private_key priv;
  dsa_keys() {
    kestrel_dsa_public_key_init(&pub);
    kestrel_dsa_private_key_init(&priv);
  }
  ~dsa_keys() {
    kestrel_dsa_public_key_clear(&pub);
    kestrel_dsa_private_key_clear(&priv);
  }
  dsa_keys(const dsa_keys &) = delete;
  dsa_keys &operator=(const dsa_keys &) = delete;
};

// One record of the public-key layer, set up and released by its own
// functions on every path.
template <typename Record, void (*init)(Record *), void (*clear)(Record *)>
struct held {
  Record value;
  held() { init(&value); }
  ~held() { clear(&value); }
  held(const held &) = delete;
  held &operator=(const held &) = delete;
};
using ec_keys = held<kestrel_ec_key, kestrel_ec_key_init, kestrel_ec_key_clear>;
using ssh_keys =
    held<kestrel_ssh_key, kestrel_ssh_key_init, kestrel_ssh_key_clear>;
using encryption_record =
    held<kestrel_encryption, kestrel_encryption_init, kestrel_encryption_clear>;

// Reports a key that a reader did not read: `invalid` when the structure
// it read was malformed, `bad_ec` when its elliptic-curve key material
// was; `ec` names an unsupported curve.
void report_key(kestrel_key_result result, const char *invalid,
                const char *bad_ec, const kestrel_ec_key *ec) {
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
    werror("Public key does not match the private key.\n");
    return;
  case KESTREL_KEY_EXPLICIT_CURVE:
    werror("EC keys with explicit curve parameters are not supported.\n");
    return;
  case KESTREL_KEY_UNSUPPORTED_CURVE:
    KESTREL_CHECK(ec != nullptr);
    werror("Unsupported elliptic curve `%s'.\n", ec->curve_text);
    return;
  }
  KESTREL_CHECK(!"a key that was not read");
}

// After decryption, a structure that does not parse means the passphrase
// was wrong: `decrypted` is then the object's label, else null.
void report_invalid(const char *decrypted, const char *message) {
  if (decrypted != nullptr)
    werror("Wrong passphrase for `%s'.\n", decrypted);
  else
    werror("%s", message);
}

int convert_rsa_private_key(kestrel_buffer *buffer, uint32_t length,
                            const uint8_t *data,
                            const char *decrypted = nullptr) {
  rsa_keys keys;
  if (!kestrel_rsa_keypair_from_der(&keys.pub, &keys.priv, 0, length, data)) {
    report_invalid(decrypted, "Invalid PKCS#1 private key.\n");
    return 0;
  }
  kestrel_buffer_reset(buffer);
  return static_cast<int>(
      kestrel_rsa_keypair_to_sexp(buffer, nullptr, &keys.pub, &keys.priv) != 0);
}

int convert_rsa_public_key(kestrel_buffer *buffer, uint32_t length,
                           const uint8_t *data) {
  rsa_keys keys;
  if (!kestrel_rsa_keypair_from_der(&keys.pub, nullptr, 0, length, data)) {
    werror("Invalid PKCS#1 public key.\n");
    return 0;
  }
  kestrel_buffer_reset(buffer);
  return static_cast<int>(
      kestrel_rsa_keypair_to_sexp(buffer, nullptr, &keys.pub, nullptr) != 0);
}

int convert_dsa_private_key(kestrel_buffer *buffer, uint32_t length,
                            const uint8_t *data,
                            const char *decrypted = nullptr) {
  dsa_keys keys;
  if (!kestrel_openssl_provate_key_from_der(&keys.pub, &keys.priv, 0, length,
                                            data)) {
    report_invalid(decrypted, "Invalid OpenSSL private key.\n");
    return 0;
  }
  kestrel_buffer_reset(buffer);
  return static_cast<int>(
      kestrel_dsa_keypair_to_sexp(buffer, nullptr, &keys.pub, &keys.priv) != 0);
}

bool convert_dsa_public_key_info(kestrel_buffer *buffer,
                                 kestrel_asn1_der_iterator *outer,
                                 kestrel_asn1_der_iterator *algorithm) {
  bool converted = false;
  if (kestrel_asn1_der_iterator_next(algorithm) ==
          KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
      kestrel_asn1_der_decode_constructed_last(algorithm) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE) {
    dsa_keys keys;
    if (kestrel_dsa_params_from_der_iterator(&keys.pub, 0, algorithm) &&
        kestrel_dsa_public_key_from_der_iterator(&keys.pub, 0, outer)) {
      kestrel_buffer_reset(buffer);
      converted =
          kestrel_dsa_keypair_to_sexp(buffer, nullptr, &keys.pub, nullptr) > 0;
    }
  }
  if (!converted)
    werror("SubjectPublicKeyInfo: Invalid DSA key.\n");
  return converted;
}

bool convert_rsa_public_key_info(kestrel_buffer *buffer,
                                 kestrel_asn1_der_iterator *outer,
                                 kestrel_asn1_der_iterator *algorithm) {
  bool converted = false;
  if (kestrel_asn1_der_iterator_next(algorithm) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE &&
      algorithm->type == KESTREL_ASN1_NULL && algorithm->length == 0 &&
      kestrel_asn1_der_iterator_next(algorithm) == KESTREL_ASN1_ITERATOR_END) {
    rsa_keys keys;
    if (kestrel_rsa_public_key_from_der_iterator(&keys.pub, 0, outer)) {
      kestrel_buffer_reset(buffer);
      converted =
          kestrel_rsa_keypair_to_sexp(buffer, nullptr, &keys.pub, nullptr) > 0;
    }
  }
  if (!converted)
    werror("SubjectPublicKeyInfo: Invalid RSA key.\n");
  return converted;
}

// A SubjectPublicKeyInfo. The algorithm is told by its identifier before
// the subjectPublicKey is read as DER: only RSA and DSA keys carry DER
// there (an elliptic-curve key carries a point).
int convert_public_key(kestrel_buffer *buffer, uint32_t length,
                       const uint8_t *data) {
  kestrel_asn1_der_iterator outer, algorithm;
  bool valid = kestrel_asn1_der_iterator_first(&outer, length, data) ==
                   KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
               outer.type == KESTREL_ASN1_SEQUENCE &&
               kestrel_asn1_der_decode_constructed_last(&outer) ==
                   KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
               outer.type == KESTREL_ASN1_SEQUENCE &&
               kestrel_asn1_der_decode_constructed(&outer, &algorithm) ==
                   KESTREL_ASN1_ITERATOR_PRIMITIVE &&
               algorithm.type == KESTREL_ASN1_IDENTIFIER &&
               kestrel_asn1_der_iterator_next(&outer) ==
                   KESTREL_ASN1_ITERATOR_PRIMITIVE &&
               outer.type == KESTREL_ASN1_BITSTRING;
  if (valid) {
    // The bit string must end the SubjectPublicKeyInfo, whatever it holds.
    kestrel_asn1_der_iterator after = outer;
    valid = kestrel_asn1_der_iterator_next(&after) == KESTREL_ASN1_ITERATOR_END;
  }
  if (!valid) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  kestrel_key_algorithm kind = kestrel_key_algorithm_of(&algorithm);
  if (kind != KESTREL_KEY_ALGORITHM_RSA && kind != KESTREL_KEY_ALGORITHM_DSA) {
    werror("SubjectPublicKeyInfo: Unsupported algorithm.\n");
    return -1;
  }
  if (!kestrel_asn1_der_decode_bitstring_last(&outer)) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  bool converted =
      kind == KESTREL_KEY_ALGORITHM_DSA
          ? convert_dsa_public_key_info(buffer, &outer, &algorithm)
          : convert_rsa_public_key_info(buffer, &outer, &algorithm);
  return converted ? 1 : 0;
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
             private_key ? "Invalid EC private key.\n"
                         : "Invalid EC public key.\n",
             &keys.value);
  return conversion::failed;
}

// A SEC1 ECPrivateKey, which must name its curve.
conversion convert_ec_private_key(kestrel_buffer *buffer, uint32_t length,
                                  const uint8_t *data,
                                  const char *decrypted = nullptr) {
  ec_keys keys;
  kestrel_key_result result =
      kestrel_ec_private_key_from_sec1(&keys.value, nullptr, length, data);
  if (result == KESTREL_KEY_INVALID && decrypted != nullptr) {
    werror("Wrong passphrase for `%s'.\n", decrypted);
    return conversion::failed;
  }
  return write_ec_key(buffer, keys, result, true, "Invalid EC private key.\n");
}

// A SubjectPublicKeyInfo of an elliptic-curve or Edwards key.
conversion convert_ec_public_key_info(kestrel_buffer *buffer,
                                      const kestrel_public_key_info *info) {
  ec_keys keys;
  kestrel_key_result result =
      kestrel_ec_key_from_public_key_info(&keys.value, info);
  return write_ec_key(buffer, keys, result, false, "Invalid EC public key.\n");
}

// A PrivateKeyInfo: its RSA key converts as an RSA PRIVATE KEY does, its
// DSA key gets y computed; with `extended`, its elliptic-curve and
// Edwards keys are read too.
conversion convert_private_key_info(kestrel_buffer *buffer, uint32_t length,
                                    const uint8_t *data, bool extended,
                                    const char *decrypted = nullptr) {
  kestrel_private_key_info info;
  if (!kestrel_private_key_info_from_der(&info, length, data)) {
    report_invalid(decrypted, "Invalid PKCS#8 private key.\n");
    return conversion::failed;
  }
  if (info.algorithm == KESTREL_KEY_ALGORITHM_RSA)
    return convert_rsa_private_key(buffer, info.key_length, info.key) == 1
               ? conversion::converted
               : conversion::failed;
  if (extended && (info.algorithm == KESTREL_KEY_ALGORITHM_EC ||
                   info.algorithm == KESTREL_KEY_ALGORITHM_CURVE)) {
    ec_keys keys;
    kestrel_key_result result =
        kestrel_ec_key_from_private_key_info(&keys.value, &info);
    return write_ec_key(buffer, keys, result, true,
                        "Invalid EC private key.\n");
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

// Writes an OpenSSH key's S-expression into the emptied buffer.
bool ssh_key_to_sexp(kestrel_buffer *buffer, const kestrel_ssh_key *key,
                     bool with_private) {
  kestrel_buffer_reset(buffer);
  switch (key->type) {
  case KESTREL_SSH_KEY_RSA:
    return kestrel_rsa_keypair_to_sexp(buffer, nullptr, &key->rsa,
                                       with_private ? &key->rsa_private
                                                    : nullptr) != 0;
  case KESTREL_SSH_KEY_DSA:
    return kestrel_dsa_keypair_to_sexp(buffer, nullptr, &key->dsa,
                                       with_private ? &key->dsa_private
                                                    : nullptr) != 0;
  case KESTREL_SSH_KEY_ED25519:
  case KESTREL_SSH_KEY_ECDSA:
    return kestrel_ec_keypair_to_sexp(buffer, &key->ec, with_private) != 0;
  case KESTREL_SSH_KEY_OTHER:
  case KESTREL_SSH_KEY_SECURITY:
    break;
  }
  KESTREL_CHECK(!"a key that was read");
  return false;
}

// The message for an OpenSSH private key that did not convert.
const char *openssh_message(kestrel_openssh_result result) {
  switch (result) {
  case KESTREL_OPENSSH_OK:
    break;
  case KESTREL_OPENSSH_INVALID:
    return "Invalid OpenSSH private key.\n";
  case KESTREL_OPENSSH_ENCRYPTED:
    return "Encrypted OpenSSH private keys are not supported; remove the "
           "passphrase with ssh-keygen -p.\n";
  case KESTREL_OPENSSH_UNSUPPORTED:
    return "OpenSSH private key: Unsupported algorithm.\n";
  case KESTREL_OPENSSH_TOO_COSTLY:
    return too_costly_message;
  case KESTREL_OPENSSH_BAD_EC:
    return "Invalid EC private key.\n";
  case KESTREL_OPENSSH_MISMATCH:
    return "Public key does not match the private key.\n";
  case KESTREL_OPENSSH_SECURITY_KEY:
    return "Security-key OpenSSH keys hold no private key and cannot be "
           "converted.\n";
  }
  KESTREL_CHECK(!"a key that did not convert");
  return "";
}

conversion convert_openssh_private_key(kestrel_buffer *buffer, uint32_t length,
                                       const uint8_t *data) {
  ssh_keys keys;
  kestrel_openssh_result result = kestrel_openssh_private_key_from_blob(
      &keys.value, key_bits_limit, length, data);
  if (result == KESTREL_OPENSSH_OK)
    return ssh_key_to_sexp(buffer, &keys.value, true) ? conversion::converted
                                                      : conversion::failed;
  werror("%s", openssh_message(result));
  return result == KESTREL_OPENSSH_UNSUPPORTED ? conversion::unsupported
                                               : conversion::failed;
}

// An OpenSSH public key blob; a key type we do not convert is skipped.
conversion convert_ssh_public_key(kestrel_buffer *buffer, uint32_t length,
                                  const uint8_t *blob) {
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
    return ssh_key_to_sexp(buffer, &keys.value, false) ? conversion::converted
                                                       : conversion::failed;
  report_key(result, "Invalid OpenSSH public key.\n",
             "Invalid EC public key.\n", &keys.value.ec);
  return conversion::failed;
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

// An EncryptedPrivateKeyInfo. Its structure and costs are checked before
// the passphrase is asked for.
conversion convert_encrypted_private_key_info(kestrel_buffer *buffer,
                                              uint32_t length, uint8_t *data,
                                              const convert_options *options,
                                              const char *label) {
  encryption_record record;
  char scheme[80];
  uint32_t plain_length;
  kestrel_decrypt_result result = kestrel_pkcs8_encryption_from_der(
      &record.value, length, data, &derivation_limits, scheme, sizeof scheme);
  if (result == KESTREL_DECRYPT_OK &&
      !decrypt_with_passphrase(options, label, &record.value, &plain_length,
                               &result))
    return conversion::failed;
  if (result == KESTREL_DECRYPT_OK)
    return convert_private_key_info(buffer, plain_length, record.value.data,
                                    true, label);
  report_decryption(result, "Invalid encrypted PKCS#8 private key.\n", scheme,
                    label);
  return conversion::failed;
}

// A traditional RSA or DSA PRIVATE KEY body, deciphered in place.
conversion convert_encrypted_pem(kestrel_buffer *buffer, object_type type,
                                 const pem_encryption &encryption,
                                 uint32_t length, uint8_t *data,
                                 const convert_options *options,
                                 const char *label) {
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
  if (type == OBJECT_EC_PRIVATE_KEY)
    return convert_ec_private_key(buffer, length, data, label);
  int converted = type == OBJECT_RSA_PRIVATE_KEY
                      ? convert_rsa_private_key(buffer, length, data, label)
                      : convert_dsa_private_key(buffer, length, data, label);
  return converted == 1 ? conversion::converted : conversion::failed;
}

bool is_ec_algorithm(kestrel_key_algorithm algorithm) {
  return algorithm == KESTREL_KEY_ALGORITHM_EC ||
         algorithm == KESTREL_KEY_ALGORITHM_CURVE;
}

// Converts one DER object of a known type and writes its S-expression. 1
// when written, 0 on failure, -1 for an unsupported key algorithm.
int convert_type(kestrel_buffer *buffer, object_type type, uint32_t length,
                 uint8_t *data, const convert_options *options,
                 const char *label) {
  int result;
  switch (type) {
  case OBJECT_RSA_PRIVATE_KEY:
    result = convert_rsa_private_key(buffer, length, data);
    break;
  case OBJECT_RSA_PUBLIC_KEY:
    result = convert_rsa_public_key(buffer, length, data);
    break;
  case OBJECT_DSA_PRIVATE_KEY:
    result = convert_dsa_private_key(buffer, length, data);
    break;
  case OBJECT_PUBLIC_KEY_INFO: {
    // With -x, elliptic-curve and Edwards keys go their own way; the rest
    // as the structure was always read.
    kestrel_public_key_info info;
    if (options->extended &&
        kestrel_public_key_info_from_der(&info, length, data) &&
        is_ec_algorithm(info.algorithm))
      result = part_result(convert_ec_public_key_info(buffer, &info));
    else
      result = convert_public_key(buffer, length, data);
    break;
  }
  case OBJECT_PRIVATE_KEY_INFO:
    result = part_result(
        convert_private_key_info(buffer, length, data, options->extended));
    break;
  case OBJECT_EC_PRIVATE_KEY:
    result = part_result(convert_ec_private_key(buffer, length, data));
    break;
  case OBJECT_ENCRYPTED_PRIVATE_KEY_INFO:
    result = part_result(convert_encrypted_private_key_info(
        buffer, length, data, options, label));
    break;
  case OBJECT_OPENSSH_PRIVATE_KEY:
    result = part_result(convert_openssh_private_key(buffer, length, data));
    break;
  default:
    KESTREL_CHECK(!"a key object of a known type");
  }
  return write_result(buffer, result);
}

// The object type of a label, or OBJECT_NONE.
object_type find_label(const uint8_t *label, uint32_t length, bool extended) {
  for (const label_entry &entry : label_table)
    if ((extended || !entry.extended) && strlen(entry.label) == length &&
        memcmp(entry.label, label, length) == 0)
      return entry.type;
  return OBJECT_NONE;
}

// An OpenSSH public key blob's conversion, written unless it was skipped:
// false on failure.
bool write_ssh_public_key(kestrel_buffer *buffer, uint32_t length,
                          const uint8_t *blob) {
  conversion result = convert_ssh_public_key(buffer, length, blob);
  return result == conversion::skipped ||
         write_result(buffer, part_result(result)) == 1;
}

// Converts the PEM object read by read_pem, whose label, a string, lies
// apart from the buffer, which the conversion empties and fills again.
bool convert_pem_object(kestrel_buffer *buffer, pem_object &object,
                        const convert_options *options, const char *label) {
  object_type found = find_label(reinterpret_cast<const uint8_t *>(label),
                                 object.label_length, options->extended);
  pem_encryption encryption = {0, 0};
  pem_headers headers = pem_headers::none;
  if (options->extended &&
      (found == OBJECT_RSA_PRIVATE_KEY || found == OBJECT_DSA_PRIVATE_KEY ||
       found == OBJECT_EC_PRIVATE_KEY) &&
      (headers = split_pem_headers(buffer->contents, &object.body_start,
                                   &object.body_length, &encryption)) ==
          pem_headers::invalid)
    return false;
  if (!decode_base64(buffer, object.body_start, &object.body_length))
    return false;
  if (found == OBJECT_NONE) {
    werror("Ignoring unsupported object type `%s'.\n", label);
    return true;
  }
  if (found == OBJECT_EC_PARAMETERS)
    return true; // the key names its curve too
  uint8_t *body = buffer->contents + object.body_start;
  if (headers == pem_headers::encrypted)
    return write_result(buffer,
                        part_result(convert_encrypted_pem(
                            buffer, found, encryption, object.body_length, body,
                            options, label))) == 1;
  return convert_type(buffer, found, object.body_length, body, options,
                      label) == 1;
}

// Converts one object read by read_pem: true when written or skipped.
bool convert_object(kestrel_buffer *buffer, pem_object &object,
                    const convert_options *options) {
  if (object.kind == KIND_SSH_LINE)
    return write_ssh_public_key(buffer, object.body_length,
                                buffer->contents + object.body_start);
  if (object.kind == KIND_SSH2)
    return decode_base64(buffer, object.body_start, &object.body_length,
                         "Invalid OpenSSH public key.\n") &&
           write_ssh_public_key(buffer, object.body_length,
                                buffer->contents + object.body_start);
  // The label, as a string (its zero byte included), copied out: a line
  // has no length limit, so neither has the label.
  kestrel_buffer label;
  kestrel_buffer_init_realloc(&label, nullptr, kestrel_xrealloc);
  kestrel_buffer_append(&label, object.label_length + 1,
                        buffer->contents + object.label_start);
  bool converted = convert_pem_object(
      buffer, object, options, reinterpret_cast<const char *>(label.contents));
  kestrel_buffer_clear(&label);
  return converted;
}

// Flushes standard output before a successful exit; a failure there is
// reported and makes the exit status 1.
int finish_output() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    werror("Write failed: %s.\n", strerror(errno));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

// The command line's choices.
struct command_line {
  convert_options options = {OBJECT_NONE, 0, false, nullptr, nullptr};
  const char *passphrase_file = nullptr;
  const char *to = nullptr;          // --to's format
  const char *output_file = nullptr; // --output
  write_options output = {key_format::pkcs8, false, nullptr};
  const char *reading_option = nullptr; // -b, -x or a type, as written
};

// The option as the command line wrote it, into `text`: its long name, or
// its letter.
void write_option(char *text, size_t size, int long_index, int letter) {
  if (long_index < 0)
    snprintf(text, size, "-%c", letter);
  else
    snprintf(text, size, "--%s", long_options[long_index].name);
}

// Reads the options, or ends the run with the message of one that is
// refused.
void parse_command_line(int argc, char **argv, command_line *cl) {
  static char reading[64];
  for (;;) {
    int long_index = -1;
    int c = getopt_long(argc, argv, "Vbx", long_options, &long_index);
    if (c == -1)
      break;
    switch (c) {
    case opt_help:
      fputs("FIXME: Usage information.\n", stdout);
      exit(finish_output());
    case 'V':
      fputs("key-recast (kestrel 2.7)\n", stdout);
      exit(finish_output());
    case 'b':
      cl->options.base64 = 1;
      break;
    case 'x':
      cl->options.extended = true;
      break;
    case opt_passphrase_file:
      cl->passphrase_file = optarg;
      continue;
    case opt_to:
      cl->to = optarg;
      continue;
    case opt_der:
      cl->output.der = true;
      continue;
    case opt_output:
      cl->output_file = optarg;
      continue;
    case OBJECT_RSA_PRIVATE_KEY:
    case OBJECT_RSA_PUBLIC_KEY:
    case OBJECT_DSA_PRIVATE_KEY:
    case OBJECT_PUBLIC_KEY_INFO:
    case OBJECT_PRIVATE_KEY_INFO:
    case OBJECT_EC_PRIVATE_KEY:
      cl->options.type = static_cast<object_type>(c);
      break;
    default:
      // getopt_long has reported the option.
      exit(EXIT_FAILURE);
    }
    // An option of the reading direction, as written, for --to's message.
    write_option(reading, sizeof reading, long_index, c);
    cl->reading_option = reading;
  }
  if (cl->to != nullptr) {
    if (cl->reading_option != nullptr)
      die("The --to option cannot be combined with %s.\n", cl->reading_option);
    if (!key_format_of(cl->to, &cl->output.format))
      die("Unknown output format `%s'.\n", cl->to);
    if (cl->output.der && (cl->output.format == key_format::openssh ||
                           cl->output.format == key_format::ssh))
      die("The --der option cannot be used with --to=%s.\n", cl->to);
    if (cl->passphrase_file != nullptr &&
        cl->output.format != key_format::pkcs8)
      die("The --passphrase-file option needs -x or --to=pkcs8.\n");
    return;
  }
  if (cl->output.der || cl->output_file != nullptr)
    die("The %s option needs --to.\n", cl->output.der ? "--der" : "--output");
  if (cl->passphrase_file != nullptr && !cl->options.extended)
    die("The --passphrase-file option needs -x or --to=pkcs8.\n");
  if (cl->options.type == OBJECT_EC_PRIVATE_KEY && !cl->options.extended)
    die("The --private-ec-key option needs -x.\n");
}

// Converts one input in the direction the command line chose, counting
// the keys --to writes.
int convert_input(kestrel_buffer *buffer, FILE *stream, const command_line &cl,
                  const convert_options *options, uint64_t *written) {
  if (cl.to != nullptr)
    return write_keys(stream, &cl.output, written);
  return convert_file(buffer, stream, options);
}

} // namespace

int convert_file(kestrel_buffer *buffer, FILE *stream,
                 const convert_options *options) {
  if (options->type != OBJECT_NONE) {
    kestrel_buffer_reset(buffer);
    if (!read_file(buffer, stream))
      return 0;
    if (options->base64 && !decode_base64(buffer, 0, &buffer->size))
      return 0;
    return convert_type(buffer, options->type, buffer->size, buffer->contents,
                        options, nullptr) == 1;
  }
  for (;;) {
    pem_object object;
    int r = read_pem(buffer, stream, &object, options->extended);
    if (r == -1)
      return 1;
    if (r == 0 || !convert_object(buffer, object, options))
      return 0;
  }
}

int main(int argc, char **argv) {
  // Keys' numbers are cleared when GMP lets them go.
  kestrel_mpz_clear_freed_memory();
  command_line cl;
  parse_command_line(argc, argv, &cl);
  convert_options &options = cl.options;

  // Each input in turn, and the output, through buffers of their own size:
  // with a null buffer the C library would ignore it.
  static char input_buffer[stream_buffer_size];
  static char output_buffer[stream_buffer_size];
  if (cl.output_file != nullptr)
    output_file_open(cl.output_file);
  if (!isatty(STDOUT_FILENO))
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  kestrel_buffer buffer;
  kestrel_buffer_init_realloc(&buffer, nullptr, kestrel_xrealloc);
  key_passphrase passphrase;
  key_passphrase_init(&passphrase, cl.passphrase_file);
  if (options.extended)
    options.passphrase = &passphrase;
  if (cl.passphrase_file != nullptr && cl.to != nullptr)
    cl.output.passphrase = &passphrase;
  int ok = 1;
  uint64_t written = 0;
  if (optind == argc) {
    setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
    options.name = "standard input";
    ok = convert_input(&buffer, stdin, cl, &options, &written);
  } else {
    for (int i = optind; ok && i < argc; i++) {
      FILE *stream = fopen(argv[i], "rb");
      if (!stream) {
        key_passphrase_clear(&passphrase);
        die("Failed to open `%s': %s.\n", argv[i], strerror(errno));
      }
      setvbuf(stream, input_buffer, _IOFBF, sizeof input_buffer);
      options.name = argv[i];
      ok = convert_input(&buffer, stream, cl, &options, &written);
      fclose(stream);
    }
  }
  key_passphrase_clear(&passphrase);
  kestrel_buffer_clear(&buffer);
  // A --to run that wrote no key has failed: with --output it would
  // otherwise empty the file, say after a first command in a pipe failed.
  if (ok && cl.to != nullptr && written == 0) {
    werror("No key found in the input.\n");
    ok = 0;
  }
  if (!ok)
    return EXIT_FAILURE; // and the new file of --output goes
  if (cl.output_file != nullptr)
    return output_file_commit() ? EXIT_SUCCESS : EXIT_FAILURE;
  return finish_output();
}
