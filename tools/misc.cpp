// Failure reports and allocation shared by the programs.
#include "tools/misc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef KESTREL_DIE_HANDLER
// Prints failures on standard error, ends the run where the caller could not go on, and wraps
// malloc and fflush so that callers need no failure checks.
void (*die_handler)() = nullptr;
#endif

void die(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
#ifdef KESTREL_DIE_HANDLER
  if (die_handler)
    die_handler();
#endif
  exit(EXIT_FAILURE);
}

void werror(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void *xalloc(size_t size) {
  // A size of zero asks for one byte, since malloc(0) may return null, which would pass for
  // exhaustion.
  void *p = malloc(size != 0 ? size : 1);
  if (p == nullptr) {
    fputs("Virtual memory exhausted.\n", stderr);
    exit(EXIT_FAILURE);
  }
  return p;
}

void flush_stdout_or_die() {
  if (fflush(stdout) != 0 || ferror(stdout))
    die("Write failed: %s\n", strerror(errno));
}
