// key-recast -x: PKCS#8, encrypted PEM and PKCS#8, and OpenSSH's keys.
// Every run is in a session of its own, so that no row can ask for a
// passphrase at the terminal the tests were started from.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/der_build.h"
#include "tests/run_program.h"

namespace {

using namespace std::string_literals;

// The committed fixtures: the keys of rsa-private.pem and dsa-private.pem
// in the other forms (made with openssl and ssh-keygen, those encrypted
// with the passphrase in `passphrase`), and EC and Ed25519 keys.
const std::string K = KEY_FIXTURES "/";
// The constants below call this while the program is still starting up, before main. Objects at
// namespace scope in one source file are initialised in the order they are defined, so K has to
// stay above the first constant that reads a fixture.
std::string fixture(const std::string &name) { return read_file(K + name); }

const std::string rsa_sexp = fixture("rsa-private.sexp");

// A key's S-expression with a comment after its algorithm's list.
std::string with_comment(const std::string &sexp, const std::string &text) {
  // The last byte is taken to be the parenthesis that closes the outer list. It is cut off, the
  // comment list is put in its place, and both lists are closed again. With the text "c" the end
  // becomes "(7:comment1:c))". The length is a count of bytes, so quotes and line feeds need no
  // escape. `sexp` must not be empty or end in a line feed.
  return sexp.substr(0, sexp.size() - 1) + "(7:comment" +
         std::to_string(text.size()) + ":" + text + "))";
}
const std::string dsa_sexp = fixture("dsa-private.sexp");
const std::string rsa_public_sexp = fixture("rsa-spki.sexp");
const std::string dsa_public_sexp = fixture("dsa-spki.sexp");
// This is the whole command-line argument, not the passphrase itself, so rows put it straight into
// their argument lists.
const std::string passphrase = "--passphrase-file=" + K + "passphrase";

// Runs key-recast once with the row's arguments and standard input, then compares both output
// streams and the exit status byte for byte. The three checks are EXPECTs, so a wrong status
// doesn't hide what the program printed.
void expect_row(const cli_row &row) {
  program_setup setup;
  setup.input = row.input;
  setup.new_session = true;
  program_result r = run_program(KEY_RECAST, row.args, setup);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.status, row.status);
}

// Every form of one key gives byte for byte what its traditional form
// gives; without -x each behaves as it did before -x existed.
struct form_row {
  const char *name;
  const char *file;
  // A reference, so the string has to outlive every copy of the row that googletest keeps. The
  // named constants do. The row that calls with_comment() binds a temporary in the braces that
  // initialise `forms`, which makes that temporary live as long as the array itself.
  const std::string &sexp; // with -x
  std::string default_err; // without -x
  // Rows that leave this out expect success: an object type that is merely ignored is reported on
  // standard error and still exits with 0. The two traditional encrypted files set it to 1.
  int default_status = 0;
};

// Ends in an open quote. Each user adds the type's name, the closing quote, a full stop and a line
// feed.
const std::string ignoring = "Ignoring unsupported object type `";
const form_row forms[] = {
    {"rsa_pkcs8", "rsa-pkcs8.pem", rsa_sexp, ignoring + "PRIVATE KEY'.\n"},
    {"dsa_pkcs8", "dsa-pkcs8.pem", dsa_sexp, ignoring + "PRIVATE KEY'.\n"},
    {"rsa_pkcs8_pbes2_aes", "rsa-pkcs8-aes.pem", rsa_sexp,
     ignoring + "ENCRYPTED PRIVATE KEY'.\n"},
    {"dsa_pkcs8_scrypt", "dsa-pkcs8-scrypt.pem", dsa_sexp,
     ignoring + "ENCRYPTED PRIVATE KEY'.\n"},
    {"rsa_pkcs8_pkcs12_3des", "rsa-pkcs8-3des.pem", rsa_sexp,
     ignoring + "ENCRYPTED PRIVATE KEY'.\n"},
    {"rsa_traditional_aes", "rsa-traditional-aes.pem", rsa_sexp,
     "Invalid base64 date.\n", 1},
    {"dsa_traditional_3des", "dsa-traditional-3des.pem", dsa_sexp,
     "Invalid base64 date.\n", 1},
    {"rsa_openssh", "rsa-openssh", rsa_sexp,
     ignoring + "OPENSSH PRIVATE KEY'.\n"},
    {"dsa_openssh", "dsa-openssh", dsa_sexp,
     ignoring + "OPENSSH PRIVATE KEY'.\n"},
    {"rsa_openssh_public", "rsa-openssh.pub", rsa_public_sexp, ""},
    {"dsa_openssh_public", "dsa-openssh.pub", dsa_public_sexp, ""},
    // The Comment header's lines joined, its quotes taken off.
    {"rsa_rfc4716_public", "rsa-rfc4716.pub",
     with_comment(rsa_public_sexp,
                  "1024-bit RSA, converted from OpenSSH by ssh-keygen -e"),
     ""},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// form_row. Without it a failing test would print the row as raw bytes.
void PrintTo(const form_row &row, std::ostream *os) { *os << row.name; }

class KeyFormTest : public testing::TestWithParam<form_row> {};

// Runs the program three times for each row: on the file by name with -x, on the same bytes from
// standard input with --extended, and by name without either option. The first two must agree, so
// the result can't depend on how the input arrives.
TEST_P(KeyFormTest, SameAsTraditionalForm) {
  const form_row &row = GetParam();
  // The passphrase option is given for unencrypted and public files too. They must accept it
  // without a word, as standard error is expected to be empty.
  expect_row(
      {"extended", {"-x", passphrase, K + row.file}, "", row.sexp, "", 0});
  expect_row({"long_option",
              {"--extended", passphrase},
              fixture(row.file),
              row.sexp,
              "",
              0});
  // No passphrase option here: without -x the program refuses that option, as the row
  // passphrase_file_needs_x shows, and the run would end before it read the file.
  expect_row(
      {"default", {K + row.file}, "", "", row.default_err, row.default_status});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeyFormTest, testing::ValuesIn(forms),
                         [](const testing::TestParamInfo<form_row> &info) {
                           // googletest accepts only letters, digits and underscores here, and the
                           // names must be unique within the suite, so a new row's name can't hold
                           // a dash or a dot.
                           return std::string(info.param.name);
                         });

// DER pieces.
const std::string v0 = der(0x02, "\x00"s), v1 = der(0x02, "\x01"),
                  v2 = der(0x02, "\x02");
const std::string null_der = der(0x05, "");
const std::string oid_rsa = der(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01");
const std::string oid_dsa = der(0x06, "\x2a\x86\x48\xce\x38\x04\x01");
// Writes a single content byte, so 23 becomes 02 01 17. DER integers are signed, and a value of
// 128 or more would need a zero byte in front, so callers stay below that. count() further down
// handles larger values.
std::string integer(unsigned char value) {
  return der(0x02, std::string(1, static_cast<char>(value)));
}
const std::string five = integer(5);
// A PKCS#1 private key: the version, then eight integers that are all 5. It is well formed but no
// working RSA key. The rows that use it expect success, so they test how the structure is read and
// not the arithmetic between the numbers.
const std::string rsa_inner =
    der(0x30, v0 + five + five + five + five + five + five + five + five);
// What rsa_inner must turn into, one list for each of its eight integers. Each hex escape is
// followed by a parenthesis, which isn't a hex digit; a digit or a letter from a to f there would
// be taken into the escape.
const std::string small_rsa_sexp =
    "(11:private-key(9:rsa-pkcs1(1:n1:\x05)(1:e1:\x05)(1:d1:\x05)(1:p1:\x05)"
    "(1:q1:\x05)(1:a1:\x05)(1:b1:\x05)(1:c1:\x05)))";
// p 23, q 11, g 4, x 3: y = 4^3 mod 23 = 18.
const std::string dsa_params =
    der(0x30, integer(23) + integer(11) + integer(4));
// PrivateKeyInfo for DSA carries p, q, g and x but no y, so the y of 0x12, which is 18, can only
// come out right if the program computes it.
const std::string small_dsa_sexp =
    "(11:private-key(3:dsa(1:p1:\x17)(1:q1:\x0b)(1:g1:\x04)(1:y1:\x12)"
    "(1:x1:\x03)))";

// `algorithm` is the content of the inner SEQUENCE, that is, the OID with its parameters already
// joined on. `after` lands inside the outer SEQUENCE, where attributes and a public key go. A row
// that wants stray bytes behind the whole object appends them to the result instead.
std::string pkcs8(const std::string &version, const std::string &algorithm,
                  const std::string &key, const std::string &after = "") {
  return der(0x30, version + der(0x30, algorithm) + der(0x04, key) + after);
}

// EncryptedPrivateKeyInfo pieces.
const std::string oid_pbes2 = der(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d");
const std::string oid_pbkdf2 =
    der(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c");
const std::string oid_scrypt =
    der(0x06, "\x2b\x06\x01\x04\x01\xda\x47\x04\x0b");
const std::string oid_aes256_cbc =
    der(0x06, "\x60\x86\x48\x01\x65\x03\x04\x01\x2a");
const std::string oid_des_cbc = der(0x06, "\x2b\x0e\x03\x02\x07");
// Already wrapped as an OCTET STRING. The derivations for the limit rows use the same eight bytes
// unwrapped, and the two must stay equal or those ciphertexts will not decrypt.
const std::string salt = der(0x04, "saltsalt");
const std::string iv16 = der(0x04, std::string(16, 'i'));
// Filler and not a real encryption. Its 32 bytes are two whole AES blocks, so a row that uses it
// fails for the fault it names and not for the data's length. The row about partial blocks passes
// 31 bytes instead.
const std::string ciphertext(32, 'c');

// `algorithm` is the inside of the AlgorithmIdentifier, as pbes2() returns it; the SEQUENCE around
// it is added here. The result is armoured text, ready to be a row's standard input.
std::string encrypted(const std::string &algorithm,
                      const std::string &data = ciphertext) {
  return armour("ENCRYPTED PRIVATE KEY",
                der(0x30, der(0x30, algorithm) + der(0x04, data)));
}
// The parameters are a SEQUENCE of two more, first the key derivation and then the cipher. Both
// arguments come without their own SEQUENCE, which is added here.
std::string pbes2(const std::string &kdf, const std::string &cipher) {
  return oid_pbes2 + der(0x30, der(0x30, kdf) + der(0x30, cipher));
}
// `iterations` is the raw content of the INTEGER, so rows can write counts that fit no machine
// word. A leading zero byte keeps a number positive: 00 98 96 81 is 10,000,001. No hash is named,
// which by the standard means HMAC-SHA1. Its 20-byte output is needed twice for a 32-byte key, so
// 4c 4b 41, or 5,000,001 iterations, costs 10,000,002.
std::string pbkdf2(const std::string &iterations) {
  return oid_pbkdf2 + der(0x30, salt + der(0x02, iterations));
}
// N is raw INTEGER content, while r and p are single small numbers. scrypt needs 128 r N bytes of
// memory: the content 10 00 00 is an N of 2^20, which with r 8 makes 1 GiB, and 02 00 00 is 2^17,
// which makes 128 MiB.
std::string scrypt(const std::string &n, unsigned char r, unsigned char p) {
  return oid_scrypt + der(0x30, salt + der(0x02, n) + integer(r) + integer(p));
}

// One byte with its length in front. An SSH mpint is signed, so a value of 128 or more would need
// a zero byte before it, and zero itself is written with no bytes at all. The callers pass values
// from 1 to 77.
std::string mpint(unsigned char value) {
  return str(std::string(1, static_cast<char>(value)));
}
// An RSA key of p 7, q 11, n 77, e 5, d 13 and iqmp 2: its PKCS#1
// exponents are 13 mod 6 = 1 and 13 mod 10 = 3.
const std::string rsa_blob = str("ssh-rsa") + mpint(5) + mpint(77);
// The M is the byte 77, which is n. The private section holds no exponents a and b, so the program
// has to derive them from d, p and q, while c is the section's iqmp: 2 times 11 is 22, which is 1
// mod 7.
const std::string openssh_rsa_sexp =
    "(11:private-key(9:rsa-pkcs1(1:n1:M)(1:e1:\x05)(1:d1:\x0d)(1:p1:\x07)"
    "(1:q1:\x0b)(1:a1:\x01)(1:b1:\x03)(1:c1:\x02)))";
const std::string rsa_public_line_sexp =
    "(10:public-key(9:rsa-pkcs1(1:n1:M)(1:e1:\x05)))";

// The unencrypted part of an OpenSSH key. It opens with the check integer twice, and a `check2`
// other than 7 makes the pair differ. n comes before e here, the reverse of the public blob. `p`
// changes that one field alone, so a row can spoil it and leave the rest as it was.
std::string rsa_private_section(uint32_t check2 = 7, unsigned char p = 7) {
  std::string s = u32(7) + u32(check2) + str("ssh-rsa") + mpint(77) + mpint(5) +
                  mpint(13) + mpint(2) + mpint(p) + mpint(11) + str("comment");
  // The padding counts up 1, 2, 3 and so on until the length is a multiple of 8, the block size
  // for the cipher "none". With the default arguments the fields take 60 bytes, so 1 2 3 4 follow
  // and make 64. The padding is checked by value: one further byte of 9 must be refused.
  for (char pad = 1; s.size() % 8 != 0; pad++)
    s += pad;
  return s;
}

// Builds the container around a section. The defaults give a valid key, and each later argument
// spoils one field. `count` changes only the number written, as a single public blob follows
// whatever it says. The kdf is fixed at "none", which is why the row that names a real cipher is
// refused for its kdf. The magic's closing zero byte is part of the format and is added by hand.
std::string openssh(const std::string &section,
                    const std::string &public_blob = rsa_blob,
                    const std::string &cipher = "none", uint32_t count = 1,
                    const std::string &magic = "openssh-key-v1"s + '\0') {
  return armour("OPENSSH PRIVATE KEY", magic + str(cipher) + str("none") +
                                           str("") + u32(count) +
                                           str(public_blob) + str(section));
}

const std::string invalid_pkcs8 = "Invalid PKCS#8 private key.\n";
const std::string invalid_encrypted = "Invalid encrypted PKCS#8 private key.\n";
// One message for two kinds of work: deriving a key from a passphrase, and computing a DSA key's y
// from a very long p.
const std::string too_costly = "Key too costly to derive or compute.\n";
const std::string invalid_header = "Invalid PEM encryption header.\n";
const std::string invalid_openssh = "Invalid OpenSSH private key.\n";
const std::string invalid_public = "Invalid OpenSSH public key.\n";

// A DSA PrivateKeyInfo of p's INTEGER content `p`, q 11, g 4 and x 3.
std::string dsa_info_with_p(const std::string &p) {
  // `p` is raw INTEGER content so that it can be thousands of bits long. The rows' values end in
  // the byte 01 and are odd, so an even p is not why they fail. At the limit, 80 and 1,249 more
  // bytes make 10,000 bits, and y is 4^3 = 64, written as "@". Past it, 01 and 1,251 more bytes
  // make 10,009 bits.
  return pkcs8(v0, oid_dsa + der(0x30, der(0x02, p) + integer(11) + integer(4)),
               integer(3));
}

// The table for the ordinary build of the program. Most rows take a valid input and change one
// thing, so that the error they expect has a single cause.
std::vector<cli_row> make_rows() {
  const std::string x = "-x", info = "--private-key-info";
  // Readable and not empty, so the run gets as far as trying to decrypt. An empty file and a
  // missing one have messages of their own and rows of their own.
  const std::string wrong = K + "rsa-private.sexp"; // a file of no passphrase
  // The header rows edit this text one field at a time. pem_short_iv looks for the first four
  // digits of this very file's IV, so if the fixture is made again that row has to change with it.
  const std::string traditional = fixture("rsa-traditional-aes.pem");
  // A security key's public line, of a type that is skipped.
  const std::string sk_line = "sk-ssh-ed25519@openssh.com " +
                              base64(str("sk-ssh-ed25519@openssh.com") +
                                     str(std::string(32, 'k')) + str("ssh:")) +
                              " a security key\n";
  // Each row gives its name, arguments, standard input, expected output, expected errors and exit
  // status. Some rows leave the passphrase out on purpose. Their runs have no terminal to ask at,
  // so the message about cost or structure, in place of the one about a needed passphrase, shows
  // that the parameters are checked before a passphrase is wanted.
  return {
      // The command line.
      {"passphrase_file_needs_x",
       {passphrase, K + "rsa-pkcs8.pem"},
       "",
       "",
       "The --passphrase-file option needs -x, --to=pkcs8, --to=openssh or "
       "--to=ppk.\n",
       1},
      {"extended_prefix", {"--e", K + "rsa-pkcs8.pem"}, "", rsa_sexp, "", 0},
      {"passphrase_file_prefix",
       {x, "--pa=" + K + "passphrase", K + "rsa-pkcs8-aes.pem"},
       "",
       rsa_sexp,
       "",
       0},
      {"private_prefix_stays_ambiguous",
       {"--private-"},
       "",
       "",
       "key-recast: option '--private-' is ambiguous; possibilities: "
       "'--private-rsa-key' '--private-dsa-key' '--private-key-info' "
       "'--private-ec-key'\n",
       1},

      // PrivateKeyInfo as one bare object, with or without -x.
      {"info_rsa",
       {info},
       pkcs8(v0, oid_rsa + null_der, rsa_inner),
       small_rsa_sexp,
       "",
       0},
      {"info_rsa_der_fixture",
       {info, K + "rsa-pkcs8.der"},
       "",
       rsa_sexp,
       "",
       0},
      {"info_dsa_der_fixture",
       {x, info, K + "dsa-pkcs8.der"},
       "",
       dsa_sexp,
       "",
       0},
      {"info_base64",
       {info, "-b"},
       base64(pkcs8(v0, oid_rsa, rsa_inner)),
       small_rsa_sexp,
       "",
       0},
      {"info_version_two_with_attributes_and_public_key",
       {info},
       pkcs8(v1, oid_rsa, rsa_inner, der(0xa0, "") + der(0x81, "\0key"s)),
       small_rsa_sexp,
       "",
       0},
      {"info_public_key_needs_version_two",
       {info},
       pkcs8(v0, oid_rsa, rsa_inner, der(0x81, "\0key"s)),
       "",
       invalid_pkcs8,
       1},
      {"info_version_three",
       {info},
       pkcs8(v2, oid_rsa, rsa_inner),
       "",
       invalid_pkcs8,
       1},
      {"info_rsa_parameters_not_null",
       {info},
       pkcs8(v0, oid_rsa + five, rsa_inner),
       "",
       invalid_pkcs8,
       1},
      {"info_bytes_after",
       {info},
       pkcs8(v0, oid_rsa, rsa_inner) + "\0"s,
       "",
       invalid_pkcs8,
       1},
      {"info_inner_not_pkcs1",
       {info},
       pkcs8(v0, oid_rsa, five),
       "",
       "Invalid PKCS#1 private key.\n",
       1},
      {"info_other_algorithm",
       {info},
       pkcs8(v0, der(0x06, "\x2a\x03"), five),
       "",
       "PrivateKeyInfo: Unsupported algorithm.\n",
       1},
      {"info_dsa",
       {info},
       pkcs8(v0, oid_dsa + dsa_params, integer(3)),
       small_dsa_sexp,
       "",
       0},
      {"info_dsa_x_not_below_q",
       {info},
       pkcs8(v0, oid_dsa + dsa_params, integer(11)),
       "",
       invalid_pkcs8,
       1},
      {"info_dsa_even_p",
       {info},
       pkcs8(v0, oid_dsa + der(0x30, integer(22) + integer(11) + integer(4)),
             integer(3)),
       "",
       invalid_pkcs8,
       1},
      {"info_dsa_without_parameters",
       {info},
       pkcs8(v0, oid_dsa, integer(3)),
       "",
       invalid_pkcs8,
       1},
      {"info_dsa_huge_p",
       {info},
       dsa_info_with_p("\x01" + std::string(2048, '\0') + "\x01"),
       "",
       too_costly,
       1},
      // y is computed from a p of at most 10,000 bits, OpenSSL's limit.
      {"info_dsa_p_at_the_power_limit",
       {info},
       dsa_info_with_p("\x00\x80"s + std::string(1248, '\0') + "\x01"),
       "(11:private-key(3:dsa(1:p1251:\x00\x80"s + std::string(1248, '\0') +
           "\x01)(1:q1:\x0b)(1:g1:\x04)(1:y1:@)(1:x1:\x03)))",
       "",
       0},
      {"info_dsa_p_past_the_power_limit",
       {info},
       dsa_info_with_p("\x01" + std::string(1250, '\0') + "\x01"),
       "",
       too_costly,
       1},
      {"pkcs8_other_algorithms",
       {x},
       armour("PRIVATE KEY",
              der(0x30, der(0x02, "\x00"s) + der(0x30, der(0x06, "\x2a\x03")) +
                            der(0x04, "key"))),
       "",
       "PrivateKeyInfo: Unsupported algorithm.\n",
       1},
      {"keys_before_a_failure_stay_written",
       {x},
       fixture("rsa-pkcs8.pem") + armour("PRIVATE KEY", "\x30\x00"s),
       rsa_sexp,
       invalid_pkcs8,
       1},

      // EncryptedPrivateKeyInfo.
      {"encrypted_wrong_passphrase",
       {x, "--passphrase-file=" + wrong, K + "rsa-pkcs8-aes.pem"},
       "",
       "",
       "Wrong passphrase for `ENCRYPTED PRIVATE KEY'.\n",
       1},
      {"encrypted_without_passphrase",
       {x, K + "rsa-pkcs8-aes.pem"},
       "",
       "",
       "Encrypted key `ENCRYPTED PRIVATE KEY' needs a passphrase: use "
       "--passphrase-file=FILE.\n",
       1},
      {"encrypted_passphrase_file_missing",
       {x, "--passphrase-file=" + K + "nothing", K + "rsa-pkcs8-aes.pem"},
       "",
       "",
       "Cannot read passphrase from `" + K +
           "nothing': No such file or directory\n",
       1},
      {"encrypted_passphrase_file_empty",
       {x, "--passphrase-file=/dev/null", K + "rsa-pkcs8-aes.pem"},
       "",
       "",
       "Empty passphrase in `/dev/null'.\n",
       1},
      {"encrypted_legacy_scheme",
       {x, passphrase, K + "rsa-pkcs8-md5-des.pem"},
       "",
       "",
       "Unsupported PKCS#8 encryption `pbeWithMD5AndDES-CBC'.\n",
       1},
      {"encrypted_legacy_cipher",
       {x, passphrase},
       encrypted(pbes2(pbkdf2("\x08"), oid_des_cbc + der(0x04, "iviviviv"))),
       "",
       "Unsupported PKCS#8 encryption `des-cbc'.\n",
       1},
      {"encrypted_too_many_iterations",
       {x, passphrase},
       encrypted(pbes2(pbkdf2("\x00\x98\x96\x81"s), oid_aes256_cbc + iv16)),
       "",
       too_costly,
       1},
      {"encrypted_scrypt_too_much_memory",
       {x, passphrase},
       encrypted(pbes2(scrypt("\x10\x00\x00"s, 8, 1), oid_aes256_cbc + iv16)),
       "",
       too_costly,
       1},
      // Two outputs of HMAC-SHA1 make AES-256's key: half the iterations.
      {"encrypted_iterations_times_two_outputs",
       {x, passphrase},
       encrypted(pbes2(pbkdf2("\x4c\x4b\x41"s), oid_aes256_cbc + iv16)),
       "",
       too_costly,
       1},
      {"encrypted_iterations_beyond_64_bits",
       {x, passphrase},
       encrypted(pbes2(pbkdf2("\x01\x00\x00\x00\x00\x00\x00\x00\x00"s),
                       oid_aes256_cbc + iv16)),
       "",
       too_costly,
       1},
      // N r p = 2^20, but 128 r N is 128 MiB.
      {"encrypted_scrypt_memory_past_the_cap",
       {x, passphrase},
       encrypted(pbes2(scrypt("\x02\x00\x00"s, 8, 1), oid_aes256_cbc + iv16)),
       "",
       too_costly,
       1},
      // scrypt takes no N of 2^(16 r) or more: refused before the prompt.
      {"encrypted_scrypt_n_too_large_for_r",
       {x},
       encrypted(pbes2(scrypt("\x01\x00\x00"s, 1, 1), oid_aes256_cbc + iv16)),
       "",
       invalid_encrypted,
       1},
      {"encrypted_scrypt_n_not_a_power_of_two",
       {x, passphrase},
       encrypted(pbes2(scrypt("\x03", 8, 1), oid_aes256_cbc + iv16)),
       "",
       invalid_encrypted,
       1},
      {"encrypted_iv_too_short",
       {x, passphrase},
       encrypted(pbes2(pbkdf2("\x08"), oid_aes256_cbc + der(0x04, "iv"))),
       "",
       invalid_encrypted,
       1},
      {"encrypted_data_not_whole_blocks",
       {x, passphrase},
       encrypted(pbes2(pbkdf2("\x08"), oid_aes256_cbc + iv16),
                 std::string(31, 'c')),
       "",
       invalid_encrypted,
       1},
      {"encrypted_checked_before_the_passphrase",
       {x},
       encrypted(pbes2(pbkdf2("\x00\x98\x96\x81"s), oid_aes256_cbc + iv16)),
       "",
       too_costly,
       1},
      {"encrypted_not_a_structure",
       {x, passphrase},
       armour("ENCRYPTED PRIVATE KEY", five),
       "",
       invalid_encrypted,
       1},

      // Traditional encrypted PEM.
      {"pem_wrong_passphrase",
       {x, "--passphrase-file=" + wrong},
       traditional,
       "",
       "Wrong passphrase for `RSA PRIVATE KEY'.\n",
       1},
      {"pem_without_dek_info",
       {x, passphrase},
       replace(traditional, "DEK-Info", "X-Info"),
       "",
       invalid_header,
       1},
      {"pem_unknown_cipher",
       {x, passphrase},
       replace(traditional, "AES-128-CBC", "AES-128-XYZ"),
       "",
       invalid_header,
       1},
      {"pem_short_iv",
       {x, passphrase},
       replace(traditional, "CBC,18FB", "CBC,"),
       "",
       invalid_header,
       1},
      {"pem_not_encrypted",
       {x, passphrase},
       replace(traditional, "4,ENCRYPTED", "4,MIC-ONLY"),
       "",
       invalid_header,
       1},
      {"pem_crlf_lines", {x, passphrase}, crlf(traditional), rsa_sexp, "", 0},

      // OpenSSH private keys.
      {"openssh_rsa_hand_made",
       {x},
       openssh(rsa_private_section()),
       with_comment(openssh_rsa_sexp, "comment"),
       "",
       0},
      {"openssh_check_integers_differ",
       {x},
       openssh(rsa_private_section(8)),
       "",
       invalid_openssh,
       1},
      {"openssh_bad_padding",
       {x},
       openssh(rsa_private_section() + "\x09"s),
       "",
       invalid_openssh,
       1},
      {"openssh_two_keys",
       {x},
       openssh(rsa_private_section(), rsa_blob, "none", 2),
       "",
       invalid_openssh,
       1},
      {"openssh_public_blob_of_another_key",
       {x},
       openssh(rsa_private_section(), str("ssh-rsa") + mpint(3) + mpint(77)),
       "",
       invalid_openssh,
       1},
      {"openssh_bad_magic",
       {x},
       openssh(rsa_private_section(), rsa_blob, "none", 1,
               "openssh-key-v2"s + '\0'),
       "",
       invalid_openssh,
       1},
      {"openssh_prime_of_one",
       {x},
       openssh(rsa_private_section(7, 1)),
       "",
       invalid_openssh,
       1},
      {"openssh_encrypted_fixture",
       {x, K + "rsa-openssh-encrypted"},
       "",
       "",
       "Encrypted key `OPENSSH PRIVATE KEY' needs a passphrase: use "
       "--passphrase-file=FILE.\n",
       1},
      // A cipher with the kdf "none", which no key is written with.
      {"openssh_encrypted_hand_made",
       {x},
       openssh("", rsa_blob, "aes256-ctr"),
       "",
       "Unsupported OpenSSH key encryption `none'.\n",
       1},

      // OpenSSH public keys, among other text.
      {"public_line_hand_made",
       {x},
       "ssh-rsa " + base64(rsa_blob) + " a  comment\n",
       with_comment(rsa_public_line_sexp, "a  comment"),
       "",
       0},
      {"public_line_without_line_feed",
       {x},
       "ssh-rsa " + base64(rsa_blob),
       rsa_public_line_sexp,
       "",
       0},
      {"public_other_type_then_rsa",
       {x},
       sk_line + "ssh-rsa " + base64(rsa_blob) + "\n",
       rsa_public_line_sexp,
       ignoring + "sk-ssh-ed25519@openssh.com'.\n",
       0},
      {"public_line_truncated",
       {x},
       "ssh-rsa " + base64(str("ssh-rsa") + mpint(5)) + "\n",
       "",
       invalid_public,
       1},
      {"text_lines_are_skipped",
       {x},
       "hello world\nssh-rsa not-base64!\n# ssh-rsa " + base64(rsa_blob) + "\n",
       "",
       "",
       0},
      // Fields apart by runs of blanks; a key type whose blob is of
      // another type.
      {"runs_of_blanks_between_fields",
       {x},
       "ssh-rsa \t " + base64(rsa_blob) + "\t\tme  and\tyou \n",
       with_comment(rsa_public_line_sexp, "me  and\tyou"),
       "",
       0},
      {"type_and_blob_differ",
       {x},
       "ssh-dss " + base64(rsa_blob) + "\n",
       "",
       invalid_public,
       1},
      {"public_lines_need_x",
       {},
       "ssh-rsa " + base64(rsa_blob) + "\n",
       "",
       "",
       0},
      {"rfc4716_without_end",
       {x},
       "---- BEGIN SSH2 PUBLIC KEY ----\n" + base64(rsa_blob) + "\n",
       "",
       invalid_public,
       1},
      {"rfc4716_other_type",
       {x},
       "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"a\\\nb\"\n" +
           base64(str("ssh-ed25519-cert-v01@openssh.com") + str("key")) +
           "\n---- END SSH2 PUBLIC KEY ----\n",
       "",
       ignoring + "ssh-ed25519-cert-v01@openssh.com'.\n",
       0},
      {"rfc4716_bad_base64",
       {x},
       "---- BEGIN SSH2 PUBLIC KEY ----\nAA!A\n---- END SSH2 PUBLIC KEY ----\n",
       "",
       invalid_public,
       1},
      // A passphrase is one line of at most 4,096 bytes.
      {"passphrase_longer_than_the_limit",
       {x, "--passphrase-file=/dev/zero", K + "rsa-pkcs8-aes.pem"},
       "",
       "",
       "Passphrase in `/dev/zero' is longer than 4096 bytes.\n",
       1},
      {"rfc4716_not_a_blob",
       {x},
       "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----\n",
       "",
       invalid_public,
       1},
  };
}

class KeyRecastExtendedTest : public testing::TestWithParam<cli_row> {};

// The row's own name ends up in the test's name through cli_row_name, so a failure says which row
// it was.
TEST_P(KeyRecastExtendedTest, Run) { expect_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, KeyRecastExtendedTest,
                         testing::ValuesIn(make_rows()), cli_row_name);

// The limits on one derivation's work, in a build whose limits are the
// fuzz build's: 4,096 hash outputs' iterations for PBKDF2 and PKCS#12, and
// scrypt's N r p at most 4,096. Each kind at its limit decrypts a real
// ciphertext (made here with libcrypto from the passphrase), and one step
// past it is refused before any work, each run under a CPU-time limit.
const std::string pass = "kestrel pass";
// What every limit row encrypts: the small RSA key as PKCS#8. A run within the limit must
// therefore print small_rsa_sexp, which it can't do unless it derived the very same key.
const std::string plain_key = pkcs8(v0, oid_rsa, rsa_inner);
// The same 16 bytes as iv16 without the DER around them. One is written into the file and the
// other is used to encrypt, so they must change together.
const std::string iv_bytes(16, 'i');
const std::string oid_hmac_sha256 =
    der(0x06, "\x2a\x86\x48\x86\xf7\x0d\x02\x09");
const std::string oid_pkcs12_3des =
    der(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x03");

// The pointer is good only as long as the string is. Passing bytes("saltsalt"s) in a call works
// because a temporary lives to the end of the full expression; storing that pointer would leave it
// dangling.
const unsigned char *bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// A DER INTEGER of `value`.
std::string count(uint64_t value) {
  std::string content;
  // Takes the lowest byte first and puts each one in front, which gives big-endian order: 4096
  // yields 00, then 10 before it. The test comes after the body so that zero still gets its one
  // content byte.
  do {
    content.insert(content.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
  } while (value != 0);
  // With the top bit set DER would read the number as negative, so a zero byte goes in front: 128
  // becomes 00 80.
  if (static_cast<unsigned char>(content[0]) & 0x80)
    content.insert(content.begin(), '\0');
  return der(0x02, content);
}

// Encrypts plain_key and nothing else. `key` and `iv` must have the lengths the named cipher
// expects, because only their pointers are passed on and libcrypto reads as many bytes as the
// cipher needs.
std::string cbc_encrypt(const char *name, const std::string &key,
                        const std::string &iv) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // CBC padding adds between one byte and a whole block, so 16 spare bytes cover AES and, with its
  // 8-byte blocks, 3DES. The 49 bytes of plain_key become 64 with AES and 56 with 3DES.
  std::string out(plain_key.size() + 16, '\0');
  auto *to = reinterpret_cast<unsigned char *>(out.data());
  int n = 0, last = 0;
  // The calls are joined with &&, so a failed step skips the rest and the lengths keep the values
  // they had. The final call writes the padded last block right behind what the update wrote.
  bool ok =
      EVP_EncryptInit_ex2(ctx, cipher, bytes(key), bytes(iv), nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, to, &n, bytes(plain_key),
                        static_cast<int>(plain_key.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, to + n, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  // An EXPECT, since googletest's ASSERT macros return without a value and can't be used in a
  // function that returns a string. It comes after the two frees, so they happen whatever the
  // outcome.
  EXPECT_TRUE(ok);
  out.resize(static_cast<size_t>(n + last));
  return out;
}

// PBKDF2 with HMAC-SHA256 (one output for AES-256's key) or HMAC-SHA1
// (two).
std::string pbkdf2_key(uint64_t iterations, bool sha256) {
  // 32 bytes is AES-256's key. SHA-256 gives that in one output, while SHA-1 gives 20 bytes at a
  // time and has to run twice, so the same iteration count costs double: 2,048 iterations come to
  // 4,096 and 2,049 to 4,098.
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                    bytes("saltsalt"s), 8, static_cast<int>(iterations),
                    sha256 ? EVP_sha256() : EVP_sha1(), 32,
                    reinterpret_cast<unsigned char *>(key.data()));
  // HMAC-SHA1 is the default of the format and is left out of the parameters; HMAC-SHA256 has to
  // be named. This choice and the hash used for the key above must agree, or the program would
  // derive another key.
  std::string prf = sha256 ? der(0x30, oid_hmac_sha256 + der(0x05, "")) : "";
  return encrypted(pbes2(oid_pbkdf2 + der(0x30, salt + count(iterations) + prf),
                         oid_aes256_cbc + iv16),
                   cbc_encrypt("AES-256-CBC", key, iv_bytes));
}

std::string scrypt_key(uint64_t n, uint64_t r, uint64_t p) {
  std::string key(32, '\0');
  // The zero after p asks libcrypto for its default memory limit, which is ample here: 128 r N is
  // 128 KiB for an N of 256 and r 4. On the cost side, 256 times 4 times 4 is exactly 4,096, and
  // with p 5 it is 5,120.
  EVP_PBE_scrypt(pass.data(), pass.size(), bytes("saltsalt"s), 8, n, r, p, 0,
                 reinterpret_cast<unsigned char *>(key.data()), 32);
  return encrypted(
      pbes2(oid_scrypt + der(0x30, salt + count(n) + count(r) + count(p)),
            oid_aes256_cbc + iv16),
      cbc_encrypt("AES-256-CBC", key, iv_bytes));
}

// PKCS#12's derivation: 24 bytes of 3DES key and 8 of IV from SHA-1, three
// outputs.
std::string pkcs12_key(uint64_t iterations) {
  std::string key(24, '\0'), iv(8, '\0');
  // The key and the IV are derived by separate calls that differ in their id and length. From
  // SHA-1's 20 bytes the key needs two outputs and the IV one. That makes 1,365 iterations cost
  // 4,095, the most that fits in 4,096, and 1,366 cost 4,098.
  for (auto [id, out] : {std::pair{PKCS12_KEY_ID, &key}, {PKCS12_IV_ID, &iv}})
    PKCS12_key_gen_utf8(
        pass.data(), static_cast<int>(pass.size()),
        const_cast<unsigned char *>(bytes("saltsalt"s)), 8, id,
        static_cast<int>(iterations), static_cast<int>(out->size()),
        reinterpret_cast<unsigned char *>(out->data()), EVP_sha1());
  // Only the salt and the count are written. This scheme stores no IV, so the program has to
  // derive that as well before it can decrypt the first block.
  return encrypted(oid_pkcs12_3des + der(0x30, salt + count(iterations)),
                   cbc_encrypt("DES-EDE3-CBC", key, iv));
}

// Pairs of rows on either side of each limit. The first of a pair proves that the limit itself is
// still allowed, the second that the next possible step is not. The keys are derived here as well,
// with libcrypto, even for the rows that must be refused.
std::vector<cli_row> make_limit_rows() {
  const std::vector<std::string> x = {"-x", passphrase};
  return {
      {"pbkdf2_one_output_at_the_limit", x, pbkdf2_key(4096, true),
       small_rsa_sexp, "", 0},
      {"pbkdf2_one_output_past_it", x, pbkdf2_key(4097, true), "", too_costly,
       1},
      {"pbkdf2_two_outputs_at_the_limit", x, pbkdf2_key(2048, false),
       small_rsa_sexp, "", 0},
      {"pbkdf2_two_outputs_past_it", x, pbkdf2_key(2049, false), "", too_costly,
       1},
      {"scrypt_at_the_limit", x, scrypt_key(256, 4, 4), small_rsa_sexp, "", 0},
      {"scrypt_past_it", x, scrypt_key(256, 4, 5), "", too_costly, 1},
      {"pkcs12_three_outputs_at_the_limit", x, pkcs12_key(1365), small_rsa_sexp,
       "", 0},
      {"pkcs12_three_outputs_past_it", x, pkcs12_key(1366), "", too_costly, 1},
  };
}

class KeyRecastLimitsTest : public testing::TestWithParam<cli_row> {};

// Does what expect_row() does, but with the program built for low limits and with a bound on its
// CPU time.
TEST_P(KeyRecastLimitsTest, Run) {
  const cli_row &row = GetParam();
  program_setup setup;
  setup.input = row.input;
  setup.new_session = true;
  // Work that runs away is cut off after ten seconds of CPU time and shows up as a wrong status,
  // so it can't hold up the whole suite.
  setup.cpu_seconds = 10;
  program_result r = run_program(KEY_RECAST_LOW_LIMITS, row.args, setup);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyRecastLimitsTest,
                         testing::ValuesIn(make_limit_rows()), cli_row_name);

// At a terminal the passphrase is asked for once, for every encrypted
// object of the run, and not echoed.
TEST(KeyRecastPassphrase, AskedAtTheTerminalOnce) {
  // The prompt names the file it asks for, so the expected text is built from the same path that
  // goes on the command line.
  std::string file = K + "rsa-pkcs8-aes.pem";
  std::string prompt =
      "Passphrase for `ENCRYPTED PRIVATE KEY' in " + file + ": ";
  // The keys go to a file: private keys are not written to a terminal.
  temp_dir dir;
  std::string out = dir.path + "/keys";
  // Three encrypted objects in two formats, the first file given twice. The first step types
  // nothing and waits for the prompt; the second types the passphrase, which must be the one in
  // the fixture file.
  terminal_result r = run_on_terminal(
      KEY_RECAST,
      {"-x", "--output=" + out, file, K + "rsa-traditional-aes.pem", file},
      {{"", prompt}, {"kestrel pass\n", ""}}, true);
  // The prompt once, then a line feed. A second question would show here as a second prompt, and
  // an echo of the typing as the passphrase itself.
  EXPECT_EQ(r.run.out, prompt + "\n");
  EXPECT_EQ(read_file(out), rsa_sexp + rsa_sexp + rsa_sexp);
  EXPECT_EQ(r.run.err, "");
  EXPECT_EQ(r.run.status, 0);
  // An ASSERT, because the next line reads an element that wouldn't exist if the run had ended
  // before its steps were done.
  ASSERT_EQ(r.shown.size(), 2u);
  EXPECT_TRUE(r.shown[0]); // the prompt, before the passphrase was typed
}

// While echo is off at the prompt, a fatal signal restores the terminal
// before it ends the run; a stop restores it while stopped, and once
// continued echo is off again and the prompt asked anew.
TEST(KeyRecastPassphrase, SignalsAtThePromptRestoreTheTerminal) {
  std::string file = K + "rsa-pkcs8-aes.pem";
  std::string prompt =
      "Passphrase for `ENCRYPTED PRIVATE KEY' in " + file + ": ";
  // Each signal gets a fresh run, as each one is expected to end the program.
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    terminal_result r =
        run_on_terminal(KEY_RECAST, {"-x", file},
                        {{"", prompt}, {"", "", sig, true}}, true, 30, true);
    // SIGINT is 2 and gives 130, the way a shell reports a command that a signal ended. The
    // program must not turn the signal into an ordinary exit status of its own.
    EXPECT_EQ(r.run.status, 128 + sig) << r.run.err;
    ASSERT_EQ(r.echo_before_signal.size(), 1u);
    // Needed for the check after it: echo being on at the end proves that it was restored only if
    // it was off when the signal came.
    EXPECT_FALSE(r.echo_before_signal[0]); // at the prompt
    EXPECT_TRUE(r.echo_at_end);
  }
  temp_dir dir;
  std::string out = dir.path + "/key";
  // The steps wait for the prompt, stop the program, continue it and wait for the second prompt,
  // then type the passphrase. The text expected in the third step is all the output so far, so it
  // holds both prompts.
  terminal_result r =
      run_on_terminal(KEY_RECAST, {"-x", "--output=" + out, file},
                      {{"", prompt},
                       {"", "", SIGTSTP, true},
                       {"", prompt + "\n" + prompt, SIGCONT},
                       {"kestrel pass\n", "", 0, true}},
                      true, 30, true);
  EXPECT_EQ(r.run.out, prompt + "\n" + prompt + "\n");
  EXPECT_EQ(read_file(out), rsa_sexp);
  EXPECT_EQ(r.run.status, 0);
  ASSERT_EQ(r.echo.size(), 4u);
  // Only two of the four steps send a signal, the stop and the continue, so this list is shorter
  // than `echo`, which has an entry for every step.
  ASSERT_EQ(r.echo_before_signal.size(), 2u);
  EXPECT_FALSE(r.echo_before_signal[0]); // at the prompt
  EXPECT_TRUE(r.echo[1]);                // stopped
  // Continued, asked again: the passphrase typed once echo went off is not
  // shown (the output above).
  EXPECT_TRUE(r.echo_at_end);
  // A signal ignored before the prompt stays ignored.
  r = run_on_terminal(
      "/bin/sh",
      {"-c", "trap '' HUP; exec \"$0\" -x --output=\"$2\" \"$1\"", KEY_RECAST,
       file, out},
      {{"", prompt}, {"", "", SIGHUP, true}, {"kestrel pass\n", ""}}, true, 30,
      true);
  // The shell takes the arguments after its script as $0, $1 and $2: the program, the key file and
  // the output file. It ignores SIGHUP and then replaces itself by exec, which keeps ignored
  // signals ignored. The single prompt shows that the signal neither ended the run nor made it ask
  // again.
  EXPECT_EQ(r.run.out, prompt + "\n");
  EXPECT_EQ(read_file(out), rsa_sexp);
  EXPECT_EQ(r.run.status, 0);
}

// Comments under -x: each source's, written after the algorithm's list;
// none without one; bytes of every kind kept in the one string.
TEST(KeyRecastCommentsTest, EachSourceGivesItsComment) {
  program_setup setup;
  // Sets the input on every call, so that no run reads what an earlier one was given.
  auto x = [&](const std::vector<std::string> &args, const std::string &in) {
    setup.input = in;
    return run_program(KEY_RECAST, args, setup);
  };
  const std::string E = K + "ec/";
  // The PKCS#8 and SPKI forms supply the key without a comment. The rows below add to these two
  // strings the comment they expect, so this test doesn't depend on a separate S-expression
  // fixture for the Ed25519 key.
  const std::string priv = x({"-x", E + "ed25519-pkcs8.pem"}, "").out;
  const std::string pub = x({"-x", E + "ed25519-spki.pem"}, "").out;
  std::string line = read_file(E + "ed25519-openssh.pub");
  // Cuts at the second space, which leaves the key type and the base64. If there were no second
  // space, find() would return npos and the whole line would be kept.
  std::string blob_line = line.substr(0, line.find(' ', line.find(' ') + 1));
  // A section of the hand-made RSA key with the comment given.
  auto section = [](const std::string &comment) {
    // The fields of rsa_private_section() in the same order, with the comment left open. The
    // padding has to be worked out anew as it depends on the comment's length: the 12 bytes of the
    // row quote_and_line_feed bring the fields to 65 bytes, so seven bytes of padding make 72.
    std::string s = u32(7) + u32(7) + str("ssh-rsa") + mpint(77) + mpint(5) +
                    mpint(13) + mpint(2) + mpint(7) + mpint(11) + str(comment);
    for (char pad = 1; s.size() % 8 != 0; pad++)
      s += pad;
    return s;
  };
  struct {
    const char *name;
    std::vector<std::string> args;
    std::string input, out;
  } rows[] = {
      {"openssh_private_key",
       {"-x", E + "ed25519-openssh"},
       "",
       with_comment(priv, "ed25519 fixture")},
      {"openssh_private_key_without_one",
       {"-x", E + "p256-openssh"},
       "",
       x({"-x", E + "p256-sec1.pem"}, "").out},
      {"public_line",
       {"-x", E + "ed25519-openssh.pub"},
       "",
       with_comment(pub, "ed25519 fixture")},
      {"public_line_without_one", {"-x"}, blob_line + "\n", pub},
      {"rfc4716_block",
       {"-x", E + "ed25519-rfc4716.pub"},
       "",
       with_comment(pub, "256-bit ED25519, converted by root@vm from OpenSSH")},
      {"rfc4716_unquoted_and_continued",
       {"-x"},
       "---- BEGIN SSH2 PUBLIC KEY ----\nSubject: me\ncomment: one \\\ntwo\n" +
           blob_line.substr(blob_line.find(' ') + 1) +
           "\n---- END SSH2 PUBLIC KEY ----\n",
       with_comment(pub, "one two")},
      {"quote_and_line_feed",
       {"-x"},
       openssh(section("say \"hi\"\nbye")),
       with_comment(openssh_rsa_sexp, "say \"hi\"\nbye")},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    program_result r = x(row.args, row.input);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
  }
  // The round trip keeps the comment on the public line.
  program_result forward = x({"-x", E + "ed25519-openssh"}, "");
  // The S-expression made from the private key goes back in on standard input. What comes out must
  // equal the .pub file to the last byte, so both the public half and the comment have to survive
  // the trip.
  program_result back = x({"--to=ssh"}, forward.out);
  EXPECT_EQ(back.out, line);
}

// The lines of authorized_keys and known_hosts files, as sshd and ssh read
// them: each gives its key and comment; what comes before the key type is
// not written.
TEST(KeyRecastCommentsTest, AuthorizedKeysAndKnownHostsLines) {
  program_setup setup;
  const std::string E = K + "ec/";
  std::string line = read_file(E + "ed25519-openssh.pub");
  std::string key = line.substr(0, line.find(' ', line.find(' ') + 1));
  // The bare type and base64 with no line feed, so the output is the key without a comment.
  // with_comment() then gives the form most rows expect.
  setup.input = key;
  const std::string pub = run_program(KEY_RECAST, {"-x"}, setup).out;
  const std::string c = with_comment(pub, "c");
  // The host a known_hosts row names, for ssh-keygen -F; none for an
  // authorized_keys row, which ssh-keygen -l lists.
  struct {
    const char *name;
    std::string line, out, err;
    int status;
    // Null unless a row sets it, and then ssh-keygen lists the file. The hashed_host row leaves it
    // null too, although it is a known_hosts line.
    const char *host = nullptr;
  } rows[] = {
      {"options", "from=\"10.0.0.0/8\",no-pty " + key + " c\n", c, "", 0},
      {"options_with_quoted_blanks_and_commas",
       "restrict,command=\"echo a, b \\\"c\\\"\" " + key + " c\n", c, "", 0},
      {"known_hosts", "host1,host2 " + key + " c\n", c, "", 0, "host2"},
      {"hashed_host",
       "|1|JfKTdBh7rNbXkVAQCRp4OQoPfmI=|USECr3SWf1JUPsms5AqfD5QfxkM= " + key +
           " c\n",
       c, "", 0},
      {"cert_authority_marker", "@cert-authority *.example.org " + key + " c\n",
       c, "", 0, "a.example.org"},
      {"revoked_marker", "@revoked * " + key + "\n", pub, "", 0, "any"},
      {"tabs_and_runs_of_spaces", "host\t \t" + key + "  \t c\n", c, "", 0,
       "host"},
      {"comment_line", "# " + key + " c\n", "", "", 0},
      {"blank_line", " \t\n", "", "", 0},
      {"type_and_blob_differ",
       "host ssh-rsa " + key.substr(key.find(' ') + 1) + "\n", "",
       "Invalid OpenSSH public key.\n", 1},
  };
  // The rows differ in what surrounds the key. Since the expected output is the same for nearly
  // all of them, options, host names or markers that leaked into it would show at once.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    setup.input = row.line;
    program_result r = run_program(KEY_RECAST, {"-x"}, setup);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
#ifdef SSH_KEYGEN
    // ssh-keygen -l reads each key line of either file so too.
    if (r.out.empty())
      continue;
    // Made anew for each row, so ssh-keygen sees this one line and no other.
    temp_dir dir;
    write_file(dir.path + "/keys", row.line);
    // With -F it looks a host up, so the names are chosen to match: host2 is second in its list,
    // a.example.org fits the wildcard, and "any" fits the lone star. With -l it prints the
    // fingerprints of the keys in the file.
    program_result listed =
        row.host != nullptr
            ? run_program(SSH_KEYGEN,
                          {"-F", row.host, "-f", dir.path + "/keys"})
            : run_program(SSH_KEYGEN, {"-l", "-f", dir.path + "/keys"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out, "");
#endif
  }
}

// Under -x a private key is not written to a terminal, at the first one:
// the keys before it stay written; public keys are.
TEST(KeyRecastExtendedOutput, PrivateKeysAreNotWrittenToATerminal) {
  const std::string pub = K + "ec/p256-spki.pem", priv = K + "ec/p256-sec1.pem";
  program_setup setup;
  // Taken from a run whose output isn't a terminal, which gives the text to compare the terminal's
  // output with.
  std::string pub_sexp = run_program(KEY_RECAST, {"-x", pub}, setup).out;
  // The private key stands between two public ones. The first must be printed and the last must
  // not, which shows that the run stops at the private key and doesn't just skip it.
  terminal_result tty = run_on_terminal(KEY_RECAST, {"-x", pub, priv, pub}, {});
  EXPECT_EQ(tty.run.status, 1);
  EXPECT_EQ(tty.run.err, "Refusing to write a private key to a terminal; use "
                         "--output=FILE or a redirection.\n");
  EXPECT_EQ(tty.run.out, pub_sexp);
  // The same public key alone has to succeed, so the refusal above is due to the private key and
  // not to the terminal as such.
  tty = run_on_terminal(KEY_RECAST, {"-x", pub}, {});
  EXPECT_EQ(tty.run.status, 0);
  EXPECT_EQ(tty.run.out, pub_sexp);
}

// --output under -x: the keys in a new file only its owner reads, which
// replaces FILE only when every key was written.
TEST(KeyRecastExtendedOutput, OutputFileIsAllOrNothing) {
  temp_dir dir;
  const std::string file = dir.path + "/keys";
  const std::string priv = K + "ec/p256-sec1.pem";
  program_setup setup;
  std::string sexp = run_program(KEY_RECAST, {"-x", priv}, setup).out;
  // Old content makes the replacement visible: had the keys been appended, or the file left alone,
  // the comparison below would fail.
  write_file(file, "old\n");
  program_result r =
      run_program(KEY_RECAST, {"-x", "--output=" + file, priv, priv}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(file), sexp + sexp);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be read and write for
  // the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failure after a key, or no key at all, leaves FILE as it was.
  write_file(file, "old\n");
  // The first file is a good key and the second doesn't exist, so the failure comes when there is
  // already something to write. The old content must survive even so.
  r = run_program(KEY_RECAST, {"-x", "--output=" + file, priv, K + "nothing"},
                  setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(file), "old\n");
  setup.input = "no key here\n";
  // With no file named the program reads standard input, which holds text without a key. That is
  // an error here, so a mistaken input can't replace the file with an empty one.
  r = run_program(KEY_RECAST, {"-x", "--output=" + file}, setup);
  EXPECT_EQ(r.err, "No key found in the input.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(file), "old\n");
  // The -A option lists hidden files as well, so a temporary file left behind by either failed run
  // would appear beside "keys".
  EXPECT_EQ(run_program("/bin/ls", {"-A", dir.path}).out, "keys\n");
  // Without -x or --to the option is refused outright, whatever the input.
  EXPECT_EQ(run_program(KEY_RECAST, {"--output=" + file}, setup).err,
            "The --output option needs --to or -x.\n");
}

} // namespace
