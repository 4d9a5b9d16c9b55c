// Growable byte buffers, whose room is cleared before it goes back to the
// C library: buffers hold keys deciphered in place and passphrases.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "cryptolib/kestrel.h"
#include "cryptolib/wipe.h"

namespace {

// realloc that moves the bytes to a new block and clears the old one
// before freeing it; a zero length clears and frees. Null when memory ran
// out, the old block untouched.
void *clearing_realloc(void *pointer, size_t length) {
  size_t old = pointer == nullptr ? 0 : malloc_usable_size(pointer);
  void *p = nullptr;
  if (length != 0) {
    p = malloc(length);
    if (p == nullptr)
      return nullptr;
    if (old != 0)
      memcpy(p, pointer, old < length ? old : length);
  }
  kestrel_wipe(pointer, old);
  free(pointer);
  return p;
}

void *plain_realloc(void *, void *pointer, size_t length) {
  return clearing_realloc(pointer, length);
}

} // namespace

void *kestrel_xrealloc(void *, void *pointer, size_t length) {
  void *p = clearing_realloc(pointer, length);
  if (p == nullptr && length != 0) {
    fputs("Virtual memory exhausted.\n", stderr);
    exit(EXIT_FAILURE);
  }
  return p;
}

void kestrel_buffer_init(kestrel_buffer *buffer) {
  kestrel_buffer_init_realloc(buffer, nullptr, plain_realloc);
}

void kestrel_buffer_init_realloc(kestrel_buffer *buffer, void *context,
                                 kestrel_realloc_func *realloc) {
  buffer->contents = nullptr;
  buffer->alloc = 0;
  buffer->size = 0;
  buffer->realloc_context = context;
  buffer->realloc = realloc != nullptr ? realloc : plain_realloc;
}

int kestrel_buffer_grow(kestrel_buffer *buffer, uint32_t n) {
  if (n > UINT32_MAX - buffer->size)
    return 0;
  uint32_t needed = buffer->size + n;
  if (needed <= buffer->alloc)
    return 1;
  // Doubling keeps byte-at-a-time appends amortised O(1).
  uint32_t alloc =
      buffer->alloc > UINT32_MAX / 2 ? UINT32_MAX : 2 * buffer->alloc;
  if (alloc < needed)
    alloc = needed;
  if (alloc < 64)
    alloc = 64;
  void *p = buffer->realloc(buffer->realloc_context, buffer->contents, alloc);
  if (p == nullptr)
    return 0;
  buffer->contents = static_cast<uint8_t *>(p);
  buffer->alloc = alloc;
  return 1;
}

void kestrel_buffer_clear(kestrel_buffer *buffer) {
  buffer->realloc(buffer->realloc_context, buffer->contents, 0);
  buffer->contents = nullptr;
  buffer->alloc = 0;
  buffer->size = 0;
}
