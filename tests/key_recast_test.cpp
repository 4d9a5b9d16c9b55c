/*
 * Checks key-recast from the outside, by running it on a table of command lines and inputs that
 * state the output, messages and exit status expected. Fixture files are read into constants at
 * start-up. make_rows combines these with copies altered by replace and crlf, and with small
 * structures built by der, spki and armour. The parameterised test then hands each row, with the
 * program's path, to expect_cli_row. Some constants are built from others above them, so their
 * order has to be kept.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/der_build.h"
#include "tests/run_program.h"

namespace {

using namespace std::string_literals;

// The committed fixtures: keys made with openssl, as PEM, bare DER
// (.der) and bare base64 (.b64), and the S-expression of each (.sexp),
// checked against the numbers of `openssl ... -text` by
// tests/keys/check_with_openssl.py.
std::string fixture(const std::string &name) {
  // KEY_FIXTURES has to be a string literal, because the compiler joins it to the slash before the
  // name is added at run time.
  return read_file(KEY_FIXTURES "/" + name);
}

// The PEM texts are held in memory because many rows cut, join or alter them before feeding them
// to standard input. Rows that need a file unchanged pass its path instead.
const std::string rsa_private = fixture("rsa-private.pem");
const std::string rsa_public = fixture("rsa-public.pem");
const std::string dsa_private = fixture("dsa-private.pem");
// Holds an object whose label the program doesn't handle, to show that it is passed over and that
// the key after it is still written.
const std::string certificate = fixture("certificate.pem");
const std::string rsa_private_sexp = fixture("rsa-private.sexp");
const std::string rsa_public_sexp = fixture("rsa-public.sexp");
// A key in a SubjectPublicKeyInfo is compared with a fixture of its own, separate from the one for
// the bare PKCS#1 public key.
const std::string rsa_spki_sexp = fixture("rsa-spki.sexp");
const std::string dsa_private_sexp = fixture("dsa-private.sexp");
const std::string dsa_spki_sexp = fixture("dsa-spki.sexp");

// `text` with every line feed preceded by a carriage return.
std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    // A carriage return already in the text is not looked for, so give this text with plain line
    // feeds; "\r\n" would come out as "\r\r\n".
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// Replaces the first `from` in `text` by `to`.
std::string replace(std::string text, const std::string &from,
                    const std::string &to) {
  // `text` is a copy, so the shared fixture stays as it was. Only the first match changes, and
  // callers rely on this: replacing "\n" inserts lines right after the BEGIN line, and two nested
  // calls change the label on the BEGIN line and then on the END line.
  size_t at = text.find(from);
  // Text without a match comes back unchanged and without a complaint, so a row whose pattern no
  // longer occurs would run on the plain fixture.
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// `der` in PEM armour with `label`, 64 characters a line.
std::string armour(const std::string &label, const std::string &der) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Three bytes make 24 bits, which are written as four characters of six bits each. The single
  // byte 05 gives the value 0x050000, whose first two groups are 1 and 16, and so "BQ==".
  for (size_t i = 0; i < der.size(); i += 3) {
    // The cast through uint8_t matters where char is signed: a byte such as 0x86 would otherwise
    // be extended with one bits and spoil the whole group.
    uint32_t v = static_cast<uint8_t>(der[i]) << 16;
    if (i + 1 < der.size())
      v |= static_cast<uint8_t>(der[i + 1]) << 8;
    if (i + 2 < der.size())
      v |= static_cast<uint8_t>(der[i + 2]);
    b64 += digits[v >> 18 & 63];
    b64 += digits[v >> 12 & 63];
    // A byte that isn't there is marked by '=': two bytes left at the end give one, and a single
    // byte gives two.
    b64 += i + 1 < der.size() ? digits[v >> 6 & 63] : '=';
    b64 += i + 2 < der.size() ? digits[v & 63] : '=';
  }
  std::string out = "-----BEGIN " + label + "-----\n";
  // substr stops at the end of the text, so the last line may be shorter than 64. Empty content
  // gives no body line at all.
  for (size_t i = 0; i < b64.size(); i += 64)
    out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// These literals hold no zero byte, so they need no s suffix. Content with a zero byte does need
// it, or the string would end there.
const std::string oid_rsa = der(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01");
const std::string oid_dsa = der(0x06, "\x2a\x86\x48\xce\x38\x04\x01");
const std::string null_der = der(0x05, "");
// The three bytes 02 01 05. It stands for each number of the small RSA and DSA keys, since the
// conversion is being tested and not the arithmetic.
const std::string small_number = der(0x02, "\x05");
// A PKCS#1 public key with n and e both 5: 30 06, then the small number twice.
const std::string rsa_key_der = der(0x30, small_number + small_number);

// A SubjectPublicKeyInfo of an algorithm identifier and a key, the key
// carried in a bit string with no unused bits.
std::string spki(const std::string &algorithm, const std::string &key,
                 const std::string &after_bits = "") {
  // The zero byte put before the key is the bit string's count of unused bits. `after_bits` goes
  // inside the outer sequence, where nothing may follow the bit string; a row about bytes after
  // the whole object adds them to the result instead.
  return der(0x30, der(0x30, algorithm) + der(0x03, "\0"s + key) + after_bits);
}

const std::string usage = "FIXME: Usage information.\n";
const std::string version = "key-recast (kestrel 2.7)\n";
// Writing to /dev/full fails with "no space left". The rows that use it expect status 1 even for a
// short output, so a failed write must not pass unnoticed.
const std::string full = "Write failed: No space left on device.\n";
// Expected both for damaged body lines and for PEM headers, which this mode passes to the base64
// decoder as if they were body.
const std::string bad_base64 = "Invalid base64 date.\n";

// A row gives its name, arguments, standard input, expected output, messages and exit status. A
// seventh value, set in the two rows about a full device, names where the output goes.
std::vector<cli_row> make_rows() {
  // A well-formed object whose algorithm isn't supported. Unlike an unsupported label, which is
  // skipped with status 0, it ends the run with status 1, so the RSA key placed after it isn't
  // written.
  const std::string ec_spki = fixture("ec-spki.pem");
  const std::string K = KEY_FIXTURES "/";
  // Keys written before a failure stay in the expected output, and nothing after it is read. Some
  // rows rest on exact sizes. The first 31 characters of rsa_public are its BEGIN line with the
  // line feed, so a space before them leaves a line that counts as text. bare_huge_stated_length
  // claims 0xfffffff0 content bytes but carries three, and must be refused without trusting the
  // claim. In bare_negative_number the byte 85 has its top bit set, which makes the INTEGER
  // negative.
  return {
      // The command line.
      {"help", {"--help"}, "", usage, "", 0},
      {"help_ignores_what_follows",
       {"--help", "--bogus", "missing"},
       "",
       usage,
       "",
       0},
      {"invalid_option_before_help",
       {"--bogus", "--help"},
       "",
       "",
       "key-recast: unrecognized option '--bogus'\n",
       1},
      {"help_has_no_short_form",
       {"-h"},
       "",
       "",
       "key-recast: invalid option -- 'h'\n",
       1},
      {"help_takes_no_argument",
       {"--help=x"},
       "",
       "",
       "key-recast: option '--help' doesn't allow an argument\n",
       1},
      {"version", {"--version"}, "", version, "", 0},
      {"version_short", {"-V"}, "", version, "", 0},
      {"help_to_full_device", {"--help"}, "", "", full, 1, "/dev/full"},
      {"ambiguous_prefix",
       {"--pub"},
       rsa_public,
       "",
       "key-recast: option '--pub' is ambiguous; possibilities: "
       "'--public-rsa-key' '--public-key-info'\n",
       1},
      {"prefix",
       {"--public-r", K + "rsa-public.der"},
       "",
       rsa_public_sexp,
       "",
       0},
      {"base64_prefix",
       {"--base", "--public-k", K + "rsa-spki.b64"},
       "",
       rsa_spki_sexp,
       "",
       0},

      // PEM input.
      {"empty_input", {}, "", "", "", 0},
      {"text_without_objects", {}, "hello\nworld\n", "", "", 0},
      {"rsa_private", {K + "rsa-private.pem"}, "", rsa_private_sexp, "", 0},
      {"rsa_public", {K + "rsa-public.pem"}, "", rsa_public_sexp, "", 0},
      {"rsa_public_key_info", {K + "rsa-spki.pem"}, "", rsa_spki_sexp, "", 0},
      {"dsa_private", {K + "dsa-private.pem"}, "", dsa_private_sexp, "", 0},
      {"dsa_public_key_info", {K + "dsa-spki.pem"}, "", dsa_spki_sexp, "", 0},
      {"stdin", {}, rsa_public, rsa_public_sexp, "", 0},
      {"base64_flag_alone_keeps_pem",
       {"-b"},
       rsa_public,
       rsa_public_sexp,
       "",
       0},
      {"keys_back_to_back",
       {},
       "preamble\n" + rsa_private + "between\n" + dsa_private + rsa_public +
           "after\n",
       rsa_private_sexp + dsa_private_sexp + rsa_public_sexp,
       "",
       0},
      {"files_in_order",
       {K + "rsa-public.pem", K + "dsa-spki.pem"},
       "",
       rsa_public_sexp + dsa_spki_sexp,
       "",
       0},
      {"unsupported_label_skipped",
       {},
       certificate + rsa_private,
       rsa_private_sexp,
       "Ignoring unsupported object type `CERTIFICATE'.\n",
       0},
      {"label_with_spaces_and_dashes",
       {},
       replace(replace(rsa_public, "RSA PUBLIC KEY", "MY-RSA  KEY"),
               "RSA PUBLIC KEY", "MY-RSA  KEY"),
       "",
       "Ignoring unsupported object type `MY-RSA  KEY'.\n",
       0},
      {"elliptic_curve_unsupported",
       {},
       ec_spki + rsa_public,
       "",
       "SubjectPublicKeyInfo: Unsupported algorithm.\n",
       1},
      {"damaged_second_of_three",
       {},
       rsa_public + replace(dsa_private, "\n", "\n!!!!\n") + rsa_private,
       rsa_public_sexp,
       bad_base64,
       1},
      {"missing_file_ends_the_run",
       {K + "rsa-public.pem", "missing", K + "rsa-private.pem"},
       "",
       rsa_public_sexp,
       "Failed to open `missing': No such file or directory.\n",
       1},
      {"small_key_to_full_device", {}, rsa_public, "", full, 1, "/dev/full"},

      // The PEM reader.
      {"crlf_text", {}, crlf(rsa_public), rsa_public_sexp, "", 0},
      {"trailing_white_space_on_armour",
       {},
       replace(replace(rsa_public, "KEY-----\n", "KEY-----  \t\v\f\n"),
               "END RSA PUBLIC KEY-----\n", "END RSA PUBLIC KEY----- \r\n"),
       rsa_public_sexp,
       "",
       0},
      {"end_line_without_final_line_feed",
       {},
       rsa_public.substr(0, rsa_public.size() - 1),
       "",
       "Unexpected end of input inside a PEM object.\n",
       1},
      {"begin_line_without_final_line_feed",
       {},
       "-----BEGIN RSA PUBLIC KEY-----",
       "",
       "",
       0},
      {"input_ends_inside_object",
       {},
       rsa_public.substr(0, 100),
       "",
       "Unexpected end of input inside a PEM object.\n",
       1},
      {"begin_without_label_is_text",
       {},
       "-----BEGIN -----\n" + rsa_public,
       rsa_public_sexp,
       "",
       0},
      {"begin_with_space_in_front_is_text",
       {},
       " " + rsa_public.substr(0, 31) + rsa_public,
       rsa_public_sexp,
       "",
       0},
      {"end_line_of_another_label",
       {},
       replace(rsa_private, "END RSA PRIVATE", "END RSA PUBLIC"),
       "",
       "PEM END line doesn't match BEGIN.\n",
       1},
      {"end_line_with_longer_label",
       {},
       replace(rsa_public, "END RSA PUBLIC KEY", "END RSA PUBLIC KEYS"),
       "",
       "PEM END line doesn't match BEGIN.\n",
       1},
      {"end_line_without_label_is_body",
       {},
       replace(rsa_public, "-----END", "-----END -----\n-----END"),
       "",
       bad_base64,
       1},
      {"second_begin_is_body",
       {},
       replace(rsa_public, "\n", "\n-----BEGIN RSA PUBLIC KEY-----\n"),
       "",
       bad_base64,
       1},
      {"header_lines_reach_the_decoder",
       {},
       replace(rsa_private, "\n", "\nProc-Type: 4,ENCRYPTED\n\n"),
       "",
       bad_base64,
       1},

      // Bare objects.
      {"bare_rsa_private",
       {"--private-rsa-key", K + "rsa-private.der"},
       "",
       rsa_private_sexp,
       "",
       0},
      {"bare_rsa_public",
       {"--public-rsa-key", K + "rsa-public.der"},
       "",
       rsa_public_sexp,
       "",
       0},
      {"bare_dsa_private",
       {"--private-dsa-key", K + "dsa-private.der"},
       "",
       dsa_private_sexp,
       "",
       0},
      {"bare_public_key_info",
       {"--public-key-info", K + "dsa-spki.der"},
       "",
       dsa_spki_sexp,
       "",
       0},
      {"bare_base64_rsa_private",
       {"-b", "--private-rsa-key", K + "rsa-private.b64"},
       "",
       rsa_private_sexp,
       "",
       0},
      {"bare_base64_dsa_private",
       {"--private-dsa-key", "--base-64", K + "dsa-private.b64"},
       "",
       dsa_private_sexp,
       "",
       0},
      {"bare_base64_stdin",
       {"--public-rsa-key", "-b"},
       fixture("rsa-public.b64"),
       rsa_public_sexp,
       "",
       0},
      {"bare_files_each_one_key",
       {"--public-key-info", K + "rsa-spki.der", K + "dsa-spki.der"},
       "",
       rsa_spki_sexp + dsa_spki_sexp,
       "",
       0},
      {"last_object_type_wins",
       {"--public-rsa-key", "--private-rsa-key", K + "rsa-private.der"},
       "",
       rsa_private_sexp,
       "",
       0},
      {"bare_pem_is_not_der",
       {"--public-rsa-key"},
       rsa_public,
       "",
       "Invalid PKCS#1 public key.\n",
       1},
      {"bare_base64_invalid",
       {"--public-rsa-key", "-b"},
       "MIGJ!",
       "",
       bad_base64,
       1},
      {"bare_empty",
       {"--private-dsa-key"},
       "",
       "",
       "Invalid OpenSSL private key.\n",
       1},
      {"bare_truncated",
       {"--private-rsa-key"},
       fixture("rsa-private.der").substr(0, 300),
       "",
       "Invalid PKCS#1 private key.\n",
       1},
      {"bare_trailing_bytes",
       {"--private-rsa-key"},
       fixture("rsa-private.der") + "\0"s,
       "",
       "Invalid PKCS#1 private key.\n",
       1},
      {"bare_huge_stated_length",
       {"--public-rsa-key"},
       "\x30\x84\xff\xff\xff\xf0\x02\x01\x05"s,
       "",
       "Invalid PKCS#1 public key.\n",
       1},
      {"bare_negative_number",
       {"--public-rsa-key"},
       der(0x30, der(0x02, "\x85") + small_number),
       "",
       "Invalid PKCS#1 public key.\n",
       1},
      {"bare_version_one",
       {"--private-dsa-key"},
       replace(fixture("dsa-private.der"), "\x02\x01\x00"s, "\x02\x01\x01"s),
       "",
       "Invalid OpenSSL private key.\n",
       1},

      // SubjectPublicKeyInfo structures.
      {"spki_rsa_hand_made",
       {"--public-key-info"},
       spki(oid_rsa + null_der, rsa_key_der),
       "(10:public-key(9:rsa-pkcs1(1:n1:\x05)(1:e1:\x05)))",
       "",
       0},
      {"spki_rsa_without_null",
       {"--public-key-info"},
       spki(oid_rsa, rsa_key_der),
       "",
       "SubjectPublicKeyInfo: Invalid RSA key.\n",
       1},
      {"spki_rsa_after_null",
       {"--public-key-info"},
       spki(oid_rsa + null_der + null_der, rsa_key_der),
       "",
       "SubjectPublicKeyInfo: Invalid RSA key.\n",
       1},
      {"spki_rsa_key_not_der",
       {"--public-key-info"},
       spki(oid_rsa + null_der, "\x04\x09"),
       "",
       "SubjectPublicKeyInfo: Invalid object.\n",
       1},
      {"spki_dsa_without_parameters",
       {"--public-key-info"},
       spki(oid_dsa, small_number),
       "",
       "SubjectPublicKeyInfo: Invalid DSA key.\n",
       1},
      {"spki_dsa_hand_made",
       {"--public-key-info"},
       spki(oid_dsa + der(0x30, small_number + small_number + small_number),
            small_number),
       "(10:public-key(3:dsa(1:p1:\x05)(1:q1:\x05)(1:g1:\x05)(1:y1:\x05)))",
       "",
       0},
      {"spki_bytes_after_bit_string",
       {"--public-key-info"},
       spki(oid_rsa + null_der, rsa_key_der, null_der),
       "",
       "SubjectPublicKeyInfo: Invalid object.\n",
       1},
      {"spki_bytes_after_bit_string_unsupported",
       {"--public-key-info"},
       spki(der(0x06, "\x2a\x03"), "\x04\x09", null_der),
       "",
       "SubjectPublicKeyInfo: Invalid object.\n",
       1},
      {"spki_bytes_after_the_sequence",
       {"--public-key-info"},
       spki(oid_rsa + null_der, rsa_key_der) + "\0"s,
       "",
       "SubjectPublicKeyInfo: Invalid object.\n",
       1},
      {"spki_elliptic_curve_point",
       {"--public-key-info", K + "ec-spki.der"},
       "",
       "",
       "SubjectPublicKeyInfo: Unsupported algorithm.\n",
       1},
      {"spki_in_armour",
       {},
       armour("PUBLIC KEY", spki(oid_rsa + null_der, rsa_key_der)),
       "(10:public-key(9:rsa-pkcs1(1:n1:\x05)(1:e1:\x05)))",
       "",
       0},
  };
}

class KeyRecastCliTest : public testing::TestWithParam<cli_row> {};

// The row holds everything a run needs, so one test body serves the whole table and a new case
// needs just a new row.
TEST_P(KeyRecastCliTest, Run) { expect_cli_row(KEY_RECAST, GetParam()); }

// The names come from the rows, so two rows must not share one: the framework refuses duplicate
// names in a suite.
INSTANTIATE_TEST_SUITE_P(Table, KeyRecastCliTest,
                         testing::ValuesIn(make_rows()), cli_row_name);

} // namespace
