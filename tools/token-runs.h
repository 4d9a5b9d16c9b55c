// The converter's fast path: runs of many tokens that it takes whole from
// the bytes the stream has read ahead, where they lie (tools/stream.h),
// and writes again without a token at a time through the parser and the
// walk. Two kinds:
//   - canonical text, handed on as it stands: verbatim strings, display
//     hints of two of them, and lists of these;
//   - advanced text put in canonical form here: white space, bare tokens,
//     quoted strings without escapes, verbatim strings and lists of these.
// A run is taken where it starts and the stream holds all of it with the
// byte after it; outside transport sections; never inside a coded one.
// What it does not take, the plain path of tools/input and tools/parse
// reads as usual, with the same result byte for byte, message for message.
//
// Every scan is paid for, so that the time stays linear in the input
// whatever its shape. A scan consumes what it takes; what it looked at and
// refused, up to the element it stopped at, is not scanned by the same
// kind again, which starts again only past that element or after the next
// refill (the marks of sexp_input). When a scan for canonical text stops
// inside a list, its mark covers the rest of the read-ahead: canonical
// text seldom stops there but at its end. With the spans of the reader's
// tokens, which consume what they look at, no input byte is looked at by
// more than three scans, once by each: one for each kind of run and one
// that consumes it; the plain path reads it once at most besides. In the
// advanced syntax, canonical text is written as it is scanned, in one
// pass; an element that pass hands on (it needs more room than the
// output's buffer has, or the writer's route of pieces) is scanned once
// more by the scan that takes it whole, which then consumes it.
#pragma once

#include <cstdint>

#include "cryptolib/kestrel.h"
#include "tools/input.h"
#include "tools/output.h"
#include "tools/parse.h"

// Canonical text taken whole: the character that was current and the bytes
// after it, which lie in the stream's buffer and stay valid until the
// stream is read again.
struct sexp_canonical_text {
  uint8_t first;
  uint32_t rest_length;
  const uint8_t *rest;
};

// Takes canonical text that begins with the current character, nested at
// most `max_depth` deep, whose lists close within it. It ends before
// anything else (the close of an enclosing list, white space, any other
// string form, a string not read ahead yet); the character after it
// becomes current. False, with nothing consumed, when none starts here,
// when a scan of this kind has already looked at the current character and
// refused it, and always inside a coded section. With `single`, the run
// ends after its first element, and nothing after that is looked at.
bool sexp_take_canonical_text(sexp_input *input, uint32_t max_depth,
                              sexp_canonical_text *run, bool single = false);

// Takes advanced text that can be put in canonical form here, nested at
// most `max_depth` deep, whose lists close within it. `canonical` gets its
// canonical text, the same bytes that reading it one token at a time and
// writing each would give. It ends before anything else, like
// sexp_take_canonical_text, and on the same terms.
bool sexp_take_advanced_as_canonical(sexp_input *input, uint32_t max_depth,
                                     kestrel_buffer *canonical);

// Whether canonical text can start at the current character: a quick test
// that callers make before sexp_take_canonical_text, which it implies.
inline bool sexp_canonical_text_may_start(const sexp_input *input) {
  uint8_t c = input->c;
  return (c == '(' || c == '[' || (c >= '0' && c <= '9')) &&
         input->ctype == SEXP_NORMAL_CHAR && !input->coding;
}

// Takes canonical text (sexp_take_canonical_text) within the parser's
// nesting bound, outside transport sections. Its lists close within it, so
// the level stays as it was.
inline bool sexp_parse_canonical_text(sexp_parser *parser,
                                      sexp_canonical_text *run) {
  if (!sexp_canonical_text_may_start(parser->input) || parser->transport)
    return false;
  return sexp_take_canonical_text(parser->input,
                                  sexp_max_level + 1 - parser->level, run);
}

// Takes one element of canonical text (sexp_take_canonical_text), a whole
// expression at the top level, on the same terms.
inline bool sexp_parse_canonical_element(sexp_parser *parser,
                                         sexp_canonical_text *run) {
  if (!sexp_canonical_text_may_start(parser->input) || parser->transport)
    return false;
  return sexp_take_canonical_text(
      parser->input, sexp_max_level + 1 - parser->level, run, true);
}

// Takes advanced text put in canonical form (sexp_take_advanced_as_canonical)
// on the same terms, when the parser reads the advanced syntax.
inline bool sexp_parse_advanced_as_canonical(sexp_parser *parser,
                                             kestrel_buffer *canonical) {
  // The close of the list at hand ends the run before it begins.
  if (parser->mode != SEXP_SYNTAX_ADVANCED || parser->transport ||
      parser->input->c == ')')
    return false;
  return sexp_take_advanced_as_canonical(
      parser->input, sexp_max_level + 1 - parser->level, canonical);
}

// In the canonical syntax: writes the run that starts here, if one does,
// as the next items of the list at hand. Canonical text goes out as it
// stands; advanced text as its canonical form, made in `scratch`.
void sexp_translate_ahead(sexp_parser *parser, sexp_output *output,
                          kestrel_buffer *scratch);

// In the advanced syntax: writes the items of the canonical text that
// starts here, if any does, as the walk would write them as the next
// items of the list at hand, *count on, lined up at *indent
// (tools/layout.h): straight into the output stream's buffer as they are
// scanned, where it can be written in place. The quick test is inline,
// where the walk calls, since most items of advanced text fail it.
void sexp_translate_canonical_text(sexp_parser *parser, sexp_output *output,
                                   uint32_t *count, uint32_t *indent);
inline void sexp_translate_ahead_advanced(sexp_parser *parser,
                                          sexp_output *output, uint32_t *count,
                                          uint32_t *indent) {
  if (sexp_canonical_text_may_start(parser->input) && !parser->transport)
    sexp_translate_canonical_text(parser, output, count, indent);
}
