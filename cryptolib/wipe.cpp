// Wiping of secrets: the C library's memset, which is fast on any length,
// followed by a barrier that makes the compiler assume the bytes are read,
// so that the stores are never left out.
#include "cryptolib/wipe.h"

#include <cstring>

void kestrel_wipe(void *bytes, size_t length) {
  if (length == 0)
    return;
  memset(bytes, 0, length);
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}
