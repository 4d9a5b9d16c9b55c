// The failure report of the invariant check.
#include "cryptolib/check.h"

#include <cstdio>
#include <cstdlib>

void kestrel_check_failed(const char *condition, const char *file, int line) {
  fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, condition);
  abort();
}
