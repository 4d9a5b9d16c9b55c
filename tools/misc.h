// Helpers shared by the programs: failure reports, allocation and the
// token character table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Prints the message on standard error and exits with status 1; buffered
// standard output is still flushed.
[[noreturn]] void die(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// Null in the programs. A fuzz target sets it to end the run of one input
// and go on with the next: die calls it after the message, and exits as
// usual should it return.
extern void (*die_handler)();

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
extern const uint8_t sexp_token_chars[128];

// The bytes the stream has read ahead and not yet handed out, through the
// pointers getc_unlocked uses; stream_skip_buffered hands out the first n
// of them, as n calls of getc_unlocked would. Where the buffer cannot be
// seen the result is 0, and callers read on with getc_unlocked.
inline size_t stream_peek_buffered(FILE *stream, const uint8_t **data) {
#ifdef __GLIBC__
  *data = reinterpret_cast<const uint8_t *>(stream->_IO_read_ptr);
  return static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
#else
  (void)stream, (void)data;
  return 0;
#endif
}

inline void stream_skip_buffered(FILE *stream, size_t n) {
#ifdef __GLIBC__
  stream->_IO_read_ptr += n;
#else
  (void)stream, (void)n;
#endif
}

// Room for n bytes straight in the stream's buffer, where putc_unlocked
// would put them: a pointer to it, or null when the stream would take the
// slow way. stream_commit_buffered then counts the first n bytes written
// there as put; bytes written beyond them are not.
inline uint8_t *stream_room_buffered(FILE *stream, size_t n) {
#ifdef __GLIBC__
  if (static_cast<size_t>(stream->_IO_write_end - stream->_IO_write_ptr) < n)
    return nullptr;
  return reinterpret_cast<uint8_t *>(stream->_IO_write_ptr);
#else
  (void)stream, (void)n;
  return nullptr;
#endif
}

inline void stream_commit_buffered(FILE *stream, size_t n) {
#ifdef __GLIBC__
  stream->_IO_write_ptr += n;
#else
  (void)stream, (void)n;
#endif
}
