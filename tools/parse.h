// The converter's parser: turns tokens into items, joining display hints to
// their strings, counting list levels and reading transport sections so
// that their callers see only the items of the decoded expression.
#pragma once

#include <cstdint>

#include "cryptolib/kestrel.h"
#include "tools/input.h"
#include "tools/sexp.h"

// The most lists and transport sections the parser lets stand open at
// once: deeper input ends with "Nesting too deep.\n" before the conversion
// walk, which recurses once per list, can exhaust the stack.
constexpr uint32_t sexp_max_level = 10000;

// One item, reused for every item of a run.
struct sexp_compound_token {
  int type;               // SEXP_TOKEN_STRING to SEXP_TOKEN_END
  kestrel_buffer display; // the hint of a SEXP_TOKEN_DISPLAY item
  kestrel_buffer string;  // a string's bytes, or a comment's text
};

// `level` is 1 at the top level and one more for each open list and open
// transport section; `transport` is the level at which the open section's
// contents are read, or 0.
struct sexp_parser {
  sexp_input *input;
  sexp_syntax mode; // the syntax read outside transport sections
  uint32_t level;
  uint32_t transport;
};

void sexp_compound_token_init(sexp_compound_token *token);
void sexp_compound_token_clear(sexp_compound_token *token);

// The input must already hold its first character.
void sexp_parse_init(sexp_parser *parser, sexp_input *input, sexp_syntax mode);

// Reads the next item into `token`: a string, display item, comment, open,
// close or the end of input. Malformed input ends the process.
void sexp_parse(sexp_parser *parser, sexp_compound_token *token);

// Reads one token into `buffer`; anything but a token of kind `kind` ends
// the process with "Syntax error.\n".
void sexp_check_token(sexp_parser *parser, sexp_token kind,
                      kestrel_buffer *buffer);
