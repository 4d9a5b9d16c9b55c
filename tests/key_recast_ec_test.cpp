// key-recast -x on elliptic-curve and Edwards keys: every container of one
// key gives the same S-expression and its public containers the public
// half of it; each fault has its message; without -x nothing changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/der_build.h"
#include "tests/key_recast_run.h"
#include "tests/run_program.h"
#include "tests/sexp_fields.h"

namespace {

using namespace std::string_literals;

// The fixtures of tests/keys/ec, made by its make.sh; encrypted ones with
// the passphrase of tests/keys/passphrase.
const std::string E = KEY_FIXTURES "/ec/";
const std::string passphrase = "--passphrase-file=" KEY_FIXTURES "/passphrase";

// A private key's S-expression as its public key's: public-key for
// private-key, and the last list, d's, left out.
std::string public_half(const std::string &sexp) {
  std::string d = field(sexp, "d");
  std::string tail = "(1:d";
  tail += atom(d);
  tail += ")))";
  if (sexp.rfind("(11:private-key", 0) != 0 || sexp.size() < tail.size() ||
      sexp.compare(sexp.size() - tail.size(), tail.size(), tail) != 0)
    return "not a private key: " + sexp;
  return "(10:public-key" + sexp.substr(15, sexp.size() - tail.size() - 15) +
         "))";
}

struct key_forms {
  const char *key;
  bool sec1;    // the ECDSA curves' containers
  bool openssh; // and OpenSSH's
};
const key_forms keys[] = {
    {"p256", true, true},     {"p384", true, true},
    {"p521", true, true},     {"secp256k1", true, false},
    {"ed25519", false, true}, {"ed448", false, false},
    {"x25519", false, false}, {"x448", false, false},
};

TEST(KeyRecastEcTest, EveryContainerOfAKeyGivesTheSameBytes) {
  for (const key_forms &k : keys) {
    SCOPED_TRACE(k.key);
    std::string base = E + k.key;
    std::vector<std::string> privates = {"-pkcs8.pem", "-pkcs8-v2.pem",
                                         "-pkcs8-enc.pem"};
    std::vector<std::string> publics = {"-spki.pem"};
    if (k.sec1) {
      privates.insert(privates.end(), {"-sec1.pem", "-sec1-nopub.pem",
                                       "-sec1-params.pem", "-sec1-enc.pem"});
      publics.emplace_back("-spki-compressed.pem");
    }
    if (k.openssh) {
      privates.emplace_back("-openssh");
      publics.insert(publics.end(), {"-openssh.pub", "-rfc4716.pub"});
    }
    std::string private_sexp, public_sexp;
    for (const std::string &form : privates) {
      SCOPED_TRACE(form);
      program_result r = recast({"-x", passphrase, base + form});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      if (private_sexp.empty())
        private_sexp = key_part(r.out);
      EXPECT_EQ(key_part(r.out), private_sexp);
    }
    for (const std::string &form : publics) {
      SCOPED_TRACE(form);
      program_result r = recast({"-x", base + form});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(key_part(r.out), public_half(private_sexp));
    }
  }
}

// What the S-expressions hold, on keys whose bytes are known.
std::string sexp_list(const std::string &name, const std::string &bytes) {
  std::string out = "(";
  out += atom(name);
  out += atom(bytes);
  out += ')';
  return out;
}
std::string ecc(const std::string &kind, const std::string &curve,
                const std::string &rest) {
  std::string out = "(";
  out += atom(kind);
  out += "(3:ecc";
  out += sexp_list("curve", curve);
  out += rest;
  out += "))";
  return out;
}

std::string hex(const std::string &digits) {
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

const std::string oid_ec = der(0x06, "\x2a\x86\x48\xce\x3d\x02\x01");
const std::string oid_p256 = der(0x06, "\x2a\x86\x48\xce\x3d\x03\x01\x07");
const std::string oid_p384 = der(0x06, "\x2b\x81\x04\x00\x22"s);
const std::string oid_brainpool =
    der(0x06, "\x2b\x24\x03\x03\x02\x08\x01\x01\x07");
const std::string oid_x25519 = der(0x06, "\x2b\x65\x6e");
const std::string oid_ed25519 = der(0x06, "\x2b\x65\x70");
// P-256's base point G, whose scalar is 1, and the order n.
const std::string p256_g =
    hex("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
const std::string p256_n =
    hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
const std::string one32 = std::string(31, '\0') + "\x01";

// SEC1's ECPrivateKey: the scalar, [0] parameters and [1] point.
std::string sec1(const std::string &scalar,
                 const std::string &parameters = oid_p256,
                 const std::string &point = "") {
  std::string body = der(0x02, "\x01") + der(0x04, scalar);
  if (!parameters.empty())
    body += der(0xa0, parameters);
  if (!point.empty())
    body += der(0xa1, der(0x03, "\0"s + point));
  return der(0x30, body);
}
std::string pkcs8(const std::string &algorithm, const std::string &key,
                  const std::string &public_key = "") {
  std::string version = der(0x02, public_key.empty() ? "\0"s : "\x01"s);
  std::string body = version + der(0x30, algorithm) + der(0x04, key);
  if (!public_key.empty())
    body += der(0x81, "\0"s + public_key);
  return der(0x30, body);
}
std::string spki(const std::string &algorithm, const std::string &key) {
  return der(0x30, der(0x30, algorithm) + der(0x03, "\0"s + key));
}

// An unencrypted openssh-key-v1 container of one key.
std::string openssh(const std::string &public_blob,
                    const std::string &private_key) {
  std::string section = u32(7) + u32(7) + private_key + str("comment");
  for (char pad = 1; section.size() % 8 != 0; pad++)
    section += pad;
  return armour("OPENSSH PRIVATE KEY", "openssh-key-v1"s + '\0' + str("none") +
                                           str("none") + str("") + u32(1) +
                                           str(public_blob) + str(section));
}

const std::string invalid_private = "Invalid EC private key.\n";
const std::string invalid_public = "Invalid EC public key.\n";
const std::string mismatch = "Public key does not match the private key.\n";
const std::string explicit_curve =
    "EC keys with explicit curve parameters are not supported.\n";
const std::string ignoring = "Ignoring unsupported object type `";

std::vector<cli_row> make_rows() {
  const std::string x = "-x";
  const std::string p256_sexp = recast({x, E + "p256-sec1.pem"}).out;
  const std::string p256_q = field(p256_sexp, "q");
  const std::string ed = recast({x, E + "ed25519-pkcs8.pem"}).out;
  const std::string ed_seed = field(ed, "d"),
                    ed_public = field(ed, "q").substr(1);
  std::string other_public = ed_public;
  other_public[0] ^= 1;
  const std::string ed_blob = str("ssh-ed25519") + str(ed_public);
  const std::string g_sexp =
      ecc("private-key", "NIST P-256",
          sexp_list("q", p256_g) + sexp_list("d", "\x01"));
  const std::string p256_ssh_blob =
      str("ecdsa-sha2-nistp256") + str("nistp256") + str(p256_q);
  return {
      // The scalar's edges: leading zero bytes, or fewer bytes than the
      // curve's, give the number as RSA numbers are written.
      {"scalar_with_leading_zeros",
       {x},
       armour("EC PRIVATE KEY", sec1(one32)),
       g_sexp,
       "",
       0},
      {"short_scalar_padded",
       {x},
       armour("EC PRIVATE KEY", sec1("\x01")),
       g_sexp,
       "",
       0},
      {"scalar_zero",
       {x},
       armour("EC PRIVATE KEY", sec1(std::string(32, '\0'))),
       "",
       invalid_private,
       1},
      {"scalar_the_order",
       {x},
       armour("EC PRIVATE KEY", sec1(p256_n)),
       "",
       invalid_private,
       1},
      {"scalar_too_long",
       {x},
       armour("EC PRIVATE KEY", sec1("\0"s + one32)),
       "",
       invalid_private,
       1},
      {"sec1_point_off_the_curve",
       {x},
       armour("EC PRIVATE KEY",
              sec1(one32, oid_p256, replace(p256_g, "\xf5", "\xf6"))),
       "",
       invalid_private,
       1},
      {"sec1_point_of_another_key",
       {x},
       armour("EC PRIVATE KEY", sec1(one32, oid_p256, p256_q)),
       "",
       mismatch,
       1},
      {"sec1_without_its_curve",
       {x},
       armour("EC PRIVATE KEY", sec1(one32, "")),
       "",
       invalid_private,
       1},
      {"sec1_explicit_curve",
       {x},
       armour("EC PRIVATE KEY", sec1(one32, der(0x30, der(0x02, "\x01")))),
       "",
       explicit_curve,
       1},
      {"sec1_unsupported_curve",
       {x},
       armour("EC PRIVATE KEY", sec1(one32, oid_brainpool)),
       "",
       "Unsupported elliptic curve `1.3.36.3.3.2.8.1.1.7'.\n",
       1},
      {"sec1_malformed",
       {x},
       armour("EC PRIVATE KEY",
              der(0x30, der(0x02, "\x02") + der(0x04, one32))),
       "",
       invalid_private,
       1},
      {"keys_before_a_failure_stay_written",
       {x},
       read_file(E + "p256-sec1.pem") + armour("EC PRIVATE KEY", sec1("")),
       p256_sexp,
       invalid_private,
       1},
      {"wrong_passphrase",
       {x, "--passphrase-file=" KEY_FIXTURES "/rsa-private.sexp"},
       read_file(E + "p256-sec1-enc.pem"),
       "",
       "Wrong passphrase for `EC PRIVATE KEY'.\n",
       1},

      // PKCS#8 around them.
      {"pkcs8_version_2_of_another_key",
       {x},
       armour("PRIVATE KEY", pkcs8(oid_ec + oid_p256, sec1(one32, ""), p256_q)),
       "",
       mismatch,
       1},
      {"pkcs8_curve_disagrees",
       {x},
       armour("PRIVATE KEY", pkcs8(oid_ec + oid_p384, sec1(one32))),
       "",
       invalid_private,
       1},
      {"pkcs8_inner_key_malformed",
       {x},
       armour("PRIVATE KEY", pkcs8(oid_ec + oid_p256, "junk")),
       "",
       invalid_private,
       1},
      {"pkcs8_explicit_curve",
       {x},
       armour("PRIVATE KEY",
              pkcs8(oid_ec + der(0x30, der(0x02, "\x01")), sec1(one32, ""))),
       "",
       explicit_curve,
       1},
      {"pkcs8_ed25519_key_too_short",
       {x},
       armour("PRIVATE KEY",
              pkcs8(oid_ed25519, der(0x04, std::string(31, 'k')))),
       "",
       invalid_private,
       1},
      // X25519's key is written clamped and reversed.
      {"x25519_unclamped_key",
       {x, "--private-key-info"},
       pkcs8(oid_x25519, der(0x04, std::string(32, '\xff'))),
       "",
       "",
       0},

      // SubjectPublicKeyInfo.
      {"spki_point_off_the_curve",
       {x},
       armour("PUBLIC KEY",
              spki(oid_ec + oid_p256, replace(p256_g, "\xf5", "\xf6"))),
       "",
       invalid_public,
       1},
      {"spki_explicit_curve",
       {x},
       armour("PUBLIC KEY", spki(oid_ec + der(0x30, ""), p256_g)),
       "",
       explicit_curve,
       1},
      {"spki_unsupported_curve",
       {x},
       armour("PUBLIC KEY", spki(oid_ec + oid_brainpool, p256_g)),
       "",
       "Unsupported elliptic curve `1.3.36.3.3.2.8.1.1.7'.\n",
       1},
      {"spki_ed25519_with_parameters",
       {x},
       armour("PUBLIC KEY", spki(oid_ed25519 + der(0x05, ""), ed_public)),
       "",
       invalid_public,
       1},

      // OpenSSH.
      {"openssh_ed25519_secret_tail_differs",
       {x},
       openssh(ed_blob, ed_blob + str(ed_seed + other_public)),
       "",
       mismatch,
       1},
      {"openssh_ed25519_public_blob_of_another_key",
       {x},
       openssh(str("ssh-ed25519") + str(other_public),
               ed_blob + str(ed_seed + ed_public)),
       "",
       mismatch,
       1},
      {"openssh_ed25519_section_key_of_another_key",
       {x},
       openssh(ed_blob, str("ssh-ed25519") + str(other_public) +
                            str(ed_seed + other_public)),
       "",
       mismatch,
       1},
      {"openssh_ecdsa_curve_name_of_another_type",
       {x},
       openssh(p256_ssh_blob, str("ecdsa-sha2-nistp256") + str("nistp384") +
                                  str(p256_q) + str("\x01")),
       "",
       "Invalid OpenSSH private key.\n",
       1},
      {"openssh_ecdsa_point_of_another_key",
       {x},
       openssh(p256_ssh_blob, str("ecdsa-sha2-nistp256") + str("nistp256") +
                                  str(p256_q) + str("\x01")),
       "",
       mismatch,
       1},
      {"openssh_security_key",
       {x},
       openssh(str("sk-ssh-ed25519@openssh.com") + str(ed_public) + str("ssh:"),
               str("sk-ssh-ed25519@openssh.com") + str(ed_public) +
                   str("ssh:") + "\x01"s + str("handle") + str("")),
       "",
       "Security-key OpenSSH keys hold no private key and cannot be "
       "converted.\n",
       1},
      {"public_line_curve_name_of_another_type",
       {x},
       "ecdsa-sha2-nistp256 " +
           base64(str("ecdsa-sha2-nistp256") + str("nistp521") + str(p256_q)) +
           "\n",
       "",
       "Invalid OpenSSH public key.\n",
       1},
      {"public_line_ed25519_key_too_short",
       {x},
       "ssh-ed25519 " + base64(str("ssh-ed25519") + str("short")) + "\n",
       "",
       invalid_public,
       1},
      // A key type shown in a message is printable: a line feed in one
      // could pass for a message of its own.
      {"rfc4716_type_with_a_line_feed",
       {x},
       "---- BEGIN SSH2 PUBLIC KEY ----\n" + base64(str("ssh-ed\n\"")) +
           "\n---- END SSH2 PUBLIC KEY ----\n",
       "",
       "Invalid OpenSSH public key.\n",
       1},
      {"public_line_certificate_skipped",
       {x},
       "ecdsa-sha2-nistp256-cert-v01@openssh.com " +
           base64(str("ecdsa-sha2-nistp256-cert-v01@openssh.com") + str("n")) +
           "\n",
       "",
       ignoring + "ecdsa-sha2-nistp256-cert-v01@openssh.com'.\n",
       0},

      // Bare objects, and without -x what was there before.
      {"bare_sec1", {x, "--private-ec-key"}, sec1(one32), g_sexp, "", 0},
      {"bare_sec1_base64",
       {x, "--private-ec-key", "-b"},
       base64(sec1(one32)),
       g_sexp,
       "",
       0},
      {"bare_spki",
       {x, "--public-key-info"},
       spki(oid_ec + oid_p256, p256_g),
       ecc("public-key", "NIST P-256", sexp_list("q", p256_g)),
       "",
       0},
      {"bare_sec1_needs_x",
       {"--private-ec-key"},
       sec1(one32),
       "",
       "The --private-ec-key option needs -x.\n",
       1},
      {"bare_pkcs8_without_x",
       {"--private-key-info"},
       pkcs8(oid_ec + oid_p256, sec1(one32, "")),
       "",
       "PrivateKeyInfo: Unsupported algorithm.\n",
       1},
      {"bare_spki_without_x",
       {"--public-key-info"},
       spki(oid_ec + oid_p256, p256_g),
       "",
       "SubjectPublicKeyInfo: Unsupported algorithm.\n",
       1},
      {"sec1_label_without_x",
       {},
       read_file(E + "p256-sec1-params.pem"),
       "",
       ignoring + "EC PARAMETERS'.\n" + ignoring + "EC PRIVATE KEY'.\n",
       0},
  };
}

class KeyRecastEcTable : public testing::TestWithParam<cli_row> {};

TEST_P(KeyRecastEcTable, Run) {
  const cli_row &row = GetParam();
  program_result r = recast(row.args, row.input);
  if (std::string(row.name) == "x25519_unclamped_key") {
    // d: the key 0xff... clamped (the first byte's low three bits and the
    // last byte's top bit cleared, its next bit set), then reversed.
    std::string clamped(32, '\xff');
    clamped.front() = '\x7f';
    clamped.back() = '\xf8';
    EXPECT_EQ(field(r.out, "d"), clamped);
    EXPECT_EQ(field(r.out, "q").size(), 33u);
  } else {
    EXPECT_EQ(r.out, row.out);
  }
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyRecastEcTable,
                         testing::ValuesIn(make_rows()), cli_row_name);

} // namespace
