// The digest lists' line grammars on their own: each style, the shapes
// they refuse, and escaped names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/kestrel-digest/digest-lines.h"

namespace {

// Walks the null-ended kestrel_hashes and matches the exact name, case included; an unknown name
// such as "md6" gives null. It serves two ends: parse_digest_line receives it as its lookup, and
// the test turns a row's -a name into a pointer with it.
const hash_algorithm *find_by_name(const char *name) {
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    if (strcmp((*a)->name, name) == 0)
      return *a;
  return nullptr;
}

// At 32 and 64 digits these fill MD5 and SHA-256 exactly. That is why md5_abc under -a sha256 is a
// refusal for length, while the same line under -a md5 is accepted.
const char md5_abc[] = "900150983cd24fb0d6963f7d28e17f72";
const char sha256_abc[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Chooses the parser for a row: OWN goes to parse_digest_line, OTHER to parse_other_line.
enum line_grammar : uint32_t { OWN = 0, OTHER = 1 };

// One line with its expected split. When algorithm is null the test checks the refusal alone, so
// file and digest stay empty in those rows.
struct line_row {
  const char *name;
  line_grammar grammar;
  // A std::string, not a char pointer, so that a line can hold a zero byte: the row built with
  // length 13 keeps the "\0x" after "md5".
  std::string line;
  const char *only;      // the -a algorithm, or null
  const char *algorithm; // expected, or null when the line is refused
  std::string file;      // expected name
  // Lower case and without the spaces between groups, because it is compared with the output of
  // hex_of.
  std::string digest;    // expected digest, in hexadecimal
};

// Own lines hold the digest in groups of 16 digits, where just the last may be shorter: "9001"
// alone passes as two bytes, but "9001" before another group is refused. A tag line must carry the
// full length, so "MD5 (f) = 9001" fails. In the escaped rows the C++ literal "a\\nb" is a
// backslash and the letter n in the line, which the parser turns into a line feed.
const line_row rows[] = {
    {"own line", OWN, "f: 900150983cd24fb0 d6963f7d28e17f72 md5", nullptr,
     "md5", "f", md5_abc},
    {"own line, name holding the separator", OWN,
     "a: b: 900150983cd24fb0 d6963f7d28e17f72 md5", nullptr, "md5", "a: b",
     md5_abc},
    {"own line of a shortened digest", OWN, "f: 9001 md5", nullptr, "md5", "f",
     "9001"},
    {"own line, the -a algorithm", OWN,
     "f: 900150983cd24fb0 d6963f7d28e17f72 md5", "md5", "md5", "f", md5_abc},
    {"own line, another algorithm than -a", OWN,
     "f: 900150983cd24fb0 d6963f7d28e17f72 md5", "sha1", nullptr, "", ""},
    {"own line, odd group", OWN, "f: 900 md5", nullptr, nullptr, "", ""},
    {"own line, group past 16 digits", OWN,
     "f: 900150983cd24fb0d6 963f7d28e17f72 md5", nullptr, nullptr, "", ""},
    {"own line, short group before the last", OWN,
     "f: 9001 50983cd24fb0d696 md5", nullptr, nullptr, "", ""},
    {"own line, more bytes than the algorithm has", OWN,
     "f: 900150983cd24fb0 d6963f7d28e17f72 00 md5", nullptr, nullptr, "", ""},
    {"own line, unknown algorithm", OWN, "f: 9001 md6", nullptr, nullptr, "",
     ""},
    {"own line, no digest", OWN, "f:  md5", nullptr, nullptr, "", ""},
    {"own line, non-digit", OWN, "f: 90g1 md5", nullptr, nullptr, "", ""},
    {"own line, zero byte inside", OWN, std::string("f: 9001 md5\0x", 13),
     nullptr, nullptr, "", ""},
    {"plain line", OTHER, std::string(md5_abc) + "  f", "md5", "md5", "f",
     md5_abc},
    {"plain line, binary mark", OTHER, std::string(md5_abc) + " *f g", "md5",
     "md5", "f g", md5_abc},
    {"plain line needs -a", OTHER, std::string(md5_abc) + "  f", nullptr,
     nullptr, "", ""},
    {"plain line, digest of another length", OTHER,
     std::string(md5_abc) + "  f", "sha256", nullptr, "", ""},
    {"plain line, one space", OTHER, std::string(md5_abc) + " f", "md5",
     nullptr, "", ""},
    {"tag line", OTHER, "SHA256 (f) = " + std::string(sha256_abc), nullptr,
     "sha256", "f", sha256_abc},
    {"tag line, tag in lower case", OTHER, "md5 (f) = " + std::string(md5_abc),
     nullptr, "md5", "f", md5_abc},
    {"tag line, name holding the separator", OTHER,
     "MD5 (a) = (b) = " + std::string(md5_abc), nullptr, "md5", "a) = (b",
     md5_abc},
    {"tag line, empty name", OTHER, "MD5 () = " + std::string(md5_abc), nullptr,
     nullptr, "", ""},
    {"tag line, unknown tag", OTHER, "MD6 (f) = " + std::string(md5_abc),
     nullptr, nullptr, "", ""},
    {"tag line, openssl's tag", OTHER,
     "SHA2-256 (f) = " + std::string(sha256_abc), nullptr, nullptr, "", ""},
    {"tag line, shortened digest", OTHER, "MD5 (f) = 9001", nullptr, nullptr,
     "", ""},
    {"openssl line", OTHER, "SHA2-256(f)= " + std::string(sha256_abc), nullptr,
     "sha256", "f", sha256_abc},
    {"openssl line, the -a algorithm only", OTHER,
     "MD5(f)= " + std::string(md5_abc), "sha1", nullptr, "", ""},
    {"escaped name, line feed", OTHER,
     "\\MD5 (a\\nb) = " + std::string(md5_abc), nullptr, "md5", "a\nb",
     md5_abc},
    {"escaped name, backslash", OTHER, "\\" + std::string(md5_abc) + "  a\\\\b",
     "md5", "md5", "a\\b", md5_abc},
    {"escaped name, unknown escape", OTHER,
     "\\MD5 (a\\tb) = " + std::string(md5_abc), nullptr, nullptr, "", ""},
};

// Writes the high half of each byte first, so the bytes 0x90 0x01 become "9001"; a length of zero
// gives an empty string.
std::string hex_of(const uint8_t *bytes, uint32_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < length; i++) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

TEST(DigestLinesTest, SplitsEachStyle) {
  for (const line_row &row : rows) {
    SCOPED_TRACE(row.name);
    // The rows are const, so the parser gets a writable copy, which lives until the end of the
    // iteration, past the last check of out.
    std::string text = row.line;
    digest_line out{};
    const hash_algorithm *only = row.only ? find_by_name(row.only) : nullptr;
    bool parsed =
        row.grammar == OWN
            ? parse_digest_line(text.data(), row.line.size(), find_by_name,
                                only, &out)
            : parse_other_line(text.data(), row.line.size(), only, &out);
    // Has to come before out is read: out starts zeroed, so after an unexpected refusal
    // out.algorithm could be null below. A mismatch ends the test, leaving later rows unrun.
    ASSERT_EQ(parsed, row.algorithm != nullptr);
    if (!parsed)
      continue;
    EXPECT_STREQ(out.algorithm->name, row.algorithm);
    EXPECT_EQ(std::string(out.name), row.file);
    EXPECT_EQ(hex_of(out.digest, out.length), row.digest);
  }
}

} // namespace
