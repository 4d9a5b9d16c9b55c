// PBKDF2-HMAC once, ours or libcrypto's PKCS5_PBKDF2_HMAC, on a
// passphrase, a 16-byte salt, an iteration count, a length and a PRF from
// the command line, printing the key: bench/pbkdf2.sh times the two
// against each other.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/hash.h"
#include "cryptolib/pbkdf2.h"

int main(int argc, char **argv) {
  if (argc != 6)
    return 2;
  bool ours = strcmp(argv[1], "ours") == 0;
  const char *pass = argv[2];
  auto iterations = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
  size_t length = strtoul(argv[4], nullptr, 10);
  const hash_algorithm *h = &kestrel_sha256;
  const EVP_MD *md = EVP_sha256();
  if (strcmp(argv[5], "sha1") == 0) {
    h = &kestrel_sha1;
    md = EVP_sha1();
  } else if (strcmp(argv[5], "sha512") == 0) {
    h = &kestrel_sha512;
    md = EVP_sha512();
  }
  const uint8_t salt[16] = {1};
  uint8_t out[1024];
  if (length > sizeof out)
    return 2;
  bool ok = ours ? kestrel_pbkdf2_hmac(
                       h, reinterpret_cast<const uint8_t *>(pass), strlen(pass),
                       salt, sizeof salt, iterations, out, length)
                 : PKCS5_PBKDF2_HMAC(pass, static_cast<int>(strlen(pass)), salt,
                                     sizeof salt, static_cast<int>(iterations),
                                     md, static_cast<int>(length), out) == 1;
  if (!ok)
    return 1;
  for (size_t i = 0; i < length; i++)
    printf("%02x", out[i]);
  printf("\n");
  return 0;
}
