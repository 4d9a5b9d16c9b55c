// The converter's writer: written forms, coded sections and hashing.
#include "tools/output.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "cryptolib/check.h"
#include "tools/misc.h"
#include "tools/stream.h"

namespace {

// Bytes encoded per step when a coded section takes a block.
constexpr uint32_t encode_chunk = 4096;

// The escape letter of a control character in a quoted string, or 0.
constexpr uint8_t escape_letter(uint8_t c) {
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

// What a byte allows of a string that holds it in the advanced syntax.
constexpr uint8_t form_token = 1;  // the bare token form
constexpr uint8_t form_quoted = 2; // the quoted form, plain or escaped
constexpr uint8_t form_plain = 4;  // stands for itself in a quoted string

struct form_table {
  uint8_t forms[256];
};

constexpr form_table make_form_table() {
  form_table t{};
  for (unsigned c = 0; c < 256; c++) {
    uint8_t f = 0;
    if (c < 0x80 && sexp_token_chars[c])
      f |= form_token;
    if ((c >= 0x20 && c < 0x7f) || escape_letter(static_cast<uint8_t>(c)))
      f |= form_quoted;
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
      f |= form_plain;
    t.forms[c] = f;
  }
  return t;
}

constexpr form_table string_forms = make_form_table();

// The forms that every byte of the n bytes at s allows, where `readable`
// bytes may be read: eight bytes a step. The last step of two bytes or
// more, when it may read eight, reads them all, with those past the
// string taken for a letter, which allows every form: a loop that stops
// at a length that differs from string to string costs more. A last byte
// alone (the one-letter names of a key's numbers) costs less on its own.
inline uint8_t sexp_forms_of(uint32_t n, const uint8_t *s, uint32_t readable) {
  uint8_t forms = form_token | form_quoted | form_plain;
  const uint8_t *f = string_forms.forms;
  uint32_t i = 0;
  for (; i + 8 <= n && forms != 0; i += 8)
    forms &= f[s[i]] & f[s[i + 1]] & f[s[i + 2]] & f[s[i + 3]] & f[s[i + 4]] &
             f[s[i + 5]] & f[s[i + 6]] & f[s[i + 7]];
  if (std::endian::native == std::endian::little && n - i >= 2 && forms != 0 &&
      readable - i >= 8) {
    uint64_t v;
    memcpy(&v, s + i, 8);
    uint64_t kept = ~uint64_t{0} >> (64 - 8 * (n - i));
    v = (v & kept) | (0x6161616161616161 & ~kept);
    forms &= f[v & 0xff] & f[(v >> 8) & 0xff] & f[(v >> 16) & 0xff] &
             f[(v >> 24) & 0xff] & f[(v >> 32) & 0xff] & f[(v >> 40) & 0xff] &
             f[(v >> 48) & 0xff] & f[v >> 56];
    i = n;
  }
  for (; i < n && forms != 0; i++)
    forms &= f[s[i]];
  return forms;
}

// Whether a string of the forms `forms` that starts with s[0] is written
// as a token: one that could be read as a length is not.
inline bool sexp_is_token(uint8_t forms, const uint8_t *s) {
  return (forms & form_token) && !(s[0] >= '0' && s[0] <= '9');
}

// Every byte the writer puts leaves through sexp_room and sexp_commit, or
// sexp_write, or is placed in room of the stream's buffer (place_string):
// text goes to the hash when `hashed`, everything else to the stream, and
// only bytes that reach the stream move the column and end a pending soft
// line break.

// Room for n <= sexp_room_max bytes where they go next: the stream's buffer
// when it would take them as putc_unlocked does, or else the spill area,
// from which they go to the stream or the hash.
inline uint8_t *sexp_room(sexp_output *output, bool hashed, uint32_t n) {
  if (hashed)
    return output->spill;
  if (uint8_t *out = stream_room_buffered(output->stream, n))
    return out;
  return output->spill;
}

// Puts n bytes on the stream: they are in its buffer already
// (`in_buffer`), or go from `from` through stdio. Either way they move the
// column and end a pending soft line break.
inline void sexp_stream_put(sexp_output *output, bool in_buffer,
                            const uint8_t *from, uint32_t n) {
  if (in_buffer)
    stream_commit_buffered(output->stream, n);
  else if (fwrite_unlocked(from, 1, n, output->stream) != n)
    die("Write failed: %s\n", strerror(errno));
  output->pos += n;
  output->absorb_newline = 0;
}

// Counts the first n bytes at `out`, room that sexp_room gave for at least
// n, as written.
inline void sexp_commit(sexp_output *output, bool hashed, const uint8_t *out,
                        uint32_t n) {
  if (hashed) {
    output->hash->update(output->hash_state, n, out);
    return;
  }
  sexp_stream_put(output, out != output->spill, out, n);
}

// Writes `length` bytes as pieces of room would.
void sexp_write(sexp_output *output, bool hashed, uint32_t length,
                const uint8_t *bytes) {
  if (length == 0)
    return;
  if (hashed) {
    output->hash->update(output->hash_state, length, bytes);
  } else if (length <= sexp_room_max) {
    uint8_t *out = sexp_room(output, false, length);
    memcpy(out, bytes, length);
    sexp_commit(output, false, out, length);
  } else {
    uint8_t *out = stream_room_buffered(output->stream, length);
    if (out)
      memcpy(out, bytes, length);
    sexp_stream_put(output, out != nullptr, bytes, length);
  }
}

// Writes coded characters to the stream, breaking the line before any
// character that would stand at or beyond the width, but leaving at least
// 10 coded characters on every line.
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
    sexp_write(output, false, run, chars);
    chars += run;
    length -= run;
  }
}

// Writes bytes through the open coding. The encoder is a stream: a block
// gives the characters that its bytes give one at a time, and the width
// rule applies to each of them. Out of line, so that the plain routes of
// its callers stay small.
[[gnu::noinline]] void sexp_put_encoded(sexp_output *output, uint32_t length,
                                        const uint8_t *bytes) {
  uint8_t encoded[2 * encode_chunk];
  while (length > 0) {
    uint32_t n = length < encode_chunk ? length : encode_chunk;
    uint32_t done =
        output->coding->encode_update(&output->coding_state, encoded, n, bytes);
    KESTREL_CHECK(done <= sizeof(encoded));
    sexp_put_coded_chars(output, done, encoded);
    bytes += n;
    length -= n;
  }
}

// The longest string that sexp_place_coded takes: its characters are
// coded into a buffer on the stack first when they break.
constexpr uint32_t coded_whole_max = 1024;

// Whether sexp_code_whole codes a string of n bytes at s, of which
// `readable` may be read, in the base64 coder's steps for short strings,
// writing kestrel_base64_short_room characters.
inline bool sexp_codes_short(bool hex, uint32_t n, uint32_t readable) {
  return !hex && n <= kestrel_base64_short_max &&
         readable >= kestrel_base64_short_read;
}

// Codes the n bytes at s whole into `chars`, the final characters too, in
// base16 or base64: how many characters that gives. The coders' own
// functions, called directly: a string of a few bytes costs about as much
// again in calls through the descriptors.
inline uint32_t sexp_code_whole(bool hex, uint8_t *chars, uint32_t n,
                                const uint8_t *s, uint32_t readable) {
  if (hex) {
    kestrel_base16_encode_update(chars, n, s);
    return 2 * n;
  }
  if (sexp_codes_short(hex, n, readable))
    return kestrel_base64_encode_short(chars, n, s);
  kestrel_base64_encode_ctx state;
  kestrel_base64_encode_init(&state);
  uint32_t done = kestrel_base64_encode_update(&state, chars, n, s);
  return done + kestrel_base64_encode_final(&state, chars + done);
}

// Places a string coded whole between its delimiters at `at`, room that
// ends at `end`, starting at column *pos: the same bytes, line breaks and
// indentation as the delimiters, sexp_put_code_start, sexp_put_data and
// sexp_put_code_end would write one piece at a time. Returns the end of
// what it wrote and moves *pos, or null, with nothing counted, when the
// string is too long or the room too small.
uint8_t *sexp_place_coded(const sexp_output *output, uint8_t *at,
                          const uint8_t *end, uint32_t *pos, uint32_t n,
                          const uint8_t *s, uint32_t readable) {
  if (n > coded_whole_max)
    return nullptr;
  bool hex = output->prefer_hex;
  uint8_t delimiter = hex ? '#' : '|';
  // Every line of the body but the last holds `line` characters, and
  // each next one starts at the column after the opening delimiter; the
  // final characters, written once the coding is closed, never break.
  uint64_t column = uint64_t{*pos} + 1;
  uint64_t line = UINT64_MAX;
  if (output->width != 0)
    line = std::max<uint64_t>(output->width, column + 10) - column;
  auto room = static_cast<uint64_t>(end - at);
  // The coder's updates give a character for every 4 bits in base16, for
  // every 6 in base64. When a line holds them all, nothing breaks: the
  // string is coded straight into place, with room for the final
  // characters, 3 at most.
  uint32_t body = hex ? 2 * n : 8 * n / 6;
  if (body <= line) {
    if (room < 2 + (sexp_codes_short(hex, n, readable)
                        ? kestrel_base64_short_room
                        : body + 3))
      return nullptr;
    at[0] = delimiter;
    uint32_t chars = sexp_code_whole(hex, at + 1, n, s, readable);
    at[1 + chars] = delimiter;
    *pos += 2 + chars;
    return at + 2 + chars;
  }
  // Aligned, so that the coder's vector stores do not straddle cache lines.
  alignas(64)
      uint8_t chars[2 * coded_whole_max + 4 + 64]; // lines read 64 at a time
  uint32_t last = sexp_code_whole(hex, chars, n, s, readable) - body;
  uint64_t breaks = (body - 1) / line;
  uint64_t total = 2 + body + last + breaks * (1 + column);
  if (room < total)
    return nullptr;
  const uint8_t *room_end = at + total;
  *at++ = delimiter;
  const uint8_t *from = chars;
  for (uint64_t k = 0; k < breaks; k++) {
    // A line of up to 64 characters as two fixed copies, when the room
    // holds them, as for the indent below.
    if (line <= 64 && room_end - at >= 64) {
      memcpy(at, from, 32);
      memcpy(at + 32, from + 32, 32);
      at += line;
    } else {
      at = static_cast<uint8_t *>(mempcpy(at, from, line));
    }
    from += line;
    // The line feed and an indent of up to 31 columns as one fixed copy,
    // when the room holds it: what it writes past them, the next
    // characters cover.
    if (column < sexp_room_max && room_end - at >= sexp_room_max) {
      memcpy(at, sexp_line_start, sexp_room_max);
    } else {
      *at = '\n';
      memset(at + 1, ' ', column);
    }
    at += 1 + column;
  }
  uint32_t rest = static_cast<uint32_t>(chars + body + last - from);
  at = static_cast<uint8_t *>(mempcpy(at, from, rest));
  *at++ = delimiter;
  *pos = static_cast<uint32_t>(column + rest + 1);
  return at;
}

// Writes a string of fewer than 10 bytes in the canonical form, its
// length digit, the colon and the bytes, with no coding open, by one copy
// of a fixed 16 bytes from the string's storage (which must hold that
// many); only 2 + n of them count.
void sexp_put_short_verbatim(sexp_output *output, uint32_t n,
                             const uint8_t *s) {
  bool hashed = output->hash != nullptr;
  uint8_t *out = sexp_room(output, hashed, 2 + 16);
  out[0] = static_cast<uint8_t>('0' + n);
  out[1] = ':';
  memcpy(out + 2, s, 16);
  sexp_commit(output, hashed, out, 2 + n);
}

// sexp_place_string, inline in the writer's own route.
[[gnu::always_inline]] inline uint8_t *
place_string(const sexp_output *output, uint8_t *at, const uint8_t *end,
             uint32_t *pos, uint32_t n, const uint8_t *s, uint32_t readable) {
  auto room = static_cast<size_t>(end - at);
  uint8_t forms = sexp_forms_of(n, s, readable);
  uint32_t length;
  if (n == 0) {
    if (room < 2)
      return nullptr;
    at[0] = at[1] = '"';
    length = 2;
  } else if (sexp_is_token(forms, s)) {
    // Copied 16 bytes at a time where both sides have them.
    if (n <= 16 && readable >= 16 && room >= 16)
      memcpy(at, s, 16);
    else if (room >= n)
      memcpy(at, s, n);
    else
      return nullptr;
    length = n;
  } else if (forms & form_plain) {
    // Quoted with nothing to escape.
    if (n <= 30 && readable >= 32 && room >= 33)
      memcpy(at + 1, s, 32);
    else if (room >= uint64_t{n} + 2)
      memcpy(at + 1, s, n);
    else
      return nullptr;
    at[0] = at[n + 1] = '"';
    length = n + 2;
  } else if (forms & form_quoted) {
    return nullptr; // escapes: the general route's
  } else {
    return sexp_place_coded(output, at, end, pos, n, s, readable);
  }
  *pos += length;
  return at + length;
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
  output->pos = 0;
  output->absorb_newline = 0;
}

void sexp_output_hash_init(sexp_output *output, const hash_algorithm *hash,
                           void *context) {
  output->hash = hash;
  output->hash_state = context;
  hash->init(context);
}

void sexp_put_newline(sexp_output *output, uint32_t indent) {
  if (output->absorb_newline) {
    output->absorb_newline = 0;
    return;
  }
  // The line feed and the indent, in pieces of room that each take one
  // fixed-size copy.
  uint32_t n = indent < sexp_room_max ? indent + 1 : sexp_room_max;
  uint8_t *out = sexp_room(output, false, sexp_room_max);
  memcpy(out, sexp_line_start, sexp_room_max);
  sexp_commit(output, false, out, n);
  for (uint64_t left = uint64_t{indent} + 1 - n; left > 0; left -= n) {
    n = left < sexp_room_max ? static_cast<uint32_t>(left) : sexp_room_max;
    out = sexp_room(output, false, sexp_room_max);
    memcpy(out, sexp_line_start + 1, sexp_room_max);
    sexp_commit(output, false, out, n);
  }
  output->pos = indent;
}

void sexp_put_soft_newline(sexp_output *output, uint32_t indent) {
  sexp_put_newline(output, indent);
  output->absorb_newline = 1;
}

void sexp_put_char(sexp_output *output, uint8_t c) {
  // Straight into the stream's buffer where it has room; every other
  // route as data of one byte.
  if (!output->coding && !output->hash) {
    if (uint8_t *out = stream_room_buffered(output->stream, 1)) {
      *out = c;
      sexp_stream_put(output, true, out, 1);
      return;
    }
  }
  sexp_put_data(output, 1, &c);
}

void sexp_put_data(sexp_output *output, uint32_t length, const uint8_t *bytes) {
  if (output->coding)
    sexp_put_encoded(output, length, bytes);
  else
    sexp_write(output, output->hash != nullptr, length, bytes);
}

void sexp_put_length(sexp_output *output, uint32_t n) {
  uint8_t digits[20];
  sexp_put_data(output, kestrel_put_decimal(digits, n), digits);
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
  sexp_put_string_bytes(output, mode, string->size, string->contents,
                        string->alloc);
}

void sexp_put_string_bytes(sexp_output *output, sexp_syntax mode, uint32_t n,
                           const uint8_t *s, uint32_t readable) {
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
    if (!output->coding && n < 10 && readable >= 16) {
      sexp_put_short_verbatim(output, n, s);
      return;
    }
    sexp_put_length(output, n);
    sexp_put_char(output, ':');
    sexp_put_data(output, n, s);
    return;
  }

  if (!output->coding && !output->hash) {
    size_t room;
    if (uint8_t *at = stream_room_left(output->stream, &room)) {
      uint32_t pos = output->pos;
      if (uint8_t *placed =
              place_string(output, at, at + room, &pos, n, s, readable)) {
        stream_commit_buffered(output->stream, placed - at);
        output->pos = pos;
        output->absorb_newline = 0;
        return;
      }
    }
  }

  // The general route, a piece at a time: hashing, an open coding, escapes,
  // long strings or a full buffer.
  uint8_t forms = sexp_forms_of(n, s, readable);
  if (sexp_is_token(forms, s)) {
    sexp_put_data(output, n, s);
  } else if (forms & form_quoted) {
    sexp_put_char(output, '"');
    uint32_t run = 0; // bytes before s[i] that are written as they are
    for (uint32_t i = 0; i < n; i++) {
      uint8_t c = s[i];
      if (string_forms.forms[c] & form_plain) {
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
    const kestrel_coding *coding =
        output->prefer_hex ? &kestrel_base16 : &kestrel_base64;
    sexp_put_char(output, delimiter);
    sexp_put_code_start(output, coding);
    sexp_put_data(output, n, s);
    sexp_put_code_end(output);
    sexp_put_char(output, delimiter);
  }
}

uint8_t *sexp_place_string(const sexp_output *output, uint8_t *at,
                           const uint8_t *end, uint32_t *pos, uint32_t n,
                           const uint8_t *s, uint32_t readable) {
  return place_string(output, at, end, pos, n, s, readable);
}

void sexp_put_digest(sexp_output *output) {
  KESTREL_CHECK(output->hash);
  uint8_t digest[kestrel_max_digest_size];
  KESTREL_CHECK(output->hash->digest_size <= sizeof digest);
  uint32_t size = output->hash->digest_size;
  output->hash->digest(output->hash_state, size, digest);
  // Digits that the width rule leaves on the line go straight into the
  // stream's buffer: the coded section's route would write the same.
  uint32_t digits = 2 * size;
  if (!output->coding && (output->width == 0 || digits <= 10 ||
                          uint64_t{output->pos} + digits <= output->width)) {
    if (uint8_t *out = stream_room_buffered(output->stream, digits)) {
      kestrel_base16_encode_update(out, size, digest);
      sexp_stream_put(output, true, out, digits);
      return;
    }
  }
  sexp_put_code_start(output, &kestrel_base16);
  sexp_put_data(output, output->hash->digest_size, digest);
  sexp_put_code_end(output);
}
