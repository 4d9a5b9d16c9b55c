/*
 * Checks how a kestrel_buffer grows, resets, clears and fails, mostly through an allocator that
 * counts its calls and can be told to refuse. The tests compare the buffer's fields and the call
 * count around an operation; the last one watches kestrel_xrealloc exit in a child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "cryptolib/kestrel.h"

namespace {

struct counting_allocator {
  int calls = 0;
  bool fail = false;
};

void *counting_realloc(void *context, void *pointer, size_t length) {
  auto *a = static_cast<counting_allocator *>(context);
  a->calls++;
  // Length zero means free and is handled before `fail`, so a refusing allocator can still release
  // memory.
  if (length == 0) {
    free(pointer);
    return nullptr;
  }
  return a->fail ? nullptr : realloc(pointer, length);
}

TEST(BufferTest, ByteAppendsReallocateLogarithmically) {
  counting_allocator allocator;
  kestrel_buffer b;
  kestrel_buffer_init_realloc(&b, &allocator, counting_realloc);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.alloc, 0u);
  for (uint32_t i = 0; i < 1000000; i++) {
    if (b.size == b.alloc) {
      ASSERT_TRUE(kestrel_buffer_grow(&b, 1));
    }
    b.contents[b.size++] = static_cast<uint8_t>(i);
  }
  // Growing by a fixed 4096 bytes would take 245 calls for a million bytes; 20 demands growth by a
  // factor.
  EXPECT_LE(allocator.calls, 20);
  EXPECT_EQ(b.contents[999999], static_cast<uint8_t>(999999));

  uint32_t alloc = b.alloc;
  uint8_t *contents = b.contents;
  kestrel_buffer_reset(&b);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.alloc, alloc);
  EXPECT_EQ(b.contents, contents);
  // With size back at 0, a request for the full `alloc` just fits and must not move the storage.
  ASSERT_TRUE(kestrel_buffer_grow(&b, alloc));
  EXPECT_EQ(b.contents, contents);

  kestrel_buffer_clear(&b);
  EXPECT_EQ(b.contents, nullptr);
  EXPECT_EQ(b.alloc, 0u);
  EXPECT_EQ(b.size, 0u);
}

TEST(BufferTest, GrowFailsWithoutChangingTheBuffer) {
  counting_allocator allocator;
  kestrel_buffer b;
  kestrel_buffer_init_realloc(&b, &allocator, counting_realloc);
  ASSERT_TRUE(kestrel_buffer_grow(&b, 10));
  b.size = 10;
  uint8_t *contents = b.contents;
  uint32_t alloc = b.alloc;

  allocator.fail = true;
  EXPECT_FALSE(kestrel_buffer_grow(&b, 1000));
  EXPECT_EQ(b.contents, contents);
  EXPECT_EQ(b.alloc, alloc);
  EXPECT_EQ(b.size, 10u);

  // More than 32 bits can count is refused before any allocation.
  int calls = allocator.calls;
  // 10 + (UINT32_MAX - 5) wraps to 4 in 32 bits. The allocator is still refusing, so only the
  // unchanged call count shows that it was not asked.
  EXPECT_FALSE(kestrel_buffer_grow(&b, UINT32_MAX - 5));
  EXPECT_EQ(allocator.calls, calls);
  kestrel_buffer_clear(&b);
}

TEST(BufferTest, DefaultAllocatorGrows) {
  kestrel_buffer b;
  kestrel_buffer_init(&b);
  ASSERT_TRUE(kestrel_buffer_grow(&b, 5000));
  EXPECT_GE(b.alloc, 5000u);
  kestrel_buffer_clear(&b);
}

TEST(BufferDeathTest, XreallocEndsTheProcessWhenMemoryRunsOut) {
  EXPECT_EXIT(kestrel_xrealloc(nullptr, nullptr, SIZE_MAX / 2),
              testing::ExitedWithCode(1), "Virtual memory exhausted.\n$");
}

} // namespace
