// Elliptic-curve and Edwards keys: the curves we know, the key record,
// its reader and writer of SEC1's structure (PKCS#8 and
// SubjectPublicKeyInfo are cryptolib/pkcs8.h's), and its S-expression
// writer. libcrypto does all curve arithmetic.
#pragma once

#include <cstdint>

#include "cryptolib/buffer.h"
#include "cryptolib/cursor.h"
#include "cryptolib/key-result.h"

enum kestrel_curve_kind : uint32_t {
  KESTREL_CURVE_WEIERSTRASS = 0, // ECDSA's: a named curve of id-ecPublicKey
  KESTREL_CURVE_EDWARDS = 1,     // Ed25519, Ed448
  KESTREL_CURVE_MONTGOMERY = 2,  // X25519, X448
};

struct kestrel_curve {
  const char *name;  // as the S-expression writes it
  const char *flags; // the S-expression's flags, or null
  kestrel_curve_kind kind;
  // The namedCurve, or for the other kinds RFC 8410's algorithm.
  const uint8_t *oid;
  uint32_t oid_length;
  const char *ssh_name; // OpenSSH's name of an ECDSA curve, or null
  int nid;              // libcrypto's curve, or key type
  // A Weierstrass curve's scalar is at most this long, and a point's
  // coordinates this long; the other kinds' private and public keys are
  // exactly this long.
  uint32_t size;
  bool q_prefix; // q is 0x40 and then the public key
};

// The curve of a namedCurve or an RFC 8410 algorithm identifier, or null.
const kestrel_curve *kestrel_curve_by_identifier(const kestrel_cursor *oid);
// The curve of an OpenSSH ECDSA curve name ("nistp256"), or null.
const kestrel_curve *kestrel_curve_by_ssh_name(const kestrel_cursor *name);
// The curve of a name in an ecc S-expression: the name written, or one of
// its aliases (nistp256, prime256v1, secp256r1, X25519, the dotted
// identifiers, ...), or null.
const kestrel_curve *kestrel_curve_by_name(const kestrel_cursor *name);
// Ed25519's and Ed448's, for the SSH key types ssh-ed25519 and ssh-ed448.
const kestrel_curve *kestrel_curve_ed25519();
const kestrel_curve *kestrel_curve_ed448();

// A key on one curve: q as the S-expression writes it (an uncompressed
// point, or the public key with its prefix), and the private key: a
// Weierstrass scalar big-endian in `size` bytes, an Edwards seed or a
// Montgomery key as RFC 8410 stores them. The record wipes it.
struct kestrel_ec_key {
  const kestrel_curve *curve;
  uint32_t q_length;
  uint8_t q[133];
  bool has_private;
  uint8_t d[66];
  char curve_text[80]; // the dotted identifier of an unsupported curve
};
void kestrel_ec_key_init(kestrel_ec_key *key);
void kestrel_ec_key_clear(kestrel_ec_key *key);

// An Edwards or Montgomery key's public key as RFC 8410 and OpenSSH hold
// it: q without its prefix.
kestrel_cursor kestrel_ec_key_raw_public(const kestrel_ec_key *key);

// The public key: a Weierstrass point, compressed or not, which must lie
// on the curve, or another kind's public key of its length. BAD_EC
// otherwise.
kestrel_key_result kestrel_ec_key_set_public(kestrel_ec_key *key,
                                             const kestrel_curve *curve,
                                             const kestrel_cursor *point);
// The private key, and the public key computed from it: a Weierstrass
// scalar of at most `size` bytes (a shorter one as if padded with zeros
// in front) with 0 < d < n, another kind's key of its length; BAD_EC
// otherwise. With `point`, which must be a public key as above, MISMATCH
// when it is not the one computed.
kestrel_key_result kestrel_ec_key_set_private(kestrel_ec_key *key,
                                              const kestrel_curve *curve,
                                              const kestrel_cursor *scalar,
                                              const kestrel_cursor *point);

// The curve that an ECParameters element names (its type and content):
// OK for a named curve we know; EXPLICIT_CURVE for specified parameters,
// UNSUPPORTED_CURVE (its dotted identifier in key->curve_text) for
// another name, BAD_EC for anything else.
kestrel_key_result kestrel_ec_parameters_curve(kestrel_ec_key *key,
                                               uint32_t type,
                                               const kestrel_cursor *content,
                                               const kestrel_curve **curve);

// RFC 5915's ECPrivateKey: version 1, the scalar, optional [0]
// ECParameters and optional [1] public key. `curve` is the curve its
// container names, or null; [0] must then agree with it, and is required
// without it. INVALID when the SEQUENCE and its fields do not parse.
kestrel_key_result kestrel_ec_private_key_from_sec1(kestrel_ec_key *key,
                                                    const kestrel_curve *curve,
                                                    uint32_t length,
                                                    const uint8_t *data);

// Appends the private key as RFC 5915's ECPrivateKey: version 1, the
// scalar in the curve's size, [0] the named curve when `with_curve`, and
// [1] the uncompressed point.
bool kestrel_ec_private_key_to_sec1(kestrel_buffer *buffer,
                                    const kestrel_ec_key *key, bool with_curve);

// Appends the key's S-expression in the canonical syntax: (public-key
// (ecc (curve NAME) [(flags FLAGS)] (q Q))) or, with `with_private` and a
// private key, (private-key (ecc ... (q Q) (d D))). D is a Weierstrass
// scalar as a number, big-endian two's complement of minimal length; an
// Edwards seed or X448 key as stored; an X25519 key clamped and
// byte-reversed, the form the ecc S-expressions give it. The bytes appended, or
// 0 when the buffer could not grow.
uint32_t kestrel_ec_keypair_to_sexp(kestrel_buffer *buffer,
                                    const kestrel_ec_key *key,
                                    bool with_private);
