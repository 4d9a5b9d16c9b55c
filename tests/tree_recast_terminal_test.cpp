// tree-recast with its standard output on a terminal, where the C library
// buffers it by lines: the bytes are those it writes to a file, and each
// line reaches the terminal as soon as it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

struct input_kind {
  const char *name;
  std::string text;
};

const input_kind inputs[] = {
    {"long token", "(" + std::string(100000, 'a') + " b)\n"},
    {"many short strings", "(" + repeat("ab c1 x ", 3000) + ")\n"},
    {"long hex string", "(x #" + repeat("0a1b", 10000) + "#)\n"},
    {"long base64 string", "|" + repeat("AAEC", 10000) + "|\n"},
    {"long quoted string", "\"" + repeat("say \\\"hi\\\"\\n", 3000) + "\"\n"},
    {"comments", repeat("; top\n(a ; inner\n b ; more\n c)\n", 300)},
    {"many lines of lists", repeat("(a (b c) (d (e f)))\n", 3000)},
};

const std::vector<std::string> option_sets[] = {
    {},         {"-s", "hex"},  {"-s", "transport"}, {"-s", "canonical"},
    {"--hash"}, {"--hash=md5"}, {"--hash=sha256"},
};

std::string joined(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args)
    s += " " + a;
  return s.empty() ? " (no options)" : s;
}

// What tree-recast writes to a file for `input`.
program_result to_file(const std::vector<std::string> &args,
                       const std::string &input) {
  temp_dir dir;
  std::string path = dir.path + "/out";
  program_setup setup;
  setup.input = input;
  setup.output_path = path.c_str();
  program_result r = run_program(TREE_RECAST, args, setup);
  r.out = read_file(path);
  return r;
}

TEST(TreeRecastTerminalTest, SameBytesAsToAFile) {
  for (const input_kind &input : inputs)
    for (const std::vector<std::string> &args : option_sets) {
      SCOPED_TRACE(testing::Message() << input.name << joined(args));
      program_result file = to_file(args, input.text);
      ASSERT_EQ(file.status, 0) << file.err;
      terminal_result tty =
          run_on_terminal(TREE_RECAST, args, {{input.text, ""}});
      EXPECT_EQ(tty.run.status, 0);
      EXPECT_EQ(tty.run.err, "");
      EXPECT_EQ(tty.run.out.size(), file.out.size());
      EXPECT_TRUE(tty.run.out == file.out);
    }
}

// With the input still open, the first expression's lines are on the
// terminal before the next expression is written. (Canonical output has no
// line feed, so nothing of it is due before the end.)
TEST(TreeRecastTerminalTest, EachLineAppearsWhenWritten) {
  const std::string first = "(a (bb ccc) (d |AAEC|))\n";
  const std::string second = "(e)\n";
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{
           {}, {"-s", "hex"}, {"-s", "transport"}, {"--hash"}}) {
    SCOPED_TRACE(joined(args));
    std::string shown = to_file(args, first).out;
    ASSERT_EQ(shown.back(), '\n');
    terminal_result tty =
        run_on_terminal(TREE_RECAST, args, {{first, shown}, {second, ""}});
    EXPECT_EQ(tty.shown, (std::vector<bool>{true, true}));
    EXPECT_EQ(tty.run.status, 0);
    EXPECT_EQ(tty.run.out, to_file(args, first + second).out);
  }
}

// Typed at the terminal: input and output both on it, the input ended by
// the terminal's end-of-file character.
TEST(TreeRecastTerminalTest, TypedAtTheTerminal) {
  const std::string first = "(a (b c) d)\n";
  const std::string second = "(\"e f\" #00#)\n";
  std::string shown = to_file({}, first).out;
  terminal_result tty =
      run_on_terminal(TREE_RECAST, {}, {{first, shown}, {second, ""}}, true);
  EXPECT_EQ(tty.shown, (std::vector<bool>{true, true}));
  EXPECT_EQ(tty.run.status, 0);
  EXPECT_EQ(tty.run.err, "");
  EXPECT_EQ(tty.run.out, to_file({}, first + second).out);
}

} // namespace
