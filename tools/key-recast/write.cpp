// key-recast --to: the formats, and each key of the input encoded in one.
#include "tools/key-recast/write.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "cryptolib/osprey.h"
#include "tools/key-recast/key-sexp.h"
#include "tools/key-recast/messages.h"
#include "tools/key-recast/passphrase.h"
#include "tools/misc.h"

namespace {

constexpr struct {
  const char *name;
  key_format format;
} formats[] = {
    {"pkcs8", key_format::pkcs8}, {"traditional", key_format::traditional},
    {"spki", key_format::spki},   {"openssh", key_format::openssh},
    {"ssh", key_format::ssh},     {"ppk", key_format::ppk},
};

// The base64 of `length` bytes in lines of `width`, each ending in a line
// feed, appended.
bool append_base64_lines(kestrel_buffer *out, uint32_t length,
                         const uint8_t *bytes, uint32_t width) {
  uint32_t text = kestrel_base64_encode_length(length) + 4;
  if (!kestrel_buffer_reserve(out, text + (width == 0 ? 0 : text / width) + 2))
    return false;
  kestrel_base64_encode_ctx context;
  kestrel_base64_encode_init(&context);
  uint8_t *start = out->contents + out->size;
  uint32_t n = kestrel_base64_encode_update(&context, start, length, bytes);
  n += kestrel_base64_encode_final(&context, start + n);
  // The text coded in one piece, the coder's fastest; then its lines from
  // the end, so that it moves up once.
  uint32_t lines = width == 0 ? 1 : (n + width - 1) / width;
  if (n == 0)
    lines = 0;
  for (uint32_t line = lines; line-- > 0;) {
    uint32_t from = line * (width == 0 ? n : width);
    uint32_t size = (width == 0 || from + width > n) ? n - from : width;
    memmove(start + from + line, start + from, size);
    start[from + line + size] = '\n';
  }
  out->size += n + lines;
  return true;
}

bool append_text(kestrel_buffer *out, const char *text) {
  return kestrel_buffer_append(out, static_cast<uint32_t>(strlen(text)), text);
}

// The DER in `der` as PEM with `label`, appended to `out`.
bool append_pem(kestrel_buffer *out, const char *label,
                const kestrel_buffer *der, uint32_t width) {
  return append_text(out, "-----BEGIN ") && append_text(out, label) &&
         append_text(out, "-----\n") &&
         append_base64_lines(out, der->size, der->contents, width) &&
         append_text(out, "-----END ") && append_text(out, label) &&
         append_text(out, "-----\n");
}

// The DER of the key in the format, and the label of its PEM.
bool encode_der(kestrel_buffer *der, const kestrel_key *key, key_format format,
                const char **label) {
  bool private_key = key->has_private && format != key_format::spki;
  if (format == key_format::traditional) {
    switch (private_key ? key->algorithm : KESTREL_KEY_ALGORITHM_OTHER) {
    case KESTREL_KEY_ALGORITHM_RSA:
      *label = "RSA PRIVATE KEY";
      return kestrel_rsa_private_key_to_der(der, &key->rsa, &key->rsa_private);
    case KESTREL_KEY_ALGORITHM_DSA:
      *label = "DSA PRIVATE KEY";
      return kestrel_dsa_private_key_to_der(der, &key->dsa, &key->dsa_private);
    case KESTREL_KEY_ALGORITHM_EC:
      *label = "EC PRIVATE KEY";
      return kestrel_ec_private_key_to_sec1(der, &key->ec, true);
    case KESTREL_KEY_ALGORITHM_CURVE:
    case KESTREL_KEY_ALGORITHM_OTHER:
      break; // PKCS#8, and public keys below
    }
    if (!private_key && key->algorithm == KESTREL_KEY_ALGORITHM_RSA) {
      *label = "RSA PUBLIC KEY";
      return kestrel_rsa_public_key_to_der(der, &key->rsa);
    }
  }
  if (private_key) {
    *label = "PRIVATE KEY";
    return kestrel_private_key_info_to_der(der, key);
  }
  *label = "PUBLIC KEY";
  return kestrel_public_key_info_to_der(der, key);
}

// OpenSSH's forms: the private key's container, or the public line.
bool encode_openssh(kestrel_buffer *out, kestrel_buffer *blob,
                    const kestrel_key *key, key_format format,
                    const kestrel_buffer *comment, key_passphrase *source) {
  const char *type = kestrel_ssh_type_name(key);
  if (type == nullptr) {
    werror("No %s form for this key.\n",
           format == key_format::ssh ? "ssh" : "openssh");
    return false;
  }
  kestrel_cursor text = kestrel_cursor_of(comment->size, comment->contents);
  if (format == key_format::openssh && key->has_private) {
    // With a passphrase, enciphered as ssh-keygen does; an empty one
    // leaves the key in the clear, as ssh-keygen -N '' does.
    const kestrel_buffer *passphrase = nullptr;
    if (source != nullptr &&
        (passphrase = key_passphrase_get(source, "OPENSSH PRIVATE KEY",
                                         "the output")) == nullptr)
      return false;
    if (!kestrel_openssh_private_key_to_blob(
            blob, key, &text, passphrase ? passphrase->contents : nullptr,
            passphrase ? passphrase->size : 0))
      sexp_die_out_of_memory();
    if (!append_text(out, "-----BEGIN OPENSSH PRIVATE KEY-----\n") ||
        !append_base64_lines(out, blob->size, blob->contents, 70) ||
        !append_text(out, "-----END OPENSSH PRIVATE KEY-----\n"))
      sexp_die_out_of_memory();
    return true;
  }
  if (!kestrel_ssh_append_public_blob(blob, key) || !append_text(out, type) ||
      !append_text(out, " ") ||
      !append_base64_lines(out, blob->size, blob->contents, 0))
    sexp_die_out_of_memory();
  if (comment->size != 0) {
    out->size--; // the line feed, after the comment
    if (!append_text(out, " ") ||
        !kestrel_buffer_append(out, comment->size, comment->contents) ||
        !append_text(out, "\n"))
      sexp_die_out_of_memory();
  }
  return true;
}

// PuTTY's key file, as puttygen writes it: encrypted with a passphrase
// that is not empty.
bool encode_ppk(kestrel_buffer *out, const kestrel_key *key,
                const kestrel_buffer *comment, key_passphrase *source) {
  if (kestrel_ppk_type_name(key) == nullptr) {
    werror("No ppk form for this key.\n");
    return false;
  }
  const kestrel_buffer *passphrase = nullptr;
  if (source != nullptr &&
      (passphrase = key_passphrase_get(source, "PuTTY-User-Key-File-3",
                                       "the output")) == nullptr)
    return false;
  kestrel_cursor text = kestrel_cursor_of(comment->size, comment->contents);
  if (!kestrel_ppk_write(out, key, &text,
                         passphrase ? passphrase->contents : nullptr,
                         passphrase ? passphrase->size : 0))
    sexp_die_out_of_memory();
  return true;
}

// The key in the format, into `out`: false, reported, when the format has
// no form for it.
bool encode_key(kestrel_buffer *out, kestrel_buffer *scratch,
                const kestrel_key *key, const write_options *options,
                const kestrel_buffer *comment) {
  kestrel_buffer_reset(out);
  kestrel_buffer_reset(scratch);
  if (options->format == key_format::openssh ||
      options->format == key_format::ssh)
    return encode_openssh(out, scratch, key, options->format, comment,
                          options->passphrase);
  if (options->format == key_format::ppk)
    return encode_ppk(out, key, comment, options->passphrase);
  const char *label;
  if (!encode_der(scratch, key, options->format, &label))
    sexp_die_out_of_memory();
  if (options->passphrase != nullptr && key->has_private &&
      options->format == key_format::pkcs8) {
    const kestrel_buffer *passphrase =
        key_passphrase_get(options->passphrase, "PRIVATE KEY", "the output");
    if (passphrase == nullptr)
      return false;
    // The PrivateKeyInfo, encrypted, in place of itself.
    if (!kestrel_pkcs8_encrypt(out, scratch->size, scratch->contents,
                               passphrase->size, passphrase->contents,
                               pkcs8_iterations)) {
      werror("Encrypting the key failed.\n");
      return false;
    }
    kestrel_wipe(scratch->contents, scratch->size);
    kestrel_buffer_reset(scratch);
    if (!kestrel_buffer_append(scratch, out->size, out->contents))
      sexp_die_out_of_memory();
    kestrel_buffer_reset(out);
    label = "ENCRYPTED PRIVATE KEY";
  }
  bool room = options->der
                  ? kestrel_buffer_append(out, scratch->size, scratch->contents)
                  : append_pem(out, label, scratch, 64);
  if (!room)
    sexp_die_out_of_memory();
  return true;
}

// The first byte that is not white space, put back; EOF for none.
int peek_nonblank(FILE *stream) {
  int c;
  do
    c = getc(stream);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  if (c != EOF)
    ungetc(c, stream);
  return c;
}

// A GnuPG extended-format key file: "Name: value" lines, a line beginning
// with a space or a tab continuing the one before. The key is the value of
// "Key:" (any case), in the advanced syntax, which GnuPG wraps anywhere,
// inside a token or a quoted string too: each continuation line is joined
// to it with nothing between, its first character dropped. False,
// reported, when the file has no Key: or two. The key's text goes through
// buffers that are wiped as they grow and go.
bool gnupg_key_text(FILE *stream, kestrel_buffer *text) {
  kestrel_buffer file;
  kestrel_buffer_init_realloc(&file, nullptr, kestrel_xrealloc);
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0)
    if (!kestrel_buffer_append(&file, static_cast<uint32_t>(n), chunk))
      sexp_die_out_of_memory();
  kestrel_wipe(chunk, sizeof chunk);
  if (ferror(stream)) {
    werror("Read failed: %s.\n", strerror(errno));
    kestrel_buffer_clear(&file);
    return false;
  }
  bool in_key = false;
  unsigned keys = 0;
  const uint8_t *at = file.contents, *end = file.contents + file.size;
  while (at < end) {
    const uint8_t *line_end =
        static_cast<const uint8_t *>(memchr(at, '\n', end - at));
    if (line_end == nullptr)
      line_end = end;
    const uint8_t *line = at;
    at = line_end + 1;
    uint32_t length = static_cast<uint32_t>(line_end - line);
    if (length != 0 && (line[0] == ' ' || line[0] == '\t')) {
      if (in_key && !kestrel_buffer_append(text, length - 1, line + 1))
        sexp_die_out_of_memory();
      continue;
    }
    in_key = length >= 4 &&
             strncasecmp(reinterpret_cast<const char *>(line), "key:", 4) == 0;
    if (in_key && ++keys == 1 &&
        !kestrel_buffer_append(text, length - 4, line + 4))
      sexp_die_out_of_memory();
  }
  kestrel_buffer_clear(&file);
  if (keys != 1)
    werror("Not a key S-expression: %s.\n",
           keys == 0 ? "missing `Key'" : "`Key' given twice");
  return keys == 1;
}

// Whether the comment holds a byte that a terminal or a line-based reader
// takes for control: below 0x20, 0x7f, or a C1 control in UTF-8.
bool has_control_character(const kestrel_buffer *comment) {
  const uint8_t *c = comment->contents;
  for (uint32_t i = 0; i < comment->size; i++) {
    if (c[i] < 0x20 || c[i] == 0x7f)
      return true;
    if (c[i] == 0xc2 && i + 1 < comment->size && c[i + 1] >= 0x80 &&
        c[i + 1] <= 0x9f)
      return true;
  }
  return false;
}

// Whether nothing but comments follows the expression read: the next item
// is the end of the input.
bool at_end(sexp_parser *parser, sexp_compound_token *token) {
  do
    sexp_parse(parser, token);
  while (token->type == SEXP_TOKEN_COMMENT);
  return token->type == SEXP_TOKEN_END;
}

// Whether the key written in the format holds its private half.
bool writes_private(const kestrel_key *key, key_format format) {
  return key->has_private && format != key_format::spki &&
         format != key_format::ssh;
}

} // namespace

bool key_format_of(const char *name, key_format *format) {
  for (const auto &f : formats)
    if (strcmp(f.name, name) == 0) {
      *format = f.format;
      return true;
    }
  return false;
}

int write_keys(FILE *stream, const write_options *options, uint64_t *written) {
  // A GnuPG extended-format file starts with a letter; its one key is
  // read from the text of its Key: header.
  struct wiped_text {
    kestrel_buffer text;
    wiped_text() {
      kestrel_buffer_init_realloc(&text, nullptr, kestrel_xrealloc);
    }
    ~wiped_text() { kestrel_buffer_clear(&text); }
    wiped_text(const wiped_text &) = delete;
    wiped_text &operator=(const wiped_text &) = delete;
  } gnupg;
  std::unique_ptr<FILE, int (*)(FILE *)> memory(nullptr, fclose);
  int first = peek_nonblank(stream);
  bool gnupg_file = first != EOF && isalpha(first);
  if (gnupg_file) {
    if (!gnupg_key_text(stream, &gnupg.text))
      return 0;
    // fmemopen wants room for at least one byte.
    if (gnupg.text.size == 0 && !kestrel_buffer_append(&gnupg.text, 1, " "))
      sexp_die_out_of_memory();
    memory.reset(fmemopen(gnupg.text.contents, gnupg.text.size, "r"));
    if (!memory)
      sexp_die_out_of_memory();
    stream = memory.get();
  }
  // The records of the run, released also when a malformed S-expression
  // ends it through die in a program that goes on (the fuzz targets').
  struct run_records {
    sexp_input input;
    sexp_parser parser;
    sexp_compound_token token;
    kestrel_buffer out, scratch, comment;
    kestrel_key key;
    key_sexp_tree tree;
    run_records() {
      sexp_compound_token_init(&token);
      for (kestrel_buffer *b : {&out, &scratch, &comment})
        kestrel_buffer_init_realloc(b, nullptr, kestrel_xrealloc);
      kestrel_key_init(&key);
    }
    // The buffers' realloc function clears them as it frees them.
    ~run_records() {
      kestrel_key_clear(&key);
      for (kestrel_buffer *b : {&out, &scratch, &comment})
        kestrel_buffer_clear(b);
      sexp_compound_token_clear(&token);
    }
    run_records(const run_records &) = delete;
    run_records &operator=(const run_records &) = delete;
  } r;
  sexp_input_init(&r.input, stream);
  sexp_parse_init(&r.parser, &r.input, SEXP_SYNTAX_ADVANCED);
  sexp_get_char(&r.input);
  // Whether standard output is a terminal, asked at the first private key.
  int terminal = -1;
  for (;;) {
    // A fresh record for each key, in the room of the last.
    kestrel_key_reset(&r.key);
    sexp_key_read read =
        read_key_sexp(&r.parser, &r.token, &r.tree, &r.key, &r.comment);
    if (read == sexp_key_read::end)
      return 1;
    if (read == sexp_key_read::failed)
      return 0;
    // gpg-agent reads one key from a file: a second is no key of its.
    if (gnupg_file && !at_end(&r.parser, &r.token)) {
      werror("Not a key S-expression: more than one key in `Key'.\n");
      return 0;
    }
    if (has_control_character(&r.comment)) {
      werror("Comment holds a control character; not written.\n");
      return 0;
    }
    if (writes_private(&r.key, options->format) && terminal == -1)
      terminal = isatty(STDOUT_FILENO);
    if (writes_private(&r.key, options->format) && terminal == 1) {
      werror("%s", private_key_on_terminal_message);
      return 0;
    }
    if (!encode_key(&r.out, &r.scratch, &r.key, options, &r.comment))
      return 0;
    if (fwrite(r.out.contents, 1, r.out.size, stdout) != r.out.size) {
      werror("Write failed: %s.\n", strerror(errno));
      return 0;
    }
    kestrel_wipe(r.out.contents, r.out.size);
    kestrel_wipe(r.scratch.contents, r.scratch.size);
    ++*written;
    if (gnupg_file)
      return 1;
  }
}
