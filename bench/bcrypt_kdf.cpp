// bcrypt_pbkdf once, on a passphrase, a 16-byte salt, a round count and a
// length from the command line: the derivation of an encrypted OpenSSH
// key, timed by bench/bcrypt.sh against python3-bcrypt's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/bcrypt-pbkdf.h"

int main(int argc, char **argv) {
  if (argc != 4)
    return 2;
  const uint8_t salt[16] = {1};
  uint8_t out[1024];
  size_t length = strtoul(argv[3], nullptr, 10);
  if (length > sizeof out ||
      !kestrel_bcrypt_pbkdf(reinterpret_cast<const uint8_t *>(argv[1]),
                            strlen(argv[1]), salt, sizeof salt,
                            static_cast<uint32_t>(atoi(argv[2])), out, length))
    return 1;
  for (size_t i = 0; i < length; i++)
    printf("%02x", out[i]);
  printf("\n");
  return 0;
}
