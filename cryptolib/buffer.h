// The crypto library's growable byte buffer, whose room comes from a
// reallocation function the caller chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Growable byte buffer. Bytes live in contents[0, size); alloc is the room.
// A null realloc function means the C library's allocator, through a
// function that clears every block before it is freed, as
// kestrel_xrealloc does.
using kestrel_realloc_func = void *(void *context, void *pointer,
                                    size_t length);

struct kestrel_buffer {
  uint8_t *contents;
  uint32_t alloc;
  uint32_t size;
  void *realloc_context;
  kestrel_realloc_func *realloc;
};

void kestrel_buffer_init(kestrel_buffer *buffer);
void kestrel_buffer_init_realloc(kestrel_buffer *buffer, void *context,
                                 kestrel_realloc_func *realloc);
// Makes alloc at least size + n. Returns zero, changing nothing, when that
// is more than 32 bits can count or memory ran out.
int kestrel_buffer_grow(kestrel_buffer *buffer, uint32_t n);
// Room for n more bytes at contents + size: nonzero when it is there, at
// once when it already was, else through kestrel_buffer_grow.
inline int kestrel_buffer_reserve(kestrel_buffer *buffer, uint32_t n) {
  return buffer->alloc - buffer->size >= n || kestrel_buffer_grow(buffer, n);
}
// Appends the n bytes at `bytes`. Zero, with nothing appended, when the
// buffer cannot grow.
inline int kestrel_buffer_append(kestrel_buffer *buffer, uint32_t n,
                                 const void *bytes) {
  if (!kestrel_buffer_reserve(buffer, n))
    return 0;
  if (n != 0)
    memcpy(buffer->contents + buffer->size, bytes, n);
  buffer->size += n;
  return 1;
}
inline void kestrel_buffer_reset(kestrel_buffer *buffer) { buffer->size = 0; }
void kestrel_buffer_clear(kestrel_buffer *buffer);

// realloc that never returns null for a nonzero length: it ends the process
// with "Virtual memory exhausted.\n" instead. A zero length frees. The
// block it leaves is cleared before it is freed.
void *kestrel_xrealloc(void *context, void *pointer, size_t length);
