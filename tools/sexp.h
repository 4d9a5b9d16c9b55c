// The converter's vocabulary, shared by its reader, parser and writer: the
// syntaxes and the kinds of token.
#pragma once

#include <cstdint>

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
