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
#include "tools/kestrel-digest/job-claim.h"
#include "tools/misc.h"

// The bytes the digest tool's readers take from a file at a time.
constexpr size_t digest_read_size = 16384;

// What became of a named file: digested, or the step that failed; or, for
// a worker, left to the main thread.
enum class file_outcome { digested, cannot_open, cannot_read, left };

// Reads until the buffer is full or the file ends: the bytes read, or -1
// with errno when a read fails. With an `offset`, reads from there on,
// leaving the descriptor's position where it was.
ssize_t read_fully(int fd, uint8_t *buffer, size_t size, off_t offset = -1);

// Opens, hashes and closes the named file, writing the first `length`
// bytes of its digest; `error` gets errno of a failed step. It reads
// through the descriptor itself, not stdio, which keeps every open stream
// on one list behind one lock that the workers, opening many small files,
// would queue for; the calls, and so the errors, are those of fopen and
// fread.
file_outcome digest_named_file(const hash_algorithm *algorithm, uint32_t length,
                               const char *name, void *context, uint8_t *digest,
                               int *error);

// A worker's digest_named_file, which takes only what it may read ahead of
// its turn: a regular file it can open now. Anything else (a name that
// cannot be stat'ed or opened, a FIFO, a device, a socket, a terminal) is
// `left` untouched for the main thread to open in its turn, as the
// serial run would. stat() has no effect on the file, which open() may
// have (a FIFO's writer would be let go); the file is then opened without
// blocking and checked again, since a name can change between the two.
// It checks the claim before the open and between reads. A read that
// fails is the file's failure, as for digest_named_file; a short read is
// the end of a regular file. A file larger than `redo_size` is kept: the
// main thread waits for it rather than read it again.
file_outcome digest_regular_file(const hash_algorithm *algorithm,
                                 uint32_t length, const char *name,
                                 void *context, uint8_t *digest, int *error,
                                 job_claim &claim);

// The largest file the main thread reads again when the worker that took
// it is late: reading it costs less than the wait for the worker.
constexpr off_t redo_size = 64 * 1024;

// A second thread that reads a regular file ahead, into a small ring of
// buffers, while the caller hashes what it has read: for a single large
// file, the copy out of the page cache overlaps the hashing. The caller
// never waits for the reader: a piece the reader has not filled yet (the
// reader lags, or lost its core to other work, or never started), the
// caller reads itself, and the reader moves on past it. Both read by
// offset, so neither moves the descriptor's position; the file is read
// from where the descriptor stands. A short piece is the end of the file,
// as for any regular file read here.
class prefetch_thread {
public:
  explicit prefetch_thread(int fd);
  ~prefetch_thread();
  prefetch_thread(const prefetch_thread &) = delete;
  prefetch_thread &operator=(const prefetch_thread &) = delete;

  // Starts the reader. When the system will not start a thread, the
  // caller reads every piece itself.
  void start();
  // The next piece of the file; false at the end of the file or after a
  // failed read, whose errno is then in `error`.
  bool next(const uint8_t **bytes, uint32_t *size);
  // Gives the piece from next() back to the reader.
  void release();

  int error = 0; // set when next() returned false after a failed read

  static constexpr uint32_t piece_size = 1 << 18; // but the last

private:
  static constexpr uint64_t pieces = 4;
  // taken_ once the caller is done: tells the reader to stop.
  static constexpr uint64_t finished = UINT64_MAX;

  // A piece's state: its number in the file times four, plus one of these.
  enum kind : uint64_t { unused, filling, filled, failed };
  static uint64_t state_of(uint64_t number, kind k) { return number * 4 + k; }

  struct piece {
    std::atomic<uint64_t> state;
    uint32_t size; // the bytes held, once filled
    uint8_t *bytes;
  };

  // The reader thread: fills pieces ahead of the caller until the file
  // ends, a read fails, or the caller is done.
  void read_all();

  const int fd_;
  const off_t start_;  // the descriptor's position: the file is read from it
  piece ring_[pieces]; // piece n lives in ring_[n % pieces]
  uint8_t *own_;       // where the caller reads a piece itself
  std::atomic<uint64_t> taken_{0}; // pieces the caller is done with
  bool ended_ = false;             // the caller has had the last piece
  std::thread reader_;
};
