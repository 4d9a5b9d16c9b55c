// The converter's reader: a character layer with one character of
// lookahead that can route the stream through one decoder, and a tokenizer
// for the canonical and advanced syntaxes.
//
// Each token's bytes are read where the stream holds them read ahead when
// it can (tools/stream.h): a span of one byte class (white space, a
// token, the plain part of a quoted string), a length prefix and a coded
// string consume every byte they look at, across refills of the buffer.
// The runs of many tokens taken whole are tools/token-runs's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"
#include "tools/misc.h"
#include "tools/sexp.h"

enum sexp_char_type : uint32_t {
  SEXP_NORMAL_CHAR = 0,
  SEXP_INPUT_END_CHAR = 1,
  SEXP_CODING_END_CHAR = 2,
};

// Classes of bytes, 1 for the members: the token characters, white space,
// and what a quoted string holds as it stands (all but the quote and the
// backslash).
struct sexp_byte_class {
  uint8_t member[256];
};

constexpr sexp_byte_class sexp_make_token_class() {
  sexp_byte_class t{};
  for (unsigned c = 0; c < 128; c++)
    t.member[c] = sexp_token_chars[c] ? 1 : 0;
  return t;
}

constexpr sexp_byte_class sexp_make_space_class() {
  sexp_byte_class t{};
  t.member[unsigned{'\t'}] = t.member[unsigned{'\n'}] = 1;
  t.member[unsigned{'\r'}] = t.member[unsigned{' '}] = 1;
  return t;
}

constexpr sexp_byte_class sexp_make_plain_quoted_class() {
  sexp_byte_class t{};
  for (unsigned c = 0; c < 256; c++)
    t.member[c] = c != '"' && c != '\\';
  return t;
}

inline constexpr sexp_byte_class sexp_token_class = sexp_make_token_class();
inline constexpr sexp_byte_class sexp_space_class = sexp_make_space_class();
inline constexpr sexp_byte_class sexp_plain_quoted_class =
    sexp_make_plain_quoted_class();

// Where a scan of one kind (tools/token-runs.h) last refused bytes of the
// read-ahead: while the
// stream is on refill `fill`, that kind of scan does not start until the
// read pointer has passed `end`, the byte after the first byte of the
// element it stopped at (or the end of the read-ahead).
struct sexp_mark {
  const uint8_t *end;
  uint64_t fill;
};

// Between calls, `c` and `ctype` describe the first character not yet
// consumed: decoded when a coding is in force, the raw terminator at a
// coding end, and `c` unchanged at the end of input. `fill` counts the
// times the stream may have replaced its read-ahead, so that pointers into
// it are compared only while it stands.
struct sexp_input {
  FILE *stream;
  sexp_char_type ctype;
  uint8_t c;
  uint64_t fill;
  sexp_mark canonical_text_mark; // of sexp_take_canonical_text
  sexp_mark advanced_mark;       // of sexp_take_advanced_as_canonical
  const kestrel_coding *coding;  // null outside coded sections
  union {
    kestrel_base64_decode_ctx base64;
    kestrel_base16_decode_ctx base16;
  } coding_state;
  uint8_t terminator; // the raw byte that ends the coded section
  // Bytes of a base64 section decoded ahead from what the stream has read
  // ahead: decoded[decoded_taken] on are still to come. The stream's read
  // pointer moves on only as each is taken, by the raw characters up to
  // the digit that completes it (decoded_raw), so it stands where
  // decoding a character at a time would leave it.
  uint8_t decoded[48];
  uint8_t decoded_raw[48];
  uint8_t decoded_count, decoded_taken;
  sexp_token token; // kind of the token last read
};

// Sets up the reader on `stream`; reads nothing.
void sexp_input_init(sexp_input *input, FILE *stream);

// Makes the next character current, decoded when a coding is in force.
void sexp_get_char(sexp_input *input);

// The converter's one message for memory that ran out.
[[noreturn]] void sexp_die_out_of_memory();

// Reads the next token in `mode` (canonical or advanced) and leaves its kind
// in input->token. A string's bytes or a comment's text replace the
// contents of `buffer`; other tokens leave it alone. Malformed input ends
// the process with a message.
void sexp_get_token(sexp_input *input, sexp_syntax mode,
                    kestrel_buffer *buffer);
