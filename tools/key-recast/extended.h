// key-recast -x's conversions of the containers beyond RSA's and DSA's
// structures: PKCS#8, SEC1 and the SubjectPublicKeyInfo of elliptic-curve
// and Edwards keys, OpenSSH's private keys and public key blobs, PuTTY's
// key files, and the decryption of encrypted PKCS#8 and PEM. A container whose
// key is one of the driver's structures (an RSAPrivateKey inside PKCS#8, any
// key inside an encryption) is opened and handed back for the driver to
// convert: calls run from the driver to here, never back.
#pragma once

#include <cstdint>

#include "cryptolib/kestrel.h"
#include "cryptolib/osprey.h"
#include "tools/key-recast.h"
#include "tools/key-recast/armour.h"

// What became of one object's conversion, where more can happen than
// converted or not.
enum class conversion : uint32_t {
  converted,   // its S-expression is in the buffer
  failed,      // reported
  unsupported, // a key algorithm that is not converted, reported
  skipped,     // a key type that is not converted, reported and passed over
  opened,      // a container whose key object is for the driver to convert
};

// A key object found inside a container, for the driver to convert: its
// type, its DER bytes in the caller's buffer, and the label of the
// encrypted object it was deciphered from, or null.
struct inner_object {
  object_type type;
  uint32_t length;
  uint8_t *data;
  const char *decrypted;
};

// After decryption, a structure that does not parse means the passphrase
// was wrong: `decrypted` is then the object's label, else null.
void report_invalid(const char *decrypted, const char *message);

// A SEC1 ECPrivateKey, which must name its curve; `decrypted` as for
// report_invalid.
conversion convert_ec_private_key(kestrel_buffer *buffer, uint32_t length,
                                  const uint8_t *data, const char *decrypted);

// A SubjectPublicKeyInfo of an elliptic-curve or Edwards key.
conversion convert_ec_public_key_info(kestrel_buffer *buffer,
                                      const kestrel_public_key_info *info);

// A PrivateKeyInfo: its DSA key gets y computed; with `extended`, its
// elliptic-curve and Edwards keys are read too. Its RSA key is opened:
// `inner` gets the RSAPrivateKey inside, for the driver to convert as an
// RSA PRIVATE KEY.
conversion convert_private_key_info(kestrel_buffer *buffer, uint32_t length,
                                    uint8_t *data, bool extended,
                                    const char *decrypted, inner_object *inner);

// An openssh-key-v1 container of one key; an encrypted one deciphered in
// place with the run's passphrase, its cipher, kdf and cost checked before
// the passphrase is asked for.
conversion convert_openssh_private_key(kestrel_buffer *buffer, uint32_t length,
                                       uint8_t *data,
                                       const convert_options *options);

// A PuTTY key file, its text in place: its MAC checked, an encrypted one
// deciphered with the run's passphrase, its version, key type, encryption
// and derivation's cost checked before the passphrase is asked for.
conversion convert_ppk(kestrel_buffer *buffer, uint32_t length, uint8_t *text,
                       const convert_options *options);

// An OpenSSH public key blob, and its line's comment (none when empty),
// written in a (comment TEXT) element (an RSA key in libgcrypt's form
// with `gcrypt`); a key type that is not converted is reported and
// skipped.
conversion convert_ssh_public_key(kestrel_buffer *buffer, uint32_t length,
                                  const uint8_t *blob, uint32_t comment_length,
                                  const uint8_t *comment, bool gcrypt);

// An EncryptedPrivateKeyInfo, its structure and its costs checked before
// the passphrase is asked for: opened, with the PrivateKeyInfo deciphered
// in place in `inner`.
conversion decrypt_private_key_info(uint32_t length, uint8_t *data,
                                    const convert_options *options,
                                    const char *label, inner_object *inner);

// The RFC 1421 encrypted PEM body of a key of `type` (its DEK-Info value
// where `encryption` says, in the buffer): opened, with the key
// deciphered in place in `inner`.
conversion decrypt_pem(const kestrel_buffer *buffer, object_type type,
                       const pem_encryption &encryption, uint32_t length,
                       uint8_t *data, const convert_options *options,
                       const char *label, inner_object *inner);

// Whether a key algorithm is an elliptic-curve or Edwards one, read here.
bool is_ec_algorithm(kestrel_key_algorithm algorithm);

// Whether the S-expression is a private key and standard output a
// terminal, where it would show and stay in the scrollback: then it is
// refused, reported.
bool refuse_private_key_on_terminal(const kestrel_buffer *sexp);
