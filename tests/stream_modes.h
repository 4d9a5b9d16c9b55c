// Streams in each of stdio's buffering modes, for running the converter's
// reader and writer in every mode against the fully buffered result. They
// behave as streams on a file or a terminal do: setvbuf's mode is honoured
// and every flush reaches the sink. (An open_memstream stream is not such
// a stream: it ignores line buffering and fails unbuffered.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

enum stream_mode : uint32_t {
  STREAM_FULLY_BUFFERED = 0,
  STREAM_LINE_BUFFERED = 1,
  STREAM_UNBUFFERED = 2,
  STREAM_SMALL_BUFFER = 3, // fully buffered in a few bytes
};

constexpr stream_mode stream_modes[4] = {
    STREAM_FULLY_BUFFERED, STREAM_LINE_BUFFERED, STREAM_UNBUFFERED,
    STREAM_SMALL_BUFFER};

constexpr const char *stream_mode_names[4] = {"fully buffered", "line buffered",
                                              "unbuffered", "small buffer"};

// What a read stream hands out: `size` bytes at `data`, at most `step` a
// read, as a pipe that delivers a few bytes at a time does.
struct stream_source {
  const uint8_t *data;
  size_t size;
  size_t step;
  size_t pos = 0;
  char small[7] = {};
};

// What a write stream has delivered so far.
struct stream_sink {
  std::string data;
  char small[7] = {};
};

namespace stream_modes_detail {

inline void set_mode(FILE *stream, stream_mode mode, char (&small)[7]) {
  switch (mode) {
  case STREAM_FULLY_BUFFERED:
    setvbuf(stream, nullptr, _IOFBF, 0);
    break;
  case STREAM_LINE_BUFFERED:
    setvbuf(stream, nullptr, _IOLBF, 0);
    break;
  case STREAM_UNBUFFERED:
    setvbuf(stream, nullptr, _IONBF, 0);
    break;
  case STREAM_SMALL_BUFFER:
    setvbuf(stream, small, _IOFBF, sizeof small);
    break;
  }
}

inline ssize_t read_source(void *cookie, char *buffer, size_t size) {
  auto *source = static_cast<stream_source *>(cookie);
  size_t n = source->size - source->pos;
  if (n > size)
    n = size;
  if (n > source->step)
    n = source->step;
  if (n != 0)
    memcpy(buffer, source->data + source->pos, n);
  source->pos += n;
  return static_cast<ssize_t>(n);
}

inline ssize_t write_sink(void *cookie, const char *buffer, size_t size) {
  static_cast<stream_sink *>(cookie)->data.append(buffer, size);
  return static_cast<ssize_t>(size);
}

} // namespace stream_modes_detail

// A read stream over `source` in `mode`. With `pushback`, the first byte
// is not read from the source but pushed back with ungetc before anything
// is read, so that it comes from stdio's pushback area. `close`, if given,
// runs when the stream is closed.
inline FILE *open_source(stream_source *source, stream_mode mode, bool pushback,
                         cookie_close_function_t *close = nullptr) {
  if (source->step == 0)
    source->step = 1;
  bool push = pushback && source->size > 0;
  if (push)
    source->pos = 1;
  FILE *stream = fopencookie(
      source, "r", {stream_modes_detail::read_source, nullptr, nullptr, close});
  if (stream == nullptr)
    return nullptr;
  stream_modes_detail::set_mode(stream, mode, source->small);
  if (push)
    ungetc(source->data[0], stream);
  return stream;
}

// A write stream into `sink` in `mode`.
inline FILE *open_sink(stream_sink *sink, stream_mode mode) {
  FILE *stream = fopencookie(
      sink, "w", {nullptr, stream_modes_detail::write_sink, nullptr, nullptr});
  if (stream != nullptr)
    stream_modes_detail::set_mode(stream, mode, sink->small);
  return stream;
}
