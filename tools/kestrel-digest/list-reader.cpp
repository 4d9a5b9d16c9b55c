// kestrel-digest's reader of the --check lists.
#include "tools/kestrel-digest/list-reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/misc.h"

namespace {

constexpr size_t first_room = 65536;

} // namespace

list_reader::list_reader(int fd, char end)
    : fd_(fd), end_of_line_(end),
      buffer_(static_cast<char *>(xalloc(first_room))), room_(first_room) {}

list_reader::~list_reader() { free(buffer_); }

// scanned_ counts from start_, so no byte is searched twice however many reads a long line takes:
// with 100 bytes held and no end among them, the next search begins at byte 100.
char *list_reader::find_end() {
  char *found = static_cast<char *>(memchr(
      buffer_ + start_ + scanned_, end_of_line_, end_ - start_ - scanned_));
  // Searched up to the end, which a second search then finds first.
  scanned_ = found != nullptr ? static_cast<size_t>(found - buffer_) - start_
                              : end_ - start_;
  return found;
}

bool list_reader::next(char **line, size_t *length) {
  for (;;) {
    char *feed = find_end();
    if (feed != nullptr || (at_end_ && error == 0 && start_ < end_)) {
      if (feed == nullptr)
        feed = buffer_ + end_; // the room fill() keeps for the zero
      *feed = '\0';
      *line = buffer_ + start_;
      *length = static_cast<size_t>(feed - *line);
      // After a last line without its end, feed equals end_; the minimum keeps start_ from passing
      // the bytes held.
      start_ = std::min(static_cast<size_t>(feed - buffer_) + 1, end_);
      scanned_ = 0;
      return true;
    }
    if (at_end_ || !fill())
      return false;
  }
}

bool list_reader::fill() {
  if (start_ != 0) {
    memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // With 65536 bytes of room and 49153 held, 16383 are free, less than 16384, so the room doubles.
  // The space this leaves also keeps the read below from asking for zero bytes, whose result of 0
  // would pass for the end.
  if (room_ - end_ < room_ / 4) {
    auto *larger = static_cast<char *>(xalloc(2 * room_));
    memcpy(larger, buffer_, end_);
    free(buffer_);
    buffer_ = larger;
    room_ *= 2;
  }
  for (;;) {
    // One byte stays free for the zero after a last line.
    ssize_t n = read(fd_, buffer_ + end_, room_ - end_ - 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      at_end_ = true;
      if (n < 0)
        error = errno;
      // True here sends next() round once more to give out the unended last line.
      return n == 0 && start_ < end_;
    }
    end_ += static_cast<size_t>(n);
    return true;
  }
}

bool list_reader::would_wait() {
  if (at_end_ || find_end() != nullptr)
    return false;
  pollfd p = {fd_, POLLIN, 0};
  // Only a timeout gives 0; a hang-up or an error does not count as waiting, so next() goes on to
  // meet it.
  return poll(&p, 1, 0) == 0;
}
