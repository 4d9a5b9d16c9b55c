// PBKDF2-HMAC and PKCS#12's derivation over the hash layer's contexts,
// each against libcrypto's own derivation on the same input: every PRF of
// PBKDF2, lengths of one output block and of several, 1, 2 and 4,096
// iterations, passphrases empty, short and longer than a block; PKCS#12
// for the key, the IV and the MAC key, passphrases absent, empty, ASCII
// and beyond it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/hash.h"
#include "cryptolib/pbkdf2.h"

namespace {

// A view, not a copy: the string must outlive the pointer. An empty string still gives a non-null
// pointer, which keeps it apart from the absent passphrase below.
const uint8_t *bytes(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// 200 bytes exceed the block of every hash used here, at most 128 bytes, so HMAC has to hash this
// key before using it. It must stay defined above the vector that copies it, since initialization
// follows the order of definition.
const std::string long_passphrase(200, 'p');
const std::vector<std::string> passphrases = {"", "password", long_passphrase};
const std::vector<std::string> salts = {"", "salt", "sixteen byte sal"};

TEST(Pbkdf2Test, AgreesWithLibcrypto) {
  struct {
    const hash_algorithm *ours;
    // Kept as a function and called at each derivation, as libcrypto hands out its digests through
    // calls.
    const EVP_MD *(*theirs)();
  } prfs[] = {{&kestrel_sha1, EVP_sha1},
              {&kestrel_sha224, EVP_sha224},
              {&kestrel_sha256, EVP_sha256},
              {&kestrel_sha384, EVP_sha384},
              {&kestrel_sha512, EVP_sha512}};
  // The lengths cut a block short, fill one exactly and end inside a later one: for SHA-1, with
  // its 20-byte digest, 16, 20 and 45 bytes, the last being two whole blocks and 5 bytes of a
  // third.
  for (const auto &prf : prfs)
    for (uint32_t iterations : {1u, 2u, 4096u})
      for (size_t length : {size_t{16}, size_t{prf.ours->digest_size},
                            size_t{2 * prf.ours->digest_size + 5}})
        for (const std::string &passphrase : passphrases)
          for (const std::string &salt : salts) {
            SCOPED_TRACE(std::string(prf.ours->name) + " " +
                         std::to_string(iterations) + " iterations, " +
                         std::to_string(length) + " bytes, passphrase of " +
                         std::to_string(passphrase.size()) + ", salt of " +
                         std::to_string(salt.size()));
            std::vector<uint8_t> ours(length), theirs(length);
            ASSERT_TRUE(kestrel_pbkdf2_hmac(
                prf.ours, bytes(passphrase), passphrase.size(), bytes(salt),
                salt.size(), iterations, ours.data(), length));
            ASSERT_EQ(
                PKCS5_PBKDF2_HMAC(passphrase.data(),
                                  static_cast<int>(passphrase.size()),
                                  bytes(salt), static_cast<int>(salt.size()),
                                  static_cast<int>(iterations), prf.theirs(),
                                  static_cast<int>(length), theirs.data()),
                1);
            EXPECT_EQ(ours, theirs);
          }
  uint8_t out[16];
  // An iteration count of zero is refused with false; libcrypto is not asked.
  EXPECT_FALSE(kestrel_pbkdf2_hmac(&kestrel_sha256, bytes("p"), 1, bytes("s"),
                                   1, 0, out, sizeof out));
}

TEST(Pkcs12DerivationTest, AgreesWithLibcrypto) {
  // Sizes passed on are in UTF-8 bytes, not characters: the third text has 10 characters in 14
  // bytes.
  const std::vector<std::string> texts = {"", "password", "pässwörd ✓",
                                          long_passphrase};
  // The ids stand for the key, the IV and the MAC key, in that order. With SHA-1's 20-byte output,
  // 8 bytes need one round, 24 a second and 41 a third, of which one byte is used. The 70-byte
  // salt is longer than SHA-1's 64-byte block.
  for (int id : {1, 2, 3})
    for (uint32_t iterations : {1u, 2u, 2048u})
      for (size_t length : {size_t{8}, size_t{24}, size_t{41}})
        for (size_t t = 0; t <= texts.size(); t++)
          for (const std::string &salt :
               {std::string("saltsalt"), std::string(70, 's')}) {
            // The loop runs one index past the texts for this case. PKCS#12 ends a passphrase with
            // two zero bytes, so an empty one still feeds those into the hash, while an absent one
            // feeds nothing.
            bool absent = t == texts.size(); // no passphrase at all
            // The empty text stands in when absent, so the size passed is 0 beside the null
            // pointer.
            const std::string &text = absent ? texts[0] : texts[t];
            SCOPED_TRACE("id " + std::to_string(id) + ", " +
                         std::to_string(iterations) + " iterations, " +
                         std::to_string(length) + " bytes, passphrase `" +
                         (absent ? "(none)" : text) + "', salt of " +
                         std::to_string(salt.size()));
            std::vector<uint8_t> ours(length), theirs(length);
            ASSERT_TRUE(kestrel_pkcs12_sha1(
                absent ? nullptr : bytes(text), text.size(), bytes(salt),
                salt.size(), static_cast<uint8_t>(id), iterations, ours.data(),
                length));
            // The cast is there because libcrypto declares the salt parameter without const.
            ASSERT_EQ(PKCS12_key_gen_utf8(absent ? nullptr : text.data(),
                                          static_cast<int>(text.size()),
                                          const_cast<uint8_t *>(bytes(salt)),
                                          static_cast<int>(salt.size()), id,
                                          static_cast<int>(iterations),
                                          static_cast<int>(length),
                                          theirs.data(), EVP_sha1()),
                      1);
            EXPECT_EQ(ours, theirs);
          }
}

} // namespace
