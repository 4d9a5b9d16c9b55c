/* Preloaded into a program under test, stands in for the files of
   network and FUSE filesystems: each read of a regular file returns at
   most a few hundred bytes, before its end too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { most_bytes = 300 };

static size_t capped(int fd, size_t size) {
  struct stat status;
  if (size > most_bytes && fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    return most_bytes;
  return size;
}

ssize_t read(int fd, void *buffer, size_t size) {
  static ssize_t (*next)(int, void *, size_t);
  if (next == NULL)
    next = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  return next(fd, buffer, capped(fd, size));
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
  static ssize_t (*next)(int, void *, size_t, off_t);
  if (next == NULL)
    next = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  return next(fd, buffer, capped(fd, size), offset);
}

ssize_t pread64(int fd, void *buffer, size_t size, off_t offset) {
  static ssize_t (*next)(int, void *, size_t, off_t);
  if (next == NULL)
    next = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  return next(fd, buffer, capped(fd, size), offset);
}
