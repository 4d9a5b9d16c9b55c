// key-recast --to's reader of key S-expressions on its own: a row for each
// way an RSA or DSA key can be inconsistent, each refused with its
// message, and the values it computes for the keys it takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/key-recast/key-sexp.h"

namespace {

struct read_result {
  sexp_key_read read;
  std::string err;
  kestrel_key key; // cleared by the caller
};

// Reads the first key of `text` into `r`.
void read_first_key(const std::string &text, read_result *r) {
  FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  sexp_input input;
  sexp_parser parser;
  sexp_compound_token token;
  kestrel_buffer comment;
  key_sexp_tree tree;
  sexp_input_init(&input, stream);
  sexp_get_char(&input);
  sexp_parse_init(&parser, &input, SEXP_SYNTAX_ADVANCED);
  sexp_compound_token_init(&token);
  kestrel_buffer_init(&comment);
  testing::internal::CaptureStderr();
  r->read = read_key_sexp(&parser, &token, &tree, &r->key, &comment);
  r->err = testing::internal::GetCapturedStderr();
  kestrel_buffer_clear(&comment);
  sexp_compound_token_clear(&token);
  fclose(stream);
}

struct key_row {
  const char *name;
  std::string text;
  std::string err; // empty: the key is taken
};

void PrintTo(const key_row &row, std::ostream *os) { *os << row.name; }

// A small RSA key: p 11, q 7, n 77, e 7, d 13; PKCS#1's a 3, b 1 and
// c = 7^-1 mod 11 = 8.
std::string rsa(const std::string &numbers) {
  return "(private-key (rsa-pkcs1 " + numbers + "))";
}
// A small DSA key: p 23, q 11, g 4, x 3, so y = 4^3 mod 23 = 18.
std::string dsa(const std::string &numbers) {
  return "(private-key (dsa " + numbers + "))";
}
const std::string rsa_ok = "(n #4d#) (e #07#) (d #0d#) (p #0b#) (q #07#)";
const std::string inconsistent_rsa = "Inconsistent RSA key.\n";
const std::string inconsistent_dsa = "Inconsistent DSA key.\n";
const std::string too_costly = "Key too costly to derive or compute.\n";

const key_row rows[] = {
    {"rsa_whole", rsa(rsa_ok + " (a #03#) (b #01#) (c #08#)"), ""},
    {"rsa_computed", rsa(rsa_ok), ""},
    {"rsa_libgcrypt_order",
     "(private-key (rsa (n #4d#) (e #07#) (d #0d#) "
     "(p #07#) (q #0b#) (u #08#)))",
     ""},
    {"rsa_n_not_p_times_q", rsa("(n #4e#) (e #07#) (d #0d#) (p #0b#) (q #07#)"),
     inconsistent_rsa},
    {"rsa_d_not_the_inverse_of_e",
     rsa("(n #4d#) (e #07#) (d #0e#) (p #0b#) (q #07#)"), inconsistent_rsa},
    {"rsa_wrong_a", rsa(rsa_ok + " (a #04#)"), inconsistent_rsa},
    {"rsa_wrong_b", rsa(rsa_ok + " (b #02#)"), inconsistent_rsa},
    {"rsa_a_not_below_p_minus_one", rsa(rsa_ok + " (a #0d#)"),
     inconsistent_rsa},
    {"rsa_wrong_c", rsa(rsa_ok + " (c #07#)"), inconsistent_rsa},
    {"rsa_c_not_below_p", rsa(rsa_ok + " (c #13#)"), inconsistent_rsa},
    {"rsa_wrong_u",
     "(private-key (rsa (n #4d#) (e #07#) (d #0d#) (p #07#) "
     "(q #0b#) (u #07#)))",
     inconsistent_rsa},
    {"rsa_prime_one", rsa("(n #4d#) (e #07#) (d #0d#) (p #01#) (q #4d#)"),
     inconsistent_rsa},
    {"rsa_prime_two", rsa("(n #06#) (e #01#) (d #01#) (p #02#) (q #03#)"),
     inconsistent_rsa},
    {"rsa_e_zero", rsa("(n #4d#) (e #00#) (d #0d#) (p #0b#) (q #07#)"),
     inconsistent_rsa},
    {"rsa_d_zero", rsa("(n #4d#) (e #07#) (d #00#) (p #0b#) (q #07#)"),
     inconsistent_rsa},
    {"rsa_public_n_zero", "(public-key (rsa-pkcs1 (n #00#) (e #07#)))",
     inconsistent_rsa},
    // Public keys are checked as every reader of them checks them.
    {"rsa_public", "(public-key (rsa-pkcs1 (n #4d#) (e #07#)))", ""},
    {"rsa_public_n_even", "(public-key (rsa-pkcs1 (n #4e#) (e #07#)))",
     inconsistent_rsa},
    {"rsa_public_n_not_above_e", "(public-key (rsa-pkcs1 (n #05#) (e #07#)))",
     inconsistent_rsa},
    {"rsa_public_e_even", "(public-key (rsa-pkcs1 (n #4d#) (e #06#)))",
     inconsistent_rsa},
    {"rsa_public_e_one", "(public-key (rsa-pkcs1 (n #4d#) (e #01#)))",
     inconsistent_rsa},
    {"dsa_public", "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #12#)))",
     ""},
    {"dsa_public_y_one",
     "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #01#)))",
     inconsistent_dsa},
    {"dsa_public_y_p_minus_one",
     "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #16#)))",
     inconsistent_dsa},
    // 5 is no power of 4 mod 23: 5^11 mod 23 = 22.
    {"dsa_public_y_outside_the_group",
     "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #05#)))",
     inconsistent_dsa},
    {"rsa_number_past_the_bound",
     "(public-key (rsa-pkcs1 (n #01" + std::string(4096, '0') + "#) (e #07#)))",
     too_costly},
    {"dsa_whole", dsa("(p #17#) (q #0b#) (g #04#) (y #12#) (x #03#)"), ""},
    {"dsa_y_computed", dsa("(p #17#) (q #0b#) (g #04#) (x #03#)"), ""},
    {"dsa_y_of_another_x", dsa("(p #17#) (q #0b#) (g #04#) (y #05#) (x #03#)"),
     inconsistent_dsa},
    {"dsa_g_one", dsa("(p #17#) (q #0b#) (g #01#) (x #03#)"), inconsistent_dsa},
    {"dsa_g_not_below_p", dsa("(p #17#) (q #0b#) (g #17#) (x #03#)"),
     inconsistent_dsa},
    {"dsa_x_zero", dsa("(p #17#) (q #0b#) (g #04#) (x #00#)"),
     inconsistent_dsa},
    {"dsa_x_not_below_q", dsa("(p #17#) (q #0b#) (g #04#) (x #0b#)"),
     inconsistent_dsa},
    {"dsa_p_even", dsa("(p #16#) (q #0b#) (g #04#) (x #03#)"),
     inconsistent_dsa},
    {"dsa_q_one", dsa("(p #17#) (q #01#) (g #04#) (x #03#)"), inconsistent_dsa},
    {"dsa_public_y_zero",
     "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #00#)))",
     inconsistent_dsa},
    {"dsa_public_y_not_below_p",
     "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #17#)))",
     inconsistent_dsa},
    {"dsa_p_past_the_power_bound",
     dsa("(p #01" + std::string(2500, '0') + "01#) (q #0b#) (g #04#) (x #03#)"),
     too_costly},
};

class KeySexpTest : public testing::TestWithParam<key_row> {};

TEST_P(KeySexpTest, ReadsOrRefuses) {
  const key_row &row = GetParam();
  read_result r;
  kestrel_key_init(&r.key);
  read_first_key(row.text, &r);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.read,
            row.err.empty() ? sexp_key_read::key : sexp_key_read::failed);
  kestrel_key_clear(&r.key);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeySexpTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<key_row> &row) {
                           return std::string(row.param.name);
                         });

// The values computed: RSA's CRT values for p the larger prime, from
// either vocabulary, and DSA's y.
TEST(KeySexpTest, ComputesWhatIsMissing) {
  for (const std::string &text :
       {rsa(rsa_ok), std::string("(private-key (rsa (n #4d#) (e #07#) "
                                 "(d #0d#) (p #07#) (q #0b#)))")}) {
    SCOPED_TRACE(text);
    read_result r;
    kestrel_key_init(&r.key);
    read_first_key(text, &r);
    ASSERT_EQ(r.read, sexp_key_read::key) << r.err;
    const kestrel_rsa_private_key &k = r.key.rsa_private;
    EXPECT_EQ(mpz_get_ui(k.p), 11u);
    EXPECT_EQ(mpz_get_ui(k.q), 7u);
    EXPECT_EQ(mpz_get_ui(k.a), 3u);
    EXPECT_EQ(mpz_get_ui(k.b), 1u);
    EXPECT_EQ(mpz_get_ui(k.c), 8u);
    kestrel_key_clear(&r.key);
  }
  read_result r;
  kestrel_key_init(&r.key);
  read_first_key(dsa("(p #17#) (q #0b#) (g #04#) (x #03#)"), &r);
  ASSERT_EQ(r.read, sexp_key_read::key) << r.err;
  EXPECT_EQ(mpz_get_ui(r.key.dsa.y), 18u);
  kestrel_key_clear(&r.key);
}

} // namespace
