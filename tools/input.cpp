// The converter's reader: characters, decoders and the two tokenizers.
#include "tools/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cryptolib/check.h"
#include "tools/misc.h"
#include "tools/stream.h"

namespace {

// The buffer grows by at most this much ahead of the bytes that arrive, so
// a huge stated length reserves nothing it has not read.
constexpr uint32_t block_size = 1 << 16;

// Appends n < 16 bytes by one copy of a fixed 16 from `bytes`, all of which
// must be readable; the bytes beyond the n stand past size and do not
// count. For short strings, where one fixed copy is faster than one of
// their length. The process ends when memory runs out.
inline void sexp_buffer_append_short(kestrel_buffer *buffer, uint32_t n,
                                     const uint8_t *bytes) {
  if (!kestrel_buffer_reserve(buffer, 16))
    sexp_die_out_of_memory();
  memcpy(buffer->contents + buffer->size, bytes, 16);
  buffer->size += n;
}

// What getc_unlocked's EOF means: a read error ends the run, else the
// input has ended. Out of line, so that the readers of every byte stay
// small.
[[gnu::cold]] void sexp_get_raw_end(sexp_input *input) {
  if (ferror_unlocked(input->stream))
    die("Read error: %s\n", strerror(errno));
  input->ctype = SEXP_INPUT_END_CHAR;
}

// Reads one byte through stdio when nothing is read ahead, so that the
// stream may refill its buffer. Out of line, like the end of input.
[[gnu::noinline]] void sexp_get_raw_refill(sexp_input *input) {
  input->fill++;
  int ch = getc_unlocked(input->stream);
  if (ch == EOF) {
    sexp_get_raw_end(input);
    return;
  }
  input->ctype = SEXP_NORMAL_CHAR;
  input->c = static_cast<uint8_t>(ch);
}

// Reads one byte from the stream, undecoded: from what is read ahead, as
// getc_unlocked would, or through it.
inline void sexp_get_raw_char(sexp_input *input) {
  const uint8_t *p;
  if (stream_peek_buffered(input->stream, &p) == 0) {
    sexp_get_raw_refill(input);
    return;
  }
  input->ctype = SEXP_NORMAL_CHAR;
  input->c = *p;
  stream_skip_buffered(input->stream, 1);
}

// What each raw byte is to a base64 section decoded ahead: a digit, white
// space, or anything else (padding, the terminator, a bad byte), which
// ends what is decoded ahead.
enum ahead_kind : uint8_t { AHEAD_OTHER = 0, AHEAD_DIGIT, AHEAD_SPACE };

constexpr sexp_byte_class make_ahead_class() {
  sexp_byte_class t{};
  const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const char *d = digits; *d != '\0'; d++)
    t.member[static_cast<uint8_t>(*d)] = AHEAD_DIGIT;
  for (unsigned c = 0; c < 256; c++)
    if (kestrel_is_space(c))
      t.member[c] = AHEAD_SPACE;
  return t;
}

constexpr sexp_byte_class ahead_class = make_ahead_class();

// Makes the next byte decoded ahead current, moving the read pointer past
// the raw characters through the digit that completes it.
inline void sexp_take_decoded(sexp_input *input) {
  uint8_t k = input->decoded_taken++;
  input->c = input->decoded[k];
  input->ctype = SEXP_NORMAL_CHAR;
  stream_skip_buffered(input->stream, input->decoded_raw[k]);
}

// Decodes ahead, in a base64 section before its padding, the digits and
// white space that the stream has read ahead, through the digit that
// completes the last byte that `decoded` holds, and makes the first byte
// current: false, with only the white space before them taken, when they
// complete no byte. They decode as they would one at a time, and leave
// the decoder where those would: the second, third and fourth digit of
// each group complete a byte.
bool sexp_decode_ahead(sexp_input *input) {
  const kestrel_base64_decode_ctx &state = input->coding_state.base64;
  if (input->coding != &kestrel_base64 || state.padded)
    return false;
  const uint8_t *p;
  size_t n = stream_peek_buffered(input->stream, &p);
  // White space here is what a character at a time would skip before
  // anything else, whatever comes after it.
  size_t space = 0;
  while (space < n && ahead_class.member[p[space]] == AHEAD_SPACE)
    space++;
  stream_skip_buffered(input->stream, space);
  p += space;
  n -= space;
  size_t end = 0; // after the digit that completed the last byte
  uint32_t bytes = 0;
  unsigned group = state.group;
  // A byte's raw characters are counted in a byte: a longer stretch of
  // white space ends what is decoded ahead before it.
  for (size_t i = 0; i < n && i - end < UINT8_MAX; i++) {
    uint8_t kind = ahead_class.member[p[i]];
    if (kind != AHEAD_DIGIT) {
      if (kind == AHEAD_OTHER)
        break;
      continue;
    }
    if (group++ != 0) {
      input->decoded_raw[bytes++] = static_cast<uint8_t>(i + 1 - end);
      end = i + 1;
      if (bytes == sizeof input->decoded)
        break;
    }
    group &= 3;
  }
  if (bytes == 0)
    return false;
  uint32_t done = sizeof input->decoded;
  KESTREL_CHECK(input->coding->decode_update(&input->coding_state, &done,
                                             input->decoded,
                                             static_cast<uint32_t>(end), p));
  KESTREL_CHECK(done == bytes);
  input->decoded_count = static_cast<uint8_t>(bytes);
  input->decoded_taken = 0;
  sexp_take_decoded(input);
  return true;
}

// Appends to `buffer` the bytes decoded ahead, up to `n` of them, as
// taking each in turn and pushing it would; the last stays current.
// Returns how many.
uint32_t sexp_take_decoded_run(sexp_input *input, uint32_t n,
                               kestrel_buffer *buffer) {
  uint32_t k = input->decoded_taken;
  uint32_t take = std::min<uint32_t>(n, input->decoded_count - k);
  if (take == 0)
    return 0;
  if (!kestrel_buffer_append(buffer, take, input->decoded + k))
    sexp_die_out_of_memory();
  size_t raw = 0;
  for (uint32_t j = k; j < k + take; j++)
    raw += input->decoded_raw[j];
  stream_skip_buffered(input->stream, raw);
  input->decoded_taken = static_cast<uint8_t>(k + take);
  input->c = input->decoded[k + take - 1];
  input->ctype = SEXP_NORMAL_CHAR;
  return take;
}

// Reads raw characters through the decoder until one gives a byte or the
// terminator comes. Out of line, like the end of input.
[[gnu::noinline]] void sexp_get_coded_char(sexp_input *input) {
  if (sexp_decode_ahead(input))
    return;
  for (;;) {
    sexp_get_raw_char(input);
    if (input->ctype == SEXP_INPUT_END_CHAR)
      die("Unexpected end of file in coded data.\n");
    if (input->c == input->terminator) {
      input->ctype = SEXP_CODING_END_CHAR;
      return;
    }
    uint32_t done = 1;
    if (!input->coding->decode_update(&input->coding_state, &done, &input->c, 1,
                                      &input->c))
      die("Invalid coded data.\n");
    if (done != 0)
      return;
  }
}

// Reads one character that must belong to the current token; returns it.
inline uint8_t sexp_next_char(sexp_input *input) {
  sexp_get_char(input);
  if (input->ctype != SEXP_NORMAL_CHAR)
    die("Unexpected end of file.\n");
  return input->c;
}

// Takes the span of members of `cls` that follows the current character,
// appending it to `buffer` unless that is null, and makes the byte after
// it current, or the end of input: what the stream has read ahead is
// scanned where it lies, and a span that reaches its end goes on after
// the next read. Outside coded sections only.
void sexp_take_span(sexp_input *input, const sexp_byte_class &cls,
                    kestrel_buffer *buffer) {
  for (;;) {
    const uint8_t *p;
    size_t n = stream_peek_buffered(input->stream, &p);
    size_t i = 0;
    while (i < n && cls.member[p[i]])
      i++;
    // At most what the stream holds read ahead: far below 32 bits.
    if (buffer && i != 0 &&
        !kestrel_buffer_append(buffer, static_cast<uint32_t>(i), p))
      sexp_die_out_of_memory();
    if (i < n) {
      input->c = p[i];
      input->ctype = SEXP_NORMAL_CHAR;
      stream_skip_buffered(input->stream, i + 1);
      return;
    }
    stream_skip_buffered(input->stream, n);
    sexp_get_raw_refill(input);
    if (input->ctype != SEXP_NORMAL_CHAR || !cls.member[input->c])
      return;
    if (buffer && !kestrel_buffer_append(buffer, 1, &input->c))
      sexp_die_out_of_memory();
  }
}

inline void sexp_push_char(sexp_input *input, kestrel_buffer *buffer) {
  KESTREL_CHECK(input->ctype == SEXP_NORMAL_CHAR);
  if (!kestrel_buffer_append(buffer, 1, &input->c))
    sexp_die_out_of_memory();
}

void sexp_input_start_coding(sexp_input *input, const kestrel_coding *coding,
                             uint8_t terminator) {
  KESTREL_CHECK(!input->coding);
  input->coding = coding;
  coding->decode_init(&input->coding_state);
  input->terminator = terminator;
}

void sexp_input_end_coding(sexp_input *input) {
  KESTREL_CHECK(input->coding);
  KESTREL_CHECK(input->decoded_taken == input->decoded_count);
  if (!input->coding->decode_final(&input->coding_state))
    die("Invalid coded data.\n");
  input->coding = nullptr;
}

// Reads the escape after a backslash in a quoted string, which is
// current, and leaves the character it stands for in `c`.
void sexp_get_quoted_escape(sexp_input *input) {
  uint8_t c = sexp_next_char(input);
  switch (c) {
  case 'b':
    input->c = 0x08;
    return;
  case 't':
    input->c = 0x09;
    return;
  case 'n':
    input->c = 0x0a;
    return;
  case 'f':
    input->c = 0x0c;
    return;
  case 'r':
    input->c = 0x0d;
    return;
  case '\n':
    // A line continuation: the character after it is data, whatever it is.
    if (sexp_next_char(input) == '\r')
      sexp_next_char(input);
    return;
  case '\r':
    if (sexp_next_char(input) == '\n')
      sexp_next_char(input);
    return;
  case 'x': {
    unsigned value = 0;
    for (int i = 0; i < 2; i++) {
      int digit = kestrel_hex_digit(sexp_next_char(input));
      if (digit < 0)
        die("Invalid escape in quoted string.\n");
      value = value << 4 | static_cast<unsigned>(digit);
    }
    input->c = static_cast<uint8_t>(value);
    return;
  }
  case 'o': {
    unsigned value = 0;
    for (int i = 0; i < 3; i++) {
      uint8_t d = sexp_next_char(input);
      if (d < '0' || d > '7')
        die("Invalid escape in quoted string.\n");
      value = value << 3 | static_cast<unsigned>(d - '0');
    }
    if (value > 0377)
      die("Invalid escape in quoted string.\n");
    input->c = static_cast<uint8_t>(value);
    return;
  }
  default:
    // Any other character stands for itself, a backslash or a quote too.
    return;
  }
}

// Returns 1 with the next character of a quoted string in `c`, or 0 at the
// closing double quote, which stays current.
int sexp_get_quoted_char(sexp_input *input) {
  uint8_t c = sexp_next_char(input);
  if (c == '"')
    return 0;
  if (c == '\\')
    sexp_get_quoted_escape(input);
  return 1;
}

// A bare token; the character after it stays current.
void sexp_get_token_string(sexp_input *input, kestrel_buffer *buffer) {
  KESTREL_CHECK(!input->coding);
  KESTREL_CHECK(input->ctype == SEXP_NORMAL_CHAR);
  if (!sexp_token_class.member[input->c])
    die("Invalid token.\n");
  sexp_push_char(input, buffer);
  sexp_take_span(input, sexp_token_class, buffer);
}

// Reads the rest of a coded string whose section is open, through its
// terminator; the character after the terminator becomes current.
void sexp_get_coded_string(sexp_input *input, kestrel_buffer *buffer) {
  for (;;) {
    // What the stream has read ahead is decoded in one piece, up to the
    // terminator: the same bytes and the same first error as decoding it
    // a character at a time.
    const uint8_t *p;
    size_t n = stream_peek_buffered(input->stream, &p);
    if (n == 0) {
      sexp_get_char(input);
      if (input->ctype != SEXP_NORMAL_CHAR)
        break;
      sexp_push_char(input, buffer);
      continue;
    }
    const void *end = memchr(p, input->terminator, n);
    size_t take =
        end ? static_cast<size_t>(static_cast<const uint8_t *>(end) - p) : n;
    auto count = static_cast<uint32_t>(take);
    if (!kestrel_buffer_reserve(buffer, count))
      sexp_die_out_of_memory();
    uint32_t done = count;
    if (!input->coding->decode_update(&input->coding_state, &done,
                                      buffer->contents + buffer->size, count,
                                      p))
      die("Invalid coded data.\n");
    buffer->size += done;
    stream_skip_buffered(input->stream, take);
    if (end) {
      sexp_get_raw_char(input);
      input->ctype = SEXP_CODING_END_CHAR;
      break;
    }
  }
  sexp_input_end_coding(input);
  sexp_get_char(input);
}

// A string without length prefix: quoted, #hex#, |base64| or a bare token.
void sexp_get_string(sexp_input *input, kestrel_buffer *buffer) {
  kestrel_buffer_reset(buffer);
  input->token = SEXP_TOKEN_STRING;
  switch (input->c) {
  case '"':
    // Quoted strings are advanced text, never inside a coded section. The
    // plain stretches go in pieces, between the escapes.
    KESTREL_CHECK(!input->coding);
    for (;;) {
      sexp_take_span(input, sexp_plain_quoted_class, buffer);
      if (input->ctype != SEXP_NORMAL_CHAR)
        die("Unexpected end of file.\n");
      if (input->c == '"')
        break;
      sexp_get_quoted_escape(input);
      sexp_push_char(input, buffer);
    }
    sexp_get_char(input);
    return;
  case '#':
    sexp_input_start_coding(input, &kestrel_base16, '#');
    sexp_get_coded_string(input, buffer);
    return;
  case '|':
    sexp_input_start_coding(input, &kestrel_base64, '|');
    sexp_get_coded_string(input, buffer);
    return;
  default:
    sexp_get_token_string(input, buffer);
    return;
  }
}

// Reads a length prefix whose first digit is current and leaves the
// character after it current; a leading 0 is the whole prefix. Digits that
// the stream has read ahead are scanned where they lie.
uint32_t sexp_get_length_prefix(sexp_input *input) {
  uint64_t value = input->c - '0';
  if (value == 0) {
    sexp_next_char(input);
    return 0;
  }
  for (;;) {
    const uint8_t *p;
    size_t n = input->coding ? 0 : stream_peek_buffered(input->stream, &p);
    size_t i = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
      value = value * 10 + (p[i] - '0');
      if (value > UINT32_MAX)
        die("String length too large.\n");
    }
    if (i < n) {
      // The character after the digits was read ahead too.
      input->c = p[i];
      input->ctype = SEXP_NORMAL_CHAR;
      stream_skip_buffered(input->stream, i + 1);
      return static_cast<uint32_t>(value);
    }
    stream_skip_buffered(input->stream, i);
    uint8_t c = sexp_next_char(input);
    if (c < '0' || c > '9')
      return static_cast<uint32_t>(value);
    value = value * 10 + (c - '0');
    if (value > UINT32_MAX)
      die("String length too large.\n");
  }
}

// Appends the `length` bytes that follow the current character in the
// stream, with no coding in force, and ends like `length` calls of
// sexp_next_char would: the same bytes, and the same message when they run
// out. Then the character after them becomes current.
void sexp_get_verbatim(sexp_input *input, uint32_t length,
                       kestrel_buffer *buffer) {
  // A short string that is read ahead already, with the character after
  // it, is taken by one copy of a fixed 16 bytes, and the buffer keeps
  // room for them.
  const uint8_t *p;
  size_t ahead = stream_peek_buffered(input->stream, &p);
  if (length < 16 && ahead >= 16) {
    sexp_buffer_append_short(buffer, length, p);
    input->c = p[length];
    input->ctype = SEXP_NORMAL_CHAR;
    stream_skip_buffered(input->stream, length + 1);
    return;
  }
  // What is read ahead goes first: the blocks after it then start from an
  // empty stream buffer and are read straight into the string.
  auto take = static_cast<uint32_t>(ahead < length ? ahead : length);
  if (!kestrel_buffer_append(buffer, take, p))
    sexp_die_out_of_memory();
  stream_skip_buffered(input->stream, take);
  length -= take;
  while (length > 0) {
    uint32_t chunk = length < block_size ? length : block_size;
    if (!kestrel_buffer_reserve(buffer, chunk))
      sexp_die_out_of_memory();
    input->fill++;
    size_t got = fread_unlocked(buffer->contents + buffer->size, 1, chunk,
                                input->stream);
    buffer->size += static_cast<uint32_t>(got);
    length -= static_cast<uint32_t>(got);
    if (got < chunk) {
      if (ferror_unlocked(input->stream))
        die("Read error: %s\n", strerror(errno));
      die("Unexpected end of file.\n");
    }
  }
  sexp_get_char(input);
}

// A length-prefixed string; called with its first digit current.
void sexp_get_string_length(sexp_input *input, sexp_syntax mode,
                            kestrel_buffer *buffer) {
  KESTREL_CHECK(input->c >= '0' && input->c <= '9');
  kestrel_buffer_reset(buffer);
  input->token = SEXP_TOKEN_STRING;
  uint32_t length = sexp_get_length_prefix(input);

  switch (input->c) {
  case ':':
    if (!input->coding) {
      sexp_get_verbatim(input, length, buffer);
      return;
    }
    for (uint32_t i = 0; i < length; i++) {
      sexp_next_char(input);
      sexp_push_char(input, buffer);
      i += sexp_take_decoded_run(input, length - i - 1, buffer);
    }
    break;
  case '"':
    if (mode != SEXP_SYNTAX_ADVANCED)
      die("Encountered quoted string in canonical mode.\n");
    for (uint32_t i = 0; i < length; i++) {
      if (!sexp_get_quoted_char(input))
        die("Unexpected end of string.\n");
      sexp_push_char(input, buffer);
    }
    if (sexp_get_quoted_char(input))
      die("Quoted string longer than expected.\n");
    break;
  case '#':
  case '|':
    // One decoding context: a coded string cannot open inside the coded
    // text of a transport section.
    if (input->coding)
      die("Coded string in transport data.\n");
    sexp_input_start_coding(
        input, input->c == '#' ? &kestrel_base16 : &kestrel_base64, input->c);
    for (uint32_t i = 0; i < length; i++) {
      sexp_next_char(input);
      sexp_push_char(input, buffer);
    }
    sexp_get_char(input);
    if (input->ctype != SEXP_CODING_END_CHAR)
      die("Coded string too long.\n");
    sexp_input_end_coding(input);
    break;
  default:
    die("Invalid string.\n");
  }
  sexp_get_char(input);
}

// A comment, read raw from its semicolon up to the end of its line; the
// line feed stays current.
void sexp_get_comment(sexp_input *input, kestrel_buffer *buffer) {
  KESTREL_CHECK(input->ctype == SEXP_NORMAL_CHAR);
  KESTREL_CHECK(input->c == ';');
  kestrel_buffer_reset(buffer);
  do {
    sexp_push_char(input, buffer);
    sexp_get_raw_char(input);
  } while (input->ctype == SEXP_NORMAL_CHAR && input->c != '\n');
  input->token = SEXP_TOKEN_COMMENT;
}

} // namespace

// The message is spelled so on purpose: stored scripts and the tests
// match it as it stands.
void sexp_die_out_of_memory() { die("Virtual memory exhasuted.\n"); }

void sexp_input_init(sexp_input *input, FILE *stream) {
  input->stream = stream;
  input->coding = nullptr;
  input->decoded_count = input->decoded_taken = 0;
  input->fill = 0;
  input->canonical_text_mark = {nullptr, UINT64_MAX};
  input->advanced_mark = {nullptr, UINT64_MAX};
}

void sexp_get_char(sexp_input *input) {
  if (!input->coding)
    sexp_get_raw_char(input);
  else if (input->decoded_taken < input->decoded_count)
    sexp_take_decoded(input);
  else
    sexp_get_coded_char(input);
}
void sexp_get_token(sexp_input *input, sexp_syntax mode,
                    kestrel_buffer *buffer) {
  for (;;) {
    if (input->ctype == SEXP_INPUT_END_CHAR) {
      input->token = SEXP_TOKEN_END;
      return;
    }
    if (input->ctype == SEXP_CODING_END_CHAR) {
      input->token = SEXP_TOKEN_CODING_CLOSE;
      sexp_input_end_coding(input);
      sexp_get_char(input);
      return;
    }
    switch (input->c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
      if (mode == SEXP_SYNTAX_CANONICAL)
        die("Whitespace encountered in canonical mode.\n");
      if (input->coding)
        sexp_get_char(input);
      else
        sexp_take_span(input, sexp_space_class, nullptr);
      continue;
    case '(':
      input->token = SEXP_TOKEN_OPEN;
      sexp_get_char(input);
      return;
    case ')':
      input->token = SEXP_TOKEN_CLOSE;
      sexp_get_char(input);
      return;
    case '[':
      input->token = SEXP_TOKEN_DISPLAY_OPEN;
      sexp_get_char(input);
      return;
    case ']':
      input->token = SEXP_TOKEN_DISPLAY_CLOSE;
      sexp_get_char(input);
      return;
    case '{':
      if (mode == SEXP_SYNTAX_CANONICAL)
        die("Unexpected transport data in canonical mode.\n");
      sexp_input_start_coding(input, &kestrel_base64, '}');
      sexp_get_char(input);
      input->token = SEXP_TOKEN_TRANSPORT_OPEN;
      return;
    case ';':
      if (mode == SEXP_SYNTAX_CANONICAL)
        die("Comment encountered in canonical mode.\n");
      sexp_get_comment(input, buffer);
      return;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      sexp_get_string_length(input, mode, buffer);
      return;
    default:
      if (mode != SEXP_SYNTAX_ADVANCED)
        die("Encountered advanced string in canonical mode.\n");
      sexp_get_string(input, buffer);
      return;
    }
  }
}
