#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cryptolib/kestrel.h"

namespace {

const uint8_t *bytes_of(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// Encodes through the descriptor, one byte per update, checking the bounds
// callers size their buffers by.
std::string encode_bytewise(const kestrel_coding &coding,
                            const std::string &data) {
  std::vector<uint8_t> context(coding.encode_context_size);
  coding.encode_init(context.data());
  std::string out;
  uint8_t chunk[3];
  for (char ch : data) {
    uint8_t byte = static_cast<uint8_t>(ch);
    uint32_t done = coding.encode_update(context.data(), chunk, 1, &byte);
    EXPECT_LE(done, 2u);
    out.append(reinterpret_cast<char *>(chunk), done);
  }
  uint32_t done = coding.encode_final(context.data(), chunk);
  EXPECT_LE(done, 3u);
  out.append(reinterpret_cast<char *>(chunk), done);
  return out;
}

std::string encode_whole(const kestrel_coding &coding,
                         const std::string &data) {
  std::vector<uint8_t> context(coding.encode_context_size);
  coding.encode_init(context.data());
  auto length = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> out(2 * length + 3);
  uint32_t done =
      coding.encode_update(context.data(), out.data(), length, bytes_of(data));
  if (&coding == &kestrel_base64) {
    EXPECT_LE(done, kestrel_base64_encode_length(length));
  }
  done += coding.encode_final(context.data(), out.data() + done);
  return std::string(out.begin(), out.begin() + done);
}

struct decoded {
  bool ok; // every update and the final call succeeded
  std::string bytes;
};

// Decodes through the descriptor one character at a time, with room for
// exactly one byte per call, as a reader of coded text does.
decoded decode_bytewise(const kestrel_coding &coding, const std::string &text) {
  std::vector<uint8_t> context(coding.decode_context_size);
  coding.decode_init(context.data());
  decoded result{true, {}};
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    uint32_t count = 1;
    if (!coding.decode_update(context.data(), &count, &c, 1, &c))
      return {false, result.bytes};
    EXPECT_LE(count, 1u);
    result.bytes.append(reinterpret_cast<char *>(&c), count);
  }
  result.ok = coding.decode_final(context.data()) != 0;
  return result;
}

// Decodes a whole text in place with the plain base64 functions.
decoded decode_base64_in_place(std::string text) {
  kestrel_base64_decode_ctx context;
  kestrel_base64_decode_init(&context);
  auto *p = reinterpret_cast<uint8_t *>(text.data());
  uint32_t count = static_cast<uint32_t>(text.size());
  bool ok = kestrel_base64_decode_update(&context, &count, p, count, p) != 0;
  EXPECT_LE(count, text.size());
  ok = ok && kestrel_base64_decode_final(&context) != 0;
  return {ok, text.substr(0, count)};
}

struct encode_row {
  std::string data;
  const char *base64;
  const char *base16;
};

// RFC 4648, section 10, and every byte value's high and low nibble.
const encode_row encode_rows[] = {
    {"", "", ""},
    {"f", "Zg==", "66"},
    {"fo", "Zm8=", "666f"},
    {"foo", "Zm9v", "666f6f"},
    {"foob", "Zm9vYg==", "666f6f62"},
    {"fooba", "Zm9vYmE=", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "666f6f626172"},
    {std::string("\x00\xff\x10\xab\xcd\xef", 6), "AP8Qq83v", "00ff10abcdef"},
    {"\xfb\xff\xbf", "+/+/", "fbffbf"},
};

TEST(CodingTest, EncodeVectorsWholeAndBytewise) {
  for (const encode_row &row : encode_rows) {
    SCOPED_TRACE(row.base16);
    EXPECT_EQ(encode_whole(kestrel_base64, row.data), row.base64);
    EXPECT_EQ(encode_bytewise(kestrel_base64, row.data), row.base64);
    EXPECT_EQ(encode_whole(kestrel_base16, row.data), row.base16);
    EXPECT_EQ(encode_bytewise(kestrel_base16, row.data), row.base16);
  }
}

TEST(CodingTest, EncodedTextDecodesBack) {
  for (const encode_row &row : encode_rows) {
    SCOPED_TRACE(row.base16);
    decoded b64 = decode_bytewise(kestrel_base64, row.base64);
    EXPECT_TRUE(b64.ok);
    EXPECT_EQ(b64.bytes, row.data);
    decoded in_place = decode_base64_in_place(row.base64);
    EXPECT_TRUE(in_place.ok);
    EXPECT_EQ(in_place.bytes, row.data);
    decoded b16 = decode_bytewise(kestrel_base16, row.base16);
    EXPECT_TRUE(b16.ok);
    EXPECT_EQ(b16.bytes, row.data);
  }
}

struct decode_row {
  const char *name;
  const kestrel_coding *coding;
  std::string text;
  bool ok;
  std::string bytes; // what was decoded, also before a failure
};

const decode_row decode_rows[] = {
    {"white space anywhere", &kestrel_base64, " Zm9v\nYm\tFy\r\n\v\f", true,
     "foobar"},
    {"white space inside the padding", &kestrel_base64, "Zg =\n= ", true, "f"},
    {"CR LF lines", &kestrel_base64, "Zm9v\r\nYg==\r\n", true, "foob"},
    {"white space after the padding", &kestrel_base64, "Zm8=\n \r\n", true,
     "fo"},
    {"a padded group after a padded group", &kestrel_base64, "Zg==Zg==", false,
     "f"},
    {"a letter after a padded group", &kestrel_base64, "Zg==\nA", false, "f"},
    {"character outside the alphabet", &kestrel_base64, "Zm9v!mFy", false,
     "foo"},
    {"URL-safe alphabet", &kestrel_base64, "-_-_", false, ""},
    {"NUL byte", &kestrel_base64, std::string("Zm\0v", 4), false, "f"},
    {"high byte", &kestrel_base64, "Zm\xe9v", false, "f"},
    {"pad in the first place", &kestrel_base64, "====", false, ""},
    {"pad in the second place", &kestrel_base64, "Z===", false, ""},
    {"letter after a pad", &kestrel_base64, "Zg=a", false, "f"},
    {"third pad", &kestrel_base64, "Zm8==", false, "fo"},
    {"incomplete final group", &kestrel_base64, "Zm9vYmE", false, "fooba"},
    {"missing padding", &kestrel_base64, "Zg", false, "f"},
    {"one pad short", &kestrel_base64, "Zg=", false, "f"},
    {"upper and lower case", &kestrel_base16, "666F6f", true, "foo"},
    {"base16 white space", &kestrel_base16, "6 6\n6\r\nf", true, "fo"},
    {"base16 odd count", &kestrel_base16, "666", false, "f"},
    {"base16 non-digit", &kestrel_base16, "66g6", false, "f"},
    {"base16 pad sign", &kestrel_base16, "66=", false, "f"},
};

TEST(CodingTest, DecodeTable) {
  for (const decode_row &row : decode_rows) {
    SCOPED_TRACE(row.name);
    decoded got = decode_bytewise(*row.coding, row.text);
    EXPECT_EQ(got.ok, row.ok);
    EXPECT_EQ(got.bytes, row.bytes);
    if (row.coding == &kestrel_base64) {
      decoded in_place = decode_base64_in_place(row.text);
      EXPECT_EQ(in_place.ok, row.ok);
      if (row.ok) {
        EXPECT_EQ(in_place.bytes, row.bytes);
      }
    }
  }
}

// Base64 in its plainest form decodes without a context as through one;
// any other text is refused, for the context to decode (or refuse). Every
// length up to a few groups, and each place of the text replaced by each
// of the characters that end or break the plain form; with and without
// vectors, read from storage of just the size it may read, whose bytes
// past the text change nothing, into storage of just the room it needs
// (AddressSanitizer catches a step beyond either).
TEST(CodingTest, Base64PlainFormAsTheContextDecodesIt) {
  std::mt19937 random(17);
  for (size_t length = 0; length <= 14; length++) {
    std::string data;
    for (size_t i = 0; i < length; i++)
      data += static_cast<char>(random());
    std::string text = encode_whole(kestrel_base64, data);
    std::vector<std::string> texts = {text};
    for (size_t at = 0; at < text.size(); at++)
      for (char c : {'=', ' ', '\n', '!', 'A', '/', '\0'}) {
        texts.push_back(text);
        texts.back()[at] = c;
      }
    texts.push_back(text + "AAAA");
    texts.push_back(text + "A");
    for (const std::string &t : texts)
      for (bool vectors : {true, false})
        for (size_t readable : {t.size(), std::max<size_t>(t.size(), 16)})
          for (char after : {'=', 'A', '!'}) {
            SCOPED_TRACE(t + " readable " + std::to_string(readable) +
                         (vectors ? " vectors" : "") + " then " + after);
            kestrel_base64_use_vectors(vectors);
            auto n32 = static_cast<uint32_t>(t.size());
            std::vector<uint8_t> source(t.begin(), t.end());
            source.resize(readable, static_cast<uint8_t>(after));
            std::vector<uint8_t> out(kestrel_base64_plain_room(n32));
            int64_t n =
                kestrel_base64_decode_plain(out.data(), n32, source.data(),
                                            static_cast<uint32_t>(readable));
            decoded expected = decode_bytewise(kestrel_base64, t);
            if (t == text) {
              EXPECT_EQ(n, static_cast<int64_t>(length));
            }
            if (n >= 0) {
              EXPECT_TRUE(expected.ok);
              EXPECT_EQ(std::string(out.begin(), out.begin() + n),
                        expected.bytes);
            } else {
              EXPECT_TRUE(!expected.ok ||
                          t.find_first_of(" \n") != std::string::npos)
                  << "a plain text refused";
            }
          }
  }
  kestrel_base64_use_vectors(true);
}

// Base16's digits of every length across the vector steps of sixteen
// bytes, with and without vectors, into storage of just the size it needs
// (AddressSanitizer catches a store beyond it): the digits of the bytes
// taken one at a time.
TEST(CodingTest, Base16WholeAgreesWithOneByteAtATime) {
  std::mt19937 random(13);
  for (bool vectors : {true, false}) {
    kestrel_base64_use_vectors(vectors);
    for (uint32_t length = 0; length <= 70; length++) {
      SCOPED_TRACE(std::to_string(length) + (vectors ? " vectors" : ""));
      std::string data;
      for (uint32_t i = 0; i < length; i++)
        data += static_cast<char>(random());
      std::vector<uint8_t> out(2 * length);
      kestrel_base16_encode_update(out.data(), length, bytes_of(data));
      EXPECT_EQ(std::string(out.begin(), out.end()),
                encode_bytewise(kestrel_base16, data));
    }
  }
  kestrel_base64_use_vectors(true);
}

// Base16 text in two pieces, cut at every place: the digits taken a pair
// at a time agree with the coder fed one character at a time, on the
// table's texts and on digits with white space between them.
TEST(CodingTest, Base16PiecesAgreeWithOneCharacterAtATime) {
  std::vector<std::string> texts = {"00ff7Fa0", "0 1\n2 3\r\n45", "a1 b",
                                    "1234567",  "12x4",           "  ab",
                                    "ab  cd\n"};
  for (const decode_row &row : decode_rows)
    if (row.coding == &kestrel_base16)
      texts.push_back(row.text);
  for (const std::string &text : texts)
    for (size_t cut = 0; cut <= text.size(); cut++) {
      SCOPED_TRACE(text + " cut at " + std::to_string(cut));
      decoded expected = decode_bytewise(kestrel_base16, text);
      kestrel_base16_decode_ctx context;
      kestrel_base16.decode_init(&context);
      std::vector<uint8_t> out(text.size());
      uint32_t first = static_cast<uint32_t>(cut);
      int ok = kestrel_base16.decode_update(&context, &first, out.data(),
                                            static_cast<uint32_t>(cut),
                                            bytes_of(text));
      uint32_t second = 0;
      if (ok) {
        second = static_cast<uint32_t>(text.size() - cut);
        ok = kestrel_base16.decode_update(&context, &second, out.data() + first,
                                          second, bytes_of(text) + cut);
      }
      ok = ok && kestrel_base16.decode_final(&context);
      EXPECT_EQ(ok != 0, expected.ok);
      EXPECT_EQ(
          std::string(reinterpret_cast<char *>(out.data()), first + second),
          expected.bytes);
    }
}

// A text decoded in pieces of `step` characters through the plain
// functions, into a buffer of exactly the room the text can need.
decoded decode_base64_in_steps(const std::string &text, size_t step) {
  kestrel_base64_decode_ctx context;
  kestrel_base64_decode_init(&context);
  std::vector<uint8_t> out(text.size());
  decoded result{true, {}};
  for (size_t at = 0; at < text.size(); at += step) {
    auto n = static_cast<uint32_t>(std::min(step, text.size() - at));
    uint32_t count = n;
    int ok = kestrel_base64_decode_update(&context, &count, out.data(), n,
                                          bytes_of(text) + at);
    result.bytes.append(reinterpret_cast<char *>(out.data()), count);
    if (!ok)
      return {false, result.bytes};
  }
  result.ok = kestrel_base64_decode_final(&context) != 0;
  return result;
}

// Whole groups go four characters at a time, and sixteen at a time with
// the processor's vector instructions where it has them: with them and
// without, over texts of digits broken, often or seldom, by white space,
// pads and bad characters at every offset, and every way of cutting them
// into updates, the result and the bytes decoded before a failure are
// those of one character at a time.
TEST(CodingTest, Base64GroupsAgreeWithOneCharacterAtATime) {
  const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string others = " \n\r=!\x80\xaf/";
  std::mt19937 random(7);
  for (int round = 0; round < 6000; round++) {
    bool vectors = round % 3 != 0;
    kestrel_base64_use_vectors(vectors);
    SCOPED_TRACE(vectors ? "vectors" : "plain loops");
    std::string text;
    size_t length = random() % (round % 2 ? 40 : 100);
    unsigned seldom = round % 4 < 2 ? 8 : 60;
    for (size_t i = 0; i < length; i++)
      text += random() % seldom ? digits[random() % 64]
                                : others[random() % others.size()];
    if (round % 2)
      text += random() % 2 ? "=" : "==";
    SCOPED_TRACE(text);
    decoded expected = decode_bytewise(kestrel_base64, text);
    for (size_t step :
         {size_t{1}, size_t{2}, size_t{3}, size_t{5}, text.size() + 1}) {
      SCOPED_TRACE(step);
      decoded got = decode_base64_in_steps(text, step);
      EXPECT_EQ(got.ok, expected.ok);
      EXPECT_EQ(got.bytes, expected.bytes);
    }
    decoded in_place = decode_base64_in_place(text);
    EXPECT_EQ(in_place.ok, expected.ok);
    if (expected.ok) {
      EXPECT_EQ(in_place.bytes, expected.bytes);
    }
  }
  kestrel_base64_use_vectors(true);
}

// Text in lines as PEM and the advanced syntax hold it (64 or 76 digits
// and a line feed or CR LF, a shorter last line, padding), where the
// vector steps of 32 and 16 run to each line's end and start again after
// it: with vectors and without, every length up to 400 and every cut into
// two updates give the bytes of one character at a time, in place too.
TEST(CodingTest, Base64LinesAgreeWithOneCharacterAtATime) {
  const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(11);
  for (size_t width : {size_t{64}, size_t{76}})
    for (const char *end : {"\n", "\r\n"})
      for (size_t length = 0; length <= 400; length += 1 + length / 40) {
        std::string text;
        for (size_t i = 0; i < length; i++) {
          text += digits[random() % 64];
          if ((i + 1) % width == 0)
            text += end;
        }
        text += std::string((4 - length % 4) % 4, '=');
        SCOPED_TRACE(std::to_string(width) + " " + std::to_string(length));
        decoded expected = decode_bytewise(kestrel_base64, text);
        for (bool vectors : {true, false}) {
          kestrel_base64_use_vectors(vectors);
          for (size_t cut = 0; cut <= text.size(); cut++) {
            kestrel_base64_decode_ctx context;
            kestrel_base64_decode_init(&context);
            std::vector<uint8_t> out(text.size() + 1);
            uint32_t first = static_cast<uint32_t>(cut);
            int ok = kestrel_base64_decode_update(&context, &first, out.data(),
                                                  static_cast<uint32_t>(cut),
                                                  bytes_of(text));
            uint32_t second = 0;
            if (ok) {
              second = static_cast<uint32_t>(text.size() - cut);
              ok = kestrel_base64_decode_update(
                       &context, &second, out.data() + first,
                       static_cast<uint32_t>(text.size() - cut),
                       bytes_of(text) + cut) &&
                   kestrel_base64_decode_final(&context);
            }
            ASSERT_EQ(ok != 0, expected.ok) << cut;
            ASSERT_EQ(std::string(reinterpret_cast<char *>(out.data()),
                                  first + second),
                      expected.bytes)
                << cut;
          }
          decoded in_place = decode_base64_in_place(text);
          EXPECT_EQ(in_place.ok, expected.ok);
          if (expected.ok) {
            EXPECT_EQ(in_place.bytes, expected.bytes);
          }
        }
        kestrel_base64_use_vectors(true);
      }
}

// Whole groups are coded three, six, twelve and twenty-four bytes at a
// time, the last two with the processor's vector instructions where it
// has them: with them and without, over random bytes of every length up
// to 64 and every way of cutting them into two updates, the digits are
// those of one byte at a time.
TEST(CodingTest, Base64EncodingInBlocksAgreesWithOneByteAtATime) {
  for (bool vectors : {true, false}) {
    SCOPED_TRACE(vectors ? "vectors" : "plain loops");
    kestrel_base64_use_vectors(vectors);
    std::mt19937 random(11);
    for (size_t length = 0; length <= 64; length++) {
      std::string data;
      for (size_t i = 0; i < length; i++)
        data += static_cast<char>(random());
      SCOPED_TRACE(length);
      std::string expected = encode_bytewise(kestrel_base64, data);
      EXPECT_EQ(encode_whole(kestrel_base64, data), expected);
      for (size_t cut = 0; cut <= length; cut++) {
        kestrel_base64_encode_ctx context;
        kestrel_base64_encode_init(&context);
        std::vector<uint8_t> out(kestrel_base64_encode_length(64) + 8);
        auto first = static_cast<uint32_t>(cut);
        uint32_t done = kestrel_base64_encode_update(&context, out.data(),
                                                     first, bytes_of(data));
        done += kestrel_base64_encode_update(
            &context, out.data() + done, static_cast<uint32_t>(length) - first,
            bytes_of(data) + cut);
        done += kestrel_base64_encode_final(&context, out.data() + done);
        EXPECT_EQ(std::string(out.begin(), out.begin() + done), expected)
            << "cut at " << cut;
      }
    }
  }
  kestrel_base64_use_vectors(true);
}

// Short strings are coded in the steps their whole groups need, read and
// written past their ends: every length up to the most it takes, with
// and without vector instructions, from storage of just the size it may
// read into storage of just the size it may write (AddressSanitizer
// catches a step beyond either), gives the digits of the coder's updates;
// the bytes read past the string change nothing.
TEST(CodingTest, Base64ShortStringsAsTheUpdatesCodeThem) {
  for (bool vectors : {true, false}) {
    SCOPED_TRACE(vectors ? "vectors" : "plain loops");
    kestrel_base64_use_vectors(vectors);
    std::mt19937 random(5);
    for (uint32_t length = 1; length <= kestrel_base64_short_max; length++) {
      SCOPED_TRACE(length);
      for (uint8_t after : {0x00, 0xff, 0x5a}) {
        std::vector<uint8_t> source(kestrel_base64_short_read, after);
        for (uint32_t i = 0; i < length; i++)
          source[i] = static_cast<uint8_t>(random());
        std::string data(source.begin(), source.begin() + length);
        std::vector<uint8_t> out(kestrel_base64_short_room);
        uint32_t done =
            kestrel_base64_encode_short(out.data(), length, source.data());
        EXPECT_EQ(std::string(out.begin(), out.begin() + done),
                  encode_bytewise(kestrel_base64, data));
      }
    }
  }
  kestrel_base64_use_vectors(true);
}

} // namespace
