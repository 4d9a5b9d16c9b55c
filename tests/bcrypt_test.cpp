// Blowfish and bcrypt_pbkdf: Blowfish's own published vectors, its key
// schedule (the state from pi expanded by the key) against libcrypto's
// Blowfish on many keys, and bcrypt_pbkdf's vectors, computed by
// python3-bcrypt (bcrypt.kdf) for these inputs, with lengths that stride
// across blocks.
#define OPENSSL_SUPPRESS_DEPRECATED // libcrypto's Blowfish, as the oracle
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cryptolib/bcrypt-pbkdf.h"
#include "cryptolib/blowfish.h"

namespace {

std::string hex(const uint8_t *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::vector<uint8_t> bytes_of(const std::string &hex_text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex_text.size(); i += 2)
    out.push_back(
        static_cast<uint8_t>(std::stoi(hex_text.substr(i, 2), nullptr, 16)));
  return out;
}

// The block enciphered under the key by the standard key schedule.
std::string encipher(const std::vector<uint8_t> &key,
                     const std::vector<uint8_t> &block) {
  kestrel_blowfish bf;
  kestrel_blowfish_init(&bf);
  kestrel_blowfish_expand0(&bf, key.data(), key.size());
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 4; i++) {
    l = l << 8 | block[i];
    r = r << 8 | block[4 + i];
  }
  kestrel_blowfish_encipher(&bf, &l, &r);
  kestrel_blowfish_clear(&bf);
  uint8_t out[8];
  for (int i = 0; i < 4; i++) {
    out[i] = static_cast<uint8_t>(l >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(r >> (24 - 8 * i));
  }
  return hex(out, 8);
}

TEST(BlowfishTest, PublishedVectors) {
  struct {
    const char *key, *plain, *cipher;
  } vectors[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
  };
  for (const auto &v : vectors)
    EXPECT_EQ(encipher(bytes_of(v.key), bytes_of(v.plain)), v.cipher) << v.key;
}

// Keys of every length from 1 to 72 bytes, and blocks, against libcrypto.
TEST(BlowfishTest, SameAsLibcrypto) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (size_t length = 1; length <= 72; length++) {
    std::vector<uint8_t> key(length), block(8);
    for (uint8_t &b : key)
      b = next();
    for (uint8_t &b : block)
      b = next();
    BF_KEY reference;
    BF_set_key(&reference, static_cast<int>(length), key.data());
    uint8_t out[8];
    BF_ecb_encrypt(block.data(), out, &reference, BF_ENCRYPT);
    EXPECT_EQ(encipher(key, block), hex(out, 8)) << "key of " << length;
  }
}

// Two states keyed side by side end as each keyed alone.
TEST(BlowfishTest, TwoAtOnceAsOneAtATime) {
  uint8_t data_x[64], data_y[64], key_x[64], key_y[64];
  for (int i = 0; i < 64; i++) {
    data_x[i] = static_cast<uint8_t>(i * 7 + 1);
    data_y[i] = static_cast<uint8_t>(i * 13 + 5);
    key_x[i] = static_cast<uint8_t>(i * 31 + 2);
    key_y[i] = static_cast<uint8_t>(255 - i);
  }
  kestrel_blowfish x, y, one_x, one_y;
  for (kestrel_blowfish *bf : {&x, &y, &one_x, &one_y})
    kestrel_blowfish_init(bf);
  kestrel_blowfish_expand_two(&x, data_x, key_x, &y, data_y, key_y, 64, 64);
  kestrel_blowfish_expand(&one_x, data_x, 64, key_x, 64);
  kestrel_blowfish_expand(&one_y, data_y, 64, key_y, 64);
  kestrel_blowfish_expand0_two(&x, key_y, &y, key_x, 64);
  kestrel_blowfish_expand0(&one_x, key_y, 64);
  kestrel_blowfish_expand0(&one_y, key_x, 64);
  EXPECT_EQ(memcmp(&x, &one_x, sizeof x), 0);
  EXPECT_EQ(memcmp(&y, &one_y, sizeof y), 0);
  uint32_t a = 1, b = 2, c = 3, d = 4, e = 1, f = 2, g = 3, h = 4;
  kestrel_blowfish_encipher_two(&x, &a, &b, &y, &c, &d);
  kestrel_blowfish_encipher(&one_x, &e, &f);
  kestrel_blowfish_encipher(&one_y, &g, &h);
  EXPECT_EQ(a, e);
  EXPECT_EQ(b, f);
  EXPECT_EQ(c, g);
  EXPECT_EQ(d, h);
}

struct pbkdf_row {
  std::string passphrase, salt;
  uint32_t rounds;
  std::string derived; // hex
};

TEST(BcryptPbkdfTest, Vectors) {
  using namespace std::string_literals;
  const pbkdf_row rows[] = {
      {"password", "salt", 4,
       "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
      {"password", "salt", 4, "5bbf0cc293587f1c3635555c27796598"},
      {"password\0"s, "salt\0"s, 4,
       "74d710c5e44c4c94f408fae507b2bf2faa27c8dba9562868b17972eb7f56ac15"
       "00be13207559e7dfbfe173e0848e374c0f20488eefd3d1d92150742d30e55090"},
      {"pass\0wor"s, "sa\0l"s, 8,
       "0722225ee44f5d917a35d33c8c205e708b56dbd41c6d89469309bd3b90ef4c19"
       "22290bdd5e"},
      // An AES-256-CTR key and IV, as an OpenSSH key's 16 rounds derive.
      {"hunter2", std::string(16, '\x01'), 16,
       "44a94ca3e19985a49e9ebf2a11450e47e4793df44e7ed919a10ed0de84d55411"
       "813d6b5bd93b2bbd4deced13440851f9"},
      {"x", "y", 1, "8f"},
      {"secret", "sixteen byte slt", 2,
       "a2f2466ef9a737a7d3904e700ca659bf180db50cc7ded7f4ecb75f7e6802bd2d"
       "dedeb60890089486716be6f5f73d86e4120312d1825f3ad28f3a9ee0a7c0153a"
       "da9010dffd4f9aefd8b591aa9dbcb48883b58263109007a5"},
  };
  for (const pbkdf_row &row : rows) {
    SCOPED_TRACE(row.derived);
    std::vector<uint8_t> out(row.derived.size() / 2);
    ASSERT_TRUE(kestrel_bcrypt_pbkdf(
        reinterpret_cast<const uint8_t *>(row.passphrase.data()),
        row.passphrase.size(),
        reinterpret_cast<const uint8_t *>(row.salt.data()), row.salt.size(),
        row.rounds, out.data(), out.size()));
    EXPECT_EQ(hex(out.data(), out.size()), row.derived);
  }
}

TEST(BcryptPbkdfTest, RefusesWhatItCannotDerive) {
  uint8_t out[1025];
  const uint8_t p[] = {'p'}, s[] = {'s'};
  EXPECT_FALSE(kestrel_bcrypt_pbkdf(p, 0, s, 1, 1, out, 32));
  EXPECT_FALSE(kestrel_bcrypt_pbkdf(p, 1, s, 0, 1, out, 32));
  EXPECT_FALSE(kestrel_bcrypt_pbkdf(p, 1, s, 1, 0, out, 32));
  EXPECT_FALSE(kestrel_bcrypt_pbkdf(p, 1, s, 1, 1, out, 0));
  EXPECT_FALSE(kestrel_bcrypt_pbkdf(p, 1, s, 1, 1, out, 1025));
  EXPECT_EQ(kestrel_bcrypt_pbkdf_blocks(48), 2u);
  EXPECT_EQ(kestrel_bcrypt_pbkdf_blocks(32), 1u);
}

} // namespace
