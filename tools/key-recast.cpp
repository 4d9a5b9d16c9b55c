// key-recast: reads RSA and DSA keys, in PEM armour or as one bare DER
// object, and writes each as an S-expression on standard output.
//
// One buffer serves the whole run: it holds an input (a whole stream, or
// the lines of one PEM object), then the DER bytes decoded from it in
// place, then the S-expression written over them.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "cryptolib/osprey.h"
#include "tools/key-recast.h"
#include "tools/misc.h"
#include "tools/stream.h"

namespace {

constexpr size_t stream_buffer_size = 1 << 16;

constexpr int opt_help = 0x300;

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"private-rsa-key", no_argument, nullptr, OBJECT_RSA_PRIVATE_KEY},
    {"public-rsa-key", no_argument, nullptr, OBJECT_RSA_PUBLIC_KEY},
    {"private-dsa-key", no_argument, nullptr, OBJECT_DSA_PRIVATE_KEY},
    {"public-key-info", no_argument, nullptr, OBJECT_PUBLIC_KEY_INFO},
    {"base-64", no_argument, nullptr, 'b'},
    {nullptr, 0, nullptr, 0},
};

struct label_entry {
  const char *label;
  object_type type;
};

constexpr label_entry label_table[] = {
    {"RSA PRIVATE KEY", OBJECT_RSA_PRIVATE_KEY},
    {"RSA PUBLIC KEY", OBJECT_RSA_PUBLIC_KEY},
    {"DSA PRIVATE KEY", OBJECT_DSA_PRIVATE_KEY},
    {"PUBLIC KEY", OBJECT_PUBLIC_KEY_INFO},
};

// Where one PEM object lies in the buffer.
struct pem_object {
  uint32_t label_start; // always 11, just after "-----BEGIN "
  uint32_t label_length;
  uint32_t body_start;  // the first byte after the BEGIN line
  uint32_t body_length; // up to the END line; after decoding, the DER bytes
};

constexpr uint8_t pem_start_pattern[11] = {'-', '-', '-', '-', '-', 'B',
                                           'E', 'G', 'I', 'N', ' '};
constexpr uint8_t pem_end_pattern[9] = {'-', '-', '-', '-', '-',
                                        'E', 'N', 'D', ' '};
constexpr uint8_t pem_trailer_pattern[5] = {'-', '-', '-', '-', '-'};

// Tab, line feed, vertical tab, form feed, carriage return and space.
constexpr uint8_t pem_ws[33] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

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

// Takes trailing white space off a line's length.
uint32_t trim_line(uint32_t length, const uint8_t *line) {
  while (length > 0 && line[length - 1] < 33 && pem_ws[line[length - 1]])
    length--;
  return length;
}

// 1 when the `length` bytes at `line` are a BEGIN line, with the label's
// offset and length stored; 0 otherwise.
int match_pem_start(uint32_t length, const uint8_t *line, uint32_t *label_start,
                    uint32_t *label_length) {
  length = trim_line(length, line);
  if (length < 17)
    return 0;
  if (memcmp(line, pem_start_pattern, sizeof pem_start_pattern) != 0 ||
      memcmp(line + length - 5, pem_trailer_pattern,
             sizeof pem_trailer_pattern) != 0)
    return 0;
  *label_start = 11;
  *label_length = length - 16;
  return 1;
}

// 1 for an END line of `label`, 0 for no END line, -1 for an END line of
// another label.
int match_pem_end(uint32_t length, const uint8_t *line, uint32_t label_length,
                  const uint8_t *label) {
  length = trim_line(length, line);
  if (length < 15)
    return 0;
  if (memcmp(line, pem_end_pattern, sizeof pem_end_pattern) != 0 ||
      memcmp(line + length - 5, pem_trailer_pattern,
             sizeof pem_trailer_pattern) != 0)
    return 0;
  if (length != label_length + 14 || memcmp(line + 9, label, label_length) != 0)
    return -1;
  return 1;
}

// Empties the buffer and reads the next object into it. 1 for an object,
// 0 on failure, -1 at the end of input before another BEGIN line.
int read_pem(kestrel_buffer *buffer, FILE *stream, pem_object *object) {
  for (;;) {
    kestrel_buffer_reset(buffer);
    int r = read_line(buffer, stream);
    if (r != 1)
      return r;
    if (match_pem_start(buffer->size, buffer->contents, &object->label_start,
                        &object->label_length))
      break;
  }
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
// becomes the number of bytes decoded.
int decode_base64(kestrel_buffer *buffer, uint32_t start, uint32_t *length) {
  kestrel_base64_decode_ctx context;
  kestrel_base64_decode_init(&context);
  uint8_t *text = buffer->contents + start;
  if (!kestrel_base64_decode_update(&context, length, text, *length, text) ||
      !kestrel_base64_decode_final(&context)) {
    werror("Invalid base64 date.\n");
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

int convert_rsa_private_key(kestrel_buffer *buffer, uint32_t length,
                            const uint8_t *data) {
  kestrel_rsa_public_key pub;
  kestrel_rsa_private_key priv;
  kestrel_rsa_public_key_init(&pub);
  kestrel_rsa_private_key_init(&priv);
  int result = 0;
  if (!kestrel_rsa_keypair_from_der(&pub, &priv, 0, length, data)) {
    werror("Invalid PKCS#1 private key.\n");
  } else {
    kestrel_buffer_reset(buffer);
    result = static_cast<int>(
        kestrel_rsa_keypair_to_sexp(buffer, nullptr, &pub, &priv) != 0);
  }
  kestrel_rsa_public_key_clear(&pub);
  kestrel_rsa_private_key_clear(&priv);
  return result;
}

int convert_rsa_public_key(kestrel_buffer *buffer, uint32_t length,
                           const uint8_t *data) {
  kestrel_rsa_public_key pub;
  kestrel_rsa_public_key_init(&pub);
  int result = 0;
  if (!kestrel_rsa_keypair_from_der(&pub, nullptr, 0, length, data)) {
    werror("Invalid PKCS#1 public key.\n");
  } else {
    kestrel_buffer_reset(buffer);
    result = static_cast<int>(
        kestrel_rsa_keypair_to_sexp(buffer, nullptr, &pub, nullptr) != 0);
  }
  kestrel_rsa_public_key_clear(&pub);
  return result;
}

int convert_dsa_private_key(kestrel_buffer *buffer, uint32_t length,
                            const uint8_t *data) {
  kestrel_dsa_public_key pub;
  kestrel_dsa_private_key priv;
  kestrel_dsa_public_key_init(&pub);
  kestrel_dsa_private_key_init(&priv);
  int result = 0;
  if (!kestrel_openssl_provate_key_from_der(&pub, &priv, 0, length, data)) {
    werror("Invalid OpenSSL private key.\n");
  } else {
    kestrel_buffer_reset(buffer);
    result = static_cast<int>(
        kestrel_dsa_keypair_to_sexp(buffer, nullptr, &pub, &priv) != 0);
  }
  kestrel_dsa_public_key_clear(&pub);
  kestrel_dsa_private_key_clear(&priv);
  return result;
}

constexpr uint8_t dsa_identifier[7] = {0x2a, 0x86, 0x48, 0xce,
                                       0x38, 0x04, 0x01};
constexpr uint8_t rsa_identifier[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                       0x0d, 0x01, 0x01, 0x01};

bool is_identifier(const kestrel_asn1_der_iterator *i, const uint8_t *oid,
                   uint32_t length) {
  return i->length == length && memcmp(i->data, oid, length) == 0;
}

int convert_dsa_public_key_info(kestrel_buffer *buffer,
                                kestrel_asn1_der_iterator *outer,
                                kestrel_asn1_der_iterator *algorithm) {
  int result = 0;
  if (kestrel_asn1_der_iterator_next(algorithm) ==
          KESTREL_ASN1_ITERATOR_CONSTRUCTED &&
      kestrel_asn1_der_decode_constructed_last(algorithm) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE) {
    kestrel_dsa_public_key pub;
    kestrel_dsa_public_key_init(&pub);
    if (kestrel_dsa_params_from_der_iterator(&pub, 0, algorithm) &&
        kestrel_dsa_public_key_from_der_iterator(&pub, 0, outer)) {
      kestrel_buffer_reset(buffer);
      if (kestrel_dsa_keypair_to_sexp(buffer, nullptr, &pub, nullptr) > 0)
        result = 1;
    }
    kestrel_dsa_public_key_clear(&pub);
  }
  if (result != 1) {
    werror("SubjectPublicKeyInfo: Invalid DSA key.\n");
    return 0;
  }
  return 1;
}

int convert_rsa_public_key_info(kestrel_buffer *buffer,
                                kestrel_asn1_der_iterator *outer,
                                kestrel_asn1_der_iterator *algorithm) {
  int result = 0;
  if (kestrel_asn1_der_iterator_next(algorithm) ==
          KESTREL_ASN1_ITERATOR_PRIMITIVE &&
      algorithm->type == KESTREL_ASN1_NULL && algorithm->length == 0 &&
      kestrel_asn1_der_iterator_next(algorithm) == KESTREL_ASN1_ITERATOR_END) {
    kestrel_rsa_public_key pub;
    kestrel_rsa_public_key_init(&pub);
    if (kestrel_rsa_public_key_from_der_iterator(&pub, 0, outer)) {
      kestrel_buffer_reset(buffer);
      if (kestrel_rsa_keypair_to_sexp(buffer, nullptr, &pub, nullptr) > 0)
        result = 1;
    }
    kestrel_rsa_public_key_clear(&pub);
  }
  if (result != 1) {
    werror("SubjectPublicKeyInfo: Invalid RSA key.\n");
    return 0;
  }
  return 1;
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
  bool dsa = is_identifier(&algorithm, dsa_identifier, sizeof dsa_identifier);
  bool rsa = is_identifier(&algorithm, rsa_identifier, sizeof rsa_identifier);
  if (!dsa && !rsa) {
    werror("SubjectPublicKeyInfo: Unsupported algorithm.\n");
    return -1;
  }
  if (!kestrel_asn1_der_decode_bitstring_last(&outer)) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  return dsa ? convert_dsa_public_key_info(buffer, &outer, &algorithm)
             : convert_rsa_public_key_info(buffer, &outer, &algorithm);
}

// Converts one DER object of a known type and writes its S-expression. 1
// when written, 0 on failure, -1 for an unsupported key algorithm.
int convert_type(kestrel_buffer *buffer, object_type type, uint32_t length,
                 const uint8_t *data) {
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
  case OBJECT_PUBLIC_KEY_INFO:
    result = convert_public_key(buffer, length, data);
    break;
  default:
    KESTREL_CHECK(!"a key object of a known type");
  }
  if (result <= 0)
    return result;
  return write_file(buffer, stdout);
}

// The object type of a label, or OBJECT_NONE.
object_type find_label(const uint8_t *label, uint32_t length) {
  for (const label_entry &entry : label_table)
    if (strlen(entry.label) == length &&
        memcmp(entry.label, label, length) == 0)
      return entry.type;
  return OBJECT_NONE;
}

} // namespace

int convert_file(kestrel_buffer *buffer, FILE *stream, object_type type,
                 int base64) {
  if (type != OBJECT_NONE) {
    kestrel_buffer_reset(buffer);
    if (!read_file(buffer, stream))
      return 0;
    if (base64 && !decode_base64(buffer, 0, &buffer->size))
      return 0;
    return convert_type(buffer, type, buffer->size, buffer->contents) == 1;
  }
  for (;;) {
    pem_object object;
    int r = read_pem(buffer, stream, &object);
    if (r == -1)
      return 1;
    if (r == 0)
      return 0;
    if (!decode_base64(buffer, object.body_start, &object.body_length))
      return 0;
    const uint8_t *label = buffer->contents + object.label_start;
    object_type found = find_label(label, object.label_length);
    if (found == OBJECT_NONE) {
      werror("Ignoring unsupported object type `%s'.\n",
             reinterpret_cast<const char *>(label));
      continue;
    }
    if (convert_type(buffer, found, object.body_length,
                     buffer->contents + object.body_start) != 1)
      return 0;
  }
}

namespace {

// Flushes standard output before a successful exit; a failure there is
// reported and makes the exit status 1.
int finish_output() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    werror("Write failed: %s.\n", strerror(errno));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv) {
  object_type type = OBJECT_NONE;
  int base64 = 0;
  for (;;) {
    int c = getopt_long(argc, argv, "Vb", long_options, nullptr);
    if (c == -1)
      break;
    switch (c) {
    case opt_help:
      fputs("FIXME: Usage information.\n", stdout);
      return finish_output();
    case 'V':
      fputs("key-recast (kestrel 2.7)\n", stdout);
      return finish_output();
    case 'b':
      base64 = 1;
      break;
    case OBJECT_RSA_PRIVATE_KEY:
    case OBJECT_RSA_PUBLIC_KEY:
    case OBJECT_DSA_PRIVATE_KEY:
    case OBJECT_PUBLIC_KEY_INFO:
      type = static_cast<object_type>(c);
      break;
    default:
      // getopt_long has reported the option.
      return EXIT_FAILURE;
    }
  }

  // Each input in turn, and the output, through buffers of their own size:
  // with a null buffer the C library would ignore it.
  static char input_buffer[stream_buffer_size];
  static char output_buffer[stream_buffer_size];
  if (!isatty(STDOUT_FILENO))
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  kestrel_buffer buffer;
  kestrel_buffer_init_realloc(&buffer, nullptr, kestrel_xrealloc);
  int ok = 1;
  if (optind == argc) {
    setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
    ok = convert_file(&buffer, stdin, type, base64);
  } else {
    for (int i = optind; ok && i < argc; i++) {
      FILE *stream = fopen(argv[i], "rb");
      if (!stream)
        die("Failed to open `%s': %s.\n", argv[i], strerror(errno));
      setvbuf(stream, input_buffer, _IOFBF, sizeof input_buffer);
      ok = convert_file(&buffer, stream, type, base64);
      fclose(stream);
    }
  }
  kestrel_buffer_clear(&buffer);
  if (!ok)
    return EXIT_FAILURE;
  return finish_output();
}
