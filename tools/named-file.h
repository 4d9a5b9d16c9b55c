// kestrel-digest's readers of named files for the workers and the checks:
// one that hashes a file through its descriptor, and a second thread that
// reads one large file ahead of the hashing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "cryptolib/kestrel.h"
#include "tools/misc.h"

// The bytes the digest tool's readers take from a file at a time.
constexpr size_t digest_read_size = 16384;

// What became of a named file: digested, or the step that failed; or, for
// a worker, left to the main thread.
enum class file_outcome { digested, cannot_open, cannot_read, left };

// Reads until the buffer is full or the file ends: the bytes read, or -1
// with errno when a read fails.
ssize_t read_fully(int fd, uint8_t *buffer, size_t size);

// Opens, hashes and closes the named file, writing the first `length`
// bytes of its digest; `error` gets errno of a failed step. It reads
// through the descriptor itself, not stdio, which keeps every open stream
// on one list behind one lock that the workers, opening many small files,
// would queue for; the calls, and so the errors, are those of fopen and
// fread. With `stop`, it gives up, as a failed read, once that is set.
file_outcome digest_named_file(const hash_algorithm *algorithm, uint32_t length,
                               const char *name, void *context, uint8_t *digest,
                               int *error,
                               const std::atomic<bool> *stop = nullptr);

// A worker's digest_named_file, which takes only what it may read ahead of
// its turn: a regular file it can open now. Anything else (a name that
// cannot be stat'ed or opened, a FIFO, a device, a socket, a terminal) is
// `left` untouched for the main thread to open in its turn, as the
// serial run would. stat() has no effect on the file, which open() may
// have (a FIFO's writer would be let go); the file is then opened without
// blocking and checked again, since a name can change between the two.
// It checks `stop` before the open and between reads. A read that fails
// is the file's failure, as for digest_named_file; a short read is the
// end of a regular file.
file_outcome digest_regular_file(const hash_algorithm *algorithm,
                                 uint32_t length, const char *name,
                                 void *context, uint8_t *digest, int *error,
                                 const std::atomic<bool> &stop);

// A second thread that reads a file ahead, into a small ring of buffers,
// while the caller hashes what it has read: for a single large file, the
// copy out of the page cache overlaps the hashing. Nothing is read until
// start().
class read_ahead {
public:
  explicit read_ahead(int fd);
  ~read_ahead();
  read_ahead(const read_ahead &) = delete;
  read_ahead &operator=(const read_ahead &) = delete;

  // Starts the reader: false when the system will not start a thread,
  // and nothing has been read.
  bool start();
  // The next piece of the file; false at the end of the file or after a
  // failed read, whose errno is then in `error`.
  bool next(const uint8_t **bytes, uint32_t *size);
  // Gives the piece from next() back to the reader.
  void release();

  int error = 0; // the reader's; read it after next() returned false

private:
  static constexpr size_t pieces = 4;
  static constexpr uint32_t piece_size = 1 << 18;
  static constexpr int32_t empty = -1, end = -2; // else the bytes held

  struct piece {
    std::atomic<int32_t> state;
    uint8_t *bytes;
  };

  // Waits until `state` is not `value`.
  void wait_while(std::atomic<int32_t> &state, int32_t value);
  // The reader thread: fills the ring until the file ends or a read fails.
  void read_all();

  const int fd_;
  const std::chrono::microseconds spin_;
  piece ring_[pieces];
  size_t taken_ = 0; // pieces the caller has had
  std::thread reader_;
};
