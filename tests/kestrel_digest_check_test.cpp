/*
 * Feeds digest lists to kestrel-digest in check mode and compares the verdicts, the diagnostics
 * and the exit status with a table. Before the first row runs, the fixture fills one temporary
 * directory with the files to be hashed and a few stored lists; the rows then share it and name
 * its files by relative path. A row takes its list from standard input or from one of those stored
 * lists. The digest constants, the bytes written by the fixture and the expected text depend on
 * each other, so a change to one of them usually needs a change to the others.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/run_program.h"

namespace {

using namespace std::string_literals;

// The files, in the test's working directory: abc ("abc"), "b: c"
// ("hello", a name holding ": "), empty, "line\nfeed" and "back\slash"
// (both "abc", for escaped names), and lists made of the lines below.
const std::string abc_sha1 =
    "abc: a9993e364706816a ba3e25717850c26c 9cd0d89d sha1\n";
// The first 8 of the 40 digits of the digest above. The native style accepts a digest cut short
// and compares the digits it has, so this line must give OK just as the full one does. It also
// serves as the well-formed last line of the list `bad`.
const std::string abc_sha1_short = "abc: a9993e36 sha1\n";
// The digest of "hello". The name itself holds ": ", so a reader that split the line at the first
// ": " would look for a file `b` and take "c: 2cf2..." for the digest; the row all_match would
// then fail.
const std::string colon_sha256 =
    "b: c: 2cf24dba5fb0a30e 26e83b2ac5b9e29e 1b161e5c1fa7425e "
    "73043362938b9824 sha256\n";
// The digits of abc_sha1 without the spaces between groups, as other tools write them. A plain
// line carries no algorithm name, so the length has to fit the one given by -a: these 40 digits
// pass under sha1 and are malformed under sha256, which needs 64.
const std::string sha1_hex = "a9993e364706816aba3e25717850c26c9cd0d89d";
// SHA-256 of the three bytes "abc". The rows use it under the spellings sha256 and SHA2-256, which
// must both lead to the same algorithm.
const std::string sha256_hex =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// MD5 of no bytes at all, the same digits as in empty_md5 below but ungrouped.
const std::string md5_empty_hex = "d41d8cd98f00b204e9800998ecf8427e";
// The full 64-byte BLAKE2b digest of "abc", 128 digits. It stands behind the bare tag BLAKE2b,
// whereas a shorter variant has its bits in the tag, as in the BLAKE2b-256 row.
const std::string blake2b_hex =
    "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
    "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
// Must end in exactly one line feed: the row long_lines_and_last_without_feed cuts off the last
// character and puts a carriage return there, to make a final line with no feed.
const std::string empty_md5 = "empty: d41d8cd98f00b204 e9800998ecf8427e md5\n";
const std::string abc_wrong =
    "abc: a9993e364706816a ba3e25717850c26c 9cd0d89e sha1\n";

// Builds the closing message of a check with failures. In the rows, `failed` is the sum of the
// last three counts, which nothing here enforces. `lines` includes malformed lines but not blank
// ones: the list `bad` has nine lines, one of them blank and seven malformed, hence summary(7, 8,
// 0, 0, 7). A list that cannot be opened adds a further clause that this function cannot produce,
// so that row spells out its text.
std::string summary(unsigned failed, unsigned lines, unsigned mismatched,
                    unsigned unreadable, unsigned malformed) {
  // The word "lines" stays plural for a count of one, as in "1 of 1 lines failed". The text ends
  // with a line feed and comes last in a row's expected standard error, after the messages about
  // single files and lines.
  return "kestrel-digest: " + std::to_string(failed) + " of " +
         std::to_string(lines) +
         " lines failed: " + std::to_string(mismatched) + " did not match, " +
         std::to_string(unreadable) + " could not be read, " +
         std::to_string(malformed) + " improperly formatted\n";
}

// The positional fields are name, arguments, standard input, expected standard output, expected
// standard error and exit status. A NUL inside an input has to be added as the character '\0' or
// in a literal with the s suffix; an ordinary literal turned into a std::string stops at its first
// NUL, and the row would quietly test a shorter list. The array is built from the strings above at
// start-up, in order of definition, so those strings must stay before it.
const cli_row rows[] = {
    {"all_match",
     {"--check", "good"},
     "",
     "abc: OK\nb: c: OK\nempty: OK\n",
     "",
     0},
    {"short_digest", {"--check"}, abc_sha1_short, "abc: OK\n", "", 0},
    {"upper_case_digits",
     {"--check"},
     "abc: A9993E364706816A BA3E25717850C26C 9CD0D89D sha1\n",
     "abc: OK\n",
     "",
     0},
    {"two_algorithms_in_one_list",
     {"--check"},
     abc_sha1 + empty_md5,
     "abc: OK\nempty: OK\n",
     "",
     0},
    {"one_file_changed",
     {"--check"},
     empty_md5 + abc_wrong + colon_sha256,
     "empty: OK\nabc: FAILED\nb: c: OK\n",
     summary(1, 3, 1, 0, 0),
     1},
    {"missing_file",
     {"--check"},
     "gone: d41d8cd98f00b204 e9800998ecf8427e md5\n" + abc_sha1,
     "gone: FAILED\nabc: OK\n",
     "Cannot open `gone': No such file or directory\n" + summary(1, 2, 0, 1, 0),
     1},
    {"directory_cannot_be_read",
     {"--check"},
     "dir: d41d8cd98f00b204 e9800998ecf8427e md5\n",
     "dir: FAILED\n",
     "Reading `dir' failed: Is a directory\n" + summary(1, 1, 0, 1, 0),
     1},
    {"quiet",
     {"--check", "--quiet"},
     abc_sha1 + abc_wrong + empty_md5,
     "abc: FAILED\n",
     summary(1, 3, 1, 0, 0),
     1},
    {"several_lists_in_order",
     {"--check", "good", "short"},
     "",
     "abc: OK\nb: c: OK\nempty: OK\nabc: OK\n",
     "",
     0},
    {"list_cannot_be_opened",
     {"--check", "nolist", "short"},
     "",
     "abc: OK\n",
     "Cannot open `nolist': No such file or directory\n"
     "kestrel-digest: 0 of 1 lines failed: 0 did not match, 0 could not "
     "be read, 0 improperly formatted; 1 list could not be read\n",
     1},
    {"algorithm_agrees",
     {"--check", "-a", "sha1"},
     abc_sha1,
     "abc: OK\n",
     "",
     0},
    {"algorithm_disagrees",
     {"--check", "-a", "md5"},
     abc_sha1 + empty_md5,
     "empty: OK\n",
     "standard input:1: improperly formatted digest line\n" +
         summary(1, 2, 0, 0, 1),
     1},
    {"unknown_algorithm_option",
     {"--check", "-a", "sha3"},
     abc_sha1,
     "",
     "Hash algorithm `sha3' not supported or .\nUse kestrel-digest --list to "
     "list available algorithms.\n",
     1},
    {"malformed_lines",
     {"--check", "bad"},
     "",
     "abc: OK\n",
     "bad:1: improperly formatted digest line\n"
     "bad:2: improperly formatted digest line\n"
     "bad:3: improperly formatted digest line\n"
     "bad:4: improperly formatted digest line\n"
     "bad:6: improperly formatted digest line\n"
     "bad:7: improperly formatted digest line\n"
     "bad:8: improperly formatted digest line\n" +
         summary(7, 8, 0, 0, 7),
     1},
    // A list without one well-formed line fails; blank lines are skipped
    // and not counted; CR LF line ends are read as LF.
    {"empty_list",
     {"--check", "empty"},
     "",
     "",
     "kestrel-digest: empty: no properly formatted digest lines found\n" +
         summary(0, 0, 0, 0, 0),
     1},
    {"null_list",
     {"--check", "/dev/null"},
     "",
     "",
     "kestrel-digest: /dev/null: no properly formatted digest lines found\n" +
         summary(0, 0, 0, 0, 0),
     1},
    {"only_blank_lines",
     {"--check"},
     "\n\r\n\n",
     "",
     "kestrel-digest: standard input: no properly formatted digest lines "
     "found\n" +
         summary(0, 0, 0, 0, 0),
     1},
    {"only_malformed_lines",
     {"--check"},
     "junk\n",
     "",
     "standard input:1: improperly formatted digest line\n"
     "kestrel-digest: standard input: no properly formatted digest lines "
     "found\n" +
         summary(1, 1, 0, 0, 1),
     1},
    {"blank_lines_between",
     {"--check"},
     "\n" + abc_sha1 + "\n\n" + empty_md5,
     "abc: OK\nempty: OK\n",
     "",
     0},
    {"crlf_line_ends",
     {"--check"},
     "abc: a9993e364706816a ba3e25717850c26c 9cd0d89d sha1\r\n"
     "empty: d41d8cd98f00b204 e9800998ecf8427e md5\r\n",
     "abc: OK\nempty: OK\n",
     "",
     0},
    {"refuses_length",
     {"--check", "-l", "4"},
     abc_sha1,
     "",
     "The -l and --raw options cannot be used with --check.\n",
     1},
    {"refuses_raw",
     {"--raw", "--check"},
     abc_sha1,
     "",
     "The -l and --raw options cannot be used with --check.\n",
     1},
    {"quiet_without_check",
     {"--quiet", "-a", "md5"},
     "abc",
     "",
     "The --quiet option is meaningful only with --check.\n",
     1},
    {"prefixes", {"--ch", "--q"}, abc_sha1, "", "", 0},
    {"length_prefix_still_ambiguous",
     {"--l", "4"},
     "",
     "",
     "kestrel-digest: option '--l' is ambiguous; possibilities: '--length' "
     "'--list'\n",
     1},
    // Lists that other tools write, one style a line.
    {"plain_style",
     {"--check", "-a", "sha1"},
     sha1_hex + "  abc\n" + sha1_hex + " *abc\n",
     "abc: OK\nabc: OK\n",
     "",
     0},
    {"plain_style_mismatch",
     {"--check", "-a", "md5"},
     "d41d8cd98f00b204e9800998ecf8427e  abc\n",
     "abc: FAILED\n",
     summary(1, 1, 1, 0, 0),
     1},
    {"plain_style_needs_an_algorithm",
     {"--check"},
     sha1_hex + "  abc\n",
     "",
     "standard input:1: improperly formatted digest line\n"
     "kestrel-digest: standard input: no properly formatted digest lines "
     "found\n" +
         summary(1, 1, 0, 0, 1),
     1},
    {"plain_style_digest_of_another_length",
     {"--check", "-a", "sha256"},
     sha1_hex + "  abc\n" + sha256_hex + "  abc\n",
     "abc: OK\n",
     "standard input:1: improperly formatted digest line\n" +
         summary(1, 2, 0, 0, 1),
     1},
    {"tag_style",
     {"--check"},
     "SHA1 (abc) = " + sha1_hex + "\nMD5 (empty) = " + md5_empty_hex +
         "\nsha256 (abc) = " + sha256_hex + "\nBLAKE2b (abc) = " + blake2b_hex +
         "\n",
     "abc: OK\nempty: OK\nabc: OK\nabc: OK\n",
     "",
     0},
    {"tag_style_of_another_algorithm",
     {"--check", "-a", "md5"},
     "SHA1 (abc) = " + sha1_hex + "\nMD5 (empty) = " + md5_empty_hex + "\n",
     "empty: OK\n",
     "standard input:1: improperly formatted digest line\n" +
         summary(1, 2, 0, 0, 1),
     1},
    // b2sum -l 256's tag, now that blake2b256 is offered.
    {"tag_style_shorter_blake2b",
     {"--check"},
     "BLAKE2b-256 (abc) = "
     "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319\n" +
         abc_sha1,
     "abc: OK\nabc: OK\n",
     "",
     0},
    {"openssl_style",
     {"--check"},
     "SHA2-256(abc)= " + sha256_hex + "\nMD5(empty)= " + md5_empty_hex +
         "\nsha1(abc)= " + sha1_hex + "\n",
     "abc: OK\nempty: OK\nabc: OK\n",
     "",
     0},
    {"escaped_names",
     {"--check", "-a", "sha1"},
     "\\SHA1 (line\\nfeed) = " + sha1_hex + "\n\\" + sha1_hex +
         "  back\\\\slash\n",
     // The verdicts escape the names again: one file, one line.
     "\\line\\nfeed: OK\n\\back\\\\slash: OK\n",
     "",
     0},
    // Lists as sha256sum users keep them: comments, the carriage return
    // escape, clear-signed lists.
    {"comment_lines",
     {"--check"},
     "# release 1.0\n" + abc_sha1 + "#abc: 00 md5\n",
     "abc: OK\n",
     "",
     0},
    {"carriage_return_escape",
     {"-c", "-a", "sha1"},
     "\\" + sha1_hex + "  cr\\rname\n",
     "\\cr\\rname: OK\n",
     "",
     0},
    {"clear_signed_list",
     {"-c"},
     "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + abc_sha1 + "- " +
         abc_sha1 +
         "-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEE\n=AbCd\n"
         "-----END PGP SIGNATURE-----\n",
     "abc: OK\nabc: OK\n",
     "",
     0},
    // --status: nothing on standard output, no summary; messages about
    // files and lines still go to standard error.
    {"status_all_match", {"-c", "--status", "good"}, "", "", "", 0},
    {"status_mismatch", {"-c", "--status"}, abc_wrong, "", "", 1},
    {"status_missing_file",
     {"-c", "--status"},
     "nothing: 00 md5\n",
     "",
     "Cannot open `nothing': No such file or directory\n",
     1},
    // --ignore-missing: a file that does not exist is passed over; a list
    // of which no file was verified fails.
    {"ignore_missing",
     {"-c", "--ignore-missing"},
     "nothing: 00 md5\n" + abc_sha1,
     "abc: OK\n",
     "",
     0},
    {"ignore_missing_nothing_verified",
     {"-c", "--ignore-missing"},
     "nothing: 00 md5\n",
     "",
     "kestrel-digest: standard input: no file was verified\n",
     1},
    {"ignore_missing_other_failures_count",
     {"-c", "--ignore-missing"},
     "dir: 00 md5\n" + abc_sha1,
     "dir: FAILED\nabc: OK\n",
     "Reading `dir' failed: Is a directory\n" + summary(1, 2, 0, 1, 0),
     1},
    {"strict_and_warn_change_nothing",
     {"-c", "--strict", "-w", "--warn"},
     "garbage\n" + abc_sha1,
     "abc: OK\n",
     "standard input:1: improperly formatted digest line\n" +
         summary(1, 2, 0, 0, 1),
     1},
    {"status_needs_check",
     {"-a", "md5", "--status"},
     "",
     "",
     "The --status option is meaningful only with --check.\n",
     1},
    // b2sum -l 384's plain lines, and the BSD tools' tags of RIPEMD-160
    // and BLAKE2s.
    {"blake2b_384_plain",
     {"-c", "-a", "blake2b384"},
     "6f56a82c8e7ef526dfe182eb5212f7db9df1317e57815dbda46083fc30f54ee6"
     "c66ba83be64b302d7cba6ce15bb556f4  abc\n",
     "abc: OK\n",
     "",
     0},
    {"rmd160_and_blake2s_256_tags",
     {"-c"},
     "RMD160 (abc) = 8eb208f7e05d987a9b044a8e98c6b087f15a0bfc\n"
     "BLAKE2s-256 (abc) = "
     "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982\n",
     "abc: OK\nabc: OK\n",
     "",
     0},
    {"bad_escape",
     {"--check", "-a", "sha1"},
     "\\" + sha1_hex + "  a\\tb\n" + abc_sha1,
     "abc: OK\n",
     "standard input:1: improperly formatted digest line\n" +
         summary(1, 2, 0, 0, 1),
     1},
    // -z: lines end with NUL, names stand as they are (a line feed and a
    // backslash in them are no escapes), and the last may lack its NUL.
    {"nul_ended_lists",
     {"--check", "-z", "-a", "sha1"},
     "SHA1 (line\nfeed) = " + sha1_hex + '\0' + sha1_hex + "  back\\slash" +
         '\0' + "SHA1 (abc) = " + sha1_hex,
     "\\line\\nfeed: OK\n\\back\\\\slash: OK\nabc: OK\n",
     "",
     0},
    {"nul_ended_list_with_a_malformed_line",
     {"-c", "-z"},
     "SHA1 (abc) = " + sha1_hex + "\n" + '\0' + "SHA1 (abc) = " + sha1_hex +
         '\0',
     "abc: OK\n",
     "standard input:1: improperly formatted digest line\n" +
         summary(1, 2, 0, 0, 1),
     1},
    {"styles_mixed",
     {"--check", "-a", "sha1"},
     abc_sha1 + sha1_hex + "  abc\nSHA1 (abc) = " + sha1_hex +
         "\nSHA1(abc)= " + sha1_hex + "\n",
     "abc: OK\nabc: OK\nabc: OK\nabc: OK\n",
     "",
     0},
    // Lines longer than the reader's first buffer, and a last line with
    // no line feed, a NUL byte within a line and a carriage return.
    {"long_lines_and_last_without_feed",
     {"--check"},
     std::string(200000, 'x') + "\n" + abc_sha1 + std::string(70000, 'y') +
         "\n" + "abc\0: 00 md5\n"s + empty_md5.substr(0, empty_md5.size() - 1) +
         "\r",
     "abc: OK\nempty: OK\n",
     "standard input:1: improperly formatted digest line\n"
     "standard input:3: improperly formatted digest line\n"
     "standard input:4: improperly formatted digest line\n" +
         summary(3, 5, 0, 0, 3),
     1},
    {.name = "full_device",
     .args = {"--check"},
     .input = abc_sha1,
     .out = "",
     .err = "Write failed: No space left on device\n",
     .status = 1,
     .output_path = "/dev/full"},
};

// One directory serves all rows, which is sound because the rows read its files and change none,
// so they can run in any order or alone. The names `gone`, `nothing` and `nolist` must stay absent
// from it, since rows rely on opening them to fail.
class DigestCheckTest : public testing::TestWithParam<cli_row> {
protected:
  // GoogleTest calls this once before the suite's first test, not once for each row.
  static void SetUpTestSuite() {
    files = std::make_unique<temp_dir>();
    const std::string &d = files->path;
    // Three bytes with no line feed; a trailing one would change every digest of `abc` in the
    // table.
    write_file(d + "/abc", "abc");
    write_file(d + "/b: c", "hello");
    // Plays two parts: a file whose digest is that of no data, and, in the row empty_list, a list
    // without a line.
    write_file(d + "/empty", "");
    // The name holds a real line feed. An ordinary list must write it as backslash and n with a
    // backslash at the start of the line, while a list read with -z holds the raw byte.
    write_file(d + "/line\nfeed", "abc");
    // A single backslash in the name, written doubled in an escaped list line and in the verdict.
    write_file(d + "/back\\slash", "abc");
    // The target of the row carriage_return_escape, whose list and verdict both write this byte as
    // backslash and r.
    write_file(d + "/cr\rname", "abc");
    // A directory can be opened for reading, but the read fails, so rows expect "Reading `dir'
    // failed" and not "Cannot open". Because it exists, --ignore-missing does not pass over it.
    mkdir((d + "/dir").c_str(), 0777);
    // Three algorithms in one list, each named by its own line, so no -a is needed. The verdicts
    // follow this order: abc, b: c, empty.
    write_file(d + "/good", abc_sha1 + colon_sha256 + empty_md5);
    // A one-line second list. It shows that lists are taken in argument order and that checking
    // goes on after a list that cannot be opened.
    write_file(d + "/short", abc_sha1_short);
    write_file(d + "/bad",
               "abc: a9993e36 sha3\n"                  // unknown algorithm
               "abc: a9993e36\n"                       // no algorithm
               "abc: a9993e3 sha1\n"                   // odd number of digits
               "abc: a9993e364706816aba sha1\n"        // group over 16 digits
               "\n"                                    // empty
               "abc: a9993e36 a9993e364706816a sha1\n" // short group first
               "abc a9993e36 sha1\n"                   // no ": "
               "abc: a9993e3x sha1\n" +                // not hexadecimal
                   abc_sha1_short);
  }
  // Lets go of the directory when the suite ends instead of at program exit.
  static void TearDownTestSuite() { files.reset(); }
  // Static because the suite's set-up and tear-down are static and each row gets a fixture object
  // of its own. A pointer delays making the directory until the suite really runs.
  static std::unique_ptr<temp_dir> files;
};

// Null until SetUpTestSuite has run, so nothing may use it while the table is being initialized.
std::unique_ptr<temp_dir> DigestCheckTest::files;

// The directory is passed along because the lists name files such as `abc` relatively; the program
// has to run there to find them.
TEST_P(DigestCheckTest, Run) {
  expect_cli_row(KESTREL_DIGEST, GetParam(), files->path.c_str());
}

// The names that cli_row_name yields become part of the test names, so they must be unique within
// the table and made of letters, digits and underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Table, DigestCheckTest, testing::ValuesIn(rows),
                         cli_row_name);

} // namespace
