/* The floor of a program's start-up: a C program that links OpenSSL's
   libcrypto, as every one of ours does, and hashes nothing. */
#include <openssl/evp.h>

int main(void) { return EVP_MD_get_size(EVP_sha256()) == 0; }
