#include "tools/output.h"

#include <cerrno>
#include <cstring>

#include "cryptolib/check.h"
#include "tools/misc.h"

namespace {

// Bytes encoded per step when a coded section takes a block.
constexpr uint32_t encode_chunk = 4096;

// The escape letter of a control character in a quoted string, or 0.
uint8_t escape_letter(uint8_t c) {
  switch (c) {
  case 0x08:
    return 'b';
  case 0x09:
    return 't';
  case 0x0a:
    return 'n';
  case 0x0c:
    return 'f';
  case 0x0d:
    return 'r';
  default:
    return 0;
  }
}

// True for the bytes a quoted string holds as they are.
bool is_plain_quoted(uint8_t c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

inline void sexp_put_raw_char(sexp_output *output, uint8_t c) {
  if (putc_unlocked(c, output->stream) == EOF)
    die("Write failed: %s\n", strerror(errno));
  output->pos++;
  output->absorb_newline = 0;
}

// sexp_put_raw_char for each byte, as one write.
void sexp_put_raw_data(sexp_output *output, uint32_t length,
                       const uint8_t *bytes) {
  if (length == 0)
    return;
  if (uint8_t *out = stream_room_buffered(output->stream, length)) {
    memcpy(out, bytes, length);
    stream_commit_buffered(output->stream, length);
  } else if (fwrite_unlocked(bytes, 1, length, output->stream) != length) {
    die("Write failed: %s\n", strerror(errno));
  }
  output->pos += length;
  output->absorb_newline = 0;
}

// Writes coded characters, breaking the line before any character that
// would stand at or beyond the width, but leaving at least 10 coded
// characters on every line.
void sexp_put_coded_chars(sexp_output *output, uint32_t length,
                          const uint8_t *chars) {
  while (length > 0) {
    uint32_t run = length;
    if (output->width != 0) {
      uint64_t limit = output->width;
      if (limit < uint64_t{output->coding_column} + 10)
        limit = uint64_t{output->coding_column} + 10;
      if (output->pos >= limit)
        sexp_put_newline(output, output->coding_column);
      // A line break swallowed by a soft one leaves the column where it
      // was: one character goes out before the next break.
      uint64_t room = output->pos < limit ? limit - output->pos : 1;
      if (room < run)
        run = static_cast<uint32_t>(room);
    }
    sexp_put_raw_data(output, run, chars);
    chars += run;
    length -= run;
  }
}

// Hands a full block of staged text to the hash and keeps what lay beyond
// it.
void sexp_hash_block(sexp_output *output) {
  output->hash->update(output->hash_state, 64, output->hash_stage);
  output->hash_fill -= 64;
  memcpy(output->hash_stage, output->hash_stage + 64, 32);
}

// Adds text to the hash, through the stage.
void sexp_hash_data(sexp_output *output, uint32_t length,
                    const uint8_t *bytes) {
  if (length <= 32) {
    memcpy(output->hash_stage + output->hash_fill, bytes, length);
    output->hash_fill += length;
    if (output->hash_fill >= 64)
      sexp_hash_block(output);
    return;
  }
  output->hash->update(output->hash_state, output->hash_fill,
                       output->hash_stage);
  output->hash_fill = 0;
  output->hash->update(output->hash_state, length, bytes);
}

// Writes a string of fewer than 10 bytes in the canonical form, its
// length digit, the colon and the bytes, into the hash's stage or straight
// into the stream's buffer, by one copy of a fixed 16 bytes from the
// string's storage (which must hold that many); only 2 + n of them count.
// False, with nothing written, when the stream's buffer lacks the room.
bool sexp_put_short_verbatim(sexp_output *output, uint32_t n,
                             const uint8_t *s) {
  uint8_t *out = output->hash ? output->hash_stage + output->hash_fill
                              : stream_room_buffered(output->stream, 2 + 16);
  if (!out)
    return false;
  out[0] = static_cast<uint8_t>('0' + n);
  out[1] = ':';
  memcpy(out + 2, s, 16);
  if (output->hash) {
    output->hash_fill += 2 + n;
    if (output->hash_fill >= 64)
      sexp_hash_block(output);
  } else {
    stream_commit_buffered(output->stream, 2 + n);
    output->pos += 2 + n;
    output->absorb_newline = 0;
  }
  return true;
}

} // namespace

void sexp_output_init(sexp_output *output, FILE *stream, uint32_t width,
                      int prefer_hex) {
  output->stream = stream;
  output->width = width;
  output->coding = nullptr;
  output->coding_column = 0;
  output->prefer_hex = prefer_hex;
  output->hash = nullptr;
  output->hash_state = nullptr;
  output->hash_fill = 0;
  output->pos = 0;
  output->absorb_newline = 0;
}

void sexp_output_hash_init(sexp_output *output, const hash_algorithm *hash,
                           void *context) {
  output->hash = hash;
  output->hash_state = context;
  output->hash_fill = 0;
  hash->init(context);
}

void sexp_put_newline(sexp_output *output, uint32_t indent) {
  if (output->absorb_newline) {
    output->absorb_newline = 0;
    return;
  }
  // The line feed and the indent straight into the stream's buffer when
  // they fit, else a byte at a time.
  uint8_t *out = stream_room_buffered(output->stream, size_t{indent} + 1);
  if (out) {
    out[0] = '\n';
    memset(out + 1, ' ', indent);
    stream_commit_buffered(output->stream, size_t{indent} + 1);
  } else {
    sexp_put_raw_char(output, '\n');
    for (uint32_t i = 0; i < indent; i++)
      sexp_put_raw_char(output, ' ');
  }
  output->pos = indent;
}

void sexp_put_soft_newline(sexp_output *output, uint32_t indent) {
  sexp_put_newline(output, indent);
  output->absorb_newline = 1;
}

void sexp_put_char(sexp_output *output, uint8_t c) {
  if (output->coding) {
    uint8_t encoded[2];
    uint32_t done =
        output->coding->encode_update(&output->coding_state, encoded, 1, &c);
    KESTREL_CHECK(done <= sizeof(encoded));
    sexp_put_coded_chars(output, done, encoded);
  } else if (output->hash) {
    output->hash_stage[output->hash_fill++] = c;
    if (output->hash_fill >= 64)
      sexp_hash_block(output);
  } else {
    sexp_put_raw_char(output, c);
  }
}

void sexp_put_data(sexp_output *output, uint32_t length, const uint8_t *bytes) {
  if (output->coding) {
    // The encoder is a stream: a block gives the characters that its bytes
    // give one at a time, and the width rule applies to each of them.
    uint8_t encoded[2 * encode_chunk];
    while (length > 0) {
      uint32_t n = length < encode_chunk ? length : encode_chunk;
      uint32_t done = output->coding->encode_update(&output->coding_state,
                                                    encoded, n, bytes);
      KESTREL_CHECK(done <= sizeof(encoded));
      sexp_put_coded_chars(output, done, encoded);
      bytes += n;
      length -= n;
    }
  } else if (output->hash) {
    sexp_hash_data(output, length, bytes);
  } else {
    sexp_put_raw_data(output, length, bytes);
  }
}

void sexp_put_length(sexp_output *output, uint32_t n) {
  uint8_t digits[10];
  uint32_t count = 0;
  do {
    digits[sizeof digits - ++count] = static_cast<uint8_t>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (uint32_t i = sizeof digits - count; i < sizeof digits; i++)
    sexp_put_char(output, digits[i]);
}

void sexp_put_code_start(sexp_output *output, const kestrel_coding *coding) {
  KESTREL_CHECK(!output->coding);
  output->coding_column = output->pos;
  output->coding = coding;
  coding->encode_init(&output->coding_state);
}

void sexp_put_code_end(sexp_output *output) {
  KESTREL_CHECK(output->coding);
  uint8_t encoded[3];
  uint32_t done = output->coding->encode_final(&output->coding_state, encoded);
  KESTREL_CHECK(done <= sizeof(encoded));
  output->coding = nullptr;
  // The coding is closed, so the final characters are not subject to the
  // width and go into the hash in hashing mode.
  sexp_put_data(output, done, encoded);
}

void sexp_put_string(sexp_output *output, sexp_syntax mode,
                     const kestrel_buffer *string) {
  uint32_t n = string->size;
  const uint8_t *s = string->contents;
  if (n == 0) {
    if (mode == SEXP_SYNTAX_ADVANCED) {
      sexp_put_char(output, '"');
      sexp_put_char(output, '"');
    } else {
      sexp_put_char(output, '0');
      sexp_put_char(output, ':');
    }
    return;
  }
  if (mode != SEXP_SYNTAX_ADVANCED) {
    if (!output->coding && n < 10 && string->alloc >= 16 &&
        sexp_put_short_verbatim(output, n, s))
      return;
    sexp_put_length(output, n);
    sexp_put_char(output, ':');
    sexp_put_data(output, n, s);
    return;
  }

  bool token = !(s[0] >= '0' && s[0] <= '9');
  bool quoted = true;
  for (uint32_t i = 0; i < n && (token || quoted); i++) {
    uint8_t c = s[i];
    if (c >= 0x80 || !sexp_token_chars[c])
      token = false;
    if (!((c >= 0x20 && c < 0x7f) || escape_letter(c)))
      quoted = false;
  }

  if (token) {
    sexp_put_data(output, n, s);
  } else if (quoted) {
    sexp_put_char(output, '"');
    uint32_t run = 0; // bytes before s[i] that are written as they are
    for (uint32_t i = 0; i < n; i++) {
      uint8_t c = s[i];
      if (is_plain_quoted(c)) {
        run++;
        continue;
      }
      sexp_put_data(output, run, s + i - run);
      run = 0;
      KESTREL_CHECK(c < 0x7f);
      sexp_put_char(output, '\\');
      if (c == '"' || c == '\\') {
        sexp_put_char(output, c);
      } else {
        c = escape_letter(c);
        KESTREL_CHECK(c);
        sexp_put_char(output, c);
      }
    }
    sexp_put_data(output, run, s + n - run);
    sexp_put_char(output, '"');
  } else {
    uint8_t delimiter = output->prefer_hex ? '#' : '|';
    sexp_put_char(output, delimiter);
    sexp_put_code_start(output,
                        output->prefer_hex ? &kestrel_base16 : &kestrel_base64);
    sexp_put_data(output, n, s);
    sexp_put_code_end(output);
    sexp_put_char(output, delimiter);
  }
}

void sexp_put_digest(sexp_output *output) {
  KESTREL_CHECK(output->hash);
  uint8_t digest[64];
  KESTREL_CHECK(output->hash->digest_size <= sizeof digest);
  output->hash->update(output->hash_state, output->hash_fill,
                       output->hash_stage);
  output->hash_fill = 0;
  output->hash->digest(output->hash_state, output->hash->digest_size, digest);
  sexp_put_code_start(output, &kestrel_base16);
  sexp_put_data(output, output->hash->digest_size, digest);
  sexp_put_code_end(output);
}
