// The converter's writer: the written form of every string in each syntax,
// coded sections broken into lines at a width, and hashing mode, in which
// the text goes into a hash context and only digests reach the stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"
#include "tools/sexp.h"

// The most bytes one piece of the writer's room holds.
constexpr uint32_t sexp_room_max = 32;

struct sexp_output {
  FILE *stream;
  uint32_t width;               // line width for coded data; 0: no limit
  const kestrel_coding *coding; // the open coded section, or null
  uint32_t coding_column;       // `pos` when the open section began
  int prefer_hex;               // advanced syntax codes strings in base16
  const hash_algorithm *hash;   // set: hashing mode
  void *hash_state;             // the context `hash` works on
  union {
    kestrel_base64_encode_ctx base64;
    kestrel_base16_encode_ctx base16;
  } coding_state;
  uint32_t pos;       // bytes written to the stream since the last line feed
  int absorb_newline; // a soft line break swallows the next hard one
  // A short piece bound for the stream when its buffer cannot take it
  // directly, or for the hash: written from here through stdio, or given
  // to the hash from here.
  uint8_t spill[sexp_room_max];
};

void sexp_output_init(sexp_output *output, FILE *stream, uint32_t width,
                      int prefer_hex);
// Switches to hashing mode; initialises `context` for `hash`.
void sexp_output_hash_init(sexp_output *output, const hash_algorithm *hash,
                           void *context);

// A line feed and `indent` spaces, unless a soft line break just came.
void sexp_put_newline(sexp_output *output, uint32_t indent);
// A hard line break after which the next hard one writes nothing.
void sexp_put_soft_newline(sexp_output *output, uint32_t indent);
// One byte of text: through the open coding, into the hash, or out.
void sexp_put_char(sexp_output *output, uint8_t c);
void sexp_put_data(sexp_output *output, uint32_t length, const uint8_t *bytes);
// The decimal digits of `n`.
void sexp_put_length(sexp_output *output, uint32_t n);
void sexp_put_code_start(sexp_output *output, const kestrel_coding *coding);
void sexp_put_code_end(sexp_output *output);
// One string in the form `mode` calls for: token, quoted or coded in the
// advanced syntax, length-prefixed otherwise.
void sexp_put_string(sexp_output *output, sexp_syntax mode,
                     const kestrel_buffer *string);
// The same for the `n` bytes at `s`, where `readable` bytes may be read: a
// short string is copied 16 bytes at a time where that many can be.
void sexp_put_string_bytes(sexp_output *output, sexp_syntax mode, uint32_t n,
                           const uint8_t *s, uint32_t readable);

// Writing in place: a caller that holds room in the stream's buffer (with
// no coding open and nothing hashed) puts pieces there itself, moves the
// column it keeps, and counts the bytes as written when it is done.
//
// Places the string's advanced form at `at`, room that ends at `end`,
// starting at column *pos, as sexp_put_string_bytes would write it; where
// `readable` bytes of s may be read. Returns the end of what it wrote and
// moves *pos, or null, with nothing counted, when the string needs the
// writer's route of pieces (escapes, a long coded string) or more room.
// Bytes past the returned end, up to `end`, may have been written.
uint8_t *sexp_place_string(const sexp_output *output, uint8_t *at,
                           const uint8_t *end, uint32_t *pos, uint32_t n,
                           const uint8_t *s, uint32_t readable);

// A line feed and the spaces of an indent, with one more space beyond
// them, so that sexp_room_max bytes from either of the first two places
// are a piece of a line break.
inline constexpr uint8_t sexp_line_start[sexp_room_max + 1] = {
    '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Writes the digest of the text hashed since the last one, in base16.
void sexp_put_digest(sexp_output *output);
