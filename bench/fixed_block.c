/* Writes and flushes a fixed 500-byte block in a loop, as kestrel-noise
   writes its blocks, until the output fails: the floor for kestrel-noise,
   whose generator should cost next to nothing beside its writes. */
#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char block[500];
  memset(block, 0x5a, sizeof block);
  for (;;) {
    if (fwrite(block, 1, sizeof block, stdout) < sizeof block)
      return 1;
    if (fflush(stdout) != 0)
      return 1;
  }
}
