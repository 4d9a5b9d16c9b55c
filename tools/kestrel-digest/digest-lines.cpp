// The grammars of kestrel-digest --check's lines, one function each.
#include "tools/kestrel-digest/digest-lines.h"

#include <strings.h>

#include <cstring>

namespace {

int hex_value(char c) { return kestrel_hex_digit(static_cast<uint8_t>(c)); }

// The bytes of the even number of hexadecimal digits at `hex`, into
// `out`; false at a non-digit.
bool read_hex(const char *hex, size_t digits, uint8_t *out) {
  for (size_t i = 0; i < digits; i += 2) {
    int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// The last occurrence of ": " in the `length` bytes at `text`, or null.
char *find_last_separator(char *text, size_t length) {
  for (size_t i = length; i >= 2; i--)
    if (text[i - 2] == ':' && text[i - 1] == ' ')
      return text + i - 2;
  return nullptr;
}

// The lines other tools write name an algorithm by a tag of their own,
// matched without regard to case: the BSD tag of sha256sum --tag, md5sum
// --tag and b2sum --tag, and that of openssl dgst.
struct algorithm_tags {
  const hash_algorithm *algorithm;
  const char *bsd;
  const char *openssl;
};

constexpr algorithm_tags tag_table[] = {
    {&kestrel_md5, "MD5", "MD5"},
    {&kestrel_sha1, "SHA1", "SHA1"},
    {&kestrel_sha224, "SHA224", "SHA2-224"},
    {&kestrel_sha256, "SHA256", "SHA2-256"},
    {&kestrel_sha384, "SHA384", "SHA2-384"},
    {&kestrel_sha512, "SHA512", "SHA2-512"},
    {&kestrel_ripemd160, "RIPEMD160", "RIPEMD-160"},
    {&kestrel_blake2b512, "BLAKE2b", "BLAKE2B-512"},
    {&kestrel_blake2s256, "BLAKE2s", "BLAKE2S-256"},
    // b2sum -l's tags, and the BSD tools' names of two coreutils lacks.
    {&kestrel_blake2b256, "BLAKE2b-256", "BLAKE2B-256"},
    {&kestrel_blake2b384, "BLAKE2b-384", "BLAKE2B-384"},
    {&kestrel_ripemd160, "RMD160", "RIPEMD160"},
    {&kestrel_blake2s256, "BLAKE2s-256", "BLAKE2S256"},
};

// The algorithm whose tag of one tool or the other is the `length` bytes
// at `tag`, or null.
const hash_algorithm *find_tag(bool openssl, const char *tag, size_t length) {
  for (const algorithm_tags &t : tag_table) {
    const char *name = openssl ? t.openssl : t.bsd;
    if (strlen(name) == length && strncasecmp(name, tag, length) == 0)
      return t.algorithm;
  }
  return nullptr;
}

// Reads the whole digest of out->algorithm from the `count` hexadecimal
// digits at `hex`; false for any other count or a non-digit.
bool read_full_digest(const char *hex, size_t count, digest_line *out) {
  if (count != 2 * size_t{out->algorithm->digest_size})
    return false;
  if (!read_hex(hex, count, out->digest))
    return false;
  out->length = out->algorithm->digest_size;
  return true;
}

// The last occurrence of the `n` bytes of `pattern` in [from, end), or
// null.
char *find_last(char *from, char *end, const char *pattern, size_t n) {
  for (size_t i = static_cast<size_t>(end - from); i >= n; i--)
    if (memcmp(from + i - n, pattern, n) == 0)
      return from + i - n;
  return nullptr;
}

// "ALG (NAME) = HEX" or, with `openssl`, "ALG(NAME)= HEX": the tag runs to
// the first parenthesis, the name to the last ") = " (or ")= "). The name
// is cut off in place on success.
bool parse_tagged_line(char *line, size_t length, bool openssl,
                       const hash_algorithm *only, digest_line *out) {
  char *end = line + length;
  const char *open = openssl ? "(" : " (";
  char *tag_end = strstr(line, open);
  if (tag_end == nullptr)
    return false;
  char *name = tag_end + strlen(open);
  const char *close = openssl ? ")= " : ") = ";
  char *name_end = find_last(name, end, close, strlen(close));
  if (name_end == nullptr || name_end == name)
    return false;
  out->algorithm = find_tag(openssl, line, static_cast<size_t>(tag_end - line));
  if (out->algorithm == nullptr || (only && out->algorithm != only))
    return false;
  char *hex = name_end + strlen(close);
  if (!read_full_digest(hex, static_cast<size_t>(end - hex), out))
    return false;
  *name_end = '\0';
  out->name = name;
  return true;
}

// "HEX  NAME" or "HEX *NAME", as sha256sum and friends write them; the
// algorithm is `only`, which such a line needs.
bool parse_plain_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out) {
  if (only == nullptr)
    return false;
  size_t digits = 0;
  while (digits < length && hex_value(line[digits]) >= 0)
    digits++;
  if (length - digits < 3 || line[digits] != ' ' ||
      (line[digits + 1] != ' ' && line[digits + 1] != '*'))
    return false;
  out->algorithm = only;
  if (!read_full_digest(line, digits, out))
    return false;
  out->name = line + digits + 2;
  return true;
}

// Undoes the escapes of a name that coreutils marks with a leading
// backslash, in place: "\\" for a backslash, "\n" for a line feed and
// "\r" for a carriage return. False for any other escape.
bool unescape_name(char *name) {
  char *out = name;
  for (const char *in = name; *in; in++) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    in++;
    if (*in == '\\')
      *out++ = '\\';
    else if (*in == 'n')
      *out++ = '\n';
    else if (*in == 'r')
      *out++ = '\r';
    else
      return false;
  }
  *out = '\0';
  return true;
}

} // namespace

bool parse_digest_line(char *line, size_t length,
                       const hash_algorithm *(*find)(const char *),
                       const hash_algorithm *only, digest_line *out) {
  char *split = find_last_separator(line, length);
  char *space = strrchr(line, ' ');
  if (split == nullptr || space == nullptr || space < split + 2 ||
      strlen(line) != length)
    return false;
  out->algorithm = find(space + 1);
  if (out->algorithm == nullptr || (only && out->algorithm != only))
    return false;
  // The groups, each with the space after it, lie in [split + 2, space].
  out->length = 0;
  for (char *at = split + 2; at <= space;) {
    char *end = strchr(at, ' ');
    size_t digits = static_cast<size_t>(end - at);
    bool last = end == space;
    if (digits == 0 || digits % 2 != 0 || digits > 16 ||
        (!last && digits != 16) ||
        out->length + digits / 2 > out->algorithm->digest_size)
      return false;
    if (!read_hex(at, digits, out->digest + out->length))
      return false;
    out->length += static_cast<uint32_t>(digits / 2);
    at = end + 1;
  }
  if (out->length == 0)
    return false;
  *split = '\0';
  out->name = line;
  return true;
}

bool parse_other_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out) {
  bool escaped = length > 0 && line[0] == '\\';
  char *text = line + escaped;
  size_t n = length - escaped;
  if (!parse_tagged_line(text, n, false, only, out) &&
      !parse_tagged_line(text, n, true, only, out) &&
      !parse_plain_line(text, n, only, out))
    return false;
  return !escaped || unescape_name(out->name);
}

const char *digest_tag(const hash_algorithm *algorithm) {
  if (algorithm == &kestrel_ripemd160)
    return "RMD160";
  if (algorithm == &kestrel_blake2s256)
    return "BLAKE2s-256";
  for (const algorithm_tags &t : tag_table)
    if (t.algorithm == algorithm)
      return t.bsd;
  return algorithm->name;
}
