// What one key may cost key-recast, in either direction: the numbers of
// keys that are computed from others are checked against these before any
// work, and a key beyond them is too costly (tools/key-recast/messages.h).
// The key derivations of encrypted keys have limits of their own, beside
// the extended conversions that read them.
#pragma once

// The most bits of the RSA and DSA numbers of keys that are computed from
// others: a larger key is "too costly".
constexpr unsigned key_bits_limit = 16384;
// The most bits of the numbers of a DSA key whose y = g^x mod p is
// computed, OpenSSL's own limit on DSA keys: a power mod a larger p takes
// seconds.
constexpr unsigned dsa_power_bits_limit = 10000;
