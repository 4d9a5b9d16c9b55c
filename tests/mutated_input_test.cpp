// Whole programs on damaged input: seeded mutations of valid inputs, fed
// to tree-recast and key-recast under several command lines. Every run
// must end by itself, within a second of CPU time, with status 0 or 1,
// never a signal, and say why on standard error whenever it fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

using namespace std::string_literals;

std::string fixture(const std::string &name) {
  return read_file(KEY_FIXTURES "/" + name);
}

const std::vector<std::string> sexp_seeds = {
    "(a \"b c\")",
    "(3:doc(5:title11:Hello world)(4:data3:\0\1\2))"s,
    "(doc (title \"Hello world\") (data #000102#))",
    "{KDE6YTM6YiBjKQ==}\n",
    "([text/plain]\"hi\" |YWJj| #616263# ; a comment\n token-1 3:abc)",
    "\"a\\n\\t\\\\\\\"\\x41\\101\\r\\\nline two\"",
    "(3\"abc\" 4#61626364# 3|YWJj| 2:ab 0: \"\")",
    "{KDE6YSk=} ({KDE6YSk=} {KDE6Yik=})",
    "[4:mime]3:abc",
    "((((((((x))))))))",
    "a b (c) \"d\" |ZQ==| #66#",
    fixture("rsa-public.sexp"),
};

const std::vector<std::string> pem_seeds = {
    fixture("rsa-private.pem"),
    fixture("rsa-public.pem"),
    fixture("dsa-private.pem"),
    fixture("rsa-spki.pem"),
    fixture("dsa-spki.pem") + fixture("certificate.pem"),
    fixture("ec-spki.pem"),
};

// Bytes that mean something to one of the readers.
constexpr char special_bytes[] =
    "()[]{}\"#|:;\\-\n\r \t09=+/AZaz\0\x30\x02\x80\xff";
const std::vector<std::string> special_runs = {
    "4294967295:",
    "99999999999:",
    "-----BEGIN RSA PRIVATE KEY-----\n",
    "-----END RSA PRIVATE KEY-----\n",
    "\x30\x84\xff\xff\xff\xff"s,
    "\x02\x81\x80\0"s,
    "{",
    "#",
    "|",
    "\\x",
    "====",
};

// Seeded damage: one to four of bit flips, byte changes, insertions,
// deletions, copies, truncations and splices with another seed.
std::string mutate(std::mt19937 &random,
                   const std::vector<std::string> &seeds) {
  auto below = [&](size_t n) { return n == 0 ? 0 : random() % n; };
  std::string s = seeds[below(seeds.size())];
  for (unsigned rounds = 1 + below(4); rounds > 0; rounds--) {
    size_t at = below(s.size() + 1);
    switch (below(9)) {
    case 0:
      if (at < s.size())
        s[at] = static_cast<char>(s[at] ^ (1 << below(8)));
      break;
    case 1:
      if (at < s.size())
        s[at] = static_cast<char>(random());
      break;
    case 2:
      if (at < s.size())
        s[at] = special_bytes[below(sizeof special_bytes - 1)];
      break;
    case 3:
      for (size_t n = 1 + below(8); n > 0; n--)
        s.insert(at, 1, static_cast<char>(random()));
      break;
    case 4:
      s.erase(at, 1 + below(s.size() / 4 + 1));
      break;
    case 5: {
      size_t from = below(s.size() + 1);
      s.insert(at, s.substr(from, 1 + below(64)));
      break;
    }
    case 6:
      s.resize(at);
      break;
    case 7: {
      const std::string &other = seeds[below(seeds.size())];
      s = s.substr(0, at) + other.substr(below(other.size() + 1));
      break;
    }
    case 8:
      s.insert(at, special_runs[below(special_runs.size())]);
      break;
    }
  }
  return s;
}

std::string printable(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 400)) {
    char escaped[8];
    if (c >= 32 && c < 127 && c != '\\')
      out += static_cast<char>(c);
    else {
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return bytes.size() > 400 ? out + "..." : out;
}

struct mutation_case {
  const char *name;
  const char *program;
  std::vector<std::string> args;
  const std::vector<std::string> *seeds;
  unsigned count;
};

void PrintTo(const mutation_case &c, std::ostream *out) { *out << c.name; }

// FNV-1a: the same seed for a case's name on every platform.
uint32_t seed_of(const char *name) {
  uint32_t h = 2166136261u;
  for (; *name; name++)
    h = (h ^ static_cast<uint8_t>(*name)) * 16777619u;
  return h;
}

class MutatedInputTest : public testing::TestWithParam<mutation_case> {};

TEST_P(MutatedInputTest, EndsWithStatusZeroOrOneAndSaysWhyOnFailure) {
  const mutation_case &c = GetParam();
  std::mt19937 random(seed_of(c.name));
  unsigned failures = 0;
  for (unsigned k = 0; k < c.count; k++) {
    program_setup setup;
    setup.input = mutate(random, *c.seeds);
    setup.cpu_seconds = 1;
    setup.wall_seconds = 30;
    program_result r = run_program(c.program, c.args, setup);
    bool ok = r.status == 0 || (r.status == 1 && !r.err.empty());
    ASSERT_TRUE(ok) << "input " << k << " ended with status " << r.status
                    << " and said \"" << printable(r.err) << "\"; input: \""
                    << printable(setup.input) << "\"";
    failures += r.status;
  }
  // Damage that never failed a run would not be testing much.
  EXPECT_GT(failures, c.count / 10);
}

const std::vector<std::string> der_seeds(const char *stem) {
  return {fixture(stem + ".der"s), fixture("rsa-private.der"),
          fixture("dsa-spki.der")};
}
const std::vector<std::string> rsa_private_der = der_seeds("rsa-private");
const std::vector<std::string> rsa_public_der = der_seeds("rsa-public");
const std::vector<std::string> dsa_private_der = der_seeds("dsa-private");
const std::vector<std::string> spki_der = {
    fixture("rsa-spki.der"), fixture("dsa-spki.der"), fixture("ec-spki.der")};
const std::vector<std::string> base64_seeds = {fixture("rsa-private.b64"),
                                               fixture("rsa-public.b64")};

INSTANTIATE_TEST_SUITE_P(
    Programs, MutatedInputTest,
    testing::Values(
        mutation_case{
            "tree_recast_advanced", TREE_RECAST, {}, &sexp_seeds, 600},
        mutation_case{"tree_recast_canonical",
                      TREE_RECAST,
                      {"-s", "canonical"},
                      &sexp_seeds,
                      600},
        mutation_case{"tree_recast_transport_narrow",
                      TREE_RECAST,
                      {"-s", "transport", "-w", "5"},
                      &sexp_seeds,
                      600},
        mutation_case{"tree_recast_hex_once",
                      TREE_RECAST,
                      {"-s", "hex", "--once"},
                      &sexp_seeds,
                      600},
        mutation_case{"tree_recast_hash",
                      TREE_RECAST,
                      {"--hash=sha256"},
                      &sexp_seeds,
                      600},
        mutation_case{"key_recast_pem", KEY_RECAST, {}, &pem_seeds, 600},
        mutation_case{"key_recast_private_rsa_key",
                      KEY_RECAST,
                      {"--private-rsa-key"},
                      &rsa_private_der,
                      500},
        mutation_case{"key_recast_public_rsa_key",
                      KEY_RECAST,
                      {"--public-rsa-key"},
                      &rsa_public_der,
                      500},
        mutation_case{"key_recast_private_dsa_key",
                      KEY_RECAST,
                      {"--private-dsa-key"},
                      &dsa_private_der,
                      500},
        mutation_case{"key_recast_public_key_info",
                      KEY_RECAST,
                      {"--public-key-info"},
                      &spki_der,
                      500},
        mutation_case{"key_recast_base64",
                      KEY_RECAST,
                      {"-b", "--private-rsa-key"},
                      &base64_seeds,
                      400}),
    [](const testing::TestParamInfo<mutation_case> &info) {
      return std::string(info.param.name);
    });

} // namespace
