// Direct access to a stdio stream's buffer.
//
// Why: tree-recast has to move bytes at close to the speed of a plain copy.
// A call into stdio for every byte, or an fread or fwrite for every short
// string, costs several times that, so the converter's reader scans the
// bytes the stream has read ahead where they lie, and its writer copies
// short pieces straight into the stream's buffer. key-recast's line reader
// scans its input the same way.
//
// When a caller may use them: on a stream that this thread alone uses
// through the unlocked functions, and only as a shortcut that stdio itself
// would have taken. Every result is exactly what getc_unlocked and
// putc_unlocked would give:
//   - stream_peek_buffered hands out the bytes that the next getc_unlocked
//     calls would return without refilling the buffer; stream_skip_buffered
//     consumes the first n of them (n at most what the peek gave). This
//     holds in every buffering mode and after ungetc, where the pointers
//     describe the pushed-back bytes. When nothing is read ahead the peek
//     gives 0 and the caller reads on with getc_unlocked or fread_unlocked,
//     which refill the buffer.
//   - stream_room_buffered gives room only on a fully buffered stream that
//     is writing and has n bytes of room left: the one case in which n
//     calls of putc_unlocked would only store the bytes there. A
//     line-buffered stream (a terminal) flushes at each line feed and an
//     unbuffered one writes at once, so for them, and for a full buffer,
//     it gives null and the caller writes through putc_unlocked or
//     fwrite_unlocked, which flush as stdio does. stream_room_left gives
//     all the room there is, on the same terms.
//
// What they assume of the C library: glibc's FILE, whose read and write
// pointer pairs (_IO_read_ptr/_IO_read_end, _IO_write_ptr/_IO_write_end)
// are the ones its getc_unlocked and putc_unlocked macros use, and whose
// _flags mark an unbuffered stream with 0x2 and a line-buffered one with
// 0x200 (libio's _IO_UNBUFFERED and _IO_LINE_BUF, which the headers no
// longer export). Elsewhere the peek gives 0 and the room null, and the
// callers take the portable path for every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef __GLIBC__
namespace stream_detail {
constexpr int unbuffered_flag = 0x2;      // libio's _IO_UNBUFFERED
constexpr int line_buffered_flag = 0x200; // libio's _IO_LINE_BUF
} // namespace stream_detail
#endif

inline size_t stream_peek_buffered(FILE *stream, const uint8_t **data) {
#ifdef __GLIBC__
  *data = reinterpret_cast<const uint8_t *>(stream->_IO_read_ptr);
  ptrdiff_t n = stream->_IO_read_end - stream->_IO_read_ptr;
  return n > 0 ? static_cast<size_t>(n) : 0;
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

// All the room the stream's buffer has left, *n bytes of it, where n calls
// of putc_unlocked would only store the bytes there; null (and *n 0) where
// they would not. After writing there, stream_commit_buffered counts the
// first bytes as put (no more than the room given).
inline uint8_t *stream_room_left(FILE *stream, size_t *n) {
  *n = 0;
#ifdef __GLIBC__
  using namespace stream_detail;
  if (stream->_flags & (unbuffered_flag | line_buffered_flag))
    return nullptr;
  ptrdiff_t room = stream->_IO_write_end - stream->_IO_write_ptr;
  if (room <= 0)
    return nullptr;
  *n = static_cast<size_t>(room);
  return reinterpret_cast<uint8_t *>(stream->_IO_write_ptr);
#else
  (void)stream;
  return nullptr;
#endif
}

// The same where the room holds n bytes, or null.
inline uint8_t *stream_room_buffered(FILE *stream, size_t n) {
  size_t room;
  uint8_t *out = stream_room_left(stream, &room);
  return room >= n ? out : nullptr;
}

inline void stream_commit_buffered(FILE *stream, size_t n) {
#ifdef __GLIBC__
  stream->_IO_write_ptr += n;
#else
  (void)stream, (void)n;
#endif
}
