// key-recast's input a line at a time.
#include "tools/key-recast/lines.h"

#include <cerrno>
#include <cstring>

#include "tools/key-recast/armour.h"
#include "tools/misc.h"
#include "tools/stream.h"

int fail_too_large() {
  werror("Input too large.\n");
  return 0;
}

int read_line(kestrel_buffer *buffer, FILE *stream) {
  for (;;) {
    // What the stream has read ahead goes in one piece, up to the line
    // feed.
    const uint8_t *data;
    size_t n = stream_peek_buffered(stream, &data);
    if (n > 0) {
      const void *lf = memchr(data, '\n', n);
      size_t take =
          lf ? static_cast<size_t>(static_cast<const uint8_t *>(lf) - data) + 1
             : n;
      // At most what the stream holds read ahead: far below 32 bits.
      if (!kestrel_buffer_append(buffer, static_cast<uint32_t>(take), data))
        return fail_too_large();
      stream_skip_buffered(stream, take);
      if (lf)
        return 1;
      continue;
    }
    int c = getc_unlocked(stream);
    if (c == EOF)
      break;
    uint8_t byte = static_cast<uint8_t>(c);
    if (!kestrel_buffer_append(buffer, 1, &byte))
      return fail_too_large();
    if (c == '\n')
      return 1;
  }
  if (ferror_unlocked(stream)) {
    werror("Read failed: %s\n", strerror(errno));
    return 0;
  }
  return -1;
}

bool read_lines_without(kestrel_buffer *buffer, FILE *stream, uint8_t byte) {
  const uint8_t *data;
  size_t n = stream_peek_buffered(stream, &data);
  const void *stop = n > 0 ? memchr(data, byte, n) : nullptr;
  if (stop != nullptr)
    n = static_cast<size_t>(static_cast<const uint8_t *>(stop) - data);
  const void *lf = n > 0 ? memrchr(data, '\n', n) : nullptr;
  if (lf == nullptr)
    return true;
  size_t take =
      static_cast<size_t>(static_cast<const uint8_t *>(lf) - data) + 1;
  // At most what the stream holds read ahead: far below 32 bits.
  if (!kestrel_buffer_append(buffer, static_cast<uint32_t>(take), data))
    return fail_too_large() != 0;
  stream_skip_buffered(stream, take);
  return true;
}

int read_file(kestrel_buffer *buffer, FILE *stream) {
  int r;
  while ((r = read_line(buffer, stream)) == 1) {
  }
  return r == -1;
}

bool read_ssh2_block(kestrel_buffer *buffer, FILE *stream, pem_object *object) {
  kestrel_buffer_reset(buffer);
  ssh2_block block;
  ssh2_block_init(&block);
  for (;;) {
    uint32_t line_start = buffer->size;
    int r = read_line(buffer, stream);
    if (r == -1)
      werror("Invalid OpenSSH public key.\n");
    ssh2_line kind = r != 1 ? ssh2_line::header
                            : ssh2_block_line(&block, buffer->size - line_start,
                                              buffer->contents + line_start);
    if (r != 1 || kind == ssh2_line::end) {
      bool ok =
          r == 1 && (ssh2_block_finish(&block, buffer, line_start, object) ||
                     fail_too_large());
      ssh2_block_clear(&block);
      return ok;
    }
    if (kind == ssh2_line::header)
      buffer->size = line_start;
  }
}

namespace {

// Whether a line of the key file read, LF-ended or the last, holds the
// MAC's line: at its start, or after a CR inside it (CR line ends).
bool holds_mac_line(const uint8_t *line, const uint8_t *end) {
  static const char mac_header[] = "Private-MAC:";
  constexpr size_t n = sizeof mac_header - 1;
  for (;;) {
    if (static_cast<size_t>(end - line) >= n &&
        memcmp(line, mac_header, n) == 0)
      return true;
    const void *cr = memchr(line, '\r', static_cast<size_t>(end - line));
    if (cr == nullptr)
      return false;
    line = static_cast<const uint8_t *>(cr) + 1;
  }
}

} // namespace

bool read_ppk_file(kestrel_buffer *buffer, FILE *stream, bool more,
                   pem_object *object) {
  uint32_t line_start = 0;
  while (more && !holds_mac_line(buffer->contents + line_start,
                                 buffer->contents + buffer->size)) {
    line_start = buffer->size;
    int r = read_line(buffer, stream);
    if (r == 0)
      return false;
    more = r == 1;
  }
  object->kind = KIND_PPK;
  object->body_start = 0;
  object->body_length = buffer->size;
  return true;
}
