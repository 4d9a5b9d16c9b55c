// The converter's driver as a unit: its options, the records of a
// conversion, the conversion walk and the loop over the expressions of a
// stream. The program's main sets them up from the command line; the fuzz
// targets drive them the same way.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"
#include "tools/input.h"
#include "tools/output.h"
#include "tools/parse.h"

struct conversion_options {
  sexp_syntax syntax;
  int prefer_hex;
  int once;
  int lock;
  uint32_t width;
  const hash_algorithm *hash; // set: write digests, not expressions
};

// The records of one conversion, owned by its caller.
struct conversion {
  sexp_input input;
  sexp_parser parser;
  sexp_compound_token token;
  sexp_output output;
  void *hash_context; // the digest's context in hashing mode, else null
};

// Sets up `conversion` to read `in` and write `out` as `options` say;
// reads nothing.
void conversion_init(conversion *conversion, const conversion_options *options,
                     FILE *in, FILE *out);
// Frees what `conversion` owns.
void conversion_clear(conversion *conversion);

// Fills `options` from the command line; returns only when the program is
// to run. getopt's state must be fresh (optind 1, or 0 to start over).
void parse_options(conversion_options *options, int argc, char **argv);

// Writes the item in `token` in syntax `mode`, reading and writing the rest
// of it through `parser` when it opens a list. Line breaks inside the item
// return to column `indent`.
void sexp_translate_item(sexp_parser *parser, sexp_compound_token *token,
                         sexp_output *output, sexp_syntax mode,
                         uint32_t indent);

// Converts the expressions the parser reads, up to the end of input or,
// with `once`, the first one, each followed by what the syntax or hashing
// mode puts after it. The input must hold its first character, and the
// output must be in hashing mode when options->hash is set.
void convert_expressions(const conversion_options *options, sexp_parser *parser,
                         sexp_compound_token *token, sexp_output *output);
