// kestrel-digest's readers of named files and the read-ahead thread.
#include "tools/named-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/spin-wait.h"
#include "tools/thread-start.h"

ssize_t read_fully(int fd, uint8_t *buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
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
// that failed (or `stop`, seen between reads). A regular file ends at a
// short read, which saves asking again for the end.
file_outcome digest_descriptor(const hash_algorithm *algorithm, uint32_t length,
                               int fd, bool regular, void *context,
                               uint8_t *digest, int *error,
                               const std::atomic<bool> *stop) {
  uint8_t buffer[digest_read_size];
  algorithm->init(context);
  for (;;) {
    // Giving up returns the same outcome as a failed read, but leaves `error` as it was.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      close(fd);
      return file_outcome::cannot_read;
    }
    ssize_t n;
    // A pipe or terminal can return less than asked before its end, so only a count that
    // read_fully could not fill marks the end there.
    if (!regular)
      n = read_fully(fd, buffer, sizeof buffer);
    else
      while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
      }
    if (n < 0) {
      *error = errno;
      // errno is saved first, because close may change it.
      close(fd);
      return file_outcome::cannot_read;
    }
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    // 40000 bytes come as 16384, 16384 and 7232, and the last ends the loop; a file of exactly
    // 16384 needs a second read, which gives 0.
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
                               int *error, const std::atomic<bool> *stop) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return file_outcome::cannot_open;
  }
  return digest_descriptor(algorithm, length, fd, false, context, digest, error,
                           stop);
}

file_outcome digest_regular_file(const hash_algorithm *algorithm,
                                 uint32_t length, const char *name,
                                 void *context, uint8_t *digest, int *error,
                                 const std::atomic<bool> &stop) {
  struct stat status;
  if (stop.load(std::memory_order_relaxed) || stat(name, &status) != 0 ||
      !S_ISREG(status.st_mode))
    return file_outcome::left;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return file_outcome::left;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return file_outcome::left;
  }
  return digest_descriptor(algorithm, length, fd, true, context, digest, error,
                           &stop);
}

read_ahead::read_ahead(int fd) : fd_(fd), spin_(spin_budget(2)) {
  for (piece &p : ring_) {
    p.bytes = static_cast<uint8_t *>(xalloc(piece_size));
    p.state.store(empty);
  }
}

bool read_ahead::start() {
  return start_thread(reader_, [this] { read_all(); });
}

read_ahead::~read_ahead() {
  if (reader_.joinable())
    reader_.join();
  for (piece &p : ring_)
    free(p.bytes);
}

bool read_ahead::next(const uint8_t **bytes, uint32_t *size) {
  piece &p = ring_[taken_ % pieces];
  wait_while(p.state, empty);
  int32_t state = p.state.load(std::memory_order_acquire);
  if (state == end)
    return false;
  *bytes = p.bytes;
  *size = static_cast<uint32_t>(state);
  return true;
}

void read_ahead::release() {
  piece &p = ring_[taken_++ % pieces];
  p.state.store(empty, std::memory_order_release);
  p.state.notify_one();
}

void read_ahead::wait_while(std::atomic<int32_t> &state, int32_t value) {
  auto ready = [&] { return state.load(std::memory_order_acquire) != value; };
  if (!spin_until(spin_, ready))
    while (!ready())
      state.wait(value, std::memory_order_acquire);
}

void read_ahead::read_all() {
  for (size_t k = 0;; k++) {
    piece &p = ring_[k % pieces];
    for (int32_t state; (state = p.state.load()) != empty;)
      wait_while(p.state, state);
    ssize_t got = read_fully(fd_, p.bytes, piece_size);
    if (got < 0)
      error = errno;
    bool last = got <= 0;
    p.state.store(last ? end : static_cast<int32_t>(got),
                  std::memory_order_release);
    p.state.notify_one();
    if (last)
      return;
  }
}
