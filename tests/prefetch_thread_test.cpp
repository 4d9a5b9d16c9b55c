// The single file's read-ahead: the caller gets the file's bytes in
// order, once each, whether the reader filled a piece ahead, the caller
// read it itself, or the reader never started.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "tools/kestrel-digest/named-file.h"

namespace {

constexpr size_t piece = prefetch_thread::piece_size;

enum class reader { none, started };

struct ahead_row {
  const char *name;
  size_t size;
  off_t position; // where the descriptor stands when reading starts
  reader thread;
  std::chrono::microseconds pause; // the caller's, after each piece
  bool one_core = false; // caller and reader share one core, taking turns
};

const ahead_row rows[] = {
    {"empty_alone", 0, 0, reader::none, {}},
    {"empty_read_ahead", 0, 0, reader::started, {}},
    {"one_byte", 1, 0, reader::started, {}},
    {"a_piece_less_one", piece - 1, 0, reader::started, {}},
    {"a_piece_alone", piece, 0, reader::none, {}},
    {"a_piece_read_ahead", piece, 0, reader::started, {}},
    {"a_piece_and_one", piece + 1, 0, reader::started, {}},
    {"ring_round_alone", 9 * piece + 77, 0, reader::none, {}},
    {"ring_round_fast_caller", 9 * piece + 77, 0, reader::started, {}},
    {"ring_round_slow_caller", 9 * piece + 77, 0, reader::started,
     std::chrono::microseconds(3000)},
    {"whole_pieces_slow_caller", 8 * piece, 0, reader::started,
     std::chrono::microseconds(3000)},
    {"from_a_position", 3 * piece + 5, 12345, reader::started,
     std::chrono::microseconds(1000)},
    {"from_a_position_alone", 3 * piece + 5, 12345, reader::none, {}},
    // The reader runs in bursts, now behind the caller, now ahead.
    {"one_core_taking_turns", 64 * piece + 3, 0, reader::started, {}, true},
};

class PrefetchThreadTest : public testing::TestWithParam<ahead_row> {};

TEST_P(PrefetchThreadTest, GivesTheFileInOrder) {
  const ahead_row &row = GetParam();
  std::string path = testing::TempDir() + "read_ahead_XXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  unlink(path.c_str());
  std::string bytes(row.size, '\0');
  for (size_t k = 0; k < bytes.size(); k++)
    bytes[k] = static_cast<char>((k * 2654435761u) >> 13);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(lseek(fd, row.position, SEEK_SET), row.position);

  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  if (row.one_core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET(cpu, &cores)) {
        CPU_SET(cpu, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  std::string got;
  std::set<const uint8_t *> buffers;
  {
    prefetch_thread ahead(fd);
    if (row.thread == reader::started)
      ahead.start();
    const uint8_t *piece_bytes;
    uint32_t size;
    while (ahead.next(&piece_bytes, &size)) {
      ASSERT_GT(size, 0u);
      ASSERT_LE(size, piece);
      got.append(reinterpret_cast<const char *>(piece_bytes), size);
      buffers.insert(piece_bytes);
      std::this_thread::sleep_for(row.pause);
      ahead.release();
    }
    EXPECT_EQ(ahead.error, 0);
    EXPECT_FALSE(ahead.next(&piece_bytes, &size)) << "past the end";
  }
  close(fd);
  ASSERT_EQ(sched_setaffinity(0, sizeof cores, &cores), 0);
  EXPECT_TRUE(got == bytes.substr(std::min<size_t>(row.position, row.size)))
      << got.size() << " bytes against " << bytes.size() - row.position;
  // Alone, the caller reads every piece into its own one buffer; a caller
  // slower than the reader is handed the pieces the reader filled.
  if (row.thread == reader::none) {
    EXPECT_LE(buffers.size(), 1u);
  }
  if (row.pause.count() > 0) {
    EXPECT_GT(buffers.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrefetchThreadTest, testing::ValuesIn(rows),
                         [](const auto &info) { return info.param.name; });

// A descriptor that cannot be read: the caller gets the error, with or
// without the reader.
TEST(PrefetchThreadTest, FailedReadIsTheError) {
  for (reader thread : {reader::none, reader::started}) {
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    {
      prefetch_thread ahead(fd);
      if (thread == reader::started)
        ahead.start();
      const uint8_t *bytes;
      uint32_t size;
      EXPECT_FALSE(ahead.next(&bytes, &size));
      EXPECT_EQ(ahead.error, EISDIR);
    }
    close(fd);
  }
}

} // namespace
