// The converter's fast paths against its byte-at-a-time definition: read a
// byte per read, the reader has nothing read ahead, so every string and
// every run of canonical text goes the slow way. Read whole, or in small
// pieces, through every buffering mode, the run must end the same: the
// same output, the same message, at the same place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/run_program.h"

namespace {

struct path_row {
  std::string name;
  std::string input;
};

const path_row fixed_rows[] = {
    {"records", "(5:entry(4:name9:asdqwqrvs)(3:jiv5:57830)(5:flags1:a2:bc))"
                "(5:entry(4:name3:abc))"},
    {"strings of every advanced form",
     "(4:name(3:tok5:a b c2:\x01\x02)(0:1:99:123456789)"
     "(40:abcdefghijklmnopqrstuvwxyzabcdefghijklmn))"},
    {"top-level strings", "3:abc4:defg0:"},
    {"empty lists", "(()(()))()"},
    {"display hints", "([4:text]3:abc(1:x[1:y]1:z))[1:h]2:hi"},
    {"display hint cut short", "([4:text]3:abc[1:x)"},
    {"display hint not closed", "([4:text]3:abc[1:xa1:b)(1:c)"},
    {"display hint of a quoted string", "([4:text]\"abc\")"},
    {"unmatched close inside", "(1:a(1:b))1:c)"},
    {"unmatched close after a list", "(1:a(1:b)))"},
    {"truncated string", "(3:abc(5:ab"},
    {"truncated list", "(3:abc(1:x)"},
    {"leading zero", "(1:a01:a)"},
    {"length too large", "(1:a99999999999:a)"},
    {"colon missing", "(1:a3abc)"},
    {"advanced forms between", "(3:abc def (1:x) \"q\" #61# |YQ==|)"},
    {"white space between", "(3:abc 3:def\n(1:x)\t)"},
    {"transport sections", "{KDE6YSk=}(1:a{KDE6YSk=}1:b)"},
    {"comment after a run", "(1:a(1:b);c\n)"},
    {"escapes inside a run", "(1:a(1:b3:c\nd)1:e)(2:xy)3:\"q\\"},
    {"binary bytes", std::string("(3:\0()4:)(\xff[)", 14)},
    {"nesting at the bound",
     std::string(9999, '(') + "1:a" + std::string(9999, ')')},
    {"nesting past the bound",
     std::string(10001, '(') + "1:a" + std::string(10001, ')')},
    {"nesting past the bound inside a run",
     "(1:a)" + std::string(10001, '(') + std::string(10001, ')')},
    // Advanced text that the reader puts in canonical form itself.
    {"advanced records",
     "(entry (name asdqwqrvs)\n       (jiv \"57830\")\n       (flags a\n"
     "              bc))\n(entry (name x) 3:abc)\n"},
    {"advanced top level", "a b\n c (d) \"e f\"\t(g)"},
    {"advanced escape", "(a \"b\\nc\" d \"e\\\"\")"},
    {"advanced quote not closed", "(a \"bc"},
    {"advanced token cut short", "(a bc"},
    {"advanced token against a quote", "(ab\"cd\"ef(g)h)"},
    {"advanced long token", "(" + std::string(5000, 'x') + " y)"},
    {"advanced long quoted string",
     "(a \"" + std::string(70000, 'q') + "\" b)"},
    {"advanced raw bytes in quotes", std::string("(a \"\n\r\0\xff\" b)", 12)},
    {"advanced unmatched close", "(a (b c))) d"},
    {"advanced between other forms",
     "(a [t]b ;c\n d #64# |ZQ==| {KDE6YSk=} f)"},
    {"advanced token starting with a sign", "(-5 +x .y /z)"},
    {"advanced nesting past the bound",
     "(a " + std::string(10001, '(') + std::string(10001, ')') + ")"},
    {"advanced nesting at the bound",
     std::string(9999, '(') + "a" + std::string(9999, ')')},
    // Coded strings, which the reader decodes into canonical form itself.
    {"advanced coded strings",
     "(a |YWJj| #616263# (b |YQ==| |YWI=| #00FFfe#) || ## |AAECAwQF|)"},
    {"advanced coded strings with white space",
     "(a |YW Jj\n| #61 62\t63# |Y W\rJ j| | YQ = = | # 0 0 #)"},
    {"advanced coded string not closed", "(a |YWJj"},
    {"advanced coded string with odd hex", "(a #616# b)"},
    {"advanced coded string with bits past its bytes", "(a |YR==| b)"},
    {"advanced coded string with data after its padding", "(a |YQ==YQ==| b)"},
    {"advanced coded string in a display hint", "(a [|dA==|]|YWJj| b)"},
    {"advanced display hints of every form",
     "(a [t]b [\"q r\"]|YWJj| [ 3:abc ] #6162# [|dA==|] c\n [#74#]\"s\")"
     " [x]y [z] w"},
    {"advanced display hint of two strings", "(a [b c]d)"},
    {"advanced display hint with no string", "(a [b])"},
    {"advanced display hint before a list", "(a [b](c))"},
    {"advanced display hint in a display hint", "(a [[b]c]d)"},
    {"advanced display hint empty", "(a []d)"},
    {"advanced display hint closed twice", "(a [b]]c)"},
    {"advanced display hint at the end", "a [b]"},
    {"advanced display hint cut short", "(a [b"},
    {"advanced long coded string", "(a |" + std::string(70000, 'Q') + "| #" +
                                       std::string(9000, 'a') + "# b)"},
    {"transport section with long white space",
     "{KDE6" + std::string(300, ' ') + "YSk=}"},
    {"transport section cut short", "{KDM6YWJjKDE6e"},
    {"transport sections one after another", "{KDE6YSk=}{KDE6Yik=} {KDE6Yyk=}"},
};

// Base64 by hand: the reader's own coder is what is under test.
std::string base64_by_hand(const std::string &bytes) {
  const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 2]);
    b64 += alphabet[v >> 18];
    b64 += alphabet[(v >> 12) & 63];
    b64 += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return b64;
}

// Coded strings of every length from 0 to 70 bytes, one after another,
// so that some of them reach across every cut of the input into pieces.
std::string coded_strings() {
  std::string text = "(";
  std::string bytes;
  for (int n = 0; n <= 70; n++) {
    std::string hex;
    for (unsigned char c : bytes) {
      const char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    text += "(k |" + base64_by_hand(bytes) + "| #" + hex + "#)";
    bytes += static_cast<char>(n * 37 + 11);
  }
  return text + ")";
}

// A transport section holding a string of 1,000 bytes, its digits in
// lines of 64 after a line feed and a space, as transport output has them.
std::string long_transport() {
  std::string text = "(1000:";
  for (int k = 0; k < 1000; k++)
    text += static_cast<char>(k * 7 + 3);
  text += ")";
  std::string digits = base64_by_hand(text);
  std::string section = "{";
  for (size_t i = 0; i < digits.size(); i += 64)
    section += (i != 0 ? "\n " : "") + digits.substr(i, 64);
  return "(a " + section + "} b)";
}

// The fixed rows, the coded strings, and one row per kind of fault in a
// coded string with the fault at every place of it.
std::vector<path_row> path_rows() {
  std::vector<path_row> rows(std::begin(fixed_rows), std::end(fixed_rows));
  rows.push_back({"coded strings of every length", coded_strings()});
  rows.push_back({"transport section of a long string", long_transport()});
  // The bytes at the edges of the classes that the reader's scans test
  // sixteen at a time, past the first sixteen of a token, of a quoted
  // string and of white space, with more than sixteen bytes after them.
  const std::string tail = "stuvwxyzabcdefghij";
  for (char edge :
       {'\0', '\t', '\n', '\v',   '\r',   ' ',    '"',    ')',   '*',
        '+',  ',',  '-',  '/',    '0',    '9',    ':',    ';',   '<',
        '=',  '>',  '@',  'A',    'Z',    '[',    '\\',   '_',   '`',
        'a',  'z',  '{',  '\x7f', '\x80', '\xc1', '\xfa', '\xff'}) {
    std::string e(1, edge);
    std::string name =
        " with byte " + std::to_string(static_cast<uint8_t>(edge));
    rows.push_back({"advanced token" + name,
                    "(abcdefghijklmnopqr" + e + tail + " " + tail + ")"});
    rows.push_back({"advanced quoted string" + name,
                    "(a \"abcdefghijklmnopqr" + e + tail + "\" " + tail + ")"});
    rows.push_back({"advanced white space" + name,
                    "(a" + std::string(19, ' ') + e + "   " + tail + " y)"});
  }
  // Binary strings written coded whole, or not: about the longest the
  // writer codes in one piece, and at an indent past 32 columns.
  std::string around_bound = "(";
  for (size_t n : {1023, 1024, 1025}) {
    std::string bytes(n, '\0');
    for (size_t k = 0; k < n; k++)
      bytes[k] = static_cast<char>(k * 131 + n);
    around_bound += std::to_string(n) + ":" + bytes;
  }
  rows.push_back(
      {"binary strings about the longest coded whole", around_bound + ")"});
  std::string deep;
  for (int level = 0; level < 40; level++)
    deep += "(1:k" + std::to_string(level + 10) + ":" +
            std::string(level + 10, static_cast<char>(0x80 + level));
  rows.push_back({"binary strings indented deep", deep + std::string(40, ')')});
  // Records whose advanced form fills the output buffer many times over,
  // so that it runs out of room at every kind of element: binary strings
  // of 1 to 70 bytes, tokens, quoted strings, display hints, and now and
  // then a string with escapes, which the writer puts a piece at a time.
  std::string records;
  for (int r = 0; r < 600; r++) {
    std::string bytes;
    for (int k = 0; k < r % 70 + 1; k++)
      bytes += static_cast<char>(r * 29 + k * 53 + 128);
    records += "(6:record(3:key" + std::to_string(bytes.size()) + ":" + bytes +
               ")(4:name[4:text]9:two words)(1:n" +
               (r % 7 == 0 ? "4:a\nb" : "3:abc") + "(1:x1:y))5:after";
  }
  rows.push_back({"records past the output buffer", records});
  const struct {
    const char *name;
    std::string text; // a coded string, delimiters included
    char fault;       // put in place of each of its characters in turn
  } faults[] = {
      {"bad base64 digit", "|YWJjZGVmZw==|", '!'},
      {"base64 padding out of place", "|YWJjZGVmZw==|", '='},
      {"bad hex digit", "#6162636465#", 'g'},
      {"byte above 127 in base64", "|YWJjZGVmZw==|", '\x80'},
      // A transport section, decoded ahead of the reader, for (3:abc(1:x)).
      {"bad digit in transport", "{KDM6YWJjKDE6eCkp}", '!'},
      {"padding in transport", "{KDM6YWJjKDE6eCkp}", '='},
      {"byte above 127 in transport", "{KDM6YWJjKDE6eCkp}", '\xc3'},
      {"white space in transport", "{KDM6YWJjKDE6eCkp}", '\n'},
  };
  for (const auto &[name, text, fault] : faults) {
    std::string input;
    for (size_t i = 1; i + 1 < text.size(); i++) {
      std::string faulty = text;
      faulty[i] = fault;
      rows.push_back({std::string(name) + " at " + std::to_string(i),
                      "(a " + faulty + " b)"});
    }
  }
  return rows;
}

const std::vector<std::string> option_sets[] = {
    {"-s", "canonical"},
    {"-s", "canonical", "--once"},
    {"--hash"},
    {"--hash=md5", "--once"},
    {"-s", "transport"},
    {"-s", "advanced"},
    {"-s", "hex", "-w", "20"},
    {"-s", "advanced", "-w", "0"},
    {"-s", "advanced", "-w", "1"},
    {"-s", "hex", "-w", "72"},
};

TEST(RecastPathsTest, SameAsByteAtATime) {
  for (const path_row &row : path_rows())
    for (const std::vector<std::string> &args : option_sets) {
      std::string options;
      for (const std::string &a : args)
        options += " " + a;
      SCOPED_TRACE(testing::Message() << row.name << options);
      auto data = reinterpret_cast<const uint8_t *>(row.input.data());
      fuzz_run slow = run_tree_recast(args, data, row.input.size(), 1);
      for (size_t step : {SIZE_MAX, size_t{5}, size_t{4096}})
        for (stream_mode mode : stream_modes) {
          SCOPED_TRACE(testing::Message()
                       << "step " << step << ", " << stream_mode_names[mode]);
          fuzz_run fast = run_tree_recast(args, data, row.input.size(), step,
                                          {mode, mode, false});
          EXPECT_EQ(fast.failed, slow.failed);
          EXPECT_EQ(fast.out, slow.out);
          EXPECT_EQ(fast.err, slow.err);
        }
    }
}

// A run that ends inside a transport section leaves a seekable input
// where reading it a character at a time does: just past the digit that
// completes the last byte read, the shell's next command reading on from
// there. The reader reads one item past the first expression, whose
// close it expects.
TEST(RecastPathsTest, LeavesTheInputWhereACharacterAtATimeDoes) {
  const struct {
    const char *input;
    const char *rest;
  } rows[] = {
      {"{KDE6YSkoMTpiKQ==}(1:c)", "piKQ==}(1:c)"},
      {"{KDE6Y Sko\nMTpiKQ==}x", "piKQ==}x"},
      {"{KDEwOmFiY2RlZmdoaWopKDE6Yik=}", "6Yik=}"},
  };
  temp_dir dir;
  for (const auto &[input, rest] : rows) {
    SCOPED_TRACE(input);
    std::string path = dir.path + "/in";
    write_file(path, input);
    program_setup setup;
    setup.input_path = path.c_str();
    program_result r = run_program(
        "/bin/sh",
        {"-c", "\"$0\" --once -s canonical >/dev/null 2>&1; cat", TREE_RECAST},
        setup);
    EXPECT_EQ(r.out, rest);
  }
}

// Inputs on which a fast path that scans again what it has scanned before
// takes time quadratic in their size: runs that meet the end of what the
// stream has read ahead, and lists nested deep with a short run at every
// level, whose scans each reach that end. Each runs as a child under a
// CPU-time limit far above its linear cost, and must end as the
// byte-at-a-time run does.
struct bounded_row {
  std::string name;
  std::string input;
  std::vector<std::string> args;
};

std::string repeated(const std::string &piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; i++)
    s += piece;
  return s;
}

// Twenty lists nested 9,990 deep, each level opened by `item`, around
// `bottom`; `lead` goes before each.
std::string deep_lists(const std::string &lead, const std::string &item,
                       const std::string &bottom) {
  return repeated(lead + repeated("(" + item, 9990) + bottom +
                      repeated(")", 9990) + "\n",
                  20);
}

std::vector<bounded_row> bounded_rows() {
  const std::string spaces(1 << 20, ' ');
  const std::string long_string = "40000:" + std::string(40000, 'x');
  std::vector<bounded_row> rows = {
      {"white space", spaces, {}},
      {"white space, canonical output", spaces, {"-s", "canonical"}},
      {"white space inside a list", "(a" + spaces + "b)", {}},
      {"white space inside a list, canonical output",
       "(a" + spaces + "b)",
       {"-s", "canonical"}},
      {"a display hint opening each level",
       repeated(repeated("([1:h]1:v", 10000) + repeated(")", 10000), 20),
       {}},
      {"a token at each level, canonical output of the first",
       deep_lists("", "a ", long_string),
       {"-s", "canonical", "--once"}},
      {"white space opening each level around a display hint",
       deep_lists("", " ", "[1:h]1:v"),
       {"-s", "transport"}},
      {"white space in a transport section",
       "{KDE6" + std::string(1 << 20, ' ') + "YSk=}",
       {"-s", "canonical"}},
      {"white space within a group of a transport section",
       "{KDE6Y" + repeated("\n ", 1 << 19) + "Sk=}",
       {"-s", "advanced"}},
      {"a transport section longer than the read-ahead",
       "{" + repeated("KDM6YWJjKQ", 1 << 17) + "}",
       {"-s", "canonical"}},
      {"a coded string longer than the read-ahead",
       "(a |" + repeated("QUJD", 1 << 18) + "| #" + repeated("61", 1 << 19) +
           "# b)",
       {"-s", "canonical"}},
  };
  // One short run at every level: white space, a token, a quoted string,
  // a verbatim string and a display hint. Advanced output seeks runs of
  // canonical text only.
  const struct {
    const char *name;
    std::string item;
    bool canonical;
  } items[] = {
      {"white space", " ", false},
      {"a token", "a ", false},
      {"a quoted string", "\"q\" ", false},
      {"a verbatim string", "1:a", true},
      {"a display hint", "[1:h]1:v", true},
      {"a base64 string", "|YQ==| ", false},
      {"a hex string", "#61# ", false},
      {"an advanced display hint", "[h]|dg==| ", false},
  };
  for (const auto &[what, item, canonical] : items) {
    std::string name = std::string(what) + " at each level";
    std::string input = deep_lists("", item, long_string);
    rows.push_back({name + ", --hash", input, {"--hash"}});
    rows.push_back({name + ", transport output", input, {"-s", "transport"}});
    if (canonical)
      rows.push_back({name + ", advanced output", input, {}});
    rows.push_back({name + " after white space, canonical output",
                    deep_lists(" ", item, long_string),
                    {"-s", "canonical"}});
  }
  return rows;
}

TEST(RecastPathsTest, ScansStayLinear) {
  for (const bounded_row &row : bounded_rows()) {
    SCOPED_TRACE(row.name);
    auto data = reinterpret_cast<const uint8_t *>(row.input.data());
    fuzz_run slow = run_tree_recast(row.args, data, row.input.size(), 1);
    program_setup setup;
    setup.input = row.input;
    setup.cpu_seconds = 2;
    program_result fast = run_program(TREE_RECAST, row.args, setup);
    EXPECT_EQ(fast.status, slow.failed ? 1 : 0);
    // Compared whole, reported by size: the texts are megabytes long.
    EXPECT_TRUE(fast.out == slow.out)
        << fast.out.size() << " bytes, not " << slow.out.size();
    EXPECT_EQ(fast.err, slow.err);
  }
}

} // namespace
