// The armour of key-recast's extended formats on its own: RFC 1421
// headers, OpenSSH public key lines and the lines of RFC 4716 blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/key-recast/armour.h"

namespace {

const uint8_t *bytes(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

struct header_row {
  const char *name;
  std::string body;
  pem_headers expected;
  std::string rest; // the body after the headers, for `encrypted`
  std::string dek;  // the DEK-Info value, for `encrypted`
};

const header_row header_rows[] = {
    {"no headers", "QUJD\n", pem_headers::none, "", ""},
    {"encrypted",
     "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00FF\n\nQUJD\n",
     pem_headers::encrypted, "QUJD\n", "AES-128-CBC,00FF"},
    {"another header between",
     "Proc-Type: 4,ENCRYPTED\nComment: x\nDEK-Info: DES-EDE3-CBC,AB\n\nQUJD",
     pem_headers::encrypted, "QUJD", "DES-EDE3-CBC,AB"},
    {"continuation line skipped",
     "Proc-Type: 4,ENCRYPTED\nDEK-Info: X,Y\n  more\n\nQUJD",
     pem_headers::encrypted, "QUJD", "X,Y"},
    {"tabs and carriage returns",
     "Proc-Type:\t4,ENCRYPTED\r\nDEK-Info:\tX,Y \r\n\r\nQUJD",
     pem_headers::encrypted, "QUJD", "X,Y"},
    {"not encrypted", "Proc-Type: 4,MIC-ONLY\nDEK-Info: X,Y\n\nQUJD",
     pem_headers::invalid, "", ""},
    {"no DEK-Info", "Proc-Type: 4,ENCRYPTED\n\nQUJD", pem_headers::invalid, "",
     ""},
    {"no empty line", "Proc-Type: 4,ENCRYPTED\nDEK-Info: X,Y\n",
     pem_headers::invalid, "", ""},
};

TEST(KeyRecastArmourTest, SplitsPemHeaders) {
  for (const header_row &row : header_rows) {
    SCOPED_TRACE(row.name);
    // The body stands after a BEGIN line, as in the reader's buffer.
    std::string text = "-----BEGIN RSA PRIVATE KEY-----\n" + row.body;
    auto start = static_cast<uint32_t>(text.size() - row.body.size());
    auto length = static_cast<uint32_t>(row.body.size());
    pem_encryption encryption = {0, 0};
    ASSERT_EQ(split_pem_headers(bytes(text), &start, &length, &encryption),
              row.expected);
    if (row.expected != pem_headers::encrypted)
      continue;
    EXPECT_EQ(text.substr(start, length), row.rest);
    EXPECT_EQ(text.substr(encryption.dek_start, encryption.dek_length),
              row.dek);
  }
}

struct ssh_line_row {
  const char *name;
  std::string line;
  bool matches;
  std::string type;
  std::string blob; // decoded
};

const std::string rsa_blob("\0\0\0\7ssh-rsa\1\2\3", 14);

const ssh_line_row ssh_line_rows[] = {
    {"key line", "ssh-rsa AAAAB3NzaC1yc2EBAgM= user@host\n", true, "ssh-rsa",
     rsa_blob},
    {"no comment, no line feed", "ssh-rsa AAAAB3NzaC1yc2EBAgM=", true,
     "ssh-rsa", rsa_blob},
    {"trailing white space", "ssh-rsa AAAAB3NzaC1yc2EBAgM= \t\r\n", true,
     "ssh-rsa", rsa_blob},
    {"type differs from the blob's", "ssh-dss AAAAB3NzaC1yc2EBAgM=\n", false,
     "", ""},
    {"blob's string runs past its end", "ssh-rsa AAAAFHNzaC1yc2E=\n", false, "",
     ""},
    {"bad base64", "ssh-rsa AAAA*3NzaC1yc2EBAgM=\n", false, "", ""},
    {"no blob", "ssh-rsa \n", false, "", ""},
    {"leading space", " ssh-rsa AAAAB3NzaC1yc2EBAgM=\n", true, "ssh-rsa",
     rsa_blob},
    {"empty line", "\n", false, "", ""},
};

TEST(KeyRecastArmourTest, MatchesOpenSshLines) {
  for (const ssh_line_row &row : ssh_line_rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> line(row.line.begin(), row.line.end());
    ssh_line found;
    ASSERT_EQ(match_ssh_line(line.data(), static_cast<uint32_t>(line.size()),
                             &found) == ssh_line_match::key,
              row.matches);
    if (!row.matches)
      continue;
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(line.data()) + found.type_start),
        row.type);
    EXPECT_EQ(found.type_length, row.type.size());
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(line.data()) + found.blob_start,
                    found.blob_length),
        row.blob);
  }
}

TEST(KeyRecastArmourTest, ClassifiesRfc4716Lines) {
  EXPECT_TRUE(is_ssh2_begin(33, bytes("---- BEGIN SSH2 PUBLIC KEY ----\r\n")));
  EXPECT_FALSE(is_ssh2_begin(31, bytes("---- BEGIN SSH2 PUBLIC KEY ---")));
  const struct {
    std::string line;
    ssh2_line kind;
  } block[] = {
      {"Comment: \"a long \\\n", ssh2_line::header},
      {"comment that goes on\n", ssh2_line::header}, // continued
      {"Subject: me\n", ssh2_line::header},
      {"AAAAB3NzaC1yc2EBAgM=\n", ssh2_line::body},
      {"x: y\n", ssh2_line::body}, // headers end at the first body line
      {"---- END SSH2 PUBLIC KEY ----  \n", ssh2_line::end},
  };
  ssh2_block state;
  ssh2_block_init(&state);
  for (const auto &row : block) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(ssh2_block_line(&state, static_cast<uint32_t>(row.line.size()),
                              bytes(row.line)),
              row.kind);
  }
  ssh2_block_clear(&state); // the block keeps the comment it read
}

} // namespace
