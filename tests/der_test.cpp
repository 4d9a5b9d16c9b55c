/*
 * Checks reading and writing of DER against byte strings put together by hand or by the helpers of
 * der_build.h, so the library is not merely compared with itself. The tests go from single steps
 * of the iterator, through nested elements, bit strings and numbers, to the cursor, the writer and
 * whole RSA and DSA keys rendered as S-expressions. Iterators and cursors point into the input
 * without owning it, so the input has to outlive them; buffers, keys and GMP numbers are
 * initialised, used and cleared within each test. Nearly every accepted form is paired with close
 * neighbours that must be refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>
#include <string>

#include "cryptolib/osprey.h"
#include "tests/der_build.h"

namespace {

using namespace std::string_literals;

// Copies by size and not up to a terminator, because DER is full of zero bytes.
std::string bytes_in(const kestrel_buffer *b) {
  return std::string(reinterpret_cast<const char *>(b->contents), b->size);
}

const uint8_t *bytes_of(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// Starts the iterator on a copy of `der` that lives as long as the test
// program, since the iterator points into it.
kestrel_asn1_iterator_result first(kestrel_asn1_der_iterator *i,
                                   const std::string &der) {
  // A deque leaves its existing elements in place when it grows at the end. In a vector, growth
  // could move the strings, and a short string keeps its characters inside the object, so an
  // iterator started earlier would be left pointing at freed memory.
  static std::deque<std::string> kept;
  const std::string &bytes = kept.emplace_back(der);
  return kestrel_asn1_der_iterator_first(i, static_cast<uint32_t>(bytes.size()),
                                         bytes_of(bytes));
}

// One input and what the first step over it must report. The type and length are compared only
// when the result is an element, so the zeros in the END and ERROR rows are fillers.
struct step_row {
  const char *name;
  std::string der;
  kestrel_asn1_iterator_result result;
  uint32_t type;
  // Counts the content only. 300 bytes are coded with the header 04 82 01 2c, and the iterator
  // must still report 300 and not 304.
  uint32_t length;
};

// Rows with a zero byte give std::string an explicit size, since a bare literal would end at the
// first zero. In the row with the huge length, a bounds check that added it to a 32-bit offset
// would wrap, as 6 + 0xffffffff gives 5, and let the element through. The row with five length
// bytes states a length of 1 that would fit, so it is the count of length bytes that must cause
// the refusal.
const step_row step_rows[] = {
    {"short length", der(0x02, "\x01\x02"), KESTREL_ASN1_ITERATOR_PRIMITIVE,
     KESTREL_ASN1_INTEGER, 2},
    {"long length", der(0x04, std::string(300, 'x')),
     KESTREL_ASN1_ITERATOR_PRIMITIVE, KESTREL_ASN1_OCTETSTRING, 300},
    {"one-byte long length",
     std::string("\x04\x81\x80", 3) + std::string(128, 'x'),
     KESTREL_ASN1_ITERATOR_PRIMITIVE, KESTREL_ASN1_OCTETSTRING, 128},
    // Lengths in the long form where the short one, or fewer bytes, would
    // do are not DER, but accepted: what a reader may rely on today.
    {"long form of a short length", std::string("\x04\x81\x05xxxxx", 8),
     KESTREL_ASN1_ITERATOR_PRIMITIVE, KESTREL_ASN1_OCTETSTRING, 5},
    {"long length with a leading zero", std::string("\x04\x82\x00\x03xyz", 7),
     KESTREL_ASN1_ITERATOR_PRIMITIVE, KESTREL_ASN1_OCTETSTRING, 3},
    {"four length bytes", std::string("\x04\x84\x00\x00\x00\x02xy", 8),
     KESTREL_ASN1_ITERATOR_PRIMITIVE, KESTREL_ASN1_OCTETSTRING, 2},
    {"empty sequence", der(0x30, ""), KESTREL_ASN1_ITERATOR_CONSTRUCTED,
     KESTREL_ASN1_SEQUENCE, 0},
    {"context-specific constructed", der(0xa0, der(0x02, "\x01")),
     KESTREL_ASN1_ITERATOR_CONSTRUCTED, 0x8000 | 0x1000, 3},
    {"no bytes", "", KESTREL_ASN1_ITERATOR_END, 0, 0},
    {"tag without length", "\x30", KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
    {"length runs past the end", std::string("\x04\x05xyz", 5),
     KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
    {"long length runs past the end", std::string("\x04\x82\x01", 3),
     KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
    {"huge stated length", std::string("\x04\x84\xff\xff\xff\xff", 6),
     KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
    {"five length bytes", std::string("\x04\x85\x00\x00\x00\x00\x01x", 8),
     KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
    {"indefinite length", std::string("\x30\x80\x00\x00", 4),
     KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
    {"multi-byte tag", std::string("\x1f\x81\x01\x00", 4),
     KESTREL_ASN1_ITERATOR_ERROR, 0, 0},
};

TEST(DerTest, FirstStep) {
  for (const step_row &row : step_rows) {
    SCOPED_TRACE(row.name);
    kestrel_asn1_der_iterator i;
    EXPECT_EQ(first(&i, row.der), row.result);
    // After END or ERROR the fields say nothing about an element, so they are left alone.
    if (row.result == KESTREL_ASN1_ITERATOR_PRIMITIVE ||
        row.result == KESTREL_ASN1_ITERATOR_CONSTRUCTED) {
      EXPECT_EQ(i.type, row.type);
      EXPECT_EQ(i.length, row.length);
      // Each accepted row is one element with nothing behind it, so its content has to end where
      // the input ends. This pins the data pointer too: for 04 81 05 and five bytes, data is at
      // offset 3 and 3 + 5 is the whole 8.
      EXPECT_EQ(i.data + i.length, i.buffer + row.der.size());
    }
  }
}

TEST(DerTest, NestedConstructedElements) {
  // SEQUENCE { INTEGER 1, SEQUENCE { NULL, OID }, OCTET STRING "ab" }
  std::string inner = der(0x05, "") + der(0x06, "\x2a\x03");
  std::string all =
      der(0x30, der(0x02, "\x01") + der(0x30, inner) + der(0x04, "ab"));
  kestrel_asn1_der_iterator outer, nested;
  ASSERT_EQ(first(&outer, all), KESTREL_ASN1_ITERATOR_CONSTRUCTED);
  // The variant ending in _last turns the iterator itself into a walk over the contents, which is
  // possible only because nothing follows the sequence at its own level.
  ASSERT_EQ(kestrel_asn1_der_decode_constructed_last(&outer),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(outer.type, KESTREL_ASN1_INTEGER);
  ASSERT_EQ(kestrel_asn1_der_iterator_next(&outer),
            KESTREL_ASN1_ITERATOR_CONSTRUCTED);
  // This form fills a second iterator and leaves the first on the sequence, so that the walk can
  // go on to the octet string afterwards.
  ASSERT_EQ(kestrel_asn1_der_decode_constructed(&outer, &nested),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(nested.type, KESTREL_ASN1_NULL);
  EXPECT_EQ(kestrel_asn1_der_iterator_next(&nested),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(nested.type, KESTREL_ASN1_IDENTIFIER);
  EXPECT_EQ(kestrel_asn1_der_iterator_next(&nested), KESTREL_ASN1_ITERATOR_END);
  // The outer iterator still stands on the nested sequence, which is not
  // the last element of its level.
  EXPECT_EQ(outer.type, KESTREL_ASN1_SEQUENCE);
  // The refusal is tried on a copy, so that outer keeps its place for the next step whatever the
  // call does to its argument.
  kestrel_asn1_der_iterator copy = outer;
  EXPECT_EQ(kestrel_asn1_der_decode_constructed_last(&copy),
            KESTREL_ASN1_ITERATOR_ERROR);
  ASSERT_EQ(kestrel_asn1_der_iterator_next(&outer),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char *>(outer.data), outer.length),
      "ab");
  EXPECT_EQ(kestrel_asn1_der_iterator_next(&outer), KESTREL_ASN1_ITERATOR_END);
  // Asking again after the end must give END again and not read beyond the buffer.
  EXPECT_EQ(kestrel_asn1_der_iterator_next(&outer), KESTREL_ASN1_ITERATOR_END);
  // A primitive element has no contents to walk.
  ASSERT_EQ(first(&outer, der(0x04, "ab")), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(kestrel_asn1_der_decode_constructed(&outer, &nested),
            KESTREL_ASN1_ITERATOR_ERROR);
}

TEST(DerTest, InnerLengthMayNotPassTheOuterOne) {
  // The inner element claims 5 bytes but its sequence holds 3.
  std::string all = std::string("\x30\x03\x04\x05x", 5) + "yyyy";
  // The bytes are 30 03 04 05 x yyyy. Counted from the inner header, 5 bytes of content end at
  // offset 9, exactly the end of the whole input, so only a check against the sequence's own 3
  // bytes can catch the bad length.
  kestrel_asn1_der_iterator i;
  ASSERT_EQ(first(&i, all), KESTREL_ASN1_ITERATOR_CONSTRUCTED);
  // Stepping over the sequence lands on the bytes yyyy, which read as a tag and a length of 0x79,
  // or 121, with two bytes left.
  EXPECT_EQ(kestrel_asn1_der_iterator_next(&i), KESTREL_ASN1_ITERATOR_ERROR);
  // Starts afresh, because the failed step above has used up the iterator's position.
  ASSERT_EQ(first(&i, all), KESTREL_ASN1_ITERATOR_CONSTRUCTED);
  kestrel_asn1_der_iterator contents;
  EXPECT_EQ(kestrel_asn1_der_decode_constructed(&i, &contents),
            KESTREL_ASN1_ITERATOR_ERROR);
}

TEST(DerTest, BitStrings) {
  kestrel_asn1_der_iterator i;
  // The first content byte of a bit string counts the unused bits in its last byte. It must be 0
  // here, and the bytes after it are then read as DER in their own right.
  std::string carried = der(0x02, "\x05");
  ASSERT_EQ(first(&i, der(0x03, std::string(1, '\0') + carried)),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  // On success the iterator stands on the first element inside the bit string, no longer on the
  // bit string, as the next two checks show.
  ASSERT_TRUE(kestrel_asn1_der_decode_bitstring_last(&i));
  EXPECT_EQ(i.type, KESTREL_ASN1_INTEGER);
  EXPECT_EQ(i.data[0], 5);

  // Unused bits: not DER.
  ASSERT_EQ(first(&i, der(0x03, "\x03" + carried)),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_FALSE(kestrel_asn1_der_decode_bitstring_last(&i));
  // No unused-bits byte at all.
  ASSERT_EQ(first(&i, der(0x03, "")), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_FALSE(kestrel_asn1_der_decode_bitstring_last(&i));
  // Carried bytes that are not DER.
  ASSERT_EQ(first(&i, der(0x03, std::string("\0\x04\x09", 3))),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  // After the zero byte comes 04 09, an octet string that claims nine bytes where none are left.
  EXPECT_FALSE(kestrel_asn1_der_decode_bitstring_last(&i));
  // Not the last element.
  ASSERT_EQ(
      first(&i, der(0x03, std::string(1, '\0') + carried) + der(0x05, "")),
      KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_FALSE(kestrel_asn1_der_decode_bitstring_last(&i));
  // An octet string is no bit string.
  ASSERT_EQ(first(&i, der(0x04, std::string(1, '\0') + carried)),
            KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_FALSE(kestrel_asn1_der_decode_bitstring_last(&i));
}

// INTEGER contents are two's complement, so 128 needs a zero byte in front (00 80), while 00 7f
// has one to spare and ff alone means -1. Zero is well-formed DER, but this reader takes only
// positive numbers.
TEST(DerTest, Numbers) {
  struct {
    const char *name;
    std::string content;
    bool ok;
  } rows[] = {
      {"one", "\x01", true},
      {"top bit needs a zero", std::string("\x00\x80", 2), true},
      {"zero", std::string("\x00", 1), false},
      {"negative", "\xff", false},
      {"needless leading zero", std::string("\x00\x7f", 2), false},
      {"empty", "", false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    kestrel_asn1_der_iterator i;
    // The assertion comes before mpz_init because it returns from the test on failure and would
    // otherwise skip mpz_clear.
    ASSERT_EQ(first(&i, der(0x02, row.content)),
              KESTREL_ASN1_ITERATOR_PRIMITIVE);
    mpz_t x;
    mpz_init(x);
    // The last argument bounds the size in bits, and 0 sets no bound.
    EXPECT_EQ(kestrel_asn1_der_get_bignum(&i, x, 0) != 0, row.ok);
    mpz_clear(x);
  }
  kestrel_asn1_der_iterator i;
  ASSERT_EQ(first(&i, der(0x02, "\x01\x00"s)), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  mpz_t x;
  mpz_init(x);
  // 256 is a one followed by eight zero bits, nine bits in all: a bound of 9 just admits it and a
  // bound of 8 just does not.
  EXPECT_TRUE(kestrel_asn1_der_get_bignum(&i, x, 9));
  EXPECT_EQ(mpz_get_ui(x), 256u);
  EXPECT_FALSE(kestrel_asn1_der_get_bignum(&i, x, 8));
  mpz_clear(x);
}

// Numbers to and from bytes a limb at a time, against GMP's own import and
// export, over every length up to five limbs and a byte, with leading
// zeros, and into fewer bytes than the number (its low ones) and more
// (zeros in front).
TEST(DerTest, NumbersToAndFromBytes) {
  // The fixed seed makes a failing length come out the same on each run.
  std::mt19937 random(5);
  for (size_t length = 0; length <= 41; length++) {
    std::string bytes;
    // The first two bytes are zero, so the number is shorter than its byte string and the
    // conversion has to cope with leading zeros; lengths 0 to 2 all give the number zero.
    for (size_t i = 0; i < length; i++)
      bytes += static_cast<char>(i < 2 ? 0 : random());
    SCOPED_TRACE(length);
    mpz_t got, expected;
    mpz_inits(got, expected, nullptr);
    kestrel_mpz_set_bytes(got, length, bytes_of(bytes));
    mpz_import(expected, length, 1, 1, 1, 0, bytes.data());
    EXPECT_EQ(mpz_cmp(got, expected), 0);
    // Going nine bytes past the length asks for more than a whole 8-byte limb of zeros in front.
    for (size_t out = 0; out <= length + 9; out++) {
      // Filled with a mark that is not zero, so that a padding byte the function fails to write
      // shows up.
      std::string written(out, '?');
      kestrel_mpz_get_bytes(got, out,
                            reinterpret_cast<uint8_t *>(written.data()));
      // For the bytes 00 00 ab, five bytes out must be two zeros and then all three, and one byte
      // out must be ab alone, cut from the front.
      std::string wanted = std::string(out > length ? out - length : 0, '\0') +
                           bytes.substr(out < length ? length - out : 0);
      EXPECT_EQ(written, wanted) << out << " bytes";
    }
    mpz_clears(got, expected, nullptr);
  }
}

// Every take of the byte cursor advances it on success only, for DER and
// for the SSH wire format alike.
TEST(CursorTest, TakesAdvanceOnlyOnSuccess) {
  const std::string bytes = der(0x30, der(0x02, "\x05")) + der(0x04, "ab");
  kestrel_cursor c =
      kestrel_cursor_of(static_cast<uint32_t>(bytes.size()), bytes_of(bytes));
  kestrel_cursor content;
  uint32_t type = 0;
  // The first element is a sequence, so asking for an octet string must fail and leave all nine
  // bytes to be taken.
  EXPECT_FALSE(kestrel_cursor_take_der(&c, KESTREL_ASN1_OCTETSTRING, &content));
  EXPECT_EQ(c.length, bytes.size());
  ASSERT_TRUE(kestrel_cursor_take_der(&c, KESTREL_ASN1_SEQUENCE, &content));
  EXPECT_EQ(content.length, 3u);
  ASSERT_TRUE(kestrel_cursor_take_der_any(&c, &type, &content));
  EXPECT_EQ(type, static_cast<uint32_t>(KESTREL_ASN1_OCTETSTRING));
  EXPECT_TRUE(kestrel_cursor_is(&content, "ab", 2));
  EXPECT_TRUE(kestrel_cursor_is_empty(&c));
  EXPECT_FALSE(kestrel_cursor_take_der_any(&c, &type, &content));

  // A truncated element is refused and leaves the cursor where it was.
  const std::string cut = "\x04\x05xyz"s;
  c = kestrel_cursor_of(static_cast<uint32_t>(cut.size()), bytes_of(cut));
  EXPECT_FALSE(kestrel_cursor_take_der_any(&c, &type, &content));
  // Both the pointer and the length are compared, since a take that had already read the header
  // would have moved them by two.
  EXPECT_EQ(c.data, bytes_of(cut));
  EXPECT_EQ(c.length, cut.size());

  // SSH: a uint32, a string, then a string whose length runs past the end.
  const std::string ssh =
      "\x00\x00\x01\x02\x00\x00\x00\x02hi\x00\x00\x00\x09x"s;
  c = kestrel_cursor_of(static_cast<uint32_t>(ssh.size()), bytes_of(ssh));
  uint32_t value = 0;
  ASSERT_TRUE(kestrel_cursor_take_uint32(&c, &value));
  EXPECT_EQ(value, 0x102u);
  ASSERT_TRUE(kestrel_cursor_take_string(&c, &content));
  EXPECT_TRUE(kestrel_cursor_is(&content, "hi", 2));
  // Five bytes are left here: the length field 00 00 00 09 and one x. The string take can read its
  // length before finding that the content is too short, so it must give those four bytes back.
  const kestrel_cursor before = c;
  EXPECT_FALSE(kestrel_cursor_take_string(&c, &content));
  EXPECT_EQ(c.data, before.data);
  EXPECT_EQ(c.length, before.length);
  EXPECT_FALSE(kestrel_cursor_take_bytes(&c, 6, &content));
  // Taking exactly what is left is allowed, one byte more is not.
  ASSERT_TRUE(kestrel_cursor_take_bytes(&c, 5, &content));
  EXPECT_TRUE(kestrel_cursor_is_empty(&c));
  EXPECT_FALSE(kestrel_cursor_take_uint32(&c, &value));
}

// The writer gives what der() builds: the shortest length form, also for a
// constructed element closed after its content, and minimal INTEGERs.
TEST(DerWriteTest, ShortestFormsAndMinimalIntegers) {
  // The sizes lie on both sides of each change in the length field: 127 is 7f, 128 is 81 80, 256
  // is 82 01 00 and 65536 is 83 01 00 00.
  for (size_t size : {0, 1, 127, 128, 255, 256, 65535, 65536}) {
    SCOPED_TRACE(size);
    std::string content(size, 'c');
    kestrel_buffer b;
    kestrel_buffer_init(&b);
    ASSERT_TRUE(
        kestrel_der_put(&b, 0x04, static_cast<uint32_t>(size), content.data()));
    // The length is unknown when the element is opened. Closing works it out from what was
    // appended since start, so only this element's content may be added in between. An element
    // already precedes it in the buffer, so start is not zero and a mix-up of offsets would show.
    uint32_t start = kestrel_der_open(&b, 0x30);
    kestrel_buffer_append(&b, static_cast<uint32_t>(size), content.data());
    ASSERT_TRUE(kestrel_der_close(&b, start));
    EXPECT_EQ(bytes_in(&b), der(0x04, content) + der(0x30, content));
    kestrel_buffer_clear(&b);
  }
  // A zero byte goes in front exactly when the top bit of the first byte is set, as for 128 and
  // 255 but not for 127 or 256. Zero itself is one zero byte, not empty content.
  struct {
    unsigned long value;
    std::string content;
  } numbers[] = {{0, "\x00"s},
                 {1, "\x01"},
                 {127, "\x7f"},
                 {128, "\x00\x80"s},
                 {255, "\x00\xff"s},
                 {256, "\x01\x00"s},
                 {65535, "\x00\xff\xff"s},
                 {0x7fffffff, "\x7f\xff\xff\xff"},
                 {0xffffffff, "\x00\xff\xff\xff\xff"s}};
  for (const auto &n : numbers) {
    SCOPED_TRACE(n.value);
    kestrel_buffer b;
    kestrel_buffer_init(&b);
    mpz_t x;
    mpz_init_set_ui(x, n.value);
    ASSERT_TRUE(kestrel_der_put_integer(&b, x));
    // The writer for machine integers has to agree byte for byte with the one for GMP numbers; the
    // largest value here fills 32 bits.
    ASSERT_TRUE(kestrel_der_put_small(&b, static_cast<unsigned>(n.value)));
    EXPECT_EQ(bytes_in(&b), der(0x02, n.content) + der(0x02, n.content));
    mpz_clear(x);
    kestrel_buffer_clear(&b);
  }
}

std::string sexp_of(kestrel_buffer *buffer) {
  return std::string(reinterpret_cast<const char *>(buffer->contents),
                     buffer->size);
}

TEST(DerTest, RsaKeysAndTheirSexp) {
  // n = 0x00c1 (top bit set), e = 3; a toy key, not a real one.
  std::string n = der(0x02, std::string("\x00\xc1", 2));
  std::string e = der(0x02, "\x03");
  // Stands for each of the six private numbers d, p, q, a, b and c. They do not form a working
  // key, and the reader is expected to accept them all the same, so it is the form that is tested
  // here and not the arithmetic.
  std::string small = der(0x02, "\x07");
  std::string priv = der(0x30, der(0x02, std::string(1, '\0')) + n + e + small +
                                   small + small + small + small + small);
  kestrel_rsa_public_key pub;
  kestrel_rsa_private_key key;
  kestrel_rsa_public_key_init(&pub);
  kestrel_rsa_private_key_init(&key);
  kestrel_buffer buffer;
  kestrel_buffer_init(&buffer);

  ASSERT_TRUE(kestrel_rsa_keypair_from_der(
      &pub, &key, 0, static_cast<uint32_t>(priv.size()), bytes_of(priv)));
  // The expression's strings carry their length in front, and n is written with its sign byte, so
  // 0xc1 becomes 2: followed by 00 c1.
  EXPECT_GT(kestrel_rsa_keypair_to_sexp(&buffer, nullptr, &pub, &key), 0u);
  std::string expected_private =
      "(11:private-key(9:rsa-pkcs1(1:n2:\0\xc1)(1:e1:\x03)(1:d1:\x07)(1:p1:"
      "\x07)(1:q1:\x07)(1:a1:\x07)(1:b1:\x07)(1:c1:\x07)))"s;
  EXPECT_EQ(sexp_of(&buffer), expected_private);

  std::string public_der = der(0x30, n + e);
  // Without the reset the public expression would follow the private one in the buffer and the
  // comparison would fail.
  kestrel_buffer_reset(&buffer);
  ASSERT_TRUE(kestrel_rsa_keypair_from_der(
      &pub, nullptr, 0, static_cast<uint32_t>(public_der.size()),
      bytes_of(public_der)));
  // With no private key given, the expression becomes a public-key one holding n and e alone.
  EXPECT_GT(kestrel_rsa_keypair_to_sexp(&buffer, nullptr, &pub, nullptr), 0u);
  EXPECT_EQ(sexp_of(&buffer),
            "(10:public-key(9:rsa-pkcs1(1:n2:\0\xc1)(1:e1:\x03)))"s);

  // What the reader refuses.
  struct bad_row {
    const char *name;
    std::string der;
  };
  // Each row departs from the accepted public key in one respect. The truncated one keeps the
  // header 30 07 but only four of the seven content bytes, and fd as an INTEGER is -3.
  const bad_row bad[] = {
      {"e missing", der(0x30, n)},
      {"a number too many", der(0x30, n + e + e)},
      {"bytes after the sequence", der(0x30, n + e) + "x"},
      {"negative", der(0x30, n + der(0x02, "\xfd"))},
      {"zero", der(0x30, n + der(0x02, std::string(1, '\0')))},
      {"a SET", der(0x31, n + e)},
      {"truncated", der(0x30, n + e).substr(0, 6)},
      {"a version for a public key",
       der(0x30, der(0x02, "\x01") + n + e + small + small + small + small +
                     small + small)},
  };
  for (const bad_row &b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(kestrel_rsa_keypair_from_der(
        &pub, nullptr, 0, static_cast<uint32_t>(b.der.size()),
        bytes_of(b.der)));
  }
  // The content is 28 bytes, so the sequence header takes two bytes and the version INTEGER starts
  // with 02 01; offset 4 is its value. Only version 0 is accepted. The last call below sets a
  // bound of 7 bits, which n = 193 exceeds by one.
  std::string version_one = priv;
  version_one[4] = 1;
  EXPECT_FALSE(kestrel_rsa_keypair_from_der(
      &pub, &key, 0, static_cast<uint32_t>(version_one.size()),
      bytes_of(version_one)));
  // A bound on the size of the numbers.
  EXPECT_FALSE(kestrel_rsa_keypair_from_der(
      &pub, &key, 7, static_cast<uint32_t>(priv.size()), bytes_of(priv)));

  kestrel_buffer_clear(&buffer);
  kestrel_rsa_public_key_clear(&pub);
  kestrel_rsa_private_key_clear(&key);
}

TEST(DerTest, DsaKeysAndTheirSexp) {
  // The numbers are 23, 11, 2, 4 and 5. They need not fit together, as 2 to the 5th modulo 23 is 9
  // and not 4, and the key must still be read.
  std::string p = der(0x02, "\x17"), q = der(0x02, "\x0b"),
              g = der(0x02, "\x02"), y = der(0x02, "\x04"),
              x = der(0x02, "\x05");
  // The order is version, p, q, g, y, x, with the public value before the private one.
  std::string priv =
      der(0x30, der(0x02, std::string(1, '\0')) + p + q + g + y + x);
  kestrel_dsa_public_key pub;
  kestrel_dsa_private_key key;
  kestrel_dsa_public_key_init(&pub);
  kestrel_dsa_private_key_init(&key);
  kestrel_buffer buffer;
  kestrel_buffer_init(&buffer);
  ASSERT_TRUE(kestrel_openssl_provate_key_from_der(
      &pub, &key, 0, static_cast<uint32_t>(priv.size()), bytes_of(priv)));
  EXPECT_GT(kestrel_dsa_keypair_to_sexp(&buffer, nullptr, &pub, &key), 0u);
  EXPECT_EQ(sexp_of(&buffer), "(11:private-key(3:dsa(1:p1:\x17)(1:q1:\x0b)"
                              "(1:g1:\x02)(1:y1:\x04)(1:x1:\x05)))");
  kestrel_buffer_reset(&buffer);
  // The same pair without its private half must leave x out of the expression.
  EXPECT_GT(kestrel_dsa_keypair_to_sexp(&buffer, nullptr, &pub, nullptr), 0u);
  EXPECT_EQ(sexp_of(&buffer), "(10:public-key(3:dsa(1:p1:\x17)(1:q1:\x0b)"
                              "(1:g1:\x02)(1:y1:\x04)))");

  // Five numbers after the version are required; here x is missing.
  std::string short_key =
      der(0x30, der(0x02, std::string(1, '\0')) + p + q + g + y);
  EXPECT_FALSE(kestrel_openssl_provate_key_from_der(
      &pub, &key, 0, static_cast<uint32_t>(short_key.size()),
      bytes_of(short_key)));

  // Parameters and public value as a SubjectPublicKeyInfo carries them.
  std::string params = p + q + g;
  // The three numbers stand side by side with no sequence around them, so the iterator has to be
  // on p already when the parameters are read.
  kestrel_asn1_der_iterator i;
  ASSERT_EQ(first(&i, params), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_TRUE(kestrel_dsa_params_from_der_iterator(&pub, 0, &i));
  std::string more = params + g;
  ASSERT_EQ(first(&i, more), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  // A fourth number must be refused: the reader insists that g is the last element.
  EXPECT_FALSE(kestrel_dsa_params_from_der_iterator(&pub, 0, &i));
  ASSERT_EQ(first(&i, y), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_TRUE(kestrel_dsa_public_key_from_der_iterator(&pub, 0, &i));
  // The public value, too, must be alone at its level.
  ASSERT_EQ(first(&i, y + y), KESTREL_ASN1_ITERATOR_PRIMITIVE);
  EXPECT_FALSE(kestrel_dsa_public_key_from_der_iterator(&pub, 0, &i));

  kestrel_buffer_clear(&buffer);
  kestrel_dsa_public_key_clear(&pub);
  kestrel_dsa_private_key_clear(&key);
}

} // namespace
