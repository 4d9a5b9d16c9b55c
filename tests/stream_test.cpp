#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/stream_modes.h"
#include "tools/stream.h"

namespace {

// Room in the buffer is given only where putc would just store the byte:
// on a fully buffered stream with room left, never on a line-buffered or
// unbuffered one, however many bytes are pending.
TEST(StreamTest, RoomOnlyWherePutcWouldOnlyStore) {
  for (stream_mode mode : stream_modes) {
    SCOPED_TRACE(stream_mode_names[mode]);
    stream_sink sink;
    FILE *stream = open_sink(&sink, mode);
    EXPECT_EQ(stream_room_buffered(stream, 1), nullptr); // nothing set up yet
    putc_unlocked('x', stream);
    uint8_t *room = stream_room_buffered(stream, 4);
    if (mode == STREAM_FULLY_BUFFERED) {
      ASSERT_NE(room, nullptr);
      memcpy(room, "abcd", 4);
      stream_commit_buffered(stream, 3);
      EXPECT_EQ(sink.data, "");
    } else if (mode == STREAM_SMALL_BUFFER) {
      // One byte pending in seven: room for six, not for seven.
      EXPECT_NE(stream_room_buffered(stream, 6), nullptr);
      EXPECT_EQ(stream_room_buffered(stream, 7), nullptr);
      fputs("abc", stream);
    } else {
      EXPECT_EQ(room, nullptr);
      fputs("abc", stream);
    }
    fclose(stream);
    EXPECT_EQ(sink.data, "xabc");
  }
}

// The bytes read ahead are those getc hands out next, the pushed-back one
// first after ungetc.
TEST(StreamTest, PeekGivesWhatGetcWould) {
  const std::string text = "hello, world";
  for (stream_mode mode : stream_modes)
    for (bool pushback : {false, true}) {
      SCOPED_TRACE(testing::Message() << stream_mode_names[mode]
                                      << (pushback ? ", after ungetc" : ""));
      stream_source source{reinterpret_cast<const uint8_t *>(text.data()),
                           text.size(), 5};
      FILE *stream = open_source(&source, mode, pushback);
      std::string got;
      for (;;) {
        const uint8_t *data;
        size_t n = stream_peek_buffered(stream, &data);
        if (n > 0) {
          size_t take = n < 2 ? n : 2; // part of it, to see the rest stay
          got.append(reinterpret_cast<const char *>(data), take);
          stream_skip_buffered(stream, take);
          continue;
        }
        int c = getc_unlocked(stream);
        if (c == EOF)
          break;
        got += static_cast<char>(c);
      }
      fclose(stream);
      EXPECT_EQ(got, text);
    }
}

} // namespace
