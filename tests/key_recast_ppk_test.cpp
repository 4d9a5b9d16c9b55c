// key-recast and PuTTY's key files: every fixture puttygen wrote (each key
// type, versions 2 and 3, in the clear and encrypted, the three Argon2
// flavours) reads under -x as the same key read from its OpenSSH form;
// damaged files, wrong passphrases, costs beyond the limits and what is
// not read each have their message; and --to=ppk writes what puttygen
// writes and reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "tests/key_recast_run.h"
#include "tests/run_program.h"

namespace {

const std::string K = KEY_FIXTURES "/";
const std::string P = KEY_FIXTURES "/ppk/";
const std::string passphrase = "--passphrase-file=" + K + "passphrase";

const char *const types[] = {"rsa",  "dsa",  "ed25519", "ed448",
                             "p256", "p384", "p521"};
const std::string comment = "(7:comment21:a comment with spaces)";

// The S-expression of the fixture's key from another container: its
// OpenSSH form, or for Ed448 the PKCS#8 of its seed, with the comment.
std::string expected_sexp(const std::string &type) {
  if (type != "ed448")
    return recast({"-x", P + type + ".openssh"}).out;
  std::string sexp = recast({"-x", P + "ed448.pem"}).out;
  EXPECT_FALSE(sexp.empty());
  return sexp.substr(0, sexp.size() - 1) + comment + ")";
}

TEST(KeyRecastPpkTest, EveryFixtureReadsAsItsOpensshForm) {
  for (const char *type : types) {
    std::string expected = expected_sexp(type);
    ASSERT_NE(expected.find(comment), std::string::npos) << type;
    for (const char *variant : {"", "-v2", "-enc", "-v2-enc"}) {
      std::string file = P + type + variant + ".ppk";
      SCOPED_TRACE(file);
      program_result r = recast({"-x", passphrase, file});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expected);
    }
  }
  std::string ed25519 = expected_sexp("ed25519");
  for (const char *file :
       {"ed25519-argon2i", "ed25519-argon2d", "ed25519-default"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(recast({"-x", passphrase, P + file + ".ppk"}).out, ed25519);
  }
  // CR LF and CR line ends, as PuTTY reads them.
  std::string text = read_file(P + "p256-enc.ppk");
  for (const char *end : {"\r\n", "\r"}) {
    std::string other;
    for (char c : text)
      other += c == '\n' ? std::string(end) : std::string(1, c);
    EXPECT_EQ(recast({"-x", passphrase}, other).out, expected_sexp("p256"));
  }
}

std::string hex(const uint8_t *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++)
    s += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return s;
}

std::string string_of(const std::string &bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         bytes;
}

std::string field(const std::string &text, const std::string &name) {
  size_t at = text.find(name + ": ") + name.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

std::string base64_lines(const std::string &text, const std::string &name) {
  size_t at = text.find(name + "-Lines: ");
  size_t start = text.find('\n', at) + 1;
  int lines = std::stoi(field(text, name + "-Lines"));
  size_t end = start;
  for (int i = 0; i < lines; i++)
    end = text.find('\n', end) + 1;
  return text.substr(start, end - start);
}

std::string decode(const std::string &lines) {
  std::string clean;
  for (char c : lines)
    if (c != '\n')
      clean += c;
  std::string out(clean.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<uint8_t *>(out.data()),
                          reinterpret_cast<const uint8_t *>(clean.data()),
                          static_cast<int>(clean.size()));
  out.resize(static_cast<size_t>(n) -
             (clean.size() - clean.find_last_not_of('=') - 1));
  return out;
}

// An unencrypted version 3 file whose MAC is made anew (HMAC-SHA-256
// with the empty key) over its fields as they now stand.
std::string with_mac(std::string text) {
  std::string data = string_of(field(text, "PuTTY-User-Key-File-3")) +
                     string_of(field(text, "Encryption")) +
                     string_of(field(text, "Comment")) +
                     string_of(decode(base64_lines(text, "Public"))) +
                     string_of(decode(base64_lines(text, "Private")));
  uint8_t mac[32];
  unsigned length = 0;
  static const uint8_t no_key = 0;
  HMAC(EVP_sha256(), &no_key, 0, reinterpret_cast<const uint8_t *>(data.data()),
       data.size(), mac, &length);
  std::string old = field(text, "Private-MAC");
  text.replace(text.find(old), old.size(), hex(mac, length));
  return text;
}

TEST(KeyRecastPpkTest, DamagedFilesHaveTheirMessages) {
  // The MAC, off by one bit: the file in the clear is invalid, the
  // encrypted one has had a wrong passphrase.
  struct {
    const char *file, *err;
  } macs[] = {
      {"ed25519.ppk", "Invalid PuTTY key file.\n"},
      {"ed25519-v2.ppk", "Invalid PuTTY key file.\n"},
      {"ed25519-enc.ppk", "Wrong passphrase for `PuTTY-User-Key-File-3'.\n"},
      {"ed25519-v2-enc.ppk", "Wrong passphrase for `PuTTY-User-Key-File-2'.\n"},
  };
  for (const auto &m : macs) {
    SCOPED_TRACE(m.file);
    std::string text = read_file(P + m.file);
    size_t last = text.rfind('\n') - 1; // the MAC's last digit
    text[last] = text[last] == '0' ? '1' : '0';
    program_result r = recast({"-x", passphrase}, text);
    EXPECT_EQ(r.err, m.err);
    EXPECT_EQ(r.status, 1);
    // A wrong passphrase is refused so too.
    if (std::string(m.err).find("Wrong") != std::string::npos) {
      temp_dir dir;
      write_file(dir.path + "/other", "another passphrase\n");
      r = recast(
          {"-x", "--passphrase-file=" + dir.path + "/other", P + m.file});
      EXPECT_EQ(r.err, m.err);
      EXPECT_EQ(r.status, 1);
    }
  }
  // The private blob of another key of the same type, its MAC made good.
  std::string ours = read_file(P + "ed25519.ppk");
  std::string other =
      recast({"--to=ppk"}, recast({"-x", K + "ec/ed25519-openssh"}).out).out;
  std::string theirs = base64_lines(other, "Private");
  ours.replace(ours.find(base64_lines(ours, "Private")),
               base64_lines(ours, "Private").size(), theirs);
  program_result r = recast({"-x"}, with_mac(ours));
  EXPECT_EQ(r.err, "Public key does not match the private key.\n");
  EXPECT_EQ(r.status, 1);
  // The same file as it was reads (the MAC made anew is the one it had).
  EXPECT_EQ(recast({"-x"}, with_mac(read_file(P + "ed25519.ppk"))).status, 0);
  // The MAC covers the comment; an empty one gives no comment element.
  std::string no_comment = read_file(P + "ed25519.ppk");
  no_comment.replace(no_comment.find("Comment: ") + 9, 21, "");
  r = recast({"-x"}, no_comment);
  EXPECT_EQ(r.err, "Invalid PuTTY key file.\n");
  std::string sexp = expected_sexp("ed25519");
  sexp.replace(sexp.find(comment), comment.size(), "");
  EXPECT_EQ(recast({"-x"}, with_mac(no_comment)).out, sexp);
}

// Refused before the passphrase is asked for (none is given, and no
// terminal): what is not read, and Argon2 beyond its limits.
TEST(KeyRecastPpkTest, RefusedBeforeThePrompt) {
  std::string enc = read_file(P + "ed25519-enc.ppk");
  auto with = [](std::string text, const std::string &from,
                 const std::string &to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string prompt = "Encrypted key `PuTTY-User-Key-File-3' needs a "
                             "passphrase: use --passphrase-file=FILE.\n";
  const std::string costly = "Key too costly to derive or compute.\n";
  struct {
    std::string text, err;
  } rows[] = {
      {with(enc, "File-3", "File-4"),
       "Unsupported PuTTY key file: version 4.\n"},
      {with(enc, "File-3", "File-1"),
       "Unsupported PuTTY key file: version 1.\n"},
      {with(enc, "ssh-ed25519\n", "ssh-foo\n"),
       "Unsupported PuTTY key file: key type ssh-foo.\n"},
      {with(enc, "aes256-cbc", "aes128-cbc"),
       "Unsupported PuTTY key file: encryption aes128-cbc.\n"},
      {with(enc, "Argon2id", "Argon2x"),
       "Unsupported PuTTY key file: key derivation Argon2x.\n"},
      // 256 MiB is the most memory; with one pass it is taken.
      {with(with(enc, "Memory: 8192", "Memory: 262145"), "Passes: 2",
            "Passes: 1"),
       costly},
      {with(with(enc, "Memory: 8192", "Memory: 262144"), "Passes: 2",
            "Passes: 1"),
       prompt},
      // Memory times passes at most 2^22 KiB, 16 threads at most.
      {with(with(enc, "Memory: 8192", "Memory: 262144"), "Passes: 2",
            "Passes: 17"),
       costly},
      {with(with(enc, "Memory: 8192", "Memory: 262144"), "Passes: 2",
            "Passes: 16"),
       prompt},
      {with(enc, "Parallelism: 1", "Parallelism: 17"), costly},
      {with(enc, "Passes: 2", "Passes: 4294967295"), costly},
      {with(enc, "Passes: 2", "Passes: 0"), "Invalid PuTTY key file.\n"},
      {with(enc, "Passes: 2", "Passes: 4294967296"),
       "Invalid PuTTY key file.\n"},
      {with(enc, "Private-Lines: 1", "Private-Lines: 9"),
       "Invalid PuTTY key file.\n"},
      {enc.substr(0, enc.find("Private-MAC")), "Invalid PuTTY key file.\n"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text.substr(0, row.text.find("Private-Lines")));
    program_result r = recast({"-x"}, row.text, 10);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 1);
  }
  // 256 MiB with one pass is derived: then it is the MAC that fails.
  program_result r = recast({"-x", passphrase},
                            with(with(enc, "Memory: 8192", "Memory: 262144"),
                                 "Passes: 2", "Passes: 1"),
                            10);
  EXPECT_EQ(r.err, "Wrong passphrase for `PuTTY-User-Key-File-3'.\n");
}

#ifdef PUTTYGEN
program_result puttygen(const std::vector<std::string> &args) {
  return run_program(PUTTYGEN, args);
}

// --to=ppk: unencrypted, the file puttygen wrote itself; encrypted,
// what puttygen opens with the passphrase and -x reads back.
TEST(KeyRecastPpkTest, WrittenAsPuttygenWritesThem) {
  temp_dir dir;
  write_file(dir.path + "/empty", "");
  for (const char *type : types) {
    SCOPED_TRACE(type);
    std::string sexp = recast({"-x", P + type + ".ppk"}).out;
    program_result clear = recast({"--to=ppk"}, sexp);
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_EQ(clear.out, read_file(P + type + ".ppk"));
    program_result enc = recast({"--to=ppk", passphrase}, sexp);
    EXPECT_EQ(enc.status, 0) << enc.err;
    EXPECT_NE(enc.out.find("Encryption: aes256-cbc\nComment: a comment with "
                           "spaces\n"),
              std::string::npos);
    EXPECT_NE(enc.out.find("Key-Derivation: Argon2id\nArgon2-Memory: "
                           "8192\nArgon2-Passes: 34\nArgon2-Parallelism: 1\n"),
              std::string::npos);
    EXPECT_NE(recast({"--to=ppk", passphrase}, sexp).out, enc.out); // salt
    write_file(dir.path + "/k.ppk", enc.out);
    EXPECT_EQ(recast({"-x", passphrase, dir.path + "/k.ppk"}).out, sexp);
    // puttygen's public line, and its own reading of the key.
    ASSERT_EQ(puttygen({dir.path + "/k.ppk", "-O", "public-openssh", "-o",
                        dir.path + "/ours.pub"})
                  .status,
              0);
    ASSERT_EQ(puttygen({P + type + ".ppk", "-O", "public-openssh", "-o",
                        dir.path + "/theirs.pub"})
                  .status,
              0);
    EXPECT_EQ(read_file(dir.path + "/ours.pub"),
              read_file(dir.path + "/theirs.pub"));
    ASSERT_EQ(
        puttygen({dir.path + "/k.ppk", "--old-passphrase", K + "passphrase",
                  "-P", "-O", "private", "-o", dir.path + "/clear.ppk",
                  "--new-passphrase", dir.path + "/empty"})
            .status,
        0);
    EXPECT_EQ(read_file(dir.path + "/clear.ppk"), clear.out);
  }
}
#endif

TEST(KeyRecastPpkTest, WhatPpkCannotHold) {
  for (const char *key : {"ec/x25519-pkcs8.pem", "ec/secp256k1-pkcs8.pem",
                          "ec/ed25519-spki.pem"}) {
    SCOPED_TRACE(key);
    program_result r = recast({"--to=ppk"}, recast({"-x", K + key}).out);
    EXPECT_EQ(r.err, "No ppk form for this key.\n");
    EXPECT_EQ(r.status, 1);
  }
  program_result r = recast({"--to=ppk", "--der"});
  EXPECT_EQ(r.err, "The --der option cannot be used with --to=ppk.\n");
  r = recast({"--to=ppk", "--gcrypt"});
  EXPECT_EQ(r.err, "The --gcrypt option cannot be used with --to.\n");
}

} // namespace
