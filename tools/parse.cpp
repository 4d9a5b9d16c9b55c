// The converter's parser: items from tokens, hints and transport.
#include "tools/parse.h"

#include "cryptolib/check.h"
#include "tools/misc.h"

namespace {

// Turns tokens into items while two numbers in the parser track nesting: `level` counts open lists
// and sections, and `transport` remembers the level at which a section's contents sit. Each token
// read picks its syntax from `transport`, so setting or clearing that field switches the reader
// between calls. Callers run sexp_parse_init first, then sexp_parse until it yields
// SEXP_TOKEN_END.
sexp_syntax read_mode(const sexp_parser *parser) {
  return parser->transport ? SEXP_SYNTAX_CANONICAL : parser->mode;
}

void raise_level(sexp_parser *parser) {
  // Tested before the increment: with `level` starting at 1, the 10000th open passes at 10000 and
  // the next one, at 10001, dies.
  if (parser->level > sexp_max_level)
    die("Nesting too deep.\n");
  parser->level++;
}

} // namespace

void sexp_compound_token_init(sexp_compound_token *token) {
  token->type = SEXP_TOKEN_STRING;
  kestrel_buffer_init(&token->display);
  kestrel_buffer_init(&token->string);
}

void sexp_compound_token_clear(sexp_compound_token *token) {
  kestrel_buffer_clear(&token->display);
  kestrel_buffer_clear(&token->string);
}

void sexp_parse_init(sexp_parser *parser, sexp_input *input, sexp_syntax mode) {
  parser->input = input;
  parser->mode = mode;
  parser->level = 1;
  parser->transport = 0;
}

void sexp_check_token(sexp_parser *parser, sexp_token kind,
                      kestrel_buffer *buffer) {
  sexp_get_token(parser->input, read_mode(parser), buffer);
  if (parser->input->token != kind)
    die("Syntax error.\n");
}

void sexp_parse(sexp_parser *parser, sexp_compound_token *token) {
  for (;;) {
    sexp_get_token(parser->input, read_mode(parser), &token->string);
    switch (parser->input->token) {
    case SEXP_TOKEN_STRING:
      token->type = SEXP_TOKEN_STRING;
      break;
    case SEXP_TOKEN_OPEN:
      raise_level(parser);
      token->type = SEXP_TOKEN_OPEN;
      return;
    case SEXP_TOKEN_CLOSE:
      // Such a close would end a list opened outside the section. From level 1, a brace gives
      // level 2 and transport 2: `)` dies here, while `(` then `)` goes 3, 2 and completes the
      // section.
      if (parser->level == parser->transport)
        die("Unmatched end of list in transport encoded data.\n");
      if (--parser->level == 0)
        die("Unmatched end of list.\n");
      token->type = SEXP_TOKEN_CLOSE;
      break;
    case SEXP_TOKEN_COMMENT:
      token->type = SEXP_TOKEN_COMMENT;
      return;
    case SEXP_TOKEN_END:
      if (parser->level > 1)
        die("Unexpected end of file.\n");
      token->type = SEXP_TOKEN_END;
      return;
    case SEXP_TOKEN_DISPLAY_OPEN:
      sexp_check_token(parser, SEXP_TOKEN_STRING, &token->display);
      sexp_check_token(parser, SEXP_TOKEN_DISPLAY_CLOSE, &token->display);
      sexp_check_token(parser, SEXP_TOKEN_STRING, &token->string);
      token->type = SEXP_TOKEN_DISPLAY;
      break;
    case SEXP_TOKEN_TRANSPORT_OPEN:
      if (parser->mode == SEXP_SYNTAX_CANONICAL)
        die("Base64 not allowed in canonical mode.\n");
      raise_level(parser);
      // Set after the raise, so it equals `level` again only once a whole expression has been
      // read.
      parser->transport = parser->level;
      continue; // the brace yields no item
    case SEXP_TOKEN_CODING_CLOSE:
      die("Unexpected end of transport encoding.\n");
    case SEXP_TOKEN_DISPLAY_CLOSE:
      die("Syntax error.\n");
    case SEXP_TOKEN_DISPLAY:
      KESTREL_CHECK(!"the tokenizer never yields display items");
    }
    break;
  }

  // Outside a section this returns, since `level` is at least 1 and `transport` is 0.
  if (parser->level != parser->transport)
    return;
  // The item completes the one expression of the open transport section,
  // which must end right here.
  sexp_check_token(parser, SEXP_TOKEN_CODING_CLOSE, &token->string);
  KESTREL_CHECK(parser->transport != 0 && parser->transport == parser->level);
  parser->level--;
  // Cleared only after the closing token, which is still read as canonical.
  parser->transport = 0;
}
