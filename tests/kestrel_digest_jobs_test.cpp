// kestrel-digest -j against the serial run: whatever the number of
// workers, the same bytes on both streams and the same exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/run_program.h"

namespace {

// The files, in the test's working directory: f00 to f59 of assorted
// sizes up to 2 MiB (f07 empty), "a: b" (a name holding ": "), dir (a
// directory), dangling (a symbolic link to nothing), and the lists: all
// (sha256 lines of f00 to f59), mixed (every kind of line a check meets)
// and blank (no digest line).
std::vector<std::string> files(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; i++) {
    char name[8];
    snprintf(name, sizeof name, "f%02d", i);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> operator+(std::vector<std::string> a,
                                   const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct jobs_row {
  const char *name;
  std::vector<std::string> args;
  int status;           // of the serial run
  std::string last_err; // the end of the serial run's standard error
  std::string input = {};
};

const std::vector<std::string> sha256 = {"-a", "sha256"};

const jobs_row rows[] = {
    {"all_files", sha256 + files(0, 60), 0, ""},
    {"missing_first", sha256 + std::vector<std::string>{"nothing"} + files(0, 20),
     1, "Cannot open `nothing': No such file or directory\n"},
    {"missing_in_the_middle",
     sha256 + files(0, 30) + std::vector<std::string>{"nothing"} + files(30, 60),
     1, "Cannot open `nothing': No such file or directory\n"},
    {"missing_last", sha256 + files(0, 60) + std::vector<std::string>{"nothing"},
     1, "Cannot open `nothing': No such file or directory\n"},
    {"directory_first", sha256 + std::vector<std::string>{"dir"} + files(0, 10),
     1, "Reading `dir' failed: Is a directory\n"},
    {"directory_in_the_middle",
     sha256 + files(0, 25) + std::vector<std::string>{"dir"} + files(25, 60), 1,
     "Reading `dir' failed: Is a directory\n"},
    {"directory_last", sha256 + files(0, 60) + std::vector<std::string>{"dir"},
     1, "Reading `dir' failed: Is a directory\n"},
    {"dangling_link_in_the_middle",
     sha256 + files(0, 5) + std::vector<std::string>{"dangling"} + files(5, 60),
     1, "Cannot open `dangling': No such file or directory\n"},
    {"same_file_again",
     {"-a", "md5", "f03", "f03", "a: b", "f03", "f07", "f07"}, 0, ""},
    {"raw_and_short", {"-a", "sha512", "-l", "9", "--raw", "f01", "f02", "f07"},
     0, ""},
    {"raw_then_directory",
     std::vector<std::string>{"-a", "sha1", "--raw"} + files(0, 9) +
         std::vector<std::string>{"dir"},
     1, "Reading `dir' failed: Is a directory\n"},
    {"blake2_many", std::vector<std::string>{"-a", "blake2s256"} + files(0, 60),
     0, ""},
    // One file is read ahead by a second thread while the first hashes.
    {"one_large_file", {"-a", "sha384", "f05"}, 0, ""},
    {"one_empty_file", {"-a", "sha384", "--raw", "f07"}, 0, ""},
    {"one_directory", {"-a", "sha1", "dir"}, 1,
     "Reading `dir' failed: Is a directory\n"},
    {"one_dangling_link", {"-a", "sha1", "dangling"}, 1,
     "Cannot open `dangling': No such file or directory\n"},
    {"standard_input_is_one_stream", sha256, 0, "", "abc"},
    {"dash_is_a_file_name", {"-a", "md5", "-"}, 1,
     "Cannot open `-': No such file or directory\n"},
    {"check_all", {"--check", "all"}, 0, ""},
    {"check_quiet", {"--check", "--quiet", "all", "mixed"}, 1,
     "2 did not match, 3 could not be read, 2 improperly formatted\n"},
    {"check_mixed", {"--check", "mixed", "all"}, 1,
     "2 did not match, 3 could not be read, 2 improperly formatted\n"},
    {"check_mixed_one_algorithm", {"--check", "-a", "sha256", "mixed"}, 1,
     "improperly formatted\n"},
    {"check_lists_missing_and_blank",
     {"--check", "all", "nothing", "blank", "all", "dir"}, 1,
     "improperly formatted; 2 lists could not be read\n"},
    {"check_standard_input", {"--check"}, 1, "improperly formatted\n",
     "f01: 00 md5\nf02: 00 md5\n\nf03  x\n"},
};

void PrintTo(const jobs_row &row, std::ostream *os) { *os << row.name; }

class DigestJobsTest : public testing::TestWithParam<jobs_row> {
protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<temp_dir>();
    const std::string &d = dir->path;
    std::vector<std::string> names = files(0, 60);
    for (size_t i = 0; i < names.size(); i++) {
      // Sizes from nothing to 2 MiB, most of them small, so that workers
      // finish out of order.
      size_t size = i == 7 ? 0 : (i * 7919) % 60000;
      if (i % 13 == 5)
        size = (1 << 21) - i;
      std::string bytes(size, '\0');
      for (size_t k = 0; k < size; k++)
        bytes[k] = static_cast<char>((k * 31 + i) >> 3);
      write_file(d + "/" + names[i], bytes);
    }
    write_file(d + "/a: b", "a colon");
    mkdir((d + "/dir").c_str(), 0777);
    ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
    program_setup in_dir;
    in_dir.directory = d.c_str();
    program_result all =
        run_program(KESTREL_DIGEST, sha256 + names, in_dir);
    ASSERT_EQ(all.status, 0);
    write_file(d + "/all", all.out);
    std::string lines = all.out.substr(0, all.out.find('\n', 200) + 1);
    write_file(d + "/mixed",
               lines + "garbage\n" +
                   "nothing: 00 md5\n"
                   "\r\n"
                   "dir: 00 md5\n"
                   "dangling: 00 sha1\n"
                   "f01: 00 md5\n" // does not match
                   "MD5 (f07) = d41d8cd98f00b204e9800998ecf8427e\n"
                   "SHA2-256(a: b)= " +
                   std::string(64, '0') + "\n" + all.out.substr(200));
    write_file(d + "/blank", "\n\n");
  }
  static void TearDownTestSuite() { dir.reset(); }
  static std::unique_ptr<temp_dir> dir;
};

std::unique_ptr<temp_dir> DigestJobsTest::dir;

TEST_P(DigestJobsTest, SameAsSerial) {
  const jobs_row &row = GetParam();
  program_setup setup;
  setup.directory = dir->path.c_str();
  setup.input = row.input;
  program_result serial = run_program(KESTREL_DIGEST, row.args, setup);
  ASSERT_EQ(serial.status, row.status) << serial.err;
  ASSERT_GE(serial.err.size(), row.last_err.size());
  ASSERT_EQ(serial.err.substr(serial.err.size() - row.last_err.size()),
            row.last_err);
  for (const char *jobs : {"-j1", "-j2", "-j3", "--jobs=8", "-j0"}) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), jobs);
    program_result parallel = run_program(KESTREL_DIGEST, args, setup);
    EXPECT_EQ(parallel.out, serial.out) << jobs;
    EXPECT_EQ(parallel.err, serial.err) << jobs;
    EXPECT_EQ(parallel.status, serial.status) << jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DigestJobsTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<jobs_row> &info) {
                           return std::string(info.param.name);
                         });

const std::string md5_abc = "abc: 900150983cd24fb0 d6963f7d28e17f72 md5\n";

std::string invalid(const std::string &argument) {
  return "Invalid jobs argument: `" + argument + "'\n";
}

const cli_row argument_rows[] = {
    {"largest", {"-j", "1024", "-a", "md5", "abc"}, "", md5_abc, "", 0},
    {"leading_zeros", {"--jobs=0001024", "-a", "md5", "abc"}, "", md5_abc, "",
     0},
    {"one_per_core", {"-a", "md5", "-j", "0", "abc"}, "", md5_abc, "", 0},
    {"too_many", {"-j", "1025", "-a", "md5", "abc"}, "", "", invalid("1025"), 1},
    {"huge", {"-j", "99999999999999999999", "-a", "md5"}, "", "",
     invalid("99999999999999999999"), 1},
    {"negative", {"-j", "-1", "-a", "md5"}, "", "", invalid("-1"), 1},
    {"signed", {"-j", "+2", "-a", "md5"}, "", "", invalid("+2"), 1},
    {"empty", {"--jobs=", "-a", "md5"}, "", "", invalid(""), 1},
    {"trailing_text", {"-j", "2x", "-a", "md5"}, "", "", invalid("2x"), 1},
    {"blank", {"-j", " 2", "-a", "md5"}, "", "", invalid(" 2"), 1},
    {"missing",
     {"-a", "md5", "-j"},
     "",
     "",
     "kestrel-digest: option requires an argument -- 'j'\n",
     1},
    {.name = "full_device",
     .args = {"-j", "2", "-a", "md5", "abc", "abc"},
     .input = "",
     .out = "",
     .err = "Write failed: No space left on device\n",
     .status = 1,
     .output_path = "/dev/full"},
};

class DigestJobsArgumentTest : public testing::TestWithParam<cli_row> {};

TEST_P(DigestJobsArgumentTest, Run) {
  temp_dir d;
  write_file(d.path + "/abc", "abc");
  expect_cli_row(KESTREL_DIGEST, GetParam(), d.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, DigestJobsArgumentTest,
                         testing::ValuesIn(argument_rows), cli_row_name);

} // namespace
