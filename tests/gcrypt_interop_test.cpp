// The elliptic-curve and Edwards S-expressions that key-recast -x writes,
// and its RSA keys with --gcrypt, loaded where that vocabulary comes from:
// libgcrypt takes each fixture's key, passes its self-test, signs what
// libcrypto verifies with the same fixture read by itself, and for X25519
// and X448 derives the shared secret that libcrypto derives; an RSA key's
// keygrip is the one gpg-agent gave the same key. The only code that links
// libgcrypt.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/der_build.h"
#include "tests/run_program.h"

namespace {

// Paths are made by appending a key name and a container suffix, as in "p256" followed by
// "-sec1.pem". KEY_FIXTURES has to be a string literal for this concatenation to compile.
const std::string E = KEY_FIXTURES "/ec/";
// Given on every run, for encrypted and unencrypted containers alike.
const std::string passphrase = "--passphrase-file=" KEY_FIXTURES "/passphrase";
const std::string message = "a message to sign";

struct sexp_deleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using sexp_ptr = std::unique_ptr<gcry_sexp, sexp_deleter>;
struct pkey_deleter {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_deleter>;

// The format must hold exactly one %b, which takes an int length and then a pointer from the
// variable arguments. The cast is therefore needed: a size_t passed there would not match what
// libgcrypt reads.
sexp_ptr build(const char *format, const std::string &bytes) {
  gcry_sexp_t s = nullptr;
  EXPECT_EQ(gcry_sexp_build(&s, nullptr, format, static_cast<int>(bytes.size()),
                            bytes.data()),
            0);
  return sexp_ptr(s);
}

// The bytes of the first list (NAME BYTES) within `s`, left-padded with
// zeros to `size` when that is given.
std::string token(gcry_sexp_t s, const char *name, size_t size = 0) {
  // The search returns a new list that the caller must release. A name that is not found yields an
  // empty string, which then fails in the caller's comparison or verification.
  sexp_ptr list(gcry_sexp_find_token(s, name, 0));
  if (!list)
    return "";
  size_t length = 0;
  // The pointer refers to memory inside the list, so the bytes are copied before the list is
  // released on return.
  const char *data = gcry_sexp_nth_data(list.get(), 1, &length);
  std::string bytes(data, length);
  // A 31-byte value with size 32 gains one zero byte in front. Longer values are left as they are.
  if (bytes.size() < size)
    bytes.insert(0, size - bytes.size(), '\0');
  return bytes;
}

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller has to check for null before using the key.
pkey_ptr read_fixture(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr)
    return nullptr;
  pkey_ptr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  EXPECT_TRUE(key) << path;
  return key;
}

const uint8_t *bytes_of(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// ECDSA: libgcrypt signs SHA-256 of the message; libcrypto verifies r, s.
void expect_ecdsa(gcry_sexp_t key, EVP_PKEY *fixture) {
  // 32 bytes is the SHA-256 digest size; the hash is written straight into the string.
  std::string hash(32, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, hash.data(), message.data(),
                      message.size());
  // The raw flag makes libgcrypt sign the value as given, so the hash is not hashed a second time.
  // The same 32-byte hash serves every curve, P-521 included.
  sexp_ptr data = build("(data (flags raw) (value %b))", hash);
  gcry_sexp_t signature = nullptr;
  // A failed ASSERT leaves only this helper; the loop in the test goes on to the next container.
  ASSERT_EQ(gcry_pk_sign(&signature, data.get(), key), 0);
  sexp_ptr sig(signature);
  // No padding is needed here: both are read back as big-endian integers, where leading zeros make
  // no difference.
  std::string r = token(sig.get(), "r"), s = token(sig.get(), "s");
  ECDSA_SIG *ecdsa = ECDSA_SIG_new();
  // The signature object takes ownership of both numbers, so freeing it frees them too.
  ECDSA_SIG_set0(ecdsa,
                 BN_bin2bn(bytes_of(r), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(bytes_of(s), static_cast<int>(s.size()), nullptr));
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which is why it is released with
  // OPENSSL_free. The DER form is what EVP_PKEY_verify expects for ECDSA.
  unsigned char *der = nullptr;
  int der_length = i2d_ECDSA_SIG(ecdsa, &der);
  ECDSA_SIG_free(ecdsa);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(fixture, nullptr);
  EXPECT_EQ(EVP_PKEY_verify_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_length),
                            bytes_of(hash), hash.size()),
            1);
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
}

// EdDSA: libgcrypt signs the message itself; libcrypto verifies R || S.
void expect_eddsa(gcry_sexp_t key, EVP_PKEY *fixture, size_t size,
                  const char *format) {
  // The format names the hash that belongs to the curve, and the message goes in unhashed.
  sexp_ptr data = build(format, message);
  gcry_sexp_t signature = nullptr;
  ASSERT_EQ(gcry_pk_sign(&signature, data.get(), key), 0);
  sexp_ptr sig(signature);
  // Each half must have its full width, 32 bytes for Ed25519 and 57 for Ed448. If R lost a leading
  // zero byte, S would begin one byte early and a good signature would fail.
  std::string rs = token(sig.get(), "r", size) + token(sig.get(), "s", size);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // The digest argument is null because EdDSA fixes its own hashing, and verification has to be
  // done in a single call.
  EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, fixture), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, bytes_of(rs), rs.size(), bytes_of(message),
                             message.size()),
            1);
  EVP_MD_CTX_free(ctx);
}

// ECDH: libgcrypt's secret with a fresh peer's public key, libcrypto's
// with the fixture and the peer's private key.
void expect_ecdh(gcry_sexp_t key, EVP_PKEY *fixture, const char *type,
                 bool prefix) {
  pkey_ptr peer(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
  ASSERT_TRUE(peer);
  // 57 bytes is enough for either type: X25519 public keys have 32 bytes and X448 keys 56. The
  // call replaces length with the real size, and the string is then cut to it.
  std::string peer_public(57, '\0');
  size_t length = peer_public.size();
  ASSERT_EQ(
      EVP_PKEY_get_raw_public_key(
          peer.get(), reinterpret_cast<uint8_t *>(peer_public.data()), &length),
      1);
  peer_public.resize(length);
  // With the prefix an X25519 point is sent as 33 bytes, 0x40 followed by the 32 key bytes; X448
  // sends its 56 bytes bare.
  sexp_ptr enc = build("(enc-val (ecdh (e %b)))",
                       (prefix ? std::string(1, '\x40') : "") + peer_public);
  gcry_sexp_t plain = nullptr;
  ASSERT_EQ(gcry_pk_decrypt(&plain, enc.get(), key), 0);
  sexp_ptr value(plain);
  std::string theirs = token(value.get(), "value");
  // The size check matters as much as the byte: a 32-byte secret that happens to begin with 0x40
  // must keep it, and only a 33-byte value is shortened.
  if (prefix && theirs.size() == length + 1 && theirs[0] == '\x40')
    theirs.erase(0, 1);

  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(peer.get(), nullptr);
  std::string ours(57, '\0');
  size_t ours_length = ours.size();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  // The roles are swapped compared with libgcrypt's side, here the peer's private key and the
  // fixture's public key. Diffie-Hellman gives both sides the same secret.
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, fixture), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx, reinterpret_cast<uint8_t *>(ours.data()),
                            &ours_length),
            1);
  EVP_PKEY_CTX_free(ctx);
  ours.resize(ours_length);
  EXPECT_EQ(theirs, ours);
}

struct interop_row {
  const char *key;
  std::vector<const char *> containers;
};

// The key name also selects the check in the test: the four Edwards and X names have their own
// branches, and any other name is treated as an ECDSA key.
const interop_row rows[] = {
    {"p256",
     {"-pkcs8.pem", "-pkcs8-v2.pem", "-sec1.pem", "-sec1-nopub.pem",
      "-sec1-enc.pem", "-pkcs8-enc.pem", "-openssh"}},
    {"p384", {"-pkcs8.pem", "-sec1.pem", "-openssh"}},
    {"p521", {"-pkcs8.pem", "-sec1-nopub.pem", "-openssh"}},
    {"secp256k1", {"-pkcs8.pem", "-sec1.pem"}},
    {"ed25519", {"-pkcs8.pem", "-pkcs8-v2.pem", "-pkcs8-enc.pem", "-openssh"}},
    {"ed448", {"-pkcs8.pem", "-pkcs8-v2.pem"}},
    {"x25519", {"-pkcs8.pem", "-pkcs8-v2.pem"}},
    {"x448", {"-pkcs8.pem", "-pkcs8-enc.pem"}},
};

// GoogleTest finds this by argument-dependent lookup and shows the key name instead of the raw
// bytes of the row.
void PrintTo(const interop_row &row, std::ostream *os) { *os << row.key; }

class GcryptInteropTest : public testing::TestWithParam<interop_row> {
protected:
  static void SetUpTestSuite() {
    // libgcrypt requires this call before any other, as it initializes the library. Secure memory
    // has to be disabled before initialization is declared finished, so the order of the three
    // calls is fixed.
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

TEST_P(GcryptInteropTest, KeysLoadAndAgreeWithLibcrypto) {
  const interop_row &row = GetParam();
  // A std::string, so that the comparisons below compare text and not pointers.
  std::string key = row.key;
  // libcrypto reads the version 1 PKCS#8 key; the other containers give
  // the same S-expression.
  pkey_ptr fixture = read_fixture(E + key + "-pkcs8.pem");
  ASSERT_TRUE(fixture);
  for (const char *container : row.containers) {
    SCOPED_TRACE(container);
    program_setup setup;
    setup.new_session = true;
    program_result r =
        run_program(KEY_RECAST, {"-x", passphrase, E + key + container}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    gcry_sexp_t parsed = nullptr;
    // The length is passed explicitly, so the program's output may contain zero bytes.
    ASSERT_EQ(gcry_sexp_new(&parsed, r.out.data(), r.out.size(), 0), 0);
    sexp_ptr sexp(parsed);
    // Checks that the private and public parts belong together before the key is used.
    EXPECT_EQ(gcry_pk_testkey(sexp.get()), 0);
    if (key == "ed25519")
      expect_eddsa(sexp.get(), fixture.get(), 32,
                   "(data (flags eddsa) (hash-algo sha512) (value %b))");
    else if (key == "ed448")
      expect_eddsa(sexp.get(), fixture.get(), 57,
                   "(data (flags eddsa) (hash-algo shake256) (value %b))");
    else if (key == "x25519")
      expect_ecdh(sexp.get(), fixture.get(), "X25519", true);
    else if (key == "x448")
      expect_ecdh(sexp.get(), fixture.get(), "X448", false);
    else
      expect_ecdsa(sexp.get(), fixture.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, GcryptInteropTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<interop_row> &info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so a new key name must keep to them.
                           return std::string(info.param.key);
                         });

std::string run_key_recast(const std::vector<std::string> &args,
                           const std::string &input = "") {
  program_setup setup;
  setup.new_session = true;
  setup.input = input;
  program_result r = run_program(KEY_RECAST, args, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

pkey_ptr read_pem_text(const std::string &text) {
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  pkey_ptr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// RSA in libgcrypt's form: every container of the fixture's key (and of
// puttygen's) loads, passes the self-test and signs what libcrypto
// verifies with the key key-recast writes back as PKCS#8 from its default
// output; that PKCS#8 is also what it writes from the --gcrypt output (for
// the key OpenSSL made, the fixture's own). Public keys load, and every
// key of the fixture has the keygrip gpg-agent computed for it.
TEST_F(GcryptInteropTest, RsaKeysInLibgcryptsForm) {
  const std::string K = KEY_FIXTURES "/";
  const std::string keygrip = read_file(K + "gnupg/rsa-openssh.keygrip");
  struct {
    std::vector<std::string> args;
    bool same_key; // the fixture's key, whose keygrip gpg-agent gave
  } rows[] = {
      {{K + "rsa-private.pem"}, true},
      {{"-x", K + "rsa-pkcs8.pem"}, true},
      {{"--private-rsa-key", K + "rsa-private.der"}, true},
      {{"-x", passphrase, K + "rsa-traditional-aes.pem"}, true},
      {{"-x", passphrase, K + "rsa-pkcs8-aes.pem"}, true},
      {{"-x", K + "rsa-openssh"}, true},
      {{"-x", passphrase, K + "openssh-encrypted/rsa"}, true},
      {{"-x", K + "ppk/rsa.ppk"}, false},
      {{"-x", passphrase, K + "ppk/rsa-v2-enc.ppk"}, false},
      {{K + "rsa-public.pem"}, true},
      {{K + "rsa-spki.pem"}, true},
      {{"-x", K + "rsa-openssh.pub"}, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args.back());
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "--gcrypt");
    std::string ours = run_key_recast(args);
    gcry_sexp_t parsed = nullptr;
    ASSERT_EQ(gcry_sexp_new(&parsed, ours.data(), ours.size(), 0), 0) << ours;
    sexp_ptr sexp(parsed);
    uint8_t grip[20];
    ASSERT_NE(gcry_pk_get_keygrip(sexp.get(), grip), nullptr);
    std::string hex;
    for (uint8_t b : grip) {
      char two[3];
      snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    if (row.same_key) {
      EXPECT_EQ(hex + "\n", keygrip);
    }
    if (ours.find("private-key") == std::string::npos)
      continue;
    // p < q, u = p^-1 mod q, as libgcrypt keeps them.
    EXPECT_EQ(gcry_pk_testkey(sexp.get()), 0);
    std::string pkcs8 =
        run_key_recast({"--to=pkcs8"}, run_key_recast(row.args));
    EXPECT_EQ(run_key_recast({"--to=pkcs8"}, ours), pkcs8);
    if (row.args.back() == K + "rsa-pkcs8.pem") {
      EXPECT_EQ(pkcs8, read_file(K + "rsa-pkcs8.pem"));
    }
    pkey_ptr fixture = read_pem_text(pkcs8);
    ASSERT_TRUE(fixture);
    std::string hash(32, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, hash.data(), message.data(),
                        message.size());
    sexp_ptr data = build("(data (flags pkcs1) (hash sha256 %b))", hash);
    gcry_sexp_t signature = nullptr;
    ASSERT_EQ(gcry_pk_sign(&signature, data.get(), sexp.get()), 0);
    sexp_ptr sig(signature);
    std::string s = token(sig.get(), "s", EVP_PKEY_get_size(fixture.get()));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(fixture.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, bytes_of(s), s.size(), bytes_of(hash),
                              hash.size()),
              1);
    EVP_PKEY_CTX_free(ctx);
  }
}

// Primes with no inverse (here p = q) have no libgcrypt form: refused,
// where the default form writes what the structure holds.
TEST(GcryptRsaFormTest, PrimesWithoutAnInverseAreRefused) {
  auto integer = [](const std::string &bytes) { return der(0x02, bytes); };
  std::string key = der(
      0x30, integer(std::string(1, '\0')) + integer("\x31") + integer("\x05") +
                integer("\x05") + integer("\x07") + integer("\x07") +
                integer("\x05") + integer("\x05") + integer("\x01"));
  std::string pem = armour("RSA PRIVATE KEY", key);
  program_setup setup;
  setup.input = pem;
  program_result r = run_program(KEY_RECAST, {"--gcrypt"}, setup);
  EXPECT_EQ(r.err, "Inconsistent RSA key.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(run_program(KEY_RECAST, {}, setup).status, 0);
}

} // namespace
