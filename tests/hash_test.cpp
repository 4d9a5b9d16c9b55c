/*
 * Checks the library's hash functions through their hash_algorithm entries: order and sizes,
 * digests of known messages, equal results however the input is split, and shortened digests. A
 * hash_context carries the work: its constructor allocates and initialises, update feeds bytes,
 * and digest yields the result and must leave the context ready for another message. The sweep and
 * the truncation test depend on that restart, since they run many messages through one context.
 * Results are compared as raw bytes with each other, or through to_hex with the expected strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cryptolib/kestrel.h"

namespace {

// The string gets its full size first, two characters a byte, because the encoder writes straight
// into it: a 16-byte MD5 digest needs 32.
std::string to_hex(const std::vector<uint8_t> &bytes) {
  std::string text(2 * bytes.size(), '\0');
  kestrel_base16_encode_update(reinterpret_cast<uint8_t *>(text.data()),
                               static_cast<uint32_t>(bytes.size()),
                               bytes.data());
  return text;
}

// A context the way the programs hold one: context_size bytes, no more.
struct hash_context {
  // The block has exactly the size the algorithm states, so an access past context_size leaves the
  // allocation, where a memory checker can report it. Initialising here means no caller can update
  // or digest a raw context.
  explicit hash_context(const hash_algorithm *a)
      : algorithm(a), storage(malloc(a->context_size)) {
    algorithm->init(get());
  }
  ~hash_context() { free(storage); }
  // A copy would share storage, and both destructors would free it.
  hash_context(const hash_context &) = delete;
  hash_context &operator=(const hash_context &) = delete;
  void *get() { return storage; }
  // The length is narrowed to 32 bits; the longest message used here, a million bytes, fits
  // easily.
  void update(const std::string &data) {
    algorithm->update(get(), static_cast<uint32_t>(data.size()),
                      reinterpret_cast<const uint8_t *>(data.data()));
  }
  // Asks for the first `length` bytes of the digest; callers keep length within digest_size. The
  // call also ends the message, so the next update begins a new one.
  std::vector<uint8_t> digest(uint32_t length) {
    std::vector<uint8_t> out(length);
    algorithm->digest(get(), length, out.data());
    return out;
  }
  std::vector<uint8_t> digest() { return digest(algorithm->digest_size); }

  // Points at the library's own entry and is not freed here, unlike storage.
  const hash_algorithm *algorithm;
  void *storage;
};

// Returns null for a name not in the table, so a caller must check before building a hash_context,
// whose constructor dereferences the pointer.
const hash_algorithm *find(const char *name) {
  for (const hash_algorithm *const *a = kestrel_hashes; *a; a++)
    if (strcmp((*a)->name, name) == 0)
      return *a;
  return nullptr;
}

TEST(HashTest, TableInLibraryOrderWithSizes) {
  struct row {
    const char *name;
    uint32_t digest_size, block_size;
  };
  // Compared position by position, so a reordered table fails even when every entry is present.
  const row expected[] = {
      {"md5", 16, 64},         {"ripemd160", 20, 64},   {"sha1", 20, 64},
      {"sha224", 28, 64},      {"sha256", 32, 64},      {"sha384", 48, 128},
      {"sha512", 64, 128},     {"blake2b512", 64, 128}, {"blake2s256", 32, 64},
      {"blake2b256", 32, 128}, {"blake2b384", 48, 128}};
  size_t i = 0;
  for (; kestrel_hashes[i] != nullptr; i++) {
    // Must stop the test, not just record a failure: with an algorithm more than expected, the
    // next line would read past the array.
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(kestrel_hashes[i]->name, expected[i].name);
    EXPECT_EQ(kestrel_hashes[i]->digest_size, expected[i].digest_size);
    EXPECT_EQ(kestrel_hashes[i]->block_size, expected[i].block_size);
    EXPECT_GE(kestrel_hashes[i]->context_size, kestrel_hashes[i]->block_size);
    // Lets a buffer of kestrel_max_digest_size bytes hold the digest of whichever algorithm is
    // chosen.
    EXPECT_LE(kestrel_hashes[i]->digest_size, kestrel_max_digest_size);
  }
  // Catches a table that is too short, which the loop would pass without a failure.
  EXPECT_EQ(i, std::size(expected));
  // Compares addresses: the named objects must be the very entries of the table, not equal copies.
  EXPECT_EQ(&kestrel_md5, find("md5"));
  EXPECT_EQ(&kestrel_sha1, find("sha1"));
  EXPECT_EQ(&kestrel_sha256, find("sha256"));
}

// 56 bytes are the shortest message whose padding spills into a second 64-byte block: 56 + 1
// marker byte + 8 length bytes = 65. m112 does the same for SHA-384 and SHA-512 with their
// 128-byte blocks: 112 + 1 + 16 = 129.
const std::string m56 =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string m112 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
    "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The hashed input is message written `repeat` times: "1234567890" with 8 stands for 80 bytes.
struct vector_row {
  const char *algorithm;
  std::string message;
  int repeat;
  const char *digest;
};

// RFC 1321's suite, the FIPS 180-4 examples, RFC 7693's "abc" and a
// million "a".
const vector_row published_vectors[] = {
    {"md5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"md5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"md5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5", "abcdefghijklmnopqrstuvwxyz", 1,
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"md5", "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {"md5", "a", 1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    {"ripemd160", "", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"ripemd160", "abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"ripemd160", m56, 1, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
    {"ripemd160", "a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    {"sha1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", m56, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"sha224", "abc", 1,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"sha224", m56, 1,
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"sha224", "a", 1000000,
     "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"sha256", "", 1,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256", "abc", 1,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", m56, 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256", "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha384", "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
     "8086072ba1e7cc2358baeca134c825a7"},
    {"sha384", m112, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712"
     "fcc7c71a557e2db966c3e9fa91746039"},
    {"sha384", "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
     "07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {"sha512", "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"sha512", "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512", m112, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"sha512", "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"blake2b512", "", 1,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
     "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
    {"blake2b512", "abc", 1,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
     "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    {"blake2b512", "a", 1000000,
     "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
     "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
    {"blake2s256", "", 1,
     "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
    {"blake2s256", "abc", 1,
     "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
    {"blake2s256", "a", 1000000,
     "bec0c0e6cde5b67acb73b81f79a67a4079ae1c60dac9d2661af18e9f8b50dfa5"},
};

TEST(HashTest, PublishedVectors) {
  for (const vector_row &row : published_vectors) {
    SCOPED_TRACE(std::string(row.algorithm) + " of " +
                 std::to_string(row.repeat) + " x \"" + row.message + "\"");
    const hash_algorithm *a = find(row.algorithm);
    ASSERT_NE(a, nullptr);
    hash_context c(a);
    std::string whole;
    // The repeats are joined first so that the hash sees one large update. A million bytes make
    // 15,625 whole 64-byte blocks, or 7,812 blocks of 128 bytes with 64 bytes left over.
    for (int i = 0; i < row.repeat; i++)
      whole += row.message;
    c.update(whole);
    EXPECT_EQ(to_hex(c.digest()), row.digest);
  }
}

// The message of length n used for the block-edge sweep.
std::string sweep_message(size_t n) {
  std::string m(n, '\0');
  // Adding n makes each length start with a different byte than the next, so a message is not
  // merely its predecessor with a byte appended: n = 2 gives 2, 9 and n = 3 gives 3, 10, 17. The
  // chained digests depend on this exact formula.
  for (size_t i = 0; i < n; i++)
    m[i] = static_cast<char>((i * 7 + n) % 256);
  return m;
}

// Hashes every message of 0 to 299 bytes, which crosses the 55/56/64 and
// 111/112/128 padding edges, in three ways: in one update, one byte at a
// time and in uneven pieces. All must agree, and the digests, chained into
// one more digest, must give the value computed independently.
TEST(HashTest, BlockEdgesAgreeInEveryUpdatePattern) {
  struct row {
    const hash_algorithm *algorithm;
    // Expected digest, in hexadecimal, of the 300 digests joined in order of length.
    const char *chain;
  };
  const row rows[] = {
      {&kestrel_md5, "07078cab541bc45f0a66e2c0213a32f4"},
      {&kestrel_ripemd160, "d2eb8a7e8c6c70960ae6d2e1726cb9c3ef587bd7"},
      {&kestrel_sha1, "dfc942b5ddc5fe6421ccada9be50fa42e873926c"},
      {&kestrel_sha224,
       "d88e0c78201368a96088c911f15d0f9e9d274ff23ac82fc481f92e00"},
      {&kestrel_sha256,
       "d5238871a46ac4a1a75ac3fb19d645b0b3b9e5f35f5f720e2b240d605c6b694e"},
      {&kestrel_sha384,
       "e3a73ee7e40ce4f9bb660f1ec279e2e3145ce11a3d066daaf5ba43639ef37a5e"
       "105d92e2090d8f782a96ca4c97457b29"},
      {&kestrel_sha512,
       "30d6c78a55e1f152f00703601a37b39b96c6c8fa2b3e66fb9c8182466b108d39"
       "d5dd84827c69cadb4376853da7ec31ea83a0a7a0e5a713bac426e0f0ceea8424"},
      {&kestrel_blake2b512,
       "402d926a8c9f178449c22b2ba7aac17fbacc44f1563afe8fe13d12134233cf76"
       "fec0a6a70bd3ba667b91c69e3a38b95b57db03991b609eba3c26c440a4ded4c5"},
      {&kestrel_blake2s256,
       "c483bc6278408ac63a7af18327709fd3419b43ae36bf65f01a73a4f4a1826c58"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.algorithm->name);
    // The contexts live through all 300 lengths, so state left behind by one digest would spoil
    // the next length. For n = 0, bulk gets an empty update while bytes and pieces get none, and
    // all three must still agree.
    hash_context bulk(r.algorithm), bytes(r.algorithm), pieces(r.algorithm),
        chain(r.algorithm);
    for (size_t n = 0; n < 300; n++) {
      std::string m = sweep_message(n);
      bulk.update(m);
      for (char ch : m)
        bytes.update(std::string(1, ch));
      // Steps grow as 1, 4, 13, 40, 121, so pieces begin at offsets 0, 1, 5, 18, 58 and 179; for n
      // = 299 substr cuts the last one to 120 bytes. `at` must advance before `step` changes, or
      // bytes would be skipped.
      for (size_t at = 0, step = 1; at < n; at += step, step = step * 3 + 1)
        pieces.update(m.substr(at, step));
      std::vector<uint8_t> d = bulk.digest();
      ASSERT_EQ(bytes.digest(), d) << "length " << n;
      ASSERT_EQ(pieces.digest(), d) << "length " << n;
      // Feeds the full digest, so for MD5 the chain ends up hashing 300 x 16 = 4,800 bytes.
      chain.update(std::string(d.begin(), d.end()));
    }
    EXPECT_EQ(to_hex(chain.digest()), r.chain);
  }
}

TEST(HashTest, TruncatedDigestIsPrefixAndContextStartsAfresh) {
  for (const hash_algorithm *const *a = kestrel_hashes; *a; a++) {
    SCOPED_TRACE((*a)->name);
    hash_context c(*a);
    c.update("abc");
    // Taken first as the reference for the prefixes; it also restarts the context for the loop.
    std::vector<uint8_t> full = c.digest();
    // Shortening means plain truncation, also for BLAKE2, which mixes its digest size into the
    // starting state: 32 bytes cut from blake2b512 are not the digest of blake2b256.
    for (uint32_t length = 1; length <= (*a)->digest_size; length++) {
      // The context was left ready for a new message: "abc" again.
      c.update("abc");
      // A shortened digest must restart the context just as a full one does, or the next round's
      // "abc" would follow on from this one.
      std::vector<uint8_t> cut = c.digest(length);
      EXPECT_EQ(cut, std::vector<uint8_t>(full.begin(), full.begin() + length));
    }
    // A digest of nothing after a digest is the digest of empty input.
    hash_context fresh(*a);
    // The loop has an update before every digest; here c goes from one digest straight to the
    // next, and must match a context that was only initialised.
    EXPECT_EQ(c.digest(), fresh.digest());
  }
}

} // namespace
