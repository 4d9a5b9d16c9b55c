// The converter's parser on its own: the items it makes of the tokens,
// the list level after each, display hints joined to their strings,
// transport sections opened onto the items inside, and every error it
// reports, with its message and the exit status of die.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/parse.h"

namespace {

// The items of `text` parsed in `mode`, as a readable list: S(bytes) for a
// string, D(hint:bytes) for a display item, C for a comment, ( and ) for
// lists, E for the end; each followed by the parser's level after it.
std::string items_of(const std::string &text, sexp_syntax mode) {
  FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  sexp_input input;
  sexp_parser parser;
  sexp_compound_token token;
  sexp_input_init(&input, stream);
  sexp_get_char(&input);
  sexp_parse_init(&parser, &input, mode);
  sexp_compound_token_init(&token);
  auto bytes = [](const kestrel_buffer &b) {
    return std::string(reinterpret_cast<const char *>(b.contents), b.size);
  };
  std::string out;
  for (uint32_t guard = 0; guard < 3 * sexp_max_level; guard++) {
    sexp_parse(&parser, &token);
    switch (token.type) {
    case SEXP_TOKEN_STRING:
      out += "S(" + bytes(token.string) + ")";
      break;
    case SEXP_TOKEN_DISPLAY:
      out += "D(" + bytes(token.display) + ":" + bytes(token.string) + ")";
      break;
    case SEXP_TOKEN_COMMENT:
      out += "C";
      break;
    case SEXP_TOKEN_OPEN:
      out += "(";
      break;
    case SEXP_TOKEN_CLOSE:
      out += ")";
      break;
    case SEXP_TOKEN_END:
      out += "E";
      break;
    default:
      out += "?";
    }
    out += std::to_string(parser.level);
    if (token.type == SEXP_TOKEN_END)
      break;
    out += " ";
  }
  sexp_compound_token_clear(&token);
  fclose(stream);
  return out;
}

struct parse_row {
  const char *name;
  std::string text;
  sexp_syntax mode;
  std::string items; // or, for a failure, the message
  bool fails = false;
};

void PrintTo(const parse_row &row, std::ostream *os) { *os << row.name; }

const sexp_syntax advanced = SEXP_SYNTAX_ADVANCED;
const sexp_syntax canonical = SEXP_SYNTAX_CANONICAL;

const parse_row rows[] = {
    {"nested_lists", "(a (b c))", advanced, "(2 S(a)2 (3 S(b)3 S(c)3 )2 )1 E1"},
    {"canonical_lists", "(1:a(1:b))", canonical, "(2 S(a)2 (3 S(b)3 )2 )1 E1"},
    {"top_level_strings", "a b", advanced, "S(a)1 S(b)1 E1"},
    {"display_hint_joins_its_string", "([text/plain]abc)", advanced,
     "(2 D(text/plain:abc)2 )1 E1"},
    {"canonical_display_hint", "[1:h]1:x", canonical, "D(h:x)1 E1"},
    {"comments_are_items", "; one\n(a)", advanced, "C1 (2 S(a)2 )1 E1"},
    // "(1:a)" in base64: the braces give no item, the level counts them.
    {"transport_section_opens_onto_its_items", "{KDE6YSk=} b", advanced,
     "(3 S(a)3 )1 S(b)1 E1"},
    {"transport_section_of_one_string", "{MTph}", advanced, "S(a)1 E1"},
    {"empty_input", "", advanced, "E1"},
    // Each error ends the run through die.
    {"close_at_the_top", "a )", advanced, "Unmatched end of list.\n", true},
    {"end_inside_a_list", "(a (b)", advanced, "Unexpected end of file.\n",
     true},
    {"hint_without_its_string", "([a])", advanced, "Syntax error.\n", true},
    {"bracket_where_an_item_belongs", "(])", advanced, "Syntax error.\n", true},
    // The tokenizer refuses the brace before the parser sees it.
    {"transport_in_canonical_mode", "{MTph}", canonical,
     "Unexpected transport data in canonical mode.\n", true},
    // ")" and "1:a1:b" in base64.
    {"close_past_the_transport_section", "({KQ==})", advanced,
     "Unmatched end of list in transport encoded data.\n", true},
    {"two_items_in_a_transport_section", "{MTphMTpi}", advanced,
     "Syntax error.\n", true},
    {"nesting_past_the_bound", std::string(sexp_max_level + 1, '('), advanced,
     "Nesting too deep.\n", true},
    {"transport_sections_count_as_levels",
     std::string(sexp_max_level - 1, '(') + "{KDE6YSk=}", advanced,
     "Nesting too deep.\n", true},
};

class ParseTest : public testing::TestWithParam<parse_row> {};

TEST_P(ParseTest, ItemsAndErrors) {
  const parse_row &row = GetParam();
  if (!row.fails) {
    EXPECT_EQ(items_of(row.text, row.mode), row.items);
    return;
  }
  EXPECT_EXIT(items_of(row.text, row.mode), testing::ExitedWithCode(1),
              "^" + row.items + "$");
}

// The deepest nesting the bound allows parses.
TEST(ParseTest, NestingUpToTheBound) {
  std::string deep =
      std::string(sexp_max_level, '(') + "a" + std::string(sexp_max_level, ')');
  std::string items = items_of(deep, advanced);
  EXPECT_EQ(items.substr(items.size() - 6), " )1 E1");
  EXPECT_NE(items.find("S(a)" + std::to_string(sexp_max_level + 1)),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, ParseTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<parse_row> &row) {
                           return std::string(row.param.name);
                         });

} // namespace
