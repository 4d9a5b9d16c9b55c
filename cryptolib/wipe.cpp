// Wiping of secrets, through libcrypto's cleanse, which is never left out.
#include "cryptolib/wipe.h"

#include <openssl/crypto.h>

void kestrel_wipe(void *bytes, size_t length) {
  OPENSSL_cleanse(bytes, length);
}
