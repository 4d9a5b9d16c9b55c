// Elliptic-curve and Edwards keys: the curve table, the key record's
// checks, made with libcrypto's curve arithmetic, the reader and writer
// of SEC1's structure, and the key's S-expression.
#include "cryptolib/ec.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstring>

#include "cryptolib/der-write.h"
#include "cryptolib/der.h"
#include "cryptolib/sexp-write.h"
#include "cryptolib/wipe.h"

namespace {

// The identifier arrays hold just the content octets, without tag or length, which is what
// `kestrel_cursor_is` compares and `kestrel_der_put` wraps.
constexpr uint8_t p256_oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr uint8_t p384_oid[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t p521_oid[] = {0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t secp256k1_oid[] = {0x2b, 0x81, 0x04, 0x00, 0x0a};
constexpr uint8_t x25519_oid[] = {0x2b, 0x65, 0x6e};
constexpr uint8_t x448_oid[] = {0x2b, 0x65, 0x6f};
constexpr uint8_t ed25519_oid[] = {0x2b, 0x65, 0x70};
constexpr uint8_t ed448_oid[] = {0x2b, 0x65, 0x71};

// The order is load-bearing: `group_of` indexes by position, the alias table stores indices, and
// the Ed25519 and Ed448 getters take entries 4 and 5. An entry's address also serves as the
// curve's identity, so curves are compared by pointer.
constexpr kestrel_curve curves[] = {
    {"NIST P-256", nullptr, KESTREL_CURVE_WEIERSTRASS, p256_oid,
     sizeof p256_oid, "nistp256", NID_X9_62_prime256v1, 32, false},
    {"NIST P-384", nullptr, KESTREL_CURVE_WEIERSTRASS, p384_oid,
     sizeof p384_oid, "nistp384", NID_secp384r1, 48, false},
    {"NIST P-521", nullptr, KESTREL_CURVE_WEIERSTRASS, p521_oid,
     sizeof p521_oid, "nistp521", NID_secp521r1, 66, false},
    {"secp256k1", nullptr, KESTREL_CURVE_WEIERSTRASS, secp256k1_oid,
     sizeof secp256k1_oid, nullptr, NID_secp256k1, 32, false},
    {"Ed25519", "eddsa", KESTREL_CURVE_EDWARDS, ed25519_oid, sizeof ed25519_oid,
     nullptr, EVP_PKEY_ED25519, 32, true},
    {"Ed448", "eddsa", KESTREL_CURVE_EDWARDS, ed448_oid, sizeof ed448_oid,
     nullptr, EVP_PKEY_ED448, 57, false},
    {"Curve25519", "djb-tweak", KESTREL_CURVE_MONTGOMERY, x25519_oid,
     sizeof x25519_oid, nullptr, EVP_PKEY_X25519, 32, true},
    {"X448", nullptr, KESTREL_CURVE_MONTGOMERY, x448_oid, sizeof x448_oid,
     nullptr, EVP_PKEY_X448, 56, false},
};
// Must equal the number of Weierstrass entries, which have to stay in front, because it sizes the
// array that `group_of` indexes.
constexpr size_t weierstrass_curves = 4; // the table's first

// The groups of the Weierstrass curves, made once: libcrypto's set-up of
// a group costs about as much as one key's arithmetic.
const EC_GROUP *group_of(const kestrel_curve *curve) {
  // A function-local static is initialised once, even with concurrent first callers. The groups
  // live until the process ends. A creation that fails leaves null here for good, and
  // `ec_work::ready` then reports it on each use.
  static EC_GROUP *const groups[weierstrass_curves] = {
      EC_GROUP_new_by_curve_name(curves[0].nid),
      EC_GROUP_new_by_curve_name(curves[1].nid),
      EC_GROUP_new_by_curve_name(curves[2].nid),
      EC_GROUP_new_by_curve_name(curves[3].nid),
  };
  // `curve` must point into `curves` itself, at one of the first four entries; a copy of an entry
  // would make this subtraction meaningless.
  return groups[curve - curves];
}

// libcrypto's objects for one Weierstrass computation, freed together.
struct ec_work {
  // Borrowed from `group_of`'s shared array, so the destructor leaves it alone.
  const EC_GROUP *group;
  BN_CTX *ctx = BN_CTX_new();
  // `point` takes the computed or decoded public key, `given` the caller's point that it is
  // compared with.
  EC_POINT *point;
  EC_POINT *given;
  BIGNUM *scalar = BN_secure_new();
  // A constructor cannot report a failed allocation, so users call `ready` before touching any
  // member.
  explicit ec_work(const EC_GROUP *g)
      : group(g), point(EC_POINT_new(g)), given(EC_POINT_new(g)) {}
  // These libcrypto calls accept null, so a partly built object is released correctly too.
  // `BN_clear_free` zeroes the private scalar before freeing it.
  ~ec_work() {
    BN_clear_free(scalar);
    EC_POINT_free(given);
    EC_POINT_free(point);
    BN_CTX_free(ctx);
  }
  // A copy would free the same libcrypto objects twice.
  ec_work(const ec_work &) = delete;
  ec_work &operator=(const ec_work &) = delete;
  bool ready() const {
    return group != nullptr && ctx != nullptr && point != nullptr &&
           given != nullptr && scalar != nullptr;
  }
};

// A point in SEC1's uncompressed or compressed form, on the curve.
bool decode_point(ec_work *w, const kestrel_curve *curve,
                  const kestrel_cursor *bytes, EC_POINT *point) {
  // For P-256 the accepted lengths are 65 bytes after a leading 4 and 33 after a leading 2 or 3.
  // The empty case is tested first because the others read `data[0]`. libcrypto's decoder also
  // takes the hybrid forms and the one-byte point at infinity, which this test turns away.
  uint32_t n = bytes->length;
  if (n == 0 ||
      !((bytes->data[0] == 4 && n == 1 + 2 * curve->size) ||
        ((bytes->data[0] == 2 || bytes->data[0] == 3) && n == 1 + curve->size)))
    return false;
  // libcrypto refuses a point that is not on the curve.
  return EC_POINT_oct2point(w->group, point, bytes->data, n, w->ctx) == 1;
}

// Writes the uncompressed form whatever form the point came in. The largest, P-521's, takes 1 + 2
// * 66 = 133 bytes and fills `q` exactly. An encoding error yields length 0 and the point at
// infinity length 1, so the length test catches both.
bool store_point(ec_work *w, kestrel_ec_key *key, const EC_POINT *point) {
  size_t n = EC_POINT_point2oct(w->group, point, POINT_CONVERSION_UNCOMPRESSED,
                                key->q, sizeof key->q, w->ctx);
  key->q_length = static_cast<uint32_t>(n);
  return n == 1 + 2 * key->curve->size;
}

// Needs `key->curve` set and `curve->size` readable bytes. Without a prefix `at` is 0 and the copy
// overwrites the 0x40, so Ed25519 gives 33 bytes of `q` and Ed448 gives 57.
void store_raw_public(kestrel_ec_key *key, const uint8_t *bytes) {
  uint32_t at = key->curve->q_prefix ? 1 : 0;
  key->q[0] = 0x40;
  memcpy(key->q + at, bytes, key->curve->size);
  key->q_length = at + key->curve->size;
}

// Fills `d`, computes q = d * G, and then compares with `point` if there is one. `key->curve` must
// already be set.
kestrel_key_result set_weierstrass_private(kestrel_ec_key *key,
                                           const kestrel_cursor *scalar,
                                           const kestrel_cursor *point) {
  uint32_t size = key->curve->size;
  if (scalar->length > size)
    return KESTREL_KEY_BAD_EC;
  // Right-aligns the scalar: 30 bytes on P-256 become two zero bytes and then the 30. Later code
  // can therefore read `size` bytes of `d` without keeping a separate length.
  memset(key->d, 0, size - scalar->length);
  memcpy(key->d + size - scalar->length, scalar->data, scalar->length);
  // Set as soon as `d` holds key bytes, before they are checked, so it stays true after a failure
  // below; the result code tells whether the key is usable.
  key->has_private = true;
  ec_work w(group_of(key->curve));
  if (!w.ready() ||
      BN_bin2bn(key->d, static_cast<int>(size), w.scalar) == nullptr)
    return KESTREL_KEY_BAD_EC;
  // Zero would give the point at infinity, and a scalar of the group order or more would repeat
  // the public key of a smaller one.
  if (BN_is_zero(w.scalar) ||
      BN_cmp(w.scalar, EC_GROUP_get0_order(w.group)) >= 0)
    return KESTREL_KEY_BAD_EC;
  // With the two null arguments, `EC_POINT_mul` multiplies the group's generator alone.
  if (EC_POINT_mul(w.group, w.point, w.scalar, nullptr, nullptr, w.ctx) != 1 ||
      !store_point(&w, key, w.point))
    return KESTREL_KEY_BAD_EC;
  if (point == nullptr)
    return KESTREL_KEY_OK;
  // An undecodable point is BAD_EC; MISMATCH is kept for a valid point that belongs to another
  // key.
  if (!decode_point(&w, key->curve, point, w.given))
    return KESTREL_KEY_BAD_EC;
  // Comparing points, not bytes, lets a compressed `point` match. `EC_POINT_cmp` returns 0 for
  // equal, 1 for different and -1 for an error, and the last two both end as MISMATCH.
  return EC_POINT_cmp(w.group, w.point, w.given, w.ctx) == 0
             ? KESTREL_KEY_OK
             : KESTREL_KEY_MISMATCH;
}

// The Edwards and Montgomery counterpart: the secret is stored as given, with no clamping, and
// libcrypto derives the public key from it.
kestrel_key_result set_raw_private(kestrel_ec_key *key,
                                   const kestrel_cursor *secret,
                                   const kestrel_cursor *point) {
  uint32_t size = key->curve->size;
  if (secret->length != size)
    return KESTREL_KEY_BAD_EC;
  memcpy(key->d, secret->data, size);
  key->has_private = true;
  EVP_PKEY *pkey =
      EVP_PKEY_new_raw_private_key(key->curve->nid, nullptr, key->d, size);
  // 57 bytes is Ed448's public key, the longest among the raw kinds.
  uint8_t derived[57];
  size_t derived_length = sizeof derived;
  // The null test comes first so that the key is not queried when its creation failed;
  // `EVP_PKEY_free` accepts null.
  bool ok = pkey != nullptr &&
            EVP_PKEY_get_raw_public_key(pkey, derived, &derived_length) == 1 &&
            derived_length == size;
  EVP_PKEY_free(pkey);
  if (!ok)
    return KESTREL_KEY_BAD_EC;
  store_raw_public(key, derived);
  if (point == nullptr)
    return KESTREL_KEY_OK;
  // `point` is the bare public key here; one carrying the 0x40 prefix is a byte too long and gives
  // BAD_EC.
  if (point->length != size)
    return KESTREL_KEY_BAD_EC;
  return memcmp(point->data, derived, size) == 0 ? KESTREL_KEY_OK
                                                 : KESTREL_KEY_MISMATCH;
}

// The dotted form of an OBJECT IDENTIFIER's content, or "unknown" when it
// is malformed or does not fit.
void identifier_text(const kestrel_cursor *oid, char *text, size_t size) {
  // Zero also marks that no arc has been written yet, which selects the split of the first value
  // below.
  size_t used = 0;
  uint64_t arc = 0;
  // A set high bit means that more bytes of the same arc follow, so content ending in such a byte
  // is cut short.
  bool fits = oid->length > 0 && !(oid->data[oid->length - 1] & 0x80);
  for (uint32_t i = 0; fits && i < oid->length; i++) {
    // The next shift needs the top 7 of 64 bits clear, or it would lose part of the arc.
    fits = arc >> 57 == 0;
    arc = arc << 7 | (oid->data[i] & 0x7f);
    if (oid->data[i] & 0x80)
      continue;
    auto value = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    int n;
    if (used == 0) {
      // The first value packs two arcs as 40 * top + second, and top is at most 2. Bytes 2a 86 48
      // give 42, hence "1.2", then 6 * 128 + 72 = 840, hence "1.2.840". Bytes 88 37 give 1079,
      // hence "2.999".
      uint64_t top = arc < 80 ? arc / 40 : 2;
      n = snprintf(text, size, "%llu.%llu", value(top), value(arc - 40 * top));
    } else {
      n = snprintf(text + used, size - used, ".%llu", value(arc));
    }
    used += static_cast<size_t>(n);
    // `snprintf` returns the length it wanted, even when it truncated. Stopping here keeps `size -
    // used` from wrapping in a later round.
    fits = fits && used < size;
    arc = 0;
  }
  if (!fits)
    snprintf(text, size, "unknown");
}

} // namespace

const kestrel_curve *kestrel_curve_by_identifier(const kestrel_cursor *oid) {
  for (const kestrel_curve &curve : curves)
    if (kestrel_cursor_is(oid, curve.oid, curve.oid_length))
      return &curve;
  return nullptr;
}

// Curves without an SSH name hold null, which must be skipped before `strlen`.
const kestrel_curve *kestrel_curve_by_ssh_name(const kestrel_cursor *name) {
  for (const kestrel_curve &curve : curves)
    if (curve.ssh_name != nullptr &&
        kestrel_cursor_is(name, curve.ssh_name,
                          static_cast<uint32_t>(strlen(curve.ssh_name))))
      return &curve;
  return nullptr;
}

// Tries the names the S-expression writer emits first, then the aliases, so a curve's own name
// needs no alias entry.
const kestrel_curve *kestrel_curve_by_name(const kestrel_cursor *name) {
  // Each alias, and the table's curve it names.
  static constexpr struct {
    const char *name;
    // An index into `curves`; reordering that table means renumbering these.
    size_t curve;
  } aliases[] = {
      {"nistp256", 0},
      {"prime256v1", 0},
      {"secp256r1", 0},
      {"1.2.840.10045.3.1.7", 0},
      {"nistp384", 1},
      {"secp384r1", 1},
      {"1.3.132.0.34", 1},
      {"nistp521", 2},
      {"secp521r1", 2},
      {"1.3.132.0.35", 2},
      {"1.3.132.0.10", 3},
      {"1.3.101.112", 4},
      {"1.3.6.1.4.1.11591.15.1", 4},
      {"1.3.101.113", 5},
      {"X25519", 6},
      {"1.3.101.110", 6},
      {"1.3.6.1.4.1.3029.1.5.1", 6},
      {"1.3.101.111", 7},
  };
  for (const kestrel_curve &curve : curves)
    if (kestrel_cursor_is(name, curve.name,
                          static_cast<uint32_t>(strlen(curve.name))))
      return &curve;
  for (const auto &alias : aliases)
    if (kestrel_cursor_is(name, alias.name,
                          static_cast<uint32_t>(strlen(alias.name))))
      return &curves[alias.curve];
  return nullptr;
}

const kestrel_curve *kestrel_curve_ed25519() { return &curves[4]; }

const kestrel_curve *kestrel_curve_ed448() { return &curves[5]; }

// `q` and `d` are left unset; `q_length` and `has_private` say whether they hold anything.
void kestrel_ec_key_init(kestrel_ec_key *key) {
  key->curve = nullptr;
  key->q_length = 0;
  key->has_private = false;
  key->curve_text[0] = 0;
}

// Wipes all of `d` without consulting `has_private` or the curve's size. The public half stays
// usable.
void kestrel_ec_key_clear(kestrel_ec_key *key) {
  kestrel_wipe(key->d, sizeof key->d);
  key->has_private = false;
}

// The result points into `key->q`, so it is valid while the key lives and is unchanged. The key
// needs its public half: with a prefixed curve and `q_length` 0 the subtraction would wrap.
kestrel_cursor kestrel_ec_key_raw_public(const kestrel_ec_key *key) {
  uint32_t at = key->curve->q_prefix ? 1 : 0;
  return kestrel_cursor_of(key->q_length - at, key->q + at);
}

kestrel_key_result kestrel_ec_key_set_public(kestrel_ec_key *key,
                                             const kestrel_curve *curve,
                                             const kestrel_cursor *point) {
  // Set before any check, because the store helpers read the size and prefix through `key->curve`.
  key->curve = curve;
  if (curve->kind != KESTREL_CURVE_WEIERSTRASS) {
    if (point->length != curve->size)
      return KESTREL_KEY_BAD_EC;
    store_raw_public(key, point->data);
    return KESTREL_KEY_OK;
  }
  // Decoding and re-encoding turns a compressed point into the uncompressed form that `q` holds.
  ec_work w(group_of(curve));
  return w.ready() && decode_point(&w, curve, point, w.point) &&
                 store_point(&w, key, w.point)
             ? KESTREL_KEY_OK
             : KESTREL_KEY_BAD_EC;
}

kestrel_key_result kestrel_ec_key_set_private(kestrel_ec_key *key,
                                              const kestrel_curve *curve,
                                              const kestrel_cursor *scalar,
                                              const kestrel_cursor *point) {
  key->curve = curve;
  return curve->kind == KESTREL_CURVE_WEIERSTRASS
             ? set_weierstrass_private(key, scalar, point)
             : set_raw_private(key, scalar, point);
}

kestrel_key_result kestrel_ec_parameters_curve(kestrel_ec_key *key,
                                               uint32_t type,
                                               const kestrel_cursor *content,
                                               const kestrel_curve **curve) {
  if (type == KESTREL_ASN1_SEQUENCE)
    return KESTREL_KEY_EXPLICIT_CURVE;
  // An ASN.1 NULL, for parameters inherited from elsewhere, ends here as BAD_EC.
  if (type != KESTREL_ASN1_IDENTIFIER || content->length == 0)
    return KESTREL_KEY_BAD_EC;
  const kestrel_curve *named = kestrel_curve_by_identifier(content);
  if (named == nullptr) {
    // `key` is written here alone, to let the caller name the curve it cannot use.
    identifier_text(content, key->curve_text, sizeof key->curve_text);
    return KESTREL_KEY_UNSUPPORTED_CURVE;
  }
  // The table also holds the Edwards and Montgomery algorithm identifiers, which are not valid as
  // named curves. `*curve` is written on success only.
  if (named->kind != KESTREL_CURVE_WEIERSTRASS)
    return KESTREL_KEY_BAD_EC;
  *curve = named;
  return KESTREL_KEY_OK;
}

kestrel_key_result kestrel_ec_private_key_from_sec1(kestrel_ec_key *key,
                                                    const kestrel_curve *curve,
                                                    uint32_t length,
                                                    const uint8_t *data) {
  // Context-specific class plus the constructed bit, 0x8000 | 0x1000 = 0x9000 for tag [0], and
  // 0x9001 for [1].
  constexpr uint32_t explicit_0 = 0x8000 | KESTREL_ASN1_TYPE_CONSTRUCTED;
  constexpr uint32_t explicit_1 = explicit_0 | 1;
  kestrel_cursor all = kestrel_cursor_of(length, data), c, version, scalar,
                 parameters, public_key, bits;
  // The chain consumes the fields in order, so each step relies on the one before. Requiring `all`
  // to be empty rejects bytes after the SEQUENCE.
  if (!kestrel_cursor_take_der(&all, KESTREL_ASN1_SEQUENCE, &c) ||
      !kestrel_cursor_is_empty(&all) ||
      !kestrel_cursor_take_der(&c, KESTREL_ASN1_INTEGER, &version) ||
      !kestrel_cursor_is(&version, "\x01", 1) ||
      !kestrel_cursor_take_der(&c, KESTREL_ASN1_OCTETSTRING, &scalar))
    return KESTREL_KEY_INVALID;
  // Each field may be absent, but the order is fixed: a [0] after [1] stays unread in `c` and
  // makes the key INVALID.
  bool has_parameters = kestrel_cursor_take_der(&c, explicit_0, &parameters);
  bool has_public = kestrel_cursor_take_der(&c, explicit_1, &public_key);
  if (!kestrel_cursor_is_empty(&c))
    return KESTREL_KEY_INVALID;
  if (has_parameters) {
    uint32_t type;
    kestrel_cursor content;
    if (!kestrel_cursor_take_der_any(&parameters, &type, &content) ||
        !kestrel_cursor_is_empty(&parameters))
      return KESTREL_KEY_INVALID;
    const kestrel_curve *named = nullptr;
    kestrel_key_result r =
        kestrel_ec_parameters_curve(key, type, &content, &named);
    if (r != KESTREL_KEY_OK)
      return r;
    // Pointer comparison suffices because the lookups return entries of the one table; the
    // caller's `curve` must come from them as well.
    if (curve != nullptr && named != curve)
      return KESTREL_KEY_BAD_EC;
    curve = named;
  }
  if (curve == nullptr)
    return KESTREL_KEY_BAD_EC;
  // The public key: a BIT STRING with no unused bits around the point.
  kestrel_cursor point;
  // The first content byte counts the unused bits. A P-256 point arrives as 66 bytes, a 0 and then
  // the 65 of the point. `bits` is set only if this take succeeds, so the tests on it come after.
  if (has_public &&
      (!kestrel_cursor_take_der(&public_key, KESTREL_ASN1_BITSTRING, &bits) ||
       !kestrel_cursor_is_empty(&public_key) || bits.length < 1 ||
       bits.data[0] != 0))
    return KESTREL_KEY_INVALID;
  if (has_public)
    point = kestrel_cursor_of(bits.length - 1, bits.data + 1);
  return kestrel_ec_key_set_private(key, curve, &scalar,
                                    has_public ? &point : nullptr);
}

// Expects a complete key: `curve`, `d` and `q` are read without consulting `has_private`.
bool kestrel_ec_private_key_to_sec1(kestrel_buffer *buffer,
                                    const kestrel_ec_key *key,
                                    bool with_curve) {
  const kestrel_curve *curve = key->curve;
  uint32_t start = kestrel_der_open(buffer, 0x30);
  bool ok = kestrel_der_put_small(buffer, 1) &&
            kestrel_der_put(buffer, 0x04, curve->size, key->d);
  if (ok && with_curve) {
    uint32_t parameters = kestrel_der_open(buffer, 0xa0);
    ok = kestrel_der_put(buffer, 0x06, curve->oid_length, curve->oid) &&
         kestrel_der_close(buffer, parameters);
  }
  // The extra leading zero is the BIT STRING's count of unused bits, the byte the reader above
  // strips.
  uint8_t bits[sizeof key->q + 1] = {0};
  memcpy(bits + 1, key->q, key->q_length);
  uint32_t point = kestrel_der_open(buffer, 0xa1);
  // The inner element is closed before the SEQUENCE that contains it.
  return ok && kestrel_der_put(buffer, 0x03, key->q_length + 1, bits) &&
         kestrel_der_close(buffer, point) && kestrel_der_close(buffer, start);
}

uint32_t kestrel_ec_keypair_to_sexp(kestrel_buffer *buffer,
                                    const kestrel_ec_key *key,
                                    bool with_private) {
  const kestrel_curve *curve = key->curve;
  bool private_key = with_private && key->has_private;
  // d as written: at most a sign byte and the scalar.
  uint8_t d[sizeof key->d + 1];
  uint32_t d_length = curve->size;
  if (curve->kind == KESTREL_CURVE_WEIERSTRASS) {
    // Stopping at `skip + 1` keeps at least one byte. On P-256, a scalar stored as 00 00 9c ...
    // skips two; 9c has its top bit set and would read as negative, so a zero goes in front and
    // `d_length` is 32 - 2 + 1 = 31.
    uint32_t skip = 0;
    while (skip + 1 < curve->size && key->d[skip] == 0)
      skip++;
    bool sign = key->d[skip] & 0x80;
    d[0] = 0;
    memcpy(d + (sign ? 1 : 0), key->d + skip, curve->size - skip);
    d_length = curve->size - skip + (sign ? 1 : 0);
  } else if (curve->kind == KESTREL_CURVE_MONTGOMERY && curve->q_prefix) {
    // X25519: clamped, then reversed.
    for (uint32_t i = 0; i < 32; i++)
      d[i] = key->d[31 - i];
    // The bytes are already reversed, so the masks sit at mirrored indices: X25519 clears the low
    // three bits of its first byte, now `d[31]`, and fixes the top two of its last, now `d[0]`.
    // `key->d` itself stays unclamped.
    d[31] &= 248;
    d[0] &= 127;
    d[0] |= 64;
  } else {
    memcpy(d, key->d, curve->size);
  }
  // Remembered to undo a partial write and to work out the length appended.
  uint32_t start = buffer->size;
  // Writes one (name value) pair, stopping at the first append that fails.
  auto list = [&](const char *name, uint32_t length, const void *bytes) {
    return kestrel_buffer_append(buffer, 1, "(") &&
           kestrel_sexp_append_name(buffer, name) &&
           kestrel_sexp_append_string(buffer, bytes, length) &&
           kestrel_buffer_append(buffer, 1, ")");
  };
  auto text_list = [&](const char *name, const char *text) {
    return list(name, static_cast<uint32_t>(strlen(text)), text);
  };
  bool ok = kestrel_buffer_append(buffer, 1, "(") &&
            kestrel_sexp_append_name(buffer, private_key ? "private-key"
                                                         : "public-key") &&
            kestrel_buffer_append(buffer, 1, "(") &&
            kestrel_sexp_append_name(buffer, "ecc") &&
            text_list("curve", curve->name) &&
            (curve->flags == nullptr || text_list("flags", curve->flags)) &&
            list("q", key->q_length, key->q) &&
            (!private_key || list("d", d_length, d)) &&
            kestrel_buffer_append(buffer, 2, "))");
  // The local copy of the private key is wiped ahead of both returns, and also when just the
  // public key was written.
  kestrel_wipe(d, sizeof d);
  if (!ok) {
    // Drops whatever was appended, so a failure leaves the buffer's earlier content as its whole
    // content.
    buffer->size = start;
    return 0;
  }
  return buffer->size - start;
}
