// What one key may cost key-recast, in either direction: the numbers of
// keys that are computed from others are checked against these before any
// work. (The key derivations of encrypted keys have limits of their own,
// which the reading driver sets.)
#pragma once

// The most bits of the RSA and DSA numbers of keys that are computed from
// others: a larger key is "too costly".
constexpr unsigned key_bits_limit = 16384;
// The most bits of the numbers of a DSA key whose y = g^x mod p is
// computed, OpenSSL's own limit on DSA keys: a power mod a larger p takes
// seconds.
constexpr unsigned dsa_power_bits_limit = 10000;
// What a key beyond these limits, or a derivation beyond its own, is told.
inline constexpr char too_costly_message[] =
    "Key too costly to derive or compute.\n";
