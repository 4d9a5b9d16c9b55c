// The peer of tree-recast --hash=sha256 on canonical input: maps the
// input, finds each top-level expression by its parentheses and length
// prefixes alone, hashes it with OpenSSL's low-level SHA-256 calls and
// prints the digest in hexadecimal, a line each. It checks nothing more
// than it needs to find the ends.
//
//   walk_hash FILE
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: walk_hash FILE\n", stderr);
    return 1;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  const auto *p = static_cast<const unsigned char *>(
      size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr);
  if (size && p == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  const char *hex = "0123456789abcdef";
  size_t i = 0;
  while (i < size) {
    size_t start = i;
    size_t depth = 0;
    do {
      unsigned char c = p[i];
      if (c == '(') {
        depth++;
        i++;
      } else if (c == ')') {
        depth--;
        i++;
      } else if (c >= '0' && c <= '9') {
        size_t length = 0;
        while (i < size && p[i] >= '0' && p[i] <= '9')
          length = length * 10 + (p[i++] - '0');
        i += 1 + length; // the colon and the bytes
      } else {
        fputs("walk_hash: not canonical\n", stderr);
        return 1;
      }
    } while (depth != 0 && i < size);
    if (i > size) {
      fputs("walk_hash: truncated\n", stderr);
      return 1;
    }
    SHA256_CTX context;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Init(&context);
    SHA256_Update(&context, p + start, i - start);
    SHA256_Final(digest, &context);
    char line[2 * SHA256_DIGEST_LENGTH + 1];
    for (int k = 0; k < SHA256_DIGEST_LENGTH; k++) {
      line[2 * k] = hex[digest[k] >> 4];
      line[2 * k + 1] = hex[digest[k] & 15];
    }
    line[2 * SHA256_DIGEST_LENGTH] = '\n';
    fwrite(line, 1, sizeof line, stdout);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
