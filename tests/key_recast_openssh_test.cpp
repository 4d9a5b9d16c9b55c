// key-recast and OpenSSH's encrypted private keys: every fixture that
// ssh-keygen encrypted (each key type with its default cipher, the
// Ed25519 key with every other cipher and with more rounds) reads as the
// same key in the clear; each way a key fails to decrypt has its message;
// and the keys --to=openssh encrypts are what ssh-keygen reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/der_build.h"
#include "tests/key_recast_run.h"
#include "tests/run_program.h"

namespace {

const std::string K = KEY_FIXTURES "/";
const std::string O = KEY_FIXTURES "/openssh-encrypted/";
const std::string passphrase = "--passphrase-file=" + K + "passphrase";

// The encrypted fixture and the key in the clear it was made from.
struct encrypted_fixture {
  std::string name, clear;
};

std::vector<encrypted_fixture> fixtures() {
  std::vector<encrypted_fixture> f = {
      {"rsa", K + "rsa-openssh"},      {"dsa", K + "dsa-openssh"},
      {"p256", K + "ec/p256-openssh"}, {"p384", K + "ec/p384-openssh"},
      {"p521", K + "ec/p521-openssh"}, {"ed25519-a100", ""},
  };
  for (const char *cipher : {"", "-aes128-ctr", "-aes192-ctr", "-aes128-cbc",
                             "-aes192-cbc", "-aes256-cbc", "-aes128-gcm",
                             "-aes256-gcm", "-chacha20-poly1305", "-3des-cbc"})
    f.push_back({std::string("ed25519") + cipher, ""});
  for (encrypted_fixture &e : f)
    if (e.clear.empty())
      e.clear = K + "ec/ed25519-openssh";
  return f;
}

TEST(KeyRecastOpensshTest, EncryptedKeysReadAsTheKeyInTheClear) {
  for (const encrypted_fixture &f : fixtures()) {
    SCOPED_TRACE(f.name);
    program_result clear = recast({"-x", f.clear});
    ASSERT_EQ(clear.status, 0) << clear.err;
    program_result r = recast({"-x", passphrase, O + f.name});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, clear.out);
    // Another passphrase is a wrong one: the check integers or the AEAD
    // tag tell.
    program_result wrong = recast(
        {"-x", "--passphrase-file=" + K + "rsa-private.sexp", O + f.name});
    EXPECT_EQ(wrong.err, "Wrong passphrase for `OPENSSH PRIVATE KEY'.\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
  }
}

// The fixture's container, decoded, and written back in its armour.
std::string container(const std::string &file) {
  std::string text = read_file(file), body;
  size_t start = text.find('\n') + 1, end = text.find("-----END");
  for (char c : text.substr(start, end - start))
    if (c != '\n')
      body += c;
  program_setup setup;
  setup.input = body;
  return run_program("/usr/bin/base64", {"-d"}, setup).out;
}

// The section's string and the tag after it: where they start.
size_t section_start(const std::string &blob) {
  size_t at = 15; // the magic
  for (int field = 0; field < 3; field++)
    at += 4 + static_cast<unsigned char>(blob[at + 3]) +
          256 * static_cast<unsigned char>(blob[at + 2]);
  at += 4; // the count of keys
  at += 4 + static_cast<unsigned char>(blob[at + 3]) +
        256 * static_cast<unsigned char>(blob[at + 2]);
  return at + 4;
}

TEST(KeyRecastOpensshTest, DamagedKeysAreWrongPassphrases) {
  const std::string wrong = "Wrong passphrase for `OPENSSH PRIVATE KEY'.\n";
  // A check integer damaged under aes256-ctr, whose bytes flip alone.
  std::string ctr = container(O + "ed25519");
  ctr[section_start(ctr)] ^= 1;
  program_result r =
      recast({"-x", passphrase}, armour("OPENSSH PRIVATE KEY", ctr));
  EXPECT_EQ(r.err, wrong);
  EXPECT_EQ(r.status, 1);
  // An AEAD tag off by one bit, the last byte of the container.
  for (const char *aead : {"ed25519-aes256-gcm", "ed25519-chacha20-poly1305"}) {
    SCOPED_TRACE(aead);
    std::string blob = container(O + aead);
    blob.back() ^= 1;
    r = recast({"-x", passphrase}, armour("OPENSSH PRIVATE KEY", blob));
    EXPECT_EQ(r.err, wrong);
    EXPECT_EQ(r.status, 1);
  }
}

// A container head of the cipher and kdf given, and bcrypt's options.
std::string encrypted_head(const std::string &cipher, const std::string &kdf,
                           uint32_t rounds) {
  std::string options =
      kdf == "bcrypt" ? str(std::string(16, 's')) + u32(rounds) : "";
  return "openssh-key-v1" + std::string(1, '\0') + str(cipher) + str(kdf) +
         str(options) + u32(1);
}

// What is refused before the passphrase is asked for: none is given.
TEST(KeyRecastOpensshTest, RefusedBeforeThePrompt) {
  // The public blob and the aes256-ctr section of an encrypted key.
  std::string rest = container(O + "ed25519");
  rest = rest.substr(rest.find(std::string("\0\0\0\x01", 4)) + 4);
  struct {
    std::string blob, err;
  } rows[] = {
      {encrypted_head("aes512-ctr", "bcrypt", 16) + rest,
       "Unsupported OpenSSH key encryption `aes512-ctr'.\n"},
      {encrypted_head("aes256-ctr", "scrypt", 16) + rest,
       "Unsupported OpenSSH key encryption `scrypt'.\n"},
      {encrypted_head("aes\n256\x80", "bcrypt", 16) + rest,
       "Unsupported OpenSSH key encryption `aes?256?'.\n"},
      // aes256-ctr's key and IV are two blocks of bcrypt_pbkdf: 701
      // rounds are one past the limit of 1,400 rounds of a block, 700
      // within it (and the passphrase is then asked for).
      {encrypted_head("aes256-ctr", "bcrypt", 701) + rest,
       "Key too costly to derive or compute.\n"},
      {encrypted_head("aes256-ctr", "bcrypt", 700) + rest,
       "Encrypted key `OPENSSH PRIVATE KEY' needs a passphrase: use "
       "--passphrase-file=FILE.\n"},
      {encrypted_head("aes256-ctr", "bcrypt", 0xffffffff) + rest,
       "Key too costly to derive or compute.\n"},
      {encrypted_head("aes256-ctr", "bcrypt", 0) + rest,
       "Invalid OpenSSH private key.\n"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.err);
    program_result r =
        recast({"-x"}, armour("OPENSSH PRIVATE KEY", row.blob), 10);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 1);
  }
}

#ifdef SSH_KEYGEN
// --to=openssh with a passphrase writes what ssh-keygen reads with it.
TEST(KeyRecastOpensshTest, EncryptedOutputIsWhatSshKeygenReads) {
  temp_dir dir;
  std::string pass = read_file(K + "passphrase");
  pass = pass.substr(0, pass.find('\n'));
  for (std::string key :
       {K + "ec/ed25519-openssh", K + "ec/p256-openssh", K + "rsa-openssh"}) {
    SCOPED_TRACE(key);
    program_result forward = recast({"-x", key});
    std::string out = dir.path + "/key";
    program_result r =
        recast({"--to=openssh", passphrase, "--output=" + out}, forward.out);
    ASSERT_EQ(r.status, 0) << r.err;
    program_result line =
        run_program(SSH_KEYGEN, {"-y", "-P", pass, "-f", out});
    // The type and the key, the comment aside.
    auto type_and_key = [](const std::string &text) {
      return text.substr(0, text.find_first_of(" \n", text.find(' ') + 1));
    };
    EXPECT_EQ(type_and_key(line.out), type_and_key(read_file(key + ".pub")));
    EXPECT_EQ(recast({"-x", passphrase, out}).out, forward.out);
    // ssh-keygen takes the passphrase off again.
    program_result plain =
        run_program(SSH_KEYGEN, {"-q", "-p", "-P", pass, "-N", "", "-f", out});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(recast({"-x", out}).out, forward.out);
  }
  // Each key has a salt of its own.
  std::string key = recast({"-x", K + "ec/ed25519-openssh"}).out;
  EXPECT_NE(recast({"--to=openssh", passphrase}, key).out,
            recast({"--to=openssh", passphrase}, key).out);
}
#endif

// An empty first line is the empty passphrase: a key is then written in
// the clear, and an encrypted one does not open with it.
TEST(KeyRecastOpensshTest, EmptyPassphrase) {
  temp_dir dir;
  std::string empty = dir.path + "/empty";
  write_file(empty, "\n");
  std::string key = recast({"-x", K + "ec/ed25519-openssh"}).out;
  program_result r =
      recast({"--to=openssh", "--passphrase-file=" + empty}, key);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(recast({"-x", "--passphrase-file=" + empty}, r.out).out, key);
  EXPECT_EQ(recast({"-x"}, r.out).out, key);
  r = recast({"-x", "--passphrase-file=" + empty, O + "ed25519"});
  EXPECT_EQ(r.err, "Wrong passphrase for `OPENSSH PRIVATE KEY'.\n");
  write_file(empty, "");
  r = recast({"-x", "--passphrase-file=" + empty, O + "ed25519"});
  EXPECT_EQ(r.err, "Empty passphrase in `" + empty + "'.\n");
}

} // namespace
