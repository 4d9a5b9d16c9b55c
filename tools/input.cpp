#include "tools/input.h"

#include <cerrno>
#include <cstring>

#include "cryptolib/check.h"
#include "tools/misc.h"
#include "tools/stream.h"

namespace {

// The buffer grows by at most this much ahead of the bytes that arrive, so
// a huge stated length reserves nothing it has not read.
constexpr uint32_t block_size = 1 << 16;

bool is_token_char(uint8_t c) { return c < 0x80 && sexp_token_chars[c]; }

// Byte classes for sexp_take_run: 1 for the members.
struct byte_class {
  uint8_t member[256];
};

constexpr byte_class make_token_class() {
  byte_class t{};
  for (unsigned c = 0; c < 128; c++)
    t.member[c] = sexp_token_chars[c] ? 1 : 0;
  return t;
}

constexpr byte_class make_space_class() {
  byte_class t{};
  t.member[unsigned{'\t'}] = t.member[unsigned{'\n'}] = 1;
  t.member[unsigned{'\r'}] = t.member[unsigned{' '}] = 1;
  return t;
}

// What a quoted string holds as it stands: all but the quote and the
// backslash.
constexpr byte_class make_plain_quoted_class() {
  byte_class t{};
  for (unsigned c = 0; c < 256; c++)
    t.member[c] = c != '"' && c != '\\';
  return t;
}

// What each byte begins in a run of advanced text that the reader puts in
// canonical form itself; RUN_OTHER ends the run.
enum run_kind : uint8_t {
  RUN_OTHER = 0,
  RUN_SPACE,
  RUN_OPEN,
  RUN_CLOSE,
  RUN_DIGIT,
  RUN_QUOTE,
  RUN_TOKEN,
};

constexpr byte_class make_run_class() {
  byte_class t{};
  for (unsigned c = 0; c < 128; c++)
    if (sexp_token_chars[c])
      t.member[c] = c >= '0' && c <= '9' ? RUN_DIGIT : RUN_TOKEN;
  t.member[unsigned{'\t'}] = t.member[unsigned{'\n'}] = RUN_SPACE;
  t.member[unsigned{'\r'}] = t.member[unsigned{' '}] = RUN_SPACE;
  t.member[unsigned{'('}] = RUN_OPEN;
  t.member[unsigned{')'}] = RUN_CLOSE;
  t.member[unsigned{'"'}] = RUN_QUOTE;
  return t;
}

constexpr byte_class token_class = make_token_class();
constexpr byte_class run_class = make_run_class();
constexpr byte_class space_class = make_space_class();
constexpr byte_class plain_quoted_class = make_plain_quoted_class();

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

// Reads raw characters through the decoder until one gives a byte or the
// terminator comes. Out of line, like the end of input.
[[gnu::noinline]] void sexp_get_coded_char(sexp_input *input) {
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

// The converter's one message for memory that ran out.
[[noreturn]] void sexp_die_out_of_memory() {
  die("Virtual memory exhasuted.\n");
}

// Takes the run of members of `cls` that follows the current character,
// appending it to `buffer` unless that is null, and makes the byte after
// it current, or the end of input: what the stream has read ahead is
// scanned where it lies, and a run that reaches its end goes on after the
// next read. Outside coded sections only.
void sexp_take_run(sexp_input *input, const byte_class &cls,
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
      uint8_t d = sexp_next_char(input);
      unsigned digit;
      if (d >= '0' && d <= '9')
        digit = d - '0';
      else if ((d | 0x20) >= 'a' && (d | 0x20) <= 'f')
        digit = (d | 0x20) - 'a' + 10;
      else
        die("Invalid escape in quoted string.\n");
      value = value << 4 | digit;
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
  if (!is_token_char(input->c))
    die("Invalid token.\n");
  sexp_push_char(input, buffer);
  sexp_take_run(input, token_class, buffer);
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
    if (input->coding) {
      while (sexp_get_quoted_char(input))
        sexp_push_char(input, buffer);
      sexp_get_char(input);
      return;
    }
    // The plain stretches go in pieces, between the escapes.
    for (;;) {
      sexp_take_run(input, plain_quoted_class, buffer);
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
    if (!kestrel_buffer_append_short(buffer, length, p))
      sexp_die_out_of_memory();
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

// The end of a verbatim string in `s` whose length's first digit was
// `first` and whose next byte is s[i], or 0 when the string is malformed
// or does not end by `limit`.
size_t sexp_scan_verbatim(const uint8_t *s, size_t i, size_t limit,
                          uint8_t first) {
  uint64_t length = first - '0';
  if (length != 0) {
    for (; i < limit && s[i] >= '0' && s[i] <= '9'; i++) {
      length = length * 10 + (s[i] - '0');
      if (length > UINT32_MAX)
        return 0;
    }
  }
  if (i >= limit || s[i] != ':' || limit - i - 1 < length)
    return 0;
  return i + 1 + static_cast<size_t>(length);
}

// The end of a display hint's hint, bracket and string in `s` from s[i],
// the hint's first digit, or 0.
size_t sexp_scan_display(const uint8_t *s, size_t i, size_t limit) {
  if (i >= limit || s[i] < '0' || s[i] > '9')
    return 0;
  i = sexp_scan_verbatim(s, i + 1, limit, s[i]);
  if (i == 0 || i >= limit || s[i] != ']' || i + 1 >= limit || s[i + 1] < '0' ||
      s[i + 1] > '9')
    return 0;
  return sexp_scan_verbatim(s, i + 2, limit, s[i + 1]);
}

// Writes `n` as decimal digits followed by a colon at `out`; returns the
// end.
uint8_t *put_length_prefix(uint8_t *out, size_t n) {
  uint8_t digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<uint8_t>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0)
    *out++ = digits[--count];
  *out++ = ':';
  return out;
}

// Whether a scan of the kind that keeps `mark` may look at the read-ahead
// from `p` on: not while the stream stands on the refill the mark was set
// on and the read pointer has not passed the element it stopped at.
inline bool sexp_scan_allowed(const sexp_input *input, const sexp_mark &mark,
                              const uint8_t *p) {
  return mark.fill != input->fill || p > mark.end;
}

// After a scan of the read-ahead stopped at the element whose first byte
// is at end[-1]: nothing up to that element is scanned by the same kind
// again.
inline void sexp_set_mark(sexp_input *input, sexp_mark *mark,
                          const uint8_t *end) {
  mark->end = end;
  mark->fill = input->fill;
}

} // namespace

bool sexp_get_canonical_run(sexp_input *input, uint32_t max_depth,
                            kestrel_buffer *canonical) {
  if (input->coding || input->ctype != SEXP_NORMAL_CHAR)
    return false;
  const uint8_t *p;
  size_t n = stream_peek_buffered(input->stream, &p);
  if (n == 0 || !sexp_scan_allowed(input, input->canonical_run_mark, p))
    return false;
  // Elements end by p[limit], which stays to become current. Each input
  // byte gives at most two of canonical text ("a(" gives "1:a("), and the
  // current character a string's length prefix more; short copies write
  // 16 bytes.
  size_t limit = n - 1;
  kestrel_buffer_reset(canonical);
  if (!kestrel_buffer_reserve(canonical, static_cast<uint32_t>(2 * n + 48)))
    sexp_die_out_of_memory();
  uint8_t *start = canonical->contents, *out = start, *out_end = start;
  // Copies the `count` bytes of p from p[from], by one fixed 16-byte copy
  // where both sides have the room.
  auto copy = [&](size_t from, size_t count) {
    if (count <= 16 && from + 16 <= n)
      memcpy(out, p + from, 16);
    else
      memcpy(out, p + from, count);
    out += count;
  };
  // The element at hand begins with `b`, its other bytes from p[i] on: the
  // current character first, then the bytes of p. `end` is where the last
  // element at the run's own level ended.
  uint8_t b = input->c;
  size_t i = 0, end = 0;
  bool any = false;
  uint32_t depth = 0;
  for (;;) {
    switch (run_class.member[b]) {
    case RUN_SPACE:
      // White space between elements gives nothing.
      while (i < limit && space_class.member[p[i]])
        i++;
      break;
    case RUN_OPEN:
      if (depth == max_depth)
        goto done;
      depth++;
      *out++ = '(';
      break;
    case RUN_CLOSE:
      if (depth == 0)
        goto done;
      depth--;
      *out++ = ')';
      break;
    case RUN_DIGIT: {
      // A verbatim string is canonical as it stands.
      size_t next = sexp_scan_verbatim(p, i, limit, b);
      if (next == 0)
        goto done;
      *out++ = b;
      copy(i, next - i);
      i = next;
      break;
    }
    case RUN_QUOTE: {
      size_t close = i;
      while (close < limit && plain_quoted_class.member[p[close]])
        close++;
      if (close >= limit || p[close] != '"')
        goto done; // an escape, or the string is not read ahead
      out = put_length_prefix(out, close - i);
      copy(i, close - i);
      i = close + 1;
      break;
    }
    case RUN_TOKEN: {
      size_t after = i;
      while (after < limit && token_class.member[p[after]])
        after++;
      if (after >= limit)
        goto done; // the token may go on past what is read ahead
      out = put_length_prefix(out, after - i + 1);
      *out++ = b;
      copy(i, after - i);
      i = after;
      break;
    }
    default:
      goto done;
    }
    if (depth == 0) {
      end = i;
      out_end = out;
      any = true;
    }
    if (i >= limit) {
      // The element after the run would begin at p[limit].
      sexp_set_mark(input, &input->canonical_run_mark, p + limit + 1);
      goto marked;
    }
    b = p[i++];
  }
done:
  // The element that ends the scan began with b, at p[i - 1].
  sexp_set_mark(input, &input->canonical_run_mark, p + i);
marked:
  if (!any)
    return false;
  canonical->size = static_cast<uint32_t>(out_end - start);
  input->c = p[end];
  stream_skip_buffered(input->stream, end + 1);
  return true;
}

bool sexp_get_run(sexp_input *input, uint32_t max_depth, sexp_run *run) {
  if (!sexp_run_may_start(input))
    return false;
  uint8_t c = input->c;
  const uint8_t *p;
  size_t n = stream_peek_buffered(input->stream, &p);
  if (n == 0 || !sexp_scan_allowed(input, input->run_mark, p))
    return false;
  // Elements end by p[limit]: that byte stays, to become current.
  size_t limit = n - 1;
  // The first element begins with the current character, the rest of it
  // in p. `end` is where the last element at the run's own level ended.
  size_t i = 0, end = 0;
  uint32_t depth = 0;
  if (c == '(') {
    depth = 1;
  } else if (c == '[') {
    i = end = sexp_scan_display(p, 0, limit);
  } else {
    i = end = sexp_scan_verbatim(p, 0, limit, c);
  }
  if ((depth == 0 && end == 0) || depth > max_depth) {
    sexp_set_mark(input, &input->run_mark, p);
    return false;
  }
  while (i < limit) {
    uint8_t b = p[i];
    if (b == '(') {
      if (depth == max_depth)
        break;
      depth++;
      i++;
      continue;
    }
    if (b == ')') {
      if (depth == 0)
        break;
      i++;
      if (--depth == 0)
        end = i;
      continue;
    }
    size_t next;
    if (b == '[')
      next = sexp_scan_display(p, i + 1, limit);
    else if (b >= '0' && b <= '9')
      next = sexp_scan_verbatim(p, i + 1, limit, b);
    else
      break;
    if (next == 0)
      break;
    i = next;
    if (depth == 0)
      end = i;
  }
  // The scan stopped at the element that begins at p[i]: at depth 0 the
  // one after the run, else one inside a list that did not close, and the
  // rest of the read-ahead goes the plain way.
  sexp_set_mark(input, &input->run_mark,
                depth == 0 ? p + end + 1 : p + limit + 1);
  if (end == 0)
    return false;
  run->first = c;
  run->rest_length = static_cast<uint32_t>(end);
  run->rest = p;
  input->c = p[end];
  stream_skip_buffered(input->stream, end + 1);
  return true;
}

void sexp_input_init(sexp_input *input, FILE *stream) {
  input->stream = stream;
  input->coding = nullptr;
  input->fill = 0;
  input->run_mark = {nullptr, UINT64_MAX};
  input->canonical_run_mark = {nullptr, UINT64_MAX};
}

void sexp_get_char(sexp_input *input) {
  if (!input->coding)
    sexp_get_raw_char(input);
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
        sexp_take_run(input, space_class, nullptr);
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
