// The converter's fast path: runs taken whole from the read-ahead.
#include "tools/token-runs.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tools/layout.h"
#include "tools/stream.h"

namespace {

// What each byte begins in advanced text put in canonical form here;
// ELEMENT_OTHER ends the run.
enum element_kind : uint8_t {
  ELEMENT_OTHER = 0,
  ELEMENT_SPACE,
  ELEMENT_OPEN,
  ELEMENT_CLOSE,
  ELEMENT_DIGIT,
  ELEMENT_QUOTE,
  ELEMENT_TOKEN,
  ELEMENT_CODED, // |base64| or #hex#
};

constexpr sexp_byte_class make_element_class() {
  sexp_byte_class t{};
  for (unsigned c = 0; c < 128; c++)
    if (sexp_token_chars[c])
      t.member[c] = c >= '0' && c <= '9' ? ELEMENT_DIGIT : ELEMENT_TOKEN;
  t.member[unsigned{'\t'}] = t.member[unsigned{'\n'}] = ELEMENT_SPACE;
  t.member[unsigned{'\r'}] = t.member[unsigned{' '}] = ELEMENT_SPACE;
  t.member[unsigned{'('}] = ELEMENT_OPEN;
  t.member[unsigned{')'}] = ELEMENT_CLOSE;
  t.member[unsigned{'"'}] = ELEMENT_QUOTE;
  t.member[unsigned{'|'}] = t.member[unsigned{'#'}] = ELEMENT_CODED;
  return t;
}

constexpr sexp_byte_class element_class = make_element_class();

// Scans of advanced text for the end of a run of bytes of one class: the
// first byte at or after p[i], and before p[limit], outside the class.
// The first few bytes by the class's table; then sixteen bytes a step by
// comparisons, while p holds sixteen from p[i] before p[limit], up to the
// step that holds a byte outside; then a byte at a time by the table
// again, which has the last word.
#ifdef __SSE2__
inline __m128i bytes_equal(__m128i v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// Whether each byte lies in [low, low + count): moved so that `low` lands
// on the least signed byte, and compared as a signed byte.
inline __m128i bytes_in_range(__m128i v, uint8_t low, uint8_t count) {
  __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + count)));
}

// The classes, sixteen bytes at a time: white space (tab, line feed,
// carriage return, space); a token's bytes (the letters, the digits and
// "*+-./:=_"); a quoted string's plain bytes (all but the quote and the
// backslash).
inline __m128i space_bytes(__m128i v) {
  return _mm_or_si128(_mm_or_si128(bytes_equal(v, ' '), bytes_equal(v, '\n')),
                      _mm_or_si128(bytes_equal(v, '\t'), bytes_equal(v, '\r')));
}

inline __m128i token_bytes(__m128i v) {
  __m128i letters =
      bytes_in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  // "*+", ",", "-./", the digits and ":" lie in a row: all but the comma.
  __m128i marks = _mm_andnot_si128(bytes_equal(v, ','),
                                   bytes_in_range(v, '*', ':' - '*' + 1));
  return _mm_or_si128(_mm_or_si128(letters, marks),
                      _mm_or_si128(bytes_equal(v, '='), bytes_equal(v, '_')));
}

inline __m128i plain_quoted_bytes(__m128i v) {
  return _mm_xor_si128(_mm_or_si128(bytes_equal(v, '\\'), bytes_equal(v, '"')),
                       _mm_set1_epi8(-1));
}

template <__m128i (*Inside)(__m128i)>
inline size_t skip_steps(const uint8_t *p, size_t i, size_t limit) {
  for (; limit - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    auto outside =
        ~static_cast<unsigned>(_mm_movemask_epi8(Inside(v))) & 0xffff;
    if (outside != 0)
      return i + static_cast<unsigned>(__builtin_ctz(outside));
  }
  return i;
}
#define SKIP_STEPS(inside, p, i, limit) skip_steps<inside>(p, i, limit)
#else
#define SKIP_STEPS(inside, p, i, limit) (i)
#endif

// The first few bytes go by the table, which costs less than a step on a
// run as short as most are (a space, a short name); a longer run goes on
// by the steps.
constexpr size_t skip_first = 4;

inline bool skip_few(const uint8_t *p, size_t *i, size_t limit,
                     const sexp_byte_class &table) {
  for (size_t k = 0; k < skip_first; k++, ++*i)
    if (*i >= limit || !table.member[p[*i]])
      return true;
  return false;
}

inline size_t skip_bytes(const uint8_t *p, size_t i, size_t limit,
                         const sexp_byte_class &table) {
  while (i < limit && table.member[p[i]])
    i++;
  return i;
}

inline size_t skip_space(const uint8_t *p, size_t i, size_t limit) {
  if (skip_few(p, &i, limit, sexp_space_class))
    return i;
  return skip_bytes(p, SKIP_STEPS(space_bytes, p, i, limit), limit,
                    sexp_space_class);
}

inline size_t skip_token(const uint8_t *p, size_t i, size_t limit) {
  if (skip_few(p, &i, limit, sexp_token_class))
    return i;
  return skip_bytes(p, SKIP_STEPS(token_bytes, p, i, limit), limit,
                    sexp_token_class);
}

inline size_t skip_plain_quoted(const uint8_t *p, size_t i, size_t limit) {
  if (skip_few(p, &i, limit, sexp_plain_quoted_class))
    return i;
  return skip_bytes(p, SKIP_STEPS(plain_quoted_bytes, p, i, limit), limit,
                    sexp_plain_quoted_class);
}

// The end of a verbatim string in `s` whose length's first digit was
// `first` and whose next byte is s[i], or 0 when the string is malformed
// or does not end by `limit`.
size_t sexp_scan_verbatim(const uint8_t *s, size_t i, size_t limit,
                          uint8_t first, uint32_t *string_length = nullptr) {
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
  if (string_length != nullptr)
    *string_length = static_cast<uint32_t>(length);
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
  if (n < 10) {
    *out++ = static_cast<uint8_t>('0' + n);
  } else if (n < 100) {
    out[0] = static_cast<uint8_t>('0' + n / 10);
    out[1] = static_cast<uint8_t>('0' + n % 10);
    out += 2;
  } else {
    out += kestrel_put_decimal(out, n);
  }
  *out++ = ':';
  return out;
}

// Decodes the coded string whose opening delimiter `delimiter` has been
// taken and whose text begins at s[i], as the plain reader would (white
// space within it is the coder's to skip), into a verbatim string at
// `*out`, which has room for its length prefix and as many bytes as the
// text has (and kestrel_base64_plain_room's), and moves `*out` past it: the end
// of the string in `s`, after the closing delimiter, or 0 when it is malformed
// or does not end by `limit`, which the plain reader then meets. Writes past
// the string's end within that room.
size_t sexp_decode_coded(const uint8_t *s, size_t i, size_t limit,
                         uint8_t delimiter, uint8_t **out) {
  const void *found = memchr(s + i, delimiter, limit - i);
  if (found == nullptr)
    return 0;
  size_t close = static_cast<size_t>(static_cast<const uint8_t *>(found) - s);
  auto count = static_cast<uint32_t>(close - i);
  // Base64 in its plainest form, as short strings mostly are, straight
  // after the prefix of the length its pads give, without a context.
  if (delimiter == '|' && count % 4 == 0) {
    uint32_t pads = count == 0 || s[close - 1] != '=' ? 0
                    : s[close - 2] != '='             ? 1
                                                      : 2;
    uint32_t length = count / 4 * 3 - pads;
    uint8_t *at = put_length_prefix(*out, length);
    if (kestrel_base64_decode_plain(
            at, count, s + i, static_cast<uint32_t>(limit + 1 - i)) == length) {
      *out = at + length;
      return close + 1;
    }
  }
  // Else through the coder: the bytes go after the room of the longest
  // prefix, then move down to the prefix that their number needs.
  constexpr uint32_t prefix_room = 11;
  uint8_t *bytes = *out + prefix_room;
  uint32_t done = count;
  const kestrel_coding *coding =
      delimiter == '#' ? &kestrel_base16 : &kestrel_base64;
  union {
    kestrel_base64_decode_ctx base64;
    kestrel_base16_decode_ctx base16;
  } state;
  coding->decode_init(&state);
  if (!coding->decode_update(&state, &done, bytes, count, s + i) ||
      !coding->decode_final(&state))
    return 0;
  uint8_t digits[prefix_room];
  uint32_t length = kestrel_put_decimal(digits, done);
  digits[length++] = ':';
  memcpy(*out, digits, length);
  memmove(*out + length, bytes, done);
  *out += length + done;
  return close + 1;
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

// The bytes of canonical text taken whole after its first, read where
// they lie; `readable` may be read (the current character and the
// stream's read-ahead stand after them).
struct canonical_cursor {
  const uint8_t *bytes;
  uint32_t pos;
  uint32_t length;
  uint32_t readable;
};

// Writes the verbatim string of the run whose first digit, `digit`, has
// been taken. The run holds only well-formed strings.
void sexp_put_run_string(canonical_cursor *c, uint8_t digit,
                         sexp_output *output) {
  uint32_t n = digit - '0';
  if (n != 0)
    while (c->bytes[c->pos] != ':')
      n = 10 * n + (c->bytes[c->pos++] - '0');
  c->pos++;
  sexp_put_string_bytes(output, SEXP_SYNTAX_ADVANCED, n, c->bytes + c->pos,
                        c->readable - c->pos);
  c->pos += n;
}

void sexp_translate_canonical_items(canonical_cursor *c, sexp_output *output,
                                    uint32_t *count, uint32_t *indent);

// Writes in the advanced syntax, as the walk writes it, the item of the
// run whose first byte `b` has been taken.
void sexp_translate_canonical_item(canonical_cursor *c, uint8_t b,
                                   sexp_output *output, uint32_t indent) {
  if (b == '(') {
    sexp_put_char(output, '(');
    uint32_t count = 0;
    sexp_translate_canonical_items(c, output, &count, &indent);
    c->pos++;
    sexp_put_char(output, ')');
  } else if (b == '[') {
    sexp_put_char(output, '[');
    sexp_put_run_string(c, c->bytes[c->pos++], output);
    c->pos++;
    sexp_put_char(output, ']');
    sexp_put_run_string(c, c->bytes[c->pos++], output);
  } else {
    sexp_put_run_string(c, b, output);
  }
}

// The items of the run up to the close of their list or the run's end:
// items *count on of a list whose items line up at *indent. The run's
// lists close within it and nest no deeper than the parser allows.
void sexp_translate_canonical_items(canonical_cursor *c, sexp_output *output,
                                    uint32_t *count, uint32_t *indent) {
  while (c->pos < c->length && c->bytes[c->pos] != ')') {
    sexp_space_item(output, *count, indent);
    sexp_translate_canonical_item(c, c->bytes[c->pos++], output, *indent);
    (*count)++;
  }
}

// Canonical text put in the advanced syntax in one pass over the
// read-ahead: each element is checked as it is written, straight into room
// of the stream's buffer, and counted as written only once it proves to
// belong to the run, when it ends at the run's own level. What a scan
// would refuse ends the run before the element it is in, and what was
// written of that element is dropped; so is an element that needs more
// room than the buffer has or a string that needs the writer's route of
// pieces, which the run's other route (scan, then write) takes on from.
struct replay {
  const uint8_t *p; // the read-ahead; elements end by p[limit]
  size_t limit;
  size_t i;           // the element at hand's bytes after its first
  size_t n;           // bytes of p that may be read
  uint32_t max_depth; // of lists the run may open
  const sexp_output *output;
  uint8_t *at;        // where the next byte goes in the stream's buffer
  const uint8_t *end; // the end of its room
  uint32_t pos;       // the column at `at`
};

// How the replay of an element or of a list's items ended.
enum replay_end : uint8_t {
  REPLAY_CLOSED,  // written whole: the element, or the list to its close
  REPLAY_REFUSED, // at an element that is not canonical text read ahead
  REPLAY_BROKEN,  // the same inside a list, or a list open at the end
  REPLAY_HANDED,  // at an element for the other route
};

// Room for the line feed and indent (one fixed copy of an indent of up to
// 31 columns) and an opening bracket after it.
constexpr size_t replay_item_room = sexp_room_max + 2;

// Lists nested deeper than this are handed on: data nests a few levels,
// and what is nested deeper still is more often than not too deep to be
// taken at all, or does not close in what is read ahead, which the scan
// finds at less cost than the writing that would be dropped.
constexpr uint32_t replay_depth_max = 64;

// Before item number `count` of a list: the space or the line break the
// walk writes (sexp_space_item), in place.
inline bool replay_space(replay *r, uint32_t count, uint32_t *indent) {
  if (count == 1) {
    *r->at++ = ' ';
    *indent = ++r->pos;
  } else if (count >= 2) {
    if (*indent >= sexp_room_max ||
        static_cast<size_t>(r->end - r->at) < *indent + replay_item_room)
      return false;
    memcpy(r->at, sexp_line_start, sexp_room_max);
    r->at += *indent + 1;
    r->pos = *indent;
  }
  return true;
}

// The verbatim string whose first digit `b` has been taken and whose
// other bytes start at p[i], in place; REPLAY_CLOSED when it is written.
inline replay_end replay_string(replay *r, uint8_t b) {
  uint32_t length;
  size_t next = sexp_scan_verbatim(r->p, r->i, r->limit, b, &length);
  if (next == 0)
    return REPLAY_REFUSED;
  size_t from = next - length;
  uint8_t *placed =
      sexp_place_string(r->output, r->at, r->end, &r->pos, length, r->p + from,
                        static_cast<uint32_t>(r->n - from));
  if (placed == nullptr)
    return REPLAY_HANDED;
  r->at = placed;
  r->i = next;
  return REPLAY_CLOSED;
}

replay_end replay_items(replay *r, uint32_t depth);

// The element that begins with `b`, its other bytes from p[i] on, as item
// number `count` of its list, in place.
[[gnu::always_inline]] inline replay_end replay_element(replay *r, uint8_t b,
                                                        uint32_t depth,
                                                        uint32_t count,
                                                        uint32_t *indent) {
  if (static_cast<size_t>(r->end - r->at) < replay_item_room)
    return REPLAY_HANDED;
  if (b == '(') {
    if (depth == r->max_depth)
      return REPLAY_REFUSED;
    if (depth == replay_depth_max || !replay_space(r, count, indent))
      return REPLAY_HANDED;
    *r->at++ = '(';
    r->pos++;
    replay_end e = replay_items(r, depth + 1);
    if (e != REPLAY_CLOSED)
      return e == REPLAY_REFUSED ? REPLAY_BROKEN : e;
    // replay_items left room for the close.
    *r->at++ = ')';
    r->pos++;
    return REPLAY_CLOSED;
  }
  if (b == '[') {
    if (r->i >= r->limit || r->p[r->i] < '0' || r->p[r->i] > '9')
      return REPLAY_REFUSED;
    if (!replay_space(r, count, indent))
      return REPLAY_HANDED;
    *r->at++ = '[';
    r->pos++;
    replay_end e = replay_string(r, r->p[r->i++]);
    if (e != REPLAY_CLOSED)
      return e;
    if (r->i + 1 >= r->limit || r->p[r->i] != ']' || r->p[r->i + 1] < '0' ||
        r->p[r->i + 1] > '9')
      return REPLAY_REFUSED;
    if (r->at == r->end)
      return REPLAY_HANDED;
    *r->at++ = ']';
    r->pos++;
    r->i += 2;
    return replay_string(r, r->p[r->i - 1]);
  }
  if (b >= '0' && b <= '9') {
    if (!replay_space(r, count, indent))
      return REPLAY_HANDED;
    return replay_string(r, b);
  }
  return REPLAY_REFUSED;
}

// The items of a list `depth` deep whose opening bracket has been taken,
// up to and with its close.
replay_end replay_items(replay *r, uint32_t depth) {
  uint32_t count = 0, indent = 0;
  for (;;) {
    if (r->i >= r->limit)
      return REPLAY_BROKEN; // the list goes on past what is read ahead
    uint8_t b = r->p[r->i++];
    if (b == ')')
      return r->at == r->end ? REPLAY_HANDED : REPLAY_CLOSED;
    replay_end e = replay_element(r, b, depth, count, &indent);
    if (e != REPLAY_CLOSED)
      return e;
    count++;
  }
}

} // namespace

bool sexp_take_advanced_as_canonical(sexp_input *input, uint32_t max_depth,
                                     kestrel_buffer *canonical) {
  if (input->coding || input->ctype != SEXP_NORMAL_CHAR)
    return false;
  const uint8_t *p;
  size_t n = stream_peek_buffered(input->stream, &p);
  if (n == 0 || !sexp_scan_allowed(input, input->advanced_mark, p))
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
    switch (element_class.member[b]) {
    case ELEMENT_SPACE:
      // White space between elements gives nothing.
      i = skip_space(p, i, limit);
      break;
    case ELEMENT_OPEN:
      if (depth == max_depth)
        goto done;
      depth++;
      *out++ = '(';
      break;
    case ELEMENT_CLOSE:
      if (depth == 0)
        goto done;
      depth--;
      *out++ = ')';
      break;
    case ELEMENT_DIGIT: {
      // A verbatim string is canonical as it stands.
      size_t next = sexp_scan_verbatim(p, i, limit, b);
      if (next == 0)
        goto done;
      *out++ = b;
      copy(i, next - i);
      i = next;
      break;
    }
    case ELEMENT_QUOTE: {
      size_t close = skip_plain_quoted(p, i, limit);
      if (close >= limit || p[close] != '"')
        goto done; // an escape, or the string is not read ahead
      out = put_length_prefix(out, close - i);
      copy(i, close - i);
      i = close + 1;
      break;
    }
    case ELEMENT_CODED: {
      size_t next = sexp_decode_coded(p, i, limit, b, &out);
      if (next == 0)
        goto done; // malformed, or not read ahead: the plain way's
      i = next;
      break;
    }
    case ELEMENT_TOKEN: {
      size_t after = skip_token(p, i, limit);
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
    // After each element, and after the white space that mostly follows
    // it (passed over here, as the case above would, without a turn of
    // the switch of its own).
    for (bool spaced = false;; spaced = true) {
      if (depth == 0) {
        end = i;
        out_end = out;
        any = true;
      }
      if (i >= limit) {
        // The element after the run would begin at p[limit].
        sexp_set_mark(input, &input->advanced_mark, p + limit + 1);
        goto marked;
      }
      b = p[i++];
      if (spaced || !sexp_space_class.member[b])
        break;
      i = skip_space(p, i, limit);
    }
  }
done:
  // The element that ends the scan began with b, at p[i - 1].
  sexp_set_mark(input, &input->advanced_mark, p + i);
marked:
  if (!any)
    return false;
  canonical->size = static_cast<uint32_t>(out_end - start);
  input->c = p[end];
  stream_skip_buffered(input->stream, end + 1);
  return true;
}

namespace {

// sexp_take_canonical_text, made once for each `single`, so that the scan
// of many elements tests nothing for it.
template <bool single>
bool take_canonical_text(sexp_input *input, uint32_t max_depth,
                         sexp_canonical_text *run) {
  if (!sexp_canonical_text_may_start(input))
    return false;
  uint8_t c = input->c;
  const uint8_t *p;
  size_t n = stream_peek_buffered(input->stream, &p);
  if (n == 0 || !sexp_scan_allowed(input, input->canonical_text_mark, p))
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
    sexp_set_mark(input, &input->canonical_text_mark, p);
    return false;
  }
  // A single string is whole already; a list ends where it closes.
  if (!single || depth != 0) {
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
        if (--depth == 0) {
          end = i;
          if (single)
            break;
        }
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
      if (depth == 0) {
        end = i;
        if (single)
          break;
      }
    }
  }
  // The scan stopped at the element that begins at p[i]: at depth 0 the
  // one after the run, else one inside a list that did not close, and the
  // rest of the read-ahead goes the plain way. A single element taken
  // whole looked at nothing after it.
  if (!(single && end != 0))
    sexp_set_mark(input, &input->canonical_text_mark,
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

} // namespace

bool sexp_take_canonical_text(sexp_input *input, uint32_t max_depth,
                              sexp_canonical_text *run, bool single) {
  return single ? take_canonical_text<true>(input, max_depth, run)
                : take_canonical_text<false>(input, max_depth, run);
}

void sexp_translate_ahead(sexp_parser *parser, sexp_output *output,
                          kestrel_buffer *scratch) {
  sexp_canonical_text run;
  if (sexp_parse_canonical_text(parser, &run)) {
    sexp_put_char(output, run.first);
    sexp_put_data(output, run.rest_length, run.rest);
  } else if (sexp_parse_advanced_as_canonical(parser, scratch)) {
    sexp_put_data(output, scratch->size, scratch->contents);
  }
}

namespace {

// Canonical text put in the advanced syntax by the run's other route: a
// scan that takes it whole, then a replay of what was taken.
void sexp_translate_canonical_text_twice(sexp_parser *parser,
                                         sexp_output *output, uint32_t *count,
                                         uint32_t *indent) {
  sexp_canonical_text run;
  if (!sexp_parse_canonical_text(parser, &run))
    return;
  // The run, the current character and what the stream has read ahead
  // after them lie in one piece of its buffer.
  const uint8_t *after;
  auto ahead = static_cast<uint32_t>(
      stream_peek_buffered(parser->input->stream, &after));
  canonical_cursor c = {run.rest, 0, run.rest_length,
                        run.rest_length + 1 + ahead};
  sexp_space_item(output, *count, indent);
  sexp_translate_canonical_item(&c, run.first, output, *indent);
  (*count)++;
  sexp_translate_canonical_items(&c, output, count, indent);
}

} // namespace

void sexp_translate_canonical_text(sexp_parser *parser, sexp_output *output,
                                   uint32_t *count, uint32_t *indent) {
  sexp_input *input = parser->input;
  size_t room;
  uint8_t *start = nullptr;
  if (!output->coding && !output->hash && !output->absorb_newline)
    start = stream_room_left(output->stream, &room);
  const uint8_t *p;
  size_t n = stream_peek_buffered(input->stream, &p);
  if (start == nullptr || n == 0 ||
      !sexp_scan_allowed(input, input->canonical_text_mark, p)) {
    sexp_translate_canonical_text_twice(parser, output, count, indent);
    return;
  }
  replay r = {p,
              n - 1,
              0,
              n,
              sexp_max_level + 1 - parser->level,
              output,
              start,
              start + room,
              output->pos};
  // What the run has taken: the elements that ended before p[kept] and
  // what they wrote, before `kept_at`. *count counts only those; *indent
  // may have been set for an item that is then dropped, but the route
  // that writes that item again sets it again.
  size_t kept = 0;
  uint8_t *kept_at = start;
  uint32_t kept_pos = r.pos;
  uint8_t b = input->c;
  replay_end e;
  for (;;) {
    e = replay_element(&r, b, 0, *count, indent);
    if (e != REPLAY_CLOSED)
      break;
    (*count)++;
    kept = r.i;
    kept_at = r.at;
    kept_pos = r.pos;
    if (r.i >= r.limit) {
      e = REPLAY_REFUSED; // the element after the run begins at p[limit]
      break;
    }
    b = p[r.i++];
  }
  if (kept_at != start) {
    stream_commit_buffered(output->stream, kept_at - start);
    output->pos = kept_pos;
    output->absorb_newline = 0;
  }
  if (kept != 0) {
    input->c = p[kept];
    stream_skip_buffered(input->stream, kept + 1);
  }
  // The marks that a scan which stopped where this one did sets: before
  // the element after the run, or over the rest of the read-ahead when the
  // element stopped at was inside a list.
  if (e == REPLAY_REFUSED)
    sexp_set_mark(input, &input->canonical_text_mark,
                  kept == 0 ? p : p + kept + 1);
  else if (e == REPLAY_BROKEN)
    sexp_set_mark(input, &input->canonical_text_mark, p + r.limit + 1);
  else
    sexp_translate_canonical_text_twice(parser, output, count, indent);
}
