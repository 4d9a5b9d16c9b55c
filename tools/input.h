// The converter's reader: a character layer with one character of
// lookahead that can route the stream through one decoder, and a tokenizer
// for the canonical and advanced syntaxes.
//
// Fast paths scan the bytes the stream has read ahead where they lie
// (tools/stream.h) and take runs of them whole. Every scan is paid for, so
// that the time stays linear in the input whatever its shape:
//   - a run of one class of bytes (white space, a token, the plain part of
//     a quoted string), a length prefix and a coded string consume every
//     byte they look at, across refills of the buffer, and so does each
//     short copy of a verbatim string;
//   - a scan for a run of canonical text (sexp_get_run) or for advanced
//     text put in canonical form (sexp_get_canonical_run) consumes what it
//     takes; what it looked at and refused, up to the element it stopped
//     at, is not scanned by the same kind of scan again, which starts
//     again only past that element or after the next refill (sexp_mark).
//     When sexp_get_run stops inside a list, the mark covers the rest of
//     the read-ahead: canonical text seldom stops there but at its end.
// So no input byte is looked at by more than three scans, once by each: a
// scan for each of the two kinds of run and one that consumes it (a run
// of one class, a length prefix, a coded string); the plain path reads it
// once at most besides.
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

// Where a scan of one kind last refused bytes of the read-ahead: while the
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
  sexp_mark run_mark;           // of sexp_get_run
  sexp_mark canonical_run_mark; // of sexp_get_canonical_run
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
// when a scan of this kind has already looked at the current character and
// refused it, and always inside a coded section.
bool sexp_get_run(sexp_input *input, uint32_t max_depth, sexp_run *run);

// Takes a run of advanced text that the reader can put in canonical form
// by itself, when the stream has it read ahead with the character after
// it: white space, bare tokens, quoted strings without escapes, verbatim
// strings and lists of these that close within the run, nested at most
// `max_depth` deep. `canonical` gets their canonical text, the same bytes
// that reading them one token at a time and writing each would give. The
// run ends before anything else, like sexp_get_run's, and the character
// after it becomes current. False, with nothing consumed, when no such run
// starts here, when a scan of this kind has already looked at the current
// character and refused it, and always inside a coded section.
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
