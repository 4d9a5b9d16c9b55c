// The converter's reader: a character layer with one character of
// lookahead that can route the stream through one decoder, and a tokenizer
// for the canonical and advanced syntaxes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"

enum sexp_syntax : uint32_t {
  SEXP_SYNTAX_CANONICAL = 0,
  SEXP_SYNTAX_ADVANCED = 1,
  SEXP_SYNTAX_TRANSPORT = 2,
};

enum sexp_token : uint32_t {
  SEXP_TOKEN_STRING = 0,
  SEXP_TOKEN_DISPLAY = 1,
  SEXP_TOKEN_COMMENT = 2,
  SEXP_TOKEN_OPEN = 3,
  SEXP_TOKEN_CLOSE = 4,
  SEXP_TOKEN_END = 5,
  SEXP_TOKEN_DISPLAY_OPEN = 6,
  SEXP_TOKEN_DISPLAY_CLOSE = 7,
  SEXP_TOKEN_TRANSPORT_OPEN = 8,
  SEXP_TOKEN_CODING_CLOSE = 9,
};

enum sexp_char_type : uint32_t {
  SEXP_NORMAL_CHAR = 0,
  SEXP_INPUT_END_CHAR = 1,
  SEXP_CODING_END_CHAR = 2,
};

// Between calls, `c` and `ctype` describe the first character not yet
// consumed: decoded when a coding is in force, the raw terminator at a
// coding end, and `c` unchanged at the end of input.
struct sexp_input {
  FILE *stream;
  sexp_char_type ctype;
  uint8_t c;
  const kestrel_coding *coding; // null outside coded sections
  union {
    kestrel_base64_decode_ctx base64;
    kestrel_base16_decode_ctx base16;
  } coding_state;
  uint8_t terminator; // the raw byte that ends the coded section
  sexp_token token;   // kind of the token last read
};

// Sets up the reader on `stream`; reads nothing.
void sexp_input_init(sexp_input *input, FILE *stream);

// Makes the next character current, decoded when a coding is in force.
void sexp_get_char(sexp_input *input);

// Reads the next token in `mode` (canonical or advanced) and leaves its kind
// in input->token. A string's bytes or a comment's text replace the
// contents of `buffer`; other tokens leave it alone. Malformed input ends
// the process with a message.
void sexp_get_token(sexp_input *input, sexp_syntax mode,
                    kestrel_buffer *buffer);
