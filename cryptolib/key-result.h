// What a key reader of the public-key layer found, one vocabulary for
// every reader: DER, SEC1, PKCS#8, OpenSSH's and PuTTY's.
#pragma once

#include <cstdint>

// INVALID is for the structure the reader reads.
enum kestrel_key_result : uint32_t {
  KESTREL_KEY_INVALID = 0,
  KESTREL_KEY_OK = 1,
  KESTREL_KEY_TOO_COSTLY = 2, // a number beyond the bound
  // Elliptic-curve and Edwards keys (cryptolib/ec.h):
  KESTREL_KEY_BAD_EC = 3,   // key material malformed, off the curve, out of
                            // range or of a wrong length
  KESTREL_KEY_MISMATCH = 4, // a public key that is not the private key's
  KESTREL_KEY_EXPLICIT_CURVE = 5,    // curve parameters, not a name
  KESTREL_KEY_UNSUPPORTED_CURVE = 6, // a named curve we lack
  // OpenSSH's private keys (cryptolib/ssh.h):
  KESTREL_KEY_ENCRYPTED = 7,               // a cipher other than "none"
  KESTREL_KEY_UNSUPPORTED = 8,             // a key type we do not read
  KESTREL_KEY_SECURITY_KEY = 9,            // one that holds no private key
  KESTREL_KEY_UNSUPPORTED_ENCRYPTION = 10, // a cipher or kdf we lack
  KESTREL_KEY_WRONG_PASSPHRASE = 11,       // what it deciphered is no key
  // PuTTY's key files (cryptolib/ppk.h):
  KESTREL_KEY_OUT_OF_MEMORY = 12, // a derivation's memory was refused
};
