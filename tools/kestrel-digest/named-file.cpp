// kestrel-digest's readers of named files and the read-ahead thread.
#include "tools/kestrel-digest/named-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tools/kestrel-digest/thread-start.h"

// Loops because one read may return less than was asked: for 16384 bytes, a read of 10000 is
// followed by one for 6384. A result below `size` therefore means that a read returned nothing.
// When a read fails, the count of bytes already placed in the buffer is lost.
ssize_t read_fully(int fd, uint8_t *buffer, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = offset < 0 ? read(fd, buffer + got, size - got)
                           : pread(fd, buffer + got, size - got,
                                   offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

namespace {

// Hashes the open file to its end, then closes it: digested, or the read
// that failed (or the claim given up, seen between reads). The end is a
// read of nothing: files of /proc, of network and of FUSE filesystems
// return short reads before their end, regular ones among them.
file_outcome digest_descriptor(const hash_algorithm *algorithm, uint32_t length,
                               int fd, void *context, uint8_t *digest,
                               int *error, const job_claim *claim) {
  uint8_t buffer[digest_read_size];
  algorithm->init(context);
  for (;;) {
    if (claim != nullptr && claim->given_up()) {
      close(fd);
      return file_outcome::cannot_read;
    }
    ssize_t n = read_fully(fd, buffer, sizeof buffer);
    if (n < 0) {
      *error = errno;
      close(fd);
      return file_outcome::cannot_read;
    }
    // The last update may be short or empty: 40000 bytes arrive as 16384, 16384 and 7232, while
    // 32768 bytes take a third round of zero.
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (static_cast<size_t>(n) < sizeof buffer)
      break;
  }
  close(fd);
  algorithm->digest(context, length, digest);
  return file_outcome::digested;
}

} // namespace

file_outcome digest_named_file(const hash_algorithm *algorithm, uint32_t length,
                               const char *name, void *context, uint8_t *digest,
                               int *error) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return file_outcome::cannot_open;
  }
  // Without a claim the read cannot be abandoned, so this runs to the end of the file or to an
  // error.
  return digest_descriptor(algorithm, length, fd, context, digest, error,
                           nullptr);
}

file_outcome digest_regular_file(const hash_algorithm *algorithm,
                                 uint32_t length, const char *name,
                                 void *context, uint8_t *digest, int *error,
                                 job_claim &claim) {
  struct stat status;
  if (claim.given_up() || stat(name, &status) != 0 || !S_ISREG(status.st_mode))
    return file_outcome::left;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return file_outcome::left;
  // The answer of stat() was about the name; this one is about the file actually opened, and its
  // size is the one compared with redo_size below.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return file_outcome::left;
  }
  // keep() is asked before any byte is read, so a large file whose claim is refused costs only the
  // open.
  if (status.st_size > redo_size && !claim.keep()) {
    close(fd);
    return file_outcome::left;
  }
  return digest_descriptor(algorithm, length, fd, context, digest, error,
                           &claim);
}

// A descriptor that cannot seek makes lseek() return -1, which becomes offset 0. The states start
// as piece 0 unused, which matches no filled piece, so next() cannot take a buffer before the
// reader has filled it.
prefetch_thread::prefetch_thread(int fd)
    : fd_(fd), start_(std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0)),
      own_(static_cast<uint8_t *>(xalloc(piece_size))) {
  for (piece &p : ring_) {
    p.bytes = static_cast<uint8_t *>(xalloc(piece_size));
    p.state.store(state_of(0, unused));
  }
}

void prefetch_thread::start() {
  start_thread(reader_, [this] { read_all(); });
}

// The store must come before the join, since the reader may be asleep on taken_ with the ring
// full. The buffers are freed only after the join, because a reader in the middle of a piece still
// writes to its buffer. The descriptor has to stay open until then too.
prefetch_thread::~prefetch_thread() {
  taken_.store(finished, std::memory_order_release);
  taken_.notify_one();
  if (reader_.joinable())
    reader_.join();
  for (piece &p : ring_)
    free(p.bytes);
  free(own_);
}

bool prefetch_thread::next(const uint8_t **bytes, uint32_t *size) {
  if (ended_)
    return false;
  uint64_t number = taken_.load(std::memory_order_relaxed);
  piece &p = ring_[number % pieces];
  // The number in the state tells a piece from the one four before it in the same place: piece 5
  // filled is 22, piece 1 filled is 6. The acquire pairs with the reader's release, making the
  // bytes and size visible along with the state.
  if (p.state.load(std::memory_order_acquire) == state_of(number, filled)) {
    *bytes = p.bytes;
    *size = p.size;
  } else {
    off_t offset = start_ + static_cast<off_t>(number * piece_size);
    ssize_t got = read_fully(fd_, own_, piece_size, offset);
    if (got < 0)
      error = errno;
    *bytes = own_;
    *size = got > 0 ? static_cast<uint32_t>(got) : 0;
  }
  // A short piece is still handed out, and the call after it returns false. A file of exactly two
  // pieces ends with a third, empty one. A failed read leaves the size at 0 and so ends the file
  // here as well.
  ended_ = *size < piece_size;
  return *size > 0;
}

// Call this once after each successful next(), when the bytes are no longer needed: without it
// next() would give the same piece again, and after it the reader may overwrite them.
void prefetch_thread::release() {
  taken_.store(taken_.load(std::memory_order_relaxed) + 1,
               std::memory_order_release);
  taken_.notify_one();
}

void prefetch_thread::read_all() {
  for (uint64_t number = 0;;) {
    uint64_t taken = taken_.load(std::memory_order_acquire);
    if (taken == finished)
      return;
    // Skips the pieces the caller has read itself: if the reader was to fill 5 and the caller is
    // done with 7, it goes on at 7.
    number = std::max(number, taken);
    if (number >= taken + pieces) {
      // Every piece is filled ahead: wait for the caller to take one.
      taken_.wait(taken, std::memory_order_acquire);
      continue;
    }
    // The piece held here before is one the caller is done with.
    piece &p = ring_[number % pieces];
    p.state.store(state_of(number, filling), std::memory_order_relaxed);
    off_t offset = start_ + static_cast<off_t>(number * piece_size);
    ssize_t got = read_fully(fd_, p.bytes, piece_size, offset);
    if (got < 0) {
      // The caller reads this piece itself, and meets the error.
      p.state.store(state_of(number, failed), std::memory_order_release);
      return;
    }
    p.size = static_cast<uint32_t>(got);
    p.state.store(state_of(number, filled), std::memory_order_release);
    if (p.size < piece_size)
      return;
    number++;
  }
}
