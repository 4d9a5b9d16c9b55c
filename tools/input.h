// The converter's reader: a character layer with one character of
// lookahead that can route the stream through one decoder, and a tokenizer
// for the canonical and advanced syntaxes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"
#include "tools/sexp.h"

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

// A run of canonical text that the reader hands on whole: the character
// that was current and the bytes after it, which lie in the stream's
// buffer and stay valid until the stream is read again.
struct sexp_run {
  uint8_t first;
  uint32_t rest_length;
  const uint8_t *rest;
};

// Takes a run of canonical text that begins with the current character,
// when the stream has all of it read ahead, with the character after it:
// length-prefixed verbatim strings, display hints of two of them, and
// lists of these that close within the run, nested at most `max_depth`
// deep. The run ends before anything else (the close of an enclosing
// list, white space, any other string form, a string not read ahead yet),
// so that what follows is read as usual; the character after it becomes
// current. False, with nothing consumed, when no such run starts here,
// and always inside a coded section.
bool sexp_get_run(sexp_input *input, uint32_t max_depth, sexp_run *run);

// Takes a run of advanced text that the reader can put in canonical form
// by itself, when the stream has it read ahead with the character after
// it: white space, bare tokens, quoted strings without escapes, verbatim
// strings and lists of these that close within the run, nested at most
// `max_depth` deep. `canonical` gets their canonical text, the same bytes
// that reading them one token at a time and writing each would give. The
// run ends before anything else, like sexp_get_run's, and the character
// after it becomes current. False, with nothing consumed, when no such run
// starts here, and always inside a coded section.
bool sexp_get_canonical_run(sexp_input *input, uint32_t max_depth,
                            kestrel_buffer *canonical);

// Whether a run can start at the current character: a quick test that
// callers make before sexp_get_run, which it implies.
inline bool sexp_run_may_start(const sexp_input *input) {
  uint8_t c = input->c;
  return (c == '(' || c == '[' || (c >= '0' && c <= '9')) &&
         input->ctype == SEXP_NORMAL_CHAR && !input->coding;
}

// Reads the next token in `mode` (canonical or advanced) and leaves its kind
// in input->token. A string's bytes or a comment's text replace the
// contents of `buffer`; other tokens leave it alone. Malformed input ends
// the process with a message.
void sexp_get_token(sexp_input *input, sexp_syntax mode,
                    kestrel_buffer *buffer);
