/* Copies standard input to standard output one byte at a time through the
   unlocked stdio macros: the floor for a filter that reads and writes a
   character at a time. */
#include <stdio.h>

int main(void) {
  int c;
  while ((c = getc_unlocked(stdin)) != EOF)
    if (putc_unlocked(c, stdout) == EOF)
      return 1;
  return fflush(stdout) != 0;
}
