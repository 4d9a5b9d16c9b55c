// Wiping of secrets.
#pragma once

#include <cstddef>
#include <cstring>

// Overwrites secrets so that the compiler cannot leave the stores out: the
// C library's memset, fast on any length, then a barrier that makes the
// compiler assume the bytes are read.
inline void kestrel_wipe(void *bytes, size_t length) {
  if (length == 0)
    return;
  memset(bytes, 0, length);
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}
