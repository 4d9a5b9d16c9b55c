// key-recast's passphrase source with a --passphrase-file: the first line,
// without its line feed and a carriage return before it, at most 4,096
// bytes, read once and kept; and each way it fails.
#include <gtest/gtest.h>

#include <string>

#include "tests/run_program.h"
#include "tools/key-recast/passphrase.h"

namespace {

struct passphrase_row {
  const char *name;
  std::string file; // its contents; none for a file that is not there
  bool exists;
  std::string passphrase; // what is read, when it is
  std::string err;        // else the message, FILE for the file's path
};

void PrintTo(const passphrase_row &row, std::ostream *os) { *os << row.name; }

const passphrase_row rows[] = {
    {"first_line", "hunter2\nsecond\n", true, "hunter2", ""},
    {"crlf", "hunter2\r\nsecond\r\n", true, "hunter2", ""},
    {"no_line_feed", "hunter2", true, "hunter2", ""},
    {"inner_carriage_return_kept", "a\rb\n", true, "a\rb", ""},
    {"bytes_of_every_kind", std::string("\x00\x01\xff \t", 5) + "\n", true,
     std::string("\x00\x01\xff \t", 5), ""},
    {"longest", std::string(4096, 'p') + "\n", true, std::string(4096, 'p'),
     ""},
    {"one_byte_too_long", std::string(4097, 'p') + "\n", true, "",
     "Passphrase in `FILE' is longer than 4096 bytes.\n"},
    {"empty_file", "", true, "", "Empty passphrase in `FILE'.\n"},
    {"missing_file", "", false, "",
     "Cannot read passphrase from `FILE': No such file or directory\n"},
};

class PassphraseFileTest : public testing::TestWithParam<passphrase_row> {};

TEST_P(PassphraseFileTest, ReadsTheFirstLine) {
  const passphrase_row &row = GetParam();
  temp_dir dir;
  std::string path = dir.path + "/pass";
  if (row.exists)
    write_file(path, row.file);
  key_passphrase passphrase;
  key_passphrase_init(&passphrase, path.c_str());
  testing::internal::CaptureStderr();
  const kestrel_buffer *text =
      key_passphrase_get(&passphrase, "PRIVATE KEY", "input");
  std::string err = testing::internal::GetCapturedStderr();
  std::string expected_err = row.err;
  if (size_t at = expected_err.find("FILE"); at != std::string::npos)
    expected_err.replace(at, 4, path);
  EXPECT_EQ(err, expected_err);
  if (row.err.empty()) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(text->contents), text->size),
        row.passphrase);
    // Read once: the file may go, the passphrase stays.
    write_file(path, "other\n");
    EXPECT_EQ(key_passphrase_get(&passphrase, "PRIVATE KEY", "input"), text);
  } else {
    EXPECT_EQ(text, nullptr);
  }
  key_passphrase_clear(&passphrase);
}

INSTANTIATE_TEST_SUITE_P(Rows, PassphraseFileTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<passphrase_row> &row) {
                           return std::string(row.param.name);
                         });

// Without a passphrase source at all, an encrypted key is told how to get
// one.
TEST(PassphraseFileTest, NoSourceSaysHow) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(key_passphrase_get(nullptr, "ENCRYPTED PRIVATE KEY", "input"),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Encrypted key `ENCRYPTED PRIVATE KEY' needs a passphrase: use "
            "--passphrase-file=FILE.\n");
}

} // namespace
