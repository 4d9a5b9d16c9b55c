// The messages both of key-recast's directions give about a key, each
// written once.
#pragma once

// A key beyond the limits of tools/key-recast/limits.h, or a derivation
// beyond its own.
inline constexpr char too_costly_message[] =
    "Key too costly to derive or compute.\n";
inline constexpr char mismatch_message[] =
    "Public key does not match the private key.\n";
// An RSA key whose primes have no inverse, which libgcrypt's form needs.
inline constexpr char inconsistent_rsa_message[] = "Inconsistent RSA key.\n";
inline constexpr char invalid_ec_private_message[] =
    "Invalid EC private key.\n";
inline constexpr char invalid_ec_public_message[] = "Invalid EC public key.\n";
inline constexpr char private_key_on_terminal_message[] =
    "Refusing to write a private key to a terminal; use --output=FILE or a "
    "redirection.\n";
