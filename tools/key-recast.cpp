// key-recast: reads RSA and DSA keys, in PEM armour or as one bare DER
// object, and writes each as an S-expression on standard output; with -x
// also the containers of tools/key-recast/extended. With --to it reads key
// S-expressions instead and writes the keys back (tools/key-recast/write),
// with --output into a file of their own (tools/key-recast/output-file).
// This file holds the command line, the PEM framing, RSA's and DSA's
// conversions and the dispatch. While reading, one buffer holds an input
// (a whole stream, or the lines of one PEM object), then the DER bytes
// decoded (and deciphered) from it in place, then the S-expression
// written over them.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/osprey.h"
#include "tools/key-recast/armour.h"
#include "tools/key-recast/extended.h"
#include "tools/key-recast/key-records.h"
#include "tools/key-recast/lines.h"
#include "tools/key-recast/messages.h"
#include "tools/key-recast/output-file.h"
#include "tools/key-recast/write.h"
#include "tools/misc.h"
#include "tools/stream.h"

namespace {

constexpr size_t stream_buffer_size = 1 << 16;

constexpr int opt_help = 0x300;
constexpr int opt_passphrase_file = 0x301;
constexpr int opt_to = 0x302;
constexpr int opt_der = 0x303;
constexpr int opt_output = 0x304;
constexpr int opt_gcrypt = 0x305;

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
    {"gcrypt", no_argument, nullptr, opt_gcrypt},
    {nullptr, 0, nullptr, 0},
};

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

constexpr uint8_t pem_start_pattern[11] = {'-', '-', '-', '-', '-', 'B',
                                           'E', 'G', 'I', 'N', ' '};
constexpr uint8_t pem_end_pattern[9] = {'-', '-', '-', '-', '-',
                                        'E', 'N', 'D', ' '};
constexpr uint8_t pem_trailer_pattern[5] = {'-', '-', '-', '-', '-'};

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

// Empties the buffer and reads the next object into it: PEM armour, or
// with `extended` also an OpenSSH public key line, an RFC 4716 block or
// a PuTTY key file. 1 for an object, 0 on failure, -1 at the end of input
// before another.
int read_pem(kestrel_buffer *buffer, FILE *stream, pem_object *object,
             bool extended) {
  for (;;) {
    kestrel_buffer_reset(buffer);
    int r = read_line(buffer, stream);
    if (extended && r != 0 && kestrel_is_ppk(buffer->size, buffer->contents))
      return read_ppk_file(buffer, stream, r == 1, object) ? 1 : 0;
    // A last line without its line feed may be a key line.
    int line = r == -1 && extended ? read_ssh_line_object(buffer, object) : 0;
    if (line != 0)
      return line == 1 ? 1 : 0;
    if (r != 1)
      return r;
    if (match_pem_start(buffer->size, buffer->contents, &object->label_start,
                        &object->label_length))
      break;
    if (extended && is_ssh2_begin(buffer->size, buffer->contents))
      return read_ssh2_block(buffer, stream, object) ? 1 : 0;
    if (extended && (line = read_ssh_line_object(buffer, object)) != 0)
      return line == 1 ? 1 : 0;
  }
  object->kind = KIND_PEM;
  // The label's closing dashes start here: a zero byte over the first one
  // makes the label a string.
  buffer->contents[object->label_start + object->label_length] = 0;
  object->body_start = buffer->size;
  for (;;) {
    // Lines without a dash are no END line: those read ahead go at once.
    if (!read_lines_without(buffer, stream, '-'))
      return 0;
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

// Decodes in place the base64 text of *length bytes at `start`, *length
// becoming the bytes decoded. `message` reports bad text; its default's
// "date" is on purpose: stored scripts and the tests match it.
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

// A conversion's result as convert_type gives it: 1, 0, or -1 for an
// unsupported algorithm. Never for a skipped or opened object. (The name
// stays as it is on purpose: it names the driver's fixed results of 1, 0
// and -1, which the callers of convert_type match.)
int part_result(conversion result) {
  switch (result) {
  case conversion::converted:
    return 1;
  case conversion::failed:
    return 0;
  case conversion::unsupported:
    return -1;
  case conversion::skipped:
  case conversion::opened:
    break;
  }
  KESTREL_CHECK(!"a skipped or opened object has nothing to write");
  return 0;
}

uint64_t keys_written = 0; // for --output, which keeps its file when none

// The one place where S-expressions reach standard output: a result of 0
// or less is handed back unchanged; otherwise the buffer is written (with
// -x not a private key to a terminal), and the result is write_file's.
int write_result(kestrel_buffer *buffer, int result,
                 const convert_options *options) {
  if (result <= 0)
    return result;
  keys_written++;
  if (options->extended && refuse_private_key_on_terminal(buffer))
    return 0;
  return write_file(buffer, stdout);
}

// An RSA key's S-expression in the emptied buffer, in libgcrypt's form
// with `gcrypt`: false, reported, when its primes have no inverse for it
// (the buffer grows or ends the run).
bool write_rsa_key(kestrel_buffer *buffer, const rsa_keys &keys, bool priv,
                   bool gcrypt) {
  kestrel_buffer_reset(buffer);
  const kestrel_rsa_private_key *p = priv ? &keys.priv : nullptr;
  if (!gcrypt)
    return kestrel_rsa_keypair_to_sexp(buffer, nullptr, &keys.pub, p) != 0;
  if (kestrel_rsa_keypair_to_gcrypt_sexp(buffer, &keys.pub, p) != 0)
    return true;
  werror("%s", inconsistent_rsa_message);
  return false;
}

int convert_rsa_private_key(kestrel_buffer *buffer, uint32_t length,
                            const uint8_t *data, bool gcrypt,
                            const char *decrypted = nullptr) {
  rsa_keys keys;
  if (!kestrel_rsa_keypair_from_der(&keys.pub, &keys.priv, 0, length, data)) {
    report_invalid(decrypted, "Invalid PKCS#1 private key.\n");
    return 0;
  }
  return static_cast<int>(write_rsa_key(buffer, keys, true, gcrypt));
}

int convert_rsa_public_key(kestrel_buffer *buffer, uint32_t length,
                           const uint8_t *data, bool gcrypt) {
  rsa_keys keys;
  if (!kestrel_rsa_keypair_from_der(&keys.pub, nullptr, 0, length, data)) {
    werror("Invalid PKCS#1 public key.\n");
    return 0;
  }
  return static_cast<int>(write_rsa_key(buffer, keys, false, gcrypt));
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
                                 kestrel_asn1_der_iterator *algorithm,
                                 bool gcrypt) {
  bool converted = false;
  if (kestrel_asn1_der_iterator_next(algorithm) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE &&
      algorithm->type == KESTREL_ASN1_NULL && algorithm->length == 0 &&
      kestrel_asn1_der_iterator_next(algorithm) == KESTREL_ASN1_ITERATOR_END) {
    rsa_keys keys;
    if (kestrel_rsa_public_key_from_der_iterator(&keys.pub, 0, outer))
      converted = write_rsa_key(buffer, keys, false, gcrypt);
  }
  if (!converted)
    werror("SubjectPublicKeyInfo: Invalid RSA key.\n");
  return converted;
}

// A SubjectPublicKeyInfo. The algorithm is told by its identifier before
// the subjectPublicKey is read as DER: only RSA and DSA keys carry DER
// there (an elliptic-curve key carries a point).
int convert_public_key(kestrel_buffer *buffer, uint32_t length,
                       const uint8_t *data, bool gcrypt) {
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
          : convert_rsa_public_key_info(buffer, &outer, &algorithm, gcrypt);
  return converted ? 1 : 0;
}

// Converts one DER object of a known type and writes its S-expression. 1
// when written, 0 on failure, -1 for an unsupported key algorithm. A
// container opened onto a key object inside it converts that object in
// turn; `decrypted` is the label of the encrypted object it came from.
int convert_type(kestrel_buffer *buffer, object_type type, uint32_t length,
                 uint8_t *data, const convert_options *options,
                 const char *label, const char *decrypted = nullptr) {
  int result = 0;
  inner_object inner;
  conversion opening = conversion::failed; // of the containers that open
  switch (type) {
  case OBJECT_RSA_PRIVATE_KEY:
    result = convert_rsa_private_key(buffer, length, data, options->gcrypt,
                                     decrypted);
    break;
  case OBJECT_RSA_PUBLIC_KEY:
    result = convert_rsa_public_key(buffer, length, data, options->gcrypt);
    break;
  case OBJECT_DSA_PRIVATE_KEY:
    result = convert_dsa_private_key(buffer, length, data, decrypted);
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
      result = convert_public_key(buffer, length, data, options->gcrypt);
    break;
  }
  case OBJECT_PRIVATE_KEY_INFO:
    opening = convert_private_key_info(buffer, length, data, options->extended,
                                       decrypted, &inner);
    break;
  case OBJECT_EC_PRIVATE_KEY:
    result =
        part_result(convert_ec_private_key(buffer, length, data, decrypted));
    break;
  case OBJECT_ENCRYPTED_PRIVATE_KEY_INFO:
    opening = decrypt_private_key_info(length, data, options, label, &inner);
    break;
  case OBJECT_OPENSSH_PRIVATE_KEY:
    result =
        part_result(convert_openssh_private_key(buffer, length, data, options));
    break;
  default:
    KESTREL_CHECK(!"a key object of a known type");
  }
  if (type == OBJECT_PRIVATE_KEY_INFO ||
      type == OBJECT_ENCRYPTED_PRIVATE_KEY_INFO) {
    if (opening == conversion::opened)
      return convert_type(buffer, inner.type, inner.length, inner.data, options,
                          label, inner.decrypted);
    result = part_result(opening);
  }
  return write_result(buffer, result, options);
}

// The object type of a label, or OBJECT_NONE.
object_type find_label(const uint8_t *label, uint32_t length, bool extended) {
  for (const label_entry &entry : label_table)
    if ((extended || !entry.extended) && strlen(entry.label) == length &&
        memcmp(entry.label, label, length) == 0)
      return entry.type;
  return OBJECT_NONE;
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
  inner_object key = {found, object.body_length, body, nullptr};
  if (headers == pem_headers::encrypted &&
      decrypt_pem(buffer, found, encryption, object.body_length, body, options,
                  label, &key) != conversion::opened)
    return false;
  return convert_type(buffer, key.type, key.length, key.data, options, label,
                      key.decrypted) == 1;
}

// Converts one object read by read_pem: true when written or skipped.
bool convert_object(kestrel_buffer *buffer, pem_object &object,
                    const convert_options *options) {
  if (object.kind == KIND_SSH2 &&
      !decode_base64(buffer, object.body_start, &object.body_length,
                     "Invalid OpenSSH public key.\n"))
    return false;
  if (object.kind == KIND_PPK)
    return write_result(buffer,
                        part_result(convert_ppk(buffer, object.body_length,
                                                buffer->contents, options)),
                        options) == 1;
  if (object.kind != KIND_PEM) { // an OpenSSH public key, unless skipped
    conversion result = convert_ssh_public_key(
        buffer, object.body_length, buffer->contents + object.body_start,
        object.comment_length, buffer->contents + object.comment_start,
        options->gcrypt);
    return result == conversion::skipped ||
           write_result(buffer, part_result(result), options) == 1;
  }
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

constexpr char passphrase_file_message[] =
    "The --passphrase-file option needs -x, --to=pkcs8, --to=openssh or "
    "--to=ppk.\n";

// The command line's choices.
struct command_line {
  convert_options options = {OBJECT_NONE, 0, false, nullptr, nullptr, false};
  const char *passphrase_file = nullptr;
  const char *to = nullptr;          // --to's format
  const char *output_file = nullptr; // --output
  write_options output = {key_format::pkcs8, false, nullptr};
  const char *reading_option = nullptr; // -b, -x or a type, as written
};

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
      // This text is the usage as it stands, on purpose: the tests and
      // stored scripts match it.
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
    case opt_gcrypt:
      cl->options.gcrypt = true;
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
    // An option of the reading direction, as written (its long name, or
    // its letter), for --to's message.
    if (long_index < 0)
      snprintf(reading, sizeof reading, "-%c", c);
    else
      snprintf(reading, sizeof reading, "--%s", long_options[long_index].name);
    cl->reading_option = reading;
  }
  if (cl->to != nullptr) {
    if (cl->options.gcrypt)
      die("The --gcrypt option cannot be used with --to.\n");
    if (cl->reading_option != nullptr)
      die("The --to option cannot be combined with %s.\n", cl->reading_option);
    if (!key_format_of(cl->to, &cl->output.format))
      die("Unknown output format `%s'.\n", cl->to);
    if (cl->output.der && (cl->output.format == key_format::openssh ||
                           cl->output.format == key_format::ssh ||
                           cl->output.format == key_format::ppk))
      die("The --der option cannot be used with --to=%s.\n", cl->to);
    if (cl->passphrase_file != nullptr &&
        cl->output.format != key_format::pkcs8 &&
        cl->output.format != key_format::openssh &&
        cl->output.format != key_format::ppk)
      die("%s", passphrase_file_message);
    return;
  }
  if (cl->output.der)
    die("The --der option needs --to.\n");
  if (cl->output_file != nullptr && !cl->options.extended)
    die("The --output option needs --to or -x.\n");
  if (cl->passphrase_file != nullptr && !cl->options.extended)
    die("%s", passphrase_file_message);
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
  // A --to or --output run that wrote no key has failed: it would empty
  // the file, say after a first command in a pipe failed.
  if (ok && (cl.to != nullptr || cl.output_file != nullptr) &&
      written + keys_written == 0) {
    werror("No key found in the input.\n");
    ok = 0;
  }
  if (!ok)
    return EXIT_FAILURE; // and the new file of --output goes
  if (cl.output_file != nullptr)
    return output_file_commit() ? EXIT_SUCCESS : EXIT_FAILURE;
  return finish_output();
}
