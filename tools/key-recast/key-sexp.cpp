// key-recast --to's reader of key S-expressions: the expression as a
// tree, its elements by name, and the checks of what they make.
#include "tools/key-recast/key-sexp.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "cryptolib/check.h"
#include "tools/key-recast/limits.h"
#include "tools/key-recast/messages.h"
#include "tools/misc.h"
#include "tools/token-runs.h"

namespace {

using node = key_sexp_node;

// A node's bytes, as text for names and messages, and as a cursor.
std::string_view text(const node &n) {
  return {reinterpret_cast<const char *>(n.bytes.contents), n.bytes.size};
}
std::string_view text(const kestrel_buffer &b) {
  return {reinterpret_cast<const char *>(b.contents), b.size};
}
kestrel_cursor cursor_of(const kestrel_buffer &b) {
  return kestrel_cursor_of(b.size, b.contents);
}

// A new slot at the end of a list.
[[gnu::noinline]] void add_slot(node *list) { list->items.emplace_back(); }

// The next slot of a list, reused from an earlier expression when it has
// one: strings keep their room, so that a run of keys allocates little.
inline node *next_slot(node *list) {
  if (list->count == list->items.size())
    add_slot(list);
  node *slot = &list->items[list->count++];
  slot->count = 0;
  return slot;
}

// Adds to the tree a list, the top or the next item of the list open at
// `at`, and opens it: the list open now.
node *open_list(key_sexp_tree *tree, node *at) {
  std::vector<node *> &open = tree->stack;
  if (open.empty()) {
    at = &tree->top;
    at->count = 0;
  } else {
    at = next_slot(at);
  }
  at->list = true;
  at->hint = false;
  open.push_back(at);
  return at;
}

// Adds to the tree a string, the top or the next item of the list open at
// `at`.
void add_string(key_sexp_tree *tree, node *at, bool hint, uint32_t length,
                const uint8_t *bytes) {
  node *leaf = tree->stack.empty() ? &tree->top : next_slot(at);
  leaf->list = false;
  leaf->hint = hint;
  leaf->count = 0;
  kestrel_buffer_reset(&leaf->bytes);
  if (!kestrel_buffer_append(&leaf->bytes, length, bytes))
    sexp_die_out_of_memory();
}

// Closes the list open now: the list open after, or null once the
// expression is whole.
node *close_list(key_sexp_tree *tree) {
  std::vector<node *> &open = tree->stack;
  open.pop_back();
  return open.empty() ? nullptr : open.back();
}

// The rest of the expression whose first item is in `token`, into
// `tree`. False at the end of input before it.
bool read_tree(sexp_parser *parser, sexp_compound_token *token,
               key_sexp_tree *tree) {
  tree->stack.clear();
  node *at = &tree->top;
  for (;;) {
    switch (token->type) {
    case SEXP_TOKEN_END:
      // Inside a list the parser has ended the run; here the input ends
      // before another expression, comments aside.
      KESTREL_CHECK(tree->stack.empty());
      return false;
    case SEXP_TOKEN_STRING:
    case SEXP_TOKEN_DISPLAY:
      add_string(tree, at, token->type == SEXP_TOKEN_DISPLAY,
                 token->string.size, token->string.contents);
      if (tree->stack.empty())
        return true;
      break;
    case SEXP_TOKEN_OPEN:
      at = open_list(tree, at);
      break;
    case SEXP_TOKEN_CLOSE:
      if ((at = close_list(tree)) == nullptr)
        return true;
      break;
    case SEXP_TOKEN_COMMENT:
      break;
    default:
      KESTREL_CHECK(!"the parser hands out no other item");
    }
    sexp_parse(parser, token);
  }
}

// The length of a canonical string, whose first digit is `c` and whose
// other digits and colon come next at `p`.
uint32_t canonical_length(uint8_t c, const uint8_t *&p) {
  uint32_t length = c - '0';
  for (c = *p++; c != ':'; c = *p++)
    length = length * 10 + (c - '0');
  return length;
}

// An expression taken whole as canonical text, into `tree` as read_tree
// reads it an item at a time: a display hint's string is marked and its
// hint passed over. The text is well formed and lies whole in the stream's
// buffer, so it is read without a test of its end.
void read_canonical_tree(const sexp_canonical_text &run, key_sexp_tree *tree) {
  tree->stack.clear();
  node *at = &tree->top;
  const uint8_t *p = run.rest;
  for (uint8_t c = run.first;; c = *p++) {
    if (c == '(') {
      at = open_list(tree, at);
      continue;
    }
    if (c == ')') {
      if ((at = close_list(tree)) == nullptr)
        return;
      continue;
    }
    bool hint = c == '[';
    if (hint) {
      uint8_t first = *p++;
      p += canonical_length(first, p);
      p++; // the ']'
      c = *p++;
    }
    uint32_t length = canonical_length(c, p);
    add_string(tree, at, hint, length, p);
    p += length;
    if (tree->stack.empty())
      return;
  }
}

// A name from the input as a message shows it: bytes that are not
// printable ASCII as '?', so that no line of a message comes from the
// input.
std::string printable(std::string_view name) {
  std::string shown(name);
  for (char &c : shown)
    if (c < ' ' || c > '~')
      c = '?';
  return shown;
}

// Reports "Not a key S-expression: " and `why`, its %s the name.
[[nodiscard]] sexp_key_read not_a_key(const char *why,
                                      std::string_view name = "") {
  std::string reason = why;
  size_t at = reason.find("%s");
  if (at != std::string::npos)
    reason.replace(at, 2, printable(name));
  werror("Not a key S-expression: %s.\n", reason.c_str());
  return sexp_key_read::failed;
}

// Whether `s` is `name`. Names are a few letters, compared in place.
bool is_name(std::string_view s, const char *name) {
  size_t i = 0;
  for (; name[i] != '\0'; i++)
    if (i == s.size() || s[i] != name[i])
      return false;
  return i == s.size();
}

bool same_name(const char *a, const char *b) {
  for (; *a != '\0'; a++, b++)
    if (*a != *b)
      return false;
  return *b == '\0';
}

// The words of a (flags ...) element that libgcrypt writes in keys; it
// refuses any other.
constexpr const char *key_flags[] = {"eddsa", "djb-tweak", "param", "comp",
                                     "nocomp"};

bool is_key_flag(std::string_view word) {
  for (const char *flag : key_flags)
    if (is_name(word, flag))
      return true;
  return false;
}

// The most names an algorithm's list may hold.
constexpr size_t max_elements = 8;

// The elements of an algorithm's list by name, each at most once: the
// name as the algorithm's table spells it, and its (NAME VALUE ...) list.
struct elements {
  struct element {
    const char *name;
    const node *list;
  };
  element found[max_elements]; // the first `count`
  size_t count = 0;
  const node *get(const char *name) const {
    for (size_t i = 0; i < count; i++)
      if (same_name(found[i].name, name))
        return found[i].list;
    return nullptr;
  }
};

// Reads (NAME VALUE ...) lists whose names are among `names` (a null
// ends them). False, reported, for anything else.
bool collect(const node &algorithm, const char *const *names, elements *out) {
  uint32_t seen = 0; // a bit for each of `names`
  for (size_t i = 1; i < algorithm.count; i++) {
    const node &e = algorithm.items[i];
    if (!e.list || e.count == 0 || e.items[0].list) {
      (void)not_a_key("unknown element `%s'", e.list ? "()" : text(e));
      return false;
    }
    std::string_view name = text(e.items[0]);
    size_t k = 0;
    while (names[k] != nullptr && !is_name(name, names[k]))
      k++;
    if (names[k] == nullptr) {
      (void)not_a_key("unknown element `%s'", name);
      return false;
    }
    if ((seen >> k & 1) != 0) {
      (void)not_a_key("duplicated `%s'", name);
      return false;
    }
    seen |= 1u << k;
    // A hint would make another tool read other bytes than these.
    for (size_t j = 0; j < e.count; j++)
      if (e.items[j].hint) {
        (void)not_a_key("display hint in `%s'", name);
        return false;
      }
    bool flags = same_name(names[k], "flags");
    for (size_t j = 1; flags && j < e.count; j++)
      if (!e.items[j].list && !is_key_flag(text(e.items[j]))) {
        (void)not_a_key("unknown flag `%s'", text(e.items[j]));
        return false;
      }
    for (size_t j = 1; j < e.count; j++)
      if (e.items[j].list || (!flags && e.count != 2)) {
        (void)not_a_key("`%s' is not a string", name);
        return false;
      }
    if (e.count < 2 && !flags) {
      (void)not_a_key("`%s' is not a string", name);
      return false;
    }
    KESTREL_CHECK(out->count < max_elements);
    out->found[out->count++] = {names[k], &e};
  }
  return true;
}

// The string of element `name`, or null.
const kestrel_buffer *value(const elements &e, const char *name) {
  const node *list = e.get(name);
  return list == nullptr ? nullptr : &list->items[1].bytes;
}

void set_number(mpz_t x, const kestrel_buffer &bytes) {
  kestrel_mpz_set_bytes(x, bytes.size, bytes.contents);
}

// Sets every number that `names` lists from the elements; false, reported,
// when one is missing or beyond the bound.
bool get_numbers(const elements &e, std::initializer_list<const char *> names,
                 std::initializer_list<__mpz_struct *> numbers) {
  auto x = numbers.begin();
  for (const char *name : names) {
    const kestrel_buffer *bytes = value(e, name);
    if (bytes == nullptr) {
      (void)not_a_key("missing `%s'", name);
      return false;
    }
    set_number(*x, *bytes);
    if (!kestrel_mpz_within(*x, key_bits_limit)) {
      werror("%s", too_costly_message);
      return false;
    }
    ++x;
  }
  return true;
}

sexp_key_read inconsistent(const char *algorithm) {
  werror("Inconsistent %s key.\n", algorithm);
  return sexp_key_read::failed;
}

// Whether an optional element, when given, is the number computed; set
// into `scratch` to compare.
bool agrees(const elements &e, const char *name, const mpz_t computed,
            mpz_t scratch) {
  const kestrel_buffer *bytes = value(e, name);
  if (bytes == nullptr)
    return true;
  set_number(scratch, *bytes);
  return mpz_cmp(scratch, computed) == 0;
}

// The product of the highest powers of the primes up to 37 that fit a
// limb together: 2^8 3^4 5^2 7^2 11 13 ... 37.
constexpr unsigned long small_factors = 897612484786617600UL;

// Whether e d = 1 mod lcm(p - 1, q - 1) shows by one division with a
// quotient of a limb or two. With n = p q, phi = n - p - q + 1 =
// (p - 1)(q - 1) is lcm(p - 1, q - 1) times g = gcd(p - 1, q - 1). Take s,
// the part of g made of the primes above, found from p - 1 and q - 1 mod
// their product: phi / s is a multiple of the lcm, so when s (e d - 1)
// is 0 mod phi, e d - 1 is a multiple of the lcm. Where g has a larger
// prime (rare) that may not show: the congruences are then checked mod
// p - 1 and q - 1 alone.
bool exponent_shows_mod_phi(const kestrel_rsa_public_key *pub,
                            const kestrel_rsa_private_key *k, mpz_t r,
                            mpz_t t) {
  if (!mpz_odd_p(k->p) || !mpz_odd_p(k->q))
    return false;
  mpz_sub(t, pub->n, k->p);
  mpz_sub(t, t, k->q);
  mpz_add_ui(t, t, 1);
  mpz_mul(r, pub->e, k->d);
  mpz_sub_ui(r, r, 1);
  mpz_tdiv_r(r, r, t);
  if (mpz_sgn(r) == 0)
    return true;
  unsigned long of_p = mpz_fdiv_ui(k->p, small_factors) - 1;
  unsigned long of_q = mpz_fdiv_ui(k->q, small_factors) - 1;
  unsigned long shared =
      std::gcd(std::gcd(of_p, small_factors), std::gcd(of_q, small_factors));
  mpz_mul_ui(r, r, shared);
  mpz_tdiv_r(r, r, t);
  return mpz_sgn(r) == 0;
}

// The CRT exponent x = d mod (prime - 1), into `x`: the element `name`
// where given, else computed by a division; and e x = 1 mod (prime - 1), a
// product of half the size. A given x is d's when e d = 1 mod (prime - 1)
// is known (`exponent_known`), for e is then invertible; else the
// congruence is checked. The congruences hold mod prime - 1 when they hold
// mod its power of two, by the low bits, and mod its odd part, by a
// division that shifts nothing. `r` and `t` are room for the modulus and
// the product.
bool crt_exponent(const elements &e, const char *name, bool exponent_known,
                  const mpz_t d, const mpz_t public_exponent, const mpz_t prime,
                  mpz_t x, mpz_t r, mpz_t t) {
  mpz_sub_ui(r, prime, 1);
  const kestrel_buffer *given = value(e, name);
  if (given == nullptr) {
    mpz_tdiv_r(x, d, r);
  } else {
    set_number(x, *given);
    if (mpz_cmp(x, r) >= 0)
      return false;
  }
  mp_bitcnt_t twos = mpz_scan1(r, 0);
  mpz_tdiv_q_2exp(r, r, twos);
  if (given != nullptr && !exponent_known &&
      (mpz_congruent_2exp_p(d, x, twos) == 0 || mpz_congruent_p(d, x, r) == 0))
    return false;
  mpz_mul(t, public_exponent, x);
  mpz_sub_ui(t, t, 1);
  return mpz_divisible_2exp_p(t, twos) != 0 && mpz_divisible_p(t, r) != 0;
}

// RSA: n = p q, e d = 1 mod lcm(p - 1, q - 1), p the larger prime, and
// the CRT values for that order computed, and checked where given for the
// input's order (ours: a, b, c = q^-1 mod p; libgcrypt's: u = p^-1 mod q),
// with no more than one inversion.
sexp_key_read read_rsa(const elements &e, bool private_key, kestrel_key *key) {
  kestrel_rsa_public_key *pub = &key->rsa;
  kestrel_rsa_private_key *k = &key->rsa_private;
  if (!get_numbers(e, {"n", "e"}, {pub->n, pub->e}))
    return sexp_key_read::failed;
  // A public key as every reader of one takes it: n odd and above e, and
  // e odd and at least 3.
  if (!private_key)
    return mpz_odd_p(pub->n) && mpz_cmp(pub->n, pub->e) > 0 &&
                   mpz_odd_p(pub->e) && mpz_cmp_ui(pub->e, 3) >= 0
               ? sexp_key_read::key
               : inconsistent("RSA");
  if (!get_numbers(e, {"d", "p", "q"}, {k->d, k->p, k->q}))
    return sexp_key_read::failed;
  mpz_t t, r;
  mpz_init2(t, 2 * GMP_NUMB_BITS * mpz_size(pub->n) + GMP_NUMB_BITS);
  mpz_init2(r, GMP_NUMB_BITS * mpz_size(pub->n) + GMP_NUMB_BITS);
  bool ok = mpz_cmp_ui(k->p, 1) > 0 && mpz_cmp_ui(k->q, 1) > 0 &&
            mpz_sgn(pub->e) > 0 && mpz_sgn(k->d) > 0;
  if (ok) {
    mpz_mul(t, k->p, k->q);
    ok = mpz_cmp(t, pub->n) == 0;
  }
  // e d = 1 mod lcm(p - 1, q - 1) when it holds mod p - 1 and mod q - 1,
  // where d is a and b.
  bool known = ok && exponent_shows_mod_phi(pub, k, r, t);
  ok = ok && crt_exponent(e, "a", known, k->d, pub->e, k->p, k->a, r, t) &&
       crt_exponent(e, "b", known, k->d, pub->e, k->q, k->b, r, t);
  // The coefficient for p the larger prime: q^-1 mod p. The input's own c
  // or u is checked by a product, and is that coefficient when its order
  // is p > q (c) or p < q (u).
  bool swap = ok && mpz_cmp(k->p, k->q) < 0;
  const char *given = value(e, "c") != nullptr   ? "c"
                      : value(e, "u") != nullptr ? "u"
                                                 : nullptr;
  bool computed = false;
  if (ok && given != nullptr) {
    set_number(r, *value(e, given));
    bool of_q = *given == 'c'; // c = q^-1 mod p, u = p^-1 mod q
    const __mpz_struct *modulus = of_q ? k->p : k->q;
    mpz_mul(t, r, of_q ? k->q : k->p);
    mpz_sub_ui(t, t, 1);
    ok = mpz_cmp(r, modulus) < 0 && mpz_divisible_p(t, modulus) != 0;
    if (ok && of_q != swap) {
      mpz_set(k->c, r);
      computed = true;
    }
  }
  if (ok && swap) {
    mpz_swap(k->p, k->q);
    mpz_swap(k->a, k->b);
  }
  if (ok && !computed)
    ok = mpz_invert(k->c, k->q, k->p) != 0;
  // Every number of PKCS#1 is positive: a prime 2 makes a or b zero.
  ok = ok && mpz_sgn(k->a) > 0 && mpz_sgn(k->b) > 0 && mpz_sgn(k->c) > 0;
  mpz_clears(t, r, nullptr);
  return ok ? sexp_key_read::key : inconsistent("RSA");
}

// DSA: y = g^x mod p, computed where missing and checked where given.
sexp_key_read read_dsa(const elements &e, bool private_key, kestrel_key *key) {
  kestrel_dsa_public_key *pub = &key->dsa;
  if (!get_numbers(e, {"p", "q", "g"}, {pub->p, pub->q, pub->g}))
    return sexp_key_read::failed;
  // 1 < g < p and 0 < y < p, as every reader of these keys takes them.
  bool ok = mpz_cmp_ui(pub->p, 1) > 0 && mpz_cmp_ui(pub->q, 1) > 0 &&
            mpz_cmp_ui(pub->g, 1) > 0 && mpz_cmp(pub->g, pub->p) < 0;
  if (!private_key) {
    // 1 < y < p - 1, and y in the group of order q: y^q = 1 mod p, a power
    // bounded as the private key's is.
    if (!get_numbers(e, {"y"}, {pub->y}))
      return sexp_key_read::failed;
    if (!kestrel_mpz_within(pub->p, dsa_power_bits_limit)) {
      werror("%s", too_costly_message);
      return sexp_key_read::failed;
    }
    mpz_t power;
    mpz_init(power);
    mpz_sub_ui(power, pub->p, 1);
    ok = ok && mpz_cmp_ui(pub->y, 1) > 0 && mpz_cmp(pub->y, power) < 0;
    if (ok) {
      mpz_powm(power, pub->y, pub->q, pub->p);
      ok = mpz_cmp_ui(power, 1) == 0;
    }
    mpz_clear(power);
    return ok ? sexp_key_read::key : inconsistent("DSA");
  }
  if (!get_numbers(e, {"x"}, {key->dsa_private.x}))
    return sexp_key_read::failed;
  if (!kestrel_mpz_within(pub->p, dsa_power_bits_limit)) {
    werror("%s", too_costly_message);
    return sexp_key_read::failed;
  }
  const __mpz_struct *x = key->dsa_private.x;
  // The constant-time power needs an odd modulus.
  if (!ok || !mpz_odd_p(pub->p) || mpz_sgn(x) <= 0 || mpz_cmp(x, pub->q) >= 0)
    return inconsistent("DSA");
  mpz_powm_sec(pub->y, pub->g, x, pub->p);
  mpz_t given;
  mpz_init(given);
  bool ok_y = mpz_sgn(pub->y) > 0 && agrees(e, "y", pub->y, given);
  mpz_clear(given);
  return ok_y ? sexp_key_read::key : inconsistent("DSA");
}

// Whether the (flags ...) element holds `flag`.
bool has_flag(const elements &e, const char *flag) {
  const node *flags = e.get("flags");
  for (size_t j = 1; flags != nullptr && j < flags->count; j++)
    if (is_name(text(flags->items[j]), flag))
      return true;
  return false;
}

// The elliptic-curve and Edwards keys of the ecc forms.
sexp_key_read read_ecc(const elements &e, bool private_key, kestrel_key *key) {
  const kestrel_buffer *name = value(e, "curve");
  if (name == nullptr)
    return not_a_key("missing `%s'", "curve");
  kestrel_cursor curve_name = cursor_of(*name);
  const kestrel_curve *curve = kestrel_curve_by_name(&curve_name);
  if (curve == nullptr) {
    werror("Unsupported elliptic curve `%s'.\n",
           printable(text(*name)).c_str());
    return sexp_key_read::failed;
  }
  key->algorithm = curve->kind == KESTREL_CURVE_WEIERSTRASS
                       ? KESTREL_KEY_ALGORITHM_EC
                       : KESTREL_KEY_ALGORITHM_CURVE;
  const kestrel_buffer *q = value(e, "q"), *d = value(e, "d");
  if (q == nullptr && !private_key)
    return not_a_key("missing `%s'", "q");
  if (d == nullptr && private_key)
    return not_a_key("missing `%s'", "d");
  // Without the flag, an Ed25519 d is a scalar to libgcrypt, which then
  // refuses the key, not the seed read here: the two would make two keys
  // of one text.
  if (private_key && curve == kestrel_curve_ed25519() && !has_flag(e, "eddsa"))
    return not_a_key("Ed25519 needs `(flags eddsa)'");
  // q: an Edwards or Montgomery key with or without its 0x40 prefix.
  kestrel_cursor p =
      q == nullptr ? kestrel_cursor_of(0, nullptr) : cursor_of(*q);
  if (curve->q_prefix && p.length == curve->size + 1 && p.data[0] == 0x40)
    p = kestrel_cursor_of(p.length - 1, p.data + 1);
  kestrel_key_result r;
  if (!private_key) {
    r = kestrel_ec_key_set_public(&key->ec, curve, &p);
  } else {
    // d: a number, or a string of the curve's size, shorter ones as if
    // padded in front, in room that is wiped; X25519's is the key
    // reversed.
    kestrel_cursor secret = cursor_of(*d);
    uint8_t room[sizeof key->ec.d];
    if (curve->kind == KESTREL_CURVE_WEIERSTRASS) {
      while (secret.length > 0 && secret.data[0] == 0)
        secret = kestrel_cursor_of(secret.length - 1, secret.data + 1);
    } else if (secret.length <= curve->size) {
      uint32_t pad = curve->size - secret.length;
      memset(room, 0, pad);
      if (secret.length != 0)
        memcpy(room + pad, secret.data, secret.length);
      if (curve->kind == KESTREL_CURVE_MONTGOMERY && curve->q_prefix)
        std::reverse(room, room + curve->size);
      secret = kestrel_cursor_of(curve->size, room);
    }
    r = kestrel_ec_key_set_private(&key->ec, curve, &secret,
                                   q == nullptr ? nullptr : &p);
    kestrel_wipe(room, sizeof room);
  }
  if (r == KESTREL_KEY_OK)
    return sexp_key_read::key;
  if (r == KESTREL_KEY_MISMATCH) {
    werror("%s", mismatch_message);
    return sexp_key_read::failed;
  }
  // A private key fails for its d unless the q beside it is no point.
  bool point_fails = !private_key;
  if (private_key && q != nullptr) {
    kestrel_ec_key given;
    kestrel_ec_key_init(&given);
    point_fails =
        kestrel_ec_key_set_public(&given, curve, &p) != KESTREL_KEY_OK;
    kestrel_ec_key_clear(&given);
  }
  werror("%s",
         point_fails ? invalid_ec_public_message : invalid_ec_private_message);
  return sexp_key_read::failed;
}

constexpr const char *rsa_names[] = {"n", "e", "d", "p",    "q",
                                     "a", "b", "c", nullptr};
constexpr const char *gcrypt_rsa_names[] = {"n", "e", "d",    "p",
                                            "q", "u", nullptr};
constexpr const char *dsa_names[] = {"p", "q", "g", "y", "x", nullptr};
constexpr const char *ecc_names[] = {"curve", "flags", "q", "d", nullptr};

struct algorithm_entry {
  const char *name;
  kestrel_key_algorithm algorithm;
  const char *const *names;
  sexp_key_read (*read)(const elements &, bool, kestrel_key *);
};
constexpr algorithm_entry algorithms[] = {
    {"rsa-pkcs1", KESTREL_KEY_ALGORITHM_RSA, rsa_names, read_rsa},
    {"rsa", KESTREL_KEY_ALGORITHM_RSA, gcrypt_rsa_names, read_rsa},
    {"dsa", KESTREL_KEY_ALGORITHM_DSA, dsa_names, read_dsa},
    {"ecc", KESTREL_KEY_ALGORITHM_EC, ecc_names, read_ecc},
    {"ecdsa", KESTREL_KEY_ALGORITHM_EC, ecc_names, read_ecc},
    {"eddsa", KESTREL_KEY_ALGORITHM_EC, ecc_names, read_ecc},
};

// The key of one expression read whole.
sexp_key_read key_of(const node &top, kestrel_key *key,
                     kestrel_buffer *comment) {
  const char *kind = "not a private-key or public-key list";
  if (!top.list || top.count < 2 || top.items[0].list)
    return not_a_key(kind);
  std::string_view head = text(top.items[0]);
  if (is_name(head, "protected-private-key") ||
      is_name(head, "shadowed-private-key")) {
    werror("Protected or shadowed GnuPG keys cannot be converted; export the "
           "key in the clear first.\n");
    return sexp_key_read::failed;
  }
  bool private_key = is_name(head, "private-key");
  if (!private_key && !is_name(head, "public-key"))
    return not_a_key(kind);
  const node &algorithm = top.items[1];
  if (!algorithm.list || algorithm.count == 0 || algorithm.items[0].list)
    return not_a_key(kind);
  if (algorithm.items[0].hint)
    return not_a_key("display hint in `%s'", text(algorithm.items[0]));
  // After the algorithm's list, a (comment TEXT) as gpg-agent keeps it.
  for (size_t i = 2; i < top.count; i++) {
    const node &e = top.items[i];
    std::string_view name =
        e.list && e.count != 0 && !e.items[0].list ? text(e.items[0]) : "()";
    if (name != "comment")
      return not_a_key("unknown element `%s'", name);
    if (e.count != 2 || e.items[1].list)
      return not_a_key("`%s' is not a string", name);
    kestrel_buffer_reset(comment);
    if (!kestrel_buffer_append(comment, e.items[1].bytes.size,
                               e.items[1].bytes.contents))
      sexp_die_out_of_memory();
  }
  for (const algorithm_entry &entry : algorithms) {
    if (!is_name(text(algorithm.items[0]), entry.name))
      continue;
    elements e;
    if (!collect(algorithm, entry.names, &e))
      return sexp_key_read::failed;
    key->algorithm = entry.algorithm;
    key->has_private = private_key;
    return entry.read(e, private_key, key);
  }
  return not_a_key("unknown algorithm `%s'", text(algorithm.items[0]));
}

} // namespace

sexp_key_read read_key_sexp(sexp_parser *parser, sexp_compound_token *token,
                            key_sexp_tree *tree, kestrel_key *key,
                            kestrel_buffer *comment) {
  kestrel_buffer_reset(comment);
  // A key in canonical text read ahead whole is taken in one piece.
  sexp_canonical_text run;
  if (sexp_parse_canonical_element(parser, &run)) {
    read_canonical_tree(run, tree);
  } else {
    sexp_parse(parser, token);
    if (!read_tree(parser, token, tree))
      return sexp_key_read::end;
  }
  sexp_key_read r = key_of(tree->top, key, comment);
  // Numbers and seeds read are secrets: wipe what the tree holds.
  std::vector<node *> &pending = tree->stack;
  pending.assign(1, &tree->top);
  while (!pending.empty()) {
    node *n = pending.back();
    pending.pop_back();
    kestrel_wipe(n->bytes.contents, n->bytes.size);
    for (size_t i = 0; i < n->count; i++)
      pending.push_back(&n->items[i]);
  }
  return r;
}
