#include "tools/named-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

file_outcome digest_named_file(const hash_algorithm *algorithm, uint32_t length,
                               const char *name, void *context, uint8_t *digest,
                               int *error, const std::atomic<bool> *stop) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return file_outcome::cannot_open;
  }
  uint8_t buffer[digest_read_size];
  algorithm->init(context);
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      close(fd);
      return file_outcome::cannot_read;
    }
    ssize_t n = read_fully(fd, buffer, sizeof buffer);
    if (n < 0) {
      *error = errno;
      close(fd);
      return file_outcome::cannot_read;
    }
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (static_cast<size_t>(n) < sizeof buffer)
      break;
  }
  close(fd);
  algorithm->digest(context, length, digest);
  return file_outcome::digested;
}
