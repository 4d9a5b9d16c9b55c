#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/stream_modes.h"
#include "tools/input.h"

namespace {

// The tokens of `text` read in `mode`, written as a readable list: S(...)
// for a string (bytes outside printable ASCII as \xNN), C(...) a comment,
// and ( ) [ ] { } for the brackets and sections, E at the end.
// The stream hands out at most `step` bytes per read, so that block reads
// meet short reads, and buffers in `buffering`; with `pushback` its first
// byte comes back from ungetc.
std::string tokens_of(const std::string &text, sexp_syntax mode, size_t step,
                      stream_mode buffering = STREAM_FULLY_BUFFERED,
                      bool pushback = false) {
  stream_source source{reinterpret_cast<const uint8_t *>(text.data()),
                       text.size(), step};
  FILE *stream = open_source(&source, buffering, pushback);
  sexp_input input;
  kestrel_buffer buffer;
  kestrel_buffer_init(&buffer);
  sexp_input_init(&input, stream);
  sexp_get_char(&input);
  std::string out;
  for (int guard = 0; guard < 1000; guard++) {
    // Inside a transport section the parser asks for canonical tokens.
    sexp_syntax read_mode = input.coding ? SEXP_SYNTAX_CANONICAL : mode;
    sexp_get_token(&input, read_mode, &buffer);
    std::string bytes;
    for (uint32_t i = 0; i < buffer.size; i++) {
      uint8_t c = buffer.contents[i];
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      bytes += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c))
                                     : std::string(hex);
    }
    switch (input.token) {
    case SEXP_TOKEN_STRING:
      out += "S(" + bytes + ")";
      break;
    case SEXP_TOKEN_COMMENT:
      out += "C(" + bytes + ")";
      break;
    case SEXP_TOKEN_OPEN:
      out += "(";
      break;
    case SEXP_TOKEN_CLOSE:
      out += ")";
      break;
    case SEXP_TOKEN_DISPLAY_OPEN:
      out += "[";
      break;
    case SEXP_TOKEN_DISPLAY_CLOSE:
      out += "]";
      break;
    case SEXP_TOKEN_TRANSPORT_OPEN:
      out += "{";
      break;
    case SEXP_TOKEN_CODING_CLOSE:
      out += "}";
      break;
    case SEXP_TOKEN_END:
      out += "E";
      break;
    default:
      out += "?";
    }
    if (input.token == SEXP_TOKEN_END)
      break;
    out += " ";
  }
  // The end is final: asking again gives the end again.
  sexp_get_token(&input, mode, &buffer);
  if (input.token != SEXP_TOKEN_END)
    out += " not final";
  kestrel_buffer_clear(&buffer);
  fclose(stream);
  return out;
}

struct token_row {
  const char *name;
  std::string text;
  sexp_syntax mode;
  const char *tokens;
};

constexpr sexp_syntax A = SEXP_SYNTAX_ADVANCED;
constexpr sexp_syntax C = SEXP_SYNTAX_CANONICAL;

const token_row token_rows[] = {
    {"empty input", "", A, "E"},
    {"white space only", " \t\r\n ", A, "E"},
    {"brackets", "()[]", C, "( ) [ ] E"},
    {"bare tokens", "abc a:b1 *+-./:=_", A, "S(abc) S(a:b1) S(*+-./:=_) E"},
    {"token ends before a parenthesis", "abc(def)", A, "S(abc) ( S(def) ) E"},
    {"empty verbatim", "0:", C, "S() E"},
    {"verbatim keeps every byte", std::string("7:a (\n\0)\xff", 9), C,
     "S(a (\\x0a\\x00)\\xff) E"},
    {"long verbatim read in blocks", "40:" + std::string(40, 'x') + "1:y", C,
     "S(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx) S(y) E"},
    {"quoted with escapes", "\"a\\b\\t\\n\\f\\r\\\\\\\"\\q\\v\"", A,
     "S(a\\x08\\x09\\x0a\\x0c\\x0d\\\"qv) E"},
    {"quoted keeps raw control bytes", "\"a\tb\nc\"", A, "S(a\\x09b\\x0ac) E"},
    {"hex and octal escapes", "\"\\x41\\x6a\\xFF\\o101\\o377\\o000\"", A,
     "S(Aj\\xffA\\xff\\x00) E"},
    {"continuation CR LF", "\"a\\\r\nb\"", A, "S(ab) E"},
    {"continuation LF CR", "\"a\\\n\rb\"", A, "S(ab) E"},
    {"continuation takes one line break", "\"a\\\n\nb\"", A, "S(a\\x0ab) E"},
    {"quote after a continuation is data", "\"a\\\n\"b\"", A, "S(a\"b) E"},
    {"length-prefixed quoted", "2\"\\n\\t\"", A, "S(\\x0a\\x09) E"},
    {"hex string", "#616263#", A, "S(abc) E"},
    {"hex string with spaces and upper case", "# 61 6A 6b\n#", A, "S(ajk) E"},
    {"empty hex string", "##", A, "S() E"},
    {"length-prefixed hex", "3#616263#", C, "S(abc) E"},
    {"base64 string", "|AAEC|", A, "S(\\x00\\x01\\x02) E"},
    {"length-prefixed base64", "1|AA==|", C, "S(\\x00) E"},
    {"comment", "; note\r\n(a)", A, "C(; note\\x0d) ( S(a) ) E"},
    {"comment at the end without line feed", "a;b", A, "S(a) C(;b) E"},
    {"display hint brackets", "[text]abc", A, "[ S(text) ] S(abc) E"},
    {"transport section", "{KDE6YSk=}a", A, "{ ( S(a) ) } S(a) E"},
    {"empty transport section", "{}", A, "{ } E"},
    {"transport section split over lines", "{KDE6\n YSk=}", A,
     "{ ( S(a) ) } E"},
};

void PrintTo(const token_row &row, std::ostream *os) { *os << row.name; }

class TokenTest : public testing::TestWithParam<token_row> {};

TEST_P(TokenTest, WholeAndByteAtATime) {
  const token_row &row = GetParam();
  EXPECT_EQ(tokens_of(row.text, row.mode, 1 << 20), row.tokens);
  EXPECT_EQ(tokens_of(row.text, row.mode, 1), row.tokens);
}

// The reader takes what the stream has read ahead straight from its
// buffer: in every buffering mode, from the pushback area after ungetc and
// from a stream that delivers a byte a read, it reads what getc would.
TEST_P(TokenTest, EveryBufferingMode) {
  const token_row &row = GetParam();
  for (stream_mode buffering : stream_modes)
    for (bool pushback : {false, true})
      for (size_t step : {size_t{1} << 20, size_t{1}, size_t{3}}) {
        SCOPED_TRACE(testing::Message() << stream_mode_names[buffering]
                                        << (pushback ? ", after ungetc" : "")
                                        << ", step " << step);
        EXPECT_EQ(tokens_of(row.text, row.mode, step, buffering, pushback),
                  row.tokens);
      }
}

INSTANTIATE_TEST_SUITE_P(Table, TokenTest, testing::ValuesIn(token_rows),
                         [](const testing::TestParamInfo<token_row> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

} // namespace
