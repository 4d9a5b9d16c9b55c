/* bench/key-recast.sh's peer for elliptic-curve and Edwards keys: reads
   every PEM private key of a file with OpenSSL's PEM reader and checks
   each with EVP_PKEY_pairwise_check, the work key-recast -x does on the
   same keys (read them, check the public key against the private one).
   Prints the number of keys read and checked. */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_and_check FILE\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "r");
  if (f == NULL) {
    perror(argv[1]);
    return 1;
  }
  long keys = 0;
  EVP_PKEY *key;
  while ((key = PEM_read_PrivateKey(f, NULL, NULL, NULL)) != NULL) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, NULL);
    if (ctx == NULL || EVP_PKEY_pairwise_check(ctx) != 1) {
      fprintf(stderr, "key %ld fails its check\n", keys + 1);
      return 1;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    keys++;
  }
  fclose(f);
  printf("%ld\n", keys);
  return 0;
}
