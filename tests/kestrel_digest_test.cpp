#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/run_program.h"

namespace {

using namespace std::string_literals;

// In a row's arguments, input path and expected output, "$D" stands for
// the directory that holds the test files: abc ("abc"), empty, million (a
// million "a"), dir (a directory) and "-" ("abc").
const std::string md5_abc = "900150983cd24fb0 d6963f7d28e17f72 md5\n";
const std::string raw_md5_abc =
    "\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72";
const std::string raw_md5_empty(
    "\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16);
const std::string usage_text =
    "kestrel-digest -a ALGORITHM [OPTIONS] [FILE ...]\n"
    "Options:\n"
    "  --help              Show this help.\n"
    "  -V, --version       Show version information.\n"
    "  --list              List supported hash algorithms.\n"
    "  -a, --algorithm=ALG Hash algorithm to use.\n"
    "  -l, --length=LENGTH Desired digest length (octets)\n"
    "  --raw               Raw binary output.\n"
    "  --untagged          Print HEX  NAME lines, as sha256sum does.\n"
    "  --tag               Print ALG (NAME) = HEX lines, as sha256sum --tag.\n"
    "  -z, --zero          With --untagged or --tag, end each line with NUL\n"
    "                      and escape no name; with --check, read such lists.\n"
    "  -r, --recursive     Digest every regular file in the directories "
    "named,\n"
    "                      walked in byte order of the names.\n"
    "  -c, --check         Check files against the digest lists named.\n"
    "  --quiet             With --check, print only the files that fail.\n"
    "  --status            With --check, print nothing: the status tells.\n"
    "  --ignore-missing    With --check, pass over files that do not exist.\n"
    "  --strict, -w, --warn  With --check, what it always does: a malformed\n"
    "                      line is named and fails the check.\n"
    "  -j, --jobs=N        Digest N files at a time (0: one per core).\n";
const std::string listing =
    "      name digestsize (internal block size), in units of octets\n"
    "       md5 16 (64)\n"
    " ripemd160 20 (64)\n"
    "      sha1 20 (64)\n"
    "    sha224 28 (64)\n"
    "    sha256 32 (64)\n"
    "    sha384 48 (128)\n"
    "    sha512 64 (128)\n"
    "blake2b512 64 (128)\n"
    "blake2s256 32 (64)\n"
    "blake2b256 32 (128)\n"
    "blake2b384 48 (128)\n";
const std::string no_algorithm =
    "Algorithm argument (-a option) is mandatory.\n"
    "See kestrel-digest --help for further information.\n";
const std::string full = "Write failed: No space left on device\n";

// The name is echoed as typed. Lookup is exact, so MD5 and sha are both refused although md5 and
// sha1 exist.
std::string unsupported(const std::string &name) {
  return "Hash algorithm `" + name +
         "' not supported or .\nUse kestrel-digest --list to list available "
         "algorithms.\n";
}

const cli_row rows[] = {
    // Digests and their layout.
    {"stdin_md5", {"-a", "md5"}, "abc", md5_abc, "", 0},
    {"stdin_long_option", {"--algorithm=md5"}, "abc", md5_abc, "", 0},
    {"stdin_empty",
     {"-a", "md5"},
     "",
     "d41d8cd98f00b204 e9800998ecf8427e md5\n",
     "",
     0},
    {"sha1_groups_of_eight_bytes",
     {"-a", "sha1"},
     "abc",
     "a9993e364706816a ba3e25717850c26c 9cd0d89d sha1\n",
     "",
     0},
    {"sha256",
     {"-a", "sha256"},
     "abc",
     "ba7816bf8f01cfea 414140de5dae2223 b00361a396177a9c b410ff61f20015ad "
     "sha256\n",
     "",
     0},
    {"sha512_million_a_file",
     {"-a", "sha512", "$D/million"},
     "",
     "$D/million: e718483d0ce76964 4e2e42c7bc15b463 8e1f98b13b204428 "
     "5632a803afa973eb de0ff244877ea60a 4cb0432ce577c31b eb009c5c2c49aa2e "
     "4eadb217ad8cc09b sha512\n",
     "",
     0},
    {.name = "million_a_stdin",
     .args = {"-a", "md5"},
     .input = "",
     .out = "7707d6ae4e027c70 eea2a935c2296f21 md5\n",
     .err = "",
     .status = 0,
     .input_path = "$D/million"},
    // BLAKE2's library is loaded before the file is opened: a run that
    // may open one file more than its streams needs no more.
    {.name = "blake2_under_a_low_descriptor_limit",
     .args = {"-a", "blake2b512", "abc"},
     .input = "",
     .out = "abc: ba80a53f981c4d0d 6a2797b69f12f6e9 4c212f14685ac4b7 "
            "4b12bb6fdbffa2d1 7d87c5392aab792d c252d5de4533cc95 "
            "18d38aa8dbf1925a b92386edd4009923 blake2b512\n",
     .err = "",
     .status = 0,
     .open_files = 4},
    {.name = "check_blake2_under_a_low_descriptor_limit",
     .args = {"--check"},
     .input = "abc: 508c5e8c327c14e2 e1a72ba34eeb452f 37458b209ed63a29 "
              "4d999b4c86675982 blake2s256\n",
     .out = "abc: OK\n",
     .err = "",
     .status = 0,
     .open_files = 4},
    // BLAKE2b of a shorter output, as b2sum -l 256 and -l 384 compute it.
    {"blake2b256",
     {"-a", "blake2b256"},
     "abc",
     "bddd813c63423972 3171ef3fee98579b 94964e3bb1cb3e42 7262c8c068d52319 "
     "blake2b256\n",
     "",
     0},
    {"blake2b384",
     {"-a", "blake2b384"},
     "abc",
     "6f56a82c8e7ef526 dfe182eb5212f7db 9df1317e57815dbd a46083fc30f54ee6 "
     "c66ba83be64b302d 7cba6ce15bb556f4 blake2b384\n",
     "",
     0},
    // The styles of other tools: standard input is "-", a name with a
    // backslash is escaped, -z ends lines with NUL and escapes nothing.
    {"untagged_stdin",
     {"-a", "md5", "--untagged"},
     "abc",
     "900150983cd24fb0d6963f7d28e17f72  -\n",
     "",
     0},
    {"tag_escaped_name",
     {"-a", "md5", "--tag", "a\\b"},
     "",
     "",
     "Cannot open `a\\b': No such file or directory\n",
     1},
    {"tag_of_a_file",
     {"-a", "ripemd160", "--tag", "$D/abc"},
     "",
     "RMD160 ($D/abc) = 8eb208f7e05d987a9b044a8e98c6b087f15a0bfc\n",
     "",
     0},
    {"zero_ended",
     {"-a", "md5", "--untagged", "-z"},
     "abc",
     "900150983cd24fb0d6963f7d28e17f72  -"s + '\0',
     "",
     0},
    {"zero_alone",
     {"-a", "md5", "-z"},
     "",
     "",
     "The -z option needs --untagged or --tag.\n",
     1},
    {"styles_together",
     {"-a", "md5", "--tag", "--untagged"},
     "",
     "",
     "The --untagged and --tag options cannot be used together.\n",
     1},
    {"style_with_raw",
     {"-a", "md5", "--tag", "--raw"},
     "",
     "",
     "The -l and --raw options cannot be used with --untagged or --tag.\n",
     1},
    {"style_with_check",
     {"-c", "--tag"},
     "",
     "",
     "The --untagged and --tag options cannot be used with --check.\n",
     1},
    {"recursive_with_check",
     {"-c", "-r"},
     "",
     "",
     "The -r option cannot be used with --check.\n",
     1},
    {"empty_file",
     {"-a", "md5", "$D/empty"},
     "",
     "$D/empty: d41d8cd98f00b204 e9800998ecf8427e md5\n",
     "",
     0},
    {"two_files_in_order",
     {"-a", "md5", "$D/abc", "$D/empty"},
     "",
     "$D/abc: " + md5_abc + "$D/empty: d41d8cd98f00b204 e9800998ecf8427e md5\n",
     "",
     0},
    {"same_file_twice",
     {"-a", "md5", "$D/abc", "$D/abc"},
     "",
     "$D/abc: " + md5_abc + "$D/abc: " + md5_abc,
     "",
     0},
    {"dash_is_a_file_name",
     {"-a", "md5", "-"},
     "ignored",
     "-: " + md5_abc,
     "",
     0},
    {"options_after_file_names",
     {"$D/abc", "-a", "md5"},
     "",
     "$D/abc: " + md5_abc,
     "",
     0},
    {.name = "posixly_correct_stops_at_first_file",
     .args = {"$D/abc", "-a", "md5"},
     .input = "",
     .out = "",
     .err = no_algorithm,
     .status = 1,
     .environment = {"POSIXLY_CORRECT=1"}},
    {"later_algorithm_wins",
     {"-a", "sha1", "-a", "md5"},
     "abc",
     md5_abc,
     "",
     0},

    // Lengths.
    {"length_one", {"-a", "md5", "-l", "1"}, "abc", "90 md5\n", "", 0},
    {"length_eight_is_one_group",
     {"-a", "md5", "-l", "8"},
     "abc",
     "900150983cd24fb0 md5\n",
     "",
     0},
    {"length_nine",
     {"-a", "md5", "-l", "9"},
     "abc",
     "900150983cd24fb0 d6 md5\n",
     "",
     0},
    {"length_of_digest_size",
     {"-a", "md5", "--length=16"},
     "abc",
     md5_abc,
     "",
     0},
    {"length_before_algorithm",
     {"-l", "2", "-a", "md5"},
     "abc",
     "9001 md5\n",
     "",
     0},
    {"length_digits_then_letters",
     {"-a", "md5", "-l", "12abc"},
     "abc",
     "900150983cd24fb0 d6963f7d md5\n",
     "",
     0},
    {"length_zero",
     {"-a", "md5", "-l", "0"},
     "abc",
     "",
     "Invalid length argument: `0'\n",
     1},
    {"length_negative",
     {"-a", "md5", "-l", "-3"},
     "abc",
     "",
     "Invalid length argument: `-3'\n",
     1},
    {"length_not_a_number",
     {"-a", "md5", "-l", "abc"},
     "abc",
     "",
     "Invalid length argument: `abc'\n",
     1},
    {"length_empty",
     {"-a", "md5", "-l", ""},
     "abc",
     "",
     "Invalid length argument: `'\n",
     1},
    {"length_too_large",
     {"-a", "md5", "-l", "17"},
     "abc",
     "",
     "Length argument 17 too large for selected algorithm.\n",
     1},
    {"length_too_large_before_algorithm",
     {"-l", "21", "-a", "sha1"},
     "abc",
     "",
     "Length argument 21 too large for selected algorithm.\n",
     1},
    // A length beyond int is clamped, never wrapped to a small number.
    {"length_wraps_to_one_in_32_bits",
     {"-a", "md5", "-l", "4294967297"},
     "abc",
     "",
     "Length argument 2147483647 too large for selected algorithm.\n",
     1},
    {"length_beyond_long",
     {"-a", "md5", "-l", "99999999999999999999999"},
     "abc",
     "",
     "Length argument 2147483647 too large for selected algorithm.\n",
     1},
    {"length_far_below_zero",
     {"-a", "md5", "-l", "-4294967295"},
     "abc",
     "",
     "Invalid length argument: `-4294967295'\n",
     1},

    // Raw output.
    {"raw_stdin", {"-a", "md5", "--raw"}, "abc", raw_md5_abc, "", 0},
    {"raw_two_files",
     {"--raw", "-a", "md5", "$D/abc", "$D/empty"},
     "",
     "$D/abc: " + raw_md5_abc + "$D/empty: " + raw_md5_empty,
     "",
     0},
    {"raw_cut",
     {"-a", "md5", "--raw", "-l", "3"},
     "abc",
     "\x90\x01\x50",
     "",
     0},

    // Information.
    {"version", {"-V"}, "", "kestrel-digest (kestrel 2.7)\n", "", 0},
    {"version_long",
     {"--version", "-a", "nonesuch"},
     "",
     "kestrel-digest (kestrel 2.7)\n",
     "",
     0},
    {"help", {"--help"}, "", usage_text, "", 0},
    {"list", {"--list"}, "", listing, "", 0},
    {"list_after_unknown_algorithm",
     {"-a", "nonesuch", "--list"},
     "",
     listing,
     "",
     0},
    {"list_ignores_later_options", {"--list", "-l", "0"}, "", listing, "", 0},
    {"bad_length_before_list",
     {"-l", "0", "--list"},
     "",
     "",
     "Invalid length argument: `0'\n",
     1},

    // Command-line errors.
    {"no_algorithm", {}, "abc", "", no_algorithm, 1},
    {"unknown_algorithm", {"-a", "md4"}, "abc", "", unsupported("md4"), 1},
    {"names_are_case_sensitive",
     {"-a", "MD5"},
     "abc",
     "",
     unsupported("MD5"),
     1},
    {"names_match_whole", {"-a", "sha"}, "abc", "", unsupported("sha"), 1},
    {"unknown_option",
     {"--bogus"},
     "",
     "",
     "kestrel-digest: unrecognized option '--bogus'\n",
     1},
    {"unknown_short_option",
     {"-x"},
     "",
     "",
     "kestrel-digest: invalid option -- 'x'\n",
     1},
    {"missing_argument",
     {"-a"},
     "",
     "",
     "kestrel-digest: option requires an argument -- 'a'\n",
     1},
    {"missing_long_argument",
     {"--length"},
     "",
     "",
     "kestrel-digest: option '--length' requires an argument\n",
     1},

    // Files and output that fail.
    {"missing_file",
     {"-a", "md5", "$D/missing"},
     "",
     "",
     "Cannot open `$D/missing': No such file or directory\n",
     1},
    {"missing_file_keeps_earlier_digests",
     {"-a", "md5", "$D/abc", "$D/missing", "$D/empty"},
     "",
     "$D/abc: " + md5_abc,
     "Cannot open `$D/missing': No such file or directory\n",
     1},
    {"directory",
     {"-a", "md5", "$D/abc", "$D/dir"},
     "",
     "$D/abc: " + md5_abc + "$D/dir: ",
     "Reading `$D/dir' failed: Is a directory\n",
     1},
    {.name = "directory_as_stdin",
     .args = {"-a", "md5"},
     .input = "",
     .out = "",
     .err = "Reading standard input failed: Is a directory\n",
     .status = 1,
     .input_path = "$D/dir"},
    {.name = "full_device",
     .args = {"-a", "md5", "$D/abc"},
     .input = "",
     .out = "",
     .err = full,
     .status = 1,
     .output_path = "/dev/full"},
    {.name = "full_device_raw",
     .args = {"-a", "md5", "--raw"},
     .input = "abc",
     .out = "",
     .err = full,
     .status = 1,
     .output_path = "/dev/full"},
    {.name = "full_device_list",
     .args = {"--list"},
     .input = "",
     .out = "",
     .err = full,
     .status = 1,
     .output_path = "/dev/full"},
    {.name = "full_device_help",
     .args = {"--help"},
     .input = "",
     .out = "",
     .err = full,
     .status = 1,
     .output_path = "/dev/full"},
    {.name = "full_device_version",
     .args = {"-V"},
     .input = "",
     .out = "",
     .err = full,
     .status = 1,
     .output_path = "/dev/full"},
};

// Edits its own copy of the text, so the caller's string keeps its placeholders. The work goes by
// length, so a zero byte in a raw digest survives.
std::string substitute(std::string text, const std::string &dir) {
  // The search goes on behind the inserted path, so a path that itself held $D would not be
  // expanded again without end. With a path of 6 characters, "$D/abc" is replaced at 0 and the
  // next search starts at 6.
  for (size_t at = 0; (at = text.find("$D", at)) != std::string::npos;
       at += dir.size())
    text.replace(at, 2, dir);
  return text;
}

class DigestCliTest : public testing::TestWithParam<cli_row> {
protected:
  static void SetUpTestSuite() {
    files = std::make_unique<temp_dir>();
    write_file(files->path + "/abc", "abc");
    // A file really named -, with other content than the row's standard input "ignored", so the
    // digest shows which of the two was read.
    write_file(files->path + "/-", "abc");
    write_file(files->path + "/empty", "");
    write_file(files->path + "/million", std::string(1000000, 'a'));
    // Opening a directory succeeds and reading it fails, by which time its name is already
    // printed: the expected output ends in "$D/dir: " with no digest. For a missing file the open
    // fails and nothing is printed.
    mkdir((files->path + "/dir").c_str(), 0777);
  }
  static void TearDownTestSuite() { files.reset(); }
  static std::unique_ptr<temp_dir> files;
};

// Null until SetUpTestSuite runs, which is why the table cannot hold the path itself.
std::unique_ptr<temp_dir> DigestCliTest::files;

TEST_P(DigestCliTest, Run) {
  const std::string &dir = files->path;
  // A copy, since GetParam gives a const reference to the row and the steps below rewrite it.
  cli_row row = GetParam();
  for (std::string &a : row.args)
    a = substitute(a, dir);
  // Declared at this level because the row keeps a bare pointer into this string, which has to
  // live until expect_cli_row returns.
  std::string input_path =
      row.input_path ? substitute(row.input_path, dir) : std::string();
  // A null path stays null; pointing it at the empty string would turn "no input file" into a file
  // with an empty name.
  if (row.input_path)
    row.input_path = input_path.c_str();
  // The program prints file names as given, so the expected texts need the same path as the
  // arguments. The fields input and output_path are left alone, as no row uses the placeholder
  // there.
  row.out = substitute(row.out, dir);
  row.err = substitute(row.err, dir);
  // The directory is needed besides the substituted paths, because the bare name - in one row is
  // resolved against it.
  expect_cli_row(KESTREL_DIGEST, row, dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, DigestCliTest, testing::ValuesIn(rows),
                         cli_row_name);

} // namespace
