/*
 * Runs the converter program named by TREE_RECAST as a separate process and compares its output,
 * error text and exit status with expected values. A table of fixed cases feeds one parameterised
 * test, in which expect_cli_row takes a row and does the checking. The tests after it cover what a
 * fixed row cannot hold: very deep nesting, a limit on CPU time, random expressions and a lock
 * held by another process. The random test generates canonical text, sends it through the
 * converter twice and expects the same bytes back, so it needs no stored answers. It also hashes
 * each expression in this process to check the converter's digests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cryptolib/kestrel.h"
#include "tests/cli_table.h"
#include "tests/run_program.h"

namespace {

// Matched in full by the --help rows, which expect it on standard output with status 0, even when
// the option is shortened to --he or followed by words that would be errors alone.
const std::string usage_text =
    "Usage: tree-recast [OPTION...]\n"
    "  Conversion:     tree-recast [OPTION...] <INPUT-SEXP\n"
    "  Fingerprinting: tree-recast --hash=HASH <INPUT-SEXP\n"
    "\n"
    "Reads an s-expression on stdin, and outputs the same\n"
    "sexp on stdout, possibly with a different syntax.\n"
    "\n"
    "       --hash[=ALGORITHM]   Outputs only the hash of the expression.\n"
    "                            Available hash algorithms:\n"
    "                            md5, sha1, sha256 (default is sha1).\n"
    "   -s, --syntax=SYNTAX      The syntax used for the output. Available\n"
    "                            variants: advanced, hex, transport, "
    "canonical\n"
    "       --once               Process only the first s-expression.\n"
    "   -w, --width=WIDTH        Linewidth for base64 encoded data.\n"
    "                            Zero means no limit.\n"
    "       --lock               Lock output file.\n"
    "       --raw-hash           Alias for --hash, for compatibility\n"
    "                            with plover-1.x.\n"
    "\n"
    "Report bugs to <kestrel-bugs@example.org>.\n";
// Expected on standard error while the status stays 0. Only -s after --hash brings it out; with -s
// first, --hash has the last word and nothing is reported.
const std::string warning =
    "tree-recast: Combining --hash and -s usually makes no sense.\n";
// Also the answer to "--hash md5": a long option's optional argument has to be attached with "=",
// so the separate word md5 counts as a stray argument.
const std::string no_arguments =
    "tree-recast: Command line takes no arguments, only options.\n";
// A top-level comment counts as an item of its own in hash mode but adds no bytes to the hash, so
// it yields the digest of empty input on a line before that of the real expression.
const std::string sha1_empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709\n";
// Each digest constant ends in a line feed so that rows can join them in the order of the input's
// expressions. The hash_narrow row shows this same digest cut by -w 16 into lines of 16, 16 and 8
// digits, 40 in all.
const std::string sha1_list_a = "b24dd19b78abb917b5c3618fa2e0a4f84eb3d15c\n";
const std::string sha1_b = "60d390029edfc3f76a58fd73fabb829e2215e621\n";
const std::string nested = "(a (b c d) e)";
// The first two items of a list share a line, and later ones line up under the second. So d is
// indented by 6, below c, and e by 3, below the inner parenthesis.
const std::string nested_advanced = "(a (b c\n      d)\n   e)\n";
// 61 bytes of 0xff: 81 "/" and "w==" in base64, 122 hex digits.
const std::string binary_input = "61:" + std::string(61, '\xff');
// For output small enough to stay in the stdio buffer until the end, where the error first shows
// in the last flush. The row with 200000 bytes fills the buffer earlier and expects "Write failed"
// instead.
const std::string full_flush =
    "Final fflush failed: No space left on device.\n";

// Positional rows give name, arguments, input, output, error text and status; rows that also set a
// path use designators. The strings used here must be defined above, since a file's globals are
// initialised in order. In the width rows the limit covers indentation and delimiters: at 72, "(a
// |" takes 4 columns and leaves 68 digits, and 13 of the 81 slashes go to the next line. A width
// too small still leaves ten digits a line, so 122 hex digits make twelve full lines and one of
// two.
const cli_row rows[] = {
    // The command line.
    {"help", {"--help"}, "", usage_text, "", 0},
    {"help_prefix", {"--he"}, "", usage_text, "", 0},
    {"help_ignores_what_follows",
     {"--help", "extra", "--bogus"},
     "",
     usage_text,
     "",
     0},
    {"version", {"--version"}, "", "tree-recast (kestrel 2.7)\n", "", 0},
    {"version_short", {"-V"}, "", "tree-recast (kestrel 2.7)\n", "", 0},
    {.name = "help_to_full_device",
     .args = {"--help"},
     .input = "",
     .out = "",
     .err = "Write failed: No space left on device\n",
     .status = 1,
     .output_path = "/dev/full"},
    {"unknown_option",
     {"--bogus"},
     "",
     "",
     "tree-recast: unrecognized option '--bogus'\n",
     1},
    {"missing_argument",
     {"-s"},
     "",
     "",
     "tree-recast: option requires an argument -- 's'\n",
     1},
    {"ambiguous_prefix",
     {"--h"},
     "",
     "",
     "tree-recast: option '--h' is ambiguous; possibilities: '--help' "
     "'--hash'\n",
     1},
    {"bad_syntax",
     {"-s", "Canonical"},
     "a",
     "",
     "Available syntax variants: advanced, transport, canonical\n",
     1},
    {"syntax_prefix", {"--syn=canonical"}, "(a)", "(1:a)", "", 0},
    {"width_empty", {"-w", ""}, "", "", "tree-recast: Invalid width `'.\n", 1},
    {"width_trailing",
     {"--width=12x"},
     "",
     "",
     "tree-recast: Invalid width `12x'.\n",
     1},
    {"width_negative",
     {"-w", "-1"},
     "",
     "",
     "tree-recast: Invalid width `-1'.\n",
     1},
    {"width_beyond_32_bits",
     {"-w", "4294967296"},
     "",
     "",
     "tree-recast: Invalid width `4294967296'.\n",
     1},
    {"positional_argument", {"file"}, "", "", no_arguments, 1},
    {"hash_name_as_separate_word", {"--hash", "md5"}, "", "", no_arguments, 1},
    {"unknown_hash",
     {"--hash=sha512"},
     "",
     "",
     "tree_recast: Unknown hash algorithm `sha512'\n",
     1},
    {"hash_name_exact",
     {"--hash=SHA1"},
     "",
     "",
     "tree_recast: Unknown hash algorithm `SHA1'\n",
     1},

    // The driver's loop.
    {"empty_input", {}, "", "", "", 0},
    {"white_space_only", {}, " \n\t ", "", "", 0},
    {"once_without_input",
     {"--once"},
     " ",
     "",
     "tree-recast: No input expression.\n",
     1},
    {"once_takes_the_first", {"--once"}, "a b c", "a\n", "", 0},
    {"once_reads_the_next_item",
     {"--once"},
     "(a) )",
     "(a)\n",
     "Unmatched end of list.\n",
     1},
    {"expressions_in_turn", {}, "a (b) \"c d\"", "a\n(b)\n\"c d\"\n", "", 0},
    {"canonical_back_to_back",
     {"-s", "canonical"},
     "a (b) c",
     "1:a(1:b)1:c",
     "",
     0},
    {"earlier_output_stays",
     {},
     "(a) (b",
     "(a)\n(b",
     "Unexpected end of file.\n",
     1},

    // Layout in the advanced syntax.
    {"layout", {}, nested, nested_advanced, "", 0},
    {"layout_from_canonical",
     {},
     "(1:a(1:b1:c1:d)1:e)",
     nested_advanced,
     "",
     0},
    {"empty_list", {}, "()", "()\n", "", 0},
    {"empty_list_canonical", {"-s", "canonical"}, "()", "()", "", 0},
    {"empty_list_hex", {"-s", "hex"}, "()", "()\n", "", 0},
    {"empty_list_transport", {"-s", "transport"}, "()", "{KCk=}\n", "", 0},
    {"comment_at_top_level", {}, "; note\n(a)", "; note\n(a)\n", "", 0},
    {"comment_at_top_level_canonical",
     {"-s", "canonical"},
     "; note\n(a)",
     "(1:a)",
     "",
     0},
    {"comment_at_top_level_transport",
     {"-s", "transport"},
     "; note\n(a)",
     "{}\n{KDE6YSk=}\n",
     "",
     0},
    {"comment_at_top_level_hash",
     {"--hash"},
     "; note\n(a)",
     sha1_empty + sha1_list_a,
     "",
     0},
    {"comment_first_in_list", {}, "(;c\na b)", "(;c\n a\n b)\n", "", 0},
    {"comment_last_in_list", {}, "(a b ;c\n)", "(a b\n   ;c\n   )\n", "", 0},
    {"comment_second_in_list", {}, "(a ;c\nb)", "(a ;c\n   b)\n", "", 0},
    {"comment_keeps_carriage_return",
     {},
     "(a ;c\r\nb)",
     "(a ;c\r\n   b)\n",
     "",
     0},
    {"comments_dropped_in_canonical",
     {"-s", "canonical"},
     "(a ;c\nb)",
     "(1:a1:b)",
     "",
     0},

    // Strings and display hints in every syntax.
    {"string_forms",
     {},
     "(\"abc\" \"a b\" \"123\" #00# \"\" 3:a\tb)",
     "(abc \"a b\"\n     \"123\"\n     |AA==|\n     \"\"\n     \"a\\tb\")\n",
     "",
     0},
    {"string_forms_hex",
     {"-s", "hex"},
     "(|AAEC| \"x\")",
     "(#000102# x)\n",
     "",
     0},
    {"hex_is_kept_by_a_later_advanced",
     {"-s", "hex", "-s", "advanced"},
     "|AAEC|",
     "#000102#\n",
     "",
     0},
    {"display_hint",
     {},
     "[text/plain]\"hi there\"",
     "[text/plain]\"hi there\"\n",
     "",
     0},
    {"display_hint_spaced", {"-s", "canonical"}, "[ t ]  x", "[1:t]1:x", "", 0},
    {"display_hint_transport",
     {"-s", "transport"},
     "[t]x",
     "{WzE6dF0xOng=}\n",
     "",
     0},
    {"transport_in", {}, "{KDE6YSk=}", "(a)\n", "", 0},
    {"transport_out", {"-s", "transport"}, "(a)", "{KDE6YSk=}\n", "", 0},
    {"transport_element_of_list", {}, "(a {MTpi} c)", "(a b\n   c)\n", "", 0},
    {"transport_wrapped",
     {"-s", "transport", "-w", "10"},
     "(abc def ghi jkl)",
     "{KDM6YWJjMz\n pkZWYzOmdo\n aTM6amtsKQ==}\n",
     "",
     0},

    // Widths.
    {"width_72",
     {},
     "(a " + binary_input + ")",
     "(a |" + std::string(68, '/') + "\n    " + std::string(13, '/') +
         "w==|)\n",
     "",
     0},
    {"width_0",
     {"-w", "0"},
     "(a " + binary_input + ")",
     "(a |" + std::string(81, '/') + "w==|)\n",
     "",
     0},
    {"width_hexadecimal",
     {"-w", "0x20"},
     binary_input,
     "|" + std::string(31, '/') + "\n " + std::string(31, '/') + "\n " +
         std::string(19, '/') + "w==|\n",
     "",
     0},
    {"width_small_keeps_ten",
     {"-w", "5", "-s", "hex"},
     "(abc " + binary_input + ")",
     "(abc #ffffffffff\n      ffffffffff\n      ffffffffff\n"
     "      ffffffffff\n      ffffffffff\n      ffffffffff\n"
     "      ffffffffff\n      ffffffffff\n      ffffffffff\n"
     "      ffffffffff\n      ffffffffff\n      ffffffffff\n      ff#)\n",
     "",
     0},

    // Hashing.
    {"hash_default_sha1",
     {"--hash"},
     "(a) b (a)",
     sha1_list_a + sha1_b + sha1_list_a,
     "",
     0},
    {"raw_hash", {"--raw-hash"}, "(a)", sha1_list_a, "", 0},
    {"hash_md5",
     {"--hash=md5"},
     "(a)",
     "c3806ab9af817a32409e3ced7ee44132\n",
     "",
     0},
    {"hash_sha256",
     {"--hash=sha256"},
     "(a)",
     "e4eff4a2db39e6b96836fac9d8717537a467e9a3005841f1d4c43c25b299b676\n",
     "",
     0},
    {"hash_narrow",
     {"--hash", "-w", "16"},
     "(a)",
     "b24dd19b78abb917\nb5c3618fa2e0a4f8\n4eb3d15c\n",
     "",
     0},
    {"syntax_before_hash",
     {"-s", "advanced", "--hash"},
     "(a)",
     sha1_list_a,
     "",
     0},
    // The advanced text "(a)" goes into the hash.
    {"syntax_after_hash_warns",
     {"--hash", "-s", "advanced"},
     "(a)",
     "1ca0792d058b66b804e3d60434c21c58281713ee\n",
     warning,
     0},

    // Malformed input, and the messages of the parser.
    {"unmatched_close", {}, ")", "", "Unmatched end of list.\n", 1},
    {"end_inside_list", {}, "(a (b)", "(a (b)", "Unexpected end of file.\n", 1},
    {"stray_display_close", {}, "(a ] b)", "(a", "Syntax error.\n", 1},
    {"display_hint_list", {}, "[(a)]b", "", "Syntax error.\n", 1},
    {"display_hint_without_string", {}, "[a]", "", "Syntax error.\n", 1},
    {"display_hint_with_comment", {}, "[;c\na]b", "", "Syntax error.\n", 1},
    {"transport_empty",
     {},
     "{}",
     "",
     "Unexpected end of transport encoding.\n",
     1},
    {"transport_two_expressions", {}, "{MTphMTpi}", "", "Syntax error.\n", 1},
    {"transport_open_list",
     {},
     "{KDE6YQ==}",
     "(a",
     "Unexpected end of transport encoding.\n",
     1},
    {"transport_extra_close",
     {},
     "{KSk=}",
     "",
     "Unmatched end of list in transport encoded data.\n",
     1},
    {"transport_white_space",
     {},
     "{KDE6YSAxOmIp}",
     "(a",
     "Whitespace encountered in canonical mode.\n",
     1},
    {"transport_nested",
     {},
     "{ew==}",
     "",
     "Unexpected transport data in canonical mode.\n",
     1},
    {"transport_comment",
     {},
     "{Ow==}",
     "",
     "Comment encountered in canonical mode.\n",
     1},
    {"transport_advanced_string",
     {},
     "{YWJj}",
     "",
     "Encountered advanced string in canonical mode.\n",
     1},
    {"transport_quoted_string",
     {},
     "{MSJhIg==}",
     "",
     "Encountered quoted string in canonical mode.\n",
     1},
    {"transport_coded_string",
     {},
     "{MSM2MSM=}",
     "",
     "Coded string in transport data.\n",
     1},
    {"transport_unterminated",
     {},
     "{KDE6",
     "(",
     "Unexpected end of file in coded data.\n",
     1},
    {"transport_invalid_coding", {}, "{KD!6}", "", "Invalid coded data.\n", 1},
    {"transport_inside_token", {}, "{MTp}", "", "Unexpected end of file.\n", 1},
    {"transport_brace_outside", {}, "}", "", "Invalid token.\n", 1},

    // The messages of the reader.
    {.name = "read_error",
     .args = {},
     .input = "",
     .out = "",
     .err = "Read error: Is a directory\n",
     .status = 1,
     .input_path = "/"},
    {"hex_unterminated",
     {},
     "#616",
     "",
     "Unexpected end of file in coded data.\n",
     1},
    {"hex_invalid_digit", {}, "#6g#", "", "Invalid coded data.\n", 1},
    {"hex_odd_digits", {}, "#616#", "", "Invalid coded data.\n", 1},
    {"base64_after_padding", {}, "|Zg==Zg==|", "", "Invalid coded data.\n", 1},
    {"verbatim_cut_short", {}, "3:ab", "", "Unexpected end of file.\n", 1},
    {"length_cut_short", {}, "12", "", "Unexpected end of file.\n", 1},
    {"huge_length", {}, "4294967295:abc", "", "Unexpected end of file.\n", 1},
    {"length_too_large",
     {},
     "4294967296:abc",
     "",
     "String length too large.\n",
     1},
    {"leading_zero", {}, "00:", "", "Invalid string.\n", 1},
    {"empty_verbatim", {}, "0:", "\"\"\n", "", 0},
    {"digit_then_letters", {}, "3abc", "", "Invalid string.\n", 1},
    {"vertical_tab", {}, "\v", "", "Invalid token.\n", 1},
    {"form_feed", {}, "\f", "", "Invalid token.\n", 1},
    {"high_byte", {}, "\xc3", "", "Invalid token.\n", 1},
    {"quoted_unterminated", {}, "\"abc", "", "Unexpected end of file.\n", 1},
    {"quoted_short", {}, "3\"ab\"", "", "Unexpected end of string.\n", 1},
    {"quoted_long",
     {},
     "1\"ab\"",
     "",
     "Quoted string longer than expected.\n",
     1},
    {"quoted_exact", {}, "2\"\\n\\t\"", "\"\\n\\t\"\n", "", 0},
    {"coded_long", {}, "2#616263#", "", "Coded string too long.\n", 1},
    {"coded_short", {}, "4#616263#", "", "Unexpected end of file.\n", 1},
    {"coded_exact", {}, "3#616263# 3|YWJj|", "abc\nabc\n", "", 0},
    {"hex_escape_bad_digit",
     {},
     "\"\\x4g\"",
     "",
     "Invalid escape in quoted string.\n",
     1},
    {"octal_escape_too_large",
     {},
     "\"\\o400\"",
     "",
     "Invalid escape in quoted string.\n",
     1},
    {"octal_escape_short",
     {},
     "\"\\o12\"",
     "",
     "Invalid escape in quoted string.\n",
     1},
    {"escapes", {}, "\"\\x41\\o102\\q\\v\\\"\"", "\"ABqv\\\"\"\n", "", 0},

    // Output that cannot be written.
    {.name = "small_output_to_full_device",
     .args = {},
     .input = "(a)",
     .out = "",
     .err = full_flush,
     .status = 1,
     .output_path = "/dev/full"},
    {.name = "large_output_to_full_device",
     .args = {"-s", "canonical"},
     .input = "(" + std::string(200000, 'a') + ")",
     .out = "",
     .err = "Write failed: No space left on device\n",
     .status = 1,
     .output_path = "/dev/full"},
};

// Runs the converter on `input`.
program_result recast(const std::vector<std::string> &args,
                      const std::string &input) {
  // Everything except the input keeps its default. Tests that need a CPU allowance or a closed
  // output fill in a setup of their own.
  program_setup setup;
  setup.input = input;
  return run_program(TREE_RECAST, args, setup);
}

// Empty because it only makes a cli_row the test's parameter; no state is shared between rows.
class TreeRecastCliTest : public testing::TestWithParam<cli_row> {};

TEST_P(TreeRecastCliTest, Run) { expect_cli_row(TREE_RECAST, GetParam()); }

// Each row becomes a test of its own, so one failing row does not hide the others. Googletest
// needs the names returned by cli_row_name to be unique within the suite, which matters when a row
// is added.
INSTANTIATE_TEST_SUITE_P(Table, TreeRecastCliTest, testing::ValuesIn(rows),
                         cli_row_name);

// Input that only opens lists must end in a message and status 1, not in a crash from an exhausted
// stack. The two depths tried fix the limit only loosely: 10000 has to pass and 1000000 has to
// fail.
TEST(TreeRecastTest, DeepNestingIsRefused) {
  program_result r = recast({"-s", "canonical"}, std::string(1000000, '('));
  EXPECT_EQ(r.err, "Nesting too deep.\n");
  EXPECT_EQ(r.status, 1);
  // Ten thousand levels are accepted.
  std::string deep = std::string(10000, '(') + std::string(10000, ')');
  r = recast({"-s", "canonical"}, deep);
  // The lists hold no strings, so the input already is its own canonical form and must come back
  // unchanged.
  EXPECT_EQ(r.out, deep);
  EXPECT_EQ(r.status, 0);
  // The same depth in the default advanced syntax, checked for success only; the text is not
  // compared.
  r = recast({}, deep);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Deep lists whose innermost string no run can take (a coded one): the
// lists are read an item at a time, each byte scanned a bounded number of
// times. Scanning anew from every level costs minutes of CPU here, past
// the allowance.
TEST(TreeRecastTest, DeepListsNoRunClosesEndInTime) {
  // 9000 levels stay below the 10000 that the test above requires to be accepted, so the nesting
  // limit cannot interfere.
  std::string open(9000, '('), close(9000, ')');
  std::string input, canonical, advanced;
  for (int i = 0; i < 100; i++) {
    // Each round has one list around a coded string and one around "1:a b", which mixes a verbatim
    // string with a token. If each level scanned anew to the innermost string, one list would cost
    // about 9000 * 9000 / 2, or 40 million steps, and the hundred rounds billions.
    input += open + "#61#" + close + open + "1:a b" + close;
    // Canonical expressions follow each other with nothing between them, whereas the advanced text
    // below has a line feed after each one.
    canonical += open + "1:a" + close + open + "1:a1:b" + close;
    advanced += open + "a" + close + "\n" + open + "a b" + close + "\n";
  }
  for (const char *syntax : {"canonical", "advanced"}) {
    program_setup setup;
    setup.input = input;
    // The limit is on processor time, so waiting on a busy machine does not count against it.
    setup.cpu_seconds = 5;
    program_result r = run_program(TREE_RECAST, {"-s", syntax}, setup);
    // Both choices are strings that outlive the loop, so the reference avoids copying megabytes.
    // The syntax is wrapped in a std::string because == on two char pointers would compare
    // addresses.
    const std::string &expected =
        std::string(syntax) == "canonical" ? canonical : advanced;
    EXPECT_EQ(r.status, 0) << syntax;
    EXPECT_EQ(r.err, "") << syntax;
    // Compared whole, reported by size: the texts are megabytes long.
    EXPECT_TRUE(r.out == expected)
        << syntax << ": " << r.out.size() << " bytes, not " << expected.size();
  }
}

// A random expression in the canonical syntax: strings of arbitrary bytes,
// display hints and nested lists.
void append_random(std::mt19937 &random, int depth, std::string *out) {
  // Gives 0 to n - 1; n must not be zero. The standard fixes mt19937's sequence, and a plain
  // remainder keeps the result the same with every library, which its distributions do not
  // promise. A failing seed can therefore be run again.
  auto pick = [&random](unsigned n) { return random() % n; };
  auto string = [&]() {
    // One string in four may reach 199 bytes, long enough to be broken at the widths used below;
    // the others have 0 to 7, so empty strings occur too.
    unsigned length = pick(4) == 0 ? pick(200) : pick(8);
    std::string s;
    // Chosen once per string: lower-case letters, printable ASCII from 0x20 to 0x7e, or arbitrary
    // bytes including zero. These lead the writer to its different forms, namely tokens, quoted
    // strings and coded data.
    unsigned alphabet = pick(3);
    for (unsigned i = 0; i < length; i++) {
      if (alphabet == 0)
        s += static_cast<char>('a' + pick(26));
      else if (alphabet == 1)
        s += static_cast<char>(0x20 + pick(0x5f));
      else
        s += static_cast<char>(random());
    }
    // The byte count goes in front, as in 3:abc, so the contents may hold colons, parentheses or
    // zero bytes without ending the string early.
    std::string text = std::to_string(s.size());
    text += ':';
    text += s;
    return text;
  };
  // Kinds 2 and 3 are both lists. Past depth 6 only plain and hinted strings are drawn, which ends
  // the recursion: lists open at depths 0 to 6, at most seven inside one another.
  unsigned kind = depth > 6 ? pick(2) : pick(4);
  if (kind == 0) {
    *out += string();
  } else if (kind == 1) {
    *out += '[';
    *out += string();
    *out += ']';
    *out += string();
  } else {
    *out += "(";
    // Up to five elements; zero leaves the empty list "()".
    for (unsigned n = pick(6); n > 0; n--)
      append_random(random, depth + 1, out);
    *out += ")";
  }
}

// Hashes `text` through the library's algorithm table and returns lower-level bytes as hex digits,
// without a line feed, for comparison with what the converter prints.
std::string hex_digest(const hash_algorithm &hash, const std::string &text) {
  // The state's size differs between algorithms and is known only at run time, so it is taken from
  // the descriptor.
  std::vector<uint8_t> context(hash.context_size);
  // Must hold the largest digest asked for; SHA-256, the only one used here, needs 32 bytes.
  uint8_t digest[64];
  hash.init(context.data());
  // The length is narrowed to 32 bits, so the text has to be shorter than 4 GiB. The generated
  // expressions are far below that.
  hash.update(context.data(), static_cast<uint32_t>(text.size()),
              reinterpret_cast<const uint8_t *>(text.data()));
  hash.digest(context.data(), hash.digest_size, digest);
  // Two digits per byte, 64 for SHA-256. The string is sized beforehand because the encoder writes
  // straight into its storage.
  std::string hex(2 * hash.digest_size, '\0');
  kestrel_base16_encode_update(reinterpret_cast<uint8_t *>(hex.data()),
                               hash.digest_size, digest);
  return hex;
}

// Going to another syntax and back must give identical bytes, because a canonical string has just
// one spelling: its length, a colon and its bytes. Any loss in the writer or the reader shows up
// as a difference.
TEST(TreeRecastTest, RandomExpressionsRoundTrip) {
  for (unsigned seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::string canonical, digests;
    for (int i = 0; i < 150; i++) {
      std::string one;
      append_random(random, 0, &one);
      // No separator is needed, since each canonical expression marks its own end.
      canonical += one;
      // One line per expression: 64 digits fit in the default width of 72, so the converter does
      // not break the digest.
      digests += hex_digest(kestrel_sha256, one) + "\n";
    }
    // Seeds 4 and 8 use 0, no limit. The others give 21, 34, 47, 73, 86 and 99, so lines break at
    // varied places, some narrower and some wider than the default.
    std::string width = std::to_string(seed % 4 == 0 ? 0 : 8 + 13 * seed);
    for (const char *syntax : {"advanced", "hex", "transport", "canonical"}) {
      SCOPED_TRACE(syntax);
      program_result there = recast({"-s", syntax, "-w", width}, canonical);
      ASSERT_EQ(there.status, 0) << there.err;
      program_result back = recast({"-s", "canonical"}, there.out);
      ASSERT_EQ(back.status, 0) << back.err;
      // Compared as a condition so that a failure does not print the long binary text.
      EXPECT_TRUE(back.out == canonical);
    }
    program_result hashed = recast({"--hash=sha256"}, canonical);
    EXPECT_EQ(hashed.out, digests);
  }
}

// This process locks the output file first, then starts the converter with --lock on the same
// file. The converter has to wait before writing, and to finish normally once the lock is gone.
TEST(TreeRecastTest, LockWaitsForTheOutputFile) {
  temp_dir dir;
  std::string path = dir.path + "/out";
  // Read and write access are both needed: a write lock requires a descriptor open for writing,
  // and the result is read back through this one.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  // Start and length stay zero, which with SEEK_SET covers the whole file however far it grows.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Such a lock belongs to the process and a forked child does not inherit it, so the converter
  // really competes for it. It is dropped as soon as this process closes any descriptor for the
  // file, so until the unlock the file must not be opened and closed here, not even to look at it.
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  int in[2];
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    int out = open(path.c_str(), O_WRONLY);
    dup2(out, 1);
    // If the child kept its copy of the write end, its own input would never reach end of file.
    close(in[1]);
    execl(TREE_RECAST, "tree-recast", "--lock", static_cast<char *>(nullptr));
    // Reached only if execl fails. The status 127 then fails the checks below, and _exit skips the
    // exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  close(in[0]);
  // Three bytes fit in the pipe, so this cannot block even if the child has not started reading.
  ASSERT_EQ(write(in[1], "(a)", 3), 3);
  // Gives the converter its end of input. From here on, only the lock can hold it up.
  close(in[1]);
  // While this process holds the lock, the converter writes nothing.
  usleep(300000);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  int status;
  // With WNOHANG, 0 means that the child is still running. Without this check, a converter that
  // had failed at once would also leave the file empty.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);

  lock.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  // Waits without a time limit, so the file is read only after the converter has exited and
  // flushed its output.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Zero-filled and larger than the four bytes expected, so the text is terminated for the string
  // comparison and any extra output would show in the count.
  char text[16] = {};
  EXPECT_EQ(pread(fd, text, sizeof text, 0), 4);
  EXPECT_STREQ(text, "(a)\n");
  close(fd);
}

// With standard output closed there is no descriptor to lock, so the converter must report the
// system's error and exit with 1 instead of carrying on without the lock.
TEST(TreeRecastTest, LockWithoutAnOutputFails) {
  program_setup setup;
  setup.input = "(a)";
  setup.close_output = true;
  program_result r = run_program(TREE_RECAST, {"--lock"}, setup);
  EXPECT_EQ(r.err, "Locking output file failed: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);
}

} // namespace
