// PuTTY's private key files: the text read and written, the derivations,
// the cipher and the MAC.
#include "cryptolib/ppk.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "cryptolib/check.h"
#include "cryptolib/coding.h"
#include "cryptolib/hash.h"
#include "cryptolib/hmac.h"
#include "cryptolib/wipe.h"

namespace {

constexpr char magic[] = "PuTTY-User-Key-File-";

// What PuTTY writes and reads: 64 characters of base64 a line.
constexpr uint32_t line_characters = 64;

// The text's lines, each ended by LF, CR LF or CR, and where the next LF
// is (found once for every line it ends, so that text of CR line ends
// costs no second search of what follows).
struct text_lines {
  uint8_t *at;
  uint8_t *end;
  uint8_t *next_lf = nullptr;
};

// The next line, without its end; false at the end of the text.
bool next_line(text_lines *t, kestrel_cursor *line) {
  if (t->at == t->end)
    return false;
  if (t->next_lf == nullptr || t->next_lf < t->at) {
    void *lf = memchr(t->at, '\n', static_cast<size_t>(t->end - t->at));
    t->next_lf = lf != nullptr ? static_cast<uint8_t *>(lf) : t->end;
  }
  uint8_t *start = t->at;
  void *cr = memchr(start, '\r', static_cast<size_t>(t->next_lf - start));
  uint8_t *stop = cr != nullptr ? static_cast<uint8_t *>(cr) : t->next_lf;
  *line = kestrel_cursor_of(static_cast<uint32_t>(stop - start), start);
  t->at = stop;
  if (t->at < t->end)
    t->at += *t->at == '\r' && t->end - t->at > 1 && t->at[1] == '\n' ? 2 : 1;
  return true;
}

bool is(const kestrel_cursor *c, const char *text) {
  return kestrel_cursor_is(c, text, static_cast<uint32_t>(strlen(text)));
}

// Whether the cursor begins with `text`: then it is left on what follows.
bool take_prefix(kestrel_cursor *c, const char *text) {
  auto n = static_cast<uint32_t>(strlen(text));
  if (c->length < n || memcmp(c->data, text, n) != 0)
    return false;
  *c = kestrel_cursor_of(c->length - n, c->data + n);
  return true;
}

// The value of the next line, which must be the header `name`.
bool take_header(text_lines *t, const char *name, kestrel_cursor *value) {
  return next_line(t, value) && take_prefix(value, name) &&
         take_prefix(value, ": ");
}

// A decimal number of at most 32 bits, digits only.
bool read_number(const kestrel_cursor *text, uint32_t *value) {
  if (text->length == 0 || text->length > 10)
    return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < text->length; i++) {
    uint8_t d = text->data[i];
    if (d < '0' || d > '9')
      return false;
    v = 10 * v + (d - '0');
  }
  if (v > UINT32_MAX)
    return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool take_number(text_lines *t, const char *name, uint32_t *value) {
  kestrel_cursor text;
  return take_header(t, name, &text) && read_number(&text, value);
}

// The header `name` and the `count` lines of base64 after it, whose
// decoded bytes are written over the first of them.
bool take_base64(text_lines *t, const char *name, kestrel_cursor *blob) {
  uint32_t count;
  if (!take_number(t, name, &count))
    return false;
  // The lines are decoded in one piece, their ends white space to the
  // decoder, the bytes written over the first line: decoding never writes
  // past what it has read.
  uint8_t *out = t->at;
  const uint8_t *last_end = out;
  kestrel_cursor line;
  for (uint32_t i = 0; i < count; i++) {
    if (!next_line(t, &line))
      return false;
    last_end = line.data + line.length;
  }
  auto length = static_cast<uint32_t>(last_end - out);
  uint32_t n = length; // the room, then what was written
  kestrel_base64_decode_ctx context;
  kestrel_base64_decode_init(&context);
  if (!kestrel_base64_decode_update(&context, &n, out, length, out) ||
      !kestrel_base64_decode_final(&context))
    return false;
  *blob = kestrel_cursor_of(n, out);
  return true;
}

// Hexadecimal digits, two a byte and nothing else, decoded by the base16
// coder to `out` (which may be the text itself): the bytes decoded, or -1.
int64_t read_hex(const kestrel_cursor *text, uint8_t *out) {
  kestrel_base16_decode_ctx context;
  kestrel_base16.decode_init(&context);
  uint32_t n = text->length;
  // The coder passes over white space, which the file's fields have none
  // of: every digit decoded, or the field is refused.
  if (!kestrel_base16.decode_update(&context, &n, out, text->length,
                                    text->data) ||
      !kestrel_base16.decode_final(&context) || 2 * n != text->length)
    return -1;
  return n;
}

// The key types a key file may hold.
constexpr const char *key_types[] = {
    "ssh-rsa",
    "ssh-dss",
    "ssh-ed25519",
    "ssh-ed448",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
};

kestrel_key_result unsupported(kestrel_ppk *ppk, const char *what,
                               const kestrel_cursor *name) {
  size_t at = strlen(what);
  memcpy(ppk->unsupported, what, at);
  size_t n = std::min<size_t>(name->length, sizeof ppk->unsupported - at - 1);
  for (size_t i = 0; i < n; i++) {
    uint8_t b = name->data[i];
    ppk->unsupported[at + i] =
        b >= ' ' && b <= '~' ? static_cast<char>(b) : '?';
  }
  ppk->unsupported[at + n] = 0;
  return KESTREL_KEY_UNSUPPORTED_ENCRYPTION;
}

// The Argon2 headers of an encrypted version 3 file.
kestrel_key_result take_derivation(kestrel_ppk *ppk, text_lines *t,
                                   const kestrel_argon2_limits *limits) {
  kestrel_cursor name, salt;
  if (!take_header(t, "Key-Derivation", &name))
    return KESTREL_KEY_INVALID;
  if (is(&name, "Argon2id"))
    ppk->flavour = KESTREL_ARGON2ID;
  else if (is(&name, "Argon2i"))
    ppk->flavour = KESTREL_ARGON2I;
  else if (is(&name, "Argon2d"))
    ppk->flavour = KESTREL_ARGON2D;
  else
    return unsupported(ppk, "key derivation ", &name);
  if (!take_number(t, "Argon2-Memory", &ppk->memory) ||
      !take_number(t, "Argon2-Passes", &ppk->passes) ||
      !take_number(t, "Argon2-Parallelism", &ppk->parallelism) ||
      !take_header(t, "Argon2-Salt", &salt) ||
      read_hex(&salt, const_cast<uint8_t *>(salt.data)) < 0)
    return KESTREL_KEY_INVALID;
  ppk->salt = kestrel_cursor_of(salt.length / 2, salt.data);
  // What Argon2 itself accepts.
  if (ppk->passes < ARGON2_MIN_TIME || ppk->parallelism < ARGON2_MIN_LANES ||
      ppk->parallelism > ARGON2_MAX_LANES ||
      ppk->memory < 8 * ppk->parallelism ||
      ppk->salt.length < ARGON2_MIN_SALT_LENGTH)
    return KESTREL_KEY_INVALID;
  if (ppk->memory > limits->memory || ppk->parallelism > limits->parallelism ||
      uint64_t{ppk->memory} * ppk->passes > limits->work)
    return KESTREL_KEY_TOO_COSTLY;
  return KESTREL_KEY_OK;
}

// The cipher's key and IV and the MAC's key, in a row, and the MAC key's
// length.
struct derived_keys {
  uint8_t bytes[32 + 16 + 32];
  uint32_t mac_key_length;
  const uint8_t *mac_key() const { return bytes + 48; }
};

// Version 2's: SHA-1 of a counter and the passphrase for the cipher (its
// IV zero), SHA-1 of a fixed string and the passphrase for the MAC.
void derive_v2(derived_keys *keys, bool encrypted, const uint8_t *passphrase,
               size_t passphrase_length) {
  uint8_t digest[2 * 20];
  static const uint8_t counters[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}};
  static const uint8_t mac_key_string[] = "putty-private-key-file-mac-key";
  // The hash layer's SHA-1, its context on the stack: libcrypto's EVP
  // digests look their implementation up on every call.
  const hash_algorithm *sha1 = &kestrel_sha1;
  alignas(16) uint8_t context[512];
  KESTREL_CHECK(sha1->context_size <= sizeof context);
  for (int i = 0; i < 3; i++) {
    sha1->init(context);
    if (i < 2)
      sha1->update(context, 4, counters[i]);
    else
      sha1->update(context, sizeof mac_key_string - 1, mac_key_string);
    if (i < 2 || encrypted)
      sha1->update(context, static_cast<uint32_t>(passphrase_length),
                   passphrase);
    sha1->digest(context, 20, i < 2 ? digest + 20 * i : keys->bytes + 48);
  }
  memcpy(keys->bytes, digest, 32);
  memset(keys->bytes + 32, 0, 16);
  kestrel_wipe(digest, sizeof digest);
  kestrel_wipe(context, sizeof context);
  keys->mac_key_length = 20;
}

// Version 3's: Argon2 of the passphrase when encrypted, else no keys.
kestrel_key_result derive_v3(derived_keys *keys, const kestrel_ppk *ppk,
                             const uint8_t *passphrase,
                             size_t passphrase_length) {
  keys->mac_key_length = 0;
  if (!kestrel_ppk_encrypted(ppk))
    return KESTREL_KEY_OK;
  static const uint8_t nothing = 0;
  int r = argon2_hash(
      ppk->passes, ppk->memory, ppk->parallelism,
      passphrase != nullptr ? passphrase : &nothing, passphrase_length,
      ppk->salt.data, ppk->salt.length, keys->bytes, sizeof keys->bytes,
      nullptr, 0, static_cast<argon2_type>(ppk->flavour), ARGON2_VERSION_13);
  if (r == ARGON2_MEMORY_ALLOCATION_ERROR)
    return KESTREL_KEY_OUT_OF_MEMORY;
  if (r != ARGON2_OK)
    return KESTREL_KEY_INVALID;
  keys->mac_key_length = 32;
  return KESTREL_KEY_OK;
}

// One field of the MAC's input: a string, its length in front.
void mac_string(kestrel_hmac *mac, uint32_t length, const uint8_t *bytes) {
  uint8_t n[4] = {
      static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  mac->update(4, n);
  mac->update(length, bytes);
}

// The MAC over the file's fields: its algorithm's, encryption's and
// comment's headers, the public blob and the private blob in the clear.
void compute_mac(const kestrel_ppk *ppk, const derived_keys *keys,
                 uint8_t *out) {
  // Every version 3 file in the clear has the empty key: its states
  // after the pads are worked out once.
  static const kestrel_hmac_key empty_key(&kestrel_sha256, nullptr, 0);
  const hash_algorithm *h = ppk->version == 2 ? &kestrel_sha1 : &kestrel_sha256;
  std::optional<kestrel_hmac_key> own;
  const kestrel_hmac_key &key =
      h == &kestrel_sha256 && keys->mac_key_length == 0
          ? empty_key
          : own.emplace(h, keys->mac_key(), keys->mac_key_length);
  kestrel_hmac mac(key);
  for (const kestrel_cursor *c :
       {&ppk->algorithm, &ppk->encryption, &ppk->comment, &ppk->public_blob})
    mac_string(&mac, c->length, c->data);
  mac_string(&mac, ppk->private_length, ppk->private_blob);
  mac.finish(out);
}

bool put_text(kestrel_buffer *b, const char *text) {
  return kestrel_buffer_append(b, static_cast<uint32_t>(strlen(text)), text);
}

// A header line: its name, ": ", its value.
bool put_header(kestrel_buffer *b, const char *name, const char *value) {
  return put_text(b, name) && put_text(b, ": ") && put_text(b, value) &&
         put_text(b, "\n");
}

// "NAME-Lines: N" and the base64 of the blob, 64 characters a line.
bool put_lines(kestrel_buffer *b, const char *name,
               const kestrel_buffer *blob) {
  uint32_t characters = (blob->size + 2) / 3 * 4;
  char count[16];
  snprintf(count, sizeof count, "%u",
           (characters + line_characters - 1) / line_characters);
  if (!put_text(b, name) || !put_text(b, "-Lines: ") || !put_text(b, count) ||
      !put_text(b, "\n"))
    return false;
  // 48 bytes make one line of 64 characters.
  for (uint32_t at = 0; at < blob->size; at += 48) {
    uint32_t n = std::min<uint32_t>(48, blob->size - at);
    uint8_t text[line_characters + 4];
    kestrel_base64_encode_ctx context;
    kestrel_base64_encode_init(&context);
    uint32_t written =
        kestrel_base64_encode_update(&context, text, n, blob->contents + at);
    written += kestrel_base64_encode_final(&context, text + written);
    text[written++] = '\n';
    if (!kestrel_buffer_append(b, written, text))
      return false;
  }
  return true;
}

void put_hex(char *out, uint32_t length, const uint8_t *bytes) {
  kestrel_base16_encode_update(reinterpret_cast<uint8_t *>(out), length, bytes);
  out[2 * length] = 0;
}

} // namespace

bool kestrel_is_ppk(uint32_t length, const uint8_t *text) {
  return length >= sizeof magic - 1 &&
         memcmp(text, magic, sizeof magic - 1) == 0;
}

bool kestrel_ppk_encrypted(const kestrel_ppk *ppk) {
  return !is(&ppk->encryption, "none");
}

kestrel_key_result kestrel_ppk_from_text(kestrel_ppk *ppk,
                                         const kestrel_argon2_limits *limits,
                                         uint32_t length, uint8_t *text) {
  *ppk = {};
  text_lines t = {text, text + length};
  kestrel_cursor line, version;
  if (!next_line(&t, &line) || !take_prefix(&line, magic))
    return KESTREL_KEY_INVALID;
  // NUMBER: ALGORITHM
  version = line;
  while (line.length > 0 && line.data[0] >= '0' && line.data[0] <= '9')
    line = kestrel_cursor_of(line.length - 1, line.data + 1);
  version.length -= line.length;
  if (!take_prefix(&line, ": ") || !read_number(&version, &ppk->version))
    return KESTREL_KEY_INVALID;
  if (ppk->version != 2 && ppk->version != 3)
    return unsupported(ppk, "version ", &version);
  ppk->algorithm = line;
  if (std::none_of(std::begin(key_types), std::end(key_types),
                   [&](const char *type) { return is(&line, type); }))
    return unsupported(ppk, "key type ", &line);
  if (!take_header(&t, "Encryption", &ppk->encryption))
    return KESTREL_KEY_INVALID;
  bool encrypted = kestrel_ppk_encrypted(ppk);
  if (encrypted && !is(&ppk->encryption, "aes256-cbc"))
    return unsupported(ppk, "encryption ", &ppk->encryption);
  if (!take_header(&t, "Comment", &ppk->comment) ||
      !take_base64(&t, "Public-Lines", &ppk->public_blob))
    return KESTREL_KEY_INVALID;
  if (ppk->version == 3 && encrypted) {
    kestrel_key_result r = take_derivation(ppk, &t, limits);
    if (r != KESTREL_KEY_OK)
      return r;
  }
  kestrel_cursor private_blob, mac;
  ppk->mac_length = ppk->version == 2 ? 20 : 32;
  if (!take_base64(&t, "Private-Lines", &private_blob) ||
      !take_header(&t, "Private-MAC", &mac) ||
      mac.length != 2 * ppk->mac_length || read_hex(&mac, ppk->mac) < 0 ||
      (encrypted && private_blob.length % 16 != 0))
    return KESTREL_KEY_INVALID;
  ppk->private_blob = text + (private_blob.data - text);
  ppk->private_length = private_blob.length;
  return KESTREL_KEY_OK;
}

kestrel_key_result kestrel_ppk_read_key(kestrel_ssh_key *key, unsigned limit,
                                        kestrel_ppk *ppk,
                                        const uint8_t *passphrase,
                                        size_t passphrase_length) {
  bool encrypted = kestrel_ppk_encrypted(ppk);
  derived_keys keys;
  kestrel_key_result r = KESTREL_KEY_OK;
  if (ppk->version == 2)
    derive_v2(&keys, encrypted, passphrase, passphrase_length);
  else
    r = derive_v3(&keys, ppk, passphrase, passphrase_length);
  static const kestrel_cursor cbc_name =
      kestrel_cursor_of(10, reinterpret_cast<const uint8_t *>("aes256-cbc"));
  if (r == KESTREL_KEY_OK && encrypted &&
      !kestrel_ssh_decipher(kestrel_ssh_cipher_by_name(&cbc_name), keys.bytes,
                            ppk->private_blob, ppk->private_length, nullptr))
    r = KESTREL_KEY_INVALID;
  uint8_t mac[32];
  if (r == KESTREL_KEY_OK) {
    compute_mac(ppk, &keys, mac);
    if (CRYPTO_memcmp(mac, ppk->mac, ppk->mac_length) != 0)
      r = encrypted ? KESTREL_KEY_WRONG_PASSPHRASE : KESTREL_KEY_INVALID;
  }
  kestrel_wipe(&keys, sizeof keys);
  if (r != KESTREL_KEY_OK)
    return r;
  r = kestrel_ppk_key_from_blobs(
      key, limit, ppk->public_blob,
      kestrel_cursor_of(ppk->private_length, ppk->private_blob));
  if (r == KESTREL_KEY_OK &&
      !kestrel_cursor_is(&key->type_name, ppk->algorithm.data,
                         ppk->algorithm.length))
    r = KESTREL_KEY_INVALID;
  key->comment = ppk->comment;
  return r;
}

bool kestrel_ppk_write(kestrel_buffer *buffer, const kestrel_key *key,
                       const kestrel_cursor *comment, const uint8_t *passphrase,
                       size_t passphrase_length) {
  const char *type = kestrel_ppk_type_name(key);
  if (type == nullptr)
    return false;
  bool encrypted = passphrase_length != 0;
  kestrel_buffer public_blob, private_blob; // the second wiped when freed
  kestrel_buffer_init(&public_blob);
  kestrel_buffer_init(&private_blob);
  bool ok = kestrel_ppk_append_public_blob(&public_blob, key) &&
            kestrel_ppk_append_private_blob(&private_blob, key);
  // Random padding to the cipher's blocks.
  uint8_t padding[16];
  uint32_t pad = encrypted ? (16 - private_blob.size % 16) % 16 : 0;
  ok = ok && (pad == 0 || RAND_bytes(padding, static_cast<int>(pad)) == 1) &&
       kestrel_buffer_append(&private_blob, pad, padding);

  kestrel_ppk ppk = {};
  ppk.version = 3;
  ppk.algorithm = kestrel_cursor_of(static_cast<uint32_t>(strlen(type)),
                                    reinterpret_cast<const uint8_t *>(type));
  const char *encryption = encrypted ? "aes256-cbc" : "none";
  ppk.encryption =
      kestrel_cursor_of(static_cast<uint32_t>(strlen(encryption)),
                        reinterpret_cast<const uint8_t *>(encryption));
  ppk.comment = *comment;
  ppk.public_blob = kestrel_cursor_of(public_blob.size, public_blob.contents);
  ppk.private_blob = private_blob.contents;
  ppk.private_length = private_blob.size;
  ppk.mac_length = 32;
  ppk.flavour = KESTREL_ARGON2ID;
  ppk.memory = kestrel_ppk_memory;
  ppk.passes = kestrel_ppk_passes;
  ppk.parallelism = 1;
  uint8_t salt[16];
  ppk.salt = kestrel_cursor_of(sizeof salt, salt);
  derived_keys keys = {};
  uint8_t mac[32] = {};
  ok = ok && (!encrypted || RAND_bytes(salt, sizeof salt) == 1) &&
       derive_v3(&keys, &ppk, passphrase, passphrase_length) == KESTREL_KEY_OK;
  if (ok)
    compute_mac(&ppk, &keys, mac);
  static const kestrel_cursor cbc_name =
      kestrel_cursor_of(10, reinterpret_cast<const uint8_t *>("aes256-cbc"));
  ok = ok && (!encrypted ||
              kestrel_ssh_encipher(kestrel_ssh_cipher_by_name(&cbc_name),
                                   keys.bytes, private_blob.contents,
                                   private_blob.size, nullptr));
  kestrel_wipe(&keys, sizeof keys);

  char hex[2 * 32 + 1];
  ok = ok && put_header(buffer, "PuTTY-User-Key-File-3", type) &&
       put_header(buffer, "Encryption", encryption) &&
       put_text(buffer, "Comment: ") &&
       kestrel_buffer_append(buffer, comment->length, comment->data) &&
       put_text(buffer, "\n") && put_lines(buffer, "Public", &public_blob);
  if (ok && encrypted) {
    char memory[16], passes[16];
    put_hex(hex, sizeof salt, salt);
    snprintf(memory, sizeof memory, "%u", kestrel_ppk_memory);
    snprintf(passes, sizeof passes, "%u", kestrel_ppk_passes);
    ok = put_header(buffer, "Key-Derivation", "Argon2id") &&
         put_header(buffer, "Argon2-Memory", memory) &&
         put_header(buffer, "Argon2-Passes", passes) &&
         put_header(buffer, "Argon2-Parallelism", "1") &&
         put_header(buffer, "Argon2-Salt", hex);
  }
  put_hex(hex, sizeof mac, mac);
  ok = ok && put_lines(buffer, "Private", &private_blob) &&
       put_header(buffer, "Private-MAC", hex);
  kestrel_buffer_clear(&public_blob);
  kestrel_buffer_clear(&private_blob);
  return ok;
}
