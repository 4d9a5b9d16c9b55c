// kestrel-noise: an endless stream of bytes from Knuth's lagged Fibonacci
// generator, seeded from the one argument or from the clock.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cryptolib/kestrel.h"

namespace {

[[noreturn]] void usage() {
  fputs("Usage: noise [SEED]\n", stderr);
  exit(EXIT_FAILURE);
}

} // namespace

int main(int argc, char **argv) {
  uint32_t seed;
  if (argc < 2) {
    seed = static_cast<uint32_t>(time(nullptr));
  } else {
    if (argc > 2)
      usage();
    seed = static_cast<uint32_t>(atoi(argv[1]));
    if (seed == 0)
      usage();
  }

  kestrel_knuth_lfib_ctx state;
  kestrel_knuth_lfib_init(&state, seed);
  // Each block is generated, written and flushed as a unit, so a failing
  // output is seen within one block. A failure ends the run silently.
  uint8_t block[500];
  for (;;) {
    kestrel_knuth_lfib_random(&state, sizeof block, block);
    if (fwrite(block, 1, sizeof block, stdout) < sizeof block)
      return EXIT_FAILURE;
    if (fflush(stdout) != 0)
      return EXIT_FAILURE;
  }
}
