// Helpers shared by the programs: failure reports, allocation and the
// token character table.
#pragma once

#include <cstddef>
#include <cstdint>

// Prints the message on standard error and exits with status 1; buffered
// standard output is still flushed.
[[noreturn]] void die(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

#ifdef KESTREL_DIE_HANDLER
// Only in the build of these helpers for the fuzz targets and this file's
// test (tools_misc_handler); the programs have no such hook. A fuzz target
// sets it to end the run of one input and go on with the next: die calls
// it after the message, and exits as usual should it return.
extern void (*die_handler)();
#endif

// Prints the message on standard error and returns.
void werror(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Never returns null: when memory runs out it prints "Virtual memory
// exhausted.\n" and exits with status 1 at once.
void *xalloc(size_t size);

// Flushes standard output; a failure, or an error left from an earlier
// write, ends the run with "Write failed: %s\n".
void flush_stdout_or_die();

// Nonzero exactly for the ASCII letters, digits and "*+-./:=_". Only for
// characters below 128: callers test the top bit first.
inline constexpr uint8_t sexp_token_chars[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, // 0x20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, // 0x30
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 0x40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, // 0x50
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 0x60
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, // 0x70
};
