// The public-key layer's key records as key-recast's conversions hold
// them: each set up by its own init and cleared by its own clear on every
// way out, numbers and all.
#pragma once

#include "cryptolib/osprey.h"

// The key records of one RSA key, cleared on every way out, the public
// one first.
struct rsa_keys {
  kestrel_rsa_public_key pub;
  kestrel_rsa_private_key priv;
  rsa_keys() {
    kestrel_rsa_public_key_init(&pub);
    kestrel_rsa_private_key_init(&priv);
  }
  ~rsa_keys() {
    kestrel_rsa_public_key_clear(&pub);
    kestrel_rsa_private_key_clear(&priv);
  }
  rsa_keys(const rsa_keys &) = delete;
  rsa_keys &operator=(const rsa_keys &) = delete;
};

// The same for a DSA key.
struct dsa_keys {
  kestrel_dsa_public_key pub;
  kestrel_dsa_private_key priv;
  dsa_keys() {
    kestrel_dsa_public_key_init(&pub);
    kestrel_dsa_private_key_init(&priv);
  }
  ~dsa_keys() {
    kestrel_dsa_public_key_clear(&pub);
    kestrel_dsa_private_key_clear(&priv);
  }
  dsa_keys(const dsa_keys &) = delete;
  dsa_keys &operator=(const dsa_keys &) = delete;
};

// One record of the public-key layer, set up and released by its own
// functions on every path.
template <typename Record, void (*init)(Record *), void (*clear)(Record *)>
struct held {
  Record value;
  held() { init(&value); }
  ~held() { clear(&value); }
  held(const held &) = delete;
  held &operator=(const held &) = delete;
};
using ec_keys = held<kestrel_ec_key, kestrel_ec_key_init, kestrel_ec_key_clear>;
using ssh_keys =
    held<kestrel_ssh_key, kestrel_ssh_key_init, kestrel_ssh_key_clear>;
using encryption_record =
    held<kestrel_encryption, kestrel_encryption_init, kestrel_encryption_clear>;
